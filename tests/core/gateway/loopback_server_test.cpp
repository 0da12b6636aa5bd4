#include "core/gateway/loopback_server.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/core/gateway/server_harness.h"

namespace {

using namespace brindle;
using namespace gatewaytest;
using testsupport::runUntil;

TEST(LoopbackServerTest, WritesTheResponseWithTheFixedFieldsSortedInOneMessage) {
    ServerFixture f;
    auto port = f.start();
    ASSERT_TRUE(port);
    f.reply = [](HTTPRequest) -> Task<HTTPResponse> { co_return HTTPResponse::text("ok"); };
    RawClient client(*port);
    auto wire = f.ask(client, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->head,
              "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: keep-alive\r\nContent-Length: 2\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nX-Robots-Tag: noindex, nofollow\r\n\r\n");
    EXPECT_EQ(wire->body, "ok");
}

TEST(LoopbackServerTest, KeepsTheHandlersLengthForAnEmptyBodyAndCacheControlButReplacesConnectionAndRobots) {
    ServerFixture f;
    auto port = f.start();
    ASSERT_TRUE(port);
    f.reply = [](HTTPRequest request) -> Task<HTTPResponse> {
        HTTPResponse response(request.path == "/teapot" ? 418 : 200);
        response.headers = {{"Content-Length", "1234"},
                            {"Cache-Control", "max-age=5"},
                            {"Connection", "upgrade"},
                            {"X-Robots-Tag", "all"},
                            {"connection", "lower"}};
        if (request.path == "/teapot") response.body = "short";
        co_return response;
    };
    RawClient client(*port);
    auto head = f.ask(client, "HEAD / HTTP/1.1\r\n\r\n", true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(head->field("Content-Length"), "1234");
    EXPECT_EQ(head->field("Cache-Control"), "max-age=5");
    EXPECT_EQ(head->field("Connection"), "keep-alive");
    EXPECT_EQ(head->field("X-Robots-Tag"), "noindex, nofollow");
    EXPECT_EQ(head->field("connection"), "lower");
    EXPECT_EQ(head->fields.back().first, "connection") << "lower-case names sort after upper-case ones";

    // With a body, a length that differs from it would break the framing of
    // the connection: the real length goes out.
    auto teapot = f.ask(client, "GET /teapot HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(teapot);
    EXPECT_EQ(teapot->statusLine, "HTTP/1.1 418 Error");
    EXPECT_EQ(teapot->field("Content-Length"), "5");
    EXPECT_EQ(teapot->body, "short");
    auto after = f.ask(client, "GET /after HTTP/1.1\r\n\r\n", true);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->statusLine, "HTTP/1.1 200 OK") << "the connection stayed in step";
}

TEST(LoopbackServerTest, AnswersPipelinedRequestsInOrderOneHandlerAtATime) {
    ServerFixture f;
    auto port = f.start();
    ASSERT_TRUE(port);
    Timer gate(f.io);
    gate.expires_at(Clock::time_point::max());
    f.reply = [&gate](HTTPRequest request) -> Task<HTTPResponse> {
        if (request.path == "/slow") co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return HTTPResponse::text(request.path + ":" + request.body);
    };
    RawClient client(*port);
    client.send(
        "GET /slow HTTP/1.1\r\n\r\nPOST /second HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    ASSERT_TRUE(runUntil(
        f.io, [&] { return f.running == 1; }, kPatience));
    f.io.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.seen.size(), 1u) << "the second request waits for the first response";
    gate.cancel();
    auto first = f.response(client);
    auto second = f.response(client);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "/slow:");
    EXPECT_EQ(second->body, "/second:abc");
    EXPECT_EQ(first->field("Connection"), "keep-alive");
    EXPECT_EQ(second->field("Connection"), "keep-alive");
    ASSERT_EQ(f.seen.size(), 2u);
    EXPECT_EQ(f.seen[1].headers.at("transfer-encoding"), "chunked");
}

