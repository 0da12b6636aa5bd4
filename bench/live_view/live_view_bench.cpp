// One camera playing live: the application's camera window against a bare
// WebKitGTK window with WebKit's own settings playing the same live session,
// each in turn, in one run of the application.
//
// The application runs as the orvello executable runs it (its GTK windows and
// web views, the home model on a fresh home folder) with the built camera
// helper in its runtime folder; the tests' fake RTSP camera (320x240, 15
// frames a second, H.264, a key frame a second) is added to it as a person
// adds one, and its main window stays on the overview, which shows no
// picture. Each round has two turns, in the other order the next round:
//
//   app   the camera window is opened (1180 x 760, the camera alone, its
//         picture 853 x 480) and plays the camera live; once it shows the
//         picture and SETTLE seconds have passed, the CPU time over SPAN
//         seconds of the window's web process (its own: each window has its
//         own web and network processes), of that process's main thread and
//         of its software rasteriser's threads, of the application's own
//         process and of the window's network process. The window is then
//         closed and its processes end.
//   bare  a bare WebKitGTK window of the same size (bench_bare_web_view,
//         WebKit's own settings, a process of its own) plays a live session
//         of the same stream, which the bench asks the camera helper for as
//         the camera window does, with the same element and attributes
//         (<video muted playsinline>, object-fit cover, 853 x 480), fed
//         through Media Source by a plain loop: the initialisation segment,
//         then each media segment in turn as it comes. Its page and the
//         stream come from a forwarder on loopback in this process (the
//         helper serves the application's pages only, so the bare page
//         reads the stream from its own origin); the same readings of its
//         web process, of its own (UI) process and of its network process.
//
// Prints one line a reading, "SUBJECT KEY CPU-SECONDS-A-SECOND", SUBJECT
// "app" or "bare", KEY one of "web", "web-main", "web-raster", "own",
// "network"; and for each turn "SUBJECT threads" with the web process's
// busiest threads. Exits 2 when the application, the helper, the camera or
// either window does not come up or play. Runs on a headless display with a
// private session bus and keyring, in a network namespace of its own (the
// helper's port is fixed; see run.sh).
//
// Usage: bench_live_view ROUNDS SETTLE-SECONDS SPAN-SECONDS
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/desktop/bench_application.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/fake_rtsp_camera.h"
#include "tests/support/web_view_driver.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using namespace std::chrono_literals;

constexpr const char* kCameraWindowTitle = "Orvello \u2014 Cameras";
constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 760;

// The bare player: the camera window's element and attributes at the
// picture's size, on the same dark ground, fed by the plainest loop.
constexpr const char* kBarePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #f6f5f4; }
video { display: block; width: 853px; height: 480px; margin: 24px auto; object-fit: cover; background: #101012; }
</style></head><body><video muted playsinline></video><script>
(async () => {
  const session = await (await fetch('/session.json', { cache: 'no-store' })).json();
  const video = document.querySelector('video');
  const source = new MediaSource();
  video.src = URL.createObjectURL(source);
  await new Promise((resolve) => source.addEventListener('sourceopen', resolve, { once: true }));
  const buffer = source.addSourceBuffer(session.mimeType);
  const append = (bytes) => new Promise((resolve) => {
    buffer.addEventListener('updateend', resolve, { once: true });
    buffer.appendBuffer(bytes);
  });
  await append(await (await fetch(session.init, { cache: 'no-store' })).arrayBuffer());
  let told = false;
  for (let n = session.firstSegment; ; ) {
    const answer = await fetch(session.segments + n + '.m4s', { cache: 'no-store' });
    if (answer.status === 410) { n = (await answer.json()).next; continue; }
    if (!answer.ok) { n += answer.status === 504 ? 0 : 1; continue; }
    await append(await answer.arrayBuffer());
    n += 1;
    // A live session starts where the stream is, not at nought.
    if (buffer.buffered.length && video.currentTime < buffer.buffered.start(0))
      video.currentTime = buffer.buffered.start(0);
    if (video.paused) video.play().catch(() => undefined);
    if (!told && video.currentTime > 0) { told = true; fetch('/playing', { cache: 'no-store' }); }
  }
})();
</script></body></html>)HTML";

bool fail(const std::string& what) {
    std::fprintf(stderr, "bench_live_view: %s\n", what.c_str());
    return false;
}

// ---- CPU time from /proc ----

