// The hub with the real Home Assistant client against the fake server: the
// device list, a poll, a command and a pushed change that makes the hub
// stale.
#include <gtest/gtest.h>

#include "core/hub/device_hub.h"
#include "core/integrations/homeassistant/home_assistant_rules.h"
#include "core/platform/secrets/secret_store.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/support/test_support.h"

namespace {

using namespace brindle;
using namespace std::chrono_literals;

using testsupport::await;

// One io_context carries the hub, its client and the test, so work moves only while await,
// runUntil or advance runs it. The list, the poll and the command come first, and the pushed
// change comes last because it needs the clock moved by hand.
TEST(HubWithHomeAssistant, ListsReadsCommandsAndTurnsAPushedChangeIntoStale) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    testsupport::TempDir temp;
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(R"([
      {"entity_id": "light.kitchen", "state": "on",
       "attributes": {"friendly_name": "Kitchen light", "supported_color_modes": ["brightness"], "brightness": 51}},
      {"entity_id": "climate.living", "state": "heat",
       "attributes": {"friendly_name": "Living", "hvac_modes": ["off", "heat"], "temperature": 21}}
    ])"));
    server.setAreas({{"light.kitchen", "Kitchen"}});

    // Only the name "homeassistant" gets a store holding this config; any other name gets an empty
    // one.
    auto saved = homeassistant::encode(homeassistant::Config{server.baseUrl(), "test-token"});
    auto hub = DeviceHub::create(
        io.get_executor(), temp / "Providers",
        [&](const std::string& name) -> std::shared_ptr<SecretStore> {
            return std::make_shared<MemorySecretStore>(name == "homeassistant" ? std::optional(saved) : std::nullopt);
        },
        nullptr);
    int stale = 0;
    hub->onStale = [&] { ++stale; };
    // This is checked before the test first runs io, so it rests on the saved config and not on an
    // answer from the server.
    EXPECT_EQ(hub->servicesInfo()["homeassistant"]["connected"], true);

    auto list = await(io, hub->allDevices());
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->errors.count("homeassistant"));
    std::map<std::string, Json> byId;
    for (const auto& device : list->devices)
        if (json::text(device, "service") == "homeassistant") byId[device["id"]] = device;
    // The size is asserted first because operator[] on the map would insert a null entry for a
    // missing id.
    ASSERT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId["light.kitchen"]["room"], "Kitchen");
    EXPECT_EQ(byId["climate.living"]["kind"], "ac");

    // Links tie the caller's own ids to the service's ids, so the readings below are keyed by
    // "device_light", not "light.kitchen".
    hub->setLinks(Json::parse(R"({
      "lights": [{"id": "device_light", "link": {"service": "homeassistant", "id": "light.kitchen"}}],
      "acs": [{"id": "device_ac", "link": {"service": "homeassistant", "id": "climate.living"}}]})"));
    auto readings = await(io, hub->poll());
    ASSERT_TRUE(readings && *readings);
    EXPECT_EQ((**readings)["lights"]["device_light"]["on"], true);
    // The server's brightness of 51 is on a scale of 0 to 255, and 51 / 255 = 0.2.
    EXPECT_DOUBLE_EQ((**readings)["lights"]["device_light"]["brightness"].get<double>(), 0.2);
    EXPECT_EQ((**readings)["acs"]["device_ac"]["mode"], "heat");

    std::optional<Json> reply;
    hub->command(Json{{"id", "device_light"},
                      {"kind", "light"},
                      {"patch", {{"brightness", 0.5}}},
                      {"state", {{"on", true}, {"brightness", 0.5}}}},
                 [&](Json answer) { reply = std::move(answer); });
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return reply.has_value(); }, 60s));
    EXPECT_EQ(*reply, (Json{{"ok", true}}));
    auto posts = server.requests("/api/services/");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, "/api/services/light/turn_on");
    EXPECT_EQ(Json::parse(posts[0].body)["brightness_pct"], 50);

    // The event is pushed only once a socket is subscribed; before that there would be none to
    // receive it.
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return server.subscribedSockets() == 1; }, 60s));
    server.pushEvent("light.kitchen");
    // The acknowledgement must arrive before the clock moves, or the 650 ms could pass before the
    // delay has begun.
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return server.acknowledged() == 1; }, 60s));
    // The two delays add up to 700 ms: at 650 ms nothing may have fired, and at 750 ms exactly one
    // call is due.
    testsupport::advance(io, 650ms);
    EXPECT_EQ(stale, 0);
    testsupport::advance(io, 100ms);
    EXPECT_EQ(stale, 1) << "0.4 s of the listener and 0.3 s of the hub";
}

}  // namespace
