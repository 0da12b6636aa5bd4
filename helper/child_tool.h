#pragma once
// One run of a media tool (ffmpeg, ffprobe) as a child of the helper.
//
// The program gets: standard input on the null device; standard output on a
// pipe the helper reads (or the null device); standard error on a pipe (or
// the null device); descriptor 3 on a pipe holding `input` (the tool's input
// list, which may carry a camera's credentials: it never appears in the
// argument list that other processes can read); descriptor 4 on `file`, a
// file the helper opened itself, when one is given (the tool names it
// "/dev/fd/4", so no path is looked up again); no other descriptor; default
// signal handling; an environment of PATH only. The child receives SIGTERM
// when the helper itself dies (PR_SET_PDEATHSIG), so no tool outlives it.
//
// Everything runs on the executor given to start(); exit is observed through
// the process's pidfd, never by polling. The object reaps its child: a
// destroyed ChildTool whose child still runs sends it SIGKILL and reaps it.
#include <sys/types.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/executor.h"

namespace orvello::helper {

struct ToolSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after argv[0]
    std::string input;                   // the content of descriptor 3 (at most 4,096 bytes)
    bool captureOutput = false;          // standard output on a pipe
    bool captureErrors = false;          // standard error on a pipe
    int file = -1;                       // descriptor 4 of the tool ("/dev/fd/4"); stays the caller's
};

class ChildTool {
public:
    // Throws std::system_error when the pipes or the process cannot be made.
    static std::unique_ptr<ChildTool> start(brindle::Executor executor, const ToolSpec& spec);
    ~ChildTool();
    ChildTool(const ChildTool&) = delete;
    ChildTool& operator=(const ChildTool&) = delete;

    pid_t pid() const { return pid_; }
    bool exited() const { return status_.has_value(); }

    // Some bytes of standard output; empty at its end (or when not captured).
    brindle::Task<std::string> readOutput();
    // All of standard error up to its end, at most `limit` bytes kept.
    brindle::Task<std::string> readErrors(std::size_t limit = 16384);
    // Waits for the child to end and reaps it: its exit code, or 128 plus the
    // signal that ended it.
    brindle::Task<int> wait();

    void terminate();  // SIGTERM (a reaped child is never signalled)
    void kill();       // SIGKILL

private:
    ChildTool(brindle::Executor executor, pid_t pid, int pidfd, int output, int errors);
    bool reap(bool block);

    pid_t pid_;
    boost::asio::posix::stream_descriptor pidfd_;
    std::optional<boost::asio::posix::stream_descriptor> output_;
    std::optional<boost::asio::posix::stream_descriptor> errors_;
    std::optional<int> status_;
};

}  // namespace orvello::helper
