// The sync server and client through a real avahi-daemon. Each test re-runs
// itself through the discovery tests' namespace script, which gives it a
// private network namespace with its own D-Bus and daemon. Inside, a server
// publishes itself, an impostor holding the public id but another key
// publishes under the same name, and a client finds the real server by its
// TXT id and syncs a state; and a client keeps searching while the daemon is
// stopped and started again.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/sync/sync_client.h"
#include "core/sync/sync_server.h"
#include "tests/core/sync/end_to_end/spawned.h"
#include "tests/support/test_support.h"

namespace {

using brindle::SyncClient;
using brindle::SyncPairing;
using brindle::SyncServer;
using brindle::SyncState;
using Kind = brindle::SyncClientStatus::Kind;
using namespace std::chrono_literals;

// Empty when this process runs in the named namespace (nothing but loopback
// and the script's veth pair) on the namespace's private system bus; else why not.
std::string outsideTheNamespace(const std::string& name) {
    struct stat own {
    }, named{};
    if (stat("/proc/self/ns/net", &own) != 0 || stat(("/run/netns/" + name).c_str(), &named) != 0 ||
        own.st_ino != named.st_ino || own.st_dev != named.st_dev)
        return "not inside the network namespace " + name;
    std::set<std::string> interfaces;
    if (auto* list = if_nameindex()) {
        for (auto* item = list; item->if_index != 0; ++item) interfaces.insert(item->if_name);
        if_freenameindex(list);
    }
    if (interfaces != std::set<std::string>{"lo", "odisc0", "odisc1"}) return "the namespace has other interfaces";
    const char* bus = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!bus || std::string_view(bus).rfind("unix:path=/tmp/orvello-discovery-", 0) != 0)
        return "the system bus is not the namespace's private one";
    return "";
}

std::shared_ptr<brindle::MemorySecretStore> storeOf(const SyncPairing& pairing) {
    return std::make_shared<brindle::MemorySecretStore>(pairing.stored());
}

void syncThroughAvahi() {
    boost::asio::io_context io;
    auto until = [&](const std::function<bool()>& done) { return testsupport::runUntil(io, done, 60s); };
    // 70 bytes, "é" straddling the 63-byte limit.
    const std::string name = std::string(62, 'S') + "é Mac.";
    auto pairing = SyncPairing::generate(name);
    auto impostorPairing = SyncPairing{pairing.id, name, SyncPairing::generate("x").key};

    SyncServer impostor(io.get_executor(), storeOf(impostorPairing));
    impostor.start();
    ASSERT_TRUE(until([&] { return impostor.isAdvertised(); }));

    SyncClient client(io.get_executor(), std::make_shared<brindle::MemorySecretStore>(std::nullopt),
                      {brindle::dnssd::openAvahiSession, [](const std::string&) { return std::nullopt; }});
    std::vector<SyncState> states;
    client.onState = [&](const SyncState& state) { states.push_back(state); };
    client.deviceName = "e2e phone";
    client.pair(pairing);
    client.start();
    ASSERT_TRUE(until([&] { return client.status().kind == Kind::failed; }));
    EXPECT_EQ(client.status().message, name + std::string(SyncClient::kRefusedText));

    SyncServer server(io.get_executor(), storeOf(pairing));
    SyncState state{name, "rev-1", std::string(R"({"rooms":[{"name":"Hall"}]})"), "", true, std::nullopt};
    server.snapshot = [&] { return state; };
    server.start();
    ASSERT_TRUE(until([&] { return server.isAdvertised(); }));
    ASSERT_TRUE(until([&] { return client.isConnected() && !states.empty(); }))
        << "status " << static_cast<int>(client.status().kind) << " " << client.status().message;
    EXPECT_EQ(states[0], state);
    EXPECT_EQ(server.connectedDevices(), std::vector<std::string>{"e2e phone"});
    EXPECT_TRUE(impostor.connectedDevices().empty());

    // Both are on the network: the first under the name cut to 63 bytes, the
    // second renamed within the same limit.
    auto session = brindle::dnssd::openAvahiSession(io.get_executor());
    std::vector<brindle::dnssd::Service> seen;
    auto browse = session->browse("_quarrow._tcp", io.get_executor(),
                                  [&](std::vector<brindle::dnssd::Service> current) { seen = current; }, {});
    ASSERT_TRUE(until([&] { return seen.size() == 2; }));
    std::set<std::string> names;
    for (auto& service : seen) names.insert(service.name);
    const std::string cut(62, 'S');
    EXPECT_TRUE(names.count(cut)) << *names.begin();
    for (auto& published : names) {
        EXPECT_LE(published.size(), 63u) << published;
        if (published != cut) {
            EXPECT_NE(published.find(" #2"), std::string::npos) << published;
        }
    }

    state.revision = "rev-2";
    server.broadcast();
    ASSERT_TRUE(until([&] { return states.size() == 2; }));
    EXPECT_EQ(states[1], state);
}

