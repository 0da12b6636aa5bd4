#include "app/companions/port_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/files.h"

namespace orvello {

namespace {

constexpr const char* kListen = "0A";

// An address as /proc/net/tcp* prints it: each 32-bit word of the address in
// network order, printed as a host-order number in upper-case hex.
std::string procForm(const void* address, std::size_t length) {
    std::string text;
    for (std::size_t offset = 0; offset < length; offset += 4) {
        std::uint32_t word;
        std::memcpy(&word, static_cast<const unsigned char*>(address) + offset, 4);
        char buffer[9];
        std::snprintf(buffer, sizeof buffer, "%08X", word);
        text += buffer;
    }
    return text;
}

std::vector<std::string> addressesFor(bool v6) {
    if (!v6) {
        in_addr loopback{}, any{};
        inet_pton(AF_INET, "127.0.0.1", &loopback);
        return {procForm(&loopback, 4), procForm(&any, 4)};
    }
    in6_addr any{}, mapped{};
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped);
    return {procForm(&any, 16), procForm(&mapped, 16)};
}

// Listening socket inode -> the user that owns the socket.
using Listeners = std::map<unsigned long, uid_t>;

void collectListeners(const char* table, bool v6, std::uint16_t port, Listeners& listeners) {
    // /proc files are read with plain reads: a stream would throw when the
    // kernel refuses a read midway.
    auto text = brindle::files::readFile(table);
    if (!text) return;
    std::istringstream in(*text);
    auto wanted = addressesFor(v6);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, timeout;
        unsigned long uid = 0, inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != kListen) continue;
        auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        unsigned long localPort = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        if (localPort != port) continue;
        std::string address = local.substr(0, colon);
        for (const auto& candidate : wanted) {
            if (address == candidate) {
                listeners[inode] = static_cast<uid_t>(uid);
                break;
            }
        }
    }
}

std::vector<pid_t> allProcesses() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (auto* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (end && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return pids;
}

std::optional<pid_t> parentOf(pid_t pid) {
    // A process may end while it is read: then there is nothing to tell.
    auto read = brindle::files::readFile("/proc/" + std::to_string(pid) + "/stat", 64 * 1024);
    if (!read) return std::nullopt;
    const std::string& text = *read;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return static_cast<pid_t>(parent);
}

// The sockets a process holds: inode -> the descriptor that holds it (the
// lowest, when several do).
std::map<unsigned long, int> socketsOf(pid_t pid) {
    std::map<unsigned long, int> inodes;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return inodes;
    while (auto* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        std::string link = folder + "/" + entry->d_name;
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) != 1) continue;
        int fd = std::atoi(entry->d_name);
        auto [found, added] = inodes.emplace(inode, fd);
        if (!added && fd < found->second) found->second = fd;
    }
    ::closedir(dir);
    return inodes;
}

// Whether descriptor `fd` of `pid` is the socket `inode`: one look instead of
// a walk through every descriptor of the process.
bool holdsAt(pid_t pid, int fd, unsigned long inode) {
    char link[64], target[64], expected[40];
    std::snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
    ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    std::snprintf(expected, sizeof expected, "socket:[%lu]", inode);
    return std::strcmp(target, expected) == 0;
}

Listeners listenersInTables(std::uint16_t port) {
    Listeners listeners;
    collectListeners("/proc/net/tcp", false, port, listeners);
    collectListeners("/proc/net/tcp6", true, port, listeners);
    return listeners;
}

// Whether a listener's local address is one a connection to 127.0.0.1 can
// reach: 127.0.0.1 or 0.0.0.0, and :: or ::ffff:127.0.0.1 for IPv6.
bool reachesLoopback(std::uint8_t family, const __be32 (&address)[4]) {
    std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (family == AF_INET) return address[0] == loopback || address[0] == 0;
    if (family != AF_INET6 || address[0] != 0 || address[1] != 0) return false;
    return (address[2] == 0 && address[3] == 0) || (address[2] == htonl(0xffff) && address[3] == loopback);
}

// NLMSG_OK, with the message's unsigned length compared with the bytes left as
// unsigned too (the macro compares it with the int it is given). `left` stays
// an int: NLMSG_NEXT may take it below zero, which ends the walk.
bool wholeNetlinkMessage(const nlmsghdr* part, int left) {
    return left >= static_cast<int>(sizeof(nlmsghdr)) && part->nlmsg_len >= sizeof(nlmsghdr) &&
           part->nlmsg_len <= static_cast<unsigned>(left);
}

