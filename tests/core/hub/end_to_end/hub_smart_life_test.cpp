// The hub with the real cloud clients against their fakes: the Smart Life
// account (QR sign-in) and a Tuya developer project (saved credentials), each
// through the device list, a poll and a command.
#include <gtest/gtest.h>

#include "core/hub/device_hub.h"
#include "core/platform/secrets/secret_store.h"
#include "tests/fakes/fake_smart_life.h"
#include "tests/fakes/fake_tuya_api.h"
#include "tests/support/test_support.h"

namespace {

using namespace brindle;
using namespace std::chrono_literals;

using testsupport::await;

// Turns the linked light "desk" off through the hub; the hub's reply.
std::optional<Json> turnDeskOff(asio::io_context& io, DeviceHub& hub) {
    // The helper returns a value, so it can't use ASSERT, which needs a void function. On a
    // timeout it returns an empty optional, which also fails the caller's comparison with {"ok":
    // true}.
    std::optional<Json> reply;
    // The patch holds just the change, while the state still says the light is on. Both tests then
    // expect switch_led false to go out, so the patch decides what is sent.
    hub.command(Json{{"id", "desk"}, {"patch", {{"on", false}}}, {"state", {{"on", true}, {"brightness", 1.0}}}},
                [&](Json answer) { reply = std::move(answer); });
    EXPECT_TRUE(testsupport::runUntil(
        io, [&] { return reply.has_value(); }, 60s))
        << "no reply to the command";
    return reply;
}

// The vault starts empty, so the account must be signed in before the list, poll and command can
// work. The later steps reuse what the earlier ones set up: the sign-in, the link for "desk" and
// the schema loaded by the poll.
TEST(HubWithSmartLife, SignsInListsReadsAndCommandsACloudLight) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    testsupport::TempDir temp;
    const std::string clientId = "OR_t3st0c1ient0k3y00";
    fakes::FakeSmartLifeCloud cloud(clientId);
    // The home's ownerId 42 is the key, as the text "42", under which its devices are stored. The
    // lamp is entered both there and under its own id.
    cloud.with([](auto& state) {
        state.homes = Json::array({{{"ownerId", 42}, {"name", "Flat"}}});
        Json lamp{
            {"id", "lamp1"},
            {"name", "Desk lamp"},
            {"category", "dj"},
            {"product_name", "Bulb"},
            {"online", true},
            {"status", {{{"code", "switch_led"}, {"value", true}}, {{"code", "bright_value_v2"}, {"value", 1000}}}}};
        state.homeDevices["42"] = Json::array({lamp});
        state.devices["lamp1"] = lamp;
        // The values fields are JSON held as text inside JSON. The range 10 to 1000 is what makes
        // the raw value 1000 read as full brightness, 1.0, in the poll.
        state.schemas["lamp1"] = Json{{"functions",
                                       {{{"code", "switch_led"}, {"values", "{}"}},
                                        {{"code", "bright_value_v2"}, {"values", R"({"min":10,"max":1000})"}}}}};
    });

    auto vault = std::make_shared<MemorySecretStore>(std::nullopt);
    DeviceHub::Builders builders;
    // The builder ignores the store it is handed and uses the vault, so the test keeps a handle
    // through which it can see what the sign-in wrote.
    builders.smartLife = [&](std::shared_ptr<SecretStore>) {
        return SmartLifeService::create(vault, SmartLifeService::Settings{clientId, cloud.baseUrl(), 12s});
    };
    auto hub = DeviceHub::create(io.get_executor(), temp / "Providers", nullptr, nullptr, std::move(builders));
    EXPECT_FALSE(hub->isSmartLifeConnected());