// The daemon of the namespace: the one the script started, stopped by its
// pid, and then ones this test starts itself (ended with the test, or with
// this process should it die first).
class Daemon {
public:
    // Stops the daemon that runs now; whether it ended.
    bool stop() {
        if (own_) {
            own_.reset();
            return true;
        }
        const char* pid = getenv("ORVELLO_DISCOVERY_AVAHI_PID");
        if (!pid || kill(atoi(pid), SIGTERM) != 0) return false;
        std::string stat = "/proc/" + std::string(pid) + "/stat";
        for (int i = 0; i < 600; ++i) {
            std::ifstream file(stat);
            std::string fields;
            if (!std::getline(file, fields) || fields.find(") Z") != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Starts a daemon with the script's configuration, on a /run of its own;
    // whether it came up on the bus.
    bool start() {
        const char* conf = getenv("ORVELLO_DISCOVERY_AVAHI_CONF");
        if (!conf) return false;
        own_ = std::make_unique<synctest::Spawned>(
            std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "unshare", "--mount", "sh", "-c",
                                     "mount -t tmpfs tmpfs /run && exec \"$@\"", "sh", "avahi-daemon", "-f", conf,
                                     "--no-drop-root", "--no-chroot", "--no-rlimits", "--no-proc-title"});
        for (int i = 0; i < 600; ++i) {
            synctest::Spawned ask({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
                                   "org.freedesktop.Avahi.Server.GetState"});
            ask.waitForEnd();
            if (ask.output().find("int32 2") != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    std::unique_ptr<synctest::Spawned> own_;
};

void syncAcrossDaemonRestarts() {
    boost::asio::io_context io;
    auto until = [&](const std::function<bool()>& done) { return testsupport::runUntil(io, done, 60s); };
    auto pairing = SyncPairing::generate("Restarted Mac");
    Daemon daemon;

    // No daemon when the phone starts: its browse fails, and it tries again.
    ASSERT_TRUE(daemon.stop());
    SyncClient client(io.get_executor(), std::make_shared<brindle::MemorySecretStore>(std::nullopt),
                      {brindle::dnssd::openAvahiSession, [](const std::string&) { return std::nullopt; }});
    std::vector<SyncState> states;
    client.onState = [&](const SyncState& state) { states.push_back(state); };
    client.pair(pairing);
    client.start();
    testsupport::runUntil(
        io, [] { return false; }, 1s);
    EXPECT_EQ(client.status().kind, Kind::searching);

    ASSERT_TRUE(daemon.start());
    SyncServer server(io.get_executor(), storeOf(pairing));
    SyncState state{"Restarted Mac", "rev-1", std::nullopt, "", false, std::nullopt};
    server.snapshot = [&] { return state; };
    server.start();
    ASSERT_TRUE(until([&] { return server.isAdvertised(); }));
    ASSERT_TRUE(until([&] { return client.isConnected() && !states.empty(); }))
        << "the phone did not find the Mac once the daemon was back";

    // The daemon restarts while the phone browses: that browse fails, and
    // the phone finds the Mac again once both are back.
    server.stop();
    ASSERT_TRUE(until([&] { return client.status().kind == Kind::searching; }));
    testsupport::runUntil(
        io, [] { return false; }, 4s);  // the phone browses again
    ASSERT_TRUE(daemon.stop());
    testsupport::runUntil(
        io, [] { return false; }, 1s);
    ASSERT_TRUE(daemon.start());
    server.start();
    ASSERT_TRUE(until([&] { return server.isAdvertised(); })) << "the Mac did not publish on the new daemon";
    std::size_t before = states.size();
    ASSERT_TRUE(until([&] { return client.isConnected() && states.size() > before; }))
        << "the phone did not find the Mac after the daemon restarted";
}

// Runs `name` again inside the namespace script (the test's body runs there).
void inTheNamespace(const std::string& name, const std::function<void()>& body) {
    if (const char* inside = getenv("ORVELLO_DISCOVERY_NETNS"); inside && *inside) {
        ASSERT_EQ(outsideTheNamespace(inside), "") << "nothing is published outside the test's own namespace";
        body();
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "the Avahi end-to-end test needs root to make a network namespace";
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto script = std::string(ORVELLO_SOURCE_DIR) + "/tests/core/discovery/end_to_end/discovery_avahi_netns.sh";
    synctest::Spawned run({"bash", script, self, "--gtest_filter=SyncWithAvahi." + name});
    ASSERT_TRUE(run.started());
    run.closeInput();
    run.waitForEnd(std::chrono::seconds(240));
    int status = run.exitStatus();
    if (status == 77) GTEST_SKIP() << "no network namespace can be made here:\n" << run.output();
    EXPECT_EQ(status, 0) << run.output();
}

TEST(SyncWithAvahi, TheClientFindsItsServerByTxtIdPastAnImpostorAndSyncs) {
    inTheNamespace("TheClientFindsItsServerByTxtIdPastAnImpostorAndSyncs", syncThroughAvahi);
}

TEST(SyncWithAvahi, TheClientSearchesAgainWhileTheDaemonIsAwayAndFindsItsServerOnceItIsBack) {
    inTheNamespace("TheClientSearchesAgainWhileTheDaemonIsAwayAndFindsItsServerOnceItIsBack", syncAcrossDaemonRestarts);
}

}  // namespace
