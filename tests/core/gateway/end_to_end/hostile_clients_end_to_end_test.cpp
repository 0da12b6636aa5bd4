// The loopback server with its default limits while other local clients try
// to hold it: every slot taken by silent, slow-head and slow-body connections
// that come back as soon as they are closed, and bodies of 4 MiB left
// hanging. A well-behaved client must still be answered, in real time, and
// the bodies in flight must stay within the memory budget.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <memory>

#include "core/gateway/loopback_server.h"
#include "tests/core/gateway/server_harness.h"

namespace {

using namespace brindle;
using namespace gatewaytest;
using testsupport::runUntil;
using tcp = asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// What the holders share; every loop of theirs ends when `running` goes.
struct Attack {
    std::uint16_t port = 0;
    bool running = true;
    int connected = 0;   // holders connected now
    int settled = 0;     // one-shot holders whose bytes all went, or that were closed
    int reconnects = 0;  // connections the server closed and that came back
    std::vector<std::weak_ptr<tcp::socket>> sockets;

    void stop() {
        running = false;
        for (auto& weak : sockets)
            if (auto socket = weak.lock()) {
                boost::system::error_code ignored;
                socket->close(ignored);
            }
    }
};

enum class Hold {
    silent,       // connects and says nothing
    slowHead,     // a head one byte a second
    slowBody,     // a whole head, then its body one byte a second
    stalledBody,  // all of a 4 MiB body but its last byte, then nothing (once)
};

const std::string& stalledBytes() {
    static const std::string bytes =
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n" + std::string(4'194'303, 'x');
    return bytes;
}

// One holder: connects, holds in its way, and comes back when the server
// closes it (at most 2,000 times), until the attack stops.
Task<void> holder(Attack& attack, Hold kind) {
    auto executor = co_await asio::this_coro::executor;
    for (int round = 0; attack.running && round < 2000; ++round) {
        auto socket = std::make_shared<tcp::socket>(executor);
        attack.sockets.push_back(socket);
        auto [connectError] = co_await socket->async_connect({asio::ip::address_v4::loopback(), attack.port}, kNoThrow);
        if (connectError) {
            co_await sleepFor(std::chrono::milliseconds(50));
            continue;
        }
        ++attack.connected;
        // The server's close ends the reader, which wakes the holder.
        auto closed = std::make_shared<bool>(false);
        auto wake = std::make_shared<Timer>(executor);
        spawn(executor,
              [](std::shared_ptr<tcp::socket> socket, std::shared_ptr<bool> closed,
                 std::shared_ptr<Timer> wake) -> Task<void> {
                  char byte;
                  for (;;) {
                      auto [error, n] = co_await socket->async_read_some(asio::buffer(&byte, 1), kNoThrow);
                      if (error) break;
                  }
                  *closed = true;
                  wake->cancel();
              }(socket, closed, wake));
        std::string_view opening;
        if (kind == Hold::slowHead) opening = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        if (kind == Hold::slowBody) opening = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n";
        if (kind == Hold::stalledBody) opening = stalledBytes();
        if (!opening.empty()) co_await asio::async_write(*socket, asio::buffer(opening), kNoThrow);
        if (kind == Hold::stalledBody) ++attack.settled;
        while (!*closed && attack.running) {
            wake->expires_after(std::chrono::seconds(1));
            co_await wake->async_wait(kNoThrow);
            if (*closed || !attack.running) break;
            if (kind == Hold::slowHead || kind == Hold::slowBody)
                co_await asio::async_write(*socket, asio::buffer("x", 1), kNoThrow);
        }
        --attack.connected;
        boost::system::error_code ignored;
        socket->close(ignored);
        if (kind == Hold::stalledBody) co_return;  // once
        if (attack.running) ++attack.reconnects;
    }
}

// A well-behaved client: one request, the whole answer.
struct Probe {
    bool done = false;
    std::string answer;
};

Task<void> probe(std::uint16_t port, Probe& probe) {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [connectError] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, kNoThrow);
    if (!connectError) {
        std::string_view request = "GET /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(request), kNoThrow);
        char chunk[4096];
        for (;;) {
            auto [error, n] = co_await socket.async_read_some(asio::buffer(chunk), kNoThrow);
            probe.answer.append(chunk, n);
            if (error) break;
        }
    }
    probe.done = true;
}

class HostileClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every holder and every server side of it takes a descriptor.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        setrlimit(RLIMIT_NOFILE, &files);
        ASSERT_GE(files.rlim_cur, 2048u) << "too few descriptors for this test";
        auto port = f.start();
        ASSERT_TRUE(port);
        attack.port = *port;
    }
    void TearDown() override {
        attack.stop();
        testsupport::drain(f.io);
        f.server->stop();
        testsupport::drain(f.io);
    }

    // Asks as a well-behaved client would; the time it took to be answered.
    std::optional<std::chrono::steady_clock::duration> answered() {
        Probe result;
        auto began = std::chrono::steady_clock::now();
        spawn(f.io.get_executor(), probe(attack.port, result));
        EXPECT_TRUE(runUntil(
            f.io, [&] { return result.done; }, kPatience))
            << "the probe was not answered";
        if (!result.answer.starts_with("HTTP/1.1 200 OK\r\n")) {
            ADD_FAILURE() << "the probe got " << (result.answer.empty() ? "no answer" : result.answer);
            return std::nullopt;
        }
        return std::chrono::steady_clock::now() - began;
    }

    ServerFixture f;
    Attack attack;
};

TEST_F(HostileClientsTest, AWellBehavedClientIsAnsweredWhileOthersHoldEverySlotAndComeBack) {
    const int slots = static_cast<int>(LoopbackHTTPServer::Limits{}.maxConnections);
    const Hold kinds[] = {Hold::silent, Hold::slowHead, Hold::slowBody};
    for (int i = 0; i < slots; ++i) spawn(f.io.get_executor(), holder(attack, kinds[i % 3]));
    ASSERT_TRUE(runUntil(
        f.io, [&] { return attack.connected == slots; }, kPatience))
        << attack.connected << " holders connected";
    testsupport::drain(f.io);

    for (int i = 0; i < 3; ++i) {
        auto took = answered();
        ASSERT_TRUE(took) << "probe " << i;
        std::cout << "probe " << i << " answered after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms while "
                  << attack.connected << " holders were connected (" << attack.reconnects << " came back)\n";
    }
    EXPECT_GT(attack.reconnects, 0) << "holders made room for the probes";
}

TEST_F(HostileClientsTest, HangingBodiesStayWithinTheMemoryBudget) {
    const std::size_t before = testsupport::heapInUse();
    const int holders = 50;
    for (int i = 0; i < holders; ++i) spawn(f.io.get_executor(), holder(attack, Hold::stalledBody));
    ASSERT_TRUE(runUntil(
        f.io, [&] { return attack.settled == holders; }, kPatience))
        << attack.settled << " of the bodies went";
    testsupport::drain(f.io);
    const std::size_t held = testsupport::heapInUse() - std::min(before, testsupport::heapInUse());
    const std::size_t budget = LoopbackHTTPServer::Limits{}.maxBufferedBytes;
    std::cout << holders << " hanging bodies of 4 MiB: " << held / 1'048'576 << " MiB held, " << attack.connected
              << " connections left\n";
    // Buffers may hold up to twice what they count, and the process has
    // other allocations of its own.
    EXPECT_LT(held, 2 * budget + (16u << 20));
    EXPECT_TRUE(answered());
}

}  // namespace
