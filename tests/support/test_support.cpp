#include "tests/support/test_support.h"

#include <malloc.h>
#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#define TESTSUPPORT_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTSUPPORT_ADDRESS_CHECKS 1
#endif
#endif
#ifdef TESTSUPPORT_ADDRESS_CHECKS
// The sanitizer runtime's count of live allocations (GCC ships no header
// declaring it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {

std::size_t heapInUse() {
#ifdef TESTSUPPORT_ADDRESS_CHECKS
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

void drain(boost::asio::io_context& io) {
    // Timers that came due are noticed by the reactor within a millisecond or
    // two of real time; run a few short rounds until a round does nothing.
    int idle = 0;
    while (idle < 2) {
        io.restart();
        auto ran = io.run_for(std::chrono::milliseconds(1));
        idle = ran == 0 ? idle + 1 : 0;
    }
    io.restart();
}

void advance(boost::asio::io_context& io, brindle::Clock::duration by, brindle::Clock::duration step) {
    drain(io);
    while (by > brindle::Clock::duration::zero()) {
        auto now = std::min(by, step);
        brindle::Clock::advance(now);
        by -= now;
        drain(io);
    }
}

bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    io.restart();
    return true;
}

TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path() / "orvello-test-XXXXXX";
    std::string pattern = base.string();
    if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