    auto begun = await(io, hub->beginLogin("ABC123"));
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->qrContent, "tuyaSmart--qrLogin?token=qr-token-1");
    // Finishing before the scan gives false and does not use up the token: the same token succeeds
    // once the fake is marked as scanned.
    EXPECT_EQ(await(io, hub->finishLogin(begun->token, "ABC123")), false);
    cloud.with([](auto& state) { state.scanned = true; });
    EXPECT_EQ(await(io, hub->finishLogin(begun->token, "ABC123")), true);
    EXPECT_TRUE(hub->isSmartLifeConnected());
    EXPECT_EQ(hub->smartLifeInfo(),
              (Json{{"connected", true}, {"userCode", "ABC123"}, {"account", "ana@example.com"}}));
    EXPECT_TRUE(vault->read()) << "the sign-in is kept in the hub's store";

    auto list = await(io, hub->allDevices());
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->errors.count("smartlife"));
    std::optional<Json> lamp;
    for (const auto& device : list->devices)
        if (json::text(device, "id") == "lamp1") lamp = device;
    ASSERT_TRUE(lamp);
    EXPECT_EQ((*lamp)["service"], "smartlife");
    EXPECT_EQ((*lamp)["home"], "Flat");

    // The link has the "tuya" form with a deviceId although the device is listed under
    // "smartlife"; the developer project test links its lamp in the same way.
    hub->setLinks(Json::parse(R"({"lights": [{"id": "desk", "tuya": {"deviceId": "lamp1"}}]})"));
    auto readings = await(io, hub->poll());
    ASSERT_TRUE(readings && *readings);
    EXPECT_EQ((**readings)["lights"]["desk"]["on"], true);
    EXPECT_DOUBLE_EQ((**readings)["lights"]["desk"]["brightness"].get<double>(), 1.0);

    EXPECT_EQ(turnDeskOff(io, *hub), (Json{{"ok", true}}));
    auto commands = cloud.calls("commands");
    // The count is asserted before indexing, and it also shows that a single change makes a single
    // request.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].path, "/v1.1/m/thing/lamp1/commands");
    EXPECT_EQ(commands[0].body["commands"][0], (Json{{"code", "switch_led"}, {"value", false}}));
    EXPECT_EQ(cloud.calls("schema").size(), 1u) << "the poll loaded it; the command did not ask again";
    // Checked last, so that it covers the requests of the whole test.
    EXPECT_EQ(cloud.problems(), std::vector<std::string>{});
}

// Here there is no QR step: credentials saved on a hub that is already running are enough for the
// list, the poll and the command that follow.
TEST(HubWithTuya, SavedProjectCredentialsListReadAndCommandACloudLight) {
    testsupport::VirtualClock clock;
    asio::io_context io;
    testsupport::TempDir temp;
    fakes::FakeTuyaApi api("project-id", "project-secret");
    // No schema is set up here, and the poll below checks only the on state, not the brightness.
    api.with([](auto& state) {
        state.devices = Json::array(
            {{{"id", "lamp1"},
              {"name", "Desk lamp"},
              {"category", "dj"},
              {"product_name", "Bulb"},
              {"online", true},
              {"status",
               {{{"code", "switch_led"}, {"value", true}}, {{"code", "bright_value_v2"}, {"value", 1000}}}}}});
    });
    auto store = std::make_shared<MemorySecretStore>(std::nullopt);
    DeviceHub::Builders builders;
    // This builder receives a folder, which it passes on, while the credentials go to the store
    // that the test holds and reads back.
    builders.tuya = [&](const std::filesystem::path& folder) {
        return TuyaService::create(folder, TuyaService::Settings{store, api.baseUrl(), 12s});
    };
    auto hub = DeviceHub::create(io.get_executor(), temp / "Providers", nullptr, nullptr, std::move(builders));
    EXPECT_EQ(hub->tuyaInfo()["configured"], false);

    // The spaces around the id are deliberate: it must come back below as "project-id", the id the
    // fake was built with.
    hub->saveTuya(" project-id ", "project-secret", "eu");
    // Comparing the whole object means an extra field would fail the test, so the info may say
    // that a secret exists but not include it.
    EXPECT_EQ(hub->tuyaInfo(),
              (Json{{"configured", true}, {"accessId", "project-id"}, {"region", "eu"}, {"hasSecret", true}}));
    EXPECT_TRUE(store->read()) << "the credentials are kept in the store";

    auto list = await(io, hub->allDevices());
    ASSERT_TRUE(list);
    std::optional<Json> lamp;
    for (const auto& device : list->devices)
        if (json::text(device, "id") == "lamp1") lamp = device;
    ASSERT_TRUE(lamp) << list->devices.size() << " devices";

    hub->setLinks(Json::parse(R"({"lights": [{"id": "desk", "tuya": {"deviceId": "lamp1"}}]})"));
    auto readings = await(io, hub->poll());
    ASSERT_TRUE(readings && *readings);
    EXPECT_EQ((**readings)["lights"]["desk"]["on"], true);

    EXPECT_EQ(turnDeskOff(io, *hub), (Json{{"ok", true}}));
    auto commands = api.calls("commands");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].target, "/v1.0/iot-03/devices/lamp1/commands");
    // This fake keeps the request body as text, so it is parsed before the command in it is
    // compared.
    EXPECT_EQ(Json::parse(commands[0].body)["commands"][0], (Json{{"code", "switch_led"}, {"value", false}}));
    EXPECT_EQ(api.problems(), std::vector<std::string>{});
    EXPECT_EQ(api.calls("token").size(), 1u) << "one token served the list, the poll and the command";
}

}  // namespace