// Asks the kernel's socket diagnostics for the TCP listeners on `port`, both
// families in one dump (the request form without a family: each dump walks
// the whole listening hash, so one walk instead of two), the port filtered in
// the kernel. False when the interface cannot answer (not built in, refused):
// the caller then reads the tables instead.
bool askSocketDiagnostics(int netlink, std::uint16_t port, Listeners& listeners) {
    constexpr std::uint32_t kSequence = 1;
    struct Message {
        nlmsghdr header;
        inet_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = TCPDIAG_GETSOCK;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = kSequence;
    message.request.idiag_family = AF_INET;  // dumped as both families
    message.request.idiag_states = 1u << TCP_LISTEN;
    message.request.id.idiag_sport = htons(port);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return false;

    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        ssize_t received = ::recv(netlink, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return false;
        int left = static_cast<int>(received);
        for (auto* part = reinterpret_cast<nlmsghdr*>(buffer); wholeNetlinkMessage(part, left);
             part = NLMSG_NEXT(part, left)) {
            if (part->nlmsg_seq != kSequence) continue;  // not an answer to this request
            if (part->nlmsg_type == NLMSG_DONE) return true;
            if (part->nlmsg_type == NLMSG_ERROR) return false;
            if (part->nlmsg_type != TCPDIAG_GETSOCK || part->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(part));
            if (socket->idiag_state != TCP_LISTEN || ntohs(socket->id.idiag_sport) != port) continue;
            if (reachesLoopback(socket->idiag_family, socket->id.idiag_src))
                listeners[socket->idiag_inode] = static_cast<uid_t>(socket->idiag_uid);
        }
    }
}

std::optional<Listeners> listenersFromKernel(std::uint16_t port) {
    int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) return std::nullopt;
    Listeners listeners;
    bool answered = askSocketDiagnostics(netlink, port, listeners);
    ::close(netlink);
    if (!answered) return std::nullopt;
    return listeners;
}

// The kernel is asked for the one port; its text tables, which list every
// socket of the machine, are read only when it cannot answer.
Listeners listenersOn(std::uint16_t port) {
    if (auto listeners = listenersFromKernel(port)) return std::move(*listeners);
    return listenersInTables(port);
}

}  // namespace

std::set<unsigned long> loopbackListeners(std::uint16_t port) {
    std::set<unsigned long> inodes;
    for (const auto& [inode, uid] : listenersOn(port)) inodes.insert(inode);
    return inodes;
}

std::optional<std::set<unsigned long>> loopbackListenersFromKernel(std::uint16_t port) {
    auto listeners = listenersFromKernel(port);
    if (!listeners) return std::nullopt;
    std::set<unsigned long> inodes;
    for (const auto& [inode, uid] : *listeners) inodes.insert(inode);
    return inodes;
}

std::set<unsigned long> loopbackListenersFromTables(std::uint16_t port) {
    std::set<unsigned long> inodes;
    for (const auto& [inode, uid] : listenersInTables(port)) inodes.insert(inode);
    return inodes;
}

std::set<pid_t> processTree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (pid_t pid : allProcesses()) {
        if (auto parent = parentOf(pid)) children.emplace(*parent, pid);
    }
    std::set<pid_t> tree{root};
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it) {
            if (tree.insert(it->second).second) pending.push_back(it->second);
        }
    }
    return tree;
}

namespace {

// Whether the remembered holders still hold exactly the sockets listening now.
bool stillVerified(const VerifiedListener& memo, pid_t child, const Listeners& listeners) {
    if (memo.child != child || memo.holders.size() != listeners.size()) return false;
    std::map<pid_t, std::map<unsigned long, int>> held;
    for (const auto& [inode, holder] : memo.holders) {
        if (!listeners.count(inode)) return false;
        // Usually the socket is where it was found; else it may have moved to
        // another descriptor of the same process.
        if (holdsAt(holder.pid, holder.fd, inode)) continue;
        auto found = held.find(holder.pid);
        if (found == held.end()) found = held.emplace(holder.pid, socketsOf(holder.pid)).first;
        if (!found->second.count(inode)) return false;
    }
    return true;
}

PortOwner decide(const Listeners& listeners, std::optional<pid_t> child, VerifiedListener* verified) {
    if (listeners.empty()) return PortOwner::nobody;
    std::map<unsigned long, VerifiedListener::Holder> owned;
    if (child && *child > 0) {
        for (pid_t pid : processTree(*child)) {
            for (auto [inode, fd] : socketsOf(pid)) owned.emplace(inode, VerifiedListener::Holder{pid, fd});
        }
    }
    std::set<unsigned long> others;
    for (const auto& [inode, uid] : listeners) {
        if (auto found = owned.find(inode); found != owned.end()) {
            if (verified) verified->holders[inode] = found->second;
            continue;
        }
        if (uid != ::geteuid()) return PortOwner::foreign;  // another user's
        others.insert(inode);
    }
    if (others.empty()) return PortOwner::child;
    // A listener of this user outside our companion's processes: another
    // program holds it, unless no process holds it at all, which is a
    // companion that has just died and whose sockets are still closing.
    for (pid_t pid : allProcesses()) {
        for (const auto& held : socketsOf(pid))
            if (others.count(held.first)) return PortOwner::foreign;
    }
    return PortOwner::nobody;
}

}  // namespace

PortOwner listenerOwner(std::uint16_t port, std::optional<pid_t> child) {
    return decide(listenersOn(port), child, nullptr);
}

PortOwner listenerOwner(std::uint16_t port, std::optional<pid_t> child, std::optional<VerifiedListener>& memo) {
    auto listeners = listenersOn(port);
    if (memo && child && !listeners.empty() && stillVerified(*memo, *child, listeners)) return PortOwner::child;
    VerifiedListener verified;
    verified.child = child.value_or(0);
    auto owner = decide(listeners, child, &verified);
    if (owner == PortOwner::child) {
        memo = std::move(verified);
    } else {
        memo.reset();
    }
    return owner;
}

}  // namespace orvello
