// The gateway behind a real loopback server, asked by the project's own HTTP
// client in real time.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/gateway/agent_gateway.h"
#include "core/gateway/loopback_server.h"
#include "core/net/http_client.h"
#include "tests/core/gateway/gateway_harness.h"
#include "tests/core/gateway/server_harness.h"

namespace {

using namespace brindle;
using namespace std::chrono_literals;

// Puts the gateway behind its loopback server and asks it over real sockets, with client and
// server sharing one io_context. Work on either side moves only while a test runs that context
// through runUntil or drain. Requests go out in two ways: ask stores the project client's response
// in a Done, while RawClient sends literal bytes where framing, pipelining or closing matters.
// Gateway delays follow a virtual clock, so tests step to the exact moment an answer is due. SetUp
// has to finish first, because the links need the port that the server was given.
struct Done {
    std::optional<net::HttpResponse> response;
};

// The request is taken by value so that it lives in the coroutine's frame across the wait. The
// result goes through a reference, so the Done must outlive the coroutine.
Task<void> ask(net::HttpRequest request, Done& done) { done.response = co_await net::request(std::move(request)); }

class AgentHTTPTest : public ::testing::Test {
protected:
    void SetUp() override {
        gateway.setBackend(backend);
        std::optional<boost::system::result<std::uint16_t>> bound;
        // Port 0 lets the system pick a free one, so tests running side by side do not collide.
        server.start(0, [&](boost::system::result<std::uint16_t> r) { bound = r; });
        ASSERT_TRUE(testsupport::runUntil(io, [&] { return bound.has_value(); }));
        // The wait above shows only that the callback ran; this checks that the bind succeeded,
        // before its value is read.
        ASSERT_TRUE(*bound);
        gateway.setPublicBase("http://127.0.0.1:" + std::to_string(bound->value()));
    }

    net::HttpRequest request(std::string method, std::string url, std::optional<std::string> body = {},
                             std::vector<net::HttpHeader> headers = {}) {
        net::HttpRequest out;
        out.method = std::move(method);
        out.url = std::move(url);
        out.body = std::move(body);
        out.headers = std::move(headers);
        out.timeout = 60s;
        return out;
    }

    // Sends the requests at once and waits (generously) for all answers.
    std::vector<Done> all(std::vector<net::HttpRequest> requests) {
        // Sized before anything is spawned: each coroutine holds a reference to its element, and a
        // vector that grew would move them.
        std::vector<Done> done(requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i)
            spawn(io.get_executor(), ask(std::move(requests[i]), done[i]));
        bool finished = testsupport::runUntil(io, [&] {
            for (const auto& d : done)
                if (!d.response) return false;
            return true;
        });
        EXPECT_TRUE(finished) << "not every request was answered";
        return done;
    }

    // A raw connection to the server, and the path of the capability root.
    std::unique_ptr<gatewaytest::RawClient> connect() {
        // Needs the port, so it works only after SetUp has started the server.
        return std::make_unique<gatewaytest::RawClient>(*server.port());
    }
    std::string root() const {
        std::string link = gateway.linkURL();
        return link.substr(link.rfind('/'));
    }
    // Runs the server until `client` has a whole answer (bodyless: to HEAD).
    std::optional<gatewaytest::Wire> answer(gatewaytest::RawClient& client, bool bodyless = false) {
        std::optional<gatewaytest::Wire> wire;
        testsupport::runUntil(io, [&] {
            client.pump();
            wire = gatewaytest::takeResponse(client.data(), bodyless);
            return wire.has_value() || client.closed();
        });
        return wire;
    }

