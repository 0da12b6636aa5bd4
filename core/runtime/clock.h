#pragma once
// The one clock every delay, timer and time stamp of the system reads.
//
// In normal running it is the steady clock (and the system clock for wall
// time). Tests switch it to virtual time and move it forward by hand, so a
// 12-second timer or a 0.3-second debounce runs without waiting.
#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>

namespace brindle {

struct Clock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock, duration>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
    // Wall-clock time (dates, stamps); follows virtual time when it is on.
    static std::chrono::system_clock::time_point wallNow() noexcept;

    // Virtual time, for tests. While it is on, now() only moves by advance().
    static void useVirtualTime(bool on) noexcept;
    static bool isVirtual() noexcept;
    static void advance(duration by) noexcept;
};

// Asio waits on the real clock; under virtual time a timer's wait is cut into
// short real waits so that a clock moved by advance() is noticed at once.
struct ClockWaitTraits {
    static Clock::duration to_wait_duration(const Clock::duration& d);
    static Clock::duration to_wait_duration(const Clock::time_point& t);
};

using Timer = boost::asio::basic_waitable_timer<Clock, ClockWaitTraits>;

}  // namespace brindle
