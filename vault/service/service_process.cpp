#include "vault/service/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/platform/secrets/prompt_gate.h"
#include "core/runtime/files.h"
#include "vault/common/installation.h"
#include "vault/common/vault_connection.h"
#include "vault/common/vault_log.h"
#include "vault/service/vault_server.h"

namespace vaultipc {
namespace {

// How long a new service waits for the one before it to end.
constexpr auto kServiceLockWait = std::chrono::seconds(4);

std::optional<long> numberFromEnvironment(const char* name, long low, long high) {
    const char* text = std::getenv(name);
    if (!text) return std::nullopt;
    std::string_view view(text);
    long value = 0;
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || value < low || value > high) return std::nullopt;
    return value;
}

// The pipe through which the application that started this service waits to
// hear that it listens; taken from the environment only if it is a pipe.
int readinessPipe() {
    auto fd = numberFromEnvironment(kReadyFdVariable, 3, 1024);
    ::unsetenv(kReadyFdVariable);
    if (!fd) return -1;
    struct stat info {};
    if (::fstat(static_cast<int>(*fd), &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
    ::fcntl(static_cast<int>(*fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(*fd);
}

}  // namespace

int runService(const ServiceSettings& settings) {
    ::signal(SIGPIPE, SIG_IGN);
    ::umask(077);
    sock::UniqueFd ready(readinessPipe());

    auto installation = installationOfService(ownExecutable());
    if (!installation) {
        systemLog("Orvello secure service is not part of an installation.");
        return 1;
    }
    auto endpoint = endpointFor(*installation);
    if (endpoint.folder.empty()) {
        systemLog("Orvello secure service cannot use its runtime folder (error %d).", ENOENT);
        return 1;
    }
    if (auto error =
            brindle::files::ensurePrivateFolder(endpoint.folder, brindle::files::ExistingFolder::mustBePrivate)) {
        systemLog("Orvello secure service cannot use its runtime folder (error %d).", error.value());
        return 1;
    }
    // One service per installation and user: whoever holds this lock serves.
    // A service whose socket was removed lets go of it within a second or
    // two; one that still serves keeps it, and this copy ends.
    sock::UniqueFd serviceLock(openLockFile(endpoint.serviceLock));
    if (!serviceLock) return 1;
    auto lockDeadline = std::chrono::steady_clock::now() + kServiceLockWait;
    while (::flock(serviceLock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return 1;
        if (std::chrono::steady_clock::now() >= lockDeadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A socket file left by a service that ended without removing it.
    ::unlink(endpoint.socket.c_str());
    int error = 0;
    auto listener = sock::listenAt(endpoint.socket, &error);
    if (!listener) {
        systemLog("Orvello secure service cannot listen (error %d).", error);
        return 1;
    }

    // Behind the gate, a read that would need an unlock prompt where none can
    // appear is refused at once instead of holding the caller.
    VaultStorage storage(std::make_shared<brindle::keychain::PromptGate>(brindle::keychain::systemKeychain()));
    VaultServer::Options options;
    options.socketPath = endpoint.socket;
    options.startLock = endpoint.startLock;
    options.peerPidfd = settings.peerPidfd;
    if (auto idle = numberFromEnvironment(kIdleSecondsVariable, 1, 86400)) {
        options.idleExit = std::chrono::seconds(*idle);
    }
    VaultServer server(std::move(listener), VaultServer::signedApplicationPolicy(), VaultServer::answeringFrom(storage),
                       options);

    if (ready) {
        [[maybe_unused]] auto written = ::write(ready.get(), "1", 1);
        ready.reset();
    }
    auto startLock = server.run();
    // Let go of the service lock before the start lock, so a client waiting
    // to start the next service finds this one gone.
    serviceLock.reset();
    startLock.reset();
    return 0;
}

}  // namespace vaultipc
