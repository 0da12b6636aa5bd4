/*
 * Runs SyncChannel over real loopback TCP, either against a RawPeer whose bytes the test writes
 * itself or against a second SyncChannel. A ChannelLog attached before the start records
 * readiness, messages and closes, and the tests compare that record with what was sent. Nothing
 * moves until the test runs the shared io_context, through `until`, `drain` or `advance`. Tests of
 * time limits put a virtual clock in place before they create a channel, so seconds pass without
 * waiting.
 */
#include <gtest/gtest.h>

#include "core/runtime/crypto.h"
#include "core/sync/sync_transport.h"
#include "tests/core/sync/sync_test_peers.h"

namespace {

using namespace synctest;
using brindle::Clock;
using brindle::SyncChannel;
using brindle::SyncChannelError;
using brindle::SyncTransport;
using namespace std::chrono_literals;

// A JSON object whose text is exactly `size` bytes.
std::string objectOfSize(std::size_t size) { return R"({"s":")" + std::string(size - 8, 'x') + R"("})"; }

// Both ends use the parameters made from keyOf(1) unless a test passes others, so the handshake
// succeeds by default.
struct ChannelTest : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<const brindle::SyncParameters> parameters = SyncTransport::parameters(keyOf(1));

    // The log is attached before the start so that it misses no callback. Callers declare the log
    // ahead of the channel, which makes the channel go first at the end of the test. A null `with`
    // means the fixture's own parameters.
    std::unique_ptr<SyncChannel> clientTo(const RawPeer& peer, ChannelLog& log,
                                          std::shared_ptr<const brindle::SyncParameters> with = nullptr) {
        auto channel = std::make_unique<SyncChannel>(io.get_executor(), peer.endpoint(), with ? with : parameters);
        log.attach(*channel);
        channel->start();
        return channel;
    }
    bool until(const std::function<bool()>& done) { return testsupport::runUntil(io, done); }
};

// These values are part of the protocol: a peer with another label, frame limit or service type
// could not talk to this end. The limit 0x800000 is 8,388,608 bytes, or 8 MiB.
TEST(SyncTransportParameters, ThePreSharedKeyIsHmacSha256OfTheLabelUnderThePairingKey) {
    EXPECT_EQ(SyncTransport::label.size(), 20u);
    EXPECT_EQ(SyncTransport::maxFrame, 0x800000u);
    EXPECT_EQ(SyncTransport::serviceType, "_quarrow._tcp");
    auto key = keyOf(1);
    auto psk = SyncTransport::preSharedKey(key);
    EXPECT_EQ(psk, brindle::crypto::hmacSha256(brindle::crypto::view(key), SyncTransport::label));
    EXPECT_EQ(psk.size(), 32u);
    // The key must matter: two pairings may not end up with the same pre-shared key.
    EXPECT_NE(psk, SyncTransport::preSharedKey(keyOf(2)));
}

// A body that is not a JSON object costs only its own frame. The channel stays open and takes up
// the next header where that body ended.
TEST_F(ChannelTest, FramesArriveInOrderAfterReadyAndBadBodiesAreSkipped) {
    RawPeer peer(io, parameters);
    ChannelLog log;
    auto channel = clientTo(peer, log);
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += frame(Json{{"n", i}}.dump());
    // Two frames in one write, bodies that are no object, then a hundred
    // small frames back to back and a frame of the largest size.
    peer.write(frame(R"({"a":1})") + frame(R"({"a":2})"));
    // Five bodies to skip, the last of them an array nested 70 deep, then one good object. The
    // arrival of {"a":3} shows that reading went on in step with the frames.
    peer.write(frame("[1,2]") + frame("5") + frame("not json") + frame(R"("text")") +
               frame(std::string(70, '[') + std::string(70, ']')) + frame(R"({"a":3})"));
    peer.write(burst);
    peer.write(frame(objectOfSize(SyncTransport::maxFrame)));
    // 2 objects from the first write, 1 after the skipped bodies, 100 from the burst and the
    // largest one make 104.
    ASSERT_TRUE(until([&] { return log.messages.size() == 104; })) << log.messages.size();
    EXPECT_EQ(log.ready, 1);
    EXPECT_FALSE(log.messageBeforeReady);
    EXPECT_EQ(log.messages[0], Json({{"a", 1}}));
    EXPECT_EQ(log.messages[1], Json({{"a", 2}}));
    EXPECT_EQ(log.messages[2], Json({{"a", 3}}));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(log.messages[3 + i], Json({{"n", i}}));
    // The wrapper {"s":""} takes 8 bytes of the body, which leaves 8,388,600 for the text. A body
    // of exactly the limit is still accepted.
    EXPECT_EQ(log.messages[103]["s"].get<std::string>().size(), SyncTransport::maxFrame - 8);
    EXPECT_TRUE(log.closes.empty());
}

