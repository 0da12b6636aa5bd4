#include "app/desktop/main_loop.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

namespace orvello {

IoContextPump::IoContextPump(boost::asio::io_context& io) : io_(io) { schedule(0); }

IoContextPump::~IoContextPump() {
    if (id_) g_source_remove(id_);
}

void IoContextPump::schedule(unsigned delayMs) {
    // Below the toolkit's drawing, so a busy io_context never starves it.
    id_ = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, delayMs, &IoContextPump::tick, this, nullptr);
}

int IoContextPump::tick(void* data) {
    auto* self = static_cast<IoContextPump*>(data);
    self->id_ = 0;
    std::size_t ran = 0;
    if (!self->inside_) {
        self->inside_ = true;
        try {
            self->io_.restart();
            while (ran < kHandlersPerTurn && self->io_.poll_one()) ++ran;
        } catch (const std::exception& error) {
            std::string line = std::string("orvello: a task failed: ") + error.what() + "\n";
            std::fputs(line.c_str(), stderr);
            ran = 1;
        }
        self->inside_ = false;
    }
    self->pause_ = ran ? 0 : std::min(kLongestPauseMs, std::max(1u, self->pause_ * 2));
    self->schedule(self->pause_);
    return G_SOURCE_REMOVE;
}

}  // namespace orvello
