// Stand-in for a companion program in the runtime supervisor's tests.
//
// It is started as "Runtime/helper/orvello-helper" (no argument: the camera
// helper) or "Runtime/node/bin/node <entry>" (one argument: the voice bridge).
// It reads its start message from standard input to the end, then reads its
// orders from "fake-cameras.json" or "fake-alexa.json" in the runtime folder
// (the folder of $ORVELLO_MEDIAMTX):
//   {"port": 18788, "modes": ["crash", "ok"], "activeRecordings": 2, "delayMs": 300,
//    "routes": {"/v1/cameras": {"cameras": []}}}
// "modes" is indexed by the launch number (counted in its private folder; the
// last one repeats); "activeRecordings" is read again for every "/health", and
// "routes" (route to the object it answers with status 200) for every request.
// Modes:
//   ok           serve "/health" and the test routes
//   wrong        like ok, but "/health" names another instance
//   slow         like ok, every answer after delayMs
//   hang         accept connections and never answer
//   silent       listen on nothing, just run
//   crash        exit with status 3 at once
//   ignore-term  like hang, and ignore SIGTERM
// Each launch writes "fake-report.json" (and "fake-report-<n>.json") in its
// private folder: the start message, argv, environment, working folder, open
// descriptors and where standard output and error go.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using brindle::Json;
namespace json = brindle::json;

std::string linkTarget(const std::string& path) {
    std::error_code ec;
    auto target = fs::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

Json openDescriptors() {
    Json fds = Json::array();
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    int own = ::dirfd(dir);
    while (auto* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        int fd = std::atoi(name.c_str());
        if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

std::string bodyOfSize(std::size_t size) {
    // A JSON object of exactly `size` bytes (from 10 bytes on).
    if (size < 10) return std::string(size, ' ');
    return "{\"pad\":\"" + std::string(size - 10, 'x') + "\"}";
}

int launchNumber(const fs::path& folder) {
    auto counter = folder / "fake-launches";
    int count = 0;
    if (auto text = brindle::files::readFile(counter)) count = std::atoi(text->c_str());
    ++count;
    brindle::files::writeAtomic(counter, std::to_string(count));
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    Json message = json::parseObject(input).value_or(Json::object());
    auto parentPid = json::integer(message, "parentPid");
    if (parentPid && ::getppid() != *parentPid) return 5;

    const char* mediamtx = std::getenv("ORVELLO_MEDIAMTX");
    const char* privateDir = std::getenv("ORVELLO_PRIVATE_DIR");
    if (!mediamtx || !privateDir) return 6;
    std::string component = argc > 1 ? "alexa" : "cameras";
    fs::path runtime = fs::path(mediamtx).parent_path();
    fs::path ordersFile = runtime / ("fake-" + component + ".json");
    auto readOrders = [ordersFile] {
        return json::parseObject(brindle::files::readFile(ordersFile).value_or("")).value_or(Json::object());
    };
    Json orders = readOrders();

    fs::path folder = privateDir;
    int launch = launchNumber(folder);
    std::string mode = "ok";
    if (auto* modes = json::array(orders, "modes"); modes && !modes->empty()) {
        std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(launch - 1), modes->size() - 1);
        if ((*modes)[index].is_string()) mode = (*modes)[index].get<std::string>();
    }

    Json report = Json::object();
    report["launch"] = launch;
    report["mode"] = mode;
    report["pid"] = ::getpid();
    report["ppid"] = ::getppid();
    report["message"] = message;
    report["argv"] = Json::array();
    for (int i = 0; i < argc; ++i) report["argv"].push_back(argv[i]);
    report["cwd"] = fs::current_path().string();
    report["env"] = Json::object();
    for (char** entry = environ; *entry; ++entry) {
        std::string pair = *entry;
        auto equals = pair.find('=');
        if (equals != std::string::npos) report["env"][pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    report["fds"] = openDescriptors();
    report["stdout"] = linkTarget("/proc/self/fd/1");
    report["stderr"] = linkTarget("/proc/self/fd/2");
    std::string text = json::dump(report);
    brindle::files::writeAtomic(folder / ("fake-report-" + std::to_string(launch) + ".json"), text);
    brindle::files::writeAtomic(folder / "fake-report.json", text);

    if (mode == "crash") return 3;
    if (mode == "ignore-term") {
        ::signal(SIGTERM, SIG_IGN);
        mode = "hang";
    }
    if (mode == "silent") {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    std::string session = json::text(message, "session").value_or("");
    std::string tag = brindle::crypto::hex(brindle::crypto::sha256(session)).substr(0, 16);
    if (mode == "wrong") tag = "0000000000000000";
    auto delay = std::chrono::milliseconds(json::integer(orders, "delayMs").value_or(0));

    auto handler = [&](const fakes::Received& request, fakes::Reply& reply) {
        if (mode == "hang") return reply.hold();
        if (mode == "slow" && !reply.pause(delay)) return;
        if (request.header("Authorization") != "Bearer " + session)
            return fakes::sendJson(reply, 401, R"({"detail":"Not authorised."})");
        const std::string& target = request.target;
        if (target == "/health") {
            Json answer = {{"nativeInstance", tag}};
            // Read again for every answer: a test may change the number while
            // the companion runs.
            Json current = readOrders();
            if (auto* recordings = json::member(current, "activeRecordings")) answer["activeRecordings"] = *recordings;
            return fakes::sendJson(reply, 200, json::dump(answer));
        }
        if (target == "/echo") {
            Json headers = Json::object();
            for (const auto& [name, value] : request.headers) {
                std::string lower;
                for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                headers[lower] = value;
            }
            Json answer = {
                {"method", request.method}, {"target", target}, {"headers", headers}, {"body", request.body}};
            return fakes::sendJson(reply, 200, json::dump(answer));
        }
        // Answers the orders name by route: {"routes": {"/status": {...}}}.
        Json routeOrders = readOrders();
        if (auto* routes = json::object(routeOrders, "routes")) {
            if (auto* answer = json::member(*routes, target)) return fakes::sendJson(reply, 200, json::dump(*answer));
        }
        if (target == "/fail") return fakes::sendJson(reply, 500, R"({"detail":"Camera is offline."})");
        if (target == "/fail-number") return fakes::sendJson(reply, 500, R"({"detail":5})");
        if (target == "/fail-text") return fakes::sendJson(reply, 500, "not json");
        if (target == "/array") return fakes::sendJson(reply, 200, "[1,2]");
        if (target == "/empty") return reply.send(204, "");
        if (target.rfind("/bytes/", 0) == 0) {
            return fakes::sendJson(reply, 200, bodyOfSize(std::stoul(target.substr(7))));
        }
        if (target.rfind("/stream/", 0) == 0) {
            // No length: the body runs until the connection closes, which it
            // never does on its own.
            std::size_t size = std::stoul(target.substr(8));
            if (!reply.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n")) return;
            std::string chunk(64 * 1024, 'x');
            for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
                if (!reply.write(std::string_view(chunk).substr(0, std::min(chunk.size(), size - sent)))) return;
            }
            return reply.hold();
        }
        return fakes::sendJson(reply, 404, R"({"detail":"Not found."})");
    };

    std::uint16_t port = static_cast<std::uint16_t>(json::integer(orders, "port").value_or(0));
    try {
        fakes::FakeHttpServer server(handler, {.port = port, .tls = std::nullopt});
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (const std::exception&) {
        return 4;
    }
}
