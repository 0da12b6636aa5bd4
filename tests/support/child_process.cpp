/*
 * Starts child programs with posix_spawn, handing them argument and environment arrays built from
 * strings kept alive in the caller's frame. A run to the end reads both output pipes in one poll
 * loop under a deadline and then reaps the child; a background run keeps the pid and stores the
 * decoded status once waitpid has delivered it. That stored status marks the pid as used up, so it
 * must be checked before signalling or waiting. Programs that are not children are found through
 * /proc and awaited through a pidfd.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Names in `changes` are left out of the copy first and appended afterwards if they have a value,
// so a changed variable never appears twice. With HOME set to "/tmp" and LANG to nullopt, the
// child gets one HOME entry and no LANG.
std::vector<std::string> environmentWith(const EnvChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto name = text.substr(0, text.find('='));
        if (changes.count(name) == 0) result.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) result.push_back(name + "=" + *value);
    }
    return result;
}

// The result borrows the buffers of `texts`, which must therefore outlive the spawn call and stay
// unmodified. The closing null is how exec finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// An exit with 3 gives 3, a death by SIGKILL gives -9, so the sign tells the two apart.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argvTexts, const EnvChanges& env,
                         std::chrono::milliseconds limit) {
    auto started = SteadyClock::now();
    std::vector<std::string> args = argvTexts;
    auto argv = pointers(args);
    auto envTexts = environmentWith(env);
    auto envp = pointers(envTexts);
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec drops the child's original pipe ends; the copies made by dup2 on 1 and 2 do
    // not inherit the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    // The program path is taken as it stands, without a PATH search, so argv needs at least one
    // element.
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends have to go as well: while one is open, its pipe never reports
    // end-of-file and the loop below would run to the limit.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + argvTexts[0]);
    }
    ProcessResult result;
    auto deadline = started + limit;
    pollfd entries[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // Recomputed each round, so a child that keeps writing cannot extend the limit. Rounding
        // down means that less than 1 ms left already counts as a timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        int ready = ::poll(entries, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents; the read then returns 0 and the pipe is
            // closed below.
            if (entries[i].fd < 0 || !entries[i].revents) continue;
            char buffer[4096];
            ssize_t got = ::read(entries[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(entries[i].fd);
                // poll skips negative descriptors, so the other pipe can go on being read alone.
                entries[i].fd = -1;
                --open;
            }
        }
    }
    // Pipes are still open here only after a timeout; output read until then stays in the result.
    for (auto& entry : entries) {
        if (entry.fd >= 0) ::close(entry.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exitCode = decode(status);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argvTexts, const EnvChanges& env,
                                     const fs::path& errorFile) {
    std::vector<std::string> args = argvTexts;
    auto argv = pointers(args);
    auto envTexts = environmentWith(env);
    auto envp = pointers(envTexts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawn " + argvTexts[0]);
}

BackgroundProcess::~BackgroundProcess() {
    // With a stored status the child is already reaped, and its pid may belong to another process
    // by now.
    if (!status_) stop();
}

bool BackgroundProcess::running() {
    if (status_) return false;
    int status = 0;
    // A successful wait reaps the child and can happen just once, so the status is kept for a
    // later stop().
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = decode(status);
        return false;
    }
    return true;
}

int BackgroundProcess::stop() {
    if (status_) return *status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // A sanitized desktop program on a loaded machine may take a while to
    // quit; KILL only when it is plainly stuck.
    auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        // Past the deadline the signal is repeated about every 10 ms until the child has been
        // reaped.
        if (SteadyClock::now() > deadline) ::kill(pid_, SIGKILL);
        ::poll(nullptr, 0, 10);
    }
    status_ = decode(status);
    return *status_;
}

// The link target is compared as a whole, so `executable` must be an absolute path with symlinks
// resolved.
std::vector<pid_t> processesRunning(const fs::path& executable) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Links that cannot be read, such as those of processes that have just ended, are skipped.
        std::error_code ignored;
        auto target = fs::read_symlink(entry.path() / "exe", ignored);
        if (!ignored && target == executable) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// A pidfd becomes readable when its process ends, which also works for processes that are not our
// children, where waitpid would fail. ESRCH means that the process is already gone; a false result
// can mean that the limit passed.
bool waitGone(pid_t pid, std::chrono::milliseconds limit) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd entry{pidfd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    ::close(pidfd);
    return ready > 0;
}

void killAll(const fs::path& executable) {
    for (pid_t pid : processesRunning(executable)) {
        ::kill(pid, SIGKILL);
        // The wait is per process, so three stuck ones can take 30 s.
        waitGone(pid, std::chrono::seconds(10));
    }
}

}  // namespace testsupport
