// "--self-test" of the built application, run as its own process with its own
// temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// Compared with the whole of standard output, so a reworded summary in the application has to be
// changed here too.
constexpr const char* kPassed =
    "Orvello Mac checks passed: SQLite persistence and rollback, literal identifiers, asset containment, colour "
    "math, floor-plan validation, lighting/provider bindings, group eligibility, Alexa sample freshness and PKCE. "
    "No device access performed.\n";

// Points TMPDIR at a folder the test can inspect and takes ORVELLO_APP_DATA out, so a value
// inherited from the launcher cannot steer the run.
testsupport::ProcessResult runOrvello(const std::vector<std::string>& args, const std::filesystem::path& tmp) {
    std::vector<std::string> argv{std::string(ORVELLO_BINARY_DIR) + "/bin/orvello"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = testsupport::runProcess(argv, {{"TMPDIR", tmp.string()}, {"ORVELLO_APP_DATA", std::nullopt}},
                                          std::chrono::seconds(60));
    EXPECT_FALSE(result.timedOut);
    return result;
}

TEST(SelfTestCommand, AnywhereOnTheCommandLineItPassesAndLeavesNoFolder) {
    testsupport::TempDir tmp;
    // In the last case "--vault-check" has no action after it, so it does not take the run away
    // from the self-test.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--self-test"}, {"extra", "--self-test", "more"}, {"--self-test", "--vault-check"}}) {
        auto result = runOrvello(args, tmp.path());
        EXPECT_EQ(result.exitCode, 0) << args.front() << ": " << result.err;
        EXPECT_EQ(result.out, kPassed);
        EXPECT_EQ(result.err, "");
        // The three runs share one folder, so anything left by one would also show in the next.
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the check folder was left behind";
    }
}

TEST(SelfTestCommand, AFailedRunWritesOneLineToStandardErrorAndExitsWithOne) {
    testsupport::TempDir dir;
    // The unnamed stream closes at the end of this statement, so the file exists before the
    // application starts with it as TMPDIR.
    std::ofstream(dir / "not-a-folder") << "file";
    auto result = runOrvello({"--self-test"}, dir / "not-a-folder");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Orvello checks failed: The checks found no temporary folder to work in.\n");
}

}  // namespace
