#pragma once
// The vault service's side of the socket: accepts connections, admits only
// this installation's application of the same user, and answers one request
// on each connection.
//
// For every connection, in order: the caller's user must be the service's
// own; the service must be able to name its own requirement (it is itself
// validly signed); the program the caller runs must be the application signed
// with this build's key. Then the service sends a hello with a fresh nonce and
// reads one request, which must echo the nonce and must have been written by
// the very process that connected; the caller is checked once more, the
// request is answered, and the connection closed. Every refusal and every
// failed connection writes one line to the system log.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "vault/common/code_signature.h"
#include "vault/common/vault_socket.h"
#include "vault/common/vault_wire.h"
#include "vault/store/vault_storage.h"

namespace vaultipc {

class VaultServer {
public:
    using Handler = std::function<wire::Reply(const wire::Request&)>;

    // How callers are identified. The requirement is asked for at every
    // connection (nothing: the service cannot establish its own identity);
    // `check` examines the caller's program against it.
    struct Policy {
        std::function<std::optional<CodeRequirement>()> requirement;
        std::function<CodeVerdict(const sock::Peer&, const CodeRequirement&)> check;
    };

    struct Options {
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
        std::chrono::milliseconds replyTimeout{std::chrono::seconds(10)};
        // After this long without a connection the service ends (zero: never).
        std::chrono::milliseconds idleExit{std::chrono::minutes(5)};
        std::size_t maxConnections = 16;
        // Needed for the idle exit: the socket's path (removed on the way out)
        // and the start lock that keeps clients from connecting meanwhile.
        std::filesystem::path socketPath;
        std::filesystem::path startLock;
        // How each caller is pinned while it is checked.
        sock::PeerPidfd peerPidfd = sock::PeerPidfd::kernelRecord;
    };

    // The policy of the real service: this build's key and the application
    // identifier.
    static Policy signedApplicationPolicy();
    // Answers every request from `storage` (which must outlive the server),
    // adding nothing to what the store decides.
    static Handler answeringFrom(VaultStorage& storage);

    VaultServer(sock::UniqueFd listener, Policy policy, Handler handler, Options options);
    ~VaultServer();
    VaultServer(const VaultServer&) = delete;
    VaultServer& operator=(const VaultServer&) = delete;

    // Serves until idle (or stop()). Returns the start lock still held when it
    // ended for idleness, so that the caller can let go of anything else it
    // holds first; connections in flight have all been answered.
    sock::UniqueFd run();
    // Ends run() from another thread.
    void stop();

    // Serves one accepted connection to its end on the calling thread.
    void serve(sock::UniqueFd connection);

private:
    bool admit(sock::UniqueFd connection);
    sock::UniqueFd tryIdleExit();
    void waitForConnections();

    sock::UniqueFd listener_;
    Policy policy_;
    Handler handler_;
    Options options_;
    sock::UniqueFd wake_;
    std::mutex lock_;
    std::condition_variable finished_;
    std::size_t active_ = 0;
    std::optional<std::pair<dev_t, ino_t>> socketFile_;
};

}  // namespace vaultipc
