/*
 * Runs a SyncServer against phones that connect over loopback with real SyncChannels, while a fake
 * DNS-SD records what is published and an in-memory store holds the pairing. ServerTest ties them
 * to one io_context: make installs the host callbacks, enable starts listening, and phone or
 * greeted then connects to the server's current port. Network effects appear only once a test
 * pumps the io_context through until, settle or the clock helpers, whereas calls such as disable
 * and broadcast also have effects that are checked at once. The snapshot callback reads the
 * fixture's state field, so a test changes that field and broadcasts to send something new.
 */
#include "core/sync/sync_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/runtime/errors.h"
#include "tests/core/platform/dnssd/fake_dns_sd.h"
#include "tests/core/sync/sync_test_peers.h"

namespace {

using namespace synctest;
using brindle::SyncChannel;
using brindle::SyncChannelError;
using brindle::SyncPairing;
using brindle::SyncServer;
using brindle::SyncState;
using brindle::SyncTransport;
using namespace std::chrono_literals;

// A secret store that counts its writes and can be told to lose them.
class CountingStore : public brindle::SecretStore {
public:
    explicit CountingStore(std::optional<std::string> data = std::nullopt) : data_(std::move(data)) {}
    std::optional<brindle::SecretBytes> read() const override { return data_; }
    // A lost write still counts and returns normally, so a caller can learn of the loss only by
    // reading the record back.
    void write(const std::optional<brindle::SecretBytes>& value) override {
        ++writes;
        if (!loseWrites) data_ = value;
    }
    std::optional<brindle::SecretStamp> stamp() const override { return std::nullopt; }
    int writes = 0;
    bool loseWrites = false;

private:
    std::optional<std::string> data_;
};

// Shuts down the listening socket bound to `port` in this process, which
// fails the accept waiting on it.
bool breakListener(std::uint16_t port) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return false;
    bool done = false;
    while (auto* entry = readdir(dir)) {
        // The entries are named by descriptor number. "." and ".." become 0, which does no harm
        // because descriptor 0 has to pass the same socket checks as the others.
        int fd = atoi(entry->d_name);
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        // Connections accepted from a listener share its local port, so the port alone would also
        // match the phones' sockets. SO_ACCEPTCONN is set only on a listening socket, which keeps
        // those connections out of it.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
        std::uint16_t bound = address.ss_family == AF_INET
                                  ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        // shutdown makes the pending accept fail but leaves the descriptor open, so its owner can
        // still close it. Closing it here could let the number be reused while the owner still
        // holds it.
        if (bound == port) done = ::shutdown(fd, SHUT_RDWR) == 0;
    }
    closedir(dir);
    return done;
}

struct Phone {
    std::unique_ptr<SyncChannel> channel;
    ChannelLog log;
    // Parses the whole log again on each call and skips messages that are no state, so its size is
    // the number of states received so far.
    std::vector<SyncState> states() const {
        std::vector<SyncState> out;
        for (auto& message : log.messages)
            if (auto state = SyncState::fromMessage(message)) out.push_back(*state);
        return out;
    }
    // Whether the nth state message carried a plan.
    bool hadPlan(std::size_t n) const { return log.messages.at(n).contains("plan"); }
};

struct ServerTest : ::testing::Test {
    // Declared first and therefore destroyed last, so the executor outlives the server and its
    // connections.
    asio::io_context io;
    std::shared_ptr<testsupport::FakeDnsSd> dns = std::make_shared<testsupport::FakeDnsSd>();
    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
    std::unique_ptr<SyncServer> server;
    int peersChanged = 0;
    std::vector<std::pair<std::optional<std::string>, std::string>> qrs;
    std::vector<std::pair<std::vector<Json>, std::string>> catalogs;
    std::vector<std::string> tooLarge;
    // Revision "r1" is what the hello tests compare against: a phone that reports "r1" already has
    // this plan.
    SyncState state{"Studio", "r1", std::string(R"({"rooms":[]})"), "EU1", true, std::nullopt};

    void make(bool withSnapshot = true) {
        server = std::make_unique<SyncServer>(
            io.get_executor(), store, brindle::SyncServerBuilders{dns->factory(), asio::ip::make_address("127.0.0.1")});
        // Returns a copy of the field as it is at the time of the call, so an edit to state is
        // seen by the next hello or broadcast without any notice to the server.
        if (withSnapshot) server->snapshot = [this] { return state; };
        server->onPeersChanged = [this] { ++peersChanged; };
        server->onShowQR = [this](std::optional<std::string> content, const std::string& device) {
            qrs.emplace_back(content, device);
        };
        server->onCatalog = [this](const std::vector<Json>& devices, const std::string& device) {
            catalogs.emplace_back(devices, device);
        };
        server->onStateTooLarge = [this](const std::string& device) { tooLarge.push_back(device); };
    }

