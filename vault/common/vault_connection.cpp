#include "vault/common/vault_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vaultipc {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum ProtocolError : long { kBadHello = 1, kForeignSender = 2, kBadReply = 3, kOtherUser = 4, kBadRequest = 5 };

// Takes a lock within the deadline (others hold it only for a connect, or
// for a service start that has its own deadline).
bool lockWithin(int fd, int operation, sock::Deadline deadline) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (sock::SteadyClock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

bool nothingListening(int error) { return error == ENOENT || error == ECONNREFUSED; }

// A connection to the running service, starting it first if nothing answers.
sock::UniqueFd reach(const ServiceEndpoint& endpoint, const ClientOptions& options, CallFailure& failure) {
    int error = 0;
    sock::UniqueFd lock(openLockFile(endpoint.startLock));
    if (!lock) {
        failure = {"lock", errno};
        return {};
    }
    auto lockDeadline = sock::SteadyClock::now() + options.connectTimeout + options.startTimeout;
    if (!lockWithin(lock.get(), LOCK_SH, lockDeadline)) {
        failure = {"lock", errno ? errno : ETIMEDOUT};
        return {};
    }
    auto connection = sock::connectTo(endpoint.socket, options.connectTimeout, &error);
    if (connection || !nothingListening(error)) {
        if (!connection) failure = {"connect", error};
        return connection;
    }
    // Nothing listens: start the service, unless another client did so
    // while this one waited for the lock.
    ::flock(lock.get(), LOCK_UN);
    if (!lockWithin(lock.get(), LOCK_EX, lockDeadline)) {
        failure = {"lock", errno ? errno : ETIMEDOUT};
        return {};
    }
    connection = sock::connectTo(endpoint.socket, options.connectTimeout, &error);
    if (connection || !nothingListening(error)) {
        if (!connection) failure = {"connect", error};
        return connection;
    }
    if (!options.serviceExecutable) {
        failure = {"connect", error};
        return {};
    }
    // A socket file nobody listens on is left from a service that ended
    // without removing it; the new service needs the name.
    ::unlink(endpoint.socket.c_str());
    bool started = startService(*options.serviceExecutable, options.startTimeout);
    connection = sock::connectTo(endpoint.socket, options.connectTimeout, &error);
    if (!connection) failure = started ? CallFailure{"connect", error} : CallFailure{"start", error};
    return connection;
}

CallResult attempt(const ServiceEndpoint& endpoint, const ServiceCheck& check, wire::Request request,
                   const ClientOptions& options) {
    CallResult result;
    auto connection = reach(endpoint, options, result.failure);
    if (!connection) return result;

    int error = 0;
    auto peer = sock::peerOf(connection.get(), &error, options.peerPidfd);
    if (!peer) {
        result.failure = {"peer", error};
        return result;
    }
    if (peer->uid != ::geteuid()) {
        result.failure = {"protocol", kOtherUser};
        return result;
    }
    if (auto verdict = check(*peer); verdict != CodeVerdict::valid) {
        result.failure = {"identity", static_cast<long>(verdict)};
        return result;
    }

    // Every message must come from the process that was checked, not from
    // another one sharing its socket.
    auto receive = [&](sock::Deadline deadline) -> std::optional<std::string> {
        auto received = sock::readFrame(connection.get(), wire::kMaxMessageBytes, deadline);
        if (received.status != sock::IoStatus::ok) {
            result.failure = {"transport", static_cast<long>(received.status)};
            return std::nullopt;
        }
        if (received.sender != peer->pid) {
            result.failure = {"protocol", kForeignSender};
            return std::nullopt;
        }
        return std::move(received.payload);
    };

    auto helloPayload = receive(sock::SteadyClock::now() + options.helloTimeout);
    if (!helloPayload) return result;
    if (wire::isBusy(*helloPayload)) {
        result.failure = {"busy", 0};
        return result;
    }
    auto hello = wire::decodeHello(*helloPayload);
    if (!hello) {
        result.failure = {"protocol", kBadHello};
        return result;
    }
    if (auto verdict = check(*peer); verdict != CodeVerdict::valid) {
        result.failure = {"identity", static_cast<long>(verdict)};
        return result;
    }

    request.nonce = hello->nonce;
    auto encoded = wire::encodeRequest(request);
    if (!encoded) {
        result.failure = {"protocol", kBadRequest};
        return result;
    }
    bool mayPrompt = request.operation == wire::Operation::write || request.interactive;
    auto deadline = sock::SteadyClock::now() + (mayPrompt ? options.promptReplyTimeout : options.replyTimeout);
    if (auto written = sock::writeFrame(connection.get(), *encoded, deadline, &error); written != sock::IoStatus::ok) {
        result.failure = {"transport", static_cast<long>(written)};
        return result;
    }
    auto replyPayload = receive(deadline);
    if (!replyPayload) return result;
    if (wire::isBusy(*replyPayload)) {
        result.failure = {"busy", 0};
        return result;
    }
    result.reply = wire::decodeReply(request.operation, *replyPayload);
    if (!result.reply) result.failure = {"protocol", kBadReply};
    return result;
}

// Whether a failed attempt may be made again: the service said it was busy
// and did not act on the call, or its queue had no room for the connection.
bool worthRetrying(const CallResult& result) {
    std::string_view domain(result.failure.domain);
    return domain == "busy" || (domain == "connect" && result.failure.code == EAGAIN);
}

}  // namespace

