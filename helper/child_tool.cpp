/*
 * Starts a program with its descriptors rearranged, then streams its output and collects its exit
 * status through coroutines. start() fills the input pipe, forks, and wraps the parent's pipe ends
 * and a pidfd for asynchronous use. The stored status is the shared state: once it is set the
 * child has been reaped, and its pid is neither waited for nor signalled again. Captured streams
 * must be read while the child runs, or it can block on a full pipe and wait() does not return.
 */
#include "helper/child_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <cerrno>
#include <system_error>

#include "core/runtime/unique_fd.h"

namespace orvello::helper {

namespace asio = boost::asio;
using brindle::Task;

namespace {

constexpr std::size_t kMaxInput = 4096;

// Call this directly after the failing call, before anything else can change errno.
[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Both ends of a pipe, closed with the object unless given away.
struct Pipe {
    brindle::UniqueFd read;
    brindle::UniqueFd write;
    void open() {
        int fds[2];
        // Close-on-exec keeps these ends out of other programs the helper starts; a stray copy of
        // a write end would delay the reader's end of file.
        if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe");
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

}  // namespace

std::unique_ptr<ChildTool> ChildTool::start(brindle::Executor executor, const ToolSpec& spec) {
    if (spec.input.size() > kMaxInput) throw std::system_error(EINVAL, std::generic_category(), "tool input");
    Pipe input, output, errors;
    input.open();
    if (spec.captureOutput) output.open();
    if (spec.captureErrors) errors.open();
    // The list is far below a pipe's capacity: it is written whole before the
    // child starts, so the child never waits for us.
    if (::write(input.write.get(), spec.input.data(), spec.input.size()) != static_cast<ssize_t>(spec.input.size()))
        throwErrno("tool input");
    // The child sees the end of its list only when no write end remains open.
    input.write.reset();

    // Built before the fork, because allocating memory in the child is not async-signal-safe. args
    // points into these strings, so argv must not change afterwards.
    std::vector<std::string> argv{spec.program.string()};
    argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    char* env[] = {path.data(), nullptr};
    pid_t parent = ::getpid();
    int file = spec.file;

    pid_t pid = ::fork();
    if (pid < 0) throwErrno("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the helper died before prctl took effect, no death signal will come; the changed
        // parent pid reveals that.
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Blocked and ignored signals survive exec, so both are reset for the tool.
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(signal, SIG_DFL);
        int null = ::open("/dev/null", O_RDWR);
        // Failures in the child surface as exit code 127 from wait(), not as an exception from
        // start(); a missing program does too.
        if (null < 0) ::_exit(127);
        if (::dup2(null, 0) < 0) ::_exit(127);
        if (::dup2(output.write ? output.write.get() : null, 1) < 0) ::_exit(127);
        if (::dup2(errors.write ? errors.write.get() : null, 2) < 0) ::_exit(127);
        if (::dup2(input.read.get(), 3) < 0) ::_exit(127);
        // The range closed next starts just above the last descriptor in use: 5 with a file, 4
        // without.
        if (file >= 0 && ::dup2(file, 4) < 0) ::_exit(127);
        ::syscall(SYS_close_range, file >= 0 ? 5U : 4U, ~0U, 0U);
        ::execve(args[0], args.data(), env);
        ::_exit(127);
    }
    // The child holds its ends now; ours of its output and errors stay.
    input.read.reset();
    // While the helper held a write end, its own reads would never reach the end.
    output.write.reset();
    errors.write.reset();
    brindle::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        // kill and waitpid may overwrite errno.
        int saved = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::system_error(saved, std::generic_category(), "pidfd_open");
    }
    return std::unique_ptr<ChildTool>(
        new ChildTool(std::move(executor), pid, pidfd.release(), output.read.release(), errors.read.release()));
}

ChildTool::ChildTool(brindle::Executor executor, pid_t pid, int pidfd, int output, int errors)
    : pid_(pid), pidfd_(executor, pidfd) {
    // A negative descriptor marks a stream that is not captured; reading it gives an empty text at
    // once.
    if (output >= 0) output_.emplace(executor, output);
    if (errors >= 0) errors_.emplace(executor, errors);
}

ChildTool::~ChildTool() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        // Blocks the thread, but only briefly as a rule, since SIGKILL cannot be caught.
        reap(true);
    }
}

bool ChildTool::reap(bool block) {
    if (status_) return true;
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (got != pid_) return false;
    // Exit code 1 stays 1; SIGKILL (9) gives 137 and SIGTERM (15) gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return true;
}

Task<std::string> ChildTool::readOutput() {
    if (!output_ || !output_->is_open()) co_return std::string();
    std::string buffer(65536, '\0');
    boost::system::error_code error;
    std::size_t got =
        co_await output_->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    // End of file arrives as an error too, so any read error counts as the end. A successful read
    // has at least one byte, which keeps an empty result unambiguous.
    if (error) {
        output_->close();
        co_return std::string();
    }
    buffer.resize(got);
    co_return buffer;
}

Task<std::string> ChildTool::readErrors(std::size_t limit) {
    std::string all;
    if (!errors_ || !errors_->is_open()) co_return all;
    std::string buffer(4096, '\0');
    for (;;) {
        boost::system::error_code error;
        std::size_t got =
            co_await errors_->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        if (error) break;
        // Reads on past the limit so the child never blocks: with 16,000 bytes kept of 16,384, a
        // piece of 4,096 adds 384.
        if (all.size() < limit) all.append(buffer, 0, std::min(got, limit - all.size()));
    }
    errors_->close();
    co_return all;
}

Task<int> ChildTool::wait() {
    // The pidfd becomes readable when the child ends; the loop then reaps it. A child already
    // reaped returns its stored status without waiting.
    while (!reap(false)) {
        boost::system::error_code error;
        co_await pidfd_.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
        // A cancelled wait must leave here, as the blocking reap below would hold the thread until
        // the child ends.
        if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
        if (error) {
            reap(true);
            break;
        }
    }
    co_return *status_;
}

void ChildTool::terminate() {
    // Reaping first collects a child that has already ended, whose pid could otherwise be
    // signalled needlessly; wait() still returns its status.
    if (!reap(false)) ::kill(pid_, SIGTERM);
}

void ChildTool::kill() {
    if (!reap(false)) ::kill(pid_, SIGKILL);
}

}  // namespace orvello::helper
