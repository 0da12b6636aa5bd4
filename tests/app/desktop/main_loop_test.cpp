// The pump that runs the io_context from GLib's main loop: what wakes the
// sleeping thread, that nothing else does, that neither side starves the
// other, that a nested loop never re-enters a handler, and that an escaping
// exception is told and the loop goes on. GLib's default main context only:
// no display is needed.
#include "app/desktop/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/runtime/executor.h"

using namespace std::chrono_literals;
namespace asio = boost::asio;
using orvello::IoContextPump;

namespace {

// Whether the main thread is asleep in GLib's poll (a poll with a timeout).
std::atomic<bool> asleepInPoll{false};

gint watchedPoll(GPollFD* fds, guint count, gint timeout) {
    if (timeout != 0) asleepInPoll = true;
    gint ready = g_poll(fds, count, timeout);
    asleepInPoll = false;
    return ready;
}

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        asleepInPoll = false;
        g_main_context_set_poll_func(nullptr, &watchedPoll);
        pump_.emplace(io_);
        settle();
    }

    void TearDown() override {
        pump_.reset();
        settle();
        g_main_context_set_poll_func(nullptr, nullptr);
    }

    // Dispatches whatever is ready now, without sleeping.
    static void settle() {
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }

    // Iterates GLib's loop (sleeping when it has nothing to do) until `done`
    // holds; the number of iterations, or -1 when 30 s passed first.
    static int iterateUntil(const std::function<bool()>& done) {
        bool late = false;
        guint backstop = g_timeout_add_seconds(
            30,
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &late);
        int iterations = 0;
        while (!done() && !late) {
            g_main_context_iteration(nullptr, TRUE);
            ++iterations;
        }
        if (!late) g_source_remove(backstop);
        return late ? -1 : iterations;
    }

    // Iterates GLib's loop for `span` of real time; the number of iterations.
    static int iterateFor(std::chrono::milliseconds span) {
        bool over = false;
        g_timeout_add(
            static_cast<guint>(span.count()),
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &over);
        int iterations = 0;
        while (!over) {
            g_main_context_iteration(nullptr, TRUE);
            ++iterations;
        }
        return iterations;
    }

    asio::io_context io_;
    std::optional<IoContextPump> pump_;
};

TEST_F(MainLoopTest, AnIdleLoopSleepsWhileATimerAndASocketWait) {
    // Work that waits: a task sleeping for an hour and a socket read.
    bool woke = false;
    brindle::spawn(io_.get_executor(), [](bool* woke) -> brindle::Task<void> {
        co_await brindle::sleepFor(1h);
        *woke = true;
    }(&woke));
    asio::local::stream_protocol::socket reader(io_), writer(io_);
    asio::local::connect_pair(reader, writer);
    char byte = 0;
    reader.async_read_some(asio::buffer(&byte, 1), [](auto, std::size_t) {});
    settle();
    // Half a second asleep is one iteration (the span's own timeout) and
    // perhaps a stray one; a loop that looks in on the io_context every few
    // milliseconds makes dozens. A loaded machine only makes fewer.
    int iterations = iterateFor(500ms);
    EXPECT_LE(iterations, 3) << "the loop woke " << iterations << " times in half a second with nothing to do";
    EXPECT_FALSE(woke);
    reader.cancel();
    settle();
}

// Ways work reaches the io_context while the thread sleeps in GLib's poll.
// `send` may hand back the thread it started, which the test joins.
struct Arrival {
    const char* name;
    std::function<std::thread(asio::io_context&, std::atomic<bool>& ran)> send;
};

const Arrival kArrivals[] = {
    {"a handler posted from another thread",
     [](asio::io_context& io, std::atomic<bool>& ran) {
         return std::thread([&io, &ran] {
             // Posted once the main thread sleeps, so only a wake-up runs it.
             for (int i = 0; i < 30000 && !asleepInPoll; ++i) std::this_thread::sleep_for(1ms);
             asio::post(io, [&ran] { ran = true; });
         });
     }},
    {"a task's sleep coming to its end",
     [](asio::io_context& io, std::atomic<bool>& ran) {
         brindle::spawn(io.get_executor(), [](std::atomic<bool>* ran) -> brindle::Task<void> {
             co_await brindle::sleepFor(100ms);
             *ran = true;
         }(&ran));
         return std::thread();
     }},
    {"a task spawned by a GLib callback",
     [](asio::io_context& io, std::atomic<bool>& ran) {
         struct Call {
             asio::io_context& io;
             std::atomic<bool>& ran;
         };
         g_timeout_add_full(
             G_PRIORITY_DEFAULT, 100,
             [](gpointer data) -> gboolean {
                 auto* call = static_cast<Call*>(data);
                 brindle::spawn(call->io.get_executor(), [](std::atomic<bool>* ran) -> brindle::Task<void> {
                     *ran = true;
                     co_return;
                 }(&call->ran));
                 return G_SOURCE_REMOVE;
             },
             new Call{io, ran}, [](gpointer data) { delete static_cast<Call*>(data); });
         return std::thread();
     }},
};

