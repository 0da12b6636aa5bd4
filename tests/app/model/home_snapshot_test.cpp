/*
 * Checks the JSON a home model gives its pages, both as the whole snapshot and through the
 * narrower calls that feed it: decoration, connection cards and recordings. Records that the model
 * must load are stored before build(); after it the tests set the model's public fields and the
 * fakes directly and ask again. Expected values are mostly whole JSON objects, so a stray or
 * missing key fails as surely as a wrong value. Where a narrower call exists, the snapshot's entry
 * is compared with it, which keeps the two from drifting apart.
 */
#include "core/runtime/dates.h"
#include "tests/app/model/model_fixture.h"

namespace modeltest {
namespace {

using Time = std::chrono::system_clock::time_point;

// The set of key names is compared as a whole, so a key added to the snapshot or dropped from it
// fails here until the list is changed too.
TEST_F(ModelTest, TheSnapshotHoldsItsFifteenKeys) {
    store("snapshot", Json{{"devices", Json::array({Json{{"id", "d1"}, {"name", "Lamp"}}})}});
    build();
    model->warnings = {"Hue is reconnecting."};
    // Written straight into the map without calling onChange, so the "Ready" expected below can
    // only come from the snapshot reading statuses() itself.
    runtime->texts["cameras"] = "Ready";
    // Set after build() on purpose: the builder's lambda captures the fixture and reads this flag
    // when it is called, not when it is made.
    needsApproval = true;

    Json state = model->snapshot();
    std::set<std::string> keys;
    for (const auto& [key, value] : state.items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"actionsBegun", "actionsUnderWay", "activity", "cameras", "connections",
                                           "devices", "home", "platform", "recordings", "savedAccessNeedsApproval",
                                           "sentCommands", "services", "unreadSources", "version", "warnings"}));
    EXPECT_EQ(state["home"], model->home());
    EXPECT_EQ(state["savedAccessNeedsApproval"], true);
    // The stored lamp says nothing of availability, yet comes out with "available" false: a device
    // known from the store alone is not shown as reachable.
    EXPECT_EQ(state["devices"], Json::parse(R"([{"id":"d1","name":"Lamp","available":false,"busy":false}])"));
    EXPECT_EQ(state["cameras"], Json::array());
    EXPECT_EQ(state["recordings"], Json::array());
    EXPECT_EQ(state["services"], (Json{{"alexa", "Starting"}, {"cameras", "Ready"}}));
    EXPECT_EQ(state["connections"], model->connectionInfo());
    EXPECT_EQ(state["warnings"], Json::array({"Hue is reconnecting."}));
    EXPECT_EQ(state["activity"], Json::array());
    EXPECT_EQ(state["sentCommands"], Json::object());
    EXPECT_EQ(state["actionsUnderWay"], Json::array()) << "no page action is under way";
    EXPECT_EQ(state["actionsBegun"], 0);
    EXPECT_EQ(state["unreadSources"], Json::array({""})) << "the cached lamp names no provider";
    EXPECT_EQ(state["platform"], "macos");
    // A literal, so raising the version means changing this line as well.
    EXPECT_EQ(state["version"], "0.2.0");
}

TEST_F(ModelTest, TheSnapshotReadsTheStoredActivityOnceItIsTouched) {
    build();
    model->saveActivity(Json{{"id", "r1"}});
    EXPECT_EQ(model->snapshot()["activity"], Json::parse(R"([{"id":"r1"}])"));

    // What the store holds goes out as it is, whatever its type, from the
    // moment the writer tells the model's ledger.
    model->database()->write("activity", Json{{"items", "scrambled"}});
    // The write went to the database behind the model's back, so the snapshot still gives the list
    // it knew. A writer that skips touch() leaves the pages with old activity.
    EXPECT_EQ(model->snapshot()["activity"], Json::parse(R"([{"id":"r1"}])"));
    model->touch("activity");
    // The value under "items" goes out unwrapped, here a plain string where a list is usual.
    EXPECT_EQ(model->snapshot()["activity"], "scrambled");
    model->database()->write("activity", Json{{"other", 1}});
    model->touch("activity");
    // A record without "items" gives an empty list rather than null or the record itself.
    EXPECT_EQ(model->snapshot()["activity"], Json::array());
}