    // Virtual time stands still until moved, so the wrong token's wait lasts
    // exactly as long as a test wants, however loaded the machine is.
    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    std::shared_ptr<gatewaytest::BackendDouble> backend = std::make_shared<gatewaytest::BackendDouble>();
    AgentGateway gateway{AgentGateway::makeToken()};
    // Declared last and so destroyed first, while the io_context and the gateway it was built from
    // still exist.
    LoopbackHTTPServer server{io.get_executor(), gateway.handler()};
};

TEST_F(AgentHTTPTest, ServesTheGuideMCPAndRESTOverOneLoopbackServer) {
    std::string link = gateway.linkURL();
    // Answers keep the order of this list whichever finishes first, so done[1] is the HEAD and
    // done[4] is robots.txt. That last one is asked at the origin, with the token cut off.
    auto done = all({request("GET", link + "/guide"), request("HEAD", link + "/do/lamp"),
                     request("POST", gateway.mcpURL(),
                             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"x"}}})",
                             {{"Content-Type", "application/json"}}),
                     request("POST", link + "/api/call", R"({"tool":"lamp","arguments":{"on":true}})"),
                     request("GET", link.substr(0, link.rfind('/')) + "/robots.txt")});
    auto& guide = *done[0].response;
    EXPECT_EQ(guide.status, 200u);
    EXPECT_EQ(guide.body, "# Guide");
    EXPECT_EQ(guide.header("content-type"), "text/markdown; charset=utf-8");
    EXPECT_EQ(guide.header("cache-control"), "no-store");
    // The backend would run the link: its head says so, without the length
    // of a text that only running it tells.
    auto& head = *done[1].response;
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("content-type"), "text/markdown; charset=utf-8");
    EXPECT_FALSE(head.header("content-length"));
    EXPECT_EQ(head.body, "");
    auto& mcp = *done[2].response;
    EXPECT_EQ(mcp.status, 200u);
    // A missing header counts as length 0 and fails the comparison instead of throwing.
    EXPECT_EQ(mcp.header("mcp-session-id").value_or("").size(), 36u);
    EXPECT_EQ(Json::parse(mcp.body)["result"]["serverInfo"]["name"], "quarrow");
    auto& call = *done[3].response;
    EXPECT_EQ(call.status, 200u);
    EXPECT_EQ(Json::parse(call.body), (Json{{"ok", true}, {"result", "done lamp"}}));
    EXPECT_EQ(done[4].response->body, "User-agent: *\nAllow: /\n");
    for (const auto& op : backend->ops()) EXPECT_NE(op, "link") << "a HEAD never runs an action";
}

TEST_F(AgentHTTPTest, AWrongTokenWaitsWhileARightOneIsAnsweredAtOnce) {
    std::string origin = gateway.linkURL().substr(0, gateway.linkURL().rfind('/'));
    Done wrong, right;
    // Started before the right request, so a wait that held up the whole server would delay the
    // other answer too.
    spawn(io.get_executor(), ask(request("GET", origin + "/" + std::string(22, 'A') + "/guide"), wrong));
    spawn(io.get_executor(), ask(request("GET", gateway.linkURL() + "/api/tools"), right));
    ASSERT_TRUE(testsupport::runUntil(io, [&] { return right.response.has_value(); }));
    EXPECT_EQ(right.response->status, 200u);
    EXPECT_FALSE(wrong.response) << "the wrong token answered before its wait";
    // Stops one millisecond short of the delay; the last step below completes it exactly.
    Clock::advance(AgentGateway::kWrongTokenDelay - 1ms);
    // Runs whatever has become due. Without it the next check would pass even if the answer were
    // ready to go out.
    testsupport::drain(io);
    EXPECT_FALSE(wrong.response) << "the wrong token answered before its wait";
    Clock::advance(1ms);
    ASSERT_TRUE(testsupport::runUntil(io, [&] { return wrong.response.has_value(); }));
    EXPECT_EQ(wrong.response->status, 404u);
    EXPECT_EQ(wrong.response->body, "Not found\n");
}

