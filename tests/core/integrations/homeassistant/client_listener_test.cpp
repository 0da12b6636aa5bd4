// The client's event listener against the fake server: the handshake, the
// 0.4-second change window, reconnecting, replacing and stopping the socket,
// and the connection record's life (adopt, disconnect, info).
#include "tests/core/integrations/homeassistant/ha_fixture.h"

#include "core/runtime/files.h"
#include "tests/support/scoped_env.h"

namespace hatest {
namespace {

TEST_F(HomeAssistantTest, TheSocketAuthenticatesWithTheTokenAndSubscribesToStateChanges) {
    makeConnected();
    waitSubscribed();
    auto messages = server.socketMessages();
    // Exactly two messages, in this order: the token has to be sent before the subscription.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (Json{{"type", "auth"}, {"access_token", "test-token"}}));
    EXPECT_EQ(messages[1], (Json{{"id", 1}, {"type", "subscribe_events"}, {"event_type", "state_changed"}}));
}

TEST_F(HomeAssistantTest, ABurstOfWatchedChangesGivesOneNoticeFourTenthsOfASecondAfterItsStart) {
    makeConnected();
    service->watch({"light.a"});
    waitSubscribed();
    auto start = Clock::now();
    server.pushEvent("light.a");
    // The client must have read the event before the clock moves, or the window would start late
    // and the times below would not hold.
    waitRead(1);
    testsupport::advance(io, 100ms);
    server.pushEvent("light.a");
    waitRead(2);
    // Now at 350 ms. The second event at 100 ms joined the open window without extending it, so
    // the notice is still due at 400 ms, not at 500 ms.
    testsupport::advance(io, 250ms);
    EXPECT_TRUE(changes.empty());
    testsupport::advance(io, 50ms);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0] - start, 400ms);

    testsupport::advance(io, 100ms);
    server.pushEvent("light.a");  // at 0.5 s
    waitRead(3);
    // The event at 500 ms opened a new window. At 850 ms nothing more has come, and the last 50 ms
    // bring the second notice at 900 ms.
    testsupport::advance(io, 350ms);
    EXPECT_EQ(changes.size(), 1u);
    testsupport::advance(io, 50ms);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1] - start, 900ms);
}

TEST_F(HomeAssistantTest, MessagesThatNameNoWatchedEntityGiveNoNotice) {
    makeConnected();
    service->watch({"light.a"});
    waitSubscribed();
    server.pushEvent("light.b");
    // This one does name the watched entity, but in a binary frame, which the listener passes
    // over.
    server.pushBinary(fakes::FakeHomeAssistant::event("light.a"));
    server.push("not json");
    server.push("[1, 2]");
    server.push(R"({"event": {"data": {"entity_id": 5}}})");
    server.push(R"({"id": 1, "type": "result", "success": true})");
    // Waiting for all six makes sure that each message was read and ignored, not merely still on
    // its way.
    waitRead(6);
    // An empty set replaces the earlier one, so even light.a no longer counts.
    service->watch({});
    server.pushEvent("light.a");
    waitRead(7);
    // Well past the 0.4-second window, so a notice that was merely delayed would have shown up.
    testsupport::advance(io, 1s);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(server.subscribedSockets(), 1u) << "the socket stays open";
}

TEST_F(HomeAssistantTest, APendingNoticeOutlivesADisconnect) {
    makeConnected();
    service->watch({"climate.a"});
    waitSubscribed();
    auto start = Clock::now();
    server.pushEvent("climate.a");
    waitRead(1);
    testsupport::advance(io, 100ms);
    // Falls inside the window opened 100 ms earlier. The timer keeps running and the notice comes
    // at its original time, although the record is erased and the socket closed.
    service->disconnect();
    testsupport::advance(io, 300ms);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0] - start, 400ms);
    waitFor([&] { return server.closeCodes().size() == 1; }, "the close");
    // 1001 is the WebSocket code for going away.
    EXPECT_EQ(server.closeCodes()[0], 1001);
    EXPECT_FALSE(store->read());
}