    // Needs an enabled, listening server: port().value() throws otherwise, and the pairing is read
    // even when a key is passed in, since value_or evaluates its argument first. The log is
    // attached before start so that no event is missed. The phone comes back before any handshake
    // has run.
    std::unique_ptr<Phone> phone(std::optional<std::vector<std::uint8_t>> key = std::nullopt) {
        auto phone = std::make_unique<Phone>();
        phone->channel =
            std::make_unique<SyncChannel>(io.get_executor(), brindle::SyncEndpoint{"127.0.0.1", server->port().value()},
                                          SyncTransport::parameters(key.value_or(server->pairing()->key)));
        phone->log.attach(*phone->channel);
        phone->channel->start();
        return phone;
    }
    // Waits for the first state, so it needs a snapshot and a state that fits a frame. The default
    // revision is empty and differs from the server's, so that state carries the plan. The wait
    // uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    std::unique_ptr<Phone> greeted(const std::string& device, const std::string& revision = "") {
        auto p = phone();
        p->channel->send(Json{{"type", "hello"}, {"device", device}, {"rev", revision}});
        EXPECT_TRUE(until([&] { return !p->states().empty(); })) << device;
        return p;
    }
    bool until(const std::function<bool()>& done) { return testsupport::runUntil(io, done); }
    // Lets messages in flight arrive (real time) when nothing is expected.
    void settle() {
        // The condition is never true, so this runs for the full 300 ms.
        testsupport::runUntil(
            io, [] { return false; }, 300ms);
    }
};

TEST_F(ServerTest, EnablingMakesStoresAndAdvertisesThePairing) {
    make();
    EXPECT_FALSE(server->isEnabled());
    auto pairing = server->enable("Studio Mac");
    EXPECT_TRUE(server->isEnabled());
    EXPECT_EQ(pairing.key.size(), 32u);
    EXPECT_EQ(brindle::loadPairing(*store), pairing);
    ASSERT_TRUE(server->port());
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));
    auto published = dns->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "Studio Mac");
    EXPECT_EQ(published[0].type, "_quarrow._tcp");
    EXPECT_EQ(published[0].port, *server->port());
    EXPECT_EQ(published[0].txt, (std::map<std::string, std::string>{{"id", pairing.id}}));
    EXPECT_GE(peersChanged, 1);

    // The same name again: nothing is written or re-created.
    int writes = store->writes;
    auto port = server->port();
    // Enabling is repeatable: with the name unchanged, the write count and the port show that
    // neither the record nor the listener was touched.
    EXPECT_EQ(server->enable("Studio Mac"), pairing);
    EXPECT_EQ(store->writes, writes);
    EXPECT_EQ(server->port(), port);

    // A server made later on the same store holds the same pairing.
    SyncServer again(io.get_executor(), store, {dns->factory(), asio::ip::make_address("127.0.0.1")});
    EXPECT_EQ(again.pairing(), pairing);
    EXPECT_FALSE(again.isRunning());
}

