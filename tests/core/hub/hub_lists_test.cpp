// Device lists, connection information, the Smart Life sign-in, the Tuya
// credentials and the hand-over of connections.
#include "tests/core/hub/hub_fixture.h"

namespace hubtest {
namespace {

// The name is derived from the id: "L1" is called "L1 name".
ServiceDevice device(const std::string& id, DeviceKind kind) { return ServiceDevice(id, id + " name", kind); }

TEST_F(HubTest, AllDevicesListsTheCloudFirstThenTheServicesInOrderWithOneErrorPerFailingSource) {
    tuya->configured = true;
    // This is a raw cloud record without a service; the hub has to add "smartlife" itself, as the
    // expected order below shows.
    tuya->records = {Json{{"id", "t1"}, {"name", "Strip"}, {"codes", {"switch_led"}}}};
    homeAssistant->listed = {device("climate.a", DeviceKind::ac)};
    hue->listed = {device("L1", DeviceKind::light), device("L2", DeviceKind::light)};
    catalogue->listed = {device("K1", DeviceKind::light)};

    auto list = await(hub->allDevices());
    // Service and id are joined into one string, so a single comparison checks both the grouping
    // and the order within each service.
    std::vector<std::string> order;
    for (const auto& record : list.devices)
        order.push_back(record["service"].get<std::string>() + "/" + record["id"].get<std::string>());
    EXPECT_EQ(order,
              (std::vector<std::string>{"smartlife/t1", "homeassistant/climate.a", "hue/L1", "hue/L2", "homekit/K1"}));
    // Index 2 is L1, after one cloud record and one Home Assistant record. The hub must list
    // exactly what the device's own dictionary gives for that service name.
    EXPECT_EQ(list.devices[2], hue->listed[0].dictionary("hue"));
    EXPECT_TRUE(list.errors.empty());

    // A failing source leaves its sentence and the others are still listed;
    // a disconnected one is skipped without an error.
    tuya->listFailure = "Tuya refused the project key.";
    homeAssistant->connected = false;
    hue->listFailure = "Pair a Hue Bridge first";
    list = await(hub->allDevices());
    // Stops the test here if the list is empty, since the next line reads its first element.
    ASSERT_EQ(list.devices.size(), 1u);
    EXPECT_EQ(list.devices[0]["service"], "homekit");
    // The whole map is compared, so an entry for the disconnected Home Assistant would fail the
    // test too.
    EXPECT_EQ(list.errors, (std::map<std::string, std::string>{{"smartlife", "Tuya refused the project key."},
                                                               {"hue", "Pair a Hue Bridge first"}}));
}

TEST(SmartLifeDevice, RawCloudRecordsBecomeApplicationDeviceRecords) {
    struct Case {
        const char* raw;
        const char* kind;
        std::vector<std::string> capabilities;
        const char* detail;
    };
    // The rows cover the choice of kind with and without a category. With no category,
    // "temp_current" alone gives a sensor and "temp_set" an ac. Capabilities come out as
    // brightness, temp, color whatever the order of the codes. The detail joins product and
    // category with a dot and leaves out an empty or missing part, so an empty product with "wk"
    // gives just "wk". Values of the wrong type, such as the 4 among the codes or a category of 5,
    // are passed over without an error.
    const Case cases[] = {
        {R"({"category": "kt"})", "ac", {}, "kt"},
        {R"({"category": "dj", "codes": ["switch_led", "temp_current", "bright_value_v2"]})",
         "light",
         {"brightness"},
         "dj"},
        {R"({"codes": ["temp_current"], "product": "Thermo"})", "sensor", {}, "Thermo"},
        {R"({"category": "wsdcg", "codes": ["PowerOn", "temp_current"]})", "ac", {}, "wsdcg"},
        {R"({"category": "wk", "product": ""})", "sensor", {}, "wk"},
        {R"({"codes": ["temp_set", "colour_data_v2"]})", "ac", {"color"}, ""},
        {R"({"product": "Bulb", "category": "dj", "room": "Hall",
             "codes": ["colour_data", "temp_value", "bright_value", 4]})",
         "light",
         {"brightness", "temp", "color"},
         "Bulb · dj"},
        {R"({"codes": "switch_led", "category": 5})", "light", {}, ""},
    };
    for (const auto& c : cases) {
        Json raw = Json::parse(c.raw);
        Json record = DeviceHub::smartLifeDevice(raw);
        EXPECT_EQ(record["service"], "smartlife") << c.raw;
        EXPECT_EQ(record["kind"], c.kind) << c.raw;
        // An empty list must still be present as an empty array; a missing key would read as null
        // and not compare equal.
        EXPECT_EQ(record["capabilities"], Json(c.capabilities)) << c.raw;
        EXPECT_EQ(record["detail"], c.detail) << c.raw;
        // The cloud's room is the one raw field that must not reach the record.
        EXPECT_FALSE(record.contains("room")) << c.raw;
        for (const auto& [key, value] : raw.items()) {
            if (key != "room") {
                // The other raw fields are carried over unchanged, even odd ones: a category of 5
                // stays the number 5 although it gives no detail.
                EXPECT_EQ(record[key], value) << c.raw;
            }
        }
    }
}

