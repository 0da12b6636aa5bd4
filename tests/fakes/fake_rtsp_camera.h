#pragma once
// The fake RTSP camera program (fake_rtsp_camera.cpp) run from a test: it
// serves 127.0.0.1:<port>/stream with a user name and password until the
// object ends or stop() kills it (a camera that loses power). A camera that
// goes wrong asks for no password: one that sends garbage after PLAY, or one
// that never answers DESCRIBE.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace fakes {

// Starts a fake peer that prints a line once it serves and waits for that
// line; its pid (-1 when it could not start).
inline pid_t spawnUntilReady(std::vector<std::string> argv) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[16] = {};
    ssize_t got = pid > 0 ? ::read(fds[0], buffer, sizeof buffer - 1) : 0;
    ::close(fds[0]);
    EXPECT_GT(got, 0) << argv[0] << " did not start";
    return pid;
}

class FakeRtspCamera {
public:
    static constexpr const char* kUser = "viewer";
    // Blank, colon, quote and percent: all must survive the way to ffmpeg.
    static constexpr const char* kPassword = "pa ss:w'ord%1";

    enum class Behaviour { Streams, GarbageAfterPlay, SilentToDescribe };

    FakeRtspCamera(std::string program, std::uint16_t port = 8554, Behaviour behaviour = Behaviour::Streams)
        : program_(std::move(program)), port_(port), behaviour_(behaviour) {
        start();
    }
    ~FakeRtspCamera() { stop(); }
    FakeRtspCamera(const FakeRtspCamera&) = delete;
    FakeRtspCamera& operator=(const FakeRtspCamera&) = delete;

    void start() {
        std::vector<std::string> argv{program_, std::to_string(port_)};
        if (behaviour_ == Behaviour::Streams) argv.insert(argv.end(), {kUser, kPassword});
        if (behaviour_ == Behaviour::GarbageAfterPlay) argv.push_back("garbage");
        if (behaviour_ == Behaviour::SilentToDescribe) argv.push_back("silent");
        pid_ = spawnUntilReady(std::move(argv));
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/stream"; }

private:
    std::string program_;
    std::uint16_t port_;
    Behaviour behaviour_;
    pid_t pid_ = -1;
};

}  // namespace fakes