TEST_F(ServerTest, HelloIsAnsweredWithTheStateAndThePlanOnlyWhenTheRevisionDiffers) {
    make();
    server->enable("Studio");
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));
    struct Case {
        Json hello;
        std::string name;
        bool plan;
    };
    // The server is at "r1", so "r0", a missing revision and the number 5 all bring the plan, and
    // only "r1" goes without. A device name that is missing, empty or not text becomes "iPhone".
    const std::vector<Case> cases = {
        {{{"type", "hello"}, {"device", "Ann's iPhone"}, {"rev", "r0"}}, "Ann's iPhone", true},
        {{{"type", "hello"}, {"device", "Bob"}, {"rev", "r1"}}, "Bob", false},
        {{{"type", "hello"}, {"device", "Cy"}}, "Cy", true},
        {{{"type", "hello"}, {"rev", 5}}, "iPhone", true},
        {{{"type", "hello"}, {"device", ""}}, "iPhone", true},
        {{{"type", "hello"}, {"device", 12}}, "iPhone", true},
    };
    std::vector<std::unique_ptr<Phone>> phones;
    for (auto& c : cases) {
        int before = peersChanged;
        phones.push_back(phone());
        auto& p = *phones.back();
        p.channel->send(c.hello);
        ASSERT_TRUE(until([&] { return p.states().size() == 1; })) << c.hello.dump();
        EXPECT_EQ(p.hadPlan(0), c.plan) << c.hello.dump();
        auto expected = state;
        if (!c.plan) expected.plan.reset();
        EXPECT_EQ(p.states()[0], expected);
        ASSERT_TRUE(until([&] { return peersChanged == before + 1; }));
    }
    // Equal names are kept, one entry for each phone, so the three fallbacks all appear.
    EXPECT_EQ(server->connectedDevices(),
              (std::vector<std::string>{"Ann's iPhone", "Bob", "Cy", "iPhone", "iPhone", "iPhone"}));

    // A broadcast right after: no plan anywhere; after a new revision: the
    // plan everywhere, once.
    server->broadcast();
    state.revision = "r2";
    server->broadcast();
    server->broadcast();
    for (auto& p : phones) {
        ASSERT_TRUE(until([&] { return p->states().size() == 4; }));
        EXPECT_FALSE(p->hadPlan(1));
        EXPECT_TRUE(p->hadPlan(2));
        EXPECT_FALSE(p->hadPlan(3));
    }

    // A second hello renames the phone and answers again, without a change
    // of peers.
    int before = peersChanged;
    // The revision in a new hello replaces what the server remembered for this phone: it was
    // already sent "r2", but by saying "old" it gets the plan again.
    phones[1]->channel->send(Json{{"type", "hello"}, {"device", "Zed"}, {"rev", "old"}});
    ASSERT_TRUE(until([&] { return phones[1]->states().size() == 5; }));
    EXPECT_TRUE(phones[1]->hadPlan(4));
    EXPECT_EQ(peersChanged, before);
    // The list is sorted by byte value and not by arrival: "Zed" takes over Bob's connection yet
    // comes after "Cy", and capitals sort before "iPhone".
    EXPECT_EQ(server->connectedDevices(),
              (std::vector<std::string>{"Ann's iPhone", "Cy", "Zed", "iPhone", "iPhone", "iPhone"}));

    // A greeted phone that leaves is a change.
    phones[0].reset();
    ASSERT_TRUE(until([&] { return server->connectedDevices().size() == 5; }));
    EXPECT_EQ(peersChanged, before + 1);
}

TEST_F(ServerTest, RequestsReachTheHostOnlyFromGreetedPhonesAndOddMessagesAreDropped) {
    make();
    server->enable("Studio");
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));
    auto p = phone();
    // Waiting for the finished handshake makes sure the requests below are ignored because no
    // hello came first, and not because the connection was still being set up.
    ASSERT_TRUE(until([&] { return p->log.ready == 1; }));
    int before = peersChanged;
    p->channel->send(Json{{"type", "showQR"}, {"content", "early"}});
    p->channel->send(Json{{"type", "catalog"}, {"devices", Json::array({Json::object()})}});
    p->channel->send(Json{{"type", "launch"}});
    p->channel->send(Json{{"no", "type"}});
    p->channel->send(Json{{"type", 7}});
    settle();
    EXPECT_TRUE(qrs.empty());
    EXPECT_TRUE(catalogs.empty());
    EXPECT_TRUE(p->log.messages.empty());
    EXPECT_EQ(peersChanged, before);
    EXPECT_TRUE(server->connectedDevices().empty());

    // One channel keeps its messages in order, so the requests can follow the hello without
    // waiting for its answer.
    p->channel->send(Json{{"type", "hello"}, {"device", "Pad"}});
    p->channel->send(Json{{"type", "showQR"}, {"content", "WIFI:S:home;;"}});
    // A showQR whose content is missing or not text still reaches the host, as no content. A
    // catalog is stricter: anything but an array of objects is dropped whole. Hence three QR calls
    // and one catalog from the six requests.
    p->channel->send(Json{{"type", "showQR"}});
    p->channel->send(Json{{"type", "showQR"}, {"content", 3}});
    p->channel->send(Json{{"type", "catalog"}, {"devices", Json::array({1, 2})}});
    p->channel->send(Json{{"type", "catalog"}, {"devices", "none"}});
    p->channel->send(Json{{"type", "catalog"}, {"devices", Json::array({{{"id", "a"}}, {{"id", "b"}}})}});
    ASSERT_TRUE(until([&] { return qrs.size() == 3 && catalogs.size() == 1; }));
    // Gives a wrongly accepted catalog time to arrive before the counts are checked again.
    settle();
    EXPECT_EQ(qrs[0], (std::pair<std::optional<std::string>, std::string>{"WIFI:S:home;;", "Pad"}));
    EXPECT_EQ(qrs[1], (std::pair<std::optional<std::string>, std::string>{std::nullopt, "Pad"}));
    EXPECT_EQ(qrs[2].first, std::nullopt);
    EXPECT_EQ(catalogs.size(), 1u);
    EXPECT_EQ(catalogs[0].first, (std::vector<Json>{{{"id", "a"}}, {{"id", "b"}}}));
    EXPECT_EQ(catalogs[0].second, "Pad");
    EXPECT_EQ(p->states().size(), 1u);  // nothing answers the requests
    EXPECT_TRUE(p->log.closes.empty());
}

