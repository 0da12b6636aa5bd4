#include "core/runtime/io_readiness.h"

#include <boost/asio/detail/config.hpp>
#include <boost/version.hpp>

// What follows is written against this one reactor of this one version.
static_assert(BOOST_VERSION == 108100, "IoReadiness reads Boost.Asio 1.81's internals: check it against this version");
#if !defined(BOOST_ASIO_HAS_EPOLL) || !defined(BOOST_ASIO_HAS_TIMERFD) || defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#error "IoReadiness needs Asio's epoll reactor with its timerfd"
#endif

#include <boost/asio/detail/conditionally_enabled_mutex.hpp>
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/op_queue.hpp>
#include <boost/asio/detail/scheduler.hpp>

namespace brindle {

namespace {

namespace detail = boost::asio::detail;

// Pointers to members Asio keeps private. An explicit instantiation may name
// any member (access is not checked there), and the friend function it
// defines hands the pointer out.
template <class Tag, auto Member>
struct ReadinessMember {
    friend constexpr auto readinessMember(Tag) noexcept { return Member; }
};

// The reactor's epoll descriptor: every socket, the timerfd of the earliest
// timer and the wake-up descriptor are registered in it (edge-triggered), so
// it is readable exactly while the reactor has events nobody collected yet.
struct ReactorDescriptor {
    friend constexpr auto readinessMember(ReactorDescriptor) noexcept;
};
template struct ReadinessMember<ReactorDescriptor, &detail::epoll_reactor::epoll_fd_>;

// The scheduler's lock, its queue of ready handlers (which always holds the
// reactor's own entry while no thread runs the reactor), and its flag that
// says the reactor need not be woken for a new handler: true while a thread
// runs handlers, false while one waits in the reactor.
struct SchedulerLock {
    friend constexpr auto readinessMember(SchedulerLock) noexcept;
};
template struct ReadinessMember<SchedulerLock, &detail::scheduler::mutex_>;

struct SchedulerQueue {
    friend constexpr auto readinessMember(SchedulerQueue) noexcept;
};
template struct ReadinessMember<SchedulerQueue, &detail::scheduler::op_queue_>;

struct SchedulerWoken {
    friend constexpr auto readinessMember(SchedulerWoken) noexcept;
};
template struct ReadinessMember<SchedulerWoken, &detail::scheduler::task_interrupted_>;

}  // namespace

IoReadiness::IoReadiness(boost::asio::io_context& io) : io_(io), work_(boost::asio::make_work_guard(io)) {
    auto& reactor = boost::asio::use_service<detail::epoll_reactor>(io);
    // The scheduler learns of its reactor only when the first socket or
    // timer is made; until then it would never wake the reactor.
    reactor.init_task();
    descriptor_ = reactor.*readinessMember(ReactorDescriptor{});
}

bool IoReadiness::park() {
    auto& scheduler = boost::asio::use_service<detail::scheduler>(io_);
    detail::conditionally_enabled_mutex::scoped_lock lock(scheduler.*readinessMember(SchedulerLock{}));
    auto& queue = scheduler.*readinessMember(SchedulerQueue{});
    // Only the reactor's entry: nothing ready.
    auto* front = queue.front();
    bool idle = front && !detail::op_queue_access::next(front);
    // As if this thread now waited in the reactor: the next handler queued
    // wakes the reactor, which makes its descriptor readable.
    if (idle) scheduler.*readinessMember(SchedulerWoken{}) = false;
    return idle;
}

}  // namespace brindle
