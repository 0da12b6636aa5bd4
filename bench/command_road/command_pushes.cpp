// The main loop's work for one settled command with the main window's web
// host attached, in a home of 2,000 devices against the same road in a home
// of 20, taking turns in one run.
//
// Each home is a HomeModel whose hub route is a real loopback round trip to
// a fake device (an HTTP server on 127.0.0.1, a thread of this process, that
// acknowledges every command), with the home on disk, 200 Activity lines and
// every device enabled. A NativeWebHost of the main window (the real change
// road, HomeModelPages over the model) is pushed to at every change of the
// model, as the shell does, and hands its scripts to a page that only counts
// them. The command goes to a control its device never reports, so it
// settles by its answer, with no refresh and no time to wait for: a settled
// command is the command() call and the pushes it makes (sending, answered),
// which the loop runs until the host's gathering time has passed after the
// answer. The commands go to devices spread over the home, one at a time.
//
// Rows: the main loop's busy time per settled command (handlers only: the
// commits the road waits for run on the record writer's thread, and the wait
// for the push's gathering is idle), its median in each home, and the
// changes pushed. Goal: with 2,000 devices at most 1.5x the time with 20.
// Exits 1 when it is missed, 2 when the road failed.
//
// Usage: bench_command_pushes [rounds, default 15] [commands a round, default 8]
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/model/home_model.h"
#include "app/web/home_model_pages.h"
#include "app/web/native_web_host.h"
#include "bench/command_road/loopback_device.h"
#include "core/platform/secrets/secret_store.h"
#include "core/runtime/crypto.h"