// Drops the socket from the server's side and waits until both ends know.
void dropAndSettle(fakes::FakeHomeAssistant& server, asio::io_context& io, std::size_t ended) {
    // The argument ended is the total number of sockets closed so far, this one included, because
    // the wait below compares for equality.
    server.dropSockets();
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return server.closeCodes().size() == ended; }, 60s));
    // The server has seen the close at this point. Draining lets the client handle it too, so its
    // reconnect wait starts before the test moves the clock.
    testsupport::drain(io);
}

TEST_F(HomeAssistantTest, AFailedSocketIsOpenedAgainFifteenSecondsLater) {
    makeConnected();
    waitSubscribed();
    dropAndSettle(server, io, 1);
    auto dropped = Clock::now();
    // Just short of the 15 seconds. The next 200 ms carry the clock to 15.1 s, which is why the
    // check below allows that much.
    testsupport::advance(io, 14900ms);
    EXPECT_EQ(server.socketsOpened(), 1u);
    testsupport::advance(io, 200ms);
    waitSubscribed();
    ASSERT_EQ(server.socketsOpened(), 2u);
    auto after = server.socketTimes()[1] - dropped;
    EXPECT_GE(after, 15s);
    EXPECT_LE(after, 15100ms);
}

TEST_F(HomeAssistantTest, TheTenSecondLimitCoversTheHandshakeButNotAQuietSubscribedSocket) {
    // The server accepts the socket but stays silent, so the handshake cannot get under way.
    server.setGreeting(false);
    makeConnected();
    waitFor([&] { return server.socketsOpened() == 1; }, "the socket");
    // At 9.9 s the socket is still open, and at 10.1 s the limit has passed and the client gives
    // it up.
    testsupport::advance(io, 9900ms);
    EXPECT_TRUE(server.closeCodes().empty());
    testsupport::advance(io, 200ms);
    waitFor([&] { return server.closeCodes().size() == 1; }, "the silent socket to be given up");
    testsupport::drain(io);

    server.setGreeting(true);
    testsupport::advance(io, 15s);
    waitSubscribed();
    // Six times the limit with no traffic. The counts below show that the subscribed socket was
    // neither closed nor replaced.
    testsupport::advance(io, 60s, 1s);
    EXPECT_EQ(server.socketsOpened(), 2u);
    EXPECT_EQ(server.closeCodes().size(), 1u);
    EXPECT_EQ(server.subscribedSockets(), 1u);
}

TEST_F(HomeAssistantTest, ARefusedTokenIsRetriedEveryFifteenSecondsWhileTheRecordIsSaved) {
    makeService(record(server.baseUrl(), "stale"));
    waitFor([&] { return server.closeCodes().size() == 1; }, "the refusal");
    testsupport::drain(io);
    // The first refusal came without waiting. Attempts 2 and 3 each follow a further 15 seconds,
    // and the total of closed sockets grows by one each time.
    for (std::size_t attempt = 2; attempt <= 3; ++attempt) {
        testsupport::advance(io, 15s);
        waitFor([&] { return server.closeCodes().size() == attempt; }, "the next attempt");
        testsupport::drain(io);
    }
    EXPECT_EQ(server.socketsOpened(), 3u);
    // Being connected means that a record is saved, not that a socket is working, so refused
    // tokens do not change it.
    EXPECT_TRUE(service->isConnected());
}

TEST_F(HomeAssistantTest, DisconnectDuringTheWaitCancelsTheReconnect) {
    makeConnected();
    waitSubscribed();
    dropAndSettle(server, io, 1);
    testsupport::advance(io, 5s);
    service->disconnect();
    // This reaches 25 s after the drop, past the 15 s mark where the reconnect would have
    // happened.
    testsupport::advance(io, 20s);
    EXPECT_EQ(server.socketsOpened(), 1u);
    EXPECT_FALSE(service->isConnected());
}

