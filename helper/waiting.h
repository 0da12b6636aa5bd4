#pragma once
// A wake-up for tasks that wait for something to change (a new live segment,
// a tool that ended): notifyAll() wakes every waiter; a wait also ends when
// its limit of brindle::Clock time has passed. Waiters check their condition
// again after waking.
#include <boost/asio/steady_timer.hpp>

#include "core/runtime/executor.h"

namespace orvello::helper {

class Notifier {
public:
    explicit Notifier(brindle::Executor executor);
    void notifyAll();
    brindle::Task<void> wait(brindle::Clock::duration limit);

private:
    boost::asio::steady_timer timer_;
};

}  // namespace orvello::helper
