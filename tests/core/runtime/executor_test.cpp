/*
 * Drives tasks, joins, time limits, cancellation, timers and debouncing on an io_context that the
 * test runs by hand. Tests about delays set up a VirtualClock, spawn a body, then move time with
 * advance and look at the results between steps. Tasks report through locals they hold by
 * reference or pointer, so these locals must outlive the tasks. Completion callbacks show how a
 * task ended, apart from what it did.
 */
#include "core/runtime/executor.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace brindle;
using namespace std::chrono_literals;

namespace {

// The push records the order in which tasks end, while the return value shows the order in which a
// join hands results back. A task cancelled during its sleep never reaches the push, so an absent
// value proves that the work stopped.
Task<int> valueAfter(Clock::duration delay, int value, std::vector<int>* finished) {
    co_await sleepFor(delay);
    finished->push_back(value);
    co_return value;
}

TEST(Executor, ParallelChildrenRunAtOnceAndJoinInChildOrder) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    std::vector<int> finished;
    std::vector<int> result;
    // A coroutine lambda must outlive its coroutine: keep it in a variable.
    auto body = [&]() -> Task<void> {
        std::vector<Task<int>> children;
        // The delays are deliberately out of child order: the children end as 2, 3, 1, yet the
        // result must read 1, 2, 3.
        children.push_back(valueAfter(3s, 1, &finished));
        children.push_back(valueAfter(1s, 2, &finished));
        children.push_back(valueAfter(2s, 3, &finished));
        result = co_await allOf(std::move(children));
    };
    spawn(io.get_executor(), body());
    // At 2.5 s the children of 1 s and 2 s have ended and the one of 3 s has not, so the join has
    // nothing to give yet.
    testsupport::advance(io, 2500ms);
    EXPECT_TRUE(result.empty());  // the slowest child still runs
    EXPECT_EQ(finished, (std::vector<int>{2, 3}));
    testsupport::advance(io, 600ms);
    // Three seconds in all, not six: the children ran concurrently.
    EXPECT_EQ(result, (std::vector<int>{1, 2, 3}));
}

TEST(Executor, JoinRethrowsAChildErrorAfterAllChildrenEnd) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    std::vector<int> finished;
    std::string error;
    auto failing = []() -> Task<int> {
        co_await sleepFor(1s);
        throw std::runtime_error("boom");
    };
    auto body = [&]() -> Task<void> {
        try {
            // The error comes at 1 s and the sibling ends at 2 s. Finding 7 in finished proves
            // that the join waited for the sibling instead of cancelling it or leaving it behind.
            co_await both(failing(), valueAfter(2s, 7, &finished));
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    };
    spawn(io.get_executor(), body());
    testsupport::advance(io, 3s);
    EXPECT_EQ(error, "boom");
    EXPECT_EQ(finished, std::vector<int>{7});
}

TEST(Executor, WithinLimitGivesTheValueTheErrorAtOnceOrNothingOnceTheTimeIsUp) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    auto failing = []() -> Task<int> {
        co_await sleepFor(1s);
        throw std::runtime_error("refused");
    };
    // Each case is looked at twice, after 2 s and after 32 s, to tell an outcome that comes at
    // once from one that waits for the limit.
    struct Case {
        const char* what;
        std::function<Task<int>(std::vector<int>*)> work;
        std::string outcome;  // after 2 s of the 8 s limit
        std::string atTheEnd;
    };
    std::vector<Case> cases = {
        {"in time", [](std::vector<int>* finished) { return valueAfter(1s, 5, finished); }, "5", "5"},
        {"failing early", [&](std::vector<int>*) { return failing(); }, "error refused", "error refused"},
        {"too slow", [](std::vector<int>* finished) { return valueAfter(30s, 5, finished); }, "", "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> finished;
        std::string outcome;
        auto body = [&]() -> Task<void> {
            try {
                // An empty result means that the time ran out, and is written as "nothing" to keep
                // it apart from the empty string of a body that has not finished.
                auto value = co_await withinLimit(c.work(&finished), 8s);
                outcome = value ? std::to_string(*value) : "nothing";
            } catch (const std::runtime_error& e) {
                outcome = std::string("error ") + e.what();
            }
        };
        spawn(io.get_executor(), body());
        // By 2 s the 1 s work has given 5 and the failing work its error, without waiting for the
        // 8 s limit. The 30 s work is still pending, so its outcome is empty.
        testsupport::advance(io, 2s);
        EXPECT_EQ(outcome, c.outcome);
        // This brings the total to 32 s, past the 30 s that the slow work needs: had it been left
        // running, it would have pushed its value by now.
        testsupport::advance(io, 30s);
        EXPECT_EQ(outcome, c.atTheEnd);
        // Work that ran out of time was cancelled, not left running.
        EXPECT_EQ(finished.size(), c.atTheEnd == "5" ? 1u : 0u);
    }
}