TEST_F(HubTest, ConnectionInformationHasTheCloudCardAndEachServiceInfo) {
    homeAssistant->infoRecord =
        Json{{"connected", true}, {"url", "http://ha.local:8123"}, {"name", "Home"}, {"version", "2024.5"}};
    hue->infoRecord = Json{{"connected", false}};
    Json info = hub->servicesInfo();
    // Without a sign-in the cloud card still has all its keys, with empty strings, while the other
    // cards are the services' own records untouched.
    EXPECT_EQ(info, (Json{{"smartlife", {{"connected", false}, {"userCode", ""}, {"account", ""}}},
                          {"homeassistant", homeAssistant->infoRecord},
                          {"hue", hue->infoRecord},
                          {"homekit", catalogue->infoRecord}}));
    // A Tuya project alone makes the cloud card connected.
    tuya->configured = true;
    EXPECT_EQ(hub->servicesInfo()["smartlife"], (Json{{"connected", true}, {"userCode", ""}, {"account", ""}}));
    // The two calls differ on purpose here: the Tuya project counts for the card, but this one
    // reports the Smart Life sign-in alone.
    EXPECT_EQ(hub->smartLifeInfo()["connected"], false);
}

TEST_F(HubTest, SmartLifeSignInPassesEveryFailureOnWithItsOwnSentence) {
    auto start = await(hub->beginLogin("ABC123"));
    EXPECT_EQ(start.token, "token-1");
    EXPECT_EQ(start.qrContent, "tuyaSmart--qrLogin?token=token-1");
    try {
        await(hub->beginLogin("  "));
        // Reached only if nothing was thrown; without it the test would pass when the blank code
        // is accepted.
        ADD_FAILURE() << "an empty user code was accepted";
    } catch (const SmartLifeService::Failure& e) {
        EXPECT_STREQ(e.what(), "Enter the User Code from the Smart Life app first.");
    }

    EXPECT_FALSE(await(hub->finishLogin("token-1", "ABC123")));  // not scanned yet
    // A sign-in that could not be saved says so instead of "not scanned yet".
    smartLife->finishOutcome = kSecretNotSavedMessage;
    try {
        // The same call as before gives three results depending on the outcome set in the double:
        // false, an exception, and later true.
        await(hub->finishLogin("token-1", "ABC123"));
        ADD_FAILURE() << "a failed save was reported as not scanned";
    } catch (const ServiceFailure& e) {
        EXPECT_STREQ(e.what(), kSecretNotSavedMessage);
    }

    smartLife->finishOutcome = "scanned";
    EXPECT_TRUE(await(hub->finishLogin("token-1", "ABC123")));
    smartLife->configured = true;
    EXPECT_TRUE(hub->isSmartLifeConnected());
    EXPECT_EQ(hub->smartLifeUserCode(), "ABC123");
    EXPECT_EQ(hub->smartLifeAccount(), "ana@example.com");
    EXPECT_EQ(hub->servicesInfo()["smartlife"],
              (Json{{"connected", true}, {"userCode", "ABC123"}, {"account", "ana@example.com"}}));
    // The double echoes the ids it was asked about, which shows that the hub passes them through.
    EXPECT_EQ(await(hub->diagnostics({"d1"})), (Json{{"asked", {"d1"}}}));

    hub->signOut();
    EXPECT_EQ(smartLife->signOuts, 1);
    EXPECT_EQ(hub->smartLifeUserCode(), "");
}

