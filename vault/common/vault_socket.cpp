/*
 * Moves length-prefixed frames over Unix stream sockets under a deadline and identifies the
 * process at the other end. Sockets come from listenAt and acceptFrom on one side and connectTo on
 * the other, non-blocking when returned, so readFrame and writeFrame wait in poll through waitFor
 * and then try the transfer. Both ends ask the kernel for credentials, which readExact gathers
 * into the sender of a frame; peerOf gives the recorded pid to compare it with. System errors come
 * back as errno values.
 */
#include "vault/common/vault_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace vaultipc::sock {

const char* describe(IoStatus status) {
    switch (status) {
        case IoStatus::ok: return "ok";
        case IoStatus::timeout: return "timed out";
        case IoStatus::closed: return "closed early";
        case IoStatus::oversize: return "oversize message";
        case IoStatus::refused: return "unexpected control data";
        case IoStatus::failed: return "socket error";
    }
    return "socket error";
}

int remainingMs(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return 0;
    // The added millisecond makes up for the cast rounding down: 2.5 ms left gives 3, so poll does
    // not wake before the deadline. The cap keeps the value within int; waitFor loops, so a longer
    // deadline is waited for in slices.
    return left > 1'000'000 ? 1'000'000 : static_cast<int>(left) + 1;
}

namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
IoStatus waitFor(int fd, short events, Deadline deadline, int* error) {
    for (;;) {
        int timeout = remainingMs(deadline);
        // With under a millisecond left remainingMs already gives 0, so the clock is asked as
        // well; until the deadline, poll then just looks without sleeping.
        if (timeout == 0 && SteadyClock::now() >= deadline) return IoStatus::timeout;
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) return IoStatus::ok;
        if (ready == 0) continue;  // re-check the deadline
        if (errno == EINTR) continue;
        if (error) *error = errno;
        return IoStatus::failed;
    }
}

// Reads exactly `size` bytes into `out`, noting the writer of each piece.
IoStatus readExact(int fd, char* out, std::size_t size, Deadline deadline, Received& state, bool& first) {
    std::size_t done = 0;
    while (done < size) {
        if (auto waited = waitFor(fd, POLLIN, deadline, &state.error); waited != IoStatus::ok) return waited;
        iovec piece{out + done, size - done};
        // Room for one credentials record and four descriptors; more than fits sets MSG_CTRUNC,
        // which is refused below.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            state.error = errno;
            return errno == ECONNRESET ? IoStatus::closed : IoStatus::failed;
        }
        bool foreignControl = (message.msg_flags & MSG_CTRUNC) != 0;
        pid_t writer = 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
                header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
                writer = credentials.pid;
            } else {
                // Descriptors (or anything else) a peer slips in are closed
                // at once and the whole exchange refused.
                if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                    // cmsg_len includes the header, so that is taken off first: a length of
                    // CMSG_LEN(8) means two 4-byte descriptors.
                    std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (std::size_t i = 0; i < count; ++i) {
                        int passed;
                        std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                        ::close(passed);
                    }
                }
                foreignControl = true;
            }
        }
        // Decided only after the loop, so descriptors in later records are closed as well.
        if (foreignControl) return IoStatus::refused;
        if (got == 0) return IoStatus::closed;
        // The header and payload reads of a frame share this flag, so one sender must cover both.
        // A mismatch sticks: pieces from pids 41, 42 and 41 give 41, then 0, and 0 again because
        // 41 differs from 0.
        if (first) {
            state.sender = writer;
            first = false;
        } else if (state.sender != writer) {
            state.sender = 0;
        }
        done += static_cast<std::size_t>(got);
    }
    return IoStatus::ok;
}

}  // namespace

Received readFrame(int fd, std::size_t limit, Deadline deadline) {
    Received received;
    bool first = true;
    unsigned char header[4];
    received.status = readExact(fd, reinterpret_cast<char*>(header), sizeof(header), deadline, received, first);
    if (received.status != IoStatus::ok) return received;
    // Widening each byte before the shift keeps a top byte of 0x80 or more out of an int's sign
    // bit. Bytes 00 00 01 02 give 258.
    std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                         (std::size_t{header[2]} << 8) | std::size_t{header[3]};
    if (length > limit) {
        received.status = IoStatus::oversize;
        return received;
    }
    // A length of 0 is a whole frame: the second read returns ok without touching the socket.
    received.payload.resize(length);
    received.status = readExact(fd, received.payload.data(), length, deadline, received, first);
    if (received.status != IoStatus::ok) received.payload.clear();
    return received;
}

