#pragma once
// The camera helper's end-to-end tests: the built helper, started as the
// application starts it (a start message on standard input), the fake RTSP
// camera and fake WiZ lights as its peers, all inside a private network
// namespace that each test enters (tests/support/private_network.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/net/http_client.h"
#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_rtsp_camera.h"
#include "tests/support/child_process.h"
#include "tests/support/private_network.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace helpertest {

namespace fs = std::filesystem;
namespace json = brindle::json;
namespace crypto = brindle::crypto;
using brindle::Json;
using namespace std::chrono_literals;

using testsupport::waitExitStatus;

// Polls `done` in real time until it holds or `limit` has passed.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The fake RTSP camera of this build.
class FakeCamera : public fakes::FakeRtspCamera {
public:
    explicit FakeCamera(Behaviour behaviour = Behaviour::Streams)
        : FakeRtspCamera(ORVELLO_FAKE_RTSP_CAMERA, 8554, behaviour) {}
};

struct Answer {
    unsigned status = 0;
    Json body;
    std::string raw;
    std::vector<brindle::net::HttpHeader> headers;
    std::optional<std::string> header(std::string_view name) const {
        for (auto& h : headers)
            if (brindle::net::equalsIgnoringCase(h.name, name)) return h.value;
        return std::nullopt;
    }
};

// The helper started as the application starts it.
class Helper {
public:
    Helper(fs::path folder, std::string key, std::string session = "test-session-token", pid_t parent = ::getpid())
        : folder_(std::move(folder)), key_(std::move(key)), session_(std::move(session)), parent_(parent) {}
    ~Helper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitExitStatus(pid_);
        }
    }

    const std::string& session() const { return session_; }
    pid_t pid() const { return pid_; }

    // Starts it and waits until "/health" answers.
    bool start() {
        fs::create_directories(folder_);
        int fds[2];
        if (::pipe(fds) != 0) return false;
        std::vector<std::pair<std::string, std::string>> env = {
            {"ORVELLO_PRIVATE_DIR", folder_.string()},
            {"ORVELLO_FFMPEG", std::string(ORVELLO_RUNTIME_DIR) + "/ffmpeg"},
            {"ORVELLO_FFPROBE", std::string(ORVELLO_RUNTIME_DIR) + "/ffprobe"}};
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) envText.push_back(*e);
        for (auto& [name, value] : env) envText.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = std::string(ORVELLO_RUNTIME_DIR) + "/helper/orvello-helper";
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        if (spawned != 0) {
            ::close(fds[1]);
            return false;
        }
        std::string message =
            json::dump(Json{{"session", session_}, {"key", key_}, {"parentPid", static_cast<int>(parent_)}});
        brindle::files::writeAll(fds[1], message);
        ::close(fds[1]);
        return waitUntil([&] { return get("/health").status == 200; });
    }

    // SIGTERM, then the exit status.
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = waitExitStatus(pid_);
        pid_ = -1;
        return status;
    }

    // `timeout`: how long the caller waits for the answer (status 0 when it
    // does not come).
    Answer call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
                std::optional<std::string> token = std::nullopt, std::vector<brindle::net::HttpHeader> extra = {},
                std::chrono::seconds timeout = 40s) {
        brindle::net::HttpRequest request;
        request.method = method;
        request.url = path.rfind("http", 0) == 0 ? path : "http://127.0.0.1:18788" + path;
        request.headers = {{"Authorization", "Bearer " + token.value_or(session_)},
                           {"Content-Type", "application/json"}};
        for (auto& header : extra) request.headers.push_back(header);
        request.body = std::move(body);
        request.timeout = timeout;
        request.maxBodyBytes = 64u << 20;
        boost::asio::io_context io;
        auto response = testsupport::await(
            io,
            [](brindle::net::HttpRequest request) -> brindle::Task<std::optional<brindle::net::HttpResponse>> {
                try {
                    co_return co_await brindle::net::request(std::move(request));
                } catch (const std::exception&) {
                    co_return std::nullopt;
                }
            }(std::move(request)),
            timeout + 5s);
        Answer answer;
        if (!response || !*response) return answer;
        answer.status = (*response)->status;
        answer.raw = (*response)->body;
        answer.headers = (*response)->headers;
        answer.body = json::parse(answer.raw).value_or(Json());
        return answer;
    }
    Answer get(const std::string& path) { return call("GET", path); }
    Answer post(const std::string& path, const Json& body) { return call("POST", path, json::dump(body)); }

private:
    fs::path folder_;
    std::string key_;
    std::string session_;
    pid_t parent_;
    pid_t pid_ = -1;
};

