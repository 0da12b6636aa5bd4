#include "core/platform/dnssd/avahi_poll.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/system_timer.hpp>
#include <chrono>
#include <map>

namespace brindle::dnssd {
namespace {

using Descriptor = asio::posix::stream_descriptor;

// The library hands its descriptors in as plain numbers and may watch one
// number twice (D-Bus keeps separate read and write watches); each watch waits
// on its own duplicate so the reactor sees distinct descriptors.
struct Watch {
    Watch(AvahiAsioPoll::State* owner, const Executor& executor, int fd, int copy, AvahiWatchEvent wanted,
          AvahiWatchCallback callback, void* userdata)
        : owner(owner), fd(fd), descriptor(executor, copy), wanted(wanted), callback(callback), userdata(userdata) {}
    AvahiAsioPoll::State* owner;
    int fd;
    Descriptor descriptor;
    AvahiWatchEvent wanted;
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback;
    void* userdata;
    // Bumped by every re-arm, so completions of waits that were replaced are
    // ignored.
    unsigned generation = 0;
    bool freed = false;
};

// Avahi gives absolute times read from gettimeofday(), so these timers follow
// the wall clock. They are the library's own protocol timers (D-Bus call
// limits, dispatch), not delays of ours, which all read brindle::Clock.
struct Timeout {
    Timeout(AvahiAsioPoll::State* owner, const Executor& executor, AvahiTimeoutCallback callback, void* userdata)
        : owner(owner), timer(executor), callback(callback), userdata(userdata) {}
    AvahiAsioPoll::State* owner;
    asio::system_timer timer;
    AvahiTimeoutCallback callback;
    void* userdata;
    unsigned generation = 0;
    bool freed = false;
};

}  // namespace

struct AvahiAsioPoll::State {
    explicit State(Executor executor) : executor(std::move(executor)) {}
    Executor executor;
    std::map<const void*, std::shared_ptr<Watch>> watches;
    std::map<const void*, std::shared_ptr<Timeout>> timeouts;

    static State& of(const AvahiPoll* api) { return *static_cast<State*>(api->userdata); }

    // Avahi declares AvahiWatch and AvahiTimeout without defining them; the
    // pointers it gets back are our records, cast both ways.
    static AvahiWatch* handle(Watch* watch) { return reinterpret_cast<AvahiWatch*>(watch); }
    static Watch* record(AvahiWatch* watch) { return reinterpret_cast<Watch*>(watch); }
    static AvahiTimeout* handle(Timeout* timeout) { return reinterpret_cast<AvahiTimeout*>(timeout); }
    static Timeout* record(AvahiTimeout* timeout) { return reinterpret_cast<Timeout*>(timeout); }

    // The live record behind a handle, or null once it was freed.
    static std::shared_ptr<Watch> live(AvahiWatch* handle) {
        auto* raw = record(handle);
        auto it = raw->owner->watches.find(raw);
        return it == raw->owner->watches.end() ? nullptr : it->second;
    }
    static std::shared_ptr<Timeout> live(AvahiTimeout* handle) {
        auto* raw = record(handle);
        auto it = raw->owner->timeouts.find(raw);
        return it == raw->owner->timeouts.end() ? nullptr : it->second;
    }

    // Waits for the events the watch wants. Every wait goes through the
    // reactor's re-registration, which reports a descriptor that is ready
    // already, so this behaves like poll(2): level-triggered.
    static void arm(const std::shared_ptr<Watch>& watch) {
        ++watch->generation;
        boost::system::error_code ignored;
        watch->descriptor.cancel(ignored);
        auto generation = watch->generation;
        std::weak_ptr<Watch> weak = watch;
        auto wait = [&](Descriptor::wait_type type) {
            watch->descriptor.async_wait(type, [weak, generation](const boost::system::error_code& error) {
                if (auto watch = weak.lock()) fire(watch, generation, error);
            });
        };
        int wanted = watch->wanted;
        if (wanted & AVAHI_WATCH_IN) wait(Descriptor::wait_read);
        if (wanted & AVAHI_WATCH_OUT) wait(Descriptor::wait_write);
        if (!(wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_OUT)) && (wanted & (AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)))
            wait(Descriptor::wait_error);
    }

