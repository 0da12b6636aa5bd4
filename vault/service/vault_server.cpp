#include "vault/service/vault_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/runtime/crypto.h"
#include "vault/common/installation.h"
#include "vault/common/vault_identity.h"
#include "vault/common/vault_log.h"
#include "vault/common/vault_status.h"

namespace vaultipc {

namespace {

using namespace std::chrono_literals;

void logDropped(const char* reason) { systemLog("Orvello secure service dropped a connection (%s).", reason); }

void logUnidentified(pid_t pid, const char* reason) {
    systemLog("Orvello secure service rejected a caller that is not Orvello (pid %d: %s).", static_cast<int>(pid),
              reason);
}

}  // namespace

VaultServer::Policy VaultServer::signedApplicationPolicy() {
    return Policy{
        [] { return requirementFor(VaultIdentity::application()); },
        [](const sock::Peer& peer, const CodeRequirement& requirement) { return checkProcess(peer, requirement); }};
}

VaultServer::Handler VaultServer::answeringFrom(VaultStorage& storage) {
    return [&storage](const wire::Request& request) {
        if (request.operation == wire::Operation::read) {
            auto answer = storage.read(request.account, request.interactive);
            return wire::Reply{answer.status, std::move(answer.value)};
        }
        return wire::Reply{storage.write(request.account, request.value), std::nullopt};
    };
}

VaultServer::VaultServer(sock::UniqueFd listener, Policy policy, Handler handler, Options options)
    : listener_(std::move(listener)),
      policy_(std::move(policy)),
      handler_(std::move(handler)),
      options_(std::move(options)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    struct stat info {};
    if (!options_.socketPath.empty() && ::stat(options_.socketPath.c_str(), &info) == 0) {
        socketFile_ = std::pair{info.st_dev, info.st_ino};
    }
}

VaultServer::~VaultServer() { waitForConnections(); }

void VaultServer::stop() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof(one));
}

void VaultServer::waitForConnections() {
    std::unique_lock guard(lock_);
    finished_.wait(guard, [this] { return active_ == 0; });
}

bool VaultServer::admit(sock::UniqueFd connection) {
    {
        std::lock_guard guard(lock_);
        if (active_ >= options_.maxConnections) {
            logDropped("too many connections");
            return false;
        }
        ++active_;
    }
    std::thread([this, fd = connection.release()] {
        serve(sock::UniqueFd(fd));
        std::lock_guard guard(lock_);
        --active_;
        finished_.notify_all();
    }).detach();
    return true;
}

sock::UniqueFd VaultServer::run() {
    auto lastActivity = sock::SteadyClock::now();
    for (;;) {
        int timeout = 1000;
        bool idleExit = options_.idleExit > 0ms && !options_.startLock.empty();
        if (idleExit) {
            auto due = lastActivity + options_.idleExit;
            timeout = std::min(timeout, std::max(sock::remainingMs(due), 1));
        }
        pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        int ready = ::poll(entries, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            systemLog("Orvello secure service stopped listening (error %d).", errno);
            break;
        }
        if (ready > 0 && entries[1].revents) break;
        if (ready > 0 && entries[0].revents) {
            int acceptError = 0;
            for (;;) {
                auto connection = sock::acceptFrom(listener_.get(), &acceptError);
                if (!connection) break;
                admit(std::move(connection));
            }
            lastActivity = sock::SteadyClock::now();
            if (acceptError == EMFILE || acceptError == ENFILE || acceptError == ENOBUFS || acceptError == ENOMEM) {
                // The connection stays queued and would wake the poll at once:
                // give running connections a moment to end and free their
                // descriptors instead of spinning.
                std::this_thread::sleep_for(100ms);
            }
        }
        if (!idleExit || sock::SteadyClock::now() - lastActivity < options_.idleExit) continue;
        {
            std::lock_guard guard(lock_);
            if (active_ > 0) {
                lastActivity = sock::SteadyClock::now();
                continue;
            }
        }
        if (auto held = tryIdleExit()) return held;
        lastActivity = sock::SteadyClock::now();
    }
    waitForConnections();
    return {};
}

sock::UniqueFd VaultServer::tryIdleExit() {
    // Clients hold the start lock shared while they connect, and exclusively
    // while they start a service; holding it exclusively here means no client
    // is between finding this socket and being queued on it.
    sock::UniqueFd held(openLockFile(options_.startLock));
    if (!held || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return {};
    struct stat info {};
    if (socketFile_ && ::stat(options_.socketPath.c_str(), &info) == 0 && info.st_dev == socketFile_->first &&
        info.st_ino == socketFile_->second) {
        ::unlink(options_.socketPath.c_str());
    }
    // Answer whoever was queued before the socket went away.
    for (;;) {
        auto connection = sock::acceptFrom(listener_.get());
        if (!connection) break;
        admit(std::move(connection));
    }
    waitForConnections();
    listener_.reset();
    return held;
}

void VaultServer::serve(sock::UniqueFd connection) {
    int error = 0;
    auto peer = sock::peerOf(connection.get(), &error, options_.peerPidfd);
    if (!peer) {
        logDropped("caller unknown");
        return;
    }
    if (peer->uid != ::geteuid()) {
        systemLog("Orvello secure service rejected a different user.");
        return;
    }
    auto requirement = policy_.requirement ? policy_.requirement() : std::nullopt;
    if (!requirement) {
        systemLog("Orvello secure service could not establish its signing identity.");
        return;
    }
    if (auto verdict = policy_.check(*peer, *requirement); verdict != CodeVerdict::valid) {
        logUnidentified(peer->pid, describe(verdict));
        return;
    }

    wire::Hello hello{std::string(brindle::crypto::view(brindle::crypto::randomBytes(wire::kNonceBytes)))};
    auto replyDeadline = [this] { return sock::SteadyClock::now() + options_.replyTimeout; };
    if (auto sent = sock::writeFrame(connection.get(), wire::encodeHello(hello), replyDeadline());
        sent != sock::IoStatus::ok) {
        logDropped(sock::describe(sent));
        return;
    }
    auto received =
        sock::readFrame(connection.get(), wire::kMaxMessageBytes, sock::SteadyClock::now() + options_.requestTimeout);
    if (received.status != sock::IoStatus::ok) {
        logDropped(sock::describe(received.status));
        return;
    }
    if (received.sender != peer->pid) {
        logUnidentified(peer->pid, "request written by another process");
        return;
    }
    auto request = wire::decodeRequest(received.payload);
    if (!request) {
        logDropped("malformed message");
        return;
    }
    if (!brindle::crypto::constantTimeEqual(request->nonce, hello.nonce)) {
        logDropped("stale request");
        return;
    }
    // The caller may have started another program since the first check.
    if (auto verdict = policy_.check(*peer, *requirement); verdict != CodeVerdict::valid) {
        logUnidentified(peer->pid, describe(verdict));
        return;
    }

    auto reply = handler_(*request);
    auto encoded = wire::encodeReply(request->operation, reply);
    if (!encoded) {
        // A stored value too large to travel is not handed out.
        encoded = wire::encodeReply(request->operation, wire::Reply{kVaultBadParameter, std::nullopt});
    }
    if (auto sent = sock::writeFrame(connection.get(), *encoded, replyDeadline()); sent != sock::IoStatus::ok) {
        logDropped(sock::describe(sent));
    }
}

}  // namespace vaultipc