// The first of the namespace's two peer namespaces (10.231.9.11), where the
// fake LG television runs.
inline std::string peerNamespace() {
    std::string peers = std::getenv("ORVELLO_WIZ_NETNS");
    return peers.substr(0, peers.find(' '));
}

// The fake television in the first of the namespace's peer namespaces
// (tests/fakes/fake_lg_tv.h: PAIRING says how it behaves).
class FakeTelevision {
public:
    FakeTelevision(const std::string& netns, const std::string& pairing, fs::path log)
        : log_(std::move(log)),
          pid_(fakes::spawnUntilReady({"ip", "netns", "exec", netns, ORVELLO_FAKE_LG_TV, log_.string(), pairing})) {}
    ~FakeTelevision() {
        ::kill(pid_, SIGKILL);
        waitExitStatus(pid_);
    }
    // The messages of one type it received: "request" ({"type", "uri",
    // "payload"}) or "register" ({"type", "secure", "payload"}).
    std::vector<Json> messages(const std::string& type = "request") const {
        std::vector<Json> found;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            Json message = json::parse(line).value_or(Json());
            if (json::text(message, "type") == type) found.push_back(message);
        }
        return found;
    }
    bool received(const std::string& uri, const Json& payload) const {
        for (const Json& request : messages())
            if (request["uri"] == uri && request["payload"] == payload) return true;
        return false;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

// The fake Fire TV in the second of the namespace's peer namespaces
// (10.231.9.12; tests/fakes/fake_fire_tv.h: MODE says how it behaves).
class FakeFireTv {
public:
    // `commandDelay`: how long its shell takes to answer each command.
    FakeFireTv(const std::string& mode, fs::path log, std::chrono::milliseconds commandDelay = {})
        : log_(std::move(log)),
          pid_(fakes::spawnUntilReady({"ip", "netns", "exec", secondPeer(), ORVELLO_FAKE_FIRE_TV, log_.string(), mode,
                                       "0", std::to_string(commandDelay.count())})) {}
    ~FakeFireTv() {
        ::kill(pid_, SIGKILL);
        waitExitStatus(pid_);
    }
    static std::string secondPeer() {
        std::string peers = std::getenv("ORVELLO_WIZ_NETNS");
        return peers.substr(peers.find(' ') + 1);
    }
    // The values of one key of its log lines ("auth" or "shell"), in order.
    std::vector<std::string> events(const std::string& key) const {
        std::vector<std::string> found;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (auto value = json::text(json::parse(line).value_or(Json()), key)) found.push_back(*value);
        return found;
    }

    long count(const std::string& key, const std::string& value) const {
        auto all = events(key);
        return std::count(all.begin(), all.end(), value);
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

// One command of "/native/commands" as the application sends it.
inline Answer sendCommand(Helper& helper, const std::string& id, const std::string& action, const Json& value) {
    return helper.post(
        "/native/commands",
        {{"requestId", crypto::uuid4()}, {"deviceId", id}, {"action", action}, {"value", value}, {"confirmed", false}});
}

// The sentence of a command the helper refused as its outcome (200, status
// "failed"), or "" for any other answer.
inline std::string refusalOf(const Answer& answer) {
    if (answer.status != 200 || json::text(answer.body, "status") != "failed") return "";
    return json::text(answer.body, "message").value_or("");
}

// The first device record of the snapshot whose `key` is `value`; null when
// there is none.
inline Json snapshotDevice(Helper& helper, const std::string& key, const std::string& value) {
    Answer snapshot = helper.get("/native/snapshot");
    for (const Json& item : snapshot.body["devices"])
        if (json::text(item, key) == value) return item;
    return Json();
}

inline std::string newKey() {
    std::string text = crypto::base64(crypto::randomBytes(32));
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// ffprobe's view of a media file: its format's duration (0 when it does not
// open) and whether the index ("moov") comes before the media ("mdat").
struct ClipFacts {
    double duration = 0;
    bool faststart = false;
    std::string videoCodec;
};

inline ClipFacts clipFacts(const fs::path& file) {
    ClipFacts facts;
    auto result = testsupport::runProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                           "format=duration:stream=codec_name", "-of", "json", file.string()});
    if (result.exitCode != 0) return facts;
    auto parsed = json::parse(result.out).value_or(Json());
    if (const Json* format = json::object(parsed, "format"))
        facts.duration = json::readDouble(*format, "duration").value_or(0);
    if (const Json* streams = json::array(parsed, "streams"); streams && !streams->empty())
        facts.videoCodec = json::text((*streams)[0], "codec_name").value_or("");
    auto data = brindle::files::readFile(file, 256u << 20).value_or("");
    auto moov = data.find("moov"), mdat = data.find("mdat");
    facts.faststart = moov != std::string::npos && mdat != std::string::npos && moov < mdat;
    return facts;
}

}  // namespace helpertest
