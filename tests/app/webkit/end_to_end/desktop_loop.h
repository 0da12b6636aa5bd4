#pragma once
// Runs GTK's main loop and an executor's io_context by turns on the test's
// thread, as the application does.
#include <glib.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>

namespace desktoptest {

// Turns both loops until `done` holds; false when `limit` of real time ran
// out first.
inline bool pumpUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {}
        io.restart();
        io.poll();
        if (!done()) g_usleep(2000);
    }
    return true;
}

}  // namespace desktoptest
