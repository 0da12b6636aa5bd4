#include "app/desktop/main_loop.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <string>

namespace orvello {

struct IoContextPump::Source {
    GSource base;
    IoContextPump* pump;
    gpointer descriptor;

    static IoContextPump& of(GSource* source) { return *reinterpret_cast<Source*>(source)->pump; }

    // Ready at once while handlers remain queued; otherwise GLib polls the
    // readiness descriptor with no time limit of this source's own (the
    // io_context's timers make that descriptor readable when they are due).
    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return of(source).busy_;
    }

    static gboolean check(GSource* source) {
        auto* self = reinterpret_cast<Source*>(source);
        return self->pump->busy_ || (g_source_query_unix_fd(source, self->descriptor) & G_IO_IN) != 0;
    }

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        of(source).turn();
        return G_SOURCE_CONTINUE;
    }
};

IoContextPump::IoContextPump(boost::asio::io_context& io) : io_(io), readiness_(io) {
    static GSourceFuncs functions{&Source::prepare, &Source::check, &Source::dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&functions, sizeof(Source));
    auto* self = reinterpret_cast<Source*>(source_);
    self->pump = this;
    self->descriptor = g_source_add_unix_fd(source_, readiness_.descriptor(), G_IO_IN);
    // Below the toolkit's drawing, so a busy io_context never starves it.
    g_source_set_priority(source_, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_name(source_, "orvello io_context");
    g_source_attach(source_, nullptr);
}

IoContextPump::~IoContextPump() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

void IoContextPump::turn() {
    // GLib does not dispatch a source inside its own dispatch; this holds
    // whatever a nested loop does.
    if (inside_) return;
    inside_ = true;
    std::size_t ran = 0;
    try {
        io_.restart();
        while (ran < kHandlersPerTurn && io_.poll_one()) ++ran;
    } catch (const std::exception& error) {
        std::string line = std::string("orvello: a task failed: ") + error.what() + "\n";
        std::fputs(line.c_str(), stderr);
    } catch (...) {
        std::fputs("orvello: a task failed\n", stderr);
    }
    busy_ = !readiness_.park();
    inside_ = false;
}

}  // namespace orvello
