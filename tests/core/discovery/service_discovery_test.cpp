// Discovery against the in-memory DNS-SD and a loopback stand-in for the Hue
// cloud, on virtual time. Resolved services point at real loopback listeners,
// since resolution ends with a TCP connection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cmath>
#include <limits>

#include "core/discovery/service_discovery.h"
#include "tests/core/platform/dnssd/fake_dns_sd.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

namespace {

namespace sd = brindle::ServiceDiscovery;
using brindle::Json;
using brindle::Task;
using namespace std::chrono_literals;
using testsupport::FakeDnsSd;
using tcp = boost::asio::ip::tcp;

const std::string kHa(sd::kHomeAssistantType);
const std::string kHue(sd::kHueType);

// A port that accepts TCP connections (the kernel completes them from the
// backlog; nothing is ever read).
struct Listener {
    // Binding to port 0 lets the kernel pick a free port, which can only be read back after the
    // bind. The calls are the throwing ones, so on a machine without IPv6 loopback the constructor
    // throws system_error for "::1", and the IPv6 test relies on that to skip itself.
    Listener(boost::asio::io_context& io, const char* address = "127.0.0.1") : acceptor(io) {
        auto where = boost::asio::ip::make_address(address);
        // The socket must be opened for the family of the address before it is bound; binding a v4
        // socket to "::1" would fail.
        acceptor.open(where.is_v6() ? tcp::v6() : tcp::v4());
        acceptor.bind({where, 0});
        acceptor.listen();
        port = acceptor.local_endpoint().port();
    }
    // Connections are accepted for as long as this stays open, so a Listener has to outlive every
    // browse that is meant to reach its port.
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
};

// A port nothing listens on.
std::uint16_t closedPort(boost::asio::io_context& io) {
    // The probe binds only to learn a port number and is closed on return, so a later connection
    // to that port is refused.
    tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// Members are built in the order they are declared: listener and unusedUrl need io, so io stands
// before them. tasks comes last and is therefore destroyed first, while the fake, the cloud and io
// that the coroutines work with still exist.
class Discovery : public ::testing::Test {
protected:
    // Starts the task on io and hands back a slot that stays empty until the task has returned its
    // value. Tests read `*found` as "finished": false while the browse is still running, and false
    // for good after a cancel. The slot is shared because both the test and the coroutine hold it.
    template <class T>
    std::shared_ptr<std::optional<T>> start(Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        tasks.push_back(
            brindle::spawn(io.get_executor(), [](Task<T> task, std::shared_ptr<std::optional<T>> out) -> Task<void> {
                *out = co_await std::move(task);
            }(std::move(task), out)));
        return out;
    }

    // The cloud's port is read at the moment of the call, so cloudAnswers() has to come before
    // settings(). Without a cloud the URL names a closed loopback port, which keeps a test from
    // asking the real service.
    brindle::DiscoverySettings settings() {
        brindle::DiscoverySettings settings;
        settings.dnsSd = fake->factory();
        settings.hueCloudUrl = cloud ? "http://127.0.0.1:" + std::to_string(cloud->port()) + "/" : unusedUrl;
        return settings;
    }

    // A stand-in for the Hue cloud that answers every request alike.
    void cloudAnswers(unsigned status, std::string body) {
        // The old server goes before the new one is made. Each replacement starts with an empty
        // request log, which lets a looping test expect exactly one request per case.
        cloud.reset();
        // status and body are captured by copy because the handler runs long after this function
        // has returned.
        cloud = std::make_unique<fakes::FakeHttpServer>(
            [status, body](const fakes::Received&, fakes::Reply& reply) { fakes::sendJson(reply, status, body); });
    }

    void advance(brindle::Clock::duration by) { testsupport::advance(io, by); }
    void drain() { testsupport::drain(io); }
    // Real time, for the loopback HTTP exchange; virtual time stands still.
    bool runUntil(const std::function<bool()>& done) { return testsupport::runUntil(io, done); }

    // Keeps the order of the results, so comparing the names also checks the sorting.
    static std::vector<std::string> names(const std::vector<sd::Found>& found) {
        std::vector<std::string> out;
        for (auto& service : found) out.push_back(service.name);
        return out;
    }

    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    Listener listener{io};
    const std::string unusedUrl = "http://127.0.0.1:" + std::to_string(closedPort(io)) + "/";
    std::unique_ptr<fakes::FakeHttpServer> cloud;
    std::shared_ptr<FakeDnsSd> fake = std::make_shared<FakeDnsSd>();
    // Tests that cancel use tasks.back(), which is the task of the latest start() call.
    std::vector<brindle::TaskHandle> tasks;
};

// Sorting goes by character code, so "B" (0x42) comes before "a" (0x61): advertised as b, a, B, a,
// the names come out as B, a, a, b. The Hue service is of another type and must not show up in
// this browse.
TEST_F(Discovery, ResultsComeSortedByNameAndAreNeverMerged) {
    fake->advertise("b", kHa, FakeDnsSd::at("127.0.0.1", listener.port, {{"version", "2"}}));
    fake->advertise("a", kHa, FakeDnsSd::at("127.0.0.1", listener.port, {{"version", "1"}}));
    fake->advertise("B", kHa, FakeDnsSd::at("127.0.0.1", listener.port));
    // The same instance seen on a second interface is a second result.
    fake->advertise("a", kHa, FakeDnsSd::at("127.0.0.1", listener.port, {{"version", "1b"}}), 2);
    fake->advertise("bridge", kHue, FakeDnsSd::at("127.0.0.1", listener.port));

    auto found = start(sd::browse(kHa, 3, settings()));
    advance(3s);
    ASSERT_TRUE(*found);
    EXPECT_EQ(names(**found), (std::vector<std::string>{"B", "a", "a", "b"}));
    // Index 1 is the "a" advertised first and index 2 the one from interface 2. Their TXT records
    // differ, "1" and "1b", which shows that neither overwrote the other.
    auto& first = (**found)[1];
    EXPECT_EQ(first.host, "127.0.0.1");
    EXPECT_EQ(first.port, listener.port);
    EXPECT_EQ(first.txt, (std::map<std::string, std::string>{{"version", "1"}}));
    EXPECT_EQ((**found)[2].txt.at("version"), "1b");
    EXPECT_TRUE((**found)[0].txt.empty());
    EXPECT_EQ(first.dictionary(), Json::parse(R"({"name":"a","host":"127.0.0.1","port":)" +
                                              std::to_string(listener.port) + R"(,"txt":{"version":"1"}})"));
}

// Timeline: "later" appears at 1 s, "gone" leaves at 2 s, the browse is still open at 2.99 s and
// ends at 3 s. What counts is the set at the deadline, so a service withdrawn before it is not
// reported even though it was seen.
TEST_F(Discovery, TheWindowEndsAtItsDeadlineWithTheSetSeenLast) {
    fake->advertise("early", kHa, FakeDnsSd::at("127.0.0.1", listener.port));
    fake->advertise("gone", kHa, FakeDnsSd::at("127.0.0.1", listener.port));
    auto found = start(sd::browse(kHa, 3, settings()));
    advance(1s);
    fake->advertise("later", kHa, FakeDnsSd::at("127.0.0.1", listener.port));
    advance(1s);
    fake->withdraw("gone");
    advance(990ms);
    EXPECT_FALSE(*found);
    EXPECT_EQ(fake->browsesRunning(), 1);
    advance(10ms);
    ASSERT_TRUE(*found);
    EXPECT_EQ(fake->browsesRunning(), 0);  // the browser stops at the deadline
    EXPECT_EQ(names(**found), (std::vector<std::string>{"early", "later"}));
    // The result is already handed over; a service that appears now must neither change it nor
    // wake the stopped browser.
    fake->advertise("too late", kHa, FakeDnsSd::at("127.0.0.1", listener.port));
    drain();
    EXPECT_EQ(names(**found), (std::vector<std::string>{"early", "later"}));
}

TEST_F(Discovery, OtherWindowsAndAnEmptyNetwork) {
    struct Case {
        double seconds;
        brindle::Clock::duration ends;
    };
    // Zero, negative and NaN windows end at once. NaN needs its own case because it compares false
    // with every number, so a check such as `seconds < 0` would let it through.
    for (auto [seconds, ends] : {Case{0.5, 500ms}, Case{0, 0ms}, Case{-2, 0ms},
                                 Case{std::numeric_limits<double>::quiet_NaN(), 0ms}, Case{3, 3s}}) {
        SCOPED_TRACE(seconds);
        auto found = start(sd::browse(kHa, seconds, settings()));
        if (ends > 0ms) {
            // Checking 10 ms early and then exactly on time pins the end of the window: for 0.5 s
            // the browse is pending at 490 ms and done at 500 ms.
            advance(ends - 10ms);
            EXPECT_FALSE(*found);
            advance(10ms);
        } else {
            // No virtual time passes here, so the browse has to finish without waiting on a timer.
            drain();
        }
        ASSERT_TRUE(*found);
        EXPECT_TRUE((*found)->empty());
        EXPECT_EQ(fake->browsesRunning(), 0);
    }
}

// Each service gets its own 3 s limit, counted from the start of its own resolution. "a" takes
// from 3 s to 6 s, "d" from 6 s to 8.5 s and "e" from 8.5 s to 11.5 s. So "d slow" is kept with
// its 2.5 s delay, while "e too slow" would need 3.5 s and is dropped.
TEST_F(Discovery, ServicesThatDoNotResolveInTimeAreDroppedOneAfterAnother) {
    auto refused = closedPort(io);
    fake->advertise("a never answers", kHa, FakeDnsSd::silent());
    fake->advertise("b fails", kHa, FakeDnsSd::failing());
    // This one resolves to an address and a port, but the TCP connection is refused, and that
    // alone is enough to drop it.
    fake->advertise("c refuses", kHa, FakeDnsSd::at("127.0.0.1", refused));
    fake->advertise("d slow", kHa, FakeDnsSd::at("127.0.0.1", listener.port, {}, 2500ms));
    fake->advertise("e too slow", kHa, FakeDnsSd::at("127.0.0.1", listener.port, {}, 3500ms));
    fake->advertise("f bad address", kHa, FakeDnsSd::at("not-an-address", listener.port));
    fake->advertise("g fine", kHa, FakeDnsSd::at("127.0.0.1", listener.port));

    auto found = start(sd::browse(kHa, 3, settings()));
    // Window 3 s, then 3 s for "a", 2.5 s for "d" and 3 s for "e"; the rest
    // end at once.
    advance(3s + 3s + 2500ms + 3s - 20ms);
    EXPECT_FALSE(*found);
    advance(20ms);
    ASSERT_TRUE(*found);
    EXPECT_EQ(names(**found), (std::vector<std::string>{"d slow", "g fine"}));
    // Failed services appear here as well: the list records attempts, made in name order, and one
    // failure does not stop those behind it.
    EXPECT_EQ(fake->resolveOrder(), (std::vector<std::string>{"a never answers", "b fails", "c refuses", "d slow",
                                                              "e too slow", "f bad address", "g fine"}));
    EXPECT_EQ(fake->mostResolvesAtOnce(), 1);
    // The resolutions of "a" and "e", which ran into their limit, must have been stopped and not
    // just abandoned.
    EXPECT_EQ(fake->resolvesRunning(), 0);
}

// The result has to fit into a URL: "fe80::1%en0" loses its scope and gains brackets, giving
// "[fe80::1]", while an IPv4 address passes unchanged.
TEST_F(Discovery, HostTextDropsTheScopeAndBracketsIpv6) {
    struct Case {
        const char* address;
        const char* host;
    };
    for (auto [address, host] :
         {Case{"192.168.1.20", "192.168.1.20"}, Case{"fe80::1%en0", "[fe80::1]"}, Case{"fe80::1%3", "[fe80::1]"},
          Case{"2001:db8::5", "[2001:db8::5]"}, Case{"::1", "[::1]"}, Case{"", ""}}) {
        EXPECT_EQ(sd::hostText(address), host) << address;
    }
}

TEST_F(Discovery, AnIpv6ServiceGetsABracketedHost) {
    // The optional lets the listener be built inside the try block and still live until the end of
    // the test. Only the constructor is guarded, so a failure further down cannot pass for missing
    // IPv6.
    std::optional<Listener> v6;
    try {
        v6.emplace(io, "::1");
    } catch (const boost::system::system_error&) {
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    fake->advertise("six", kHa, FakeDnsSd::at("::1", v6->port));
    auto found = start(sd::homeAssistants(settings()));
    advance(3s);
    ASSERT_TRUE(*found);
    ASSERT_EQ((*found)->size(), 1u);
    // Without the brackets the colons of the address could not be told from the one in front of
    // the port.
    EXPECT_EQ((**found)[0]["url"], "http://[::1]:" + std::to_string(v6->port));
}

// The URL is taken from internal_url, then base_url, then built from host and port, and an empty
// value counts as missing. The name is treated differently: an empty location_name is kept, and
// only a missing one falls back to the service name.
TEST_F(Discovery, HomeAssistantCandidates) {
    using Txt = std::map<std::string, std::string>;
    struct Case {
        sd::Found found;
        Json candidate;
    };
    const Case cases[] = {
        {{"Server", "192.168.1.20", 8123,
          Txt{{"location_name", "Home"},
              {"internal_url", "http://ha.lan:8123"},
              {"base_url", "http://b:1"},
              {"version", "2024.6.1"}}},
         {{"name", "Home"}, {"url", "http://ha.lan:8123"}, {"version", "2024.6.1"}}},
        {{"Server", "192.168.1.20", 8123, Txt{{"internal_url", ""}, {"base_url", "http://192.168.1.20:8123"}}},
         {{"name", "Server"}, {"url", "http://192.168.1.20:8123"}, {"version", ""}}},
        {{"Server", "192.168.1.20", 8123, Txt{{"internal_url", ""}, {"base_url", ""}}},
         {{"name", "Server"}, {"url", "http://192.168.1.20:8123"}, {"version", ""}}},
        {{"Server", "[fe80::1]", 8123, Txt{{"location_name", ""}}},
         {{"name", ""}, {"url", "http://[fe80::1]:8123"}, {"version", ""}}},
    };
    for (auto& [found, candidate] : cases) EXPECT_EQ(sd::homeAssistantCandidate(found), candidate) << candidate;
}

TEST_F(Discovery, HueBridgeCandidates) {
    using Txt = std::map<std::string, std::string>;
    struct Case {
        sd::Found found;
        Json candidate;
    };
    const Case cases[] = {
        {{"Hue Bridge - 1A2B3C", "192.168.1.30", 443, Txt{{"bridgeid", "001788fffe1a2b3c"}, {"modelid", "BSB002"}}},
         {{"name", "Hue Bridge - 1A2B3C"}, {"host", "192.168.1.30"}, {"bridgeId", "001788fffe1a2b3c"}}},
        {{"Bridge", "192.168.1.30", 80, Txt{}}, {{"name", "Bridge"}, {"host", "192.168.1.30:80"}, {"bridgeId", ""}}},
        {{"Bridge", "[fe80::2]", 443, Txt{}}, {{"name", "Bridge"}, {"host", "[fe80::2]"}, {"bridgeId", ""}}},
    };
    for (auto& [found, candidate] : cases) EXPECT_EQ(sd::hueBridgeCandidate(found), candidate) << candidate;
}

TEST_F(Discovery, ListsMapWhatTheBrowseFound) {
    cloudAnswers(200, R"([{"internalipaddress":"10.9.9.9"}])");
    fake->advertise("ha", kHa,
                    FakeDnsSd::at("127.0.0.1", listener.port, {{"location_name", "Cabin"}, {"version", "2025.1"}}));
    fake->advertise("Philips Hue", kHue, FakeDnsSd::at("127.0.0.1", listener.port, {{"bridgeid", "abc"}}));
    auto servers = start(sd::homeAssistants(settings()));
    auto bridges = start(sd::hueBridges(settings()));
    advance(3s);
    ASSERT_TRUE(*servers);
    ASSERT_TRUE(*bridges);
    auto port = std::to_string(listener.port);
    EXPECT_EQ(**servers,
              (std::vector<Json>{{{"name", "Cabin"}, {"url", "http://127.0.0.1:" + port}, {"version", "2025.1"}}}));
    EXPECT_EQ(**bridges,
              (std::vector<Json>{{{"name", "Philips Hue"}, {"host", "127.0.0.1:" + port}, {"bridgeId", "abc"}}}));
    EXPECT_EQ(cloud->connections(), 0u);  // a bridge was found locally
    EXPECT_EQ(fake->sessionsOpened, 2);
}

TEST_F(Discovery, WithoutLocalBridgesTheCloudAnswerIsRead) {
    struct Case {
        const char* what;
        unsigned status;
        std::string body;
        std::vector<Json> bridges;
    };
    const Case cases[] = {
        {"two entries, one without an address",
         200,
         R"([{"id":"001788fffe100491","internalipaddress":"192.168.1.30","port":443},{"id":"only-id"}])",
         {{{"name", "Hue Bridge"}, {"host", "192.168.1.30"}, {"bridgeId", "001788fffe100491"}}}},
        {"an id that is no text, an address that is no text",
         200,
         R"([{"id":7,"internalipaddress":"10.0.0.2"},{"internalipaddress":5}])",
         {{{"name", "Hue Bridge"}, {"host", "10.0.0.2"}, {"bridgeId", ""}}}},
        {"the status is not looked at",
         503,
         R"([{"internalipaddress":"10.0.0.3"}])",
         {{{"name", "Hue Bridge"}, {"host", "10.0.0.3"}, {"bridgeId", ""}}}},
        {"an empty list", 200, "[]", {}},
        {"an object", 200, R"({"internalipaddress":"10.0.0.4"})", {}},
        {"an HTML error page", 500, "<html><body>Server error</body></html>", {}},
        {"an array holding more than objects", 200, R"([{"internalipaddress":"10.0.0.5"},"10.0.0.6"])", {}},
        {"cut-off JSON", 200, R"([{"internalipaddress":"10.0.0.7")", {}},
        {"nothing at all", 200, "", {}},
    };
    for (auto& item : cases) {
        SCOPED_TRACE(item.what);
        cloudAnswers(item.status, item.body);
        auto bridges = start(sd::hueBridges(settings()));
        // Virtual time ends the browse window; the HTTP exchange that follows runs over real
        // sockets and needs runUntil().
        advance(3s);
        ASSERT_TRUE(runUntil([&] { return bool(*bridges); }));
        EXPECT_EQ(**bridges, item.bridges);
        auto requests = cloud->requests();
        // Exactly one request, so an error status or an unreadable body does not lead to another
        // try.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/");
    }
}

TEST_F(Discovery, AnUnreachableOrUnusableCloudGivesNoBridges) {
    // A cloud whose certificate the system does not trust is never asked.
    fakes::FakeHttpServer untrusted(
        [](const fakes::Received&, fakes::Reply& reply) {
            fakes::sendJson(reply, 200, R"([{"internalipaddress":"10.6.6.6"}])");
        },
        {0, fakes::TlsIdentity::selfSigned("127.0.0.1")});
    // These are a refused connection, a self-signed certificate, text that is no URL, a foreign
    // scheme, a URL without a host, and no text at all. Each has to end in an empty list, not in
    // an error.
    for (std::string url :
         {unusedUrl, "https://127.0.0.1:" + std::to_string(untrusted.port()) + "/", std::string("not a url"),
          std::string("ftp://127.0.0.1/"), std::string("https:///"), std::string("")}) {
        SCOPED_TRACE(url);
        auto options = settings();
        options.hueCloudUrl = url;
        auto bridges = start(sd::hueBridges(options));
        advance(3s);
        ASSERT_TRUE(runUntil([&] { return bool(*bridges); }));
        EXPECT_TRUE((*bridges)->empty());
    }
    // The server would have named a bridge, so the empty log proves that the TLS handshake failed
    // before any request was sent.
    EXPECT_TRUE(untrusted.requests().empty());
}

// The held reply never comes, so only the limit can end the lookup. Once the window is over it is
// still pending after 59 s and given up by 60.05 s, the 50 ms being slack.
TEST_F(Discovery, ASilentCloudIsGivenUpAfterItsLimit) {
    cloud = std::make_unique<fakes::FakeHttpServer>([](const fakes::Received&, fakes::Reply& reply) { reply.hold(); });
    auto bridges = start(sd::hueBridges(settings()));
    advance(3s);
    // The request must have arrived before virtual time moves on; otherwise the limit could run
    // out while the connection was still being made.
    ASSERT_TRUE(runUntil([&] { return cloud->requests().size() == 1; }));
    advance(59s);
    EXPECT_FALSE(*bridges);
    advance(1s + 50ms);
    ASSERT_TRUE(*bridges);
    EXPECT_TRUE((*bridges)->empty());

    // The limit is a setting.
    auto options = settings();
    options.hueCloudTimeout = 5s;
    auto quicker = start(sd::hueBridges(options));
    // With a limit of 5 s the lookup is pending at 7 s (3 s window plus 4 s) and over by 8.05 s.
    advance(3s + 4s);
    EXPECT_FALSE(*quicker);
    advance(1s + 50ms);
    ASSERT_TRUE(*quicker);
    EXPECT_TRUE((*quicker)->empty());
}

// Cancels once in each phase: 1 s into the browse window, then 4 s after the start, when the
// window is over and the silent service is 1 s into its 3 s limit.
TEST_F(Discovery, CancellingStopsTheBrowserAndTheResolution) {
    fake->advertise("never", kHa, FakeDnsSd::silent());
    auto during = start(sd::browse(kHa, 3, settings()));
    advance(1s);
    EXPECT_EQ(fake->browsesRunning(), 1);
    tasks.back().cancel();
    // The cancelled coroutine gets its chance to unwind here, before the checks on what is still
    // running.
    drain();
    EXPECT_FALSE(tasks.back().running());
    EXPECT_EQ(fake->browsesRunning(), 0);

    auto resolving = start(sd::browse(kHa, 3, settings()));
    advance(3s + 1s);
    EXPECT_EQ(fake->resolvesRunning(), 1);
    tasks.back().cancel();
    drain();
    EXPECT_FALSE(tasks.back().running());
    EXPECT_EQ(fake->resolvesRunning(), 0);
    // Both slots stay empty because the coroutine in start() never gets as far as assigning a
    // value.
    EXPECT_FALSE(*during);
    EXPECT_FALSE(*resolving);
}

// With no Avahi daemon to talk to (here: no bus at all), a browse reports
// nothing and still ends with its window.
TEST_F(Discovery, WithoutTheAvahiDaemonNothingIsFound) {
    testsupport::TempDir dir;
    // The socket path lies in a fresh folder where nothing exists, so a daemon running on the test
    // machine cannot be reached by accident.
    testsupport::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());

    auto options = settings();
    options.dnsSd = nullptr;  // the real Avahi session
    auto servers = start(sd::homeAssistants(options));
    advance(2900ms);
    EXPECT_FALSE(*servers);
    advance(100ms);
    ASSERT_TRUE(*servers);
    EXPECT_TRUE((*servers)->empty());
}

}  // namespace
