/*
 * Drives the loopback HTTP server over real sockets and checks the exact bytes and closes a client
 * sees. Most tests build a fixture, start its server, set the coroutine that answers requests,
 * then talk through raw clients that send literal request text, so malformed and half-sent
 * requests are possible too. Server and test share one thread: the server makes progress only
 * while a helper runs the fixture's io loop. What a client has received but not yet parsed stays
 * in its buffer, so an empty buffer after an answer shows that nothing extra was sent.
 */
#include "core/gateway/loopback_server.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/core/gateway/server_harness.h"

namespace {

using namespace brindle;
using namespace gatewaytest;
using testsupport::runUntil;

// Compares the whole head as one string, so field order, spelling and spacing are all pinned. The
// handler supplies only the text; Cache-Control, Connection and X-Robots-Tag have to be filled in
// on the way out.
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
        // Two spellings of one field are set on purpose. Replacement matches the name exactly, so
        // "Connection" is overwritten while "connection" goes out as the handler wrote it.
        response.headers = {{"Content-Length", "1234"},
                            {"Cache-Control", "max-age=5"},
                            {"Connection", "upgrade"},
                            {"X-Robots-Tag", "all"},
                            {"connection", "lower"}};
        if (request.path == "/teapot") response.body = "short";
        co_return response;
    };
    RawClient client(*port);
    // The last argument tells the reader to expect no body. Without it the reader would wait for
    // the 1234 bytes that Content-Length announces and that never follow an answer to HEAD.
    auto head = f.ask(client, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(head->field("Content-Length"), "1234");
    EXPECT_EQ(head->field("Cache-Control"), "max-age=5");
    EXPECT_EQ(head->field("Connection"), "keep-alive");
    EXPECT_EQ(head->field("X-Robots-Tag"), "noindex, nofollow");
    EXPECT_EQ(head->field("connection"), "lower");
    // Fields sort by byte value, where every upper-case letter comes before every lower-case one,
    // so "connection" lands after "X-Robots-Tag".
    EXPECT_EQ(head->fields.back().first, "connection") << "lower-case names sort after upper-case ones";

    // With a body, a length that differs from it would break the framing of
    // the connection: the real length goes out.
    auto teapot = f.ask(client, "GET /teapot HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(teapot);
    EXPECT_EQ(teapot->statusLine, "HTTP/1.1 418 Error");
    EXPECT_EQ(teapot->field("Content-Length"), "5");
    EXPECT_EQ(teapot->body, "short");
    // This is a GET, yet the no-body flag is needed: the handler leaves the body empty and its
    // Content-Length of 1234 is kept, so a reader trusting the length would hang. Had /teapot gone
    // out with 1234 instead of 5, this answer would have been swallowed as the rest of that body.
    auto after = f.ask(client, "GET /after HTTP/1.1\r\nHost: x\r\n\r\n", true);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->statusLine, "HTTP/1.1 200 OK") << "the connection stayed in step";
}

TEST(LoopbackServerTest, AnAnswerToHeadCarriesNoBodyWhateverItsStatusSoTheNextAnswerOnTheConnectionParses) {
    ServerFixture f;
    auto port = f.start();
    ASSERT_TRUE(port);
    // A handler that answers HEAD as it answers GET, body included.
    f.reply = [](HTTPRequest request) -> Task<HTTPResponse> {
        if (request.path == "/found") co_return HTTPResponse::text("found it");
        if (request.path == "/missing") co_return HTTPResponse::text("no such route", 404);
        // The JSON is written without spaces: 35 characters of message, 2 quotes around it, 8 for
        // the quoted key, a colon and 2 braces make the 48 expected below.
        co_return HTTPResponse::json(Json{{"detail", "This route takes GET requests only."}}, 405);
    };
    struct Case {
        const char* path;
        std::string status;
        std::size_t length;  // of the body GET gets
    };
    const Case cases[] = {
        {"/found", "HTTP/1.1 200 OK", 8},
        {"/missing", "HTTP/1.1 404 Not Found", 13},
        {"/refused", "HTTP/1.1 405 Method Not Allowed", 48},
    };
    RawClient client(*port);
    // Each path is asked twice on the same connection, HEAD first. If the server sent a body after
    // HEAD, those bytes would sit in front of GET's status line and the second parse would fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto head = f.ask(client, std::string("HEAD ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n", true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->statusLine, c.status);
        EXPECT_EQ(head->field("Content-Length"), std::to_string(c.length)) << "the length GET would get";
        EXPECT_EQ(head->field("Connection"), "keep-alive");
        auto get = f.ask(client, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(get);
        EXPECT_EQ(get->statusLine, c.status) << "the answer after HEAD's began with its body";
        EXPECT_EQ(get->body.size(), c.length);
        EXPECT_EQ(client.data(), "") << "nothing more came";
    }
}

