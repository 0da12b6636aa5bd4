#pragma once
// Unix-socket plumbing of the vault transport: owned descriptors, frames read
// and written against a deadline, and the process at the other end of a
// connection.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/unique_fd.h"

namespace vaultipc::sock {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// An owned file descriptor, closed when the object ends.
using brindle::UniqueFd;

enum class IoStatus {
    ok,
    timeout,   // the deadline passed
    closed,    // the peer closed the connection (before a whole frame)
    oversize,  // the frame's length is over the limit; nothing was allocated
    refused,   // the peer passed descriptors or other control data
    failed,    // a system error (see `error`)
};

const char* describe(IoStatus status);

struct Received {
    IoStatus status = IoStatus::failed;
    std::string payload;
    // The process the kernel reports as the writer of every byte of the
    // frame (the socket must have SO_PASSCRED); 0 when unknown, or when the
    // bytes came from more than one process.
    pid_t sender = 0;
    int error = 0;
};

// Reads one length-prefixed frame of at most `limit` payload bytes. The
// length is checked before the payload is allocated.
Received readFrame(int fd, std::size_t limit, Deadline deadline);
// Writes one frame; never raises SIGPIPE.
IoStatus writeFrame(int fd, std::string_view payload, Deadline deadline, int* error = nullptr);

// The process at the other end of a connected socket, as the kernel recorded
// it when that process connected (or, seen from the connecting side, when the
// other end started listening), with a pidfd that refers to exactly that
// process for as long as it lives.
struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    UniqueFd pidfd;
};

// Where the pidfd of a peer comes from.
enum class PeerPidfd {
    // The kernel's own pidfd of the process that connected (SO_PEERPIDFD,
    // Linux 6.5 and later); on kernels without it, as with `openedByPid`.
    kernelRecord,
    // A pidfd opened by the pid the kernel recorded (pidfd_open), which the
    // callers guard by checking the writer of every message against that pid.
    openedByPid,
};

// Nothing when the kernel does not tell or the process is gone; `error`
// receives the errno.
std::optional<Peer> peerOf(int fd, int* error = nullptr, PeerPidfd source = PeerPidfd::kernelRecord);
// Whether the peer process still runs (so its pid still names it).
bool stillRunning(const Peer& peer);

// A listening socket at `path` (which must not exist), 0600, passing
// credentials with every message of the connections it accepts.
UniqueFd listenAt(const std::filesystem::path& path, int* error = nullptr);
// A connection to the socket at `path`, waiting at most `timeout` for the
// listener's queue; the socket passes credentials and is non-blocking after.
UniqueFd connectTo(const std::filesystem::path& path, std::chrono::milliseconds timeout, int* error = nullptr);
// Accepts one waiting connection (non-blocking, close-on-exec).
UniqueFd acceptFrom(int listener, int* error = nullptr);

// Milliseconds left until the deadline, for poll (0 when passed).
int remainingMs(Deadline deadline);

}  // namespace vaultipc::sock
