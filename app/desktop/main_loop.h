#pragma once
// The one main thread runs GLib's main loop (GTK, WebKitGTK, GStreamer) and
// the application's io_context together: IoContextPump, while it lives, is a
// source of GLib's default main context that watches the io_context's
// readiness descriptor (brindle::IoReadiness) beside GLib's own descriptors.
// The thread thus sleeps in GLib's one poll until whichever comes first: a
// GLib event, a ready socket of the io_context, its earliest timer, or a
// handler queued from another thread (or from a GLib callback); with nothing
// to do it does not wake.
//
// Each dispatch runs at most kHandlersPerTurn ready handlers, below the
// toolkit's drawing in priority, and comes back at once while handlers remain
// queued, so neither side starves the other.
//
// A turn never starts inside another: a modal dialog opened by a handler runs
// a nested GLib loop, in which GLib leaves the source out (it is being
// dispatched), so the io_context waits until that handler returns and its
// descriptor is not polled meanwhile. An exception that escapes a handler is
// written to standard error and the loop goes on.
#include <boost/asio/io_context.hpp>
#include <cstddef>

#include "core/runtime/io_readiness.h"

typedef struct _GSource GSource;

namespace orvello {

class IoContextPump {
public:
    explicit IoContextPump(boost::asio::io_context& io);
    ~IoContextPump();
    IoContextPump(const IoContextPump&) = delete;
    IoContextPump& operator=(const IoContextPump&) = delete;

    static constexpr std::size_t kHandlersPerTurn = 64;

private:
    struct Source;
    void turn();

    boost::asio::io_context& io_;
    brindle::IoReadiness readiness_;
    GSource* source_ = nullptr;
    bool busy_ = true;
    bool inside_ = false;
};

}  // namespace orvello
