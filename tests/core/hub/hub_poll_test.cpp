// The reading poll: the cloud half, the service half, their merge.
#include "tests/core/hub/hub_fixture.h"

namespace hubtest {
namespace {

// The arguments follow the order light, ac, features, temperature; nullopt marks a part the device
// did not report.
DeviceReading reading(std::optional<Json> light, std::optional<Json> ac, std::optional<Json> features,
                      std::optional<double> temperature, bool online = true) {
    return DeviceReading{std::move(light), std::move(ac), std::move(features), temperature, online};
}

// Sets up one home that holds the awkward cases side by side, so each test changes only a source
// or two and compares the whole result. The constants below hold what each half contributes when
// it works.
class PollTest : public HubTest {
protected:
    void SetUp() override {
        // Has to come first: it creates the hub that receives the links, and it marks the cloud as
        // not configured, which would undo the setting below.
        HubTest::SetUp();
        // T8 answers with no points, and T4 and T9 do not answer at all. "kitchen" belongs to the
        // catalogue, which is not polled. Some air conditioners take their sensor from another
        // service than their own, "hall" and "cloud-hall" have nothing but a sensor, and "dup"
        // appears twice, once per half, to force a merge under one id.
        linkDocument =
            links(Json::array({
                      Json{{"id", "cloud-lamp"}, {"tuya", {{"deviceId", "T1"}}}},
                      Json{{"id", "cloud-lamp-plain"}, {"tuya", {{"deviceId", "T8"}}}},
                      Json{{"id", "cloud-lamp-missing"}, {"tuya", {{"deviceId", "T9"}}}},
                      Json{{"id", "hue-lamp"}, {"link", {{"service", "hue"}, {"id", "L1"}}}},
                      Json{{"id", "hue-off"}, {"link", {{"service", "hue"}, {"id", "L2"}}}},
                      Json{{"id", "kitchen"}, {"link", {{"service", "homekit"}, {"id", "K1"}}}},
                  }),
                  Json::array({
                      Json{{"id", "cloud-ac"}, {"tuya", {{"deviceId", "T2"}, {"sensorId", "T5"}}}},
                      Json{{"id", "cloud-ac-ha"},
                           {"tuya", {{"deviceId", "T3"}}},
                           {"sensor", {{"service", "homeassistant"}, {"id", "sensor.bed"}}}},
                      Json{{"id", "lost-ac"}, {"tuya", {{"deviceId", "T4"}}}},
                      Json{{"id", "ha-ac"},
                           {"link", {{"service", "homeassistant"}, {"id", "climate.living"}}},
                           {"sensor", {{"service", "hue"}, {"id", "temp-7"}}}},
                      Json{{"id", "ha-ac-off"},
                           {"link", {{"service", "homeassistant"}, {"id", "climate.off"}}},
                           {"sensor", {{"service", "homeassistant"}, {"id", "sensor.hall"}}}},
                      Json{{"id", "hall"}, {"sensor", {{"service", "homeassistant"}, {"id", "sensor.hall"}}}},
                      Json{{"id", "cloud-hall"}, {"sensor", {{"service", "smartlife"}, {"id", "T6"}}}},
                      Json{{"id", "dup"}, {"tuya", {{"deviceId", "T7"}}}},
                      Json{{"id", "dup"}, {"link", {{"service", "homeassistant"}, {"id", "climate.dup"}}}},
                  }));
        hub->setLinks(linkDocument);

        smartLife->configured = true;
        // T4 has codes but no points below, so "lost-ac" can have features without a state.
        smartLife->codes = {{"T2", {"mode"}}, {"T4", {"switch"}}};
        // T1 alone has ranges, and its expected state is the one marked "ranged".
        smartLife->ranges = {{"T1", {{"bright_value_v2", ValueRange{10, 1000}}}}};
        // T5 reports 215, which is expected as a room temperature of 21.5, while T6 reports 23 and
        // stays 23.
        smartLife->points = {
            {"T1", Json::parse(R"([{"code":"switch_led","value":true}])")},
            {"T8", Json::array()},
            {"T2", Json::parse(R"([{"code":"mode","value":"cool"},{"code":"temp_current","value":24}])")},
            {"T5", Json::parse(R"([{"code":"va_temperature","value":215}])")},
            {"T3", Json::parse(R"([{"code":"power","value":true}])")},
            {"T6", Json::parse(R"([{"code":"temp_current","value":23}])")},
            {"T7", Json::parse(R"([{"code":"mode","value":"cool"},{"code":"target","value":20}])")},
        };
        // "climate.off" and "sensor.hall" are offline yet still carry data: the tests expect the
        // state of the first to be dropped, but its features and the temperature of the second to
        // be used.
        homeAssistant->readings = {
            {"climate.living",
             reading(std::nullopt, Json{{"on", true}, {"target", 22}}, Json{{"modes", {"cool"}}}, std::nullopt)},
            {"climate.off", reading(std::nullopt, Json{{"on", true}}, Json{{"modes", {"heat"}}}, std::nullopt, false)},
            {"climate.dup", reading(std::nullopt, Json{{"target", 21}, {"on", true}}, std::nullopt, std::nullopt)},
            {"sensor.bed", reading(std::nullopt, std::nullopt, std::nullopt, 19.0)},
            {"sensor.hall", reading(std::nullopt, std::nullopt, std::nullopt, 18.0, false)},
        };
        // L2 reports a light state although it is offline, so "hue-off" must not show up among the
        // lights.
        hue->readings = {
            {"L1", reading(Json{{"on", true}, {"brightness", 0.4}}, std::nullopt, std::nullopt, std::nullopt)},
            {"L2", reading(Json{{"on", true}}, std::nullopt, std::nullopt, std::nullopt, false)},
            {"temp-7", reading(std::nullopt, std::nullopt, std::nullopt, 20.5)},
        };
    }