// A wrong length ends the channel because the start of the next frame can no longer be found. It
// is reported as a plain close, just like the peer hanging up. The second argument of `frame`
// replaces the length in the header, so a two-byte body can announce 4 GiB.
TEST_F(ChannelTest, BadLengthsAndTheEndOfTheStreamCloseWithoutAnError) {
    struct Case {
        const char* what;
        std::string bytes;
        bool closeAfter;
        std::size_t messages;
    };
    const std::vector<Case> cases = {
        {"a zero length", frame("", 0), false, 0},
        {"a length past the limit", frame("{}", SyncTransport::maxFrame + 1), false, 0},
        {"the largest length", frame("{}", 0xFFFFFFFF), false, 0},
        {"a frame, then the peer's end", frame(R"({"last":true})"), true, 1},
        {"half a header, then the peer's end", "\0\0", true, 0},
    };
    for (auto& c : cases) {
        RawPeer peer(io, parameters);
        ChannelLog log;
        auto channel = clientTo(peer, log);
        peer.write(c.bytes);
        if (c.closeAfter) {
            // The peer closes only after the handshake and the expected messages, so the case
            // tests the end of an established stream.
            ASSERT_TRUE(until([&] { return peer.ready(); })) << c.what;
            until([&] { return log.messages.size() == c.messages; });
            peer.close();
        }
        ASSERT_TRUE(until([&] { return !log.closes.empty(); })) << c.what;
        EXPECT_TRUE(log.closedCleanly()) << c.what;
        EXPECT_EQ(log.messages.size(), c.messages) << c.what;
        EXPECT_TRUE(channel->isClosed());
        // A closed channel refuses to send by returning false, without a second report to the log.
        EXPECT_FALSE(channel->send(Json{{"late", true}})) << c.what;
    }
}

