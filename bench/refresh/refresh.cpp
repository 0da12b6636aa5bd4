// One refresh of a home of N provider devices (Hue lights with brightness,
// white temperature and colour, every one answering the poll) and 50 cameras,
// with the companion answers and the hub's integration answers already in
// memory, for N = 1,000 and 10,000. Prints the CPU time per run (median of
// several), the ratio 10k/1k (reference: near 10, as the work is linear),
// and the size and write time of the "snapshot" record each run writes.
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
constexpr int kRounds = 7;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double wallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Result {
    double cpuPerRun;
    std::size_t snapshotBytes;
    double writeSeconds;
    bool written;
};

Result measure(int devices) {
    fs::path home = fs::temp_directory_path() / ("orvello-bench-refresh-" + std::to_string(::getpid()));
    fs::remove_all(home);
    boost::asio::io_context io;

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

    refreshtest::HubDoubles hub;
    hub.hue->connected = true;
    for (int i = 0; i < devices; ++i) {
        std::string id = "light-" + std::to_string(i);
        brindle::ServiceDevice device(id, "Light " + std::to_string(i), brindle::DeviceKind::light,
                                      "Room " + std::to_string(i % 12));
        device.capabilities = {"brightness", "temp", "color"};
        device.kelvinRange = brindle::ValueRange{2000, 6500};
        hub.hue->listed.push_back(device);
        hub.hue->readings[id] =
            brindle::DeviceReading{Json{{"on", i % 2 == 0}, {"brightness", 0.5}, {"temp", 3000}, {"color", "#ffaa00"}},
                                   std::nullopt, std::nullopt, std::nullopt, true};
    }
    auto model = HomeModel::create(io.get_executor(), home, refreshtest::refreshBuilders(runtime, hub));

    std::vector<double> runs;
    for (int round = 0; round < kRounds; ++round) {
        double start = cpuSeconds();
        brindle::spawn(io.get_executor(),
                       [](std::shared_ptr<HomeModel> m) -> Task<void> { co_await m->refresh(); }(model));
        io.restart();
        io.run();
        runs.push_back(cpuSeconds() - start);
    }
    std::sort(runs.begin(), runs.end());
    if (model->devices.size() != static_cast<std::size_t>(devices))
        std::fprintf(stderr, "bench_refresh: expected %d devices, got %zu\n", devices, model->devices.size());

    Json record = orvello::refresh::snapshotRecord(model->devices, model->cameras);
    std::size_t bytes = brindle::json::dump(record).size();
    bool written = true;
    double start = wallSeconds();
    try {
        model->database()->write("snapshot", record);
    } catch (const std::exception&) {
        written = false;
    }
    double writeSeconds = wallSeconds() - start;
    model.reset();
    fs::remove_all(home);
    return {runs[runs.size() / 2], bytes, writeSeconds, written};
}

}  // namespace

int main() {
    Result small = measure(1000);
    Result large = measure(10000);
    std::printf("%-34s %14s %14s\n", "one refresh, 50 cameras", "1,000 devices", "10,000 devices");
    std::printf("%-34s %11.1f ms %11.1f ms\n", "CPU time per run (median of 7)", small.cpuPerRun * 1e3,
                large.cpuPerRun * 1e3);
    std::printf("%-34s %11.0f kB %11.0f kB\n", "\"snapshot\" record size", small.snapshotBytes / 1e3,
                large.snapshotBytes / 1e3);
    auto write = [](const Result& r) {
        char text[64];
        std::snprintf(text, sizeof text, r.written ? "%.1f ms" : "refused %.1f ms", r.writeSeconds * 1e3);
        return std::string(text);
    };
    std::printf("%-34s %14s %14s\n", "\"snapshot\" write time", write(small).c_str(), write(large).c_str());
    std::printf("%-34s %14.2f %14s\n", "ratio 10k/1k of CPU time", large.cpuPerRun / small.cpuPerRun,
                "(reference ~10)");
    std::printf("store limit for one record: 4,194,304 bytes\n");
    return 0;
}
