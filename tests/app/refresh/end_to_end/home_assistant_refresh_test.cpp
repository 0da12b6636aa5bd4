// The refresh's device records of Home Assistant climate entities, read by the
// real device hub and Home Assistant client from the fake server.
#include <gtest/gtest.h>

#include "app/model/device_identifier.h"
#include "app/refresh/refresh_steps.h"
#include "core/hub/device_hub.h"
#include "core/integrations/homeassistant/home_assistant_rules.h"
#include "core/platform/secrets/secret_store.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/support/test_support.h"

namespace {

using brindle::Json;
namespace json = brindle::json;

// Home Assistant gives a climate entity's running mode as its state, so "off" and the modes share
// one field and the power switch has to be derived from it. The cases trace that derivation
// through listing, linking, polling and record building.
TEST(HomeAssistantRefresh, AnAirConditionersPowerSwitchShowsWhetherItRunsInEachMode) {
    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    testsupport::TempDir temp;
    fakes::FakeHomeAssistant server;
    struct Case {
        const char* entity;
        const char* state;
        bool power;
    };
    // The expected power is false for "off" alone. Both running modes are covered so that a rule
    // that knew only "cool" would fail on the heating entity.
    const std::vector<Case> cases = {
        {"climate.cooling", "cool", true},
        {"climate.heating", "heat", true},
        {"climate.resting", "off", false},
    };
    // The three entities differ in nothing but id, name and state. Their attributes are equal, so
    // a difference in power can come from the state alone.
    Json states = Json::array();
    for (const Case& c : cases)
        states.push_back(Json{{"entity_id", c.entity},
                              {"state", c.state},
                              {"attributes",
                               {{"friendly_name", c.entity},
                                {"hvac_modes", {"off", "cool", "heat"}},
                                {"min_temp", 16},
                                {"max_temp", 30},
                                {"temperature", 22},
                                {"current_temperature", 24}}}});
    server.setStates(states);

    // The hub reads its integration settings from a secret store, so the fake server's address has
    // to be encoded the way the client saves it.
    auto saved = brindle::homeassistant::encode(brindle::homeassistant::Config{server.baseUrl(), "test-token"});
    auto hub = brindle::DeviceHub::create(
        io.get_executor(), temp / "Providers",
        [&](const std::string& name) -> std::shared_ptr<brindle::SecretStore> {
            // The factory is asked by integration name. Every name but "homeassistant" gets an
            // empty store, which leaves the other integrations without saved settings.
            return std::make_shared<brindle::MemorySecretStore>(name == "homeassistant" ? std::optional(saved)
                                                                                        : std::nullopt);
        },
        nullptr);
    auto inventory = testsupport::await(io, hub->allDevices());
    ASSERT_TRUE(inventory);
    ASSERT_FALSE(inventory->errors.count("homeassistant")) << inventory->errors["homeassistant"];
    // The links are made from the inventory, so they can't be built before the listing, and they
    // are set before the poll so that the readings come back under the ids providerRecords looks
    // up.
    hub->setLinks(orvello::refresh::linksDocument(inventory->devices));
    auto readings = testsupport::await(io, hub->poll());
    ASSERT_TRUE(readings && *readings) << "the hub read nothing";

    std::map<std::string, Json> records;
    for (auto& record : orvello::refresh::providerRecords(inventory->devices, *readings)) {
        std::string entity = json::text(record, "externalId").value_or("");
        // The entity id was copied out of the record one line earlier, because the move leaves
        // nothing dependable to read the key from.
        records[entity] = std::move(record);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_TRUE(records.count(c.entity));
        const Json& record = records[c.entity];
        EXPECT_EQ(record["id"], orvello::stableDeviceId("homeassistant", c.entity));
        EXPECT_EQ(record["available"], true);
        EXPECT_TRUE(record["capabilities"].contains("power"));
        EXPECT_EQ(json::truth(record["state"], "power"), c.power) << record["state"].dump();
        EXPECT_EQ(record["state"]["roomTemperature"], 24);
        // An "off" entity has no running mode to compare, so nothing is claimed about its mode.
        if (c.power) EXPECT_EQ(record["state"]["mode"], c.state);
    }
}

}  // namespace
