/*
 * Tests SyncClient against a real SyncServer on loopback, with both ends sharing an in-memory
 * DNS-SD. The server advertises its pairing's id there, the client browses for it, connects with
 * the key and hands each received state to its host. `Mac` records what reaches the server, while
 * the fixture records the client's statuses and states, and the tests compare these logs. A
 * fixture client exists only after `make`, which also reads the environment, so settings come
 * first. Where the 3-second retry matters, a virtual clock is created ahead of the two ends and
 * moved by hand.
 */
#include "core/sync/sync_client.h"

#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "core/sync/sync_server.h"
#include "tests/core/platform/dnssd/fake_dns_sd.h"
#include "tests/core/sync/sync_test_peers.h"

namespace brindle {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of the
// type. It makes failed comparisons print the kind's number and the message.
void PrintTo(const SyncClientStatus& status, std::ostream* out) {
    *out << static_cast<int>(status.kind) << (status.message.empty() ? "" : " " + status.message);
}
}  // namespace brindle

namespace {

using namespace synctest;
using brindle::SyncClient;
using brindle::SyncEndpoint;
using brindle::SyncPairing;
using brindle::SyncServer;
using brindle::SyncState;
using Kind = brindle::SyncClientStatus::Kind;
using namespace std::chrono_literals;

brindle::SyncClientStatus status(Kind kind, std::string message = {}) { return {kind, std::move(message)}; }

std::string refusal(const std::string& name) { return name + std::string(SyncClient::kRefusedText); }

// The Mac's end, advertised in the in-memory DNS-SD, recording what phones ask.
struct Mac {
    // The server's callbacks hold `this`, so a Mac must stay where it was built. The store starts
    // empty unless a test hands in one with a pairing.
    Mac(asio::io_context& io, const std::shared_ptr<testsupport::FakeDnsSd>& dns,
        std::shared_ptr<brindle::SecretStore> store = std::make_shared<brindle::MemorySecretStore>(std::nullopt))
        : server(io.get_executor(), std::move(store), {dns->factory(), asio::ip::make_address("127.0.0.1")}) {
        // The snapshot is taken from `state` at each call, so a test can change `state` and then
        // broadcast it.
        server.snapshot = [this] { return state; };
        server.onShowQR = [this](std::optional<std::string> content, const std::string&) { qrs.push_back(content); };
        server.onCatalog = [this](const std::vector<Json>& devices, const std::string&) {
            catalogs.push_back(devices);
        };
    }
    SyncServer server;
    SyncState state{"Studio", "r1", std::string("{\"rooms\":[]}"), "", false, std::nullopt};
    std::vector<std::optional<std::string>> qrs;
    std::vector<std::vector<Json>> catalogs;
};

// The two logs grow over the whole test. Tests clear `statuses` where only the next steps matter.
struct ClientTest : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<testsupport::FakeDnsSd> dns = std::make_shared<testsupport::FakeDnsSd>();
    std::shared_ptr<brindle::MemorySecretStore> store = std::make_shared<brindle::MemorySecretStore>(std::nullopt);
    std::map<std::string, std::string> environment;
    std::unique_ptr<SyncClient> client;
    std::vector<brindle::SyncClientStatus> statuses;
    std::vector<SyncState> states;

    // Can be called again to stand for a restart of the app: the store and the environment stay,
    // and the client is built anew from them.
    void make() {
        brindle::SyncClientBuilders builders;
        builders.dnsSd = dns->factory();
        // Looks in the test's own map, so variables of the real process have no influence.
        builders.environment = [this](const std::string& name) -> std::optional<std::string> {
            auto it = environment.find(name);
            if (it == environment.end()) return std::nullopt;
            return it->second;
        };
        client = std::make_unique<SyncClient>(io.get_executor(), store, builders);
        // Attached after construction, so a status set by the constructor is not in the log. Tests
        // read that one from status().
        client->onStatus = [this] { statuses.push_back(client->status()); };
        client->onState = [this](const SyncState& state) { states.push_back(state); };
    }
    bool until(const std::function<bool()>& done) { return testsupport::runUntil(io, done); }
    // The condition is never true, so the loop runs until the 300 ms limit. It gives something
    // unwanted time to happen before a test asserts that it did not.
    void settle() {
        testsupport::runUntil(
            io, [] { return false; }, 300ms);
    }
    // A client paired with a newly enabled Mac and connected to it, its
    // status log cleared; whether it connected.
    bool connectTo(Mac& mac) {
        // Enabling creates the pairing the client needs, so it comes first. Only the status log is
        // cleared afterwards: the state from this first connection still counts in `states`.
        auto pairing = mac.server.enable("Studio");
        make();
        client->pair(pairing);
        client->start();
        bool connected = until([&] { return client->isConnected(); });
        statuses.clear();
        return connected;
    }
};

