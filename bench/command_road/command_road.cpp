// One device command through HomeModel::command() against a real loopback
// round trip to the same fake device. The fake device is an HTTP server on
// 127.0.0.1 (a thread of this process, TCP_NODELAY, keep-alive) that
// acknowledges every command; the model's hub route sends each command
// message to it with brindle::net::request and replies with its answer. The
// reference is the same POST sent directly. The home lives in a folder on
// disk (TMPDIR, else /var/tmp), so every commit waits for the disk.
//
// Rows, as medians of interleaved rounds: the round trip alone, the whole
// command, what the road adds to the round trip (goal: at most 5 ms), and how
// long the main loop is busy per command, handlers included, the commits the
// road waits for not (goal: at most 1 ms). A replay of a finished request is
// timed too. Exits 1 when a goal is missed.
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/home_model.h"
#include "bench/command_road/loopback_device.h"
#include "core/platform/secrets/secret_store.h"
#include "core/runtime/crypto.h"

namespace {

using brindle::Json;
using brindle::Task;
using orvello::HomeModel;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Micros = std::chrono::duration<double, std::micro>;

constexpr int kDevices = 200;
constexpr int kActivity = 200;
constexpr int kRounds = 15;
constexpr int kPerRound = 20;
constexpr double kRoadGoalMs = 5.0;
constexpr double kBusyGoalMs = 1.0;

Json device(int i) {
    return Json{{"id", "device_" + std::to_string(100000 + i)},
                {"provider", "hue"},
                {"name", "Light " + std::to_string(i)},
                {"kind", "light"},
                {"available", true},
                {"capabilities",
                 {{"power", {{"type", "boolean"}}}, {"brightness", {{"type", "number"}, {"min", 0}, {"max", 100}}}}},
                {"state", {{"power", true}, {"brightness", 50.0}}}};
}

// Runs the loop until `done`, spinning, and adds the time spent in handlers.
void runCounting(asio::io_context& io, const bool& done, double& busyMicros) {
    io.restart();
    while (!done) {
        auto start = std::chrono::steady_clock::now();
        if (io.poll_one() > 0) busyMicros += Micros(std::chrono::steady_clock::now() - start).count();
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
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
        HomeModel::Builders builders;
        builders.vault = [](const std::string&) { return std::make_shared<brindle::MemorySecretStore>(std::nullopt); };
        builders.savedAccessNeedsApproval = [] { return false; };
        builders.hubCommand = [executor, url](const Json& message, brindle::DeviceHub::Reply reply) {
            brindle::spawn(executor, benchroad::relay(url, message, std::move(reply)));
        };
        // The queued refresh does nothing here: only the command is timed.
        builders.refresh = [](HomeModel&) -> Task<void> { co_return; };
        auto model = HomeModel::create(executor, folder / "home", std::move(builders));

        Json home = HomeModel::defaultHome();
        for (int i = 0; i < kDevices; ++i) {
            model->devices.push_back(device(i));
            home["metadata"]["device_" + std::to_string(100000 + i)] = {{"enabled", true}};
        }
        model->saveHome(home);
        for (int i = 0; i < kActivity; ++i)
            model->saveActivity(HomeModel::activityEntry(brindle::crypto::uuid4(), device(i), "power",
                                                         Json{{"status", "adapter_acknowledged"}}));

        // The last device: the road looks through the whole list for it.
        std::string target = "device_" + std::to_string(100000 + kDevices - 1);
        auto request = [&target](int value) {
            return Json{{"deviceId", target},
                        {"action", "brightness"},
                        {"value", value},
                        {"requestId", brindle::crypto::uuid4()}};
        };
        Json message{{"id", target},
                     {"kind", "light"},
                     {"patch", {{"brightness", 0.4}}},
                     {"state", {{"on", true}, {"brightness", 0.4}}}};

        // One timed call: wall time and the main loop's busy time.
        struct Timing {
            double wall = 0, busy = 0;
        };
        bool failed = false;
        auto timeCommand = [&](Json command) {
            Timing timing;
            bool done = false;
            auto start = std::chrono::steady_clock::now();
            brindle::spawn(executor,
                           [](std::shared_ptr<HomeModel> model, Json command, bool& done, bool& failed) -> Task<void> {
                               Json result = co_await model->command(std::move(command));
                               if (result.value("status", "") != "adapter_acknowledged") failed = true;
                               done = true;
                           }(model, std::move(command), done, failed));
            runCounting(io, done, timing.busy);
            timing.wall = Micros(std::chrono::steady_clock::now() - start).count();
            return timing;
        };
        auto timeRoundTrip = [&] {
            Timing timing;
            bool done = false;
            auto start = std::chrono::steady_clock::now();
            brindle::spawn(executor, [](std::string url, Json message, bool& done, bool& failed) -> Task<void> {
                Json answer = co_await benchroad::roundTrip(std::move(url), std::move(message));
                if (answer.value("ok", false) != true) failed = true;
                done = true;
            }(url, message, done, failed));
            runCounting(io, done, timing.busy);
            timing.wall = Micros(std::chrono::steady_clock::now() - start).count();
            return timing;
        };

        for (int i = 0; i < 5; ++i) {  // warm-up: the connection is made and kept
            timeRoundTrip();
            timeCommand(request(i));
        }
        std::vector<double> direct, road, busy, directBusy, replay;
        int value = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kPerRound; ++i) {
                auto reference = timeRoundTrip();
                direct.push_back(reference.wall);
                directBusy.push_back(reference.busy);
                auto command = timeCommand(request(value++ % 100));
                road.push_back(command.wall);
                busy.push_back(command.busy);
            }
            Json repeated = request(7);
            timeCommand(repeated);
            replay.push_back(timeCommand(repeated).wall);
        }
        if (failed) {
            std::fprintf(stderr, "bench_command_road: a command or a round trip failed\n");
            status = 2;
        }

        double roundTripUs = median(direct), commandUs = median(road);
        double addedMs = (commandUs - roundTripUs) / 1000, busyMs = median(busy) / 1000;
        std::printf(
            "one hub command to the last of %d devices (%d activity entries), home on disk in %s; "
            "medians of %d interleaved calls\n",
            kDevices, kActivity, folder.parent_path().c_str(), kRounds * kPerRound);
        std::printf("%-56s %12s\n", "", "median ms");
        std::printf("%-56s %12.3f\n", "loopback round trip to the fake device (ref.)", roundTripUs / 1000);
        std::printf("%-56s %12.3f\n", "command() through the same round trip", commandUs / 1000);
        std::printf("%-56s %12.3f   goal <= %.1f\n", "  added by the road", addedMs, kRoadGoalMs);
        std::printf("%-56s %12.3f   goal <= %.1f\n", "  main loop busy per command", busyMs, kBusyGoalMs);
        std::printf("%-56s %12.3f\n", "  main loop busy per round trip alone", median(directBusy) / 1000);
        std::printf("%-56s %12.3f\n", "replay of a finished request", median(replay) / 1000);
        bool met = addedMs <= kRoadGoalMs && busyMs <= kBusyGoalMs;
        std::printf("goal (road adds <= %.0f ms, main loop busy <= %.0f ms): %s\n", kRoadGoalMs, kBusyGoalMs,
                    met ? "met" : "MISSED");
        if (status == 0 && !met) status = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
