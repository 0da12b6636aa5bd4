/*
 * Lets coroutines sleep on one shared timer until it is cancelled or their own limit wins the
 * race.
 */
#include "helper/waiting.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace orvello::helper {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

Notifier::Notifier(brindle::Executor executor) : timer_(std::move(executor)) {
    timer_.expires_at(asio::steady_timer::time_point::max());
}

// Cancelling ends only waits already pending; nothing is remembered for later ones.
void Notifier::notifyAll() { timer_.cancel(); }

brindle::Task<void> Notifier::wait(brindle::Clock::duration limit) {
    auto woken = [](asio::steady_timer& timer) -> brindle::Task<void> {
        // The tuple form returns cancellation as a value instead of throwing.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    co_await (woken(timer_) || brindle::sleepFor(limit));
}

}  // namespace orvello::helper
