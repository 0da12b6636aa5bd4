/*
 * Starts a child program with posix_spawn and then tracks it by its process id. spawn() builds the
 * descriptors, signal state, arguments and environment, and hands the pipe's write end to the new
 * object. From then on running() is the one place that reaps the child, and signalling and
 * destruction go through it, so the stored status decides whether the process id may still be
 * used.
 */
#include "app/companions/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace orvello {

namespace {

// Frees what posix_spawn needs on every path out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The posix_spawn family returns its error number instead of setting errno, so the result itself
// goes into the exception.
void check(int result, const char* what) {
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnSpec& spec) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    // Closes both ends on every way out. On success the write end has passed to the ChildProcess,
    // and closing our read end lets a later write notice that the child is gone.
    struct Ends {
        int read, write;
        ~Ends() {
            if (read >= 0) ::close(read);
            if (write >= 0) ::close(write);
        }
    } ends{pipeEnds[0], pipeEnds[1]};

    SpawnSetup setup;
    // Standard input from the pipe (dup2 clears close-on-exec on the copy),
    // output and error to the null device, and nothing else of ours.
    check(posix_spawn_file_actions_adddup2(&setup.actions, ends.read, STDIN_FILENO), "spawn actions");
    check(posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0), "spawn actions");
    check(posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO), "spawn actions");
    // File actions run in the order they were added, so this must follow the dup2 calls: the
    // pipe's read end is closed here once its copy is standard input.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1), "spawn actions");
    // Takes effect before the program is executed, so a relative executable path counts from the
    // working folder.
    check(posix_spawn_file_actions_addchdir_np(&setup.actions, spec.workingFolder.c_str()), "spawn actions");

    // The application ignores SIGPIPE and may block signals on some threads;
    // the child starts with every signal at its default and none blocked.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&setup.attributes, &all), "spawn attributes");
    check(posix_spawnattr_setsigmask(&setup.attributes, &none), "spawn attributes");
    check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
          "spawn attributes");

    std::vector<std::string> argumentText;
    argumentText.push_back(spec.executable.string());
    argumentText.insert(argumentText.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    // posix_spawn wants mutable, null-terminated arrays. The pointers are taken only after
    // argumentText is complete, because a later insertion could move the strings and leave them
    // dangling.
    for (auto& argument : argumentText) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentText = spec.environment;
    std::vector<char*> envp;
    for (auto& entry : environmentText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int result =
        ::posix_spawn(&pid, spec.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    check(result, "spawn");
    std::unique_ptr<ChildProcess> child(new ChildProcess(pid, ends.write));
    // The child object owns this end now; without the reset, Ends would close it too.
    ends.write = -1;
    return child;
}

ChildProcess::~ChildProcess() {
    if (input_ >= 0) ::close(input_);
    running();
}

bool ChildProcess::running() {
    if (status_) return false;
    int status = 0;
    pid_t result;
    do {
        // WNOHANG returns 0 at once while the child runs, so this never blocks.
        result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return true;
    // Reaped now, or (ECHILD) reaped by someone else: either way it is gone.
    status_ = result == pid_ ? status : -1;
    return false;
}

bool ChildProcess::writeInputAndClose(std::string_view data) {
    if (input_ < 0) return false;
    bool written = true;
    while (!data.empty()) {
        ssize_t n = ::write(input_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            written = false;
            break;
        }
        // A pipe may take only part of the data, so the rest is offered again until nothing is
        // left.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    int closed = ::close(input_);
    // Cleared even after a failure, so neither a second call nor the destructor closes a
    // descriptor number that may have been reused.
    input_ = -1;
    return written && closed == 0;
}

bool ChildProcess::signal(int number) {
    // An exited child keeps its process id until it is reaped, so checking here first keeps the
    // number from belonging to another process.
    if (!running()) return false;
    return ::kill(pid_, number) == 0;
}

void ChildProcess::terminate() {
    // Counts only signals that were sent; a child that has already ended adds nothing.
    if (signal(SIGTERM)) ++terminations_;
}

void ChildProcess::kill() { signal(SIGKILL); }

std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> entries;
    for (const char* name : {"HOME", "USER", "LOGNAME", "TMPDIR", "PATH", "LANG", "LC_ALL"}) {
        // An unset variable is left out, while one set to nothing is passed on as "LANG=".
        if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
    }
    return entries;
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvello
