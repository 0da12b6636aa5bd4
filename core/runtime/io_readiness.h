#pragma once
// The io_context's readiness as one descriptor, for a thread that sleeps in
// another event loop (GLib's) and runs the io_context from there.
//
// descriptor() becomes readable when the io_context has something to do: a
// socket of its reactor is ready, its earliest timer is due, or — once the
// thread has parked — a handler was queued from anywhere (another thread, or
// this thread outside the io_context's own run). The owner polls the
// descriptor for input in its loop and, when it is readable, polls the
// io_context (io_context::poll_one, which also collects the reactor's events
// and so makes the descriptor quiet again), then parks.
//
// park() must be called on the thread that runs the io_context, after a poll
// that ran out of handlers, and before that thread sleeps: a handler queued
// before the call makes it answer false (poll again); one queued after it
// wakes the descriptor. Without parking, handlers queued from outside are only
// seen at the next poll.
//
// While it lives, the io_context keeps outstanding work, so a poll never finds
// it out of work and stops it (a stopped io_context would leave the
// descriptor readable for good). Only one thread may run the io_context.
//
// This reads members of Boost.Asio 1.81's scheduler and epoll reactor that
// Asio keeps private (the reactor's descriptor, the scheduler's queue and its
// "reactor already woken" flag): it stops the build on any other Boost
// version or reactor, and a new Boost needs this file checked again.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace brindle {

class IoReadiness {
public:
    explicit IoReadiness(boost::asio::io_context& io);
    IoReadiness(const IoReadiness&) = delete;
    IoReadiness& operator=(const IoReadiness&) = delete;

    int descriptor() const noexcept { return descriptor_; }

    // True when nothing is queued: the thread may sleep on descriptor().
    bool park();

private:
    boost::asio::io_context& io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    int descriptor_ = -1;
};

}  // namespace brindle