    // Kept as a member for the test that builds a second hub and has to link it again.
    Json linkDocument;
    // An empty answer gives an empty state, so T8 is listed; T9 gave no answer, so its lamp is
    // absent.
    const Json cloudLights = Json::parse(R"({
        "cloud-lamp": {"switch_led": true, "ranged": true},
        "cloud-lamp-plain": {}
    })");
    const Json serviceLights = Json::parse(R"({"hue-lamp": {"on": true, "brightness": 0.4}})");
    const Json cloudFeatures = Json::parse(R"({"cloud-ac": {"codes": ["mode"]}, "lost-ac": {"codes": ["switch"]}})");
    const Json serviceFeatures = Json::parse(R"({"ha-ac": {"modes": ["cool"]}, "ha-ac-off": {"modes": ["heat"]}})");
};

TEST_F(PollTest, BothHalvesAreReadAndMergedByApplicationDeviceId) {
    auto result = await(hub->poll());
    ASSERT_TRUE(result);
    // The halves share no light, so joining the two objects loses nothing.
    Json lights = cloudLights;
    lights.update(serviceLights);
    EXPECT_EQ((*result)["lights"], lights);
    // In "dup" the cloud gives target 20 and the service 21; the service wins, and the cloud's
    // "mode" stays. "cloud-ac" keeps its own temp_current of 24 next to the linked sensor's 21.5.
    // "ha-ac-off" has only its sensor's temperature, since the unit is offline.
    EXPECT_EQ((*result)["acs"], Json::parse(R"({
        "cloud-ac": {"mode": "cool", "temp_current": 24, "roomTemp": 21.5},
        "cloud-ac-ha": {"power": true, "roomTemp": 19.0},
        "ha-ac": {"on": true, "target": 22, "roomTemp": 20.5},
        "ha-ac-off": {"roomTemp": 18.0},
        "hall": {"roomTemp": 18.0},
        "cloud-hall": {"roomTemp": 23},
        "dup": {"mode": "cool", "target": 21, "on": true}
    })"));
    Json features = cloudFeatures;
    features.update(serviceFeatures);
    EXPECT_EQ((*result)["features"], features);
    // Just lights, acs and features; offline devices and failures are not mixed into the poll's
    // result.
    EXPECT_EQ(result->size(), 3u);

    // All cloud ids in one request; each connected service once, with every
    // id it owns; the catalogue never.
    ASSERT_EQ(smartLife->statusAsks.size(), 1u);
    // Compared as sets because the order of the ids does not matter. Sensors T5 and T6 are asked
    // for together with the devices.
    EXPECT_EQ(std::set<std::string>(smartLife->statusAsks[0].begin(), smartLife->statusAsks[0].end()),
              (std::set<std::string>{"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9"}));
    // One read with five ids: "sensor.hall" serves two devices but is asked for once.
    EXPECT_EQ(homeAssistant->reads, (std::vector<std::set<std::string>>{{"climate.dup", "climate.living", "climate.off",
                                                                         "sensor.bed", "sensor.hall"}}));
    // "temp-7" goes to Hue although it belongs to a Home Assistant unit, because ids are grouped
    // by the service that owns them.
    EXPECT_EQ(hue->reads, (std::vector<std::set<std::string>>{{"L1", "L2", "temp-7"}}));
    EXPECT_TRUE(catalogue->reads.empty());
}

TEST_F(PollTest, AFailingCloudLeavesTheServiceReadings) {
    smartLife->statusFailure = "Tuya is unreachable.";
    auto result = await(hub->poll());
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["lights"], serviceLights);
    // "cloud-ac-ha" keeps the temperature from its Home Assistant sensor, though its own state
    // came from the cloud. "dup" is left with the service's part alone.
    EXPECT_EQ((*result)["acs"], Json::parse(R"({
        "cloud-ac-ha": {"roomTemp": 19.0},
        "ha-ac": {"on": true, "target": 22, "roomTemp": 20.5},
        "ha-ac-off": {"roomTemp": 18.0},
        "hall": {"roomTemp": 18.0},
        "dup": {"target": 21, "on": true}
    })"));
    // The cloud's features go with its states, even those of "lost-ac", which needs no data
    // points.
    EXPECT_EQ((*result)["features"], serviceFeatures);
}