IoStatus writeFrame(int fd, std::string_view payload, Deadline deadline, int* error) {
    std::string frame;
    frame.reserve(payload.size() + 4);
    auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
    frame.append(payload);
    std::size_t done = 0;
    while (done < frame.size()) {
        if (auto waited = waitFor(fd, POLLOUT, deadline, error); waited != IoStatus::ok) return waited;
        ssize_t sent = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (error) *error = errno;
            return errno == EPIPE || errno == ECONNRESET ? IoStatus::closed : IoStatus::failed;
        }
        done += static_cast<std::size_t>(sent);
    }
    return IoStatus::ok;
}

std::optional<Peer> peerOf(int fd, int* error, PeerPidfd source) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials) ||
        credentials.pid <= 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    Peer peer;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    // The kernel's own pidfd of the peer names exactly the process that
    // connected; kernels without it get one opened by pid, which the callers
    // guard by checking the writer of every message against this pid.
    int pidfd = -1;
    // getsockopt reads and overwrites size, so it is set again for the smaller int.
    size = sizeof(pidfd);
    bool byPid = source == PeerPidfd::openedByPid;
    if (!byPid && ::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0 && pidfd >= 0) {
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        peer.pidfd.reset(pidfd);
    } else if (byPid || errno == ENOPROTOOPT || errno == EINVAL || errno == EOPNOTSUPP) {
        long opened = ::syscall(SYS_pidfd_open, peer.pid, 0);
        if (opened < 0) {
            if (error) *error = errno;
            return std::nullopt;
        }
        peer.pidfd.reset(static_cast<int>(opened));
    } else {
        if (error) *error = errno;
        return std::nullopt;
    }
    // A pidfd can be had for a process that has already ended, so it is checked before the peer is
    // handed out.
    if (!stillRunning(peer)) {
        if (error) *error = ESRCH;
        return std::nullopt;
    }
    return peer;
}

bool stillRunning(const Peer& peer) {
    if (!peer.pidfd) return false;
    pollfd entry{peer.pidfd.get(), POLLIN, 0};
    // The zero timeout makes this a look, not a wait; a poll error gives -1 and counts as not
    // running.
    int ready = ::poll(&entry, 1, 0);
    // A pidfd turns readable when its process has ended.
    return ready == 0;
}

namespace {

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address, int* error) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The comparison keeps a byte for the terminating NUL: with Linux's 108-byte sun_path the
    // longest path is 107 bytes. An empty path gets the same ENAMETOOLONG.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        if (error) *error = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Without this option the kernel attaches no credentials to received data, and readExact would
// report sender 0.
bool passCredentials(int fd, int* error) {
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        if (error) *error = errno;
        return false;
    }
    return true;
}

}  // namespace

UniqueFd listenAt(const std::filesystem::path& path, int* error) {
    sockaddr_un address;
    if (!fillAddress(path, address, error)) return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd || !passCredentials(fd.get(), error)) {
        if (!fd && error) *error = errno;
        return {};
    }
    // The mask covers the moment between bind and chmod, when the socket file already exists. It
    // belongs to the whole process, so it is put back right after bind.
    mode_t previous = ::umask(077);
    int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int bindError = errno;
    ::umask(previous);
    if (bound != 0) {
        if (error) *error = bindError;
        return {};
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        // errno is read before unlink can change it; the file is removed so the path is free for
        // another attempt.
        if (error) *error = errno;
        ::unlink(path.c_str());
        return {};
    }
    return fd;
}

UniqueFd connectTo(const std::filesystem::path& path, std::chrono::milliseconds timeout, int* error) {
    sockaddr_un address;
    if (!fillAddress(path, address, error)) return {};
    // Left blocking for now: a non-blocking connect would fail at once on a full queue instead of
    // waiting.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || !passCredentials(fd.get(), error)) {
        if (!fd && error) *error = errno;
        return {};
    }
    // A blocking connect waits for room in the listener's queue at most the
    // send timeout.
    timeval wait{};
    // 2500 ms becomes 2 s and 500000 microseconds. A zero SO_SNDTIMEO means no limit, so a timeout
    // of 0 is raised to 1 ms below.
    wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    wait.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (wait.tv_sec == 0 && wait.tv_usec == 0) wait.tv_usec = 1000;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    int connected;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        if (error) *error = errno;
        return {};
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    return fd;
}

UniqueFd acceptFrom(int listener, int* error) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return UniqueFd(fd);
        // A connection that was dropped while queued is skipped. With nothing waiting, a
        // non-blocking listener such as listenAt's ends the loop with EAGAIN in error.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (error) *error = errno;
        return {};
    }
}

}  // namespace vaultipc::sock
