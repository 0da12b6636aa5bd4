// Discovery against a real avahi-daemon. The test re-runs itself through
// discovery_avahi_netns.sh, which gives it a private network namespace with
// its own D-Bus and daemon; inside, it publishes fake Home Assistant servers
// and fake Hue bridges with avahi-publish and discovers them in real time.
// The daemon sees every service over IPv4 and IPv6; discovery reports the
// IPv4 address, where the fakes listen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <avahi-common/address.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/discovery/service_discovery.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

namespace sd = brindle::ServiceDiscovery;
using brindle::Json;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;
using Txt = std::map<std::string, std::string>;

// Starts `argv` with our environment and the given output file; the pid, or
// -1 when it cannot start.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& outputFile = {}) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One service advertised with avahi-publish for the life of the object.
class Published {
public:
    Published(const testsupport::TempDir& dir, std::vector<std::string> arguments) {
        static int count = 0;
        log_ = (dir / ("publish-" + std::to_string(++count) + ".log")).string();
        arguments.insert(arguments.begin(), {"avahi-publish", "-s"});
        pid_ = startProgram(arguments, log_);
    }
    ~Published() { withdraw(); }
    // Ends avahi-publish, which takes the service off the network.
    void withdraw() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitExit(pid_);
            pid_ = -1;
        }
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // Waits (real time) until the daemon has registered the service.
    bool established(std::chrono::seconds limit = 60s) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(log_);
            std::stringstream text;
            text << file.rdbuf();
            if (text.str().find("Established under name") != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string log() const {
        std::ifstream file(log_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    std::string log_;
    pid_t pid_ = -1;
};

// Accepts TCP connections on a port of every IPv4 address in the namespace.
struct Listener {
    Listener(boost::asio::io_context& io, std::uint16_t port) : acceptor(io) {
        acceptor.open(tcp::v4());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind({tcp::v4(), port});
        acceptor.listen();
    }
    tcp::acceptor acceptor;
};

template <class T>
std::shared_ptr<std::optional<T>> start(boost::asio::io_context& io, brindle::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    brindle::spawn(io.get_executor(),
                   [](brindle::Task<T> task, std::shared_ptr<std::optional<T>> out) -> brindle::Task<void> {
                       *out = co_await std::move(task);
                   }(std::move(task), out));
    return out;
}

// Inside the namespace: publish, discover, compare.
void discoverPublishedServices(const std::string& address) {
    testsupport::TempDir dir;
    boost::asio::io_context io;
    Listener homeAssistant(io, 8123), basement(io, 8124), bridge(io, 443);

    Published server(dir, {"Home Test Server", "_home-assistant._tcp", "8123", "location_name=Test Home",
                           "internal_url=", "base_url=http://homeassistant.local:8123", "version=2024.6.0"});
    Published plain(dir, {"Basement HA", "_home-assistant._tcp", "8124", "version=2023.12.0"});
    // A key given twice counts once, as it first appears in the record.
    Published hue(dir, {"Hue Bridge Test", "_hue._tcp", "443", "bridgeid=001788fffe123456", "modelid=BSB002",
                        "modelid=repeated"});
    // Advertised, but nothing listens on its port.
    Published refusing(dir, {"Dead Bridge", "_hue._tcp", "8999", "bridgeid=dead"});
    // Advertised on a host that has no address, so it never resolves.
    Published ghost(dir, {"-H", "ghost-bridge.local", "Ghost Bridge", "_hue._tcp", "443", "bridgeid=ghost"});
    // Taken off the network a second into the window.
    Published leaving(dir, {"Leaving Bridge", "_hue._tcp", "443", "bridgeid=leaving"});
    for (auto* published : {&server, &plain, &hue, &refusing, &ghost, &leaving})
        ASSERT_TRUE(published->established()) << published->log();

    brindle::DiscoverySettings settings;           // the real Avahi session
    settings.hueCloudUrl = "http://127.0.0.1:9/";  // never asked: a bridge is found locally
    auto haFound = start(io, sd::browse(std::string(sd::kHomeAssistantType), 3, settings));
    auto hueFound = start(io, sd::browse(std::string(sd::kHueType), 3, settings));
    auto servers = start(io, sd::homeAssistants(settings));
    auto bridges = start(io, sd::hueBridges(settings));
    // The platform browse underneath: one entry per service however many
    // protocols it is seen over, and gone once withdrawn.
    auto session = brindle::dnssd::openAvahiSession(io.get_executor());
    std::vector<brindle::dnssd::Service> latest;
    bool failed = false;
    auto watching = session->browse(
        std::string(sd::kHueType), io.get_executor(),
        [&latest](std::vector<brindle::dnssd::Service> current) { latest = current; }, [&failed] { failed = true; });
    auto withdrawn = start(io, [](Published& leaving) -> brindle::Task<bool> {
        co_await brindle::sleepFor(1s);
        leaving.withdraw();
        co_return true;
    }(leaving));
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return *haFound && *hueFound && *servers && *bridges && *withdrawn; }, 60s));

    watching.reset();
    EXPECT_FALSE(failed) << "a browse of a running daemon does not fail";
    std::vector<std::string> watched;
    for (auto& service : latest) {
        watched.push_back(service.name);
        EXPECT_EQ(service.protocol, AVAHI_PROTO_INET) << service.name;  // IPv4 preferred
        EXPECT_EQ(service.domain, "local");
    }
    std::sort(watched.begin(), watched.end());
    EXPECT_EQ(watched, (std::vector<std::string>{"Dead Bridge", "Ghost Bridge", "Hue Bridge Test"}));

    auto found = [](const std::vector<sd::Found>& list) {
        std::vector<Json> out;
        for (auto& service : list) out.push_back(service.dictionary());
        return out;
    };
    EXPECT_EQ(found(**haFound),
              (std::vector<Json>{sd::Found{"Basement HA", address, 8124, Txt{{"version", "2023.12.0"}}}.dictionary(),
                                 sd::Found{"Home Test Server", address, 8123,
                                           Txt{{"location_name", "Test Home"},
                                               {"internal_url", ""},
                                               {"base_url", "http://homeassistant.local:8123"},
                                               {"version", "2024.6.0"}}}
                                     .dictionary()}));
    EXPECT_EQ(found(**hueFound),
              (std::vector<Json>{sd::Found{"Hue Bridge Test", address, 443,
                                           Txt{{"bridgeid", "001788fffe123456"}, {"modelid", "BSB002"}}}
                                     .dictionary()}));
    EXPECT_EQ(**servers,
              (std::vector<Json>{
                  {{"name", "Basement HA"}, {"url", "http://" + address + ":8124"}, {"version", "2023.12.0"}},
                  {{"name", "Test Home"}, {"url", "http://homeassistant.local:8123"}, {"version", "2024.6.0"}},
              }));
    EXPECT_EQ(**bridges,
              (std::vector<Json>{{{"name", "Hue Bridge Test"}, {"host", address}, {"bridgeId", "001788fffe123456"}}}));
}

