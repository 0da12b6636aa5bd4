#pragma once
// Running programs from tests: to their end with their output, or in the
// background.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Changes to the environment a child gets: a value sets, nothing unsets.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProcessResult {
    int exitCode = -1;  // or -signal
    std::string out;
    std::string err;
    bool timedOut = false;
    std::chrono::milliseconds elapsed{0};
};

// Runs a program to its end (killed after `limit`), collecting its output.
ProcessResult runProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// A program left running in the background, its standard error going to a
// file; stopped (SIGTERM, then SIGKILL after 60 s) when the object ends.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                      const std::filesystem::path& errorFile);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Sends SIGTERM and waits for the end; the exit status.
    int stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The processes that run the program at `executable`.
std::vector<pid_t> processesRunning(const std::filesystem::path& executable);
// Ends them (SIGKILL) and waits until they are gone (bounded).
void killAll(const std::filesystem::path& executable);
// Waits (bounded, in real time) until `pid` has ended.
bool waitGone(pid_t pid, std::chrono::milliseconds limit);

}  // namespace testsupport