TEST(Executor, CancelledSleepEndsAtOnceAndRunsNothingAfter) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    bool after = false;
    std::exception_ptr ended;
    bool done = false;
    auto body = [&]() -> Task<void> {
        co_await sleepFor(10s);
        after = true;
    };
    // Two variables are needed, because a null exception alone could also mean that the completion
    // was never called.
    auto handle = spawn(io.get_executor(), body(), [&](std::exception_ptr e) {
        ended = e;
        done = true;
    });
    // Lets the task start and enter its sleep, so that the cancel interrupts a wait and not a task
    // that has yet to begin.
    testsupport::advance(io, 1s);
    EXPECT_TRUE(handle.running());
    handle.cancel();
    testsupport::drain(io);
    EXPECT_TRUE(done);
    EXPECT_FALSE(ended);  // a cancellation is not reported as an error
    EXPECT_FALSE(after);
    EXPECT_FALSE(handle.running());
    // The total of 21 s is past the 10 s wake-up, which must no longer resume the body.
    testsupport::advance(io, 20s);
    EXPECT_FALSE(after);
}

TEST(Executor, TaskErrorGoesToItsCompletion) {
    asio::io_context io;
    std::string message;
    spawn(
        io.get_executor(),
        []() -> Task<void> {
            throw std::runtime_error("failed");
            // Never reached, but it makes the lambda a coroutine. Without it the throw would
            // happen in the call itself, before spawn had a task.
            co_return;
        }(),
        [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                message = x.what();
            }
        });
    testsupport::drain(io);
    EXPECT_EQ(message, "failed");
}

// The text is taken by value, so it lives in the coroutine's frame: the body may run after the
// spawning statement has ended. With no suspension point inside, a task that starts at all leaves
// its entry.
Task<void> note(std::vector<std::string>* log, std::string what) {
    log->push_back(std::move(what));
    co_return;
}

Task<void> spawnTwoThenNote(Executor executor, std::vector<std::string>* log) {
    spawn(executor, note(log, "first child"));
    spawn(executor, note(log, "second child"));
    log->push_back("spawner goes on");
    // Even a sleep of zero suspends the spawner and gives the children their turn.
    co_await sleepFor(0s);
    log->push_back("spawner resumed");
}

TEST(Executor, ATaskSpawnedFromInsideTheLoopBeginsOnlyAfterItsSpawnerHasGoneOn) {
    // From a plain handler and from a running task: the spawner finishes its
    // own step first, and the children begin in the order they were spawned.
    asio::io_context io;
    std::vector<std::string> fromHandler;
    asio::post(io, [&] {
        spawn(io.get_executor(), note(&fromHandler, "first child"));
        spawn(io.get_executor(), note(&fromHandler, "second child"));
        fromHandler.push_back("handler returns");
    });
    testsupport::drain(io);
    EXPECT_EQ(fromHandler, (std::vector<std::string>{"handler returns", "first child", "second child"}));

    std::vector<std::string> fromTask;
    spawn(io.get_executor(), spawnTwoThenNote(io.get_executor(), &fromTask));
    testsupport::drain(io);
    // Asks for three entries and not four, so the test does not depend on the spawner's resumption
    // having been reached when drain returns.
    ASSERT_GE(fromTask.size(), 3u);
    EXPECT_EQ(fromTask[0], "spawner goes on");
    EXPECT_EQ(fromTask[1], "first child");
    EXPECT_EQ(fromTask[2], "second child");
}

// The handler spawns and cancels in one step, so the task is still queued when the cancel arrives.
// The log must stay empty, yet the completion must run, with a null exception.
TEST(Executor, ATaskCancelledBeforeItsTurnNeverRunsAndEndsWithoutError) {
    asio::io_context io;
    std::vector<std::string> log;
    bool done = false;
    std::exception_ptr ended;
    asio::post(io, [&] {
        auto handle = spawn(io.get_executor(), note(&log, "ran"), [&](std::exception_ptr e) {
            ended = e;
            done = true;
        });
        EXPECT_TRUE(handle.running());
        handle.cancel();
    });
    testsupport::drain(io);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(done);
    EXPECT_FALSE(ended);
}

