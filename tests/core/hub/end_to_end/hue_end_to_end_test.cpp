// The hub with its real Hue client against the fake bridge: pairing, the
// device list, a poll, a command, and an event that makes the hub stale.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/hub/device_hub.h"
#include "core/platform/secrets/secret_store.h"
#include "tests/fakes/fake_hue_bridge.h"
#include "tests/support/test_support.h"

namespace {

using namespace brindle;
using namespace std::chrono_literals;

// Each test gets its own clock, loop, folder and bridge, since gtest builds a new fixture object
// for every test.
class HubWithHue : public ::testing::Test {
protected:
    // Runs `task` to its end on the loop (a generous real-time limit).
    template <class T>
    T finish(Task<T> task) {
        // Stays empty until the task returns, so T needs no default constructor and a task that
        // throws leaves no half-made result.
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        // The lambda captures nothing and takes everything as parameters, because parameters live
        // in the coroutine's frame while captures would die with the temporary lambda. The three
        // references point at locals of finish(), which is still on the stack while the loop runs
        // below.
        spawn(io.get_executor(),
              [](Task<T> task, std::optional<T>& value, std::exception_ptr& error, bool& done) -> Task<void> {
                  try {
                      value = co_await std::move(task);
                  } catch (...) {
                      // Carried out by hand so that the failure surfaces in the test body and not
                      // inside the loop.
                      error = std::current_exception();
                  }
                  // Set on both paths, so a task that throws also ends the wait.
                  done = true;
              }(std::move(task), value, error, done));
        EXPECT_TRUE(testsupport::runUntil(
            io, [&] { return done; }, 60s))
            << "the task did not end";
        // Must come before the value is read, since a task that threw left it empty.
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }

    // Members are destroyed in reverse order, so the bridge goes before the loop and the clock
    // goes last.
    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    testsupport::TempDir temp;
    fakes::FakeHueBridge bridge;
};

TEST_F(HubWithHue, PairListReadCommandAndAPushedEventRaisesOnStale) {
    // A Hue bridge grants a key only while its link button counts as pressed, so this comes before
    // pair().
    bridge.pressButton(true);
    // The device below lists b1 among its services, which ties the name Hall bridge to this bridge
    // resource.
    bridge.setResource("bridge", Json::array({Json{{"id", "b1"}, {"bridge_id", "001788fffe00aa"}}}));
    bridge.setResource("device", Json::array({Json{{"id", "d1"},
                                                   {"services", Json::array({Json{{"rid", "b1"}}})},
                                                   {"metadata", {{"name", "Hall bridge"}}}}}));
    bridge.setResource("light", Json::array({Json{{"id", "L1"},
                                                  {"metadata", {{"name", "Lamp"}, {"archetype", "classic_bulb"}}},
                                                  {"on", {{"on", true}}},
                                                  {"dimming", {{"brightness", 40}}}}}));

    // Keeps hold of the stores the hub asks for, so the test can look into them afterwards.
    std::map<std::string, std::shared_ptr<SecretStore>> stores;
    auto hub = DeviceHub::create(
        io.get_executor(), temp / "Providers",
        [&](const std::string& name) { return stores[name] = std::make_shared<MemorySecretStore>(std::nullopt); },
        nullptr);
    int stale = 0;
    hub->onStale = [&] { ++stale; };

    // Pair through the hub's Hue service.
    finish([](std::shared_ptr<HueService> hue, std::string host) -> Task<bool> {
        // The bridge id and name are left out, so the values checked next have to come from the
        // bridge's own resources. The coroutine returns a bool because finish() needs a value to
        // move out.
        co_await hue->pair(host, std::nullopt, std::nullopt);
        co_return true;
    }(hub->hue(), bridge.host()));
    EXPECT_EQ(
        hub->servicesInfo()["hue"],
        (Json{{"connected", true}, {"host", bridge.host()}, {"name", "Hall bridge"}, {"bridgeId", "001788fffe00aa"}}));
    // The store was created empty, so a value here means that pairing wrote one.
    ASSERT_TRUE(stores["hue"]->read());

    // List.
    auto list = finish(hub->allDevices());
    EXPECT_TRUE(list.errors.empty());
    std::vector<Json> hueDevices;
    for (const auto& device : list.devices)
        if (device.value("service", "") == "hue") hueDevices.push_back(device);
    ASSERT_EQ(hueDevices.size(), 1u);
    EXPECT_EQ(hueDevices[0]["id"], "L1");
    // The archetype classic_bulb is shown with its underscore turned into a space.
    EXPECT_EQ(hueDevices[0]["detail"], "classic bulb · brightness");

    // Read.
    hub->setLinks(Json{{"lights", Json::array({Json{{"id", "lamp"}, {"link", {{"service", "hue"}, {"id", "L1"}}}}})},
                       {"acs", Json::array()}});
    // Readings come back under the app's id, lamp, and not under the bridge's id, L1.
    auto readings = finish(hub->poll());
    ASSERT_TRUE(readings);
    EXPECT_EQ((*readings)["lights"]["lamp"]["on"], true);
    // The bridge counts brightness in percent and the app in fractions, so 40 becomes 0.4.
    EXPECT_DOUBLE_EQ((*readings)["lights"]["lamp"]["brightness"].get<double>(), 0.4);

    // Command.
    std::optional<Json> reply;
    hub->command(
        Json{{"id", "lamp"}, {"patch", {{"brightness", 0.75}}}, {"state", {{"on", true}, {"brightness", 0.75}}}},
        [&](Json answer) { reply = std::move(answer); });
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return reply.has_value(); }, 60s));
    EXPECT_EQ(*reply, (Json{{"ok", true}}));
    auto puts = bridge.puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target, "/clip/v2/resource/light/L1");
    // The way back scales up, so 0.75 becomes 75.0. The patch names only brightness, yet the body
    // also switches the light on, as the state says.
    EXPECT_EQ(puts[0].body, (Json{{"on", {{"on", true}}}, {"dimming", {{"brightness", 75.0}}}}));

    // An event naming the linked light makes the hub stale after its quiet time.
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return bridge.openStreams() == 1; }, 60s));
    // The event stream is open by now, so the pushed event has a listener, and nothing up to here
    // has raised the notice.
    EXPECT_EQ(stale, 0);
    bridge.push("data: [{\"id\":\"L1\",\"type\":\"light\",\"on\":{\"on\":false}}]\n");
    ASSERT_TRUE(testsupport::runUntil(
        io,
        [&] {
            // Each check of the condition also moves the clock on by 100 ms, so the quiet time can
            // run out while the loop keeps serving the real connection.
            testsupport::advance(io, 100ms);
            return stale > 0;
        },
        60s));
    EXPECT_EQ(stale, 1);
}

}  // namespace