TEST_F(AgentHTTPTest, AnAnswerToHeadIsTheHeadOfItsGetWithoutBodySoTheNextAnswerOnTheConnectionParses) {
    // "link" and "linkHead" get the same 404, so that GET and HEAD of /do/x can be compared. Any
    // other operation gets the guide.
    backend->reply = [](const Json& request) -> Json {
        std::string op = request.value("op", "");
        if (op == "link" || op == "linkHead") return Json{{"text", "No such action."}, {"status", 404}};
        return Json{{"text", "# Guide"}};
    };
    auto client = connect();
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        std::string path;
        std::string status;
    };
    const Case cases[] = {
        {root() + "/guide", "HTTP/1.1 200 OK"},
        {root() + "/no-such-route", "HTTP/1.1 404 Not Found"},
        {root() + "/mcp", "HTTP/1.1 405 Method Not Allowed"},
        {root() + "/do/x", "HTTP/1.1 404 Not Found"},
    };
    // The rows share one connection on purpose: stray body bytes after a HEAD would stand in front
    // of the next status line and spoil it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        client->send("HEAD " + c.path + " HTTP/1.1\r\n" + host + "\r\n");
        auto head = answer(*client, true);
        ASSERT_TRUE(head) << "no answer to HEAD";
        EXPECT_EQ(head->statusLine, c.status);
        client->send("GET " + c.path + " HTTP/1.1\r\n" + host + "\r\n");
        auto get = answer(*client);
        ASSERT_TRUE(get) << "no answer to GET";
        EXPECT_EQ(get->statusLine, c.status) << "the answer to HEAD carried a body";
        // The HEAD states the length of the body that its GET delivers, although it sends none
        // itself.
        EXPECT_EQ(head->field("Content-Length"), std::to_string(get->body.size()));
        EXPECT_EQ(head->fields, get->fields);
        // Nothing may be left over, as the next row reads from the same buffer.
        EXPECT_EQ(client->data(), "");
    }
}

TEST_F(AgentHTTPTest, AClientThatWaitsToBeAskedForItsBodyIsToldToContinueBeforeItSendsIt) {
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string body = R"({"tool":"lamp","arguments":{"on":true}})";
    auto client = connect();
    // Sends the head alone and holds the body back, so the server has to speak first.
    client->send("POST " + root() + "/api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n" +
                 "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    bool asked = testsupport::runUntil(io, [&] {
        client->pump();
        // Waits for at least this many bytes, so that anything sent beyond the interim line shows
        // up in the exact comparison below.
        return client->data().size() >= kContinue.size() || client->closed();
    });
    ASSERT_TRUE(asked) << "no \"100 Continue\" within the patience: " << client->data();
    ASSERT_EQ(client->data(), kContinue);
    // Removes the interim answer, which would otherwise stand in front of the final one when that
    // is parsed.
    client->data().clear();
    client->send(body);
    auto called = answer(*client);
    ASSERT_TRUE(called) << "no answer";
    EXPECT_EQ(called->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(Json::parse(called->body), (Json{{"ok", true}, {"result", "done lamp"}}));
}

TEST_F(AgentHTTPTest, ATargetLongerThanAHeadMayBeIs414AndTheRequestBehindItIsNeverAnswered) {
    auto client = connect();
    // Both requests leave in one send, so the second may already have arrived when the first is
    // refused. Its path is a valid one that would get the guide if it were read.
    client->send("GET " + root() + "/guide?" + std::string(70'000, 'q') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET " +
                 root() + "/guide HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto refused = answer(*client);
    ASSERT_TRUE(refused) << "no answer";
    EXPECT_EQ(refused->statusLine, "HTTP/1.1 414 URI Too Long");
    EXPECT_EQ(refused->field("Connection"), "close");
    // The close is awaited before the leftover data is checked, so a late answer to the second
    // request would still be noticed.
    EXPECT_TRUE(testsupport::runUntil(io, [&] {
        client->pump();
        return client->closed();
    })) << "the connection was not closed";
    EXPECT_EQ(client->data(), "") << "the request behind the refused one was answered";
    // Neither request got as far as the backend, which would have been asked for the guide.
    EXPECT_TRUE(backend->requests.empty());
}

}  // namespace
