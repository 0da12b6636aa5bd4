/*
 * Tests the reading of an HTTP answer line by line, first the splitting of text into lines alone
 * and then whole requests against a fake server on loopback. The request tests start a coroutine
 * on the fixture's io_context; its callbacks fill a shared Reading, and the test runs the context
 * until the condition it waits for holds. The servers write their answers as raw HTTP text, which
 * lets them break chunks, cut a body short or go silent at an exact byte. Timeouts are tested on a
 * virtual clock that has to be created before the reading starts and that the test moves forward
 * itself.
 */
#include "core/net/event_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tests/fakes/fake_http_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace brindle;
using namespace brindle::net;
using fakes::FakeHttpServer;
using fakes::Received;
using fakes::Reply;
using namespace std::chrono_literals;

// Feeds the chunks in order and then calls finish(), which hands over a last line that has no line
// end. The lines are copied because the callback receives only a view.
std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t limit = 1u << 20) {
    std::vector<std::string> lines;
    LineSplitter splitter(limit);
    auto take = [&](std::string_view line) { lines.emplace_back(line); };
    for (const auto& chunk : chunks) splitter.feed(chunk, take);
    splitter.finish(take);
    return lines;
}

TEST(LineSplitter, LinesEndAtLfCrOrCrlfWhereverTheChunksBreak) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(split({"a\nb\rc\r\nd"}), (Lines{"a", "b", "c", "d"}));
    // The splitter remembers across chunks, even an empty one, that the last byte was a CR, and
    // swallows an LF that follows. Otherwise the result would be "a", "", "b", "".
    EXPECT_EQ(split({"a\r", "\nb\r", "", "\n"}), (Lines{"a", "b"}));
    // Only a CR directly followed by an LF counts as one line end, so CR CR LF ends two lines, the
    // second of them empty.
    EXPECT_EQ(split({"a\r\r\nb\n\n"}), (Lines{"a", "", "b", ""}));
    EXPECT_EQ(split({"da", "ta: x", "\n"}), (Lines{"data: x"}));
    EXPECT_EQ(split({"\n\r"}), (Lines{"", ""}));
}

TEST(LineSplitter, ALineLongerThanTheLimitIsDroppedWhole) {
    using Lines = std::vector<std::string>;
    // Five characters are exactly at the limit and stay. The long line is dropped up to its end in
    // the next chunk, and "xyz" after it is read normally.
    EXPECT_EQ(split({"12345\nabcdefgh", "ij\nxyz\n"}, 5), (Lines{"12345", "xyz"}));
    // finish() does not deliver the beginning of a line that was too long either.
    EXPECT_EQ(split({"abcdefgh"}, 5), Lines{});
}

// Runs one readLines on the test's io_context and keeps what it saw.
struct Reading {
    // Stays empty until the head of an answer arrives, which tells a missing answer from a body
    // that broke off.
    std::optional<LineStreamHead> head;
    std::vector<std::string> lines;
    std::exception_ptr error;
    bool done = false;
    // Kept so that a test can cancel the reading.
    TaskHandle task;

    // Rethrows the stored exception to get at its type. Gives no value both when there was no
    // error and when it was something other than an HttpError, such as a cancellation.
    std::optional<HttpErrc> code() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const HttpError& e) {
            return e.code();
        } catch (...) {}
        return std::nullopt;
    }
};

class EventStreamTest : public ::testing::Test {
protected:
    std::shared_ptr<Reading> start(LineStreamRequest request) {
        auto reading = std::make_shared<Reading>();
        reading->task =
            spawn(io.get_executor(), [](LineStreamRequest request, std::shared_ptr<Reading> reading) -> Task<void> {
                std::function<void(const LineStreamHead&)> opened = [reading](const LineStreamHead& head) {
                    reading->head = head;
                };
                std::function<void(std::string_view)> line = [reading](std::string_view text) {
                    reading->lines.emplace_back(text);
                };
                try {
                    co_await readLines(std::move(request), std::move(opened), std::move(line));
                } catch (...) {
                    reading->error = std::current_exception();
                }
                // Set last, after the error is stored, so that a test which sees done also sees
                // the final result.
                reading->done = true;
            }(std::move(request), reading));
        return reading;
    }

    bool until(const std::function<bool()>& done) { return testsupport::runUntil(io, done, 60s); }

    static std::string url(const FakeHttpServer& server, const char* scheme = "http") {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/eventstream/clip/v2";
    }

    boost::asio::io_context io;
};

