/*
 * Checks the descriptor through which a thread that sleeps outside asio learns that an io_context
 * has work. The cycle is to run what is ready, park, sleep on the descriptor, and run again once
 * it is readable; when park returns false, the thread must not sleep. One test takes a table of
 * wake sources through this cycle, and the others cover work queued before parking and a context
 * with nothing to do.
 */
#include "core/runtime/io_readiness.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <thread>

#include "core/runtime/executor.h"

using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

bool readableWithin(int descriptor, std::chrono::milliseconds limit) {
    pollfd entry{descriptor, POLLIN, 0};
    // A timeout gives 0 and an error -1, both read as not readable. POLLIN is checked as well,
    // since poll also counts entries that have only an error or hang-up.
    return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0 && (entry.revents & POLLIN);
}

// Runs what is ready, as the owner of the descriptor does when it wakes, and
// says whether the thread may sleep.
bool pollAndPark(asio::io_context& io, brindle::IoReadiness& readiness) {
    // Without the restart, a context that had run out of work would stay stopped and poll would
    // run nothing.
    io.restart();
    io.poll();
    return readiness.park();
}

// One way for work to arrive: `arrange` sets it up before the thread parks
// and returns what fires it afterwards.
struct WakeSource {
    const char* name;
    std::function<std::function<void()>(asio::io_context&, bool& ran, std::shared_ptr<void>& keep)> arrange;
};

const WakeSource kWakeSources[] = {
    {"a handler posted from another thread",
     [](asio::io_context& io, bool& ran, std::shared_ptr<void>&) -> std::function<void()> {
         // The join ensures that the post has been made before this returns. The handler itself
         // still waits for the loop.
         return [&io, &ran] { std::thread([&io, &ran] { asio::post(io, [&ran] { ran = true; }); }).join(); };
     }},
    {"a task spawned on this thread outside the run",
     [](asio::io_context& io, bool& ran, std::shared_ptr<void>&) -> std::function<void()> {
         return [&io, &ran] {
             // The flag is a parameter and not a capture: the lambda is gone when this statement
             // ends, but parameters live on in the coroutine's frame.
             brindle::spawn(io.get_executor(), [](bool* ran) -> brindle::Task<void> {
                 *ran = true;
                 co_return;
             }(&ran));
         };
     }},
    {"a sleeping task's time coming",
     [](asio::io_context& io, bool& ran, std::shared_ptr<void>&) -> std::function<void()> {
         brindle::spawn(io.get_executor(), [](bool* ran) -> brindle::Task<void> {
             co_await brindle::sleepFor(150ms);
             *ran = true;
         }(&ran));
         // Nothing to fire, as the passing of real time is the event.
         return [] {};
     }},
    {"a socket becoming readable",
     [](asio::io_context& io, bool& ran, std::shared_ptr<void>& keep) -> std::function<void()> {
         struct Pair {
             explicit Pair(asio::io_context& io) : reader(io), writer(io) { asio::local::connect_pair(reader, writer); }
             asio::local::stream_protocol::socket reader, writer;
             char byte = 0;
         };
         auto pair = std::make_shared<Pair>(io);
         keep = pair;
         // The pending read uses the socket and the byte inside the pair, so keep holds the pair
         // after arrange returns.
         pair->reader.async_read_some(asio::buffer(&pair->byte, 1), [&ran](auto error, std::size_t) { ran = !error; });
         return [pair] { ASSERT_EQ(::write(pair->writer.native_handle(), "x", 1), 1); };
     }},
};

TEST(IoReadiness, TheDescriptorWakesForEachWayWorkArrivesAndIsQuietOnceItRan) {
    for (const auto& source : kWakeSources) {
        SCOPED_TRACE(source.name);
        asio::io_context io;
        brindle::IoReadiness readiness(io);
        bool ran = false;
        // Declared after io, so the sockets it may hold are destroyed before their context.
        std::shared_ptr<void> keep;
        auto fire = source.arrange(io, ran, keep);
        ASSERT_TRUE(pollAndPark(io, readiness));
        EXPECT_FALSE(readableWithin(readiness.descriptor(), 0ms)) << "readable before anything arrived";
        fire();
        // The 30 s are only an upper bound; poll returns as soon as the descriptor is readable.
        ASSERT_TRUE(readableWithin(readiness.descriptor(), 30s)) << "the descriptor did not wake within 30 s";
        EXPECT_TRUE(pollAndPark(io, readiness));
        EXPECT_TRUE(ran);
        EXPECT_FALSE(readableWithin(readiness.descriptor(), 0ms)) << "still readable after the work ran";
    }
}

TEST(IoReadiness, AHandlerQueuedBeforeParkingKeepsTheThreadAwake) {
    asio::io_context io;
    brindle::IoReadiness readiness(io);
    ASSERT_TRUE(pollAndPark(io, readiness));
    // Queued while the thread was still running (the scheduler then does not
    // wake its reactor): parking must see it.
    io.restart();
    io.poll();
    bool ran = false;
    std::thread([&] { asio::post(io, [&] { ran = true; }); }).join();
    // A thread that slept here would have a handler waiting, so park must refuse until the next
    // poll has run it.
    EXPECT_FALSE(readiness.park());
    EXPECT_TRUE(pollAndPark(io, readiness));
    EXPECT_TRUE(ran);
}

TEST(IoReadiness, AnIoContextWithNothingToDoStaysQuietPollAfterPoll) {
    // An io_context out of work stops itself when polled, and a stop wakes
    // the reactor, which no later poll would collect.
    asio::io_context io;
    brindle::IoReadiness readiness(io);
    // A wake left over from one round would show up as a readable descriptor in that round or a
    // later one.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(pollAndPark(io, readiness));
        EXPECT_FALSE(readableWithin(readiness.descriptor(), 0ms)) << "round " << round;
    }
}

}  // namespace
