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
//
// Availability: each connection is served on a thread of its own, at most
// `maxConnections` at a time. Further callers wait in the listening socket's
// queue (they are not accepted, and so not dropped) until a connection ends.
// Everything before the request is bounded by `requestTimeout` (the identity
// check included, which also refuses oversized files at once); and while every
// slot is taken, the connection that has waited longest without delivering its
// request, once it is older than `evictAfter`, is closed to make room, so no
// fixed number of slow or silent callers can hold the service. A connection
// whose request is being answered is never closed. The service also ends when
// its socket's path no longer names its socket (the file was removed or
// replaced), so that a new service can take over.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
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
        std::function<CodeVerdict(const sock::Peer&, const CodeRequirement&, const CheckBudget&)> check;
    };

    struct Options {
        // From the connection's acceptance to its whole request (the caller's
        // identity check included).
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
        std::chrono::milliseconds replyTimeout{std::chrono::seconds(10)};
        // After this long without a connection the service ends (zero: never).
        std::chrono::milliseconds idleExit{std::chrono::minutes(5)};
        std::size_t maxConnections = 16;
        // While every slot is taken, a connection still without its request
        // may be closed once it is this old.
        std::chrono::milliseconds evictAfter{std::chrono::seconds(1)};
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

private:
    // One connection in service.
    struct Slot {
        int fd = -1;
        sock::SteadyClock::time_point since;
        bool answering = false;  // its request is being answered
        std::atomic<bool> evicted{false};
    };

    void admit(sock::UniqueFd connection);
    void serve(int fd, Slot& slot);
    bool full();
    void evictOne();
    bool socketReplaced() const;
    sock::UniqueFd tryIdleExit();
    void waitForConnections();

    sock::UniqueFd listener_;
    Policy policy_;
    Handler handler_;
    Options options_;
    sock::UniqueFd wake_;
    sock::UniqueFd freed_;  // written when a connection ends
    std::mutex lock_;
    std::condition_variable finished_;
    std::list<std::shared_ptr<Slot>> slots_;
    std::optional<std::pair<dev_t, ino_t>> socketFile_;
};

}  // namespace vaultipc
