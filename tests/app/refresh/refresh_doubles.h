#pragma once
// Doubles of what the home refresh reads: a companion runtime whose routes
// answer, fail or answer late on the driven clock (a request longer than its
// time limit fails when the limit passes), and the real device hub built on
// doubles of every integration, all of them unconfigured or disconnected
// until a test says otherwise.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/home_model.h"
#include "app/refresh/refresh_cycle.h"
#include "app/storage/home_error.h"
#include "tests/core/hub/hub_doubles.h"

namespace refreshtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindle::Json;
using brindle::Task;
using orvello::HomeModel;

class RuntimeDouble : public orvello::CompanionRuntime {
public:
    // How one route answers: after `delay`, with `answer`, or failing when
    // there is none.
    struct Route {
        std::optional<Json> answer;
        brindle::Clock::duration delay = 0s;
    };
    struct Asked {
        std::string component, path, method;
        double timeout;
        bool hasBody;
    };

    // The companions in `readyBefore` have been ready before the test
    // begins (both unless the test says otherwise); the others are still
    // starting for the first time.
    explicit RuntimeDouble(const std::vector<std::string>& readyBefore = {"alexa", "cameras"}) {
        for (const auto& component : readyBefore) noteReady(component);
    }

    const std::map<std::string, std::string>& statuses() const override { return texts; }

    // The companion answers its health check: "Ready", told as the
    // supervisor tells it.
    void becomeReady(const std::string& component) {
        texts[component] = "Ready";
        noteReady(component);
        if (onChange) onChange();
    }

    Task<void> retrySavedAccess() override {
        ++retries;

        co_return;
    }

    int retries = 0;
    void start() override {}
    void stop() override {}
    Task<Json> request(orvello::RuntimeRequest request) override {
        asked.push_back({request.component, request.path, request.method, request.timeout, request.body.has_value()});
        Route route = routes[request.component + " " + request.path];
        auto limit =
            std::chrono::duration_cast<brindle::Clock::duration>(std::chrono::duration<double>(request.timeout));
        if (route.delay >= limit) {
            co_await brindle::sleepFor(limit);
            throw orvello::HomeError("The request timed out.");
        }
        if (route.delay > 0s) co_await brindle::sleepFor(route.delay);
        if (!route.answer) throw orvello::HomeError("The device service could not complete this request.");
        co_return *route.answer;
    }

    // Every route answers `answer` at once, or fails when it is nothing.
    void answerAll(const std::optional<Json>& answer) {
        for (const char* key :
             {"cameras /v1/cameras", "cameras /native/snapshot", "alexa /status", "cameras /v1/tapo/status"})
            routes[key] = Route{answer};
    }

    std::map<std::string, std::string> texts{{"alexa", "Starting"}, {"cameras", "Starting"}};
    std::map<std::string, Route> routes;
    std::vector<Asked> asked;
};

// The hub's integrations; hubBuilder() makes the model's hub on them.
struct HubDoubles {
    HubDoubles() {
        tuya->configured = false;
        smartLife->configured = false;
        homeAssistant->connected = false;
        hue->connected = false;
        catalogue->connected = false;
    }

    decltype(HomeModel::Builders::hub) hubBuilder() {
        return [this](brindle::Executor executor, const fs::path& folder, brindle::DeviceHub::SecretFactory stores) {
            brindle::DeviceHub::Builders h;
            h.tuya = [this](const fs::path&) { return tuya; };
            h.smartLife = [this](std::shared_ptr<brindle::SecretStore>) { return smartLife; };
            h.homeAssistant = [this](brindle::Executor, std::shared_ptr<brindle::SecretStore>) {
                return homeAssistant;
            };
            h.hue = [this](brindle::Executor, std::shared_ptr<brindle::SecretStore>) { return hue; };
            h.infrared = [] { return std::make_shared<hubtest::FakeRemote>(); };
            h.mapper = mapper;
            return brindle::DeviceHub::create(executor, folder, std::move(stores), catalogue, std::move(h));
        };
    }

    std::shared_ptr<hubtest::FakeTuya> tuya = std::make_shared<hubtest::FakeTuya>();
    std::shared_ptr<hubtest::FakeSmartLife> smartLife = std::make_shared<hubtest::FakeSmartLife>();
    std::shared_ptr<hubtest::FakeHomeAssistant> homeAssistant = std::make_shared<hubtest::FakeHomeAssistant>();
    std::shared_ptr<hubtest::FakeHue> hue = std::make_shared<hubtest::FakeHue>();
    std::shared_ptr<hubtest::FakeCatalogue> catalogue = std::make_shared<hubtest::FakeCatalogue>();
    // The clouds' data-point translation: a transparent one unless a test
    // needs the standard one's.
    std::shared_ptr<const brindle::TuyaMapper> mapper = std::make_shared<hubtest::FakeMapper>();
};

// Builders for a model on these doubles: no vault, nothing awaiting approval.
inline HomeModel::Builders refreshBuilders(std::shared_ptr<orvello::CompanionRuntime> runtime, HubDoubles& hub) {
    HomeModel::Builders b;
    b.refresh = orvello::refreshHome;
    b.runtime = [runtime](brindle::Executor, const fs::path&) { return runtime; };
    b.vault = [](const std::string&) { return std::make_shared<brindle::MemorySecretStore>(std::nullopt); };
    b.savedAccessNeedsApproval = [] { return false; };
    b.hub = hub.hubBuilder();
    return b;
}

}  // namespace refreshtest
