#pragma once
// A program run from a test with its standard input and output on pipes
// (standard error joins the output): the test writes to it and waits, in real
// time with a generous limit, for text to appear. Ended with SIGTERM (then
// SIGKILL) when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace synctest {

class Spawned {
public:
    explicit Spawned(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Spawned() {
        closeInput();
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGTERM);
            if (!reaped(std::chrono::seconds(10))) {
                kill(pid_, SIGKILL);
                reaped(std::chrono::seconds(60));
            }
        }
        if (out_ >= 0) ::close(out_);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    bool started() const { return pid_ > 0; }
    void write(const std::string& bytes) {
        std::size_t at = 0;
        while (in_ >= 0 && at < bytes.size()) {
            auto n = ::write(in_, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    }
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // Reads until `text` has appeared in the output, the output ends or the
    // limit passes; whether it appeared.
    bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !readSome(100)) return false;
        }
        return true;
    }
    // Reads until the output ends (the program closed it or ended).
    void waitForEnd(std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && readSome(100)) {}
    }
    // Takes what output is there now, without waiting; whether `text` has
    // appeared.
    bool shows(const std::string& text) {
        while (output_.find(text) == std::string::npos) {
            pollfd entry{out_, POLLIN, 0};
            if (::poll(&entry, 1, 0) <= 0 || !readSome(0)) break;
        }
        return output_.find(text) != std::string::npos;
    }
    const std::string& output() const { return output_; }
    // Waits (bounded) for the program's end; its exit status, 128 + the
    // signal that ended it, or -1 when it did not end.
    int exitStatus(std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (pid_ <= 0) return -1;
        if (!status_ && !reaped(limit)) return -1;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }

private:
    // False once the output has ended.
    bool readSome(int milliseconds) {
        pollfd entry{out_, POLLIN, 0};
        int ready = ::poll(&entry, 1, milliseconds);
        if (ready <= 0) return true;
        char buffer[4096];
        auto n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    bool reaped(std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
    std::optional<int> status_;
};

}  // namespace synctest
