// A WiZ light for the camera helper's tests: it answers the light's local
// UDP protocol on port 38899 of every address it has ("getPilot",
// "setPilot", "getSystemConfig", also to broadcasts), as a bulb does. Run it
// in a network namespace of its own, so each fake has its own address.
//
//   fake-wiz-bulb MAC MODULE LOG
//
// Every "setPilot" it receives is applied to its state and appended to LOG
// as one JSON line (its "params"). It prints "ready" once it listens and runs
// until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/runtime/json.h"

namespace {

using brindle::Json;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fake-wiz-bulb MAC MODULE LOG\n");
        return 2;
    }
    std::string mac = argv[1], module = argv[2], log = argv[3];
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(38899);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("fake-wiz-bulb: bind");
        return 1;
    }
    Json state = {{"mac", mac}, {"rssi", -55}, {"state", false}, {"sceneId", 0}, {"temp", 2700}, {"dimming", 50}};
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) continue;
        auto request = brindle::json::parseObject(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (!request) continue;
        auto method = brindle::json::text(*request, "method").value_or("");
        Json answer;
        if (method == "getPilot") {
            answer = {{"method", "getPilot"}, {"env", "pro"}, {"result", state}};
        } else if (method == "getSystemConfig") {
            answer = {{"method", "getSystemConfig"},
                      {"env", "pro"},
                      {"result", {{"mac", mac}, {"homeId", 1}, {"moduleName", module}, {"fwVersion", "1.25.0"}}}};
        } else if (method == "setPilot") {
            const Json* params = brindle::json::object(*request, "params");
            if (!params) continue;
            for (const auto& [key, value] : params->items()) {
                state[key] = value;
                if (key == "r" || key == "g" || key == "b") state.erase("temp");
                if (key == "temp") {
                    state.erase("r");
                    state.erase("g");
                    state.erase("b");
                }
            }
            std::ofstream(log, std::ios::app) << brindle::json::dump(*params) << "\n";
            answer = {{"method", "setPilot"}, {"env", "pro"}, {"result", {{"success", true}}}};
        } else {
            continue;
        }
        std::string text = brindle::json::dump(answer);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}
