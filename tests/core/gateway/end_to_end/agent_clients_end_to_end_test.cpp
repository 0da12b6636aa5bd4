// The agent gateway's test host against clients written by others: the
// official MCP TypeScript SDK, and an OpenAPI validator with plain fetch
// calls (Node scripts in tests/e2e, their packages installed by `npm ci`).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the agent test host as a separate process for each test and lets a Node script talk to
// it. SetUp sends the host's output to files in a temporary directory and waits for the first
// line, which is the MCP URL. The node helper passes that URL to a script, whose exit code and
// printed tally decide the test. What the host writes to its error file serves as the record of
// activity.
const fs::path kClients = fs::path(ORVELLO_SOURCE_DIR) / "tests" / "e2e";

// A file that does not exist yet reads as empty text, so SetUp can poll before the host has
// created its output.
std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AgentClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kClients / "node_modules" / "@modelcontextprotocol" / "sdk"))
            << "the clients' packages are missing: run `npm ci --prefix tests/e2e` (the test command does)";
        // The shell is there only to redirect the output: "$0" is the host and "$1" the file. With
        // exec the host replaces the shell, so host_ controls the host itself and not a parent of
        // it.
        host_ = std::make_unique<testsupport::BackgroundProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" >\"$1\"", ORVELLO_AGENT_TEST_HOST,
                                     (dir_ / "out").string()},
            testsupport::EnvChanges{}, dir_ / "err");
        // Generous: the machine may be loaded; returns as soon as the line is there.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        // Waits for the line break and not just for some text, so a half-written URL is never
        // taken. A host that has exited ends the wait early.
        while (std::chrono::steady_clock::now() < deadline && contents(dir_ / "out").find('\n') == std::string::npos &&
               host_->running())
            std::this_thread::sleep_for(20ms);
        std::string out = contents(dir_ / "out");
        ASSERT_NE(out.find('\n'), std::string::npos) << "the host printed no URL: " << contents(dir_ / "err");
        url_ = out.substr(0, out.find('\n'));
        ASSERT_EQ(url_.rfind("http://127.0.0.1:", 0), 0u);
        // The check before this one ensures that the URL is longer than four characters, so the
        // subtraction cannot wrap around.
        ASSERT_EQ(url_.substr(url_.size() - 4), "/mcp");
    }

    testsupport::ProcessResult node(const std::string& script) {
        return testsupport::runProcess({"/usr/bin/env", "node", (kClients / script).string(), url_}, {}, 120s);
    }

    // Declared before host_ and so destroyed after it: the directory outlasts the process object
    // that writes into it.
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::BackgroundProcess> host_;
    std::string url_;
};

TEST_F(AgentClientsTest, TheMCPSDKConnectsListsAndCallsTools) {
    auto result = node("mcp_client.mjs");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The exact tally also catches a script that exits with 0 after leaving out a check. Adding a
    // check to the script means changing the number here.
    EXPECT_NE(result.out.find("8 passed, 0 failed"), std::string::npos) << result.out << result.err;
    // Stopped first, so that the host is no longer writing while its activity is read.
    host_->stop();
    std::string activity = contents(dir_ / "err");
    EXPECT_NE(activity.find(R"("client":"Claude Code","ok":true,"quiet":true,)"), std::string::npos) << activity;
    EXPECT_NE(activity.find(R"("title":"Turned on Desk lamp")"), std::string::npos) << activity;
}

TEST_F(AgentClientsTest, TheOpenAPIDocumentValidatesAndItsPathsCallTheTools) {
    auto result = node("openapi_check.mjs");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("3 passed, 0 failed"), std::string::npos) << result.out << result.err;
}

}  // namespace
