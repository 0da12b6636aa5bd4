#pragma once
// Child reads that run at once but whose results are taken in list order.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "core/runtime/executor.h"

namespace brindle::hue {

// Starts every child at once and takes their results in list order. When the
// child being taken has failed, the children not taken yet are cancelled and
// awaited, and its error is rethrown: the first failure in list order wins,
// whenever it happened. A cancelled caller cancels and awaits every child.
template <class T>
Task<std::vector<T>> takeInOrder(std::vector<Task<T>> children) {
    auto executor = co_await asio::this_coro::executor;
    const std::size_t count = children.size();
    struct State {
        State(const Executor& executor, std::size_t count)
            : wake(executor),
              signals(new asio::cancellation_signal[count]),
              values(count),
              errors(count),
              done(count, false) {}
        asio::steady_timer wake;  // an event, not a delay: cancelled when a child ends
        std::unique_ptr<asio::cancellation_signal[]> signals;
        std::vector<T> values;
        std::vector<std::exception_ptr> errors;
        std::vector<bool> done;
    };
    auto state = std::make_shared<State>(executor, count);
    for (std::size_t i = 0; i < count; ++i) {
        asio::co_spawn(
            executor, std::move(children[i]),
            asio::bind_cancellation_slot(state->signals[i].slot(), [state, i](std::exception_ptr error, T value) {
                state->errors[i] = error;
                state->values[i] = std::move(value);
                state->done[i] = true;
                state->wake.cancel();
            }));
    }
    auto sleep = [](State& state) {
        state.wake.expires_at(asio::steady_timer::time_point::max());
        return state.wake.async_wait(asio::as_tuple(asio::use_awaitable));
    };

    std::optional<std::size_t> failed;
    bool cancelled = false;
    for (std::size_t i = 0; i < count && !failed && !cancelled; ++i) {
        while (!state->done[i] && !cancelled) {
            co_await sleep(*state);
            auto caller = co_await asio::this_coro::cancellation_state;
            cancelled = caller.cancelled() != asio::cancellation_type::none;
        }
        if (!cancelled && state->errors[i]) failed = i;
    }
    if (!failed && !cancelled) co_return std::move(state->values);

    for (std::size_t j = 0; j < count; ++j)
        if (!state->done[j]) state->signals[j].emit(asio::cancellation_type::terminal);
    if (cancelled) co_await asio::this_coro::reset_cancellation_state();
    for (std::size_t j = 0; j < count; ++j)
        while (!state->done[j]) co_await sleep(*state);
    if (cancelled) throw boost::system::system_error(asio::error::operation_aborted);
    std::rethrow_exception(state->errors[*failed]);
}

}  // namespace brindle::hue
