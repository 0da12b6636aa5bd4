// The fake Home Assistant as a program, for scripts and other clients:
//   fake-home-assistant [--port N] [--token TEXT] [--tls]
// It prints its base URL on its first line and serves a few sample entities
// (a light, a switch, a climate entity, a temperature sensor) until killed.
// With --tls it uses a certificate made at start, which no client trusts
// unless told to.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/fakes/fake_home_assistant.h"

int main(int argc, char** argv) {
    fakes::FakeHomeAssistant::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--port" && i + 1 < argc) {
            options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (flag == "--token" && i + 1 < argc) {
            options.token = argv[++i];
        } else if (flag == "--tls") {
            options.tls = fakes::TlsIdentity::selfSigned("localhost");
        } else {
            std::cerr << "usage: fake-home-assistant [--port N] [--token TEXT] [--tls]\n";
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    fakes::FakeHomeAssistant server(options);
    server.setSampleStates();
    std::cout << server.baseUrl() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
