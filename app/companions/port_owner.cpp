#include "app/companions/port_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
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

std::set<unsigned long> socketsOf(pid_t pid) {
    std::set<unsigned long> inodes;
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
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    ::closedir(dir);
    return inodes;
}

Listeners listenersOn(std::uint16_t port) {
    Listeners listeners;
    collectListeners("/proc/net/tcp", false, port, listeners);
    collectListeners("/proc/net/tcp6", true, port, listeners);
    return listeners;
}

}  // namespace

std::set<unsigned long> loopbackListeners(std::uint16_t port) {
    std::set<unsigned long> inodes;
    for (const auto& [inode, uid] : listenersOn(port)) inodes.insert(inode);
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
    std::map<pid_t, std::set<unsigned long>> held;
    for (const auto& [inode, holder] : memo.holders) {
        if (!listeners.count(inode)) return false;
        auto found = held.find(holder);
        if (found == held.end()) found = held.emplace(holder, socketsOf(holder)).first;
        if (!found->second.count(inode)) return false;
    }
    return true;
}

PortOwner decide(const Listeners& listeners, std::optional<pid_t> child, VerifiedListener* verified) {
    if (listeners.empty()) return PortOwner::nobody;
    std::map<unsigned long, pid_t> owned;
    if (child && *child > 0) {
        for (pid_t pid : processTree(*child)) {
            for (unsigned long inode : socketsOf(pid)) owned.emplace(inode, pid);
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
        for (unsigned long inode : socketsOf(pid))
            if (others.count(inode)) return PortOwner::foreign;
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