TEST_F(EventStreamTest, AChunkedBodyIsReadLineByLineAsItArrives) {
    FakeHttpServer server([](const Received&, Reply& reply) {
        reply.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        // The chunks break inside a CR LF pair and inside the JSON text, and the last line has no
        // end; none of this may show in the lines.
        for (std::string chunk : {"id: 1\r", "\ndata: [{\"id\":", "\"L1\"}]\n\n", "data: tail"}) {
            char size[16];
            // HTTP writes the chunk size in hexadecimal.
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            reply.write(size + chunk + "\r\n");
            reply.pause(20ms);
        }
        reply.write("0\r\n\r\n");
    });
    auto reading = start({url(server), {{"Accept", "text/event-stream"}, {"hue-application-key", "k"}}});
    ASSERT_TRUE(until([&] { return reading->done; }));
    EXPECT_EQ(reading->error, nullptr);
    ASSERT_TRUE(reading->head);
    EXPECT_EQ(reading->head->status, 200u);
    EXPECT_EQ(reading->lines, (std::vector<std::string>{"id: 1", "data: [{\"id\":\"L1\"}]", "", "data: tail"}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("hue-application-key"), "k");
}

TEST_F(EventStreamTest, ABodyEndedByTheConnectionAndErrorAnswersAreReadToo) {
    FakeHttpServer server([](const Received&, Reply& reply) {
        // With neither a length nor chunks the body lasts until the connection closes, which here
        // is its regular end. A 503 is read like any other answer.
        reply.write("HTTP/1.1 503 Busy\r\nConnection: close\r\n\r\nfirst\nlast");
    });
    auto reading = start({url(server)});
    ASSERT_TRUE(until([&] { return reading->done; }));
    EXPECT_EQ(reading->error, nullptr);
    EXPECT_EQ(reading->head->status, 503u);
    EXPECT_EQ(reading->lines, (std::vector<std::string>{"first", "last"}));
}

TEST_F(EventStreamTest, ABrokenChunkedBodyIsALostConnection) {
    FakeHttpServer server([](const Received&, Reply& reply) {
        // The first chunk is complete with its 8 bytes, the second announces 0x20, that is 32, but
        // ends after 4. The "data" of the broken chunk is not delivered as a line.
        reply.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\ndata: a\n\r\n20\r\ndata");
    });
    auto reading = start({url(server)});
    ASSERT_TRUE(until([&] { return reading->done; }));
    EXPECT_EQ(reading->code(), HttpErrc::connectionLost);
    EXPECT_EQ(reading->lines, std::vector<std::string>{"data: a"});
}

TEST_F(EventStreamTest, SilenceTimesOutOnTheDrivenClock) {
    testsupport::VirtualClock clock;
    FakeHttpServer server([](const Received&, Reply& reply) {
        reply.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\ndata:\n\r\n");
        reply.hold();
    });
    LineStreamRequest request{url(server)};
    request.idleTimeout = 3600s;
    auto reading = start(request);
    // Waits for the line before moving the clock, so that the silence is measured from the last
    // data received.
    ASSERT_TRUE(until([&] { return reading->lines.size() == 1; }));
    // 3590 s is still inside the limit of 3600 s; the 20 s below bring the silence to 3610 s.
    testsupport::advance(io, 3590s, 10s);
    EXPECT_FALSE(reading->done);
    testsupport::advance(io, 20s, 10s);
    ASSERT_TRUE(until([&] { return reading->done; }));
    EXPECT_EQ(reading->code(), HttpErrc::timedOut);
    server.stop();
}

TEST_F(EventStreamTest, AnAnswerThatNeverComesTimesOut) {
    testsupport::VirtualClock clock;
    FakeHttpServer server([](const Received&, Reply& reply) { reply.hold(); });
    LineStreamRequest request{url(server)};
    request.openTimeout = 30s;
    auto reading = start(request);
    // The clock moves only once the request has arrived, so what times out is the wait for the
    // answer and not the connecting.
    ASSERT_TRUE(until([&] { return server.requests().size() == 1; }));
    testsupport::advance(io, 31s, 1s);
    ASSERT_TRUE(until([&] { return reading->done; }));
    EXPECT_EQ(reading->code(), HttpErrc::timedOut);
    EXPECT_FALSE(reading->head);
    server.stop();
}

TEST_F(EventStreamTest, TheTlsHookDecidesBeforeAnyRequestByte) {
    auto identity = fakes::TlsIdentity::selfSigned();
    FakeHttpServer server(
        [](const Received&, Reply& reply) { reply.write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\ndata: x\n"); },
        {0, identity});
    std::vector<std::string> hosts;
    LineStreamRequest refused{url(server, "https")};
    refused.verifyTls = [&](const TlsPeer& peer) {
        hosts.push_back(peer.host);
        return false;
    };
    auto first = start(refused);
    ASSERT_TRUE(until([&] { return first->done; }));
    EXPECT_EQ(first->code(), HttpErrc::certificateRejected);
    // The refusal comes before the request is written, so the server has seen none of its bytes.
    EXPECT_EQ(server.bytesReceived(), 0u);
    EXPECT_EQ(hosts, std::vector<std::string>{"127.0.0.1"});

    auto systemTrust = start(LineStreamRequest{url(server, "https")});
    ASSERT_TRUE(until([&] { return systemTrust->done; }));
    EXPECT_EQ(systemTrust->code(), HttpErrc::certificateRejected) << "a self-signed certificate is not trusted";

    LineStreamRequest pinned{url(server, "https")};
    // Accepts by the certificate's hash alone, so the self-signed certificate that the system
    // refused above passes.
    pinned.verifyTls = [&](const TlsPeer& peer) { return peer.leafSha256 == identity.leafSha256; };
    auto accepted = start(pinned);
    ASSERT_TRUE(until([&] { return accepted->done; }));
    EXPECT_EQ(accepted->error, nullptr);
    EXPECT_EQ(accepted->lines, std::vector<std::string>{"data: x"});
}

TEST_F(EventStreamTest, CancellingEndsTheReading) {
    FakeHttpServer server([](const Received&, Reply& reply) {
        reply.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        reply.hold();
    });
    auto reading = start({url(server)});
    // Waits for the head so that the cancellation hits a reading that is waiting for body data.
    ASSERT_TRUE(until([&] { return reading->head.has_value(); }));
    reading->task.cancel();
    ASSERT_TRUE(until([&] { return reading->done; }));
    // The cancellation reaches the coroutine as an exception, which start() stores like any other
    // error.
    EXPECT_TRUE(isCancellation(reading->error));
    server.stop();
}

}  // namespace
