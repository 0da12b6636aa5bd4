// Construction, the service list, the active cloud, the change notice and
// the link tables.
#include "core/integrations/applehome/remote_catalog_service.h"
#include "tests/core/hub/hub_fixture.h"

namespace hubtest {
namespace {

// The expected values split in two: stores are handed out to smartlife, homeassistant and hue, in
// that order, while services() lists Home Assistant, Hue and the catalogue. Smart Life therefore
// gets a store but is no entry of the service list, and the catalogue is an entry without a store.
TEST_F(HubTest, ConstructionMakesThePrivateFolderAndHandsOutTheStoresInOrder) {
    EXPECT_EQ(files::modeOf(directory()), files::kPrivateFolder);
    EXPECT_EQ(files::modeOf(temp / "home"), files::kPrivateFolder);
    EXPECT_EQ(storeNames, (std::vector<std::string>{"smartlife", "homeassistant", "hue"}));
    // Each store went to its own integration.
    EXPECT_NE(smartLife->store, nullptr);
    EXPECT_NE(homeAssistant->store, nullptr);
    EXPECT_NE(hue->store, nullptr);
    EXPECT_NE(smartLife->store, homeAssistant->store);
    EXPECT_NE(homeAssistant->store, hue->store);
    // The two listening services run on the hub's executor.
    EXPECT_EQ(homeAssistant->builtOn, std::optional<Executor>(io.get_executor()));
    EXPECT_EQ(hue->builtOn, std::optional<Executor>(io.get_executor()));

    // The order is part of the contract here, as the list is checked by position. Returned
    // pointers are compared with the fixture's doubles, so the hub has to hand out the same
    // objects its builders gave it, not wrappers.
    auto services = hub->services();
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(services[0], homeAssistant);
    EXPECT_EQ(services[1], hue);
    EXPECT_EQ(services[2], catalogue);
    EXPECT_EQ(hub->log().path(), directory() / "events.log");
}

// The null third argument to create stands for "no store factory". The wrapped builders see the
// stores that the hub makes by itself in that case, and their file paths tell which record each
// integration would use.
TEST_F(HubTest, WithoutAFactoryEachIntegrationKeepsItsRecordInAFileOfTheFolder) {
    std::vector<std::filesystem::path> files;
    auto b = builders();
    // A store of another type adds an empty path instead of being dereferenced. The comparison at
    // the end then fails with a readable list, and the positions of the other two stores stay
    // right.
    auto keep = [&files](const std::shared_ptr<SecretStore>& store) {
        auto file = std::dynamic_pointer_cast<FileSecretStore>(store);
        files.push_back(file ? file->path() : std::filesystem::path());
    };
    // The wrappers return the fixture's own doubles, so this second hub needs no real integration.
    // They also write to a local vector by reference, which means the vector must outlive the
    // calls made by create.
    b.smartLife = [&](std::shared_ptr<SecretStore> store) {
        keep(store);
        return smartLife;
    };
    b.homeAssistant = [&](Executor, std::shared_ptr<SecretStore> store) {
        keep(store);
        return homeAssistant;
    };
    b.hue = [&](Executor, std::shared_ptr<SecretStore> store) {
        keep(store);
        return hue;
    };
    auto other = DeviceHub::create(io.get_executor(), temp / "plain", nullptr, catalogue, b);
    EXPECT_EQ(files,
              (std::vector<std::filesystem::path>{temp / "plain" / "smartlife.json",
                                                  temp / "plain" / "homeassistant.json", temp / "plain" / "hue.json"}));
}

// No builders are passed and the catalogue is null, so the hub makes all its parts itself. The
// factory still supplies empty in-memory stores, which leaves every account unconfigured.
TEST_F(HubTest, TheStandardPartsBuildAHubThatIsConnectedToNothing) {
    std::vector<std::string> names;
    auto plain = DeviceHub::create(
        io.get_executor(), temp / "standard",
        [&](const std::string& name) -> std::shared_ptr<SecretStore> {
            names.push_back(name);
            return std::make_shared<MemorySecretStore>(std::nullopt);
        },
        nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"smartlife", "homeassistant", "hue"}));
    std::vector<std::string> ids;
    for (const auto& service : plain->services()) ids.push_back(service->id());
    // The catalogue is listed even without its file.
    EXPECT_EQ(ids, (std::vector<std::string>{"homeassistant", "hue", "homekit"}));
    EXPECT_EQ(plain->services()[2]->title(), "Apple Home");
    // The cast proves that the hub put a real catalogue service in the third place. Its assertion
    // must stop the test, because the next check dereferences the result.
    auto catalogueFile = std::dynamic_pointer_cast<RemoteCatalogService>(plain->services()[2]);
    ASSERT_NE(catalogueFile, nullptr);
    EXPECT_EQ(catalogueFile->file(), temp / "standard" / "homekit-devices.json");
    EXPECT_FALSE(plain->isConnected());
    auto info = plain->servicesInfo();
    // The user code and account are present as empty strings rather than left out, so a reader of
    // this object finds the same keys with or without an account.
    EXPECT_EQ(info["smartlife"], (Json{{"connected", false}, {"userCode", ""}, {"account", ""}}));
    EXPECT_EQ(info["homeassistant"], (Json{{"connected", false}}));
    EXPECT_EQ(info["hue"], (Json{{"connected", false}}));
    EXPECT_TRUE(info.contains("homekit"));
    EXPECT_EQ(plain->tuyaInfo(),
              (Json{{"configured", false}, {"accessId", ""}, {"region", "eu"}, {"hasSecret", false}}));
    // An unconnected service gives neither devices nor an error in allDevices. This differs from
    // listDevices, which throws when no cloud account is configured at all.
    auto list = await(plain->allDevices());
    EXPECT_TRUE(list.devices.empty());
    EXPECT_TRUE(list.errors.empty());
    EXPECT_EQ(await(plain->poll()), std::nullopt);
}

