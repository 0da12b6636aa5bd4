/*
 * Serves either real time or a tick counter moved by hand, chosen by one atomic flag. In virtual
 * mode wall time is a fixed base plus that same counter, so one advance moves both clocks
 * together. Timers ask the wait traits how long to sleep and get short waits in virtual mode.
 */
#include "core/runtime/clock.h"

#include <atomic>

namespace brindle {
namespace {
std::atomic<bool> virtualOn{false};
std::atomic<Clock::rep> virtualTicks{0};
std::atomic<std::chrono::system_clock::rep> virtualWallBase{0};
constexpr auto kVirtualPoll = std::chrono::milliseconds(1);
}  // namespace

Clock::time_point Clock::now() noexcept {
    if (virtualOn.load(std::memory_order_acquire)) {
        return time_point(duration(virtualTicks.load(std::memory_order_acquire)));
    }
    return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

std::chrono::system_clock::time_point Clock::wallNow() noexcept {
    if (virtualOn.load(std::memory_order_acquire)) {
        auto base = std::chrono::system_clock::time_point(std::chrono::system_clock::duration(virtualWallBase.load()));
        return base + std::chrono::duration_cast<std::chrono::system_clock::duration>(duration(virtualTicks.load()));
    }
    return std::chrono::system_clock::now();
}

void Clock::useVirtualTime(bool on) noexcept {
    if (on) {
        // Virtual time starts where real time is, so stamps stay plausible.
        virtualTicks.store(std::chrono::steady_clock::now().time_since_epoch().count());
        // Taking the ticks off here lets wallNow add them back: ticks of 100 s at wall time 1000 s
        // give base 900 s, and advancing 12 s gives 1012 s.
        auto wall = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(duration(virtualTicks.load()));
        virtualWallBase.store(wall.time_since_epoch().count());
    }
    // Stored last with release order, so a reader that sees the flag on also sees the ticks and
    // base.
    virtualOn.store(on, std::memory_order_release);
}

bool Clock::isVirtual() noexcept { return virtualOn.load(std::memory_order_acquire); }

void Clock::advance(duration by) noexcept {
    // Zero and negative steps are dropped, so virtual time never runs backwards through this call.
    if (by.count() > 0) virtualTicks.fetch_add(by.count(), std::memory_order_acq_rel);
}

Clock::duration ClockWaitTraits::to_wait_duration(const Clock::duration& d) {
    // A wait that is already due passes unchanged and ends at once; one of 12 s becomes 1 ms.
    if (Clock::isVirtual() && d > Clock::duration::zero()) {
        return std::min<Clock::duration>(d, kVirtualPoll);
    }
    return d;
}

Clock::duration ClockWaitTraits::to_wait_duration(const Clock::time_point& t) {
    return to_wait_duration(t - Clock::now());
}

}  // namespace brindle