TEST_F(HomeAssistantTest, ListeningAgainClosesTheOldSocketWithGoingAwayAndItsRunEnds) {
    makeConnected();
    waitSubscribed();
    auto again = run(service->connect(server.baseUrl(), "test-token"));
    ASSERT_TRUE(again.value) << again.error.value_or("");
    waitFor([&] { return server.closeCodes().size() == 1 && server.subscribedSockets() == 1; }, "the new socket");
    EXPECT_EQ(server.closeCodes()[0], 1001);
    // Longer than the 15-second wait, so an old run that was still alive would have opened a third
    // socket by now.
    testsupport::advance(io, 16s);
    EXPECT_EQ(server.socketsOpened(), 2u) << "the old run did not reconnect";
    service->watch({"light.a"});
    server.pushEvent("light.a");
    waitRead(1);
    testsupport::advance(io, 400ms);
    // One notice, not two: the replaced run no longer listens.
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(HomeAssistantTest, AMessageOverSixteenMebibytesFailsTheSocket) {
    makeConnected();
    waitSubscribed();
    // 16 shifted left by 20 is 16,777,216 bytes, and the extra one puts the message just over the
    // limit.
    server.push(std::string((16u << 20) + 1, 'x'));
    waitFor([&] { return server.closeCodes().size() == 1; }, "the failed socket");
    testsupport::drain(io);
    testsupport::advance(io, 15s);
    waitSubscribed();
    EXPECT_EQ(server.socketsOpened(), 2u);
}

TEST(HomeAssistantSecureSocket, AnHttpsAddressListensOverWss) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    auto identity = fakes::TlsIdentity::selfSigned("localhost");
    testsupport::TempDir temp;
    files::writeAtomic(temp / "trust.pem", identity.certificatePem);
    // OpenSSL looks up its default trusted certificates through this variable, so it has to be set
    // before the service connects.
    testsupport::ScopedEnv trust("SSL_CERT_FILE", (temp / "trust.pem").string());
    fakes::FakeHomeAssistant server({.tls = identity});
    // The address uses localhost because the certificate was issued for that name. A saved record
    // is enough to start listening, with no call to connect.
    auto store = std::make_shared<MemorySecretStore>(homeassistant::encode(
        homeassistant::Config{"https://localhost:" + std::to_string(server.port()), "test-token"}));
    auto service = HomeAssistantService::create(io.get_executor(), store);
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return server.subscribedSockets() == 1; }, 60s));
}

TEST_F(HomeAssistantTest, ARecordThatDoesNotDecodeMeansNoConnectionAndStays) {
    // An empty text, JSON that is no object, and an object whose token is a number.
    for (std::string stored : {"", "[]", R"({"url": "http://a", "token": 1})"}) {
        makeService(stored);
        EXPECT_FALSE(service->isConnected());
        EXPECT_EQ(service->info(), (Json{{"connected", false}}));
        EXPECT_FALSE(service->shareable());
        EXPECT_EQ(store->read(), stored);
        EXPECT_EQ(store->writes, 0);
    }
    EXPECT_EQ(server.socketsOpened(), 0u);
}

TEST_F(HomeAssistantTest, AdoptTakesOverChangedRecordsOnlyAndDropsMissingOnes) {
    makeService(std::nullopt);
    service->adopt(std::nullopt);
    EXPECT_EQ(store->writes, 0);

    // The empty name is kept as it is in the shareable record, while info shows "Home Assistant"
    // in its place.
    Json shared{{"url", server.baseUrl()}, {"token", "test-token"}, {"name", ""}, {"version", "1"}};
    service->adopt(shared);
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(service->info(),
              (Json{{"connected", true}, {"url", server.baseUrl()}, {"name", "Home Assistant"}, {"version", "1"}}));
    EXPECT_EQ(service->shareable(),
              (Json{{"url", server.baseUrl()}, {"token", "test-token"}, {"name", ""}, {"version", "1"}}));
    waitSubscribed();
    shared["version"] = "2";
    service->adopt(shared);
    EXPECT_EQ(store->writes, 1) << "only the version differs";

    // Without a token the record does not decode, and it is treated like a missing one: the
    // connection is dropped and the saved record erased.
    service->adopt(Json{{"url", server.baseUrl()}});
    EXPECT_FALSE(service->isConnected());
    EXPECT_FALSE(store->read());
    waitFor([&] { return server.closeCodes().size() == 1; }, "the close");
    EXPECT_EQ(server.closeCodes()[0], 1001);
    service->disconnect();
    // One write for the adopted record, one for the erasure by the record without a token, and one
    // for this disconnect, although nothing was left to erase.
    EXPECT_EQ(store->writes, 3) << "every disconnect writes the erasure";
}

}  // namespace
}  // namespace hatest