TEST_F(ServerTest, WithoutASnapshotPhonesAreNamedButReceiveNothing) {
    make(/*withSnapshot=*/false);
    server->enable("Studio");
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));
    auto p = phone();
    int before = peersChanged;
    p->channel->send(Json{{"type", "hello"}, {"device", "Pad"}});
    // The greeted helper would wait for a state that never comes here, so the change of peers is
    // the sign that the hello was handled.
    ASSERT_TRUE(until([&] { return peersChanged == before + 1; }));
    EXPECT_EQ(server->connectedDevices(), std::vector<std::string>{"Pad"});
    server->broadcast();
    settle();
    EXPECT_TRUE(p->log.messages.empty());
}

TEST_F(ServerTest, AStateTooLargeForAFrameIsNotSentAndThePhoneKeepsItsRevision) {
    make();
    server->enable("Studio");
    auto p = greeted("Pad", "r1");  // holds r1: no plan needed
    state.revision = "big";
    // The filler alone is as long as the largest frame, so with the JSON around it the message
    // can't fit.
    state.plan = R"({"rooms":")" + std::string(SyncTransport::maxFrame, 'x') + R"("})";
    server->broadcast();
    // Checked without pumping the io_context: the host is told during the broadcast call itself.
    EXPECT_EQ(tooLarge, std::vector<std::string>{"Pad"});
    state.plan = R"({"rooms":[1]})";
    server->broadcast();  // same revision, but the phone never got it: the plan goes
    // Two states in all, the hello reply and this one, so the oversized state left nothing in
    // between.
    ASSERT_TRUE(until([&] { return p->states().size() == 2; }));
    EXPECT_EQ(p->states()[1].plan, state.plan);
    EXPECT_TRUE(p->log.closes.empty());
}

TEST_F(ServerTest, RenamingKeepsTheKeyResettingReplacesItAndDisablingErasesIt) {
    make();
    auto first = server->enable("Studio");
    auto p = greeted("Pad");
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));

    // A new name: same id and key, record rewritten, phones closed, the
    // service published again under the new name.
    int before = peersChanged;
    // Enabling under a new name while a pairing exists is a rename. Only reset makes a new id and
    // key and so cuts off phones paired earlier.
    auto renamed = server->enable("Loft");
    EXPECT_EQ(renamed.id, first.id);
    EXPECT_EQ(renamed.key, first.key);
    EXPECT_EQ(brindle::loadPairing(*store), renamed);
    ASSERT_TRUE(until([&] { return p->log.closes.size() == 1; }));
    EXPECT_TRUE(server->connectedDevices().empty());
    EXPECT_GT(peersChanged, before);
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));
    ASSERT_EQ(dns->published().size(), 1u);
    EXPECT_EQ(dns->published()[0].name, "Loft");
    auto again = greeted("Pad");  // the old key still pairs

    // A reset: a new id and key; a phone holding the old key fails its
    // handshake and is never listed.
    auto fresh = server->reset("Loft");
    EXPECT_NE(fresh.id, first.id);
    EXPECT_NE(fresh.key, first.key);
    EXPECT_EQ(brindle::loadPairing(*store), fresh);
    // Passes the old key explicitly, since by default phone uses the server's current one. The
    // mismatch shows up as a TLS error, before the hello can reach the server.
    auto stale = phone(first.key);
    stale->channel->send(Json{{"type", "hello"}, {"device", "Old"}});
    ASSERT_TRUE(until([&] { return stale->log.closes.size() == 1; }));
    EXPECT_TRUE(stale->log.closedBy(SyncChannelError::Kind::tls));
    EXPECT_TRUE(server->connectedDevices().empty());

    // Disabling: no pairing, no record, no listener, no service.
    auto current = greeted("Pad");
    server->disable();
    // The server's own side is down as soon as disable returns. Only the phone has to wait,
    // because the close must reach it over the network.
    EXPECT_FALSE(server->isEnabled());
    EXPECT_FALSE(store->read());
    EXPECT_FALSE(server->port());
    EXPECT_FALSE(server->isAdvertised());
    EXPECT_TRUE(server->connectedDevices().empty());
    ASSERT_TRUE(until([&] { return current->log.closes.size() == 1; }));
    EXPECT_TRUE(dns->published().empty());
}