// Why publishing here could reach a real network, or "" when it cannot: we
// must be inside the script's namespace, which holds nothing but loopback and
// its own veth pair, and talk to its private bus (the machine's bus socket
// stays reachable from any network namespace, and the machine's daemon
// would publish on every real interface).
std::string whyNotContained(const std::string& namespaceName) {
    struct stat own {
    }, named{};
    if (stat("/proc/self/ns/net", &own) != 0) return "cannot read this process's network namespace";
    auto pinned = "/run/netns/" + namespaceName;
    if (stat(pinned.c_str(), &named) != 0) return "there is no network namespace " + pinned;
    if (own.st_dev != named.st_dev || own.st_ino != named.st_ino)
        return "this process does not run inside the network namespace " + namespaceName;
    std::set<std::string> interfaces;
    if (auto* list = if_nameindex()) {
        for (auto* item = list; item->if_index != 0; ++item) interfaces.insert(item->if_name);
        if_freenameindex(list);
    }
    if (interfaces != std::set<std::string>{"lo", "odisc0", "odisc1"}) {
        std::string names;
        for (auto& name : interfaces) names += " " + name;
        return "the namespace holds other interfaces than lo and its veth pair:" + names;
    }
    const char* bus = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!bus || std::string_view(bus).rfind("unix:path=/tmp/orvello-discovery-", 0) != 0)
        return "the system bus is not the namespace's private one";
    return "";
}

TEST(DiscoveryWithAvahi, FindsAndResolvesPublishedServices) {
    if (const char* inside = getenv("ORVELLO_DISCOVERY_NETNS"); inside && *inside) {
        const char* address = getenv("ORVELLO_DISCOVERY_ADDRESS");
        ASSERT_NE(address, nullptr);
        auto why = whyNotContained(inside);
        ASSERT_EQ(why, "") << "nothing is published outside the test's own namespace";
        discoverPublishedServices(address);
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "the Avahi end-to-end test needs root to make a network namespace";

    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto script = std::string(ORVELLO_SOURCE_DIR) + "/tests/core/discovery/end_to_end/discovery_avahi_netns.sh";
    auto pid =
        startProgram({"bash", script, self, "--gtest_filter=DiscoveryWithAvahi.FindsAndResolvesPublishedServices"});
    ASSERT_GT(pid, 0) << "cannot start " << script;
    int status = waitExit(pid);
    if (status == 77) GTEST_SKIP() << "no network namespace can be made here; see the script's message above";
    EXPECT_EQ(status, 0) << "discovery inside the namespace failed; its output is above";
}

}  // namespace
