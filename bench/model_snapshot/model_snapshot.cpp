// snapshot() of a home with 1,000 devices, 50 cameras (every one of them with
// settings) and 200 activity entries, timed next to a plain copy of the JSON
// document it returns. A second row leaves the settings out: the two stay
// close because the settings are found once per save of the home document,
// not once per record; the third row decorates record by record through
// decorate(), as a push that makes one record does. Goal: snapshot() within
// 3x the copy
// (the two take turns, median of 60 rounds); exits 1 when missed.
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

namespace {

using brindle::Json;
using orvello::HomeModel;
namespace fs = std::filesystem;

constexpr int kDevices = 1000;
constexpr int kCameras = 50;
constexpr int kActivity = 200;
constexpr int kRounds = 60;

Json device(int i) {
    bool alexa = i % 10 == 0;
    return Json{{"id", "device_" + std::to_string(100000 + i)},
                {"externalId", "light." + std::to_string(i)},
                {"provider", alexa ? "alexa" : "homeassistant"},
                {"name", "Light " + std::to_string(i)},
                {"room", "Room " + std::to_string(i % 12)},
                {"kind", "light"},
                {"available", true},
                {"capabilities", Json::array({"power", "brightness", "temp", "color"})},
                {"state", {{"on", i % 2 == 0}, {"brightness", 0.5}, {"temp", 3000}, {"color", "#ffaa00"}}},
                {"stateStatus", "confirmed"},
                {"stateReason", ""}};
}

Json camera(int i) {
    return Json{{"id", "camera_" + std::to_string(i)},
                {"name", "Camera " + std::to_string(i)},
                {"room", "Room " + std::to_string(i % 12)},
                {"available", true},
                {"stream", "rtsp://127.0.0.1/" + std::to_string(i)}};
}

Json settings(int i) {
    return Json{{"name", "Renamed " + std::to_string(i)},
                {"room", "Hall"},
                {"enabled", true},
                {"favourite", i % 3 == 0},
                {"excluded", false}};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The time of one call, in microseconds: the median of `rounds` calls.
double medianMicros(const std::function<void()>& call, int rounds = kRounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    // Building the document and decorating every record once: within a small
    // multiple of copying the finished document.
    constexpr double kGoal = 3.0;
    bool met = false;
    char pattern[] = "/tmp/orvello-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    fs::path folder = pattern;
    {
        boost::asio::io_context io;
        HomeModel::Builders builders;
        builders.vault = [](const std::string&) { return std::make_shared<brindle::MemorySecretStore>(std::nullopt); };
        builders.savedAccessNeedsApproval = [] { return false; };
        auto model = HomeModel::create(io.get_executor(), folder / "home", std::move(builders));

        Json home = HomeModel::defaultHome();
        for (int i = 0; i < kDevices; ++i) {
            model->devices.push_back(device(i));
            home["metadata"]["device_" + std::to_string(100000 + i)] = settings(i);
        }
        for (int i = 0; i < kCameras; ++i) {
            model->cameras.push_back(camera(i));
            home["metadata"]["camera_" + std::to_string(i)] = settings(i);
        }
        for (int i = 0; i < kDevices; i += 7) model->busy.insert("device_" + std::to_string(100000 + i));
        auto now = std::chrono::system_clock::now();
        for (int i = 0; i < kDevices; i += 20)
            model->alexaFeedback["device_" + std::to_string(100000 + i)] = {Json{{"power", true}}, now,
                                                                            now + std::chrono::hours(1)};
        model->saveHome(home);
        for (int i = 0; i < kActivity; ++i)
            model->saveActivity(HomeModel::activityEntry("request-" + std::to_string(i), device(i), "power",
                                                         Json{{"status", "adapter_acknowledged"}}));

        Json document = model->snapshot();
        Json sink;
        // The reference and snapshot() take turns, round by round.
        std::vector<double> copies, snapshots;
        for (int round = 0; round < kRounds; ++round) {
            copies.push_back(medianMicros([&] { sink = document; }, 1));
            snapshots.push_back(medianMicros([&] { sink = model->snapshot(); }, 1));
        }
        double copy = median(copies);
        double snapshot = median(snapshots);
        double perRecord = medianMicros([&] {
            Json list = Json::array();
            for (const auto& record : model->devices) list.push_back(model->decorate(record));
            for (const auto& record : model->cameras) list.push_back(model->decorate(record));
            sink = std::move(list);
        });
        Json bare = home;
        bare["metadata"] = Json::object();
        model->saveHome(bare);
        double withoutSettings = medianMicros([&] { sink = model->snapshot(); });

        std::printf("snapshot(): %d devices, %d cameras, %d activity entries (median of %d)\n", kDevices, kCameras,
                    kActivity, kRounds);
        std::printf("%-46s %12s %10s\n", "operation", "median ms", "x copy");
        auto row = [&](const char* name, double micros) {
            std::printf("%-46s %12.3f %10.2f\n", name, micros / 1000.0, micros / copy);
        };
        row("plain copy of the snapshot document (ref.)", copy);
        row("snapshot()", snapshot);
        row("snapshot() without settings", withoutSettings);
        row("decorate() record by record", perRecord);
        met = snapshot / copy <= kGoal;
        std::printf("snapshot() / copy: %.2f (goal <= %.1f: %s)\n", snapshot / copy, kGoal, met ? "met" : "MISSED");
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return met ? 0 : 1;
}
