#pragma once
// The main executor: one io_context run on the main thread. Asynchronous work
// is C++20 coroutines (Task<T>); tasks are spawned onto the executor, child
// tasks are joined with allOf/both, and every delay reads brindle::Clock.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/runtime/clock.h"

namespace brindle {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;

// True when the exception is the one a cancelled wait or task ends with.
bool isCancellation(const std::exception_ptr& error) noexcept;

// Suspends the calling task for `delay` of Clock time. A cancelled task ends
// the sleep at once with a cancellation error (see isCancellation).
Task<void> sleepFor(Clock::duration delay);
Task<void> sleepUntil(Clock::time_point deadline);

// A spawned task that can be cancelled. Copies share the one task. Cancel
// from the thread that runs the task's executor: inside its run loop the task
// is cancelled at once, outside it (a test's body between two runs) once the
// loop runs again. A finished task ignores it, also when it finishes before a
// cancel made outside the loop takes effect.
class TaskHandle {
public:
    TaskHandle() = default;
    void cancel() const;
    bool running() const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    struct State {
        explicit State(Executor executor) : executor(std::move(executor)) {}
        Executor executor;
        asio::cancellation_signal signal;
        bool done = false;
    };
    std::shared_ptr<State> state_;
    friend TaskHandle spawn(Executor, Task<void>, std::function<void(std::exception_ptr)>);
};

// Queues `task` on `executor`: it begins only when its turn in the executor's
// queue comes, never inside the call to spawn (also when that call is made on
// the executor itself), so a caller always finishes what it is doing first.
// Tasks spawned one after another on the executor begin in that order; a task
// cancelled before it begins never runs. `onDone` runs on the executor when
// the task ends, with the exception it ended with (nullptr on success or
// cancellation). An error with no `onDone` is written to standard error; it
// never ends the run loop. Note for coroutine lambdas: the coroutine reaches
// its captures through the lambda object, so a lambda with captures must
// outlive the task (keep it in a variable or a member); prefer passing what
// the task needs as parameters.
TaskHandle spawn(Executor executor, Task<void> task, std::function<void(std::exception_ptr)> onDone = {});

// Runs the child tasks at once and waits for all of them; results come in the
// order of the children. The first child error (in child order) is rethrown
// after every child has ended.
template <class T>
Task<std::vector<T>> allOf(std::vector<Task<T>> children) {
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, std::declval<Task<T>>(), asio::deferred));
    std::vector<Op> ops;
    ops.reserve(children.size());
    for (auto& child : children) ops.push_back(asio::co_spawn(executor, std::move(child), asio::deferred));
    if (ops.empty()) co_return std::vector<T>{};
    auto [order, errors, values] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    for (auto& error : errors)
        if (error) std::rethrow_exception(error);
    co_return std::vector<T>(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

Task<void> allOf(std::vector<Task<void>> children);

// Two children of different result types at once; joined as allOf.
template <class A, class B>
Task<std::pair<A, B>> both(Task<A> first, Task<B> second) {
    auto executor = co_await asio::this_coro::executor;
    auto [order, e1, r1, e2, r2] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(first), asio::deferred),
                                                         asio::co_spawn(executor, std::move(second), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    if (e1) std::rethrow_exception(e1);
    if (e2) std::rethrow_exception(e2);
    co_return std::pair<A, B>(std::move(r1), std::move(r2));
}

// Runs `work` until it ends or `limit` of Clock time has passed, whichever
// comes first: its value, or nothing when the time ran out (the work is then
// cancelled, and waited for until it has ended). An error of the work is
// rethrown as soon as it happens, not when the time runs out (the bare
// `work || sleepFor(limit)` waits for the first success, so a failure would
// only show as the time running out).
template <class T>
Task<std::optional<T>> withinLimit(Task<T> work, Clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    using Outcome = std::pair<std::optional<T>, std::exception_ptr>;
    auto caught = [](Task<T> work) -> Task<Outcome> {
        try {
            co_return Outcome(co_await std::move(work), nullptr);
        } catch (...) {
            co_return Outcome(std::nullopt, std::current_exception());
        }
    };
    auto result = co_await (caught(std::move(work)) || sleepFor(limit));
    if (result.index() != 0) co_return std::nullopt;
    Outcome outcome = std::get<0>(std::move(result));
    if (outcome.second) std::rethrow_exception(outcome.second);
    co_return std::move(outcome.first);
}

// A timer that calls `tick` on the executor every `interval` (first tick one
// interval after start) until stopped or destroyed.
class RepeatingTimer {
public:
    explicit RepeatingTimer(Executor executor);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void start(Clock::duration interval, std::function<void()> tick);
    void stop();
    bool running() const { return static_cast<bool>(task_) && task_.running(); }

private:
    Executor executor_;
    TaskHandle task_;
};

// Runs an action once `delay` after the last request; a new request cancels
// the pending one. Destroying the debouncer drops a pending action.
class Debouncer {
public:
    Debouncer(Executor executor, Clock::duration delay);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    void request(std::function<void()> action);
    void cancel();
    bool pending() const { return static_cast<bool>(task_) && task_.running(); }

private:
    Executor executor_;
    Clock::duration delay_;
    TaskHandle task_;
};

}  // namespace brindle