    static void fire(const std::shared_ptr<Watch>& watch, unsigned generation, const boost::system::error_code& error) {
        if (watch->freed || generation != watch->generation || error == asio::error::operation_aborted) return;
        pollfd probe{watch->fd, static_cast<short>(watch->wanted), 0};
        int ready = ::poll(&probe, 1, 0);
        int events = ready > 0 ? probe.revents : 0;
        if (events & POLLNVAL) events = AVAHI_WATCH_ERR | AVAHI_WATCH_HUP;
        events &= AVAHI_WATCH_IN | AVAHI_WATCH_OUT | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP;
        if (events == 0) {
            // Woken without anything to report. A failed wait is not retried
            // (it would spin); the library learns of it through its own reads.
            if (!error) arm(watch);
            return;
        }
        // The other direction's wait, if any, is now stale.
        ++watch->generation;
        boost::system::error_code ignored;
        watch->descriptor.cancel(ignored);
        auto before = watch->generation;
        watch->happened = static_cast<AvahiWatchEvent>(events);
        watch->callback(handle(watch.get()), watch->fd, watch->happened, watch->userdata);
        if (watch->freed) return;
        watch->happened = static_cast<AvahiWatchEvent>(0);
        // A callback that changed the wanted events has re-armed already.
        if (watch->generation == before) arm(watch);
    }

    static void release(const std::shared_ptr<Watch>& watch) {
        watch->freed = true;
        boost::system::error_code ignored;
        watch->descriptor.close(ignored);  // closes our duplicate only
    }

    static void set(const std::shared_ptr<Timeout>& timeout, const struct timeval* when) {
        ++timeout->generation;
        timeout->timer.cancel();
        if (!when) return;
        auto at = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(when->tv_sec) + std::chrono::microseconds(when->tv_usec)));
        timeout->timer.expires_at(at);
        auto generation = timeout->generation;
        std::weak_ptr<Timeout> weak = timeout;
        timeout->timer.async_wait([weak, generation](const boost::system::error_code&) {
            auto timeout = weak.lock();
            // A cancelled timer may still complete without error when it had
            // expired already; the generation tells.
            if (!timeout || timeout->freed || generation != timeout->generation) return;
            ++timeout->generation;  // fired: disabled until updated
            timeout->callback(handle(timeout.get()), timeout->userdata);
        });
    }

    static AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                void* userdata) {
        auto& state = of(api);
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return nullptr;
        std::shared_ptr<Watch> watch;
        try {
            watch = std::make_shared<Watch>(&state, state.executor, fd, copy, event, callback, userdata);
        } catch (...) {
            ::close(copy);
            return nullptr;
        }
        state.watches[watch.get()] = watch;
        arm(watch);
        return handle(watch.get());
    }

    static void watchUpdate(AvahiWatch* handle, AvahiWatchEvent event) {
        auto watch = live(handle);
        if (!watch) return;
        watch->wanted = event;
        arm(watch);
    }

    static AvahiWatchEvent watchEvents(AvahiWatch* handle) { return record(handle)->happened; }

    static void watchFree(AvahiWatch* handle) {
        auto watch = live(handle);
        if (!watch) return;
        release(watch);
        watch->owner->watches.erase(watch.get());
    }

    static AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* when, AvahiTimeoutCallback callback,
                                    void* userdata) {
        auto& state = of(api);
        auto timeout = std::make_shared<Timeout>(&state, state.executor, callback, userdata);
        state.timeouts[timeout.get()] = timeout;
        set(timeout, when);
        return handle(timeout.get());
    }

    static void timeoutUpdate(AvahiTimeout* handle, const struct timeval* when) {
        if (auto timeout = live(handle)) set(timeout, when);
    }

    static void timeoutFree(AvahiTimeout* handle) {
        auto timeout = live(handle);
        if (!timeout) return;
        timeout->freed = true;
        ++timeout->generation;
        timeout->timer.cancel();
        timeout->owner->timeouts.erase(timeout.get());
    }
};

AvahiAsioPoll::AvahiAsioPoll(Executor executor) : state_(std::make_unique<State>(std::move(executor))) {
    api_.userdata = state_.get();
    api_.watch_new = &State::watchNew;
    api_.watch_update = &State::watchUpdate;
    api_.watch_get_events = &State::watchEvents;
    api_.watch_free = &State::watchFree;
    api_.timeout_new = &State::timeoutNew;
    api_.timeout_update = &State::timeoutUpdate;
    api_.timeout_free = &State::timeoutFree;
}

AvahiAsioPoll::~AvahiAsioPoll() {
    for (auto& [key, watch] : state_->watches) State::release(watch);
    for (auto& [key, timeout] : state_->timeouts) {
        timeout->freed = true;
        timeout->timer.cancel();
    }
}

}  // namespace brindle::dnssd
