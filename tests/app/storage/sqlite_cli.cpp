/*
 * Runs the sqlite3 command-line tool as a child process with its standard input and output on
 * pipes, for one statement or for a session that stays open. Both ways go through one spawn
 * helper, which hands the caller the process id and the parent's two pipe ends to close and reap
 * later. The one-shot call reads to end of file before it waits for the exit, while a session has
 * no such end and instead looks for a marker line it asks the tool to print.
 */
#include "tests/app/storage/sqlite_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace storagetest {
namespace {

// The `dup2` actions clear close-on-exec on the child's 0 and 1, so the child keeps just those
// two. An inherited write end of its own input would keep it from ever seeing end of file.
pid_t spawnTool(const std::vector<std::string>& args, int& input, int& output) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The child has its own copies by now. If the parent kept `out[1]` open, reading `out[0]`
    // would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start sqlite3");
    input = in[1];
    output = out[0];
    return pid;
}

}  // namespace

std::string sqlite(const std::filesystem::path& database, const std::string& sql) {
    int input = -1, output = -1;
    pid_t pid = spawnTool({"sqlite3", database.string(), sql}, input, output);
    ::close(input);
    // Output is drained before the wait: a child blocked on a full pipe would never exit.
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed on: " << sql;
    return text;
}

SqliteSession::SqliteSession(const std::filesystem::path& database) {
    pid_ = spawnTool({"sqlite3", database.string()}, input_, output_);
}

// Closing the input gives the tool its end of file, so it can exit. Waiting first would block on a
// tool that is itself waiting for input.
SqliteSession::~SqliteSession() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
}

// The tool handles its input in order, so the marker appears after the commands have run. Output
// read on the way is dropped.
void SqliteSession::run(const std::string& commands) {
    std::string text = commands + "\n.print session-ready\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string seen;
    // The marker may arrive split over several reads, so the search covers everything gathered so
    // far. Each poll waits at most 10 seconds.
    while (seen.find("session-ready\n") == std::string::npos) {
        pollfd p{output_, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 10'000), 0) << "sqlite3 did not answer";
        char buffer[256];
        ssize_t n = ::read(output_, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        seen.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace storagetest
