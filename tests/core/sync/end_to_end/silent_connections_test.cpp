// The sync server while anyone on the network holds every handshake slot
// with silent connections that come back as soon as they are closed: a
// paired phone still connects and receives the state, in real time.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <iostream>

#include "core/sync/sync_client.h"
#include "core/sync/sync_server.h"
#include "tests/support/test_support.h"

namespace {

using brindle::SyncClient;
using brindle::SyncPairing;
using brindle::SyncServer;
using brindle::SyncState;
using brindle::Task;
using tcp = boost::asio::ip::tcp;
namespace asio = boost::asio;
using namespace std::chrono_literals;
// Errors come back in the result tuple instead of being thrown, so a refused connect or a closed
// read leaves the coroutine free to loop on.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The test and the silent coroutines share one object by reference. It needs no lock because they
// run on the same io_context, but it must outlive the coroutines, so the test drains the loop
// before it goes.
struct Crowd {
    std::uint16_t port = 0;
    bool running = true;
    int connected = 0;
    int returned = 0;  // connections the server closed that came back
};

// A connection that says nothing, made again whenever the server closes it
// (at most 2,000 times), until the crowd leaves.
Task<void> silentOne(Crowd& crowd) {
    auto executor = co_await asio::this_coro::executor;
    for (int round = 0; crowd.running && round < 2000; ++round) {
        tcp::socket socket(executor);
        auto [connectError] = co_await socket.async_connect({asio::ip::address_v4::loopback(), crowd.port}, kNoThrow);
        // A failed connect still uses up a round. The pause keeps a server that refuses at once
        // from turning the loop into a busy spin.
        if (connectError) {
            co_await brindle::sleepFor(50ms);
            continue;
        }
        ++crowd.connected;
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), kNoThrow);  // until the server closes it
        --crowd.connected;
        // The check leaves out connections that close once the crowd is leaving, so the count
        // covers only those the server ended while the test was under way.
        if (crowd.running) ++crowd.returned;
    }
}

TEST(SyncServerUnderSilentConnections, APhoneSyncsWhileOthersHoldEveryHandshakeSlotAndComeBack) {
    asio::io_context io;
    auto pairing = SyncPairing::generate("Studio");
    brindle::SyncServerBuilders builders;
    builders.listenAddress = asio::ip::make_address("127.0.0.1");
    SyncServer server(io.get_executor(), std::make_shared<brindle::MemorySecretStore>(pairing.stored()), builders);
    const SyncState state{"Studio", "r1", std::string(R"({"rooms":[]})"), "", false, std::nullopt};
    server.snapshot = [&] { return state; };
    server.start(false);
    ASSERT_TRUE(server.port());

    Crowd crowd;
    crowd.port = *server.port();
    // One coroutine per handshake slot: with all of them connected, the phone has to compete for a
    // place.
    for (std::size_t i = 0; i < SyncServer::kMostHandshakes; ++i) brindle::spawn(io.get_executor(), silentOne(crowd));
    ASSERT_TRUE(testsupport::runUntil(io, [&] { return crowd.connected == int(SyncServer::kMostHandshakes); }))
        << crowd.connected << " connected";

    brindle::SyncClientBuilders clientBuilders;
    // The setting gives the client a fixed address, so it needs no service discovery to find the
    // server.
    clientBuilders.environment = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "QUARROW_SYNC_ENDPOINT") return "127.0.0.1:" + std::to_string(crowd.port);
        return std::nullopt;
    };
    SyncClient phone(io.get_executor(), std::make_shared<brindle::MemorySecretStore>(std::nullopt), clientBuilders);
    std::vector<SyncState> states;
    phone.onState = [&](const SyncState& received) { states.push_back(received); };
    auto began = std::chrono::steady_clock::now();
    phone.pair(pairing);
    phone.start();
    ASSERT_TRUE(testsupport::runUntil(io, [&] { return phone.isConnected() && !states.empty(); }))
        << "the phone did not get through; status " << static_cast<int>(phone.status().kind);
    std::cout << "the phone synced after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()
              << " ms; " << crowd.connected << " silent connections open, " << crowd.returned << " came back\n";
    // A new phone holds no plan, so the first state it receives must equal the whole snapshot,
    // plan included.
    EXPECT_EQ(states[0], state);
    EXPECT_EQ(server.connectedDevices(), std::vector<std::string>{"iPhone"});

    // The flag goes down before the server stops; otherwise the closed connections would start
    // another round. The drain then lets the coroutines finish while `crowd` still exists.
    crowd.running = false;
    server.stop();
    phone.stop();
    testsupport::drain(io);
}

}  // namespace
