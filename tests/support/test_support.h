#pragma once
// Helpers shared by the test executables.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/clock.h"
#include "core/runtime/executor.h"

namespace testsupport {

// Switches brindle::Clock to virtual time for the life of the object.
class VirtualClock {
public:
    VirtualClock() { brindle::Clock::useVirtualTime(true); }
    ~VirtualClock() { brindle::Clock::useVirtualTime(false); }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;
};

// Runs the handlers that are ready now, until none is left (the io_context is
// restarted first, so it may be called again and again).
void drain(boost::asio::io_context& io);

// Moves virtual time forward by `by` in steps of at most `step`, running every
// handler that comes due on the way, so chained sleeps and timers fire in
// order.
void advance(boost::asio::io_context& io, brindle::Clock::duration by,
             brindle::Clock::duration step = std::chrono::milliseconds(50));

// Runs the io_context in real time until `done` holds or `limit` passes;
// returns whether `done` held. For tests against real processes and sockets.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs `task` on `io` in real time until it ends (within `limit`; running
// out fails the test with a message) and gives its value, or nothing when it
// did not end or ended with an error, which the spawn reports on standard
// error.
template <class T>
std::optional<T> await(boost::asio::io_context& io, brindle::Task<T> task,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto result = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    brindle::spawn(io.get_executor(),
                   [](brindle::Task<T> task, std::shared_ptr<std::optional<T>> result,
                      std::shared_ptr<bool> done) -> brindle::Task<void> {
                       *result = co_await std::move(task);
                       *done = true;
                   }(std::move(task), result, done));
    EXPECT_TRUE(runUntil(
        io, [&] { return *done; }, limit))
        << "the awaited task did not end in time";
    return *result;
}

// The bytes this process holds allocated on the heap now (the sanitizer's
// count in a sanitized build, else malloc's), for tests of what a peer can
// make the process hold.
std::size_t heapInUse();

// `piece` written `times` times in a row, for texts of a given length.
std::string repeated(const std::string& piece, int times);

// Sets the process umask for the life of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

// A fresh private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