namespace {

using brindle::Json;
using brindle::Task;
using orvello::HomeModel;
using orvello::NativeWebHost;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Micros = std::chrono::duration<double, std::micro>;

constexpr int kSmall = 20;
constexpr int kLarge = 2000;
constexpr int kActivity = 200;
constexpr double kGoal = 1.5;

std::string deviceId(int i) { return "device_" + std::to_string(100000 + i); }

// A plug whose switch it never reports: a command to it settles by its
// answer.
Json device(int i) {
    return Json{{"id", deviceId(i)},
                {"provider", "hue"},
                {"name", "Plug " + std::to_string(i)},
                {"room", "Room " + std::to_string(i % 12)},
                {"kind", "switch"},
                {"available", true},
                {"capabilities", {{"power", {{"type", "boolean"}, {"reported", false}}}}},
                {"state", {{"power", true}}}};
}

// A page that counts what it is handed.
class CountingView : public orvello::PageView {
public:
    void setAppearance(orvello::Appearance) override {}
    void installReplyBridge(orvello::WeakNativeReplies) override {}
    void installRoomBridge(orvello::WeakRoomMessages) override {}
    void watchPage(orvello::WeakPageEvents) override {}
    void setBootScript(const std::string&) override {}
    void load(const std::string&) override {}
    bool loading() const override { return false; }
    void stopLoading() override {}
    void evaluate(const std::string& script) override {
        ++scripts;
        bytes += script.size();
        if (script.rfind("window.orvello?.change?.(", 0) == 0) ++changes;
    }
    std::string committedUri() const override { return "orvello://app/index.html"; }
    void showStopped(const std::string&, std::function<void()>) override {}
    void showPage() override {}
    int scripts = 0;
    int changes = 0;
    std::size_t bytes = 0;
};

// Runs the loop until `done` and then for `after` more, spinning, and adds
// the time spent in handlers.
void runCounting(asio::io_context& io, const bool& done, std::chrono::steady_clock::duration after,
                 double& busyMicros) {
    io.restart();
    std::optional<std::chrono::steady_clock::time_point> end;
    for (;;) {
        auto start = std::chrono::steady_clock::now();
        if (done && !end) end = start + after;
        if (end && start >= *end) return;
        if (io.poll_one() > 0) busyMicros += Micros(std::chrono::steady_clock::now() - start).count();
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One home with its main window's host.
struct Home {
    int size = 0;
    std::shared_ptr<HomeModel> model;
    std::shared_ptr<CountingView> view = std::make_shared<CountingView>();
    std::shared_ptr<NativeWebHost> host;
    std::vector<double> busy;
    int next = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int perRound = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/var/tmp") + "/orvello-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) return 2;
    fs::path folder = pattern;
    benchroad::LoopbackDevice fake;
    int status = 0;
    {
        asio::io_context io;
        auto executor = io.get_executor();
        std::string url = fake.url();
        auto build = [&](int size) {
            Home home;
            home.size = size;
            HomeModel::Builders builders;
            builders.vault = [](const std::string&) {
                return std::make_shared<brindle::MemorySecretStore>(std::nullopt);
            };
            builders.savedAccessNeedsApproval = [] { return false; };
            builders.hubCommand = [executor, url](const Json& message, brindle::DeviceHub::Reply reply) {
                brindle::spawn(executor, benchroad::relay(url, message, std::move(reply)));
            };
            // The queued refresh does nothing: the command settles by its answer.
            builders.refresh = [](HomeModel&) -> Task<void> { co_return; };
            home.model = HomeModel::create(executor, folder / ("home-" + std::to_string(size)), std::move(builders));
            Json document = HomeModel::defaultHome();
            for (int i = 0; i < size; ++i) {
                home.model->devices.push_back(device(i));
                document["metadata"][deviceId(i)] = {{"enabled", true}};
            }
            home.model->saveHome(document);
            for (int i = 0; i < kActivity; ++i)
                home.model->saveActivity(HomeModel::activityEntry(brindle::crypto::uuid4(), device(i % size), "power",
                                                                  Json{{"status", "adapter_acknowledged"}}));
            NativeWebHost::Dependencies d;
            d.executor = executor;
            d.model = std::make_shared<orvello::HomeModelPages>(home.model);
            d.view = home.view;
            d.describeMaterial = [](const Json&, bool supported) { return Json{{"supported", supported}}; };
            home.host = NativeWebHost::create({}, std::move(d));
            home.model->onChange = [host = std::weak_ptr<NativeWebHost>(home.host)] {
                if (auto shown = host.lock()) shown->push();
            };
            // The page's first state, whole.
            home.host->push();
            bool none = true;
            double ignored = 0;
            runCounting(io, none, NativeWebHost::kPushGathering * 2, ignored);
            return home;
        };
        Home small = build(kSmall);
        Home large = build(kLarge);

        bool failed = false;
        // One command to the next device of `home`, settled, its pushes gone.
        auto settleOne = [&](Home& home, bool timed) {
            // Spread over the home: a prime step through its devices.
            int target = (home.next++ * 7919) % home.size;
            Json command{{"deviceId", deviceId(target)},
                         {"action", "power"},
                         {"value", home.next % 2 == 0},
                         {"requestId", brindle::crypto::uuid4()}};
            bool done = false;
            brindle::spawn(executor,
                           [](std::shared_ptr<HomeModel> model, Json command, bool& done, bool& failed) -> Task<void> {
                               try {
                                   Json result = co_await model->command(std::move(command));
                                   if (result.value("status", "") != "adapter_acknowledged") failed = true;
                               } catch (const std::exception& error) {
                                   std::fprintf(stderr, "bench_command_pushes: %s\n", error.what());
                                   failed = true;
                               }
                               done = true;
                           }(home.model, std::move(command), done, failed));
            double busy = 0;
            int before = home.view->changes;
            runCounting(io, done, NativeWebHost::kPushGathering + std::chrono::milliseconds(30), busy);
            if (home.view->changes == before) failed = true;
            if (timed) home.busy.push_back(busy);
        };
        for (int i = 0; i < 4; ++i) {  // warm-up: the connection is made and kept
            settleOne(small, false);
            settleOne(large, false);
        }
        int changesBefore[2] = {small.view->changes, large.view->changes};
        std::size_t bytesBefore[2] = {small.view->bytes, large.view->bytes};
        for (int round = 0; round < rounds; ++round)
            for (int i = 0; i < perRound; ++i) {
                // Taking turns, the first of each pair alternating.
                bool smallFirst = (round + i) % 2 == 0;
                settleOne(smallFirst ? small : large, true);
                settleOne(smallFirst ? large : small, true);
            }
        if (failed) {
            std::fprintf(stderr, "bench_command_pushes: a command failed or pushed nothing\n");
            status = 2;
        }

        const int commands = rounds * perRound;
        double smallMs = median(small.busy) / 1000, largeMs = median(large.busy) / 1000;
        double ratio = smallMs > 0 ? largeMs / smallMs : 0;
        std::printf(
            "one command settled by its answer, through a loopback round trip, with the main window's host "
            "attached; %d per home, taking turns; home on disk in %s\n",
            commands, folder.parent_path().c_str());
        std::printf("%-52s %12s %14s\n", "", "20 devices", "2,000 devices");
        std::printf("%-52s %12.3f %14.3f   %.2fx  goal <= %.1fx\n", "main loop busy per settled command, median ms",
                    smallMs, largeMs, ratio, kGoal);
        std::printf("%-52s %12.2f %14.2f\n", "changes pushed per command",
                    double(small.view->changes - changesBefore[0]) / commands,
                    double(large.view->changes - changesBefore[1]) / commands);
        std::printf("%-52s %12.0f %14.0f\n", "bytes pushed per command",
                    double(small.view->bytes - bytesBefore[0]) / commands,
                    double(large.view->bytes - bytesBefore[1]) / commands);
        bool met = ratio > 0 && ratio <= kGoal;
        std::printf("goal (2,000 devices at most %.1fx 20): %s\n", kGoal, met ? "met" : "MISSED");
        if (status == 0 && !met) status = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
