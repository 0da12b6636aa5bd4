// One refresh of a home of N provider devices (Hue lights with brightness,
// white temperature and colour, every one answering the poll) and 50 cameras,
// with the companion answers and the hub's integration answers already in
// memory, for N = 1,000 and 10,000, in interleaved rounds. Prints the CPU
// time per run (median), the ratio 10k/1k (linear work gives near 10) and
// the size of the "snapshot" record each run writes. Goal: 1,000 devices
// within 20 ms of CPU, 10,000 within 11 times that; exits 1 when missed.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/model/home_model.h"
#include "app/refresh/refresh_steps.h"
#include "tests/app/refresh/refresh_doubles.h"

namespace {

using brindle::Json;
using brindle::Task;
using orvello::HomeModel;
namespace fs = std::filesystem;

constexpr int kCameras = 50;
constexpr int kRounds = 9;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One home of `devices` provider devices, built once and refreshed in rounds.
struct Home {
    explicit Home(int devices) : devices(devices) {
        folder = fs::temp_directory_path() /
                 ("orvello-bench-refresh-" + std::to_string(::getpid()) + "-" + std::to_string(devices));
        fs::remove_all(folder);
        // Every answer is in memory and comes at once.
        auto runtime = std::make_shared<refreshtest::RuntimeDouble>();
        Json cameras = Json::array();
        for (int i = 0; i < kCameras; ++i)
            cameras.push_back(Json{{"id", "camera_" + std::to_string(i)},
                                   {"name", "Camera " + std::to_string(i)},
                                   {"stream", "rtsp://127.0.0.1/" + std::to_string(i)}});
        runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", cameras}}};
        runtime->routes["cameras /native/snapshot"] = {Json{{"devices", Json::array()}, {"recordings", Json::array()}}};
        runtime->routes["alexa /status"] = {Json{{"phase", "connected"}, {"devices", Json::array()}}};
        runtime->routes["cameras /v1/tapo/status"] = {Json{{"accountSaved", false}}};

        hub.hue->connected = true;
        for (int i = 0; i < devices; ++i) {
            std::string id = "light-" + std::to_string(i);
            brindle::ServiceDevice device(id, "Light " + std::to_string(i), brindle::DeviceKind::light,
                                          "Room " + std::to_string(i % 12));
            device.capabilities = {"brightness", "temp", "color"};
            device.kelvinRange = brindle::ValueRange{2000, 6500};
            hub.hue->listed.push_back(device);
            hub.hue->readings[id] = brindle::DeviceReading{
                Json{{"on", i % 2 == 0}, {"brightness", 0.5}, {"temp", 3000}, {"color", "#ffaa00"}}, std::nullopt,
                std::nullopt, std::nullopt, true};
        }
        model = HomeModel::create(io.get_executor(), folder, refreshtest::refreshBuilders(runtime, hub));
    }
    ~Home() {
        model.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The CPU time of one refresh, in seconds.
    double refresh() {
        double start = cpuSeconds();
        brindle::spawn(io.get_executor(),
                       [](std::shared_ptr<HomeModel> m) -> Task<void> { co_await m->refresh(); }(model));
        io.restart();
        io.run();
        return cpuSeconds() - start;
    }

    int devices;
    fs::path folder;
    boost::asio::io_context io;
    refreshtest::HubDoubles hub;
    std::shared_ptr<HomeModel> model;
    std::vector<double> runs;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    constexpr double kGoalSmall = 0.020;            // 1,000 devices: at most 20 ms of CPU a run
    constexpr double kGoalLarge = 11 * kGoalSmall;  // 10,000: at most 11 times that
    Home small(1000);
    Home large(10000);
    small.refresh();  // warm-up: the first run also fills the hub's links
    large.refresh();
    for (int round = 0; round < kRounds; ++round) {
        small.runs.push_back(small.refresh());
        large.runs.push_back(large.refresh());
    }
    bool ok = true;
    for (Home* home : {&small, &large}) {
        if (home->model->devices.size() != static_cast<std::size_t>(home->devices)) {
            std::fprintf(stderr, "bench_refresh: expected %d devices, got %zu\n", home->devices,
                         home->model->devices.size());
            ok = false;
        }
    }
    double cpuSmall = median(small.runs), cpuLarge = median(large.runs);

    // The record each run writes, and whether the store takes it.
    struct Record {
        std::size_t bytes;
        bool fits;
    };
    auto record = [](Home& home) {
        auto bytes =
            orvello::HomeDatabase::encode(orvello::refresh::snapshotRecord(home.model->devices, home.model->cameras))
                .size();
        return Record{bytes, bytes <= orvello::HomeDatabase::kMaxRecordBytes};
    };
    Record recordSmall = record(small), recordLarge = record(large);

    std::printf(
        "one refresh of N Hue lights and %d cameras, every answer in memory (CPU time, median of %d "
        "interleaved rounds)\n",
        kCameras, kRounds);
    std::printf("%-34s %14s %14s\n", "", "1,000 devices", "10,000 devices");
    std::printf("%-34s %11.1f ms %11.1f ms\n", "CPU time per run", cpuSmall * 1e3, cpuLarge * 1e3);
    std::printf("%-34s %11.1f ms %11.1f ms\n", "goal", kGoalSmall * 1e3, kGoalLarge * 1e3);
    std::printf("%-34s %11.0f kB %11.0f kB\n", "\"snapshot\" record size", recordSmall.bytes / 1e3,
                recordLarge.bytes / 1e3);
    std::printf("%-34s %14s %14s\n", "fits the store's 4,194,304 bytes", recordSmall.fits ? "yes" : "no",
                recordLarge.fits ? "yes" : "no (warning)");
    std::printf("%-34s %14.2f %14s\n", "ratio 10k/1k of CPU time", cpuLarge / cpuSmall, "(linear: ~10)");
    bool met = cpuSmall <= kGoalSmall && cpuLarge <= kGoalLarge;
    std::printf("goal (1k <= %.0f ms, 10k <= %.0f ms of CPU): %s\n", kGoalSmall * 1e3, kGoalLarge * 1e3,
                met ? "met" : "MISSED");
    if (!ok) return 2;
    return met ? 0 : 1;
}
