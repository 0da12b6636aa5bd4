#include "core/runtime/executor.h"

#include <boost/system/system_error.hpp>
#include <cstdio>

namespace brindle {

bool isCancellation(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

Task<void> sleepUntil(Clock::time_point deadline) {
    Timer timer(co_await asio::this_coro::executor);
    timer.expires_at(deadline);
    co_await timer.async_wait(asio::use_awaitable);
    // A wait that had already ended when the task was cancelled still reports
    // the cancellation, so nothing runs after cancel().
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

Task<void> sleepFor(Clock::duration delay) { co_await sleepUntil(Clock::now() + delay); }

void TaskHandle::cancel() const {
    if (!state_ || state_->done) return;
    // The spawned task's own cancellation handler lives in the state's
    // signal and, called outside the run loop, defers its work to the loop:
    // the state is held until then, and a task that has ended meanwhile is
    // left alone.
    asio::dispatch(state_->executor, [state = state_] {
        if (!state->done) state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::running() const { return state_ && !state_->done; }

namespace {

// A spawned task's first step: it waits for its turn in the executor's queue,
// so nothing of the task runs inside the code that spawned it. A task
// cancelled before its turn never begins.
Task<void> startQueued(Task<void> task) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    co_await std::move(task);
}

}  // namespace

TaskHandle spawn(Executor executor, Task<void> task, std::function<void(std::exception_ptr)> onDone) {
    TaskHandle handle;
    handle.state_ = std::make_shared<TaskHandle::State>(executor);
    auto state = handle.state_;
    asio::co_spawn(executor, startQueued(std::move(task)),
                   asio::bind_cancellation_slot(
                       state->signal.slot(), [state, onDone = std::move(onDone)](std::exception_ptr error) {
                           state->done = true;
                           if (isCancellation(error)) error = nullptr;
                           if (onDone) {
                               onDone(error);
                           } else if (error) {
                               try {
                                   std::rethrow_exception(error);
                               } catch (const std::exception& e) {
                                   std::fprintf(stderr, "orvello: a background task failed: %s\n", e.what());
                               } catch (...) {
                                   std::fprintf(stderr, "orvello: a background task failed\n");
                               }
                           }
                       }));
    return handle;
}

Task<void> allOf(std::vector<Task<void>> children) {
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, std::declval<Task<void>>(), asio::deferred));
    std::vector<Op> ops;
    ops.reserve(children.size());
    for (auto& child : children) ops.push_back(asio::co_spawn(executor, std::move(child), asio::deferred));
    if (ops.empty()) co_return;
    auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(ops))
                               .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    for (auto& error : errors)
        if (error) std::rethrow_exception(error);
}

RepeatingTimer::RepeatingTimer(Executor executor) : executor_(std::move(executor)) {}
RepeatingTimer::~RepeatingTimer() { stop(); }

void RepeatingTimer::start(Clock::duration interval, std::function<void()> tick) {
    stop();
    // The first tick is one interval after this call, however long the task
    // waits for its turn.
    task_ = spawn(executor_,
                  [](Clock::time_point next, Clock::duration interval, std::function<void()> tick) -> Task<void> {
                      for (;;) {
                          co_await sleepUntil(next);
                          // Like a run-loop timer: missed ticks are skipped, not queued.
                          next += interval;
                          if (next <= Clock::now()) next = Clock::now() + interval;
                          tick();
                      }
                  }(Clock::now() + interval, interval, std::move(tick)));
}

void RepeatingTimer::stop() {
    task_.cancel();
    task_ = {};
}

Debouncer::Debouncer(Executor executor, Clock::duration delay) : executor_(std::move(executor)), delay_(delay) {}
Debouncer::~Debouncer() { cancel(); }

void Debouncer::request(std::function<void()> action) {
    cancel();
    // The delay counts from this request.
    task_ = spawn(executor_, [](Clock::time_point due, std::function<void()> action) -> Task<void> {
        co_await sleepUntil(due);
        action();
    }(Clock::now() + delay_, std::move(action)));
}

void Debouncer::cancel() {
    task_.cancel();
    task_ = {};
}

}  // namespace brindle