TEST_F(HubTest, AConfiguredSmartLifeAccountWinsOverATuyaProject) {
    tuya->records = {Json{{"id", "from-tuya"}}};
    smartLife->records = {Json{{"id", "from-smartlife"}}};
    // Only the first record tells which cloud answered. An empty list becomes an empty string, so
    // a wrong choice shows up as a failed comparison and not as an access past the end.
    auto firstId = [&] {
        auto records = await(hub->listDevices());
        return records.empty() ? std::string() : records[0]["id"].get<std::string>();
    };

    // The inner handler checks the text and the empty code, then throws again so that the outer
    // macro can check the type. Without the second throw the macro would report that nothing was
    // thrown.
    EXPECT_THROW(
        {
            try {
                await(hub->listDevices());
            } catch (const SmartLifeService::Failure& e) {
                EXPECT_STREQ(e.what(), "Connect Smart Life first");
                EXPECT_EQ(e.code(), "");
                throw;
            }
        },
        SmartLifeService::Failure);
    // Both doubles keep their records throughout, and only the two configured flags change. With
    // Tuya alone the answer is "from-tuya"; with both set it is "from-smartlife", so the flags are
    // read at each call and not once at construction.
    tuya->configured = true;
    EXPECT_EQ(firstId(), "from-tuya");
    smartLife->configured = true;
    EXPECT_EQ(firstId(), "from-smartlife");
    // A sign-out changes the active cloud at the next use.
    smartLife->configured = false;
    EXPECT_EQ(firstId(), "from-tuya");
}

TEST_F(HubTest, ChangeNoticesCloserThanThreeTenthsOfASecondRaiseOneStaleNotice) {
    hue->onChange();
    testsupport::advance(io, 100ms);
    homeAssistant->onChange();
    testsupport::advance(io, 100ms);
    catalogue->onChange();
    testsupport::advance(io, 250ms);  // 0.45 s: the last notice was 0.25 s ago
    EXPECT_EQ(staleCount, 0);
    testsupport::advance(io, 100ms);  // 0.55 s
    EXPECT_EQ(staleCount, 1);

    // A notice 0.4 s after the previous one raises its own.
    hue->onChange();
    testsupport::advance(io, 400ms);
    hue->onChange();
    testsupport::advance(io, 400ms);
    // One from the first burst plus one for each of the two spaced notices gives three. Both waits
    // of 0.4 s are longer than the 0.3 s delay, so neither notice is merged into the other.
    EXPECT_EQ(staleCount, 3);
    // Two quiet seconds show that the wait runs once for a burst and does not repeat.
    testsupport::advance(io, 2s);
    EXPECT_EQ(staleCount, 3);
}