// The layers, lowest first, are the record, the settings stored under its id, the confirmed state
// for provider "alexa", and busy. For "echo" the settings bring the name and power false, the
// feedback then replaces the state with power true and the status "x" with "confirmed", and busy
// is laid on last. Settings may overwrite fields in the result, but the lookups go by the record's
// own id, provider and availability: "impostor" comes out with the id "lamp" and provider "alexa",
// yet gets no confirmed state and is not busy although "lamp" is.
TEST_F(ModelTest, DecorationLaysSettingsConfirmedStateAndBusyInThatOrder) {
    // Several entries reach for fields that are not theirs to decide: "lamp" claims busy,
    // "impostor" another device's id and provider, "offline" availability.
    store("home", Json{{"metadata",
                        {{"lamp", {{"name", "Desk lamp"}, {"busy", true}, {"state", {{"on", true}}}}},
                         {"echo", {{"name", "Kitchen Echo"}, {"state", {{"power", false}}}, {"stateStatus", "x"}}},
                         {"impostor", {{"id", "lamp"}, {"provider", "alexa"}, {"available", true}}},
                         {"offline", {{"available", true}}}}}});
    build();
    Time now = brindle::Clock::wallNow();
    Time sampled = now - 10s;
    // The three values are the confirmed state, the time it was sampled and the time it expires.
    // The sample time is what comes out as stateObservedAt.
    model->alexaFeedback["echo"] = {Json{{"power", true}}, sampled, now + 30s};
    // Expires exactly at now, and the virtual clock stands still until decorate() runs, so the
    // boundary itself is tested. The expired entry leaves an empty state and "unknown", and the
    // stateObservedAt of 5 in the record is removed.
    model->alexaFeedback["stale"] = {Json{{"power", true}}, sampled, now};
    // Still valid, yet unused, because the record itself says it is not available. The settings'
    // true shows in the result without bringing the state back, and the record's status "offline"
    // is kept instead of becoming "unknown".
    model->alexaFeedback["offline"] = {Json{{"power", true}}, sampled, now + 30s};
    // A valid entry under this exact id, so that the provider's capital letter is the one thing
    // that keeps it from being applied.
    model->alexaFeedback["Echo"] = {Json{{"power", true}}, sampled, now + 30s};
    model->busy = {"lamp", "echo"};

    struct Case {
        const char* name;
        Json record;
        Json expected;
    } cases[] = {
        {"no settings: only busy", Json{{"id", "plain"}, {"name", "Fan"}},
         Json{{"id", "plain"}, {"name", "Fan"}, {"busy", false}}},
        {"settings win, but never over busy", Json{{"id", "lamp"}, {"name", "L1"}, {"state", {{"on", false}}}},
         Json{{"id", "lamp"}, {"name", "Desk lamp"}, {"state", {{"on", true}}}, {"busy", true}}},
        {"a confirmed voice-assistant state replaces the settings' state",
         Json{{"id", "echo"}, {"provider", "alexa"}, {"available", true}, {"stateStatus", "unknown"}},
         Json{{"id", "echo"},
              {"provider", "alexa"},
              {"available", true},
              {"name", "Kitchen Echo"},
              {"state", {{"power", true}}},
              {"stateStatus", "confirmed"},
              {"stateObservedAt", brindle::dates::unixSeconds(sampled)},
              {"busy", true}}},
        {"an expiry equal to now is expired",
         Json{{"id", "stale"}, {"provider", "alexa"}, {"available", true}, {"stateObservedAt", 5}},
         Json{{"id", "stale"},
              {"provider", "alexa"},
              {"available", true},
              {"state", Json::object()},
              {"stateStatus", "unknown"},
              {"busy", false}}},
        {"availability is the record's own, not the settings'",
         Json{{"id", "offline"}, {"provider", "alexa"}, {"available", false}, {"stateStatus", "offline"}},
         Json{{"id", "offline"},
              {"provider", "alexa"},
              {"available", true},
              {"state", Json::object()},
              {"stateStatus", "offline"},
              {"busy", false}}},
        {"available must be the truth value true", Json{{"id", "echo"}, {"provider", "alexa"}, {"available", "true"}},
         Json{{"id", "echo"},
              {"provider", "alexa"},
              {"available", "true"},
              {"name", "Kitchen Echo"},
              {"state", Json::object()},
              {"stateStatus", "unknown"},
              {"busy", true}}},
        {"\"Alexa\" is not \"alexa\"", Json{{"id", "Echo"}, {"provider", "Alexa"}, {"available", true}},
         Json{{"id", "Echo"}, {"provider", "Alexa"}, {"available", true}, {"busy", false}}},
        {"settings never change which device is meant", Json{{"id", "impostor"}, {"provider", "hue"}},
         Json{{"id", "lamp"}, {"provider", "alexa"}, {"available", true}, {"busy", false}}},
        {"a record without a text id", Json{{"id", 7}, {"name", "Odd"}},
         Json{{"id", 7}, {"name", "Odd"}, {"busy", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // decorate() is given records the model does not list, so its result depends on the
        // argument, the stored settings, the feedback and the busy set, not on the device list.
        EXPECT_EQ(model->decorate(c.record), c.expected);
    }
}

TEST_F(ModelTest, OneMalformedSettingsEntryWithdrawsEveryDevicesSettings) {
    // "broken" is a string where an object is needed. The settings are taken all or not at all, so
    // the well-formed entry for "lamp" is dropped with it and the name stays "L1".
    store("home", Json{{"metadata", {{"lamp", {{"name", "Desk lamp"}}}, {"broken", "not settings"}}}});
    build();
    EXPECT_EQ(model->decorate(Json{{"id", "lamp"}, {"name", "L1"}}),
              (Json{{"id", "lamp"}, {"name", "L1"}, {"busy", false}}));
}

TEST_F(ModelTest, CamerasAreDecoratedLikeDevices) {
    store("home", Json{{"metadata", {{"cam", {{"name", "Front door"}}}}}});
    build();
    model->cameras = {Json{{"id", "cam"}, {"name", "C1"}}, Json{{"id", "cam2"}}};
    model->busy = {"cam2"};
    // The fake runtime begins with "Starting" for this component. Without "Ready" the cameras
    // would carry the helper's message and the exact comparison below would fail.
    runtime->setStatus("cameras", "Ready");
    EXPECT_EQ(model->snapshot()["cameras"],
              Json::parse(R"([{"id":"cam","name":"Front door","busy":false},{"id":"cam2","busy":true}])"));
    // Watched and recorded through the camera helper, a camera says why it
    // cannot be used while the helper is not ready, whatever the record
    // said; a device of the hub says nothing of the helper.
    model->cameras[1]["message"] = "Left from before.";
    // Not available either, so the missing message further down shows that the provider decides,
    // not the availability.
    model->devices = {Json{{"id", "lamp"}, {"provider", "hue"}, {"available", false}}};
    // A raw status is turned into a sentence for people: this one reads "Not included in this
    // build." after the "Camera helper: " prefix.
    runtime->setStatus("cameras", "Runtime not packaged");
    const Json state = model->snapshot();
    for (const auto& camera : state["cameras"])
        EXPECT_EQ(camera.value("message", ""), "Camera helper: Not included in this build.") << camera.dump();
    EXPECT_FALSE(state["devices"][0].contains("message"));
}

TEST_F(ModelTest, ConnectionCardsLayerHubThenCompanionsThenTheApplicationsOwn) {
    build();
    // The "orvello" and "cloud" entries say they are not connected so that their replacement can
    // be seen. "hue" and "tapo" must come through exactly as written here: a higher layer replaces
    // a card whole and does not merge fields into it.
    model->localConnections = Json{{"hue", {{"connected", true}, {"name", "Local hue"}}},
                                   {"tapo", {{"connected", false}}},
                                   {"orvello", {{"connected", false}}},
                                   {"cloud", {{"connected", false}}}};
    Json cards = model->connectionInfo();
    Json hub = model->hub()->servicesInfo();
    EXPECT_EQ(cards["homeassistant"], hub["homeassistant"]);
    EXPECT_EQ(cards["smartlife"], hub["smartlife"]);
    EXPECT_EQ(cards["homekit"], hub["homekit"]);
    EXPECT_EQ(cards["hue"], (Json{{"connected", true}, {"name", "Local hue"}}));
    EXPECT_EQ(cards["tapo"], (Json{{"connected", false}}));
    EXPECT_EQ(cards["orvello"], (Json{{"connected", true}, {"name", "Orvello devices"}}));
    EXPECT_EQ(cards["cloud"], cloud->card);
    // The four names above plus homeassistant, smartlife and homekit from the hub. A card from
    // elsewhere would raise the count.
    EXPECT_EQ(cards.size(), 7u);
}

// The Fire TV and LG cards as the last refresh wrote them from the camera
// helper's answer, beside the device list the same state carries: the list
// decides, since a removal takes a device out of it at once and a refresh
// whose results were dropped leaves the cards as they were.
TEST_F(ModelTest, TheFireTvAndLgCardsReadAsTheDeviceListBesideThemHasIt) {
    build();
    const Json written =
        Json{{"firetv", {{"configured", true}, {"connected", true}, {"message", "Local remote connection"}}},
             {"lg", {{"connected", true}, {"attention", true}}}};
    // Availability is taken as JSON, not bool, so that a case can pass the text "true", which must
    // count as not reachable.
    auto fireTv = [](const char* provider, Json available) {
        return Json{{"id", "firetv_0123456789abcdef"}, {"provider", provider}, {"available", std::move(available)}};
    };
    // Not available, yet enough to keep the LG card as written: for LG being listed is what
    // counts, while a Fire TV must also be available to read as connected.
    const Json television = Json{{"id", "lg_a1b2c3d4e5f6"}, {"provider", "lg"}, {"available", false}};
    // The message follows "configured": a Fire TV that is not listed reads "Local Wi-Fi
    // connection", a listed one "Local remote connection", whatever the refresh wrote.
    const Json notSetUp = {{"configured", false}, {"connected", false}, {"message", "Local Wi-Fi connection"}};
    const Json setUp = {{"configured", true}, {"connected", false}, {"message", "Local remote connection"}};
    const Json connected = {{"configured", true}, {"connected", true}, {"message", "Local remote connection"}};
    // What an LG card falls back to with no television listed. The list can only take the pairing
    // away: a card already written like this stays so even with a television listed.
    const Json notPaired = {{"connected", false}, {"attention", false}};
    struct Case {
        const char* what;
        Json cards;  // as the refresh wrote them
        std::vector<Json> devices;
        Json firetv, lg;  // null: no card
    } cases[] = {
        {"nothing listed", written, {}, notSetUp, notPaired},
        {"a Fire TV listed, not reachable", written, {fireTv("firetv", false), television}, setUp, written["lg"]},
        {"a Fire TV reachable", written, {fireTv("firetv", true)}, connected, notPaired},
        {"another provider's letter case", written, {fireTv("FireTV", true)}, notSetUp, notPaired},
        {"availability that is not true", written, {fireTv("firetv", "true")}, setUp, notPaired},
        {"the helper said neither is set up",
         {{"firetv", notSetUp}, {"lg", notPaired}},
         {fireTv("firetv", true), television},
         connected,
         notPaired},
        {"no card written yet", Json::object(), {fireTv("firetv", true), television}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->localConnections = c.cards;
        model->devices = c.devices;
        Json cards = model->connectionInfo();
        // A missing card reads as null here, which is how the last case shows that a listed device
        // does not create a card the refresh has not written.
        EXPECT_EQ(cards.value("firetv", Json()), c.firetv);
        EXPECT_EQ(cards.value("lg", Json()), c.lg);
        EXPECT_EQ(model->snapshot()["connections"], cards);
    }
}

TEST_F(ModelTest, RecordingsListTheLocalOnesThenTheCloudsUnmerged) {
    build();
    // The id "r2" is put in both lists. The last case expects r1, r2, r2, c1: nothing is removed
    // as a duplicate, and the local entries come first.
    const Json local = Json{{"id", "r1"}}, shared = Json{{"id", "r2"}}, remote = Json{{"id", "c1"}};
    struct Case {
        std::vector<Json> local;
        std::vector<Json> cloud;
        std::vector<Json> expected;
    } cases[] = {
        {{}, {remote, shared}, {remote, shared}},
        {{local, shared}, {}, {local, shared}},
        {{local, shared}, {shared, remote}, {local, shared, shared, remote}},
    };
    for (const auto& c : cases) {
        model->recordings = c.local;
        // Both lists are changed without any notice to the model, so allRecordings() and the
        // snapshot have to read them anew.
        cloud->list = c.cloud;
        EXPECT_EQ(model->allRecordings(), c.expected);
        EXPECT_EQ(model->snapshot()["recordings"], Json(c.expected));
    }
}

}  // namespace
}  // namespace modeltest
