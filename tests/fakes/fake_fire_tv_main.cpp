// The fake Fire TV as a program (tests/fakes/fake_fire_tv.h): the device side
// of ADB on port 5555 of every address it has. Run it in a network namespace
// of its own.
//
//   fake-fire-tv LOG MODE [APPROVAL_MS [COMMAND_MS]]
//
// MODE is one of the fake's modes; APPROVAL_MS is how long its user takes to
// accept a new key, COMMAND_MS how long it takes to answer each shell
// command. Every event is appended to LOG. It prints "ready" once it listens
// and runs until it is killed.
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fakes/fake_fire_tv.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr,
                     "usage: fake-fire-tv LOG accept|ignore|garbage|oversized|chatter|endless "
                     "[APPROVAL_MS [COMMAND_MS]]\n");
        return 2;
    }
    fakes::FireTvBehaviour behaviour;
    behaviour.mode = argv[2];
    if (argc > 3) behaviour.approvalDelay = std::chrono::milliseconds(std::atoi(argv[3]));
    if (argc > 4) behaviour.commandDelay = std::chrono::milliseconds(std::atoi(argv[4]));
    boost::asio::io_context io;
    try {
        fakes::FakeFireTvDevice device(io.get_executor(), behaviour, "0.0.0.0", 5555, argv[1]);
        std::printf("ready\n");
        std::fflush(stdout);
        io.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake-fire-tv: %s\n", error.what());
        return 1;
    }
}