TEST_F(MainLoopTest, TheSleepingLoopWakesForWorkHoweverItArrives) {
    for (const auto& arrival : kArrivals) {
        SCOPED_TRACE(arrival.name);
        std::atomic<bool> ran{false};
        std::thread sender = arrival.send(io_, ran);
        EXPECT_GE(iterateUntil([&] { return ran.load(); }), 0) << "the work had not run after 30 s";
        if (sender.joinable()) sender.join();
        settle();
    }
}

TEST_F(MainLoopTest, AFloodOfHandlersLeavesGLibItsTurns) {
    // A handler that queues itself again and again (up to a cap); in the
    // middle of its turn it asks GLib for a callback, as a redraw does.
    struct Flood {
        int handlers = 0;
        int handlersWhenAsked = -1;
        int handlersWhenCalled = -1;
    } flood;
    std::function<void()> again = [&] {
        if (++flood.handlers == 10) {
            flood.handlersWhenAsked = flood.handlers;
            g_idle_add_full(
                G_PRIORITY_HIGH_IDLE,
                [](gpointer data) -> gboolean {
                    auto* flood = static_cast<Flood*>(data);
                    flood->handlersWhenCalled = flood->handlers;
                    return G_SOURCE_REMOVE;
                },
                &flood, nullptr);
        }
        if (flood.handlers < 100000) asio::post(io_, again);
    };
    asio::post(io_, again);
    ASSERT_GE(iterateUntil([&] { return flood.handlersWhenCalled >= 0; }), 0);
    EXPECT_LE(flood.handlersWhenCalled - flood.handlersWhenAsked, static_cast<int>(IoContextPump::kHandlersPerTurn))
        << "GLib's callback waited for " << flood.handlersWhenCalled - flood.handlersWhenAsked << " handlers";
    flood.handlers = 100000;  // ends the flood
    settle();
}

TEST_F(MainLoopTest, ABusyGLibCallbackLeavesTheIoContextItsTurns) {
    // A GLib callback that is always ready, at the pump's own priority.
    int callbacks = 0;
    guint busy = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &callbacks, nullptr);
    int chain = 0;
    std::function<void()> next = [&] {
        if (++chain < 1000) asio::post(io_, next);
    };
    asio::post(io_, next);
    int iterations = iterateUntil([&] { return chain >= 1000 || callbacks >= 100000; });
    g_source_remove(busy);
    EXPECT_GE(iterations, 0);
    EXPECT_EQ(chain, 1000) << "the io_context ran " << chain << " handlers while GLib ran " << callbacks
                           << " callbacks";
}

TEST_F(MainLoopTest, ANestedLoopInAHandlerNeitherReentersTheIoContextNorSpins) {
    std::atomic<bool> laterRan{false}, postedRan{false}, timerRan{false};
    bool laterRanInside = true, postedRanInside = true, timerRanInside = true;
    int nestedIterations = 0;
    bool handlerDone = false;
    // A timer that comes due while the nested loop runs, making the
    // io_context's descriptor readable all that time.
    brindle::spawn(io_.get_executor(), [](std::atomic<bool>* ran) -> brindle::Task<void> {
        co_await brindle::sleepFor(20ms);
        *ran = true;
    }(&timerRan));
    settle();
    asio::post(io_, [&] {
        // As a modal dialog does: a loop of its own until it is dismissed.
        std::thread([&] { asio::post(io_, [&] { postedRan = true; }); }).join();
        bool dismissed = false;
        g_timeout_add(
            300,
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &dismissed);
        while (!dismissed) {
            g_main_context_iteration(nullptr, TRUE);
            ++nestedIterations;
        }
        laterRanInside = laterRan;
        postedRanInside = postedRan;
        timerRanInside = timerRan;
        handlerDone = true;
    });
    asio::post(io_, [&] { laterRan = true; });
    ASSERT_GE(iterateUntil([&] { return handlerDone && laterRan && postedRan && timerRan; }), 0)
        << "handler " << handlerDone << ", later " << laterRan << ", posted " << postedRan << ", timer " << timerRan;
    EXPECT_FALSE(laterRanInside);
    EXPECT_FALSE(postedRanInside);
    EXPECT_FALSE(timerRanInside);
    EXPECT_LE(nestedIterations, 3) << "the nested loop spun";
}

TEST_F(MainLoopTest, AnExceptionEscapingAHandlerIsToldAndTheLoopGoesOn) {
    bool after = false;
    asio::post(io_, [] { throw std::runtime_error("the fuse blew"); });
    asio::post(io_, [] { throw 7; });
    asio::post(io_, [&] { after = true; });
    ::testing::internal::CaptureStderr();
    int iterations = iterateUntil([&] { return after; });
    std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(iterations, 0) << "the handler after the exceptions did not run";
    EXPECT_NE(told.find("orvello: a task failed: the fuse blew\n"), std::string::npos) << told;
    EXPECT_NE(told.find("orvello: a task failed\n"), std::string::npos) << told;
}

}  // namespace
