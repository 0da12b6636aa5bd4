// The fake Tuya cloud OpenAPI as a program, for scripts and other clients:
//   fake-tuya-api [--port N] [--access-id TEXT] [--access-secret TEXT]
// It prints its base URL on its first line and serves two sample devices (a
// light and an air conditioner) until killed. A request whose signature does
// not verify is answered with a Tuya refusal (code 1004).
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/fakes/fake_tuya_api.h"

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string accessId = "fake-access-id";
    std::string accessSecret = "fake-access-secret";
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--port" && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (flag == "--access-id" && i + 1 < argc) {
            accessId = argv[++i];
        } else if (flag == "--access-secret" && i + 1 < argc) {
            accessSecret = argv[++i];
        } else {
            std::cerr << "usage: fake-tuya-api [--port N] [--access-id TEXT] [--access-secret TEXT]\n";
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    fakes::FakeTuyaApi api(accessId, accessSecret, port);
    api.with([](auto& state) {
        state.devices = brindle::Json::parse(R"([
          {"id": "light-1", "name": "Desk lamp", "category": "dj", "product_name": "Bulb", "online": true,
           "status": [{"code": "switch_led", "value": true}, {"code": "bright_value_v2", "value": 500}]},
          {"id": "ac-1", "name": "Bedroom AC", "category": "kt", "product_name": "Air conditioner", "online": true,
           "status": [{"code": "switch", "value": false}, {"code": "temp_set", "value": 24}]}
        ])");
    });
    std::cout << api.baseUrl() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