TEST_F(HubTest, APendingChangeNoticeDoesNotKeepTheHubAliveAndDiesWithIt) {
    hue->onChange();
    testsupport::advance(io, 100ms);
    // The weak pointer expires as soon as the owner lets go, although the wait has 0.2 s left to
    // run. A wait that held a strong pointer would keep the hub until it ended and could still
    // call onStale.
    std::weak_ptr<DeviceHub> weak = hub;
    hub.reset();
    EXPECT_TRUE(weak.expired());
    testsupport::advance(io, 1s);
    EXPECT_EQ(staleCount, 0);
    // The services outlive the hub here; their callback reaches no one.
    hue->onChange();
    testsupport::advance(io, 1s);
    EXPECT_EQ(staleCount, 0);
}

TEST_F(HubTest, TheOwnerMayReleaseTheHubFromItsStaleNotice) {
    // From the change notice.
    hub->onStale = [this] {
        ++staleCount;
        hub.reset();
    };
    // The release happens while the hub's own notice code is on the stack. That code has to finish
    // without touching a destroyed object once onStale returns.
    hue->onChange();
    testsupport::advance(io, 1s);
    EXPECT_EQ(staleCount, 1);
    EXPECT_EQ(hub, nullptr);

    // From a failed command, with a second command for the device waiting.
    SetUp();
    hub->onStale = [this] {
        ++staleCount;
        hub.reset();
    };
    hub->setLinks(
        links(Json::array({Json{{"id", "lamp"}, {"link", {{"service", "hue"}, {"id", "L1"}}}}}), Json::array()));
    // The failure text is keyed by the device id within the service, "L1", and not by the app's id
    // "lamp". The link set above is what leads from one to the other.
    hue->failing["L1"] = "Pair a Hue Bridge first";
    std::vector<Json> replies;
    // Both commands are issued before the executor runs again, so the second is queued while the
    // first is unfinished. Each caller must still get its reply even though the owner drops the
    // hub in between.
    for (int i = 0; i < 2; ++i)
        hub->command(Json{{"id", "lamp"}, {"patch", {{"on", true}}}},
                     [&](Json reply) { replies.push_back(std::move(reply)); });
    testsupport::advance(io, 3s);
    EXPECT_EQ(staleCount, 2);
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(hub, nullptr);
}

