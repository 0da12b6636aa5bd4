#pragma once
// Tests that need a network of their own (the camera helper's fixed port, a
// broadcast scan): each such test runs itself again, filtered to itself,
// through with-private-network.sh, and the copy inside does the work.
//
//   TEST(Suite, Name) {
//       if (!testsupport::enterPrivateNetwork()) return;
//       ... the test, inside the namespace ...
//   }
//
// Outside, enterPrivateNetwork() waits for the copy and turns its exit
// status into this test's result (a failure when no namespace can be made:
// the test command runs as root). Inside, it returns true at once.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

inline bool insidePrivateNetwork() {
    const char* inside = std::getenv("ORVELLO_HELPER_NETNS");
    return inside && *inside;
}

inline int waitExitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline bool enterPrivateNetwork() {
    if (insidePrivateNetwork()) return true;
    if (::geteuid() != 0) {
        ADD_FAILURE() << "this end-to-end test needs root for its private network namespace";
        return false;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string script = std::string(ORVELLO_SOURCE_DIR) + "/tests/support/with-private-network.sh";
    std::vector<std::string> argv{"bash", script, self, filter};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "bash", nullptr, nullptr, args.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << script;
        return false;
    }
    int status = waitExitStatus(pid);
    if (status == 77) {
        ADD_FAILURE() << "no network namespace can be made here; see the script's message above";
    } else if (status == 124 || status == 137) {
        ADD_FAILURE() << "the test did not end within its 280 s inside its namespace and was stopped; its output "
                         "is above";
    } else {
        EXPECT_EQ(status, 0) << "the test failed inside its namespace; its output is above";
    }
    return false;
}

}  // namespace testsupport