TEST_F(ServerTest, APairingWriteThatDoesNotPersistReachesTheHostAndChangesNothing) {
    make();
    store->loseWrites = true;
    // The store reports no error here, so the exception shows that the server checks the record
    // after writing it. It does so before it takes on the pairing or starts to listen.
    EXPECT_THROW(server->enable("Studio"), brindle::ServiceFailure);
    EXPECT_FALSE(server->isEnabled());
    EXPECT_FALSE(server->isRunning());
    store->loseWrites = false;
    auto pairing = server->enable("Studio");
    store->loseWrites = true;
    // With a pairing in place, a reset or rename that can't be saved leaves the old pairing in use
    // and the server running, so memory and store don't drift apart.
    EXPECT_THROW(server->reset("Studio"), brindle::ServiceFailure);
    EXPECT_EQ(server->pairing(), pairing);
    EXPECT_TRUE(server->isRunning());
    EXPECT_THROW(server->enable("Other"), brindle::ServiceFailure);
    EXPECT_EQ(server->pairing(), pairing);
}

TEST_F(ServerTest, AdvertisingFollowsTheRememberedChoice) {
    make();
    server->start(false);  // no pairing: only remembered
    EXPECT_FALSE(server->isRunning());
    server->reset("Studio");  // restarts with the remembered choice
    ASSERT_TRUE(server->port());
    settle();
    EXPECT_FALSE(server->isAdvertised());
    EXPECT_TRUE(dns->published().empty());
    // The returned phone is a temporary and is gone at the end of this statement. Only the
    // greeting matters: the server can be reached without being advertised.
    greeted("Pad");  // reachable at its port

    server->enable("Studio");  // same name: only remembers "advertise"
    settle();
    EXPECT_TRUE(dns->published().empty());
    // The choice is applied when the server starts, so the service appears only after this stop
    // and start, not after the enable above.
    server->stop();
    server->start();
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));
}

TEST_F(ServerTest, AdvertisedNamesAreCutTo63BytesAndRenamedOnACollision) {
    make();
    // Takes the name first, so that the server's own registration collides and comes out as
    // "Studio #2".
    dns->advertise("Studio", "_quarrow._tcp", testsupport::FakeDnsSd::at("127.0.0.1", 9));
    server->enable("Studio");
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));
    EXPECT_EQ(dns->published().at(0).name, "Studio #2");

    // A DNS label holds at most 63 bytes. Here 62 letters and a two-byte "ü" make 64, and a cut at
    // 63 would split the letter, so all of it goes and 62 bytes remain.
    std::string name = std::string(62, 'a') + "ü and more";  // "ü" spans bytes 63 and 64
    server->enable(name);
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));
    EXPECT_EQ(dns->published().at(0).name, std::string(62, 'a'));
    EXPECT_EQ(server->pairing()->name, name);  // the pairing keeps its name
    EXPECT_EQ(brindle::dnssd::serviceInstanceName(std::string(62, 'a') + "ü"), std::string(62, 'a'));
    // 60 bytes and the three-byte "€" fill the 63 exactly, so only the "x" is lost. The next case
    // is nothing but continuation bytes, with no letter start to go back to, so it is cut at 63.
    EXPECT_EQ(brindle::dnssd::serviceInstanceName(std::string(60, 'a') + "€x"), std::string(60, 'a') + "€");
    EXPECT_EQ(brindle::dnssd::serviceInstanceName(std::string(70, '\x80')), std::string(63, '\x80'));
}