long long ticksOf(const fs::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::atoll(field.c_str());
        if (index == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

std::string commOf(const fs::path& folder) {
    std::ifstream in(folder / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

struct ThreadTicks {
    std::string name;
    long long ticks = 0;
};

struct ProcessTicks {
    long long total = -1;
    std::map<int, ThreadTicks> threads;
};

ProcessTicks readProcess(pid_t pid) {
    ProcessTicks out;
    fs::path folder = fs::path("/proc") / std::to_string(pid);
    out.total = ticksOf(folder / "stat");
    std::error_code error;
    for (const auto& task : fs::directory_iterator(folder / "task", error)) {
        int tid = std::atoi(task.path().filename().c_str());
        out.threads[tid] = {commOf(task.path()), ticksOf(task.path() / "stat")};
    }
    return out;
}

// The children of `parent` whose name begins with `prefix`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& prefix) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long long ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent && state != "Z" && commOf(entry.path()).rfind(prefix, 0) == 0)
            found.push_back(std::stoi(name));
    }
    return found;
}

bool alive(pid_t pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && text.compare(close + 2, 1, "Z") != 0;
}

// The processes one turn reads.
struct Subject {
    std::string name;  // "app" or "bare"
    pid_t web = -1;
    pid_t own = -1;
    pid_t network = -1;
};

// Reads the subject's processes over `span` (the application's loop runs
// meanwhile) and prints its lines.
bool measure(const Subject& subject, std::chrono::seconds span) {
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    auto web0 = readProcess(subject.web);
    auto own0 = ticksOf(fs::path("/proc") / std::to_string(subject.own) / "stat");
    auto network0 = ticksOf(fs::path("/proc") / std::to_string(subject.network) / "stat");
    auto start = std::chrono::steady_clock::now();
    testsupport::waitDesktopFor(span);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto web1 = readProcess(subject.web);
    auto own1 = ticksOf(fs::path("/proc") / std::to_string(subject.own) / "stat");
    auto network1 = ticksOf(fs::path("/proc") / std::to_string(subject.network) / "stat");
    if (web0.total < 0 || web1.total < 0 || !alive(subject.web)) return fail(subject.name + ": its web process ended");
    if (own1 < 0 || network1 < 0) return fail(subject.name + ": a process of it ended");
    auto rate = [&](long long ticks) { return static_cast<double>(ticks) / hz / seconds; };
    long long main = 0, raster = 0;
    std::vector<std::pair<long long, std::string>> busiest;
    for (const auto& [tid, thread] : web1.threads) {
        auto before = web0.threads.find(tid);
        long long used = thread.ticks - (before == web0.threads.end() ? 0 : before->second.ticks);
        if (tid == subject.web) main = used;
        if (thread.name.rfind("llvmpipe", 0) == 0) raster += used;
        busiest.emplace_back(used, thread.name);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    std::printf("%s web %.3f\n", subject.name.c_str(), rate(web1.total - web0.total));
    std::printf("%s web-main %.3f\n", subject.name.c_str(), rate(main));
    std::printf("%s web-raster %.3f\n", subject.name.c_str(), rate(raster));
    std::printf("%s own %.3f\n", subject.name.c_str(), rate(own1 - own0));
    std::printf("%s network %.3f\n", subject.name.c_str(), rate(network1 - network0));
    std::printf("%s threads", subject.name.c_str());
    for (std::size_t i = 0; i < busiest.size() && i < 8; ++i)
        std::printf(" %s=%.2f", busiest[i].second.c_str(), rate(busiest[i].first));
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

// ---- the forwarder of the bare player ----

// The bare page, its session and the helper's "/live/..." routes, on one
// loopback origin.
class Forwarder {
public:
    Forwarder()
        : server_([this](const fakes::Received& request, fakes::Reply& reply) { answer(request, reply); },
                  fakes::FakeHttpServer::Options{.keepAlive = true}) {}

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/"; }

    // The session the page plays: the helper's answer, its addresses turned
    // into this origin's.
    void setSession(const Json& session, const std::string& helperHost, const std::string& helperPort) {
        std::lock_guard lock(mutex_);
        auto path = [](const std::string& url) {
            auto at = url.find("/live/");
            return at == std::string::npos ? url : url.substr(at);
        };
        session_ = Json{{"mimeType", session.at("mimeType")},
                        {"init", path(session.at("init").get<std::string>())},
                        {"segments", path(session.at("segments").get<std::string>())},
                        {"firstSegment", session.at("firstSegment")}}
                       .dump();
        host_ = helperHost;
        port_ = helperPort;
        playing_ = false;
    }
    bool playing() const { return playing_; }

private:
    void answer(const fakes::Received& request, fakes::Reply& reply) {
        const std::string& target = request.target;
        if (target == "/") return reply.send(200, kBarePage, {{"Content-Type", "text/html; charset=utf-8"}});
        if (target == "/playing") {
            playing_ = true;
            return reply.send(204, "");
        }
        std::string session, host, port;
        {
            std::lock_guard lock(mutex_);
            session = session_;
            host = host_;
            port = port_;
        }
        if (target == "/session.json") return fakes::sendJson(reply, 200, session);
        if (target.rfind("/live/", 0) != 0) return reply.send(404, "");
        // The helper's answer as it is, without an origin (the page's own
        // origin is this one).
        namespace http = boost::beast::http;
        try {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket socket(io);
            boost::asio::connect(socket, boost::asio::ip::tcp::resolver(io).resolve(host, port));
            http::request<http::empty_body> out{http::verb::get, target, 11};
            out.set(http::field::host, host + ":" + port);
            out.set(http::field::connection, "close");
            http::write(socket, out);
            boost::beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            parser.body_limit(64u << 20);
            http::read(socket, buffer, parser);
            auto& in = parser.get();
            std::vector<std::pair<std::string, std::string>> headers;
            if (auto type = in.find(http::field::content_type); type != in.end())
                headers.emplace_back("Content-Type", std::string(type->value()));
            reply.send(in.result_int(), in.body(), headers);
        } catch (const std::exception& error) {
            reply.send(502, error.what());
        }
    }

    fakes::FakeHttpServer server_;
    mutable std::mutex mutex_;
    std::string session_ = "{}", host_, port_;
    std::atomic<bool> playing_{false};
};

// ---- the application's side ----

struct Bench {
    int rounds = 0;
    std::chrono::seconds settle{0}, span{0};
    fakes::FakeRtspCamera* camera = nullptr;
    WebKitWebView* main = nullptr;
    std::string cameraId;
    Forwarder forwarder;

    std::string page(WebKitWebView* view, const std::string& body, const std::string& argument = "") {
        auto outcome = testsupport::startPageScript(view, body, argument);
        if (!testsupport::waitDesktopUntil([&] { return outcome->done; }, 60s))
            return "error: the page's script did not end";
        return outcome->text;
    }
    bool waitInPage(WebKitWebView* view, const std::string& condition, std::chrono::seconds limit,
                    const std::string& argument = "") {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (page(view, condition, argument) != "true") {
            if (std::chrono::steady_clock::now() > deadline) return false;
            testsupport::waitDesktopFor(200ms);
        }
        return true;
    }
    // A page call of the main window: its answer's JSON, or "error: ...".
    std::string call(const std::string& method, const Json& params) {
        return page(main,
                    "const {method, params} = JSON.parse(argument);"
                    "return await window.webkit.messageHandlers.orvello.postMessage({v: 1, method, params});",
                    Json{{"method", method}, {"params", params}}.dump());
    }

    // Adds the camera and waits until the home lists it.
    bool addCamera() {
        if (!waitInPage(main,
                        "const state = await window.webkit.messageHandlers.orvello.postMessage("
                        "{v: 1, method: 'snapshot', params: {}});"
                        "return state.services?.cameras === 'Ready';",
                        120s))
            return fail("the camera helper did not become ready");
        std::string added = call("camera.add", Json{{"url", camera->url()},
                                                    {"username", fakes::FakeRtspCamera::kUser},
                                                    {"password", fakes::FakeRtspCamera::kPassword},
                                                    {"name", "Porch"}});
        if (added.rfind("error", 0) == 0) return fail("the camera was not added: " + added);
        if (!waitInPage(main,
                        "const state = await window.webkit.messageHandlers.orvello.postMessage("
                        "{v: 1, method: 'snapshot', params: {}});"
                        "return (state.cameras ?? []).length === 1;",
                        60s))
            return fail("the camera was not listed");
        auto id = brindle::json::parse(page(main,
                                            "const state = await window.webkit.messageHandlers.orvello.postMessage("
                                            "{v: 1, method: 'snapshot', params: {}});"
                                            "return state.cameras[0].id;"));
        if (!id || !id->is_string()) return fail("the camera has no id");
        cameraId = id->get<std::string>();
        return true;
    }

    bool appTurn() {
        auto before = childrenNamed(getpid(), "WebKitWebProces");
        auto networksBefore = childrenNamed(getpid(), "WebKitNetworkP");
        std::string opened = call("cameras.openWindow", Json::object());
        if (opened.rfind("error", 0) == 0) return fail("the camera window did not open: " + opened);
        WebKitWebView* view = nullptr;
        if (!testsupport::waitDesktopUntil([&] { return (view = benchapp::webViewOf(kCameraWindowTitle)) != nullptr; },
                                           60s))
            return fail("the camera window did not open");
        if (!waitInPage(view,
                        "const v = document.querySelector('.camera-tile video');"
                        "return !!v && !v.paused && v.readyState > 2 && v.currentTime > 0;",
                        90s))
            return fail(
                "the camera window did not play: " +
                page(view, "return document.querySelector('.live-view')?.innerText ?? document.body.innerText;"));
        auto size =
            page(view,
                 "const box = document.querySelector('.camera-tile video').getBoundingClientRect();"
                 "return `${Math.round(box.width)}x${Math.round(box.height)} in ${innerWidth}x${innerHeight}`;");
        std::fprintf(stderr, "bench_live_view: the camera window plays at %s\n", size.c_str());
        Subject subject{"app", -1, getpid(), -1};
        auto newOne = [](const std::vector<pid_t>& now, const std::vector<pid_t>& then) {
            for (pid_t pid : now)
                if (std::find(then.begin(), then.end(), pid) == then.end()) return pid;
            return pid_t(-1);
        };
        subject.web = newOne(childrenNamed(getpid(), "WebKitWebProces"), before);
        subject.network = newOne(childrenNamed(getpid(), "WebKitNetworkP"), networksBefore);
        if (subject.web < 0 || subject.network < 0) return fail("the camera window's processes were not found");
        testsupport::waitDesktopFor(settle);
        if (!measure(subject, span)) return false;
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        gtk_window_close(GTK_WINDOW(window));
        if (!testsupport::waitDesktopUntil([&] { return !alive(subject.web); }, 60s))
            return fail("the camera window's web process did not end with it");
        return true;
    }

    bool bareTurn() {
        std::string answer = call("camera.session", Json{{"id", cameraId}});
        auto parsed = brindle::json::parse(answer);
        if (!parsed || !parsed->is_object()) return fail("no live session: " + answer);
        const Json& session = parsed->contains("session") ? parsed->at("session") : *parsed;
        if (!session.is_object() || !session.contains("init")) return fail("no live session: " + answer);
        // "http://HOST:PORT/live/..."
        std::string init = session.at("init").get<std::string>();
        auto hostAt = init.find("://") + 3;
        auto portAt = init.find(':', hostAt);
        auto pathAt = init.find('/', hostAt);
        forwarder.setSession(session, init.substr(hostAt, portAt - hostAt),
                             init.substr(portAt + 1, pathAt - portAt - 1));

        fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "bench_bare_web_view";
        std::string url = forwarder.url();
        std::string width = std::to_string(kWindowWidth), height = std::to_string(kWindowHeight);
        std::string path = program.string();
        std::vector<char*> arguments{path.data(), url.data(), width.data(), height.data(), nullptr};
        pid_t bare = -1;
        if (posix_spawn(&bare, path.c_str(), nullptr, nullptr, arguments.data(), environ) != 0)
            return fail("the bare window did not start");
        auto stop = [&] {
            ::kill(bare, SIGTERM);
            ::waitpid(bare, nullptr, 0);
        };
        if (!testsupport::waitDesktopUntil([&] { return forwarder.playing(); }, 90s)) {
            stop();
            return fail("the bare window did not play");
        }
        Subject subject{"bare", -1, bare, -1};
        auto webs = childrenNamed(bare, "WebKitWebProces");
        auto networks = childrenNamed(bare, "WebKitNetworkP");
        if (webs.size() != 1 || networks.size() != 1) {
            stop();
            return fail("the bare window's processes were not found");
        }
        subject.web = webs[0];
        subject.network = networks[0];
        testsupport::waitDesktopFor(settle);
        bool measured = measure(subject, span);
        stop();
        if (!testsupport::waitDesktopUntil([&] { return !alive(subject.web); }, 60s))
            return fail("the bare window's web process did not end with it");
        return measured;
    }

    bool run() {
        if (!testsupport::waitDesktopUntil([&] { return (main = benchapp::mainWebView()) != nullptr; }, 120s))
            return fail("the main window did not open");
        if (!waitInPage(main, "return !!document.querySelector('.shell .section-head h1');", 120s))
            return fail("the main page did not show");
        if (!addCamera()) return false;
        for (int round = 1; round <= rounds; ++round) {
            bool appFirst = round % 2 == 1;
            for (int turn = 0; turn < 2; ++turn) {
                if (!((turn == 0) == appFirst ? appTurn() : bareTurn())) return false;
                testsupport::waitDesktopFor(2s);
            }
        }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_live_view ROUNDS SETTLE-SECONDS SPAN-SECONDS\n");
        return 2;
    }
    Bench bench;
    bench.rounds = std::atoi(argv[1]);
    bench.settle = std::chrono::seconds(std::atoi(argv[2]));
    bench.span = std::chrono::seconds(std::atoi(argv[3]));
    if (bench.rounds < 1 || bench.span.count() < 1 || bench.settle.count() < 0) return 2;
    fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    fakes::FakeRtspCamera camera((bin / "bench_rtsp_camera").string());
    bench.camera = &camera;
    if (!benchapp::runApplication([&] { return bench.run(); }, bin.parent_path() / "share" / "orvello")) return 2;
    return 0;
}