// One document with every kind of entry the refresh sends, and broken ones.
Json mixedLinks() {
    // The first list holds lights and the second air conditioners, and this position alone sets an
    // entry's kind. The same "hue-lamp" id is thus a light in one table and an air conditioner in
    // the other.
    return links(
        Json::array({
            Json{{"id", "hue-lamp"}, {"link", {{"service", "hue"}, {"id", "L1"}}}},
            Json{{"id", "cloud-lamp"}, {"tuya", {{"deviceId", "T1"}}}},
            // Only a sensor: a light links nothing.
            Json{{"id", "lamp-sensor"}, {"sensor", {{"service", "homeassistant"}, {"id", "sensor.x"}}}},
            // A link with an empty id falls back to the cloud link.
            Json{{"id", "fallback"}, {"link", {{"service", "hue"}, {"id", ""}}}, {"tuya", {{"deviceId", "T2"}}}},
            // A service the hub does not know: linked, never watched.
            Json{{"id", "zigbee-lamp"}, {"link", {{"service", "zigbee"}, {"id", "Z1"}}}},
            Json{{"id", 7}, {"link", {{"service", "hue"}, {"id", "L9"}}}},
            Json{{"link", {{"service", "hue"}, {"id", "L8"}}}},
            Json{{"id", "empty-tuya"}, {"tuya", {{"deviceId", ""}}}},
            Json{{"id", "number-tuya"}, {"tuya", {{"deviceId", 5}}}},
            "not an entry",
        }),
        Json::array({
            Json{{"id", "ha-ac"},
                 {"link", {{"service", "homeassistant"}, {"id", "climate.living"}}},
                 {"sensor", {{"service", "hue"}, {"id", "temp-7"}}}},
            // A device link wins; its "tuya" and its sensor's cloud use are ignored.
            Json{{"id", "both-ac"}, {"link", {{"service", "hue"}, {"id", "L2"}}}, {"tuya", {{"deviceId", "T3"}}}},
            Json{{"id", "cloud-ac"},
                 {"tuya", {{"deviceId", "T4"}, {"sensorId", "T5"}}},
                 {"sensor", {{"service", "homeassistant"}, {"id", "sensor.bedroom"}}}},
            Json{{"id", "room-sensor"}, {"sensor", {{"service", "homeassistant"}, {"id", "sensor.hall"}}}},
            Json{{"id", "cloud-sensor"}, {"sensor", {{"service", "smartlife"}, {"id", "T6"}}}},
            Json{{"id", "bad-sensor"}, {"sensor", {{"service", "homeassistant"}, {"id", ""}}}},
            Json{{"id", "odd-sensor"}, {"sensor", {{"service", "homeassistant"}, {"id", 3}}}},
            // The same id in both lists: a cloud link and a service link.
            Json{{"id", "hue-lamp"}, {"tuya", {{"deviceId", "T7"}}}},
        }));
}

TEST_F(HubTest, SetLinksFillsTheThreeTablesAndTellsEveryServiceWhatToWatch) {
    using Link = DeviceHub::Link;
    using Sensor = DeviceHub::Sensor;
    hub->setLinks(mixedLinks());

    // An empty service and id mark an entry that has only a sensor. Such an entry is kept for air
    // conditioners, so "room-sensor" appears and "lamp-sensor" does not. Entries without a text
    // id, or whose sensor id is empty or a number, leave no trace.
    EXPECT_EQ(hub->serviceLinks(),
              (std::map<std::string, Link>{
                  {"hue-lamp", Link{DeviceKind::light, "hue", "L1", std::nullopt}},
                  {"zigbee-lamp", Link{DeviceKind::light, "zigbee", "Z1", std::nullopt}},
                  {"ha-ac", Link{DeviceKind::ac, "homeassistant", "climate.living", Sensor{"hue", "temp-7"}}},
                  {"both-ac", Link{DeviceKind::ac, "hue", "L2", std::nullopt}},
                  {"room-sensor", Link{DeviceKind::ac, "", "", Sensor{"homeassistant", "sensor.hall"}}},
                  {"cloud-sensor", Link{DeviceKind::ac, "", "", Sensor{"smartlife", "T6"}}},
              }));
    std::map<std::string, std::string> cloudIds;
    // Kind and raw link are joined into one text so that the whole table can be compared at once.
    // The link object is kept as it came: "cloud-ac" still carries its "sensorId" next to the
    // device id.
    for (const auto& [appId, link] : hub->cloudLinks()) cloudIds[appId] = link.kind + " " + json::dump(link.link);
    EXPECT_EQ(cloudIds, (std::map<std::string, std::string>{
                            {"cloud-lamp", R"(light {"deviceId":"T1"})"},
                            {"fallback", R"(light {"deviceId":"T2"})"},
                            {"cloud-ac", R"(ac {"deviceId":"T4","sensorId":"T5"})"},
                            {"hue-lamp", R"(ac {"deviceId":"T7"})"},
                        }));
    // A cloud-linked device has no service link that could hold its sensor, so the sensor goes
    // into this third table. Only "cloud-ac" has both a cloud link and a sensor on another
    // service.
    EXPECT_EQ(hub->tuyaSensors(),
              (std::map<std::string, Sensor>{{"cloud-ac", Sensor{"homeassistant", "sensor.bedroom"}}}));

    ASSERT_EQ(homeAssistant->watches.size(), 1u);
    // The watch set gathers ids from three places: "climate.living" is a device link,
    // "sensor.hall" belongs to a sensor-only entry, and "sensor.bedroom" comes from the table of
    // cloud devices' sensors.
    EXPECT_EQ(homeAssistant->watches[0], (std::set<std::string>{"climate.living", "sensor.bedroom", "sensor.hall"}));
    ASSERT_EQ(hue->watches.size(), 1u);
    // "temp-7" is the sensor of a Home Assistant device, so a sensor is watched at its own service
    // and not at that of its device. "L8" and "L9" are absent because their entries were dropped.
    EXPECT_EQ(hue->watches[0], (std::set<std::string>{"L1", "L2", "temp-7"}));
    // A service with nothing to watch is still told so, with an empty set. That call is what
    // clears a set from an earlier document.
    ASSERT_EQ(catalogue->watches.size(), 1u);
    EXPECT_TRUE(catalogue->watches[0].empty());

    // Sensor-only links count neither as linked devices nor for polling.
    EXPECT_EQ(hub->linkedDeviceCount(), 8);
    // The eight above are four service links (hue-lamp, zigbee-lamp, ha-ac, both-ac) and four
    // cloud links. "hue-lamp" counts twice, once for each table, and the two sensor-only entries
    // are left out.
    EXPECT_TRUE(hub->hasLinks());
    EXPECT_TRUE(hub->canPoll());
    EXPECT_TRUE(hub->isConnected());
}

