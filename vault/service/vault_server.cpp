#include "vault/service/vault_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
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
    return Policy{[] { return requirementFor(VaultIdentity::application()); },
                  [](const sock::Peer& peer, const CodeRequirement& requirement, const CheckBudget& budget) {
                      return checkProcess(peer, requirement, budget);
                  }};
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
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      freed_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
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
    finished_.wait(guard, [this] { return slots_.empty(); });
}

bool VaultServer::full() {
    std::lock_guard guard(lock_);
    return slots_.size() >= options_.maxConnections;
}

void VaultServer::evictOne() {
    std::lock_guard guard(lock_);
    auto now = sock::SteadyClock::now();
    for (auto& slot : slots_) {  // oldest first
        if (slot->answering || slot->evicted || now - slot->since < options_.evictAfter) continue;
        slot->evicted = true;
        // Wakes the connection's thread out of a wait for the request (its
        // identity check sees `evicted`); that thread tells the caller. The
        // descriptor stays open (and its number taken) until the thread lets
        // go of the slot.
        ::shutdown(slot->fd, SHUT_RD);
        logDropped("service busy");
        return;
    }
}

void VaultServer::admit(sock::UniqueFd connection) {
    auto slot = std::make_shared<Slot>();
    slot->fd = connection.get();
    slot->since = sock::SteadyClock::now();
    {
        std::lock_guard guard(lock_);
        slots_.push_back(slot);
    }
    std::thread([this, slot, fd = connection.release()] {
        sock::UniqueFd owned(fd);
        serve(fd, *slot);
        if (slot->evicted) {
            // Not acted on: the caller may simply call again.
            sock::writeFrame(fd, wire::encodeBusy(), sock::SteadyClock::now() + 1s);
        }
        // Nothing of the server is touched once the slot is gone: the server
        // may end as soon as its last slot is.
        std::lock_guard guard(lock_);
        slots_.remove(slot);
        owned.reset();
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(freed_.get(), &one, sizeof(one));
        finished_.notify_all();
    }).detach();
}

bool VaultServer::socketReplaced() const {
    if (!socketFile_) return false;
    struct stat info {};
    if (::lstat(options_.socketPath.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    return info.st_dev != socketFile_->first || info.st_ino != socketFile_->second;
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
        // While every slot is taken, callers wait in the listener's queue;
        // the loop wakes when a connection ends, and soon enough to make room
        // by closing one that holds its slot without a request.
        bool busy = full();
        if (busy) {
            evictOne();
            timeout = std::min<int>(timeout, 50);
        }
        pollfd entries[3] = {{wake_.get(), POLLIN, 0}, {freed_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        int ready = ::poll(entries, busy ? 2 : 3, timeout);
        if (ready < 0 && errno != EINTR) {
            systemLog("Orvello secure service stopped listening (error %d).", errno);
            break;
        }
        if (ready > 0 && entries[0].revents) break;
        if (ready > 0 && entries[1].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(freed_.get(), &count, sizeof(count));
        }
        if (ready > 0 && !busy && entries[2].revents) {
            int acceptError = 0;
            while (!full()) {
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
        if (socketReplaced()) {
            // Nobody can reach this service any more; a new one must be able
            // to take the service lock. Whoever is connected is answered.
            systemLog("Orvello secure service lost its socket and ends.");
            break;
        }
        if (!idleExit || sock::SteadyClock::now() - lastActivity < options_.idleExit) continue;
        {
            std::lock_guard guard(lock_);
            if (!slots_.empty()) {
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

void VaultServer::serve(int fd, Slot& slot) {
    // Everything up to the whole request shares one deadline, and gives up
    // early when the connection is closed to make room.
    auto admission = slot.since + options_.requestTimeout;
    CheckBudget budget{admission, &slot.evicted};
    int error = 0;
    auto peer = sock::peerOf(fd, &error, options_.peerPidfd);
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
    if (auto verdict = policy_.check(*peer, *requirement, budget); verdict != CodeVerdict::valid) {
        if (!slot.evicted) logUnidentified(peer->pid, describe(verdict));
        return;
    }

    wire::Hello hello{std::string(brindle::crypto::view(brindle::crypto::randomBytes(wire::kNonceBytes)))};
    auto replyDeadline = [this] { return sock::SteadyClock::now() + options_.replyTimeout; };
    if (auto sent = sock::writeFrame(fd, wire::encodeHello(hello), admission); sent != sock::IoStatus::ok) {
        if (!slot.evicted) logDropped(sock::describe(sent));
        return;
    }
    auto received = sock::readFrame(fd, wire::kMaxMessageBytes, admission);
    if (received.status != sock::IoStatus::ok) {
        if (!slot.evicted) logDropped(sock::describe(received.status));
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
    if (auto verdict = policy_.check(*peer, *requirement, CheckBudget{replyDeadline(), &slot.evicted});
        verdict != CodeVerdict::valid) {
        logUnidentified(peer->pid, describe(verdict));
        return;
    }
    {
        std::lock_guard guard(lock_);
        if (slot.evicted) return;
        slot.answering = true;
    }

    auto reply = handler_(*request);
    auto encoded = wire::encodeReply(request->operation, reply);
    if (!encoded) {
        // A stored value too large to travel is not handed out.
        encoded = wire::encodeReply(request->operation, wire::Reply{kVaultBadParameter, std::nullopt});
    }
    if (auto sent = sock::writeFrame(fd, *encoded, replyDeadline()); sent != sock::IoStatus::ok) {
        logDropped(sock::describe(sent));
    }
}

}  // namespace vaultipc