TEST(Executor, ACancelFromOutsideTheLoopOfATaskThatEndsFirstTouchesNothingFreed) {
    // The cancel comes between two runs of the loop, after each number of
    // the task's steps, and the handle is dropped at once: the task may end
    // before the cancel takes effect (the sanitizers see any freed state).
    for (int steps = 0; steps < 8; ++steps) {
        // Zero steps cancels before the task has begun; larger counts move the cancel through its
        // three posts and towards its end.
        SCOPED_TRACE(steps);
        asio::io_context io;
        bool done = false;
        auto handle = spawn(
            io.get_executor(),
            []() -> Task<void> {
                for (int i = 0; i < 3; ++i)
                    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            }(),
            [&](std::exception_ptr) { done = true; });
        // Once the context is out of work, run_one returns at once, so surplus steps do no harm.
        for (int i = 0; i < steps; ++i) io.run_one();
        // A context that ran out of work stays stopped, and later runs would return at once
        // without this restart.
        io.restart();
        handle.cancel();
        handle = {};
        testsupport::drain(io);
        EXPECT_TRUE(done);
    }
}

TEST(Executor, RepeatingTimerTicksEveryIntervalUntilStopped) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    int ticks = 0;
    RepeatingTimer timer(io.get_executor());
    timer.start(5s, [&] { ++ticks; });
    testsupport::advance(io, 4900ms);
    EXPECT_EQ(ticks, 0);  // the first tick comes one interval after start
    testsupport::advance(io, 100ms);
    EXPECT_EQ(ticks, 1);
    // From 5 s to 15 s there are two more ticks, at 10 s and at 15 s.
    testsupport::advance(io, 10s);
    EXPECT_EQ(ticks, 3);
    timer.stop();
    testsupport::advance(io, 20s);
    EXPECT_EQ(ticks, 3);
}

// The first request is due at 300 ms. The second, made at 200 ms, moves that to 500 ms, so nothing
// has run at 400 ms and only the second action runs at 500 ms.
TEST(Executor, DebounceRunsOnceAfterTheLastRequest) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    std::vector<int> runs;
    Debouncer debounce(io.get_executor(), 300ms);
    debounce.request([&] { runs.push_back(1); });
    testsupport::advance(io, 200ms);
    debounce.request([&] { runs.push_back(2); });  // cancels the first
    testsupport::advance(io, 200ms);
    EXPECT_TRUE(runs.empty());
    testsupport::advance(io, 100ms);
    EXPECT_EQ(runs, std::vector<int>{2});
    testsupport::advance(io, 1s);
    EXPECT_EQ(runs, std::vector<int>{2});
}

TEST(Executor, TimerAndDebounceCountTheirDelayFromTheCallNotFromTheTasksTurn) {
    // Time passes between the call and the moment the loop runs again.
    testsupport::VirtualClock clock;
    asio::io_context io;
    int ticks = 0;
    bool debounced = false;
    RepeatingTimer timer(io.get_executor());
    Debouncer debounce(io.get_executor(), 300ms);
    timer.start(5s, [&] { ++ticks; });
    debounce.request([&] { debounced = true; });
    // Moves the clock without running the loop, so neither task has had its turn yet. Counted from
    // the calls, the debounce is due at 300 ms and the tick at 5 s, just where the two advances
    // below end. Counted from the tasks' turn, they would come 200 ms later and both checks would
    // fail.
    Clock::advance(200ms);
    testsupport::advance(io, 100ms);
    EXPECT_TRUE(debounced);
    testsupport::advance(io, 4700ms);
    EXPECT_EQ(ticks, 1);
}

TEST(Executor, DestroyedDebouncerDropsItsPendingAction) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    bool ran = false;
    {
        Debouncer debounce(io.get_executor(), 300ms);
        debounce.request([&] { ran = true; });
        testsupport::advance(io, 100ms);
    }
    testsupport::advance(io, 1s);
    EXPECT_FALSE(ran);
}

TEST(Executor, CancelAfterTheWaitCameDueStillStopsTheTask) {
    // The timer has expired and its completion is queued when cancel() runs:
    // the action must not run anyway.
    testsupport::VirtualClock clock;
    asio::io_context io;
    bool ran = false;
    Debouncer debounce(io.get_executor(), 300ms);
    debounce.request([&] { ran = true; });
    // Starts the task and leaves it waiting on its timer, so that the jump of the clock finds a
    // wait to expire.
    testsupport::drain(io);
    Clock::advance(1s);
    // Let the reactor see the expiry and queue the completion, without running it.
    std::this_thread::sleep_for(5ms);
    debounce.cancel();
    testsupport::drain(io);
    EXPECT_FALSE(ran);
}

}  // namespace
