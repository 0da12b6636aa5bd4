// One device command through HomeModel::command(), from the call to the hub
// double's reply and back, timed next to a direct call of the same double.
// The model's overhead shows as the ratio: the checks and the decoration of
// the device list, the fingerprint, the journal read, the two journal writes
// and the activity save (each write a synchronous SQLite commit). Those
// pieces are timed on rows of their own, as is a replay of a finished
// request (one journal read, nothing written).
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/model/home_model.h"
#include "core/platform/secrets/secret_store.h"
#include "core/runtime/crypto.h"

namespace {

using brindle::Json;
using orvello::HomeModel;
namespace fs = std::filesystem;

constexpr int kDevices = 200;
constexpr int kActivity = 200;
constexpr int kRounds = 400;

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

// The median time of one call, in microseconds.
double medianMicros(const std::function<void()>& call) {
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

brindle::Task<void> runCommand(std::shared_ptr<HomeModel> model, Json request, Json* result) {
    *result = co_await model->command(std::move(request));
}

}  // namespace

int main() {
    char pattern[] = "/tmp/orvello-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    fs::path folder = pattern;
    {
        boost::asio::io_context io;
        int hubCalls = 0;
        auto hubDouble = [&hubCalls](const Json&, brindle::DeviceHub::Reply reply) {
            ++hubCalls;
            reply(Json{{"ok", true}});
        };
        HomeModel::Builders builders;
        builders.vault = [](const std::string&) { return std::make_shared<brindle::MemorySecretStore>(std::nullopt); };
        builders.savedAccessNeedsApproval = [] { return false; };
        builders.hubCommand = hubDouble;
        // The queued refresh does nothing here: only the command is timed.
        builders.refresh = [](HomeModel&) -> brindle::Task<void> { co_return; };
        auto model = HomeModel::create(io.get_executor(), folder / "home", std::move(builders));

        Json home = HomeModel::defaultHome();
        for (int i = 0; i < kDevices; ++i) {
            model->devices.push_back(device(i));
            home["metadata"]["device_" + std::to_string(100000 + i)] = {{"enabled", true}};
        }
        model->saveHome(home);
        for (int i = 0; i < kActivity; ++i)
            model->saveActivity(HomeModel::activityEntry(brindle::crypto::uuid4(), device(i), "power",
                                                         Json{{"status", "adapter_acknowledged"}}));

        // The last device: the decoration walks the whole list to find it.
        std::string target = "device_" + std::to_string(100000 + kDevices - 1);
        auto request = [&target](int value) {
            return Json{{"deviceId", target},
                        {"action", "brightness"},
                        {"value", value},
                        {"requestId", brindle::crypto::uuid4()}};
        };
        auto run = [&](Json command) {
            Json result;
            brindle::spawn(io.get_executor(), runCommand(model, std::move(command), &result));
            io.restart();
            io.run();
            return result;
        };

        Json message{{"id", target},
                     {"kind", "light"},
                     {"patch", {{"brightness", 0.4}}},
                     {"state", {{"on", true}, {"brightness", 0.4}}}};
        double direct = medianMicros([&] {
            Json reply;
            hubDouble(message, [&reply](Json answer) { reply = std::move(answer); });
        });
        int round = 0;
        double command = medianMicros([&] { run(request(round++ % 100)); });
        Json repeated = request(7);
        run(repeated);
        double replay = medianMicros([&] { run(repeated); });
        double fingerprint = medianMicros([&] {
            Json content{{"action", "brightness"}, {"id", target}, {"value", 40}};
            auto digest = brindle::crypto::hex(brindle::crypto::sha256(brindle::json::dump(content)));
            (void)digest;
        });
        Json pending{{"fingerprint", std::string(64, 'a')},
                     {"result", {{"status", "outcome_unknown"}, {"message", "Check the device."}}}};
        double journalWrite =
            medianMicros([&] { model->database()->write("command." + brindle::crypto::uuid4(), pending); });
        double activitySave = medianMicros([&] {
            model->saveActivity(HomeModel::activityEntry(brindle::crypto::uuid4(), device(1), "power",
                                                         Json{{"status", "adapter_acknowledged"}}));
        });

        std::printf("command(): one hub command to the last of %d devices, %d activity entries (median of %d)\n",
                    kDevices, kActivity, kRounds);
        std::printf("%-52s %12s %12s\n", "operation", "median us", "x direct");
        auto row = [&](const char* name, double micros) {
            std::printf("%-52s %12.2f %12.1f\n", name, micros, micros / direct);
        };
        row("hub double called directly (ref.)", direct);
        row("command() through the hub double", command);
        row("  of which: one journal write (SQLite commit)", journalWrite);
        row("  of which: activity save (read + commit)", activitySave);
        row("  of which: fingerprint", fingerprint);
        row("replay of a finished request", replay);
        std::printf("command() spends 2 journal writes + 1 activity save = %.2f us in commits (%.0f%% of it)\n",
                    2 * journalWrite + activitySave, 100 * (2 * journalWrite + activitySave) / command);
        std::printf("hub double calls: %d\n", hubCalls);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
