// The loopback server against curl, a client it did not write.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/runtime/crypto.h"
#include "tests/core/gateway/server_harness.h"
#include "tests/support/child_process.h"

namespace {

using namespace brindle;
using namespace gatewaytest;

// Runs curl on its own thread while the server's io_context runs here.
testsupport::ProcessResult curl(ServerFixture& f, std::vector<std::string> args) {
    // Inserted in front, so curl reads these options before the test's own. --noproxy * keeps
    // proxy settings in the environment from diverting the loopback requests, and --show-error
    // brings back the error text that --silent would hide.
    args.insert(args.begin(), {"/usr/bin/curl", "--silent", "--show-error", "--noproxy", "*"});
    // args is captured by copy, so the thread works on its own list. runProcess holds its thread
    // until curl ends, and the server can answer only while io runs on this one.
    auto done = std::async(std::launch::async, [args] { return testsupport::runProcess(args, {}, kPatience); });
    // The zero-second wait only polls, so the check never holds up the server's handlers. The
    // limit is five seconds longer than the one given to runProcess, which leaves that one to
    // expire first.
    bool finished = testsupport::runUntil(
        f.io, [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        kPatience + std::chrono::seconds(5));
    EXPECT_TRUE(finished) << "curl did not finish";
    return done.get();
}

std::string url(std::uint16_t port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

class CurlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Echoes what was read from the request: method, path without its query, and body size, so
        // "/b?x=1" is answered "GET /b 0".
        f.reply = [](HTTPRequest request) -> Task<HTTPResponse> {
            co_return HTTPResponse::text(request.method + " " + request.path + " " +
                                         std::to_string(request.body.size()) + "\n");
        };
        auto started = f.start();
        ASSERT_TRUE(started);
        port = *started;
    }

    ServerFixture f;
    std::uint16_t port = 0;
    testsupport::TempDir dir;
};

TEST_F(CurlTest, KeepsOneConnectionForSeveralRequests) {
    // curl prints --write-out after each transfer, and num_connects counts the connections opened
    // for that one: 1 for /a, then 0 for /b.
    auto result = curl(f, {"--write-out", "[%{num_connects}]", url(port, "/a"), url(port, "/b?x=1")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "GET /a 0\n[1]GET /b 0\n[0]") << "the second request reuses the connection";
}

TEST_F(CurlTest, HTTP10GetsAConnectionOfItsOwnForEachRequest) {
    auto result =
        curl(f, {"--http1.0", "--include", "--write-out", "[%{num_connects}]", url(port, "/a"), url(port, "/b")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Connection: close\r\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[1]"), std::string::npos);
    EXPECT_EQ(result.out.find("[0]"), std::string::npos) << "no connection was reused: " << result.out;
}

TEST_F(CurlTest, ReceivesChunkedUploadsWhole) {
    std::string body(300'000, 'x');
    // Every seventh byte gets a changing letter (0 an a, 7 an h, 14 an o), so that pieces joined
    // in the wrong order can show when the bodies are compared; the size alone would not tell.
    for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before curl opens it.
    std::ofstream(dir / "upload") << body;
    auto result = curl(f, {"--header", "Transfer-Encoding: chunked", "--data-binary", "@" + (dir / "upload").string(),
                           url(port, "/up")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "POST /up 300000\n");
    ASSERT_EQ(f.seen.size(), 1u);
    EXPECT_EQ(f.seen[0].body, body);
}

TEST_F(CurlTest, IsAskedForALargeUploadsBodyInsteadOfWaitingForItsOwnTimer) {
    std::string body(1'000'000, 'u');
    std::ofstream(dir / "upload") << body;
    // curl asks before it sends the body; given the whole patience to wait
    // for the answer, it says whether it came or the wait ran out.
    auto result = curl(
        f, {"--verbose", "--header", "Expect: 100-continue", "--expect100-timeout", std::to_string(kPatience.count()),
            "--data-binary", "@" + (dir / "upload").string(), url(port, "/up")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "POST /up 1000000\n");
    EXPECT_NE(result.err.find("> Expect: 100-continue"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("< HTTP/1.1 100 Continue"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Done waiting for 100-continue"), std::string::npos) << result.err;
}

TEST_F(CurlTest, RefusesAnOversizedUploadBeforeItsBody) {
    // One byte past the limit is the smallest upload that must be refused.
    std::ofstream(dir / "big") << std::string(LoopbackHTTPServer::kDefaultMaxBody + 1, 'b');
    // curl asks before it sends a large body; the refusal is the answer.
    auto result =
        curl(f, {"--write-out", "[%{http_code}]", "--data-binary", "@" + (dir / "big").string(), url(port, "/up")});
    EXPECT_EQ(result.out, "Bad request\n[413]") << result.err;
    EXPECT_TRUE(f.seen.empty());
}

}  // namespace