TEST_F(ServerTest, AFailedListenerStartsAgainTwoSecondsLaterUnlessStopped) {
    // Set up before the server is made, so its timers run on this clock and the waits below take
    // no real time.
    testsupport::VirtualClock clock;
    make();
    server->enable("Studio");
    auto p = greeted("Pad");
    auto port = *server->port();
    int before = peersChanged;
    ASSERT_TRUE(breakListener(port));
    ASSERT_TRUE(until([&] { return !server->isRunning(); }));
    EXPECT_EQ(peersChanged, before + 1);
    EXPECT_FALSE(server->isAdvertised());
    EXPECT_EQ(server->connectedDevices(), std::vector<std::string>{"Pad"});  // phones stay
    // 1.9 s falls short of the two-second delay and the next 0.2 s passes it, which pins the
    // restart between 1.9 and 2.1 s after the failure.
    testsupport::advance(io, 1900ms);
    EXPECT_FALSE(server->isRunning());
    testsupport::advance(io, 200ms);
    ASSERT_TRUE(server->isRunning());
    ASSERT_TRUE(until([&] { return server->isAdvertised(); }));
    auto late = greeted("Second");
    EXPECT_EQ(server->connectedDevices(), (std::vector<std::string>{"Pad", "Second"}));

    // Stopped while the restart waits: it never comes.
    ASSERT_TRUE(breakListener(*server->port()));
    ASSERT_TRUE(until([&] { return !server->isRunning(); }));
    server->stop();
    testsupport::advance(io, 5s);
    EXPECT_FALSE(server->isRunning());
}

// Whether the server has closed a raw connection (its end of the stream
// has arrived), without waiting.
bool endedByServer(tcp::socket& socket) {
    socket.non_blocking(true);
    char byte = 0;
    boost::system::error_code error;
    // In non-blocking mode a quiet but open connection gives would_block, which counts as not
    // ended. A byte from the server is consumed and also returns false, so calling this through
    // until reads past such bytes to the end of the stream.
    socket.read_some(asio::buffer(&byte, 1), error);
    return error && error != asio::error::would_block;
}

TEST_F(ServerTest, SilentConnectionsGiveWayToAPhoneAndEndAfterThreeSeconds) {
    testsupport::VirtualClock clock;
    make();
    server->enable("Studio");
    // Every handshake slot taken: the first connection has sent a byte of a
    // handshake, the others nothing.
    std::vector<tcp::socket> held;
    // Needs at least two slots, as held[1] stands for the oldest silent connection below. Draining
    // after each connect lets the server take them in this order, on which the choice of the one
    // to drop depends.
    for (std::size_t i = 0; i < SyncServer::kMostHandshakes; ++i) {
        held.emplace_back(io);
        held.back().connect({asio::ip::make_address("127.0.0.1"), *server->port()});
        // The length of 1 keeps the literal's closing zero byte from being sent too.
        if (i == 0) asio::write(held.back(), asio::buffer("\x16", 1));
        testsupport::drain(io);
    }
    testsupport::advance(io, 1s);

    // The phone is preferred: the silent connection that came first goes,
    // not the one that has spoken.
    auto p = greeted("Pad");
    ASSERT_TRUE(until([&] { return endedByServer(held[1]); }));
    EXPECT_FALSE(endedByServer(held[0]));
    for (std::size_t i = 2; i < held.size(); ++i) EXPECT_FALSE(endedByServer(held[i])) << i;

    // The silent ones end 3 s after they came; the one that spoke has the
    // handshake's 10 s.
    testsupport::advance(io, 1900ms);
    for (std::size_t i = 2; i < held.size(); ++i) EXPECT_FALSE(endedByServer(held[i])) << i;
    testsupport::advance(io, 200ms);
    for (std::size_t i = 2; i < held.size(); ++i) EXPECT_TRUE(until([&] { return endedByServer(held[i]); })) << i;
    EXPECT_FALSE(endedByServer(held[0]));
    testsupport::advance(io, 7s);
    EXPECT_TRUE(until([&] { return endedByServer(held[0]); }));
    EXPECT_EQ(server->connectedDevices(), std::vector<std::string>{"Pad"});
    // The phone finished its handshake, so neither limit applies to it even after 9.1 s.
    EXPECT_TRUE(p->log.closes.empty());
}

TEST_F(ServerTest, DestroyingTheServerClosesItsPhonesQuietly) {
    make();
    server->enable("Studio");
    auto p = greeted("Pad");
    int before = peersChanged;
    // This is unique_ptr's reset, which destroys the server, and not SyncServer::reset, which
    // makes a new pairing.
    server.reset();
    // Pumping the io_context after the destruction also runs any handlers that were still pending,
    // so this step covers work that outlives the server object.
    ASSERT_TRUE(until([&] { return p->log.closes.size() == 1; }));
    EXPECT_EQ(peersChanged, before);
    EXPECT_TRUE(dns->published().empty());
}

}  // namespace