// The cases fit a text cut at its colons with empty parts dropped: exactly two parts must remain,
// and the second must be a number up to 65535. That is why "mac.local::7000" passes, while
// "[::1]:7000" leaves three parts and fails. A number too long for an integer is refused rather
// than wrapped.
TEST(SyncClientEndpoint, TheEndpointSettingIsHostColonPort) {
    struct Case {
        std::string text;
        std::optional<SyncEndpoint> endpoint;
    };
    const std::vector<Case> cases = {
        {"mac.local:7000", SyncEndpoint{"mac.local", 7000}},
        {"10.0.0.2:65535", SyncEndpoint{"10.0.0.2", 65535}},
        {"mac.local::7000", SyncEndpoint{"mac.local", 7000}},
        {"mac.local:7000:", SyncEndpoint{"mac.local", 7000}},
        {"mac.local:x7", std::nullopt},
        {"mac.local:65536", std::nullopt},
        {"mac.local:99999999999999999999", std::nullopt},
        {"7000", std::nullopt},
        {"a:b:7000", std::nullopt},
        {"[::1]:7000", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(SyncClient::parseEndpoint(c.text), c.endpoint) << c.text;
}

// Creation may read but not act: the host decides when the search begins.
TEST_F(ClientTest, CreationReadsThePairingAndTheEndpointAndStartsNothing) {
    store->write(std::string("not a pairing"));
    environment["QUARROW_SYNC_ENDPOINT"] = "mac.local:7000";
    make();
    EXPECT_EQ(client->status(), status(Kind::unpaired));
    EXPECT_FALSE(client->isPaired());
    // A record that cannot be read counts as no pairing, but it is left in the store as it was.
    EXPECT_EQ(store->read(), std::string("not a pairing"));
    EXPECT_EQ(client->fixedEndpoint, (SyncEndpoint{"mac.local", 7000}));

    auto pairing = SyncPairing::generate("Studio");
    store->write(pairing.stored());
    environment["QUARROW_SYNC_ENDPOINT"] = "mac.local";
    make();
    // With a pairing the status is searching from the beginning, although no browse runs before
    // start().
    EXPECT_EQ(client->status(), status(Kind::searching));
    EXPECT_TRUE(client->isPaired());
    EXPECT_EQ(client->pairing(), pairing);
    // A setting without a port is ignored, which leaves the client to find its Mac by browsing.
    EXPECT_FALSE(client->fixedEndpoint);
    settle();
    EXPECT_EQ(dns->browsesRunning(), 0);
    EXPECT_TRUE(statuses.empty());
}

// The id in the TXT record picks the Mac, not the service name: two other services of the same
// type are on offer and must be passed over.
TEST_F(ClientTest, FindsItsMacByTheTxtIdConnectsAndHandsOverEveryState) {
    Mac mac(io, dns);
    auto pairing = mac.server.enable("Studio");
    // Services of the same type that are not this Mac: no id, another id.
    dns->advertise("No Id", "_quarrow._tcp", testsupport::FakeDnsSd::at("127.0.0.1", 9));
    dns->advertise("Other Mac", "_quarrow._tcp", testsupport::FakeDnsSd::at("127.0.0.1", 9, {{"id", "other"}}));
    make();
    client->deviceName = "Ann's iPhone";
    // Goes through the link, as a phone that scanned the code would, so the link has to carry the
    // whole pairing.
    client->pair(*SyncPairing::fromLink(pairing.link()));
    EXPECT_EQ(brindle::loadPairing(*store), pairing);
    client->start();
    // A second start must change nothing; another search would show up as extra entries in the
    // status log.
    client->start();
    ASSERT_TRUE(until([&] { return states.size() == 1; }));
    EXPECT_EQ(statuses, (std::vector{status(Kind::searching), status(Kind::connecting), status(Kind::connected)}));
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(states[0], mac.state);  // "rev" was "": the plan came
    EXPECT_EQ(mac.server.connectedDevices(), std::vector<std::string>{"Ann's iPhone"});

    // Every state reaches the host; the status changes only once.
    mac.state.revision = "r2";
    // The first broadcast brings a revision this phone has not had, so the plan goes along. The
    // second repeats r2 and leaves the plan out.
    mac.server.broadcast();
    mac.server.broadcast();
    ASSERT_TRUE(until([&] { return states.size() == 3; }));
    EXPECT_EQ(states[1].plan, mac.state.plan);
    EXPECT_FALSE(states[2].plan);
    EXPECT_EQ(statuses.size(), 3u);

    // refresh while connected: another hello on the same channel, with the
    // revision the host holds, so the plan stays home.
    client->planRevision = [] { return std::optional<std::string>("r2"); };
    // The count of statuses checked below stays at 3, which shows that no new connection was made.
    client->refresh();
    ASSERT_TRUE(until([&] { return states.size() == 4; }));
    EXPECT_FALSE(states[3].plan);
    EXPECT_EQ(statuses.size(), 3u);
}

// After a loss the client does not browse at once but waits 3 seconds, so a Mac that is away is
// not asked without pause.
TEST_F(ClientTest, ALostConnectionSearchesAgainThreeSecondsLater) {
    testsupport::VirtualClock clock;
    Mac mac(io, dns);
    ASSERT_TRUE(connectTo(mac));
    // Stopping the server closes the channel from the far end, which the client reports as
    // searching before the wait begins.
    mac.server.stop();
    ASSERT_TRUE(until([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, std::vector{status(Kind::searching)});
    mac.server.start();
    // The Mac is already back, yet at 2.9 seconds no browse runs. The next 200 ms bring the clock
    // to 3.1 seconds and past the retry.
    testsupport::advance(io, 2900ms);
    EXPECT_EQ(client->status(), status(Kind::searching));
    EXPECT_EQ(dns->browsesRunning(), 0);
    testsupport::advance(io, 200ms);
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    // One state from each of the two connections.
    EXPECT_EQ(states.size(), 2u);

    // stop: the channel closes without touching the client, no retry follows.
    statuses.clear();
    client->stop();
    EXPECT_EQ(client->status(), status(Kind::searching));
    EXPECT_EQ(statuses, std::vector{status(Kind::searching)});
    ASSERT_TRUE(until([&] { return mac.server.connectedDevices().empty(); }));
    // Longer than three retry delays: a timer that survived stop() would have started a search by
    // now.
    testsupport::advance(io, 10s);
    EXPECT_EQ(statuses.size(), 1u);
    EXPECT_EQ(dns->browsesRunning(), 0);
}

// A failed browse uses the same 3-second retry as a lost connection. The status stays as it is,
// because for the host the client is still searching.
TEST_F(ClientTest, AFailedBrowseSearchesAgainThreeSecondsLaterKeepingTheStatus) {
    testsupport::VirtualClock clock;
    Mac mac(io, dns);
    auto pairing = mac.server.enable("Studio");
    // No daemon: the browse fails at once, and again at each retry.
    dns->refuseBrowses = true;
    make();
    client->pair(pairing);
    client->start();
    testsupport::drain(io);
    EXPECT_EQ(dns->browsesStarted, 1);
    EXPECT_EQ(dns->browsesRunning(), 0);
    // Moves past the first retry, which fails as well. Only one status has been logged despite two
    // browses.
    testsupport::advance(io, 3100ms);
    EXPECT_EQ(dns->browsesStarted, 2);
    EXPECT_EQ(statuses, std::vector{status(Kind::searching)});

    // The daemon is back: the next retry finds the Mac.
    dns->refuseBrowses = false;
    // The clock now stands at 5.8 seconds, short of the second retry at about 6. The following 400
    // ms take it to 6.2.
    testsupport::advance(io, 2700ms);
    EXPECT_EQ(dns->browsesStarted, 2);
    testsupport::advance(io, 400ms);
    ASSERT_TRUE(until([&] { return client->isConnected(); }));

    // The daemon goes away while the client browses after a lost
    // connection: that browse fails, and the search goes on 3 s later.
    mac.server.stop();
    ASSERT_TRUE(until([&] { return client->status() == status(Kind::searching); }));
    // The server is still stopped, so this browse finds nothing and stays open, ready to be failed
    // while it runs.
    testsupport::advance(io, 3100ms);
    ASSERT_EQ(dns->browsesRunning(), 1);
    int started = dns->browsesStarted;
    statuses.clear();
    dns->failBrowses();
    testsupport::drain(io);
    EXPECT_EQ(dns->browsesRunning(), 0);
    // The Mac returns while no browse runs, so only the retry can find it.
    mac.server.start();
    testsupport::advance(io, 3100ms);
    EXPECT_EQ(dns->browsesStarted, started + 1);
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    EXPECT_EQ(statuses, (std::vector{status(Kind::connecting), status(Kind::connected)}))
        << "the failed browse changed no status";
}

// A refused key is not final: the client shows the reason and keeps trying, as the Mac may yet
// accept it.
TEST_F(ClientTest, AMacHoldingAnotherKeyFailsWithThePairingsNameEveryThreeSeconds) {
    testsupport::VirtualClock clock;
    Mac mac(io, dns);
    mac.server.start(false);
    mac.server.reset("Studio");
    // The port is known only once the server has started. With this setting the client connects
    // directly, since this server is not advertised.
    environment["QUARROW_SYNC_ENDPOINT"] = "127.0.0.1:" + std::to_string(*mac.server.port());
    make();
    // The refusal must name "Old Mac", from the phone's own pairing, and not "Studio", the name
    // given to the server.
    auto mine = SyncPairing::generate("Old Mac");
    client->pair(mine);
    client->start();
    ASSERT_TRUE(until([&] { return client->status().kind == Kind::failed; }));
    EXPECT_EQ(client->status(), status(Kind::failed, refusal("Old Mac")));
    // Spells the sentence out, as `refusal` builds it from the client's own constant and would
    // follow a change to it.
    EXPECT_EQ(client->status().message,
              "Old Mac did not accept this pairing. Pair again from the Mac's menu: Pair iPhone…");
    testsupport::advance(io, 3100ms);
    ASSERT_TRUE(until([&] { return statuses.size() >= 5; }));
    // The retry goes from failed straight to connecting, with no searching in between, so the
    // reason stays visible while the client waits.
    EXPECT_EQ(statuses,
              (std::vector{status(Kind::searching), status(Kind::connecting), status(Kind::failed, refusal("Old Mac")),
                           status(Kind::connecting), status(Kind::failed, refusal("Old Mac"))}));
    EXPECT_TRUE(mac.server.connectedDevices().empty());

    // Browsing after a refusal keeps the refusal text up.
    client->fixedEndpoint.reset();
    // Without the fixed address a refresh has to browse. Nothing is advertised, so the browse
    // stays open and the refusal text must survive it.
    client->refresh();
    settle();
    EXPECT_EQ(client->status(), status(Kind::failed, refusal("Old Mac")));
    EXPECT_EQ(dns->browsesRunning(), 1);
}

// The id is public and proves nothing; only the key does. A service that refused must not keep the
// phone from another one with the same id.
TEST_F(ClientTest, AnImpostorWithThePublicIdIsPassedOverAfterItRefused) {
    testsupport::VirtualClock clock;
    Mac real(io, dns);
    auto pairing = real.server.enable("Studio");
    // The impostor copies the public id (it is in the TXT record) but not
    // the key, and is found first.
    auto copied = std::make_shared<brindle::MemorySecretStore>(
        SyncPairing{pairing.id, "Studio", SyncPairing::generate("x").key}.stored());
    // The real server leaves and comes back after the impostor, which puts the impostor first in
    // the list. Each wait for isAdvertised() secures that order.
    real.server.stop();
    Mac fake(io, dns, copied);
    fake.server.start();
    ASSERT_TRUE(until([&] { return fake.server.isAdvertised(); }));
    real.server.start();
    ASSERT_TRUE(until([&] { return real.server.isAdvertised(); }));
    ASSERT_EQ(dns->published().size(), 2u);
    EXPECT_EQ(dns->published()[0].port, *fake.server.port());

    make();
    client->pair(pairing);
    client->start();
    // The first attempt goes to the impostor and fails for its different key. The retry 3 seconds
    // later has to choose the other service.
    ASSERT_TRUE(until([&] { return client->status().kind == Kind::failed; }));
    testsupport::advance(io, 3100ms);
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    EXPECT_EQ(real.server.connectedDevices(), std::vector<std::string>{"iPhone"});

    // Once the real Mac has answered, a lost connection goes back to it.
    real.server.stop();
    real.server.start();
    // The restart cost the phone its connection, so it waits out the retry again. It must then
    // return to the real Mac although the impostor is still on offer.
    testsupport::advance(io, 3100ms);
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    EXPECT_EQ(real.server.connectedDevices(), std::vector<std::string>{"iPhone"});
    EXPECT_TRUE(fake.server.connectedDevices().empty());
}

// Requests made while unconnected are kept, one of each sort, and a later one replaces the
// earlier. A false return means not sent yet, not lost.
TEST_F(ClientTest, QrRequestsAndCataloguesWaitForTheConnection) {
    Mac mac(io, dns);
    auto pairing = mac.server.enable("Studio");
    make();
    client->pair(pairing);
    EXPECT_FALSE(client->showQR("first"));
    EXPECT_FALSE(client->showQR("WIFI:S:home;;"));  // only the last one waits
    client->sendCatalog({Json{{"id", "old"}}});
    // The list replaces the one before as a whole, so "old" must not reach the Mac.
    client->sendCatalog({Json{{"id", "a"}}, Json{{"id", "b"}}});
    bool flushedBeforeState = false;
    // On the first state this sends a request that clears the code. It comes after the waiting one
    // in the Mac's log, which shows that the waiting one went out earlier.
    client->onState = [&](const SyncState& state) {
        // What waited has gone out on the channel before the host hears.
        if (states.empty()) flushedBeforeState = client->showQR(std::nullopt);
        states.push_back(state);
    };
    client->start();
    ASSERT_TRUE(until([&] { return mac.qrs.size() == 2 && mac.catalogs.size() == 1; }));
    // Extra time for a surplus request, such as "first", to arrive before the exact lists are
    // compared.
    settle();
    EXPECT_TRUE(flushedBeforeState);
    EXPECT_EQ(mac.qrs, (std::vector<std::optional<std::string>>{"WIFI:S:home;;", std::nullopt}));
    EXPECT_EQ(mac.catalogs, (std::vector<std::vector<Json>>{{Json{{"id", "a"}}, Json{{"id", "b"}}}}));

    // unpair: record erased, QR request dropped, catalogue kept.
    client->stop();
    EXPECT_FALSE(client->showQR("dropped"));
    client->sendCatalog({Json{{"id", "kept"}}});
    // A QR request was meant for the Mac of the old pairing and goes with it, while the catalogue
    // describes the phone's devices and suits the next Mac too.
    client->unpair();
    EXPECT_EQ(client->status(), status(Kind::unpaired));
    EXPECT_FALSE(store->read());
    client->pair(pairing);
    client->start();
    ASSERT_TRUE(until([&] { return mac.catalogs.size() == 2; }));
    settle();
    EXPECT_EQ(mac.catalogs[1], (std::vector<Json>{Json{{"id", "kept"}}}));
    // Still the two from before: "dropped" did not come through.
    EXPECT_EQ(mac.qrs.size(), 2u);
}

// start() without a pairing is remembered, so pairing later begins the search with no second
// start.
TEST_F(ClientTest, StartWithoutAPairingWaitsAndPairingThenSearchesAtOnce) {
    Mac mac(io, dns);
    auto pairing = mac.server.enable("Studio");
    make();
    client->start();
    settle();
    EXPECT_EQ(dns->browsesRunning(), 0);
    EXPECT_TRUE(statuses.empty());
    client->pair(pairing);
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    EXPECT_EQ(statuses.front(), status(Kind::searching));
}

// A write that is lost raises no error by itself, so the client can notice only by reading the
// store back. Without that, the phone would seem paired until its next launch.
TEST_F(ClientTest, APairingWriteThatDoesNotPersistReachesTheHost) {
    struct LosingStore : brindle::MemorySecretStore {
        LosingStore() : MemorySecretStore(std::nullopt) {}
        // Drops the record, so read() goes on returning the empty value from construction.
        void write(const std::optional<brindle::SecretBytes>&) override {}
    };
    auto losing = std::make_shared<LosingStore>();
    brindle::SyncClientBuilders builders;
    builders.dnsSd = dns->factory();
    builders.environment = [](const std::string&) { return std::nullopt; };
    SyncClient lost(io.get_executor(), losing, builders);
    EXPECT_THROW(lost.pair(SyncPairing::generate("Studio")), brindle::ServiceFailure);
    // The failed pair() leaves the client unpaired, in agreement with the store.
    EXPECT_FALSE(lost.isPaired());
    EXPECT_EQ(lost.status(), status(Kind::unpaired));
}

TEST_F(ClientTest, DestroyingAConnectedClientClosesItsChannelQuietly) {
    Mac mac(io, dns);
    ASSERT_TRUE(connectTo(mac));
    // reset() empties the pointer before the destructor runs. A status callback at that moment
    // would go through the null `client`, so destruction has to be silent.
    client.reset();
    // The server noticing the loss shows that the connection was really closed, not just
    // forgotten.
    ASSERT_TRUE(until([&] { return mac.server.connectedDevices().empty(); }));
    EXPECT_TRUE(statuses.empty());
}

}  // namespace