TEST(LoopbackServerTest, AHeadWhoseLengthOnlyTheContentWouldTellHasNoLengthWhileAnyOtherAnswerKeepsItsOwn) {
    ServerFixture f;
    auto port = f.start();
    ASSERT_TRUE(port);
    f.reply = [](HTTPRequest) -> Task<HTTPResponse> {
        auto response = HTTPResponse::text("ran", 200, "text/markdown; charset=utf-8");
        // Marks the length as one that only running the request could tell. It affects only the
        // answer to HEAD, which then leaves Content-Length out instead of claiming 3.
        response.lengthUnknown = true;
        co_return response;
    };
    RawClient client(*port);
    auto head = f.ask(client, "HEAD /do/it HTTP/1.1\r\nHost: x\r\n\r\n", true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->statusLine, "HTTP/1.1 200 OK");
    EXPECT_FALSE(head->field("Content-Length")) << "a length GET's content would not have";
    EXPECT_EQ(head->field("Content-Type"), "text/markdown; charset=utf-8");
    // A body that goes out always says its length, or the connection's
    // framing would be lost.
    auto get = f.ask(client, "GET /do/it HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->field("Content-Length"), "3");
    EXPECT_EQ(get->body, "ran");
    EXPECT_EQ(client.data(), "") << "nothing more came";
}

TEST(LoopbackServerTest, AClientThatWaitsToBeAskedForItsBodyIsToldToContinueOrRefusedAtOnce) {
    ServerFixture f;
    // A low limit lets the refusal below be provoked with a length of 101, one byte over, while
    // the 5-byte and chunked bodies pass.
    f.server->setMaxBody(100);
    auto port = f.start();
    ASSERT_TRUE(port);
    f.reply = [](HTTPRequest request) -> Task<HTTPResponse> { co_return HTTPResponse::text("got " + request.body); };
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    // Runs the server until `client` has `count` bytes, has been closed, or
    // the patience runs out; whether the bytes came.
    auto received = [&](RawClient& client, std::size_t count) {
        // A close ends the wait as well as enough bytes do, so a dropped connection fails quickly
        // instead of using up the patience. Success alone therefore does not prove which bytes
        // came; the caller compares them.
        return runUntil(
            f.io,
            [&] {
                client.pump();
                return client.data().size() >= count || client.closed();
            },
            kPatience);
    };
    struct Case {
        const char* what;
        std::string head;
        std::string body;
        std::string answer;
    };
    const std::string post = "POST /up HTTP/1.1\r\nHost: x\r\n";
    // The second row covers three things at once: an expectation among others in a list, matched
    // without regard to case, and a body whose length is not known when the server has to decide.
    const Case cases[] = {
        {"a length", post + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n", "hello", "got hello"},
        {"chunked, among other expectations", post + "Expect: foo, 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n",
         "2\r\nhi\r\n0\r\n\r\n", "got hi"},
    };
    RawClient client(*port);
    // Both cases run twice over one connection, so a server that asked for a body once and then
    // forgot to ask again, or asked at the wrong time, is caught.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // The body is sent only once the server has asked for it.
            client.send(c.head);
            ASSERT_TRUE(received(client, kContinue.size()))
                << "no \"100 Continue\" within " << kPatience.count() << " s: " << client.data();
            EXPECT_EQ(client.data(), kContinue);
            // The interim answer has to be removed first, or the next read would take "100
            // Continue" for the final response.
            client.data().clear();
            auto answer = f.ask(client, c.body);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->statusLine, "HTTP/1.1 200 OK");
            EXPECT_EQ(answer->body, c.answer);
            EXPECT_EQ(client.data(), "");
        }
    }

    // A body over the limit is refused as soon as the head is read, without
    // being asked for, and nothing after the head is read as a request.
    RawClient refused(*port);
    refused.send(post + "Expect: 100-continue\r\nContent-Length: 101\r\n\r\n");
    auto answer = f.response(refused);
    ASSERT_TRUE(answer) << "no answer within " << kPatience.count() << " s";
    EXPECT_EQ(answer->statusLine, "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(answer->field("Connection"), "close");
    EXPECT_TRUE(f.closedByServer(refused));
    EXPECT_EQ(refused.data(), "");
    // Two rounds of two cases make four handled requests; a fifth would be the refused one.
    EXPECT_EQ(f.seen.size(), 4u) << "the refused request never reached the handler";
}