TEST_F(HubTest, TuyaCredentialsAreTrimmedKeepTheStoredSecretAndClearWithABlankId) {
    using Credentials = TuyaService::Credentials;
    // Gives a copy of the latest save, so it is called again after each one, and only after at
    // least one save. An empty value means that the credentials were cleared.
    auto last = [&] { return tuya->saved.back(); };
    hub->saveTuya("  id-1 \n", "\tsecret-1 ", " eu ");
    // Must hold before the fields are read, because they are reached through the optional.
    ASSERT_TRUE(last());
    EXPECT_EQ(last()->accessId, "id-1");
    EXPECT_EQ(last()->accessSecret, "secret-1");
    EXPECT_EQ(last()->region, " eu ");  // the region is passed as given

    // A blank secret keeps the one saved before, so "secret-1" now goes with id-2.
    hub->saveTuya("id-2", "", "us");
    ASSERT_TRUE(last());
    EXPECT_EQ(last()->accessSecret, "secret-1");
    EXPECT_EQ(last()->accessId, "id-2");

    // The id is blank once trimmed, which clears everything even though a secret was given.
    hub->saveTuya(" \n", "secret-3", "eu");
    EXPECT_FALSE(last());
    // After the clearing there is no earlier secret to fall back on, so the blank one is saved as
    // it is.
    hub->saveTuya("id-4", "", "eu");
    EXPECT_EQ(last()->accessSecret, "");

    tuya->saveFailure = "The credentials could not be saved.";
    try {
        hub->saveTuya("id-5", "s", "eu");
        ADD_FAILURE() << "the failed save was swallowed";
    } catch (const TuyaService::Failure& e) {
        EXPECT_STREQ(e.what(), "The credentials could not be saved.");
    }

    tuya->held = Credentials{"id-6", "secret", "eu"};
    tuya->configured = true;
    // The answer only tells that a secret exists; the secret itself is not part of it.
    EXPECT_EQ(hub->tuyaInfo(),
              (Json{{"configured", true}, {"accessId", "id-6"}, {"region", "eu"}, {"hasSecret", true}}));
}

TEST_F(HubTest, ConnectionsAreHandedOverAsPlainDictionaries) {
    // Services with nothing to share are left out instead of being listed as null.
    EXPECT_EQ(hub->shareableConnections(), Json::object());
    hue->shareableRecord = Json{{"host", "192.168.1.2"}, {"key", "k"}};
    EXPECT_EQ(hub->shareableConnections(), (Json{{"hue", {{"host", "192.168.1.2"}, {"key", "k"}}}}));

    // A value that is not an object is still handed to its service, but as an empty optional, so
    // the string for Home Assistant arrives as nullopt.
    hub->adoptConnections(Json{{"hue", {{"host", "10.0.0.2"}, {"key", "k2"}}}, {"homeassistant", "not a record"}});
    ASSERT_EQ(homeAssistant->adopted.size(), 1u);
    EXPECT_EQ(homeAssistant->adopted[0], std::nullopt);
    ASSERT_EQ(hue->adopted.size(), 1u);
    EXPECT_EQ(hue->adopted[0], (Json{{"host", "10.0.0.2"}, {"key", "k2"}}));
}

}  // namespace
}  // namespace hubtest