TEST_F(PollTest, FailingServicesLeaveTheCloudReadings) {
    homeAssistant->readFailure = "Home Assistant refused the token.";
    // Disconnected, not failing: the hub must not even try to read it, which the last check
    // confirms.
    hue->connected = false;
    auto result = await(hub->poll());
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["lights"], cloudLights);
    // With no service to override it, "dup" shows the cloud's target of 20. "hall" vanishes
    // because its only source was Home Assistant, and "cloud-ac-ha" loses just its room
    // temperature.
    EXPECT_EQ((*result)["acs"], Json::parse(R"({
        "cloud-ac": {"mode": "cool", "temp_current": 24, "roomTemp": 21.5},
        "cloud-ac-ha": {"power": true},
        "cloud-hall": {"roomTemp": 23},
        "dup": {"mode": "cool", "target": 20}
    })"));
    EXPECT_EQ((*result)["features"], cloudFeatures);
    EXPECT_TRUE(hue->reads.empty());
}

TEST_F(PollTest, ReadingAllTellsWhySourcesAndDevicesGaveNoReading) {
    auto read = await(hub->readAll());
    // Both calls read the same unchanged doubles, so the readings must be equal.
    EXPECT_EQ(read.readings, await(hub->poll()));
    EXPECT_TRUE(read.unread.failures.empty());
    // Lists the application's device ids, not the services' ids. "hall" is not in it although its
    // sensor is offline, and neither are the cloud devices that gave no answer.
    EXPECT_EQ(read.unread.offline, (std::set<std::string>{"ha-ac-off", "hue-off"}));

    smartLife->statusFailure = "Tuya is unreachable.";
    homeAssistant->readFailure = "Home Assistant refused the token.";
    read = await(hub->readAll());
    ASSERT_TRUE(read.readings);
    EXPECT_EQ((*read.readings)["lights"], serviceLights);
    EXPECT_EQ(read.unread.failures,
              (std::map<std::string, std::string>{{"homeassistant", "Home Assistant refused the token."},
                                                  {"smartlife", "Tuya is unreachable."}}));
    // "ha-ac-off" is gone from the list: its service failed, so nothing is known about the unit
    // and the failure stands for it.
    EXPECT_EQ(read.unread.offline, (std::set<std::string>{"hue-off"}));

    // No source answered: no readings, and still why.
    hue->readFailure = "The Hue Bridge at 10.0.0.2 did not answer: timed out";
    read = await(hub->readAll());
    // Differs from empty maps, which mean that a source answered but had nothing to tell.
    EXPECT_EQ(read.readings, std::nullopt);
    EXPECT_EQ(read.unread.failures.size(), 3u);
    EXPECT_EQ(read.unread.failures["hue"], "The Hue Bridge at 10.0.0.2 did not answer: timed out");
    EXPECT_TRUE(read.unread.offline.empty());
}