// The return value tells whether a message was accepted, not whether it has arrived. A refused
// message must leave no bytes in the stream and must not close the channel.
TEST_F(ChannelTest, SendWritesOneFrameEachInOrderAndRefusesWhatCannotTravel) {
    RawPeer peer(io, parameters);
    ChannelLog log;
    auto channel = clientTo(peer, log);
    // Queued before the handshake: goes out once it is done.
    EXPECT_TRUE(channel->send(Json{{"url", "http://a/b"}, {"n", 1}}));
    ASSERT_TRUE(until([&] { return log.ready == 1; }));
    EXPECT_TRUE(channel->send(Json{{"n", 2}}));
    // The text alone fills the limit and the 8 bytes around it push the body past it: 8,388,616
    // against 8,388,608.
    EXPECT_FALSE(channel->send(Json{{"s", std::string(SyncTransport::maxFrame, 'x')}}));
    // 0xC3 opens a two-byte UTF-8 character and 0x28 cannot continue it, so the text cannot be
    // written as JSON.
    EXPECT_FALSE(channel->send(Json{{"s", "\xC3\x28"}}));
    // The same wrapper with 8 fewer characters comes to exactly the limit, so this one goes out.
    EXPECT_TRUE(channel->send(Json{{"s", std::string(SyncTransport::maxFrame - 8, 'x')}}));
    // Three headers of 4 bytes with bodies of 26, 7 and 8,388,608 bytes: 8,388,653 in all. The
    // exact size check further down would catch bytes left by a refused message.
    const std::size_t expected = 4 + 26 + 4 + 7 + 4 + SyncTransport::maxFrame;
    ASSERT_TRUE(until([&] { return peer.received().size() >= expected; }));
    auto& bytes = peer.received();
    // Keys come out sorted, so "n" stands before "url" although it was given second, and the
    // slashes are not escaped.
    EXPECT_EQ(bytes.substr(4, 26), R"({"n":1,"url":"http://a/b"})");
    // The length is big-endian: 0x1a is 26. The explicit count of 4 is needed because the literal
    // contains zero bytes.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\x1a", 4));
    auto frames = framesIn(bytes);
    EXPECT_EQ(frames[1], Json({{"n", 2}}));
    EXPECT_EQ(bytes.size(), expected);
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_TRUE(log.closes.empty());
}

// The owner hears of its own close from the loop, not from inside the call, so it can call close()
// without being re-entered.
TEST_F(ChannelTest, CloseReportsOnceAndLaterCallsDoNothing) {
    RawPeer peer(io, parameters);
    ChannelLog log;
    auto channel = clientTo(peer, log);
    ASSERT_TRUE(until([&] { return log.ready == 1; }));
    channel->close();
    channel->close();
    EXPECT_TRUE(log.closes.empty());  // reported asynchronously
    ASSERT_TRUE(until([&] { return !log.closes.empty(); }));
    EXPECT_TRUE(until([&] { return peer.ended(); }));
    testsupport::drain(io);
    EXPECT_TRUE(log.closedCleanly());
    EXPECT_FALSE(channel->send(Json{{"n", 1}}));
    channel->close();
    // Running the loop dry gives a second report the chance to show up before the count is
    // checked.
    testsupport::drain(io);
    EXPECT_EQ(log.closes.size(), 1u);
}

// Once the owner has dropped the channel, its callbacks may point at things that are gone.
// Destruction therefore closes the socket but reports nothing.
TEST_F(ChannelTest, DestroyingAChannelClosesItsConnectionQuietly) {
    RawPeer peer(io, parameters);
    ChannelLog log;
    auto channel = clientTo(peer, log);
    ASSERT_TRUE(until([&] { return log.ready == 1; }));
    channel.reset();
    // Sent after the channel is gone: the frame must not reach the log.
    peer.write(frame(R"({"a":1})"));
    ASSERT_TRUE(until([&] { return peer.ended(); }));
    testsupport::drain(io);
    EXPECT_TRUE(log.closes.empty());
    EXPECT_TRUE(log.messages.empty());
}

// The server holds keyOf(1) and the client keyOf(2). Both must report a TLS error rather than a
// network error or a timeout, which is how a wrong key can be told from a bad connection. What was
// queued before the handshake is not delivered.
TEST_F(ChannelTest, EndsHoldingDifferentKeysFailTheHandshakeAsTls) {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    ChannelLog serverLog, clientLog;
    std::unique_ptr<SyncChannel> server;
    acceptor.async_accept([&](boost::system::error_code error, tcp::socket socket) {
        ASSERT_FALSE(error);
        server = std::make_unique<SyncChannel>(std::move(socket), parameters);
        serverLog.attach(*server);
        server->start();
        server->send(Json{{"never", "delivered"}});
    });
    SyncChannel client(io.get_executor(), {"127.0.0.1", acceptor.local_endpoint().port()},
                       SyncTransport::parameters(keyOf(2)));
    clientLog.attach(client);
    client.start();
    client.send(Json{{"never", "delivered"}});
    ASSERT_TRUE(until([&] { return !serverLog.closes.empty() && !clientLog.closes.empty(); }));
    EXPECT_TRUE(serverLog.closedBy(SyncChannelError::Kind::tls));
    EXPECT_TRUE(clientLog.closedBy(SyncChannelError::Kind::tls));
    EXPECT_EQ(serverLog.ready + clientLog.ready, 0);
    EXPECT_TRUE(serverLog.messages.empty() && clientLog.messages.empty());
}

// The server builds its own parameters from the same key, so an equal key is enough for the two
// ends to understand each other.
TEST_F(ChannelTest, MatchingEndsTalkBothWays) {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    ChannelLog serverLog, clientLog;
    std::unique_ptr<SyncChannel> server;
    acceptor.async_accept([&](boost::system::error_code, tcp::socket socket) {
        server = std::make_unique<SyncChannel>(std::move(socket), SyncTransport::parameters(keyOf(1)));
        serverLog.attach(*server);
        server->start();
        server->send(Json{{"from", "server"}});
    });
    // A host name instead of an address makes the channel resolve it first. On many systems
    // localhost also stands for ::1, where this acceptor does not listen.
    SyncChannel client(io.get_executor(), {"localhost", acceptor.local_endpoint().port()}, parameters);
    clientLog.attach(client);
    client.start();
    client.send(Json{{"from", "client"}});
    ASSERT_TRUE(until([&] { return serverLog.messages.size() == 1 && clientLog.messages.size() == 1; }));
    EXPECT_EQ(serverLog.messages[0], Json({{"from", "client"}}));
    EXPECT_EQ(clientLog.messages[0], Json({{"from", "server"}}));
    server->close();
    ASSERT_TRUE(until([&] { return !clientLog.closes.empty(); }));
    EXPECT_TRUE(clientLog.closedCleanly());
}

TEST_F(ChannelTest, AConnectionThatCannotBeMadeClosesWithANetworkError) {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // Binding and closing an acceptor yields a port on which nothing listens, so the connect is
    // refused.
    auto port = acceptor.local_endpoint().port();
    acceptor.close();
    SyncChannel client(io.get_executor(), {"127.0.0.1", port}, parameters);
    ChannelLog log;
    log.attach(client);
    client.start();
    ASSERT_TRUE(until([&] { return !log.closes.empty(); }));
    EXPECT_TRUE(log.closedBy(SyncChannelError::Kind::network));
}

// The announced length comes from the peer, so it must not decide how much memory is set aside
// before the bytes are there.
TEST_F(ChannelTest, AFrameGrowsAsItsBytesArriveNotToTheLengthItAnnounces) {
    // Eight peers each announce a frame of the largest size and send ten
    // bytes of it: the channels hold the bytes, not eight times 8 MiB.
    constexpr int kPeers = 8;
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::unique_ptr<ChannelLog>> logs;
    std::vector<std::unique_ptr<SyncChannel>> channels;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<RawPeer>(io, parameters));
        logs.push_back(std::make_unique<ChannelLog>());
        channels.push_back(clientTo(*peers.back(), *logs.back()));
    }
    // The handshakes are finished before the first measurement, so their allocations do not count
    // as growth.
    ASSERT_TRUE(until([&] {
        for (auto& log : logs)
            if (log->ready == 0) return false;
        return true;
    }));
    testsupport::drain(io);
    const std::size_t before = testsupport::heapInUse();
    // The complete small frame serves as a marker: once it has been reported, the channel has
    // moved on to the header with the large length.
    for (auto& peer : peers) peer->write(frame(R"({"first":true})") + frame("0123456789", SyncTransport::maxFrame));
    // The small frame arrives first; the channel then reads the next header.
    ASSERT_TRUE(until([&] {
        for (auto& log : logs)
            if (log->messages.empty()) return false;
        return true;
    }));
    testsupport::drain(io);
    const std::size_t after = testsupport::heapInUse();
    // Eight reserved frames would take 64 MiB, and even a single one would reach the limit checked
    // here. The minimum keeps the unsigned subtraction from wrapping around when the heap has
    // shrunk in between.
    EXPECT_LT(after - std::min(before, after), SyncTransport::maxFrame)
        << (after - std::min(before, after)) / 1024 << " KiB held for " << kPeers << " announced frames";
    for (auto& log : logs) EXPECT_TRUE(log->closes.empty());
}

