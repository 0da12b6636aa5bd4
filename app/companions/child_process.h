#pragma once
// A child program started with posix_spawn: explicit environment, working
// folder, a pipe on its standard input, standard output and error on the null
// device, no other descriptor of ours, default signal handling.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvello {

struct SpawnSpec {
    std::filesystem::path executable;    // started as it is (no PATH search)
    std::vector<std::string> arguments;  // after argv[0], which is the executable's path
    std::filesystem::path workingFolder;
    std::vector<std::string> environment;  // "NAME=value" each; nothing else is inherited
};

class ChildProcess {
public:
    // Starts the program. Throws std::system_error when it cannot be started
    // (the pipe, the working folder or the executable).
    static std::unique_ptr<ChildProcess> spawn(const SpawnSpec& spec);

    // Closes our end of the input pipe and reaps the child if it has already
    // exited. A running child is neither signalled nor waited for.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reaps the child when it has exited: a zombie is not running.
    bool running();
    // The wait status once the child has been reaped.
    std::optional<int> waitStatus() const { return status_; }

    // Writes all of `data` to the child's standard input and closes it.
    // False when either fails (for example a child that has already exited).
    bool writeInputAndClose(std::string_view data);

    // SIGTERM and SIGKILL. A reaped child is never signalled, so a signal
    // cannot reach a process that later took over the number.
    void terminate();
    void kill();
    // How many times SIGTERM was sent.
    int terminations() const { return terminations_; }

private:
    ChildProcess(pid_t pid, int input) : pid_(pid), input_(input) {}
    bool signal(int number);

    pid_t pid_;
    int input_;
    std::optional<int> status_;
    int terminations_ = 0;
};

// The variables the companions inherit from the application's environment
// ("HOME", "USER", "LOGNAME", "TMPDIR", "PATH", "LANG", "LC_ALL"), those that
// are set, as "NAME=value".
std::vector<std::string> inheritedEnvironment();

// Makes a write to a pipe or socket whose reader is gone fail with EPIPE
// instead of ending the application. Idempotent.
void ignoreBrokenPipes();

}  // namespace orvello