TEST_F(PollTest, ADeviceWhoseDataPointsCannotBeTranslatedLosesOnlyItsOwnReading) {
    // A point without "code" for a cloud light, a point that is no object for
    // a cloud air conditioner: the mapper throws on both.
    smartLife->points["T1"] = Json::parse(R"([{"value":true}])");
    // The first point is valid, but the second spoils the whole unit: no partial state with just
    // "mode" is expected.
    smartLife->points["T2"] = Json::parse(R"([{"code":"mode","value":"cool"},"temp_current"])");
    auto result = await(hub->poll());
    ASSERT_TRUE(result);
    // Starts from the service half and adds the one cloud light that still translates, the one
    // with no points.
    Json lights = serviceLights;
    lights["cloud-lamp-plain"] = Json::object();
    EXPECT_EQ((*result)["lights"], lights);
    // "cloud-ac" is missing entirely, even the temperature from its separate sensor T5, which did
    // answer.
    EXPECT_EQ((*result)["acs"], Json::parse(R"({
        "cloud-ac-ha": {"power": true, "roomTemp": 19.0},
        "ha-ac": {"on": true, "target": 22, "roomTemp": 20.5},
        "ha-ac-off": {"roomTemp": 18.0},
        "hall": {"roomTemp": 18.0},
        "cloud-hall": {"roomTemp": 23},
        "dup": {"mode": "cool", "target": 21, "on": true}
    })"));
    Json features = serviceFeatures;
    // "lost-ac" has no points to fail on and keeps its features, while those of "cloud-ac" are
    // dropped along with its state.
    features["lost-ac"] = cloudFeatures["lost-ac"];
    EXPECT_EQ((*result)["features"], features);
}

// Reads lights, but fails on every air conditioner.
class AirConditionerFailingMapper : public FakeMapper {
public:
    Json acState(const Json&) const override { throw std::runtime_error("no table for this unit"); }
    // Throws for features as well, so a unit with codes but no points, such as "lost-ac", is hit
    // too.
    std::optional<Json> acFeatures(const CodeSet&, const RangeTable&) const override {
        throw std::runtime_error("no table for this unit");
    }
};

TEST_F(PollTest, AFailingMapperCostsTheCloudDevicesItFailsOnNeverTheServiceHalf) {
    // The builders return the same doubles as before, so everything PollTest set on them still
    // holds; only the mapper is exchanged.
    auto b = builders();
    b.mapper = std::make_shared<AirConditionerFailingMapper>();
    hub = DeviceHub::create(
        io.get_executor(), directory(),
        [](const std::string&) -> std::shared_ptr<SecretStore> {
            return std::make_shared<MemorySecretStore>(std::nullopt);
        },
        catalogue, b);
    // The links were given to the hub just replaced, so the new one needs them again.
    hub->setLinks(linkDocument);
    auto result = await(hub->poll());
    ASSERT_TRUE(result);
    Json lights = cloudLights;
    lights.update(serviceLights);
    EXPECT_EQ((*result)["lights"], lights);
    // "cloud-hall" still reads 23, as it is a sensor without a unit state to map. "cloud-ac-ha"
    // keeps the 19.0 that comes from the service half.
    EXPECT_EQ((*result)["acs"], Json::parse(R"({
        "cloud-ac-ha": {"roomTemp": 19.0},
        "ha-ac": {"on": true, "target": 22, "roomTemp": 20.5},
        "ha-ac-off": {"roomTemp": 18.0},
        "hall": {"roomTemp": 18.0},
        "cloud-hall": {"roomTemp": 23},
        "dup": {"target": 21, "on": true}
    })"));
    EXPECT_EQ((*result)["features"], serviceFeatures);
}