TEST_F(HubTest, SetLinksWithoutADocumentEmptiesEveryTableAndEveryWatchSet) {
    hub->setLinks(mixedLinks());
    // Three shapes without a usable list: null, an array where an object is expected, and an
    // object whose "lights" is text. Each must act as an empty document and not throw.
    for (const Json& nothing : {Json(), Json::array(), Json{{"lights", "no list"}}}) {
        hub->setLinks(nothing);
        EXPECT_TRUE(hub->serviceLinks().empty());
        EXPECT_TRUE(hub->cloudLinks().empty());
        EXPECT_TRUE(hub->tuyaSensors().empty());
        EXPECT_FALSE(hub->hasLinks());
        EXPECT_EQ(hub->linkedDeviceCount(), 0);
        for (auto* watches : {&homeAssistant->watches, &hue->watches, &catalogue->watches})
            EXPECT_TRUE(watches->back().empty());
    }
    // One call for the mixed document and three for the empty ones. Every setLinks call passes the
    // watch set on, even when it is empty as before.
    EXPECT_EQ(hue->watches.size(), 4u);
}

TEST_F(HubTest, CanPollNeedsALinkThatSomethingConnectedCanRead) {
    homeAssistant->connected = false;
    hue->connected = false;
    // Sensor-only links and links to a disconnected or read-only service.
    hub->setLinks(links(Json::array({Json{{"id", "a"}, {"link", {{"service", "hue"}, {"id", "L1"}}}},
                                     Json{{"id", "b"}, {"link", {{"service", "homekit"}, {"id", "K1"}}}}}),
                        Json::array({Json{{"id", "c"}, {"sensor", {{"service", "hue"}, {"id", "S"}}}},
                                     Json{{"id", "d"}, {"tuya", {{"deviceId", "T1"}}}}})));
    // Each link fails for its own reason: "a" is on a disconnected service, "b" on one that cannot
    // be polled, "c" is only a sensor, and "d" has no configured cloud behind it.
    EXPECT_FALSE(hub->canPoll());
    EXPECT_FALSE(hub->isConnected());
    hue->connected = true;
    EXPECT_TRUE(hub->canPoll());
    hue->connected = false;
    // Hue is off again here, so the Tuya project alone has to make link "d" readable.
    tuya->configured = true;
    EXPECT_TRUE(hub->canPoll());
    EXPECT_TRUE(hub->isConnected());
}

}  // namespace
}  // namespace hubtest