CallResult callService(const ServiceEndpoint& endpoint, const ServiceCheck& check, wire::Request request,
                       const ClientOptions& options) {
    auto giveUp = sock::SteadyClock::now() + options.retryWithin;
    auto pause = 10ms;
    for (;;) {
        auto result = attempt(endpoint, check, request, options);
        if (result.reply || !worthRetrying(result) || sock::SteadyClock::now() + pause >= giveUp) {
            return result;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, 200ms);
    }
}

const std::vector<std::string>& serviceEnvironmentNames() {
    // What the service needs to reach the user's secret store (the session
    // bus, and a display for an unlock prompt), its runtime folder, and the
    // sanitizer settings of a test build. Nothing that changes how programs
    // load (LD_*) is passed on.
    static const std::vector<std::string> names = {
        "HOME",
        "USER",
        "LOGNAME",
        "PATH",
        "LANG",
        "LC_ALL",
        "LC_MESSAGES",
        "XDG_RUNTIME_DIR",
        "XDG_DATA_HOME",
        "XDG_CONFIG_HOME",
        "XDG_CACHE_HOME",
        "XDG_DATA_DIRS",
        "XDG_SESSION_TYPE",
        "XDG_CURRENT_DESKTOP",
        "DBUS_SESSION_BUS_ADDRESS",
        "DISPLAY",
        "WAYLAND_DISPLAY",
        "XAUTHORITY",
        "ASAN_OPTIONS",
        "UBSAN_OPTIONS",
        "LSAN_OPTIONS",
        kIdleSecondsVariable,
    };
    return names;
}

bool startService(const fs::path& executable, std::chrono::milliseconds timeout) {
    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are made.
    std::vector<std::string> environment;
    for (const auto& name : serviceEnvironmentNames()) {
        if (const char* value = std::getenv(name.c_str())) environment.push_back(name + "=" + value);
    }
    constexpr int kReadyFd = 3;
    environment.push_back(std::string(kReadyFdVariable) + "=" + std::to_string(kReadyFd));
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = executable.native();
    char* argv[] = {program.data(), nullptr};

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    sock::UniqueFd readEnd(pipeFds[0]);
    sock::UniqueFd writeEnd(pipeFds[1]);
    sock::UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull) return false;
    // Out of the way of the descriptor numbers the child sets up.
    sock::UniqueFd readyHigh(::fcntl(writeEnd.get(), F_DUPFD_CLOEXEC, 10));
    sock::UniqueFd nullHigh(::fcntl(devNull.get(), F_DUPFD_CLOEXEC, 10));
    if (!readyHigh || !nullHigh) return false;
    writeEnd.reset();

    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The service must not stay this process's child: a second fork in a
        // new session hands it to the system.
        ::setsid();
        pid_t service = ::fork();
        if (service != 0) ::_exit(service < 0 ? 1 : 0);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(nullHigh.get(), 0) < 0 || ::dup2(nullHigh.get(), 1) < 0 || ::dup2(nullHigh.get(), 2) < 0 ||
            ::dup2(readyHigh.get(), kReadyFd) < 0) {
            ::_exit(127);
        }
        ::syscall(SYS_close_range, kReadyFd + 1, ~0U, 0);
        if (::chdir("/") != 0) {}
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    readyHigh.reset();
    nullHigh.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // The service writes one byte once it listens; the pipe closes without
    // one when it could not start (or found another service running).
    auto deadline = sock::SteadyClock::now() + timeout;
    for (;;) {
        pollfd entry{readEnd.get(), POLLIN, 0};
        int ready = ::poll(&entry, 1, sock::remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char byte = 0;
        ssize_t got = ::read(readEnd.get(), &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        return got == 1;
    }
}

}  // namespace vaultipc