TEST(LoopbackServerTest, AnswersPipelinedRequestsInOrderOneHandlerAtATime) {
    ServerFixture f;
    auto port = f.start();
    ASSERT_TRUE(port);
    // A timer that never expires serves as a gate: handlers wait on it until the test cancels it.
    // It uses the fixture's io, so it is declared after the fixture and destroyed before it.
    Timer gate(f.io);
    gate.expires_at(Clock::time_point::max());
    f.reply = [&gate](HTTPRequest request) -> Task<HTTPResponse> {
        // Cancelling completes the wait with an error. as_tuple hands that error back as a value
        // instead of throwing it, so the handler carries on to its answer.
        if (request.path == "/slow") co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return HTTPResponse::text(request.path + ":" + request.body);
    };
    RawClient client(*port);
    // Both requests go out in one write, so the second is already at the server while the first is
    // held. Its chunked body also checks that parsing resumes at the right byte.
    client.send(
        "GET /slow HTTP/1.1\r\nHost: x\r\n\r\nPOST /second HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
        "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    // Cancelling a timer wakes only waits already pending, so the handler has to be running before
    // the gate is opened.
    ASSERT_TRUE(runUntil(
        f.io, [&] { return f.running == 1; }, kPatience));
    // Gives the server time to start the second handler wrongly; checking at once would pass even
    // if it were about to do so.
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
    // Request header names reach the handler in lower case, whatever the client wrote, so lookups
    // must use lower case.
    EXPECT_EQ(f.seen[1].headers.at("transfer-encoding"), "chunked");
}

TEST(LoopbackServerTest, HTTP10AndConnectionCloseEndTheConnectionAfterTheirResponse) {
    // HTTP/1.0 closes by default and needs no Host field; HTTP/1.1 stays open unless it says
    // close. A new fixture for each keeps the count of seen requests at one.
    for (std::string first : {"GET /a HTTP/1.0\r\n\r\n", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"}) {
        ServerFixture f;
        auto port = f.start();
        ASSERT_TRUE(port);
        RawClient client(*port);
        auto wire = f.ask(client, first + "GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(wire) << first;
        EXPECT_EQ(wire->field("Connection"), "close");
        EXPECT_TRUE(f.closedByServer(client));
        EXPECT_EQ(client.data(), "") << "the request after it is never answered";
        EXPECT_EQ(f.seen.size(), 1u);
    }
}

// Every row is followed by a valid request for /hidden in the same write. A server that misjudged
// where the bad request ends, or read on after refusing, would answer it or pass it to the
// handler.
TEST(LoopbackServerTest, RefusesBadAndOversizedRequestsItselfAndNeverAnswersTheRequestBehindThem) {
    struct Case {
        std::string bytes;
        std::string status;
        // Rows that leave this out run with the server's default limit; only the row announcing 11
        // bytes lowers it, to 10.
        std::size_t maxBody = LoopbackHTTPServer::kDefaultMaxBody;
    };
    const std::string post = "POST / HTTP/1.1\r\nHost: x\r\n";
    // Several rows look harmless to a lenient parser. "+0" would read as zero, making /hidden the
    // next request; in the chunked row "XY" stands where the line break after the 3 bytes "abc"
    // belongs. The two 70,000-byte rows differ only in where the excess sits, which decides
    // between 431 for fields and 414 for the target.
    const Case cases[] = {
        // Only the head is sent: the refusal comes before any body byte.
        {post + "Content-Length: 4194305\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {post + "Content-Length: 11\r\n\r\n", "HTTP/1.1 413 Payload Too Large", 10},
        {post + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: +0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 Bad Request"},
        {"GET hidden HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /hidden#part HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET http://user@x/hidden HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET http:// HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // Authorities that break RFC 3986's grammar, in the target and in Host.
        {"GET http://127.0.0.1:-1/hidden HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET http://127.0.0.1:+80/hidden HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET http://127.0.0.1:0x50/hidden HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET http://127.0.0.1:80:80/hidden HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET http://[::1]x/hidden HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /hidden HTTP/1.1\r\nHost: 127.0.0.1:0x50\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /hidden HTTP/1.1\r\nHost: [::1]x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"get / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
        {"GET / HTTP/1.9\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(70'000, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET /" + std::string(70'000, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
    };
    const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 80));
        ServerFixture f;
        f.server->setMaxBody(c.maxBody);
        auto port = f.start();
        ASSERT_TRUE(port);
        RawClient client(*port);
        // The bytes and the hidden request are joined, so there is no pause in which the server
        // could close before the second one arrives.
        auto wire = f.ask(client, c.bytes + hidden);
        ASSERT_TRUE(wire);
        EXPECT_EQ(wire->statusLine, c.status);
        // The body is the same for all these refusals; only the status line tells them apart.
        EXPECT_EQ(wire->body, "Bad request\n");
        EXPECT_EQ(wire->field("Connection"), "close");
        EXPECT_EQ(wire->field("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(f.closedByServer(client));
        EXPECT_EQ(client.data(), "") << "the request behind the refused one is never answered";
        EXPECT_TRUE(f.seen.empty()) << "the handler never sees a refused request";
    }
}

// Whether the server has left `client` open (bytes it sent are kept).
bool stillOpen(RawClient& client) {
    client.pump();
    return !client.closed();
}

// The handler answers "/slow" only once the gate opens (is cancelled).
void answerSlowAfterTheGate(ServerFixture& f, Timer& gate) {
    gate.expires_at(Clock::time_point::max());
    f.reply = [&gate](HTTPRequest request) -> Task<HTTPResponse> {
        if (request.path == "/slow") co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return HTTPResponse::text(request.path);
    };
}

// Each client asks for "/slow", one after another; whether all are being
// answered then.
bool beingAnswered(ServerFixture& f, std::initializer_list<RawClient*> clients) {
    int asked = 0;
    for (auto* client : clients) {
        client->send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
        ++asked;
        if (!runUntil(
                f.io, [&] { return f.running == asked; }, kPatience))
            return false;
    }
    return true;
}

TEST(LoopbackServerTest, WhenEverySlotIsTakenTheConnectionWaitingLongestMakesRoom) {
    // Declared before the fixture so that it outlives the server and the server's timers.
    testsupport::VirtualClock clock;
    LoopbackHTTPServer::Limits limits;
    // With three slots, the waiting times start at 0 s for the answered client, 1 s for the slow
    // head and 2 s for the silent one. The newcomer at 3 s pushes out the first, and the one after
    // it pushes out the second.
    limits.maxConnections = 3;
    ServerFixture f(limits);
    auto port = f.start();
    ASSERT_TRUE(port);
    // Idle since its answer, then a head begun a second later, then a
    // silent newcomer a second after that.
    RawClient answered(*port);
    ASSERT_TRUE(f.ask(answered, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    testsupport::advance(f.io, 1s);
    RawClient slowHead(*port);
    slowHead.send("GET / HT");
    // Lets the server accept the client and read its bytes before the clock moves; otherwise they
    // would be dated a second late and the order of waiting would change.
    testsupport::drain(f.io);
    testsupport::advance(f.io, 1s);
    RawClient silent(*port);
    testsupport::drain(f.io);
    testsupport::advance(f.io, 1s);

    RawClient first(*port);
    auto wire = f.ask(first, "GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(wire);
    // With no reply set, the fixture's handler answers with the method and the path, which shows
    // whose request was served.
    EXPECT_EQ(wire->body, "GET /first");
    EXPECT_TRUE(f.closedByServer(answered)) << "idle longest";
    EXPECT_EQ(answered.data(), "");
    EXPECT_TRUE(stillOpen(slowHead));
    EXPECT_TRUE(stillOpen(silent));

    RawClient second(*port);
    ASSERT_TRUE(f.ask(second, "GET /second HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(f.closedByServer(slowHead)) << "its request began before the silent one connected";
    EXPECT_TRUE(stillOpen(silent));
    EXPECT_TRUE(stillOpen(first)) << "answered last, so waiting for the shortest time";
}

// With two slots both busy, a third connection is let in over the limit instead of one being cut
// off. The debt is paid later: the older answer carries "Connection: close", which brings the
// count back to two.
TEST(LoopbackServerTest, AConnectionBeingAnsweredIsNeverClosedToMakeRoom) {
    LoopbackHTTPServer::Limits limits;
    limits.maxConnections = 2;
    ServerFixture f(limits);
    Timer gate(f.io);
    answerSlowAfterTheGate(f, gate);
    auto port = f.start();
    ASSERT_TRUE(port);
    RawClient older(*port);
    RawClient younger(*port);
    ASSERT_TRUE(beingAnswered(f, {&older, &younger}));

    // Both slots are being answered: the newcomer comes in, and the one
    // waiting longest gives its slot up after its response.
    RawClient newcomer(*port);
    auto quick = f.ask(newcomer, "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->body, "/quick");
    EXPECT_TRUE(stillOpen(older));
    EXPECT_TRUE(stillOpen(younger));
    gate.cancel();
    auto olderAnswer = f.response(older);
    auto youngerAnswer = f.response(younger);
    ASSERT_TRUE(olderAnswer && youngerAnswer);
    EXPECT_EQ(olderAnswer->field("Connection"), "close");
    EXPECT_TRUE(f.closedByServer(older));
    EXPECT_EQ(youngerAnswer->field("Connection"), "keep-alive");
    EXPECT_TRUE(stillOpen(younger));
}

TEST(LoopbackServerTest, NewcomersBeyondTwiceTheLimitAreClosedWhileAllAreBeingAnswered) {
    LoopbackHTTPServer::Limits limits;
    // One slot allows two connections while both are being answered, so the third is the first
    // beyond twice the limit. It is closed without any bytes.
    limits.maxConnections = 1;
    ServerFixture f(limits);
    Timer gate(f.io);
    answerSlowAfterTheGate(f, gate);
    auto port = f.start();
    ASSERT_TRUE(port);
    RawClient one(*port);
    RawClient two(*port);
    ASSERT_TRUE(beingAnswered(f, {&one, &two}));
    RawClient three(*port);
    EXPECT_TRUE(f.closedByServer(three));
    EXPECT_EQ(three.data(), "");
    gate.cancel();
    auto answer = f.response(two);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "/slow");
}

TEST(LoopbackServerTest, HeadsBodiesAndIdleConnectionsThatTakeTooLongAreClosed) {
    testsupport::VirtualClock clock;
    LoopbackHTTPServer::Limits limits;  // 120 s idle, 30 s for a head
    // Together these give a body 2 s plus 1 ms for each byte received, so its deadline moves
    // forward as data arrives.
    limits.bodyTimeout = 2s;
    limits.minBodyRate = 1000;
    ServerFixture f(limits);
    auto port = f.start();
    ASSERT_TRUE(port);

    RawClient idle(*port);
    RawClient afterResponse(*port);
    ASSERT_TRUE(f.ask(afterResponse, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    RawClient slowHead(*port);
    slowHead.send("GET / HT");
    // A body that keeps up 1,000 bytes a second goes on past the grace; one
    // at 100 bytes a second runs out a little after it.
    RawClient steadyBody(*port);
    steadyBody.send("POST /steady HTTP/1.1\r\nHost: x\r\nContent-Length: 12000\r\n\r\n" + std::string(1000, 's'));
    RawClient tricklingBody(*port);
    tricklingBody.send("POST /trickle HTTP/1.1\r\nHost: x\r\nContent-Length: 12000\r\n\r\n" + std::string(100, 't'));
    testsupport::drain(f.io);
    // Steady: 1,000 bytes at the start and 1,000 in each of 11 seconds make exactly the 12,000
    // announced, and its deadline stays ahead throughout. Trickling: 100 bytes at 0, 1 and 2 s
    // move its deadline to 2.1, 2.2 and then 2.3 s, so it is open at 2 s and gone by 3 s.
    for (int second = 1; second <= 11; ++second) {
        testsupport::advance(f.io, 1s, 100ms);
        steadyBody.send(std::string(1000, 's'));
        if (second == 2) {
            EXPECT_TRUE(stillOpen(tricklingBody)) << "within 2 s and 0.1 s for each 100 bytes";
        }
        // Sending stops after the second round because the server is expected to have closed this
        // connection by the third.
        if (second < 3) tricklingBody.send(std::string(100, 't'));
        testsupport::drain(f.io);
    }
    EXPECT_TRUE(f.closedByServer(tricklingBody));
    EXPECT_EQ(tricklingBody.data(), "");
    auto steady = f.response(steadyBody);
    ASSERT_TRUE(steady);
    EXPECT_EQ(steady->body, "POST /steady");

    // The loop ended at 11 s, so this reaches 29 s, just short of the 30 s for a head. The next
    // steps reach 31, 119 and 121 s, one second either side of each limit.
    testsupport::advance(f.io, 18s, 1s);  // 29 s
    EXPECT_TRUE(stillOpen(slowHead));
    testsupport::advance(f.io, 2s, 1s);
    EXPECT_TRUE(f.closedByServer(slowHead)) << "the head did not complete in 30 s";
    // A connection that has sent nothing is held to the idle limit, not the head limit, so it
    // survives the moment that ends the slow head.
    EXPECT_TRUE(stillOpen(idle));
    testsupport::advance(f.io, 88s, 1s);
    EXPECT_TRUE(stillOpen(idle));
    EXPECT_TRUE(stillOpen(afterResponse));
    testsupport::advance(f.io, 2s, 1s);
    EXPECT_TRUE(f.closedByServer(idle));
    EXPECT_TRUE(f.closedByServer(afterResponse));
    EXPECT_EQ(afterResponse.data(), "");
}

TEST(LoopbackServerTest, BytesWaitingOnAllConnectionsStayWithinTheBudget) {
    LoopbackHTTPServer::Limits limits;
    // The announced 1,100,000 bytes exceed what is sent, so each body stays incomplete and its
    // bytes stay waiting. Two of 600,000 make 1,200,000, over the budget of 1,000,000.
    limits.maxBufferedBytes = 1'000'000;
    ServerFixture f(limits);
    auto port = f.start();
    ASSERT_TRUE(port);
    auto post = [](std::size_t length) {
        return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // Two stalled bodies of 600,000 bytes do not fit together: the older one
    // goes, without an answer.
    RawClient older(*port);
    ASSERT_TRUE(f.feed(older, post(1'100'000) + std::string(600'000, 'a')));
    RawClient younger(*port);
    ASSERT_TRUE(f.feed(younger, post(1'100'000) + std::string(600'000, 'b')));
    EXPECT_TRUE(f.closedByServer(older));
    EXPECT_EQ(older.data(), "");
    EXPECT_TRUE(stillOpen(younger));

    // A request larger than the budget alone is refused.
    f.feed(younger, std::string(500'000, 'b'));
    auto refused = f.response(younger);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(refused->body, "Server busy\n");
    EXPECT_EQ(refused->field("Connection"), "close");
    EXPECT_TRUE(f.closedByServer(younger));

    // One that fits is answered.
    RawClient fitting(*port);
    // Sent whole, 900,000 bytes stay under the budget. It also shows that the bytes of the two
    // closed connections no longer count, since any large remainder would push it over.
    ASSERT_TRUE(f.feed(fitting, post(900'000) + std::string(900'000, 'c')));
    auto answered = f.response(fitting);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->body, "POST /upload");
    ASSERT_FALSE(f.seen.empty());
    EXPECT_EQ(f.seen.back().body.size(), 900'000u);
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
    busy.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // Never sends anything, so stopping is checked for a waiting connection as well as for one
    // with a handler in progress.
    RawClient quiet(*port);
    ASSERT_TRUE(runUntil(
        f.io, [&] { return f.running == 1; }, kPatience));

    // The state changes at once, before the io loop runs again; the clients see their connections
    // close only when it does.
    f.server->stop();
    EXPECT_FALSE(f.server->isRunning());
    EXPECT_FALSE(f.server->port());
    EXPECT_TRUE(f.closedByServer(busy));
    EXPECT_TRUE(f.closedByServer(quiet));
    // The handler is still suspended after the stop and has to be let go. It runs to its end, but
    // "late" has no connection to go to.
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
    auto wire = f.ask(again, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->body, "again");
}

TEST(LoopbackServerTest, StartingAgainBeforeReadyReportsOnlyTheNewListener) {
    ServerFixture f;
    int firstCalls = 0;
    std::optional<std::uint16_t> second;
    // Neither call has had its callback run yet, because the io loop is idle until the wait below.
    // The second start must therefore cancel a report that is still pending.
    f.server->start(0, [&](boost::system::result<std::uint16_t>) { ++firstCalls; });
    f.server->start(0, [&](boost::system::result<std::uint16_t> r) { second = r.value(); });
    ASSERT_TRUE(runUntil(
        f.io, [&] { return second.has_value(); }, kPatience));
    // Runs whatever is left, so that a late report from the first start would be counted before
    // the check.
    testsupport::drain(f.io);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(f.server->port(), second);
}

TEST(LoopbackServerTest, FallsBackToAPortTheSystemChoosesWhenThePreferredOneIsTaken) {
    boost::asio::io_context other;
    // Port 0 lets the system pick a free port, and the acceptor binds and listens in its
    // constructor. It holds the port until the test ends, though its own io context never runs.
    asio::ip::tcp::acceptor holder(other, {asio::ip::address_v4::loopback(), 0});
    std::uint16_t taken = holder.local_endpoint().port();
    ServerFixture f;
    auto port = f.start(taken);
    ASSERT_TRUE(port);
    EXPECT_NE(*port, taken);
    EXPECT_EQ(f.server->port(), port);
    RawClient client(*port);
    ASSERT_TRUE(f.ask(client, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
}

TEST(LoopbackServerTest, DestroyingTheServerClosesItsListenerAndConnections) {
    ServerFixture f;
    auto port = f.start();
    ASSERT_TRUE(port);
    RawClient client(*port);
    ASSERT_TRUE(f.ask(client, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Only the server goes; the fixture's io stays, so work the connections left pending can still
    // finish there after the server is gone.
    f.server.reset();
    EXPECT_TRUE(f.closedByServer(client));
    RawClient refused(*port);
    EXPECT_FALSE(refused.connected());
}

// An exception leaving the handler gets no error response: the client sees a close with no bytes.
// The second client shows that the exception neither escaped the io loop nor stopped the listener.
TEST(LoopbackServerTest, AHandlerThatThrowsLosesItsConnectionButNotTheServer) {
    ServerFixture f;
    f.reply = [](HTTPRequest request) -> Task<HTTPResponse> {
        if (request.path == "/boom") throw std::runtime_error("boom");
        co_return HTTPResponse::text("fine");
    };
    auto port = f.start();
    ASSERT_TRUE(port);
    RawClient bad(*port);
    bad.send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(f.closedByServer(bad));
    EXPECT_EQ(bad.data(), "");
    RawClient good(*port);
    auto wire = f.ask(good, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->body, "fine");
}

}  // namespace
