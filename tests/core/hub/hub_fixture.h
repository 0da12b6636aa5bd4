/*
 * Builds a fresh DeviceHub before each test, wires it to shared fake services and runs its
 * coroutines on an io_context. Tests change the fakes' fields, call the hub, then compare its
 * answers with what the fakes recorded. SetUp has to run first because it creates the hub. Nothing
 * moves on by itself: await steps the clock for a task, while replies gathered by command arrive
 * only once the test runs the io_context.
 */
#pragma once
// A hub on a temporary folder with doubles for everything it owns, driven
// by the virtual clock.
#include <gtest/gtest.h>

#include <sstream>

#include "core/runtime/files.h"
#include "tests/core/hub/hub_doubles.h"
#include "tests/support/test_support.h"

namespace hubtest {

// A links document as the refresh builds it.
inline Json links(Json lights, Json acs) { return Json{{"lights", std::move(lights)}, {"acs", std::move(acs)}}; }

class HubTest : public ::testing::Test {
protected:
    testsupport::VirtualClock clock;
    asio::io_context io;
    testsupport::TempDir temp;
    // Every name the hub asks a secret store for, in the order of asking.
    std::vector<std::string> storeNames;
    std::shared_ptr<FakeTuya> tuya = std::make_shared<FakeTuya>();
    std::shared_ptr<FakeSmartLife> smartLife = std::make_shared<FakeSmartLife>();
    std::shared_ptr<FakeHomeAssistant> homeAssistant = std::make_shared<FakeHomeAssistant>();
    std::shared_ptr<FakeHue> hue = std::make_shared<FakeHue>();
    std::shared_ptr<FakeCatalogue> catalogue = std::make_shared<FakeCatalogue>();
    std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();
    // Declared after io, temp and the fakes, so it is destroyed before them: members go in reverse
    // order of declaration.
    std::shared_ptr<DeviceHub> hub;
    int staleCount = 0;

    std::filesystem::path directory() const { return temp / "home" / "Providers"; }

    // Each builder hands back the fixture's own double, not a new one, so a test can still change
    // a service after the hub has taken it.
    DeviceHub::Builders builders() {
        DeviceHub::Builders b;
        b.tuya = [this](const std::filesystem::path&) { return tuya; };
        b.smartLife = [this](std::shared_ptr<SecretStore> store) {
            smartLife->store = std::move(store);
            return smartLife;
        };
        b.homeAssistant = [this](Executor executor, std::shared_ptr<SecretStore> store) {
            // Kept so that a test can check which executor the hub passed in.
            homeAssistant->builtOn = executor;
            homeAssistant->store = std::move(store);
            return homeAssistant;
        };
        b.hue = [this](Executor executor, std::shared_ptr<SecretStore> store) {
            hue->builtOn = executor;
            hue->store = std::move(store);
            return hue;
        };
        b.infrared = [this] { return remote; };
        b.mapper = std::make_shared<FakeMapper>();
        return b;
    }

    void SetUp() override {
        // Nothing is configured until a test says so.
        tuya->configured = false;
        smartLife->configured = false;
        hub = DeviceHub::create(
            io.get_executor(), directory(),
            [this](const std::string& name) -> std::shared_ptr<SecretStore> {
                storeNames.push_back(name);
                return std::make_shared<MemorySecretStore>(std::nullopt);
            },
            catalogue, builders());
        hub->onStale = [this] { ++staleCount; };
    }

    // The lines of events.log without their time stamps.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        auto text = files::readFile(directory() / "events.log");
        // A log that cannot be read counts as having no lines.
        if (!text) return lines;
        std::istringstream in(*text);
        std::string line;
        while (std::getline(in, line)) {
            // Cuts at the first space only, so "12:00 light on" becomes "light on"; a line without
            // a space is kept whole.
            auto space = line.find(' ');
            lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
        }
        return lines;
    }

    // Issues a command and collects its replies.
    struct Replies {
        std::vector<Json> received;
        std::vector<Clock::time_point> at;
        bool onMainExecutor = true;
    };
    std::shared_ptr<Replies> command(const Json& message) {
        auto replies = std::make_shared<Replies>();
        hub->command(message, [this, replies](Json reply) {
            // Once one reply arrives outside the io_context's thread, the flag stays false
            // whatever follows.
            replies->onMainExecutor = replies->onMainExecutor && io.get_executor().running_in_this_thread();
            replies->received.push_back(std::move(reply));
            replies->at.push_back(Clock::now());
        });
        return replies;
    }

    template <class T>
    T await(Task<T> task) {
        std::optional<T> result;
        std::exception_ptr failure;
        bool done = false;
        // The lambda captures nothing and takes the task and the result pointer as parameters,
        // because a coroutine frame keeps its parameters but not the captures of a temporary
        // closure.
        spawn(
            io.get_executor(),
            [](Task<T> task, std::optional<T>* result) -> Task<void> { *result = co_await std::move(task); }(
                                                           std::move(task), &result),
            [&](std::exception_ptr error) {
                failure = error;
                done = true;
            });
        // At most 200 steps of 100 ms, so a task may take 20 seconds of virtual time.
        for (int i = 0; i < 200 && !done; ++i) testsupport::advance(io, 100ms);
        EXPECT_TRUE(done);
        // Rethrown here so that a test can catch the task's own exception type around await.
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
};

inline const Json kOk = Json{{"ok", true}};
inline const Json kNotConnected = Json{{"error", "This device is not connected right now."}};

}  // namespace hubtest