// Two limits apply to an accepted connection: a silent one is dropped after 3 seconds, while a
// single received byte leaves it until the 10-second handshake limit. Each case looks 100 ms
// before and 100 ms after its limit.
TEST_F(ChannelTest, AnAcceptedConnectionMustSpeakWithinThreeSecondsAndHandshakeWithinTen) {
    testsupport::VirtualClock clock;
    struct Case {
        const char* what;
        std::string firstBytes;
        Clock::duration open;    // still open this long after the connection
        Clock::duration closed;  // closed by then, as timed out
    };
    const Case cases[] = {
        {"silent", "", 2900ms, 3100ms},
        {"one byte of a handshake", "\x16", 9900ms, 10100ms},
    };
    for (const auto& c : cases) {
        tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        tcp::socket peer(io);
        // The blocking connect succeeds before accept() is called because the kernel completes it
        // from the listen queue.
        peer.connect(acceptor.local_endpoint());
        SyncChannel accepted(acceptor.accept(), parameters);
        ChannelLog log;
        log.attach(accepted);
        accepted.start();
        if (!c.firstBytes.empty()) asio::write(peer, asio::buffer(c.firstBytes));
        // Lets the channel read the first byte before time moves; otherwise the 3-second limit
        // could strike first.
        testsupport::drain(io);
        EXPECT_EQ(accepted.hasHeard(), !c.firstBytes.empty()) << c.what;
        testsupport::advance(io, c.open);
        EXPECT_TRUE(log.closes.empty()) << c.what;
        // Adds only the difference: 2,900 ms plus 200 ms puts the clock at 3,100 ms.
        testsupport::advance(io, c.closed - c.open);
        ASSERT_TRUE(until([&] { return !log.closes.empty(); })) << c.what;
        EXPECT_TRUE(log.closedBy(SyncChannelError::Kind::timeout)) << c.what;
    }
}

// The connecting end has the handshake limit too. The peer accepts TCP but does not speak TLS, so
// the channel is open at 9 seconds and must have timed out by 11.
TEST_F(ChannelTest, AHandshakeThatDoesNotCompleteInTenSecondsEndsTheChannel) {
    testsupport::VirtualClock clock;
    RawPeer silent(io, parameters, /*tls=*/false);  // accepts, never answers
    ChannelLog log;
    auto channel = clientTo(silent, log);
    // Waits for the TCP connection first, so that the time that passes is spent in the handshake.
    ASSERT_TRUE(until([&] { return silent.connected(); }));
    testsupport::advance(io, 9s);
    EXPECT_TRUE(log.closes.empty());
    testsupport::advance(io, 2s);
    ASSERT_TRUE(until([&] { return !log.closes.empty(); }));
    EXPECT_TRUE(log.closedBy(SyncChannelError::Kind::timeout));
}

}  // namespace
