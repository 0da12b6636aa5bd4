// The fake LG television as a program (tests/fakes/fake_lg_tv.h): its API on
// port 3000 and, with TLS, on port 3001 of every address it has. Run it in a
// network namespace of its own, so it has an address (and a MAC address) of
// its own.
//
//   fake-lg-tv LOG PAIRING
//
// PAIRING is one of the fake's pairing behaviours; every message it receives
// is appended to LOG. It prints "ready" once it listens and runs until it is
// killed (switched off, nothing listens and it waits to be killed).
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>

#include "tests/fakes/fake_lg_tv.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake-lg-tv LOG accept|refuse|close|nag|huge|slow|silent|flood|trickle|badutf8\n");
        return 2;
    }
    fakes::LgTelevisionOptions options;
    options.log = argv[1];
    options.pairing = argv[2];
    options.address = "0.0.0.0";
    options.plainPort = 3000;
    options.securePort = 3001;
    boost::asio::io_context io;
    try {
        fakes::FakeLgTelevision television(io.get_executor(), options);
        std::printf("ready\n");
        std::fflush(stdout);
        io.run();
        for (;;) ::pause();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake-lg-tv: %s\n", error.what());
        return 1;
    }
}