TEST_F(PollTest, NothingToReadGivesNothingAndAnEmptyReadGivesEmptyMaps) {
    smartLife->configured = false;
    homeAssistant->connected = false;
    hue->connected = false;
    // The catalogue is still linked through "kitchen", but it does not count as a source, so the
    // result is nullopt.
    EXPECT_EQ(await(hub->poll()), std::nullopt);

    // Without a cloud the cloud's own sensor cannot be read.
    hub->setLinks(links(Json::array(), Json::array({Json{{"id", "cloud-hall"},
                                                         {"sensor", {{"service", "smartlife"}, {"id", "T6"}}}}})));
    EXPECT_EQ(await(hub->poll()), std::nullopt);

    hue->connected = true;
    // Hue is connected and answers, only without a reading for L1. That is enough for a result
    // with three empty maps in place of nullopt.
    hue->readings.clear();
    hub->setLinks(
        links(Json::array({Json{{"id", "hue-lamp"}, {"link", {{"service", "hue"}, {"id", "L1"}}}}}), Json::array()));
    EXPECT_EQ(await(hub->poll()),
              (Json{{"lights", Json::object()}, {"acs", Json::object()}, {"features", Json::object()}}));
}

TEST_F(PollTest, ALinkedCloudSensorBeatsTheServiceAirConditionersOwnRoomTemperature) {
    hub->setLinks(links(Json::array(), Json::array({Json{{"id", "ha-ac"},
                                                         {"link", {{"service", "homeassistant"}, {"id", "climate.a"}}},
                                                         {"sensor", {{"service", "smartlife"}, {"id", "T6"}}}}})));
    // Replaces all readings with one unit that measures 26 itself, against the 23 of the linked
    // sensor T6.
    homeAssistant->readings = {
        {"climate.a", reading(std::nullopt, Json{{"on", true}, {"roomTemp", 26}}, std::nullopt, std::nullopt)}};
    auto result = await(hub->poll());
    ASSERT_TRUE(result);
    // The separately linked sensor wins even though it comes from the other half, so 26 is
    // replaced by 23.
    EXPECT_EQ((*result)["acs"], Json::parse(R"({"ha-ac": {"on": true, "roomTemp": 23}})"));
    EXPECT_EQ(result->size(), 3u);

    // Without the sensor's reading the unit's own temperature stays.
    smartLife->points.erase("T6");
    result = await(hub->poll());
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["acs"], Json::parse(R"({"ha-ac": {"on": true, "roomTemp": 26}})"));
}

TEST_F(PollTest, TheTwoHalvesRunAtTheSameTime) {
    // Each half now needs one second, so running them one after the other would take two.
    smartLife->statusDelay = 1s;
    homeAssistant->readDelay = 1s;
    std::optional<Json> result;
    bool done = false;
    // Spawned by hand because await may run for up to 20 seconds of virtual time and would hide a
    // slow poll. The locals it points to outlive the run below.
    spawn(io.get_executor(), [](std::shared_ptr<DeviceHub> hub, std::optional<Json>* result, bool* done) -> Task<void> {
        *result = co_await hub->poll();
        *done = true;
    }(hub, &result, &done));
    testsupport::advance(io, 1100ms);
    EXPECT_TRUE(done);  // one second, not two
    ASSERT_TRUE(result);
    // Needs both halves: "mode" comes only from the cloud, "on" and the target of 21 only from
    // Home Assistant.
    EXPECT_EQ((*result)["acs"]["dup"], (Json{{"mode", "cool"}, {"target", 21}, {"on", true}}));
}

}  // namespace
}  // namespace hubtest
