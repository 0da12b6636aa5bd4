#pragma once
// Who listens on a loopback port: before the application sends a companion
// its session token, it makes sure that the socket listening on the
// companion's port belongs to the process it started (or to a process that one
// started), and not to some other program that took the port.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace orvello {

enum class PortOwner {
    nobody,   // nothing listens where a connection to 127.0.0.1:port would go
    child,    // every such listener is a socket of `child` or of its descendants
    foreign,  // some other process listens there
};

// Finds the TCP sockets listening on the port (those on 127.0.0.1, on the IPv4
// or IPv6 wildcard and on ::ffff:127.0.0.1) by asking the kernel's socket
// diagnostics (netlink) for that one port, or, where that interface cannot
// answer, from /proc/net/tcp and /proc/net/tcp6; and the socket descriptors
// of `child` and its descendants from /proc. A listener of
// another user, or one that another process holds, is foreign (without a
// child, every held listener is). A listener that no process holds any more
// (the sockets of a companion that has just died) counts as nobody: nothing
// is sent to it either way.
PortOwner listenerOwner(std::uint16_t port, std::optional<pid_t> child);

// What a check that found the child's listeners remembers of them: the child,
// and for each listening socket a process of the child's tree that held it
// and the descriptor it was held by.
struct VerifiedListener {
    struct Holder {
        pid_t pid = 0;
        int fd = -1;
    };
    pid_t child = 0;
    std::map<unsigned long, Holder> holders;  // socket inode -> holder
};

// The same decision, remembering in `memo` listeners found to be the child's.
// While the child is the same, the same sockets (and no others) listen on the
// port and each remembered holder still holds its socket, the answer is
// `child` without walking /proc; on any difference the owners are looked up
// afresh (and the memo replaced or cleared).
PortOwner listenerOwner(std::uint16_t port, std::optional<pid_t> child, std::optional<VerifiedListener>& memo);

// The socket inodes listening where a connection to 127.0.0.1:port would go.
std::set<unsigned long> loopbackListeners(std::uint16_t port);
// The same from each source alone: the kernel's socket diagnostics (nothing
// when they cannot answer) and the /proc tables.
std::optional<std::set<unsigned long>> loopbackListenersFromKernel(std::uint16_t port);
std::set<unsigned long> loopbackListenersFromTables(std::uint16_t port);

// `root` and every process below it.
std::set<pid_t> processTree(pid_t root);

}  // namespace orvello
