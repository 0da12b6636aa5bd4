#pragma once
// The one main thread runs GLib's main loop (GTK, WebKitGTK, GStreamer) and
// the application's io_context together: IoContextPump, while it lives, runs
// the io_context's ready handlers from GLib's loop on the default main
// context, at most kHandlersPerTurn a turn and below the toolkit's drawing in
// priority, so neither side starves the other. After a turn that ran
// handlers it comes back at once; while the io_context is idle it backs off
// to one look every 10 ms, which bounds the lateness of timers and of work
// posted from other threads.
//
// A turn never starts inside another (a modal dialog opened by a handler runs
// a nested GLib loop; the io_context then waits until that handler returns).
// An exception that escapes a handler is written to standard error and the
// loop goes on.
#include <boost/asio/io_context.hpp>
#include <cstddef>

namespace orvello {

class IoContextPump {
public:
    explicit IoContextPump(boost::asio::io_context& io);
    ~IoContextPump();
    IoContextPump(const IoContextPump&) = delete;
    IoContextPump& operator=(const IoContextPump&) = delete;

    static constexpr unsigned kLongestPauseMs = 10;
    static constexpr std::size_t kHandlersPerTurn = 64;

private:
    static int tick(void* data);
    void schedule(unsigned delayMs);

    boost::asio::io_context& io_;
    unsigned id_ = 0;
    unsigned pause_ = 0;
    bool inside_ = false;
};

}  // namespace orvello