TEST(LoopbackServerTest, HTTP10AndConnectionCloseEndTheConnectionAfterTheirResponse) {
    for (std::string first : {"GET /a HTTP/1.0\r\n\r\n", "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
        ServerFixture f;
        auto port = f.start();
        ASSERT_TRUE(port);
        RawClient client(*port);
        auto wire = f.ask(client, first + "GET /b HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(wire) << first;
        EXPECT_EQ(wire->field("Connection"), "close");
        EXPECT_TRUE(f.closedByServer(client));
        EXPECT_EQ(client.data(), "") << "the request after it is never answered";
        EXPECT_EQ(f.seen.size(), 1u);
    }
}

TEST(LoopbackServerTest, RefusesBadAndOversizedRequestsItselfAndCloses) {
    struct Case {
        std::string bytes;
        std::string status;
        std::size_t maxBody = LoopbackHTTPServer::kDefaultMaxBody;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {"POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", "HTTP/1.1 413 Payload Too Large", 10},
        {"GET / HTTP/2.0\r\n\r\nGET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {std::string(70'000, 'x'), "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        ServerFixture f;
        f.server->setMaxBody(c.maxBody);
        auto port = f.start();
        ASSERT_TRUE(port);
        RawClient client(*port);
        // Only the head is sent: the refusal comes before any body byte.
        auto wire = f.ask(client, c.bytes);
        ASSERT_TRUE(wire) << c.status;
        EXPECT_EQ(wire->statusLine, c.status);
        EXPECT_EQ(wire->body, "Bad request\n");
        EXPECT_EQ(wire->field("Connection"), "close");
        EXPECT_EQ(wire->field("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(f.closedByServer(client));
        EXPECT_TRUE(f.seen.empty()) << "the handler never sees a refused request";
    }
}

TEST(LoopbackServerTest, ClosesConnectionsBeyondTheLimitAsTheyAreAccepted) {
    LoopbackHTTPServer::Limits limits;
    limits.maxConnections = 2;
    ServerFixture f(limits);
    auto port = f.start();
    ASSERT_TRUE(port);
    auto one = std::make_unique<RawClient>(*port);
    RawClient two(*port);
    for (auto* client : {one.get(), &two}) {
        ASSERT_TRUE(f.ask(*client, "GET / HTTP/1.1\r\n\r\n"));
    }
    RawClient three(*port);
    EXPECT_TRUE(f.closedByServer(three));
    EXPECT_EQ(three.data(), "");

    one.reset();  // frees a place
    ASSERT_TRUE(runUntil(
        f.io,
        [&] {
            RawClient next(*port);
            auto wire = f.ask(next, "GET /next HTTP/1.1\r\n\r\n");
            return wire.has_value();
        },
        kPatience));
}

TEST(LoopbackServerTest, ClosesAConnectionIdleTooLongOrWhoseHeadTakesTooLong) {
    testsupport::VirtualClock clock;
    ServerFixture f;  // 120 s idle, 30 s for a head
    auto port = f.start();
    ASSERT_TRUE(port);
    auto open = [&](RawClient& client) {
        client.pump();
        return !client.closed();
    };

    RawClient idle(*port);
    RawClient afterResponse(*port);
    ASSERT_TRUE(f.ask(afterResponse, "GET / HTTP/1.1\r\n\r\n"));
    RawClient slowHead(*port);
    slowHead.send("GET / HT");
    RawClient slowBody(*port);
    slowBody.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");
    testsupport::drain(f.io);

    testsupport::advance(f.io, 29s, 1s);
    EXPECT_TRUE(open(slowHead));
    testsupport::advance(f.io, 2s, 1s);
    EXPECT_TRUE(f.closedByServer(slowHead)) << "the head did not complete in 30 s";
    EXPECT_TRUE(open(idle));
    testsupport::advance(f.io, 88s, 1s);
    EXPECT_TRUE(open(idle));
    EXPECT_TRUE(open(afterResponse));
    testsupport::advance(f.io, 2s, 1s);
    EXPECT_TRUE(f.closedByServer(idle));
    EXPECT_TRUE(f.closedByServer(afterResponse));
    EXPECT_EQ(afterResponse.data(), "");

    // A body may take its time.
    EXPECT_TRUE(open(slowBody));
    auto wire = f.ask(slowBody, "cd");
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->statusLine, "HTTP/1.1 200 OK");
}

TEST(LoopbackServerTest, StopClosesEverythingAndAHandlerInProgressEndsWithoutEffect) {
    ServerFixture f;
    Timer gate(f.io);
    gate.expires_at(Clock::time_point::max());
    f.reply = [&gate](HTTPRequest) -> Task<HTTPResponse> {
        co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return HTTPResponse::text("late");
    };
    auto port = f.start();
    ASSERT_TRUE(port);
    EXPECT_TRUE(f.server->isRunning());
    EXPECT_EQ(f.server->port(), port);
    RawClient busy(*port);
    busy.send("GET / HTTP/1.1\r\n\r\n");
    RawClient quiet(*port);
    ASSERT_TRUE(runUntil(
        f.io, [&] { return f.running == 1; }, kPatience));

    f.server->stop();
    EXPECT_FALSE(f.server->isRunning());
    EXPECT_FALSE(f.server->port());
    EXPECT_TRUE(f.closedByServer(busy));
    EXPECT_TRUE(f.closedByServer(quiet));
    gate.cancel();
    ASSERT_TRUE(runUntil(
        f.io, [&] { return f.running == 0; }, kPatience));
    EXPECT_EQ(busy.data(), "");
    RawClient refused(*port);
    EXPECT_FALSE(refused.connected());

    // Restarting on the same port works at once (address reuse).
    f.reply = [](HTTPRequest) -> Task<HTTPResponse> { co_return HTTPResponse::text("again"); };
    EXPECT_EQ(f.start(*port), port);
    RawClient again(*port);
    auto wire = f.ask(again, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->body, "again");
}

TEST(LoopbackServerTest, StartingAgainBeforeReadyReportsOnlyTheNewListener) {
    ServerFixture f;
    int firstCalls = 0;
    std::optional<std::uint16_t> second;
    f.server->start(0, [&](boost::system::result<std::uint16_t>) { ++firstCalls; });
    f.server->start(0, [&](boost::system::result<std::uint16_t> r) { second = r.value(); });
    ASSERT_TRUE(runUntil(
        f.io, [&] { return second.has_value(); }, kPatience));
    testsupport::drain(f.io);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(f.server->port(), second);
}

TEST(LoopbackServerTest, FallsBackToAPortTheSystemChoosesWhenThePreferredOneIsTaken) {
    boost::asio::io_context other;
    asio::ip::tcp::acceptor holder(other, {asio::ip::address_v4::loopback(), 0});
    std::uint16_t taken = holder.local_endpoint().port();
    ServerFixture f;
    auto port = f.start(taken);
    ASSERT_TRUE(port);
    EXPECT_NE(*port, taken);
    EXPECT_EQ(f.server->port(), port);
    RawClient client(*port);
    ASSERT_TRUE(f.ask(client, "GET /x HTTP/1.1\r\n\r\n"));
}

TEST(LoopbackServerTest, DestroyingTheServerClosesItsListenerAndConnections) {
    ServerFixture f;
    auto port = f.start();
    ASSERT_TRUE(port);
    RawClient client(*port);
    ASSERT_TRUE(f.ask(client, "GET / HTTP/1.1\r\n\r\n"));
    f.server.reset();
    EXPECT_TRUE(f.closedByServer(client));
    RawClient refused(*port);
    EXPECT_FALSE(refused.connected());
}

TEST(LoopbackServerTest, AHandlerThatThrowsLosesItsConnectionButNotTheServer) {
    ServerFixture f;
    f.reply = [](HTTPRequest request) -> Task<HTTPResponse> {
        if (request.path == "/boom") throw std::runtime_error("boom");
        co_return HTTPResponse::text("fine");
    };
    auto port = f.start();
    ASSERT_TRUE(port);
    RawClient bad(*port);
    bad.send("GET /boom HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(f.closedByServer(bad));
    EXPECT_EQ(bad.data(), "");
    RawClient good(*port);
    auto wire = f.ask(good, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->body, "fine");
}

}  // namespace
