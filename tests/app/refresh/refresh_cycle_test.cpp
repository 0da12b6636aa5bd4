#include <algorithm>
#include <set>

#include "app/model/device_identifier.h"
#include "app/refresh/refresh_steps.h"
#include "tests/app/refresh/refresh_fixture.h"
#include "tests/app/storage/store_sql.h"

namespace refreshtest {
namespace {

namespace steps = orvello::refresh;

TEST_F(RefreshTest, AFullRunReadsFiveSourcesAndRebuildsEveryList) {
    runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", {{{"id", "cam-1"}}}}}};
    runtime->routes["cameras /native/snapshot"] = {
        Json{{"devices", {{{"id", "tv"}, {"provider", "firetv"}, {"available", true}}}},
             {"recordings", {{{"id", "rec-1"}}}},
             {"fireTvConfigured", true}}};
    runtime->routes["alexa /status"] = {
        Json{{"phase", "connected"}, {"devices", {{{"id", "echo"}, {"category", "SMART_PLUG"}}}}}};
    runtime->routes["cameras /v1/tapo/status"] = {Json{{"accountSaved", true}}};
    hue->connected = true;
    hue->listed = {brindle::ServiceDevice("1", "Lamp", brindle::DeviceKind::light, "Den")};
    hue->readings["1"] = brindle::DeviceReading{Json{{"on", true}}, std::nullopt, std::nullopt, std::nullopt, true};
    catalogue->connected = true;
    catalogue->listed = {brindle::ServiceDevice("hk", "Catalogued", brindle::DeviceKind::light)};
    build();
    refreshOnce();

    // The four companion reads: GETs without body, with their own limits.
    ASSERT_EQ(runtime->asked.size(), 4u);
    const std::tuple<const char*, const char*, double> reads[] = {{"cameras", "/v1/cameras", 5},
                                                                  {"cameras", "/native/snapshot", 25},
                                                                  {"alexa", "/status", 5},
                                                                  {"cameras", "/v1/tapo/status", 5}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(runtime->asked[i].component, std::get<0>(reads[i]));
        EXPECT_EQ(runtime->asked[i].path, std::get<1>(reads[i]));
        EXPECT_EQ(runtime->asked[i].timeout, std::get<2>(reads[i]));
        EXPECT_EQ(runtime->asked[i].method, "GET");
        EXPECT_FALSE(runtime->asked[i].hasBody);
    }

    std::string lamp = orvello::stableDeviceId("hue", "1");
    ASSERT_EQ(model->devices.size(), 3u);
    EXPECT_EQ(model->devices[0]["id"], "tv");
    EXPECT_EQ(model->devices[1]["id"], "echo");
    EXPECT_EQ(model->devices[1]["kind"], "switch");
    EXPECT_EQ(model->devices[2]["id"], lamp);
    EXPECT_EQ(model->devices[2]["available"], true);
    EXPECT_EQ(model->devices[2]["state"], (Json{{"power", true}}));
    EXPECT_EQ(model->cameras, (std::vector<Json>{Json{{"id", "cam-1"}}}));
    EXPECT_EQ(model->recordings, (std::vector<Json>{Json{{"id", "rec-1"}}}));
    EXPECT_EQ(model->localConnections["firetv"]["connected"], true);
    EXPECT_EQ(model->localConnections["tapo"]["message"], "Account saved · verify camera access");
    EXPECT_TRUE(model->warnings.empty());
    EXPECT_EQ(changes, 1);

    // The hub holds the links of this run and polled through them.
    EXPECT_EQ(model->hub()->serviceLinks().size(), 1u);
    EXPECT_TRUE(model->hub()->serviceLinks().count(lamp));
    EXPECT_EQ(hue->watches.back(), (std::set<std::string>{"1"}));

    EXPECT_EQ(stored("snapshot"), steps::snapshotRecord(model->devices, model->cameras));
}

TEST_F(RefreshTest, RequestsDuringARunGiveExactlyOneReRunAndNoExtraChange) {
    runtime->answerAll(Json::object());
    runtime->routes["cameras /v1/cameras"].delay = 2s;
    build();
    request();
    drain();
    ASSERT_TRUE(model->refreshing);
    for (int i = 0; i < 3; ++i) {
        request();
        drain();
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(runtime->asked.size(), 4u);
    EXPECT_TRUE(model->refreshAgain);

    advance(2s);  // the first run ends and queues its one re-run
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(model->refreshing);
    EXPECT_FALSE(model->refreshAgain);
    EXPECT_EQ(runtime->asked.size(), 8u);

    advance(10s);
    EXPECT_FALSE(model->refreshing);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(runtime->asked.size(), 8u);
}

TEST_F(RefreshTest, TheReRunBeginsOnlyAfterTheFinishingRunHasEnded) {
    runtime->answerAll(Json::object());
    runtime->routes["cameras /v1/cameras"].delay = 2s;
    build();
    // What the caller of the first run sees when that run has returned.
    std::optional<bool> runningAtReturn;
    auto first = [](std::shared_ptr<HomeModel> m, std::optional<bool>& seen) -> Task<void> {
        co_await m->refresh();
        seen = m->refreshing;
    };
    brindle::spawn(io.get_executor(), first(model, runningAtReturn));
    drain();
    request();  // asks for a re-run
    drain();
    ASSERT_TRUE(model->refreshAgain);

    advance(2s);
    ASSERT_TRUE(runningAtReturn.has_value()) << "the first run did not end";
    EXPECT_FALSE(*runningAtReturn) << "the re-run began inside the finishing run";
    EXPECT_TRUE(model->refreshing);  // and then began at once
    EXPECT_EQ(runtime->asked.size(), 8u);
}

// What a page action awaits before it answers: a run that began after its
// call and kept its results. A run already reading when it is called read
// the companions before they changed, and one whose results were dropped
// keeps nothing.
TEST_F(RefreshTest, RefreshedReturnsOnceARunThatBeganAfterTheCallHasEndedAndKeptItsResults) {
    runtime->answerAll(Json::object());
    runtime->routes["cameras /native/snapshot"].delay = 3s;
    build();
    auto reads = [&] {
        return std::count_if(runtime->asked.begin(), runtime->asked.end(),
                             [](const auto& asked) { return asked.path == "/native/snapshot"; });
    };
    auto waitForRefreshed = [&](bool& done) {
        brindle::spawn(io.get_executor(), [](std::shared_ptr<HomeModel> m, bool* ended) -> Task<void> {
            co_await m->refreshed();
            *ended = true;
        }(model, &done));
        drain();
    };

    // No run under way: the call's own run, to its end.
    bool alone = false;
    waitForRefreshed(alone);
    EXPECT_TRUE(model->refreshing);
    advance(2900ms);
    EXPECT_FALSE(alone);
    advance(100ms);
    EXPECT_TRUE(alone) << "the call's own run ended";
    EXPECT_EQ(reads(), 1);

    // Called while a run reads (from 3 s, called at 4 s); the re-run it
    // asks for (from 6 s) has its results dropped (the inventory changes at
    // 7 s); the run after that (from 9 s) keeps them (at 12 s).
    request();
    drain();
    advance(1s);
    bool done = false;
    waitForRefreshed(done);
    advance(2s);
    EXPECT_EQ(reads(), 3) << "no re-run began";
    EXPECT_FALSE(done) << "returned with a run that read before the call";
    advance(1s);
    model->inventoryRevision += 1;
    advance(2s);
    EXPECT_EQ(reads(), 4);
    EXPECT_FALSE(done) << "returned with a run whose results were dropped";
    advance(2900ms);
    EXPECT_FALSE(done);
    advance(100ms);
    EXPECT_TRUE(done) << "the run that kept its results ended";
    EXPECT_FALSE(model->refreshing);
    EXPECT_EQ(reads(), 4);
}

// Runs asked for by others (the 12-second timer, a hub change) while the run
// a caller waits for reads must not hold it: with a source slower than the
// timer, some run is always queued. Every run here reads for 3 s.
TEST_F(RefreshTest, RefreshedEndsWithItsFirstKeptRunWhateverIsQueuedAndAtMostOneRunAfterADroppedOne) {
    using ms = std::chrono::milliseconds;
    struct Case {
        const char* what;
        // When refreshed() is called, and a run asked for before it (none).
        ms callAt;
        std::optional<ms> runFrom;
        // Runs asked for by others, every `every` from `requestsFrom` on.
        std::optional<ms> requestsFrom;
        ms every;
        // When the inventory changes (a run reading then drops its results).
        std::vector<ms> edits;
        // When refreshed() returns.
        ms endsAt;
    } cases[] = {
        {"its own run, another asked for as it reads", 0ms, {}, 1000ms, 60000ms, {}, 3000ms},
        {"called as a run reads, runs asked for every 2 s", 1000ms, 0ms, 2000ms, 2000ms, {}, 6000ms},
        {"its run dropped, the next kept, runs asked for every 2 s", 0ms, {}, 1000ms, 2000ms, {1500ms}, 6000ms},
        {"its run dropped and the next dropped too", 0ms, {}, {}, 0ms, {1000ms, 4000ms}, 6000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        home = temp / c.what;
        runtime->answerAll(Json::object());
        runtime->routes["cameras /native/snapshot"].delay = 3s;
        build();
        const auto start = brindle::Clock::now();
        std::optional<ms> endedAt;
        bool done = false;
        for (ms at{0}; at <= 30s && !endedAt; at += 100ms) {
            if (c.runFrom && at == *c.runFrom) request();
            if (c.requestsFrom && at >= *c.requestsFrom && (at - *c.requestsFrom) % c.every == 0ms) request();
            if (std::find(c.edits.begin(), c.edits.end(), at) != c.edits.end()) model->inventoryRevision += 1;
            if (at == c.callAt)
                brindle::spawn(io.get_executor(), [](std::shared_ptr<HomeModel> m, bool* ended) -> Task<void> {
                    co_await m->refreshed();
                    *ended = true;
                }(model, &done));
            advance(100ms);
            if (done) endedAt = std::chrono::duration_cast<ms>(brindle::Clock::now() - start);
        }
        if (!endedAt)
            ADD_FAILURE() << "refreshed() did not return within 30 s";
        else
            EXPECT_EQ(endedAt->count(), c.endsAt.count());
        advance(10s);  // the runs still queued end
        model.reset();
    }
}

TEST_F(RefreshTest, ARelinkDuringTheReadsDiscardsTheRunAndReRunsAtOnce) {
    runtime->answerAll(std::nullopt);
    build();
    refreshOnce();
    auto devices = model->devices;
    auto cards = model->localConnections;
    model->alexaFeedback["echo"] = orvello::ConfirmedState{Json{{"power", true}}, {}, {}};
    auto before = stored("snapshot");
    auto warningsBefore = model->warnings;
    hue->connected = true;
    hue->listed = {brindle::ServiceDevice("1", "Lamp", brindle::DeviceKind::light)};

    runtime->answerAll(Json{{"cameras", {{{"id", "new"}}}}, {"phase", "connected"}});
    runtime->routes["cameras /native/snapshot"].delay = 3s;
    request();
    drain();
    advance(1s);
    model->inventoryRevision += 1;  // a light relinked while the reads run
    int changesBefore = changes;
    advance(2s);

    // Discarded: nothing rebuilt, the warnings of the run before kept, one
    // change, a re-run begun.
    EXPECT_EQ(changes, changesBefore + 1);
    EXPECT_EQ(seen.back(), warningsBefore);
    EXPECT_EQ(model->devices, devices);
    EXPECT_TRUE(model->cameras.empty());
    EXPECT_EQ(model->localConnections, cards);
    EXPECT_EQ(model->alexaFeedback.size(), 1u);
    EXPECT_TRUE(model->hub()->serviceLinks().empty());
    EXPECT_EQ(stored("snapshot"), before);
    EXPECT_TRUE(model->refreshing);  // the re-run has already started
    EXPECT_EQ(runtime->asked.size(), 12u);

    advance(5s);
    EXPECT_FALSE(model->refreshing);
    EXPECT_EQ(model->cameras, (std::vector<Json>{Json{{"id", "new"}}}));
    EXPECT_EQ(model->hub()->serviceLinks().size(), 1u);
}

TEST_F(RefreshTest, ADeviceRemovedWhileARunReadsOrPollsDoesNotComeBack) {
    const Json fireTv = Json{{"id", "firetv_0123456789abcdef"}, {"provider", "firetv"}, {"available", true}};
    struct Case {
        const char* what;
        brindle::Clock::duration snapshotDelay, pollDelay;
    };
    const Case cases[] = {
        {"during the companion reads", 3s, 0s},
        {"during the hub's poll", 0s, 3s},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        home = temp / ("home-" + std::to_string(++run));  // a model of its own
        runtime->answerAll(Json::object());
        runtime->routes["cameras /native/snapshot"] = {Json{{"devices", {fireTv}}}};
        hue->connected = true;
        hue->listed = {brindle::ServiceDevice("1", "Lamp", brindle::DeviceKind::light)};
        hue->readDelay = 0s;
        build();
        refreshOnce();
        ASSERT_EQ(model->devices.size(), 2u);

        // A run whose reads still list the Fire TV.
        runtime->routes["cameras /native/snapshot"].delay = c.snapshotDelay;
        hue->readDelay = c.pollDelay;
        request();
        drain();
        advance(1s);
        ASSERT_TRUE(model->refreshing);
        // Removed as Remove does: the helper forgets it, the record goes, the
        // inventory changes and a refresh is asked for.
        runtime->routes["cameras /native/snapshot"] = {Json{{"devices", Json::array()}}};
        hue->readDelay = 0s;
        model->devices.erase(model->devices.begin());
        model->inventoryRevision += 1;
        request();
        drain();
        for (int i = 0; i < 600 && model->refreshing; ++i) advance(100ms);
        ASSERT_FALSE(model->refreshing);

        ASSERT_EQ(model->devices.size(), 1u) << model->devices.front();
        EXPECT_EQ(model->devices[0]["provider"], "hue");
        EXPECT_EQ(stored("snapshot"), steps::snapshotRecord(model->devices, model->cameras));
        model.reset();
    }
}

// The camera helper's snapshot with one WiZ lamp, on or off.
Json lampSnapshot(bool on) {
    Json record{{"id", "lamp"},
                {"provider", "wiz"},
                {"kind", "light"},
                {"name", "Lamp"},
                {"available", true},
                {"capabilities", {{"power", {{"type", "boolean"}}}}},
                {"state", {{"power", on}}}};
    return Json{{"devices", Json::array({record})}};
}

TEST_F(RefreshTest, OnlyARefreshWhoseReadsBeganAfterACommandWasAnsweredSettlesIt) {
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(true)};
    runtime->routes["cameras /native/commands"] = {Json{{"status", "adapter_acknowledged"}}};
    buildWithEnabled("lamp");

    // A refresh whose read finds the lamp off is on its way when the lamp is
    // asked to turn off.
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(false), 3s};
    request();
    drain();
    advance(1s);
    std::string requestId = command("lamp", "power", false);
    ASSERT_EQ(outcome(requestId), "checking");

    advance(2s + 100ms);
    EXPECT_EQ(model->devices[0]["state"]["power"], false);
    EXPECT_EQ(outcome(requestId), "checking") << "settled by a read taken before the command was sent";

    // The refresh the command asked for runs next and reads the lamp off.
    ASSERT_TRUE(model->refreshing);
    for (int i = 0; i < 60 && model->refreshing; ++i) advance(100ms);
    EXPECT_EQ(outcome(requestId), "confirmed");
}

TEST_F(RefreshTest, OnThenOffToALampThatAppliesTheOffThreeSecondsLateAreBothConfirmedAndTheOnNeverByTheOff) {
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(false)};
    runtime->routes["cameras /native/commands"] = {Json{{"status", "adapter_acknowledged"}}};
    buildWithEnabled("lamp");

    // Each read of the lamp takes a second. A refresh is reading the lamp
    // off when the On is answered; the lamp turns on at once.
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(false), 1s};
    request();
    advance(200ms);
    std::string on = command("lamp", "power", true);
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(true), 1s};
    // That refresh ends and runs again for the On; the Off is answered while
    // the second run reads the lamp on. The lamp applies the Off three
    // seconds after its answer.
    advance(1300ms);
    ASSERT_TRUE(model->refreshing);
    std::string off = command("lamp", "power", false);
    advance(600ms);
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_EQ(outcome(off), "checking");
    // The refresh the Off asked for reads the lamp still on.
    ASSERT_TRUE(model->refreshing);
    advance(1s);
    EXPECT_FALSE(model->refreshing);
    EXPECT_EQ(outcome(off), "checking") << "latched not confirmed on the lamp still on";

    advance(1500ms);
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(false), 1s};
    refreshOnce();
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_EQ(outcome(off), "confirmed");
    EXPECT_EQ(stored("command." + off).value_or(Json())["settled"],
              (Json{{"outcome", "confirmed"}, {"reported", false}}));
}

// A Home Assistant light's reading, on or off.
brindle::DeviceReading lightReading(bool on) {
    return brindle::DeviceReading{Json{{"on", on}}, std::nullopt, std::nullopt, std::nullopt, true};
}

// A Home Assistant whose every request takes 9.5 s, within its 10 s limit:
// its device list (two requests) and its states, so a refresh takes 28.5 s.
// A light is switched on at its server and a WiZ lamp at the camera helper
// just after a refresh began; both change at once. The light's states are
// read after its answer within that refresh, which confirms it; the lamp is
// read only by the next refresh, which begins 26.8 s after its answer and
// ends at 55.3 s: the lamp's time runs out meanwhile, and that refresh
// decides.
TEST_F(RefreshTest, ACommandAnsweredJustAfterASlowRefreshBeganIsConfirmedByTheReadsBegunAfterItsAnswer) {
    const std::string hall = orvello::stableDeviceId("homeassistant", "light.hall");
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(false)};
    runtime->routes["cameras /native/commands"] = {Json{{"status", "adapter_acknowledged"}}};
    homeAssistant->connected = true;
    homeAssistant->listed = {brindle::ServiceDevice("light.hall", "Hall", brindle::DeviceKind::light)};
    homeAssistant->readings["light.hall"] = lightReading(false);
    buildWithEnabled({"lamp", hall});
    homeAssistant->listDelay = 19s;
    homeAssistant->readDelay = 9500ms;
    auto at = brindle::Clock::now();
    auto until = [&](brindle::Clock::duration moment) { advance(at + moment - brindle::Clock::now()); };

    request();
    drain();
    until(700ms);
    std::string hallOn = command(hall, "power", true);  // its server answers in a second
    until(1700ms);
    std::string lampOn = command("lamp", "power", true);
    ASSERT_EQ(outcome(hallOn), "checking");
    ASSERT_EQ(outcome(lampOn), "checking");
    homeAssistant->readings["light.hall"] = lightReading(true);
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(true)};

    until(28400ms);
    ASSERT_TRUE(model->refreshing);
    EXPECT_EQ(outcome(hallOn), "checking");
    until(28600ms);
    EXPECT_EQ(outcome(hallOn), "confirmed") << "its states were read 17.3 s after its answer";
    EXPECT_EQ(outcome(lampOn), "checking");
    ASSERT_TRUE(model->refreshing) << "the refresh the commands asked for";

    until(1700ms + HomeModel::kFeedbackLimit + 100ms);
    EXPECT_EQ(outcome(lampOn), "checking") << "settled while the refresh that read it was under way";
    until(56900ms);
    EXPECT_EQ(outcome(lampOn), "checking");
    until(57100ms);
    EXPECT_FALSE(model->refreshing);
    EXPECT_EQ(outcome(lampOn), "confirmed");
    EXPECT_EQ(stored("command." + lampOn).value_or(Json())["settled"],
              (Json{{"outcome", "confirmed"}, {"reported", true}}));
    EXPECT_EQ(stored("command." + hallOn).value_or(Json())["settled"],
              (Json{{"outcome", "confirmed"}, {"reported", true}}));
}

// A slow Home Assistant beside a Hue bridge: their device lists take 26.5 s,
// the light's states 9.5 s more, so the refresh under way when a light is
// switched on reads it 24.8 s after its answer and ends 34.3 s after it. It
// decides as it ends, however it ends: never at 30 s and never later.
TEST_F(RefreshTest, TheRefreshThatReadACommandsDeviceInTimeDecidesItsOutcomeAsItEndsHoweverItEnds) {
    const std::string hall = orvello::stableDeviceId("homeassistant", "light.hall");
    struct Case {
        const char* what;
        bool lightTurnsOn;
        bool dropped;    // the device list is edited while it reads
        bool cancelled;  // its task is cancelled at 33 s
        const char* outcome;
        Json reported;  // null: none
    } cases[] = {
        {"the light stays off", false, false, false, "unconfirmed", false},
        {"the light turns on", true, false, false, "confirmed", true},
        {"its results are dropped", true, true, false, "unconfirmed", Json()},
        {"its task is cancelled", true, false, true, "unconfirmed", Json()},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        home = temp / ("home-" + std::to_string(++run));
        homeAssistant->connected = true;
        homeAssistant->listed = {brindle::ServiceDevice("light.hall", "Hall", brindle::DeviceKind::light)};
        homeAssistant->readings["light.hall"] = lightReading(false);
        homeAssistant->listDelay = 0s;
        homeAssistant->readDelay = 0s;
        hue->connected = true;
        hue->listed = {brindle::ServiceDevice("1", "Lamp", brindle::DeviceKind::light)};
        hue->listDelay = 0s;
        buildWithEnabled({hall});
        homeAssistant->listDelay = 19s;
        hue->listDelay = 7500ms;
        homeAssistant->readDelay = 9500ms;
        auto at = brindle::Clock::now();
        auto until = [&](brindle::Clock::duration moment) { advance(at + moment - brindle::Clock::now()); };

        auto refresh = brindle::spawn(io.get_executor(),
                                      [](std::shared_ptr<HomeModel> m) -> Task<void> { co_await m->refresh(); }(model));
        drain();
        until(700ms);
        std::string on = command(hall, "power", true);
        until(1700ms);
        ASSERT_EQ(outcome(on), "checking");
        if (c.lightTurnsOn) homeAssistant->readings["light.hall"] = lightReading(true);

        until(30s);
        if (c.dropped) model->inventoryRevision += 1;
        until(1700ms + HomeModel::kFeedbackLimit + 100ms);
        EXPECT_EQ(outcome(on), "checking") << "settled before the refresh that read it ended";
        if (c.cancelled) {
            until(33s);
            refresh.cancel();
            drain();
            EXPECT_FALSE(refresh.running());
        } else {
            until(35900ms);
            EXPECT_EQ(outcome(on), "checking");
            until(36100ms);
        }
        EXPECT_EQ(outcome(on), c.outcome);
        Json settled{{"outcome", c.outcome}};
        if (!c.reported.is_null()) settled["reported"] = c.reported;
        EXPECT_EQ(stored("command." + on).value_or(Json())["settled"], settled);
        // Whatever runs next reads too late to change it.
        homeAssistant->readings["light.hall"] = lightReading(true);
        homeAssistant->listDelay = 0s;
        hue->listDelay = 0s;
        homeAssistant->readDelay = 0s;
        for (int i = 0; i < 60 && model->refreshing; ++i) advance(1s);
        refreshOnce();
        EXPECT_EQ(outcome(on), c.outcome);
        model.reset();
    }
}

// A Smart Life air conditioner driven through an infrared remote: none of
// its controls is ever reported, and a read that fails does not change that.
TEST_F(RefreshTest, AnInfraredUnitsControlsStayUnreportedWhenTheCloudsStatusReadFails) {
    const std::string unit = orvello::stableDeviceId("smartlife", "ir-1");
    const brindle::CodeSet remote{"PowerOn", "PowerOff", "M", "F", "T"};
    mapper = brindle::TuyaMapper::standard();
    smartLife->configured = true;
    smartLife->records = {Json{{"id", "ir-1"},
                               {"name", "Bedroom"},
                               {"category", "infrared_ac"},
                               {"codes", Json(std::vector<std::string>(remote.begin(), remote.end()))}}};
    smartLife->codes["ir-1"] = remote;
    smartLife->points["ir-1"] = Json::array({{{"code", "power"}, {"value", false}}});
    buildWithEnabled(unit);
    auto record = [&] {
        for (const auto& device : model->devices)
            if (device["id"] == unit) return device;
        return Json();
    };
    auto unreported = [&] {
        std::set<std::string> marked, all;
        const Json capabilities = record()["capabilities"];
        for (const auto& [control, descriptor] : capabilities.items()) {
            all.insert(control);
            if (descriptor.value("reported", true) == false) marked.insert(control);
        }
        EXPECT_EQ(marked, all) << "a control of the unit is checked: " << capabilities.dump();
        return marked;
    };
    ASSERT_EQ(record()["available"], true);
    EXPECT_EQ(unreported(), (std::set<std::string>{"power", "mode", "fan"}));

    // The status read fails: the unit is not available, and its marks stay,
    // also in the record the next start reads.
    smartLife->statusFailure = "The Smart Life cloud did not answer.";
    refreshOnce();
    EXPECT_EQ(record()["available"], false);
    EXPECT_EQ(unreported(), (std::set<std::string>{"power"}));
    const Json saved = stored("snapshot").value_or(Json());
    for (const auto& device : saved["devices"])
        if (device["id"] == unit) EXPECT_EQ(device["capabilities"]["power"].value("reported", true), false);

    // A read that brings its state but not its features: a command sent then
    // is settled by its answer.
    smartLife->statusFailure.reset();
    smartLife->codes.erase("ir-1");
    refreshOnce();
    ASSERT_EQ(record()["available"], true);
    EXPECT_EQ(unreported(), (std::set<std::string>{"power"}));
    std::string on = command(unit, "power", true);
    advance(3s);  // the remote's key, sent in a second
    EXPECT_EQ(outcome(on), "answered");
    EXPECT_EQ(stored("command." + on).value_or(Json())["settled"], (Json{{"outcome", "answered"}}));
}

TEST_F(RefreshTest, AnApplianceAnswerAtTwentySecondsCountsAndACameraReadAtFiveFails) {
    runtime->routes["cameras /native/snapshot"] = {Json{{"devices", {{{"id", "washer"}}}}}, 20s};
    runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", {{{"id", "late"}}}}}, 5s};
    build();
    model->cameras = {Json{{"id", "kept"}}};
    request();
    drain();
    advance(19s);
    EXPECT_TRUE(model->refreshing);
    advance(2s);
    ASSERT_FALSE(model->refreshing);
    EXPECT_EQ(model->devices, (std::vector<Json>{Json{{"id", "washer"}}}));
    EXPECT_EQ(model->cameras, (std::vector<Json>{Json{{"id", "kept"}}}));
    EXPECT_EQ(model->warnings, std::vector<std::string>{steps::kCameraWarning});
}

TEST_F(RefreshTest, TheSnapshotsRecordingCountIsKeptWithItsListUnlessTheHelperCountedLaterSinceThen) {
    // The health check's reading before the refresh, the snapshot's answer,
    // and the count the quit guard then reads.
    struct Case {
        const char* what;
        std::int64_t heldCount;
        std::optional<std::int64_t> heldAt;
        Json snapshot;
        std::int64_t expected;
    };
    const Json saved = Json::array({Json{{"id", "clip"}, {"status", "saved"}}});
    const Case cases[] = {
        {"the clip ended after the last health check", 1, 100,
         Json{{"recordings", saved}, {"activeRecordings", 0}, {"recordingsReadAt", 200}}, 0},
        {"a health check counted a new recording after the snapshot", 1, 300,
         Json{{"recordings", saved}, {"activeRecordings", 0}, {"recordingsReadAt", 200}}, 1},
        {"a snapshot without a count leaves the health reading", 1, 100, Json{{"recordings", saved}}, 1},
        {"a reading without a time is replaced", 2, std::nullopt,
         Json{{"recordings", saved}, {"activeRecordings", 0}, {"recordingsReadAt", 200}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime = std::make_shared<RuntimeDouble>();
        runtime->answerAll(Json::object());
        runtime->routes["cameras /native/snapshot"] = {c.snapshot};
        runtime->noteActiveRecordings(c.heldCount, c.heldAt);
        build();
        refreshOnce();
        ASSERT_EQ(model->recordings.size(), 1u);
        EXPECT_EQ(runtime->activeRecordings(), c.expected);
    }
    // A snapshot that fails changes no count.
    runtime = std::make_shared<RuntimeDouble>();
    runtime->answerAll(std::nullopt);
    runtime->noteActiveRecordings(1, 100);
    build();
    refreshOnce();
    EXPECT_EQ(runtime->activeRecordings(), 1);
}

TEST_F(RefreshTest, EveryFailingSourceWarnsInItsOrderAndTheOldStateIsKept) {
    runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", {{{"id", "cam"}}}}}};
    runtime->routes["cameras /native/snapshot"] = {
        Json{{"devices", {{{"id", "tv"}, {"available", true}}}}, {"recordings", {{{"id", "rec"}}}}}};
    runtime->routes["alexa /status"] = {Json{{"phase", "connected"}}};
    runtime->routes["cameras /v1/tapo/status"] = {Json{{"accountSaved", true}}};
    hue->connected = true;
    hue->listed = {brindle::ServiceDevice("1", "Lamp", brindle::DeviceKind::light)};
    build();
    refreshOnce();
    auto cards = model->localConnections;
    ASSERT_EQ(cards.size(), 4u);
    model->alexaFeedback["echo"] = orvello::ConfirmedState{Json{{"power", true}}, {}, {}};

    runtime->answerAll(std::nullopt);
    hue->listFailure = "The bridge did not answer.";
    homeAssistant->connected = true;
    homeAssistant->listFailure = "Home Assistant refused the token.";
    refreshOnce();

    EXPECT_EQ(model->warnings,
              (std::vector<std::string>{steps::kCameraWarning, steps::kApplianceWarning, steps::kAlexaWarning,
                                        "homeassistant: Home Assistant refused the token.",
                                        "hue: The bridge did not answer."}));
    EXPECT_EQ(model->cameras, (std::vector<Json>{Json{{"id", "cam"}}}));
    EXPECT_EQ(model->recordings, (std::vector<Json>{Json{{"id", "rec"}}}));
    EXPECT_EQ(model->localConnections, cards);
    EXPECT_TRUE(model->alexaFeedback.empty());
    // Everything of the last run stays, unavailable, in its order.
    ASSERT_EQ(model->devices.size(), 2u);
    EXPECT_EQ(model->devices[0]["id"], "tv");
    EXPECT_EQ(model->devices[1]["id"], orvello::stableDeviceId("hue", "1"));
    for (const auto& device : model->devices) EXPECT_EQ(device["available"], false);
    EXPECT_EQ(stored("snapshot")->at("devices"), Json(model->devices));
}

TEST_F(RefreshTest, ACompanionThatIsNotPackagedIsNeitherReadNorWarnedAboutWhileAPackagedOneThatFailsWarns) {
    struct Case {
        const char* camerasStatus;
        const char* alexaStatus;
        std::vector<std::string> asked;  // component and path
        std::vector<std::string> warnings;
    };
    const std::vector<std::string> cameraReads = {"cameras /v1/cameras", "cameras /native/snapshot",
                                                  "cameras /v1/tapo/status"};
    const Case cases[] = {
        {"Ready", "Runtime not packaged", cameraReads, {steps::kCameraWarning, steps::kApplianceWarning}},
        {"Runtime not packaged", "Connecting", {"alexa /status"}, {steps::kAlexaWarning}},
        {"Runtime not packaged", "Runtime not packaged", {}, {}},
        {"Starting",
         "Starting",
         {cameraReads[0], cameraReads[1], "alexa /status", cameraReads[2]},
         {steps::kCameraWarning, steps::kApplianceWarning, steps::kAlexaWarning}},
    };
    build();
    refreshOnce();
    auto cards = model->localConnections;
    auto cameras = model->cameras;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.camerasStatus) + " / " + c.alexaStatus);
        runtime->texts = {{"cameras", c.camerasStatus}, {"alexa", c.alexaStatus}};
        runtime->answerAll(std::nullopt);
        runtime->asked.clear();
        refreshOnce();
        EXPECT_EQ(askedRoutes(), c.asked);
        EXPECT_EQ(model->warnings, c.warnings);
        EXPECT_EQ(model->localConnections, cards);
        EXPECT_EQ(model->cameras, cameras);
    }
}

TEST_F(RefreshTest, ACompanionNotYetReadySinceTheStartIsNotReadNorWarnedAboutWhileAFailedReadAfterItsReadyWarns) {
    // Neither companion has been ready since the start; the home keeps what
    // its last run saw: a camera and the camera helper's television.
    runtime = std::make_shared<RuntimeDouble>(std::vector<std::string>{});
    runtime->answerAll(std::nullopt);
    build();
    const std::vector<Json> cameras = {Json{{"id", "porch"}}};
    model->cameras = cameras;
    model->devices = {Json{{"id", "tv"}, {"provider", "firetv"}, {"available", false}}};
    // What the supervisor says of a companion before its first "Ready", and
    // of one that cannot start at all.
    for (const char* status : {"Starting", "Opening saved connection", "Connecting", "Restarting shortly",
                               "Private folder cannot be used; check that it is yours",
                               "Another runtime is using this port", "Saved access needs approval"}) {
        SCOPED_TRACE(status);
        runtime->texts = {{"cameras", status}, {"alexa", status}};
        runtime->asked.clear();
        refreshOnce();
        EXPECT_EQ(askedRoutes(), std::vector<std::string>{});
        EXPECT_EQ(model->warnings, std::vector<std::string>{});
        EXPECT_EQ(model->cameras, cameras);
        ASSERT_EQ(model->devices.size(), 1u);
        EXPECT_EQ(model->devices[0]["id"], "tv");
        EXPECT_TRUE(model->localConnections.empty());
    }

    // The camera helper's first "Ready" brings a refresh that reads it (the
    // voice bridge, still starting, is not read): its failed reads now warn,
    // and what they would replace stays.
    runtime->asked.clear();
    runtime->becomeReady("cameras");
    drain();
    for (int i = 0; i < 600 && model->refreshing; ++i) advance(100ms);
    ASSERT_FALSE(model->refreshing) << "the refresh did not end";
    EXPECT_EQ(askedRoutes(),
              (std::vector<std::string>{"cameras /v1/cameras", "cameras /native/snapshot", "cameras /v1/tapo/status"}));
    EXPECT_EQ(model->warnings, (std::vector<std::string>{steps::kCameraWarning, steps::kApplianceWarning}));
    EXPECT_EQ(model->cameras, cameras);

    // Once it answers, its lists and cards are its own.
    runtime->answerAll(Json::object());
    refreshOnce();
    EXPECT_EQ(model->warnings, std::vector<std::string>{});
    EXPECT_TRUE(model->cameras.empty());
    EXPECT_TRUE(model->localConnections.contains("firetv"));
    EXPECT_FALSE(model->localConnections.contains("alexa"));
}

// The pages say why the camera helper's clips are not listed: the state
// tells why its latest read of them failed, from that read's end until one
// answers; a helper not yet read has no such sentence.
TEST_F(RefreshTest, TheStateTellsWhyTheCameraHelpersLatestReadOfItsListFailedUntilOneAnswers) {
    runtime = std::make_shared<RuntimeDouble>(std::vector<std::string>{});
    runtime->answerAll(Json::object());
    runtime->routes["cameras /native/snapshot"] = {std::nullopt};
    build();
    const auto told = [&] { return model->snapshot().value("helperReadFailure", Json()); };
    refreshOnce();
    EXPECT_EQ(told(), Json()) << "a helper still starting was not read";

    struct Read {
        const char* what;
        RuntimeDouble::Route snapshot;
        Json failure;  // null: none told
    };
    const Read reads[] = {
        {"refused", {std::nullopt}, "The device service could not complete this request."},
        {"no answer within its limit", {Json::object(), 30s}, "The request timed out."},
        {"answered", {Json::object()}, Json()},
        {"refused again, the list read before", {std::nullopt}, "The device service could not complete this request."},
    };
    // Its first "Ready" brings a refresh of its own, whose read is refused.
    runtime->routes["cameras /native/snapshot"] = reads[0].snapshot;
    runtime->becomeReady("cameras");
    drain();
    for (int i = 0; i < 600 && model->refreshing; ++i) advance(100ms);
    ASSERT_FALSE(model->refreshing);
    for (const auto& read : reads) {
        SCOPED_TRACE(read.what);
        runtime->routes["cameras /native/snapshot"] = read.snapshot;
        // What the last read told stays while this one reads.
        Json before = told();
        request();
        drain();
        advance(1s);
        if (model->refreshing) EXPECT_EQ(told(), before);
        for (int i = 0; i < 600 && model->refreshing; ++i) advance(100ms);
        ASSERT_FALSE(model->refreshing);
        EXPECT_EQ(told(), read.failure);
    }
}

TEST_F(RefreshTest, AWarningStaysShownWhileTheNextRunReadsAndGoesOnlyWhenThatRunsReadsSucceed) {
    // The camera helper does not answer: the first run warns.
    runtime->answerAll(std::nullopt);
    build();
    refreshOnce();
    const std::vector<std::string> warned = {steps::kCameraWarning, steps::kApplianceWarning, steps::kAlexaWarning};
    ASSERT_EQ(model->warnings, warned);

    // The next run still finds it silent, and reads slowly: a push made while
    // it reads shows the warnings, not an empty list that comes and goes.
    runtime->routes["cameras /native/snapshot"].delay = 4s;
    request();
    drain();
    advance(2s);
    ASSERT_TRUE(model->refreshing);
    EXPECT_EQ(model->snapshot()["warnings"], Json(warned));
    advance(3s);
    ASSERT_FALSE(model->refreshing);
    EXPECT_EQ(model->warnings, warned);

    // Once the helper answers again, the run that read it takes them away,
    // and only when its reads have ended.
    runtime->answerAll(Json::object());
    runtime->routes["cameras /native/snapshot"].delay = 4s;
    request();
    drain();
    advance(2s);
    EXPECT_EQ(model->warnings, warned);
    advance(3s);
    ASSERT_FALSE(model->refreshing);
    EXPECT_EQ(model->warnings, std::vector<std::string>{});
}

TEST_F(RefreshTest, AnOutcomeTheStoreRefusedStaysWarnedOfThroughRunsWhoseWarningsReplaceTheLastUntilItIsSaved) {
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(true)};
    runtime->routes["cameras /native/commands"] = {Json{{"status", "adapter_acknowledged"}}};
    buildWithEnabled("lamp");
    const fs::path store = home / HomeModel::kStoreFile;
    storagetest::executeOnStore(
        store,
        "CREATE TRIGGER refuse BEFORE UPDATE ON records WHEN old.id LIKE 'command.%' AND "
        "CAST(new.body AS TEXT) LIKE '%\"settled\"%' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::string requestId = command("lamp", "power", false);
    runtime->routes["cameras /native/snapshot"] = {lampSnapshot(false)};
    refreshOnce();
    ASSERT_EQ(outcome(requestId), "confirmed");
    const std::string warning = model->outcomeWarning();
    ASSERT_NE(warning, "");
    EXPECT_EQ(model->warnings, std::vector<std::string>{warning});

    // A run whose companions fail, while the store still refuses: its
    // warnings take the place of the last run's, the outcome's stays.
    runtime->answerAll(std::nullopt);
    refreshOnce();
    EXPECT_EQ(model->warnings, (std::vector<std::string>{steps::kCameraWarning, steps::kApplianceWarning,
                                                         steps::kAlexaWarning, warning}));

    // The store takes the write again: the next run saves it, and the
    // warning goes.
    storagetest::executeOnStore(store, "DROP TRIGGER refuse;");
    runtime->answerAll(Json::object());
    refreshOnce();
    EXPECT_EQ(model->warnings, std::vector<std::string>{});
    EXPECT_EQ(stored("command." + requestId).value_or(Json())["settled"],
              (Json{{"outcome", "confirmed"}, {"reported", false}}));
}

TEST_F(RefreshTest, AFailingSnapshotWriteGivesOneWarningAndKeepsTheOldRecord) {
    build();
    refreshOnce();
    auto before = stored("snapshot");
    ASSERT_TRUE(before);

    // An appliance too large for the store.
    runtime->routes["cameras /native/snapshot"] = {
        Json{{"devices", {{{"id", "big"}, {"name", std::string(4'200'000, 'x')}}}}}};
    refreshOnce();
    EXPECT_EQ(model->warnings, std::vector<std::string>{steps::kSnapshotWarning});
    EXPECT_EQ(model->devices.size(), 1u);
    EXPECT_EQ(stored("snapshot"), before);
}

TEST_F(RefreshTest, ARunThatFindsTheListsAsTheyWereWritesNoSnapshotRecordAndOneAfterAnyOtherWriteDoes) {
    runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", {{{"id", "cam-1"}}}}}};
    build();
    refreshOnce();
    auto written = steps::snapshotRecord(model->devices, model->cameras);
    ASSERT_EQ(stored("snapshot"), written);

    // A mark in the record shows whether a run wrote it again.
    const Json mark{{"devices", Json::array()}, {"cameras", Json::array()}, {"mark", true}};
    model->database()->write("snapshot", mark);
    refreshOnce();
    refreshOnce();
    EXPECT_EQ(stored("snapshot"), mark) << "a run that found nothing new wrote the record";

    // The lists changed: written.
    runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", {{{"id", "cam-1"}}, {{"id", "cam-2"}}}}}};
    refreshOnce();
    EXPECT_EQ(stored("snapshot"), steps::snapshotRecord(model->devices, model->cameras));

    // A removal writes the record without the camera; a run that lists it
    // again writes it back, though that is what the last run wrote.
    model->removeListed("cam-2");
    EXPECT_EQ(stored("snapshot"), written);
    refreshOnce();
    EXPECT_EQ(stored("snapshot"), steps::snapshotRecord(model->devices, model->cameras));
    EXPECT_EQ(model->cameras.size(), 2u);

    // Written by other means (a relink's transaction): the next run writes.
    model->database()->write("snapshot", mark);
    model->snapshotReplaced();
    refreshOnce();
    EXPECT_EQ(stored("snapshot"), steps::snapshotRecord(model->devices, model->cameras));
}

TEST_F(RefreshTest, AnIdlessApplianceOverThreeRefreshesLeavesExactlyOneRecord) {
    runtime->routes["cameras /native/snapshot"] = {Json{{"devices", {{{"name", "Remote"}}}}}};
    build();
    for (int run = 0; run < 3; ++run) refreshOnce();
    EXPECT_EQ(model->devices, (std::vector<Json>{Json{{"name", "Remote"}}}));
    EXPECT_EQ(stored("snapshot")->at("devices"), Json::array({Json{{"name", "Remote"}}}));
}

TEST_F(RefreshTest, AVanishedDeviceStaysUnavailableUntilListedAgain) {
    hue->connected = true;
    hue->listed = {brindle::ServiceDevice("1", "Lamp", brindle::DeviceKind::light),
                   brindle::ServiceDevice("2", "Desk", brindle::DeviceKind::light)};
    hue->readings["1"] = brindle::DeviceReading{Json{{"on", true}}, std::nullopt, std::nullopt, std::nullopt, true};
    hue->readings["2"] = hue->readings["1"];
    build();
    refreshOnce();
    ASSERT_EQ(model->devices.size(), 2u);

    hue->listed.pop_back();
    refreshOnce();
    refreshOnce();
    ASSERT_EQ(model->devices.size(), 2u);
    EXPECT_EQ(model->devices[1]["name"], "Desk");
    EXPECT_EQ(model->devices[1]["available"], false);
    EXPECT_EQ(model->devices[1]["state"], (Json{{"power", true}}));

    hue->listed.push_back(brindle::ServiceDevice("2", "Desk lamp", brindle::DeviceKind::light));
    refreshOnce();
    ASSERT_EQ(model->devices.size(), 2u);
    EXPECT_EQ(model->devices[1]["name"], "Desk lamp");
    EXPECT_EQ(model->devices[1]["available"], true);
}

}  // namespace
// The record of `id` as the pages are shown it.
Json shownDevice(const HomeModel& model, const std::string& id) {
    const Json state = model.snapshot();
    for (const auto& device : state["devices"])
        if (device.value("id", "") == id) return device;
    return nullptr;
}

TEST_F(RefreshTest, ASavedDeviceOfACompanionThatCannotBeAskedIsReadOnceARunHasEndedAndSaysWhyWithItsStatus) {
    // The last start saw a WiZ light (read through the camera helper) and a
    // voice-assistant plug; at this start the helper waits for access to
    // its key and this build has no voice bridge.
    runtime = std::make_shared<RuntimeDouble>(std::vector<std::string>{});
    runtime->answerAll(Json::object());
    runtime->texts = {{"cameras", "Saved access needs approval"}, {"alexa", "Runtime not packaged"}};
    buildWithCached(Json::array({Json{{"id", "desk"}, {"provider", "wiz"}, {"available", true}},
                                 Json{{"id", "plug"}, {"provider", "alexa"}, {"available", true}},
                                 Json{{"id", "lamp"}, {"provider", "hue"}, {"available", true}}}),
                    Json::array({Json{{"id", "cam_porch"}, {"name", "Porch cam"}, {"kind", "rtsp"}}}));
    const auto unread = [&] { return model->snapshot()["unreadSources"]; };
    const auto why = [&](const std::string& id) { return shownDevice(*model, id).value("message", ""); };
    // The porch camera, watched through the helper, says why it cannot be
    // used as long as the helper is not ready.
    const auto cameraWhy = [&] { return model->snapshot()["cameras"][0].value("message", ""); };
    EXPECT_EQ(unread(), Json::array({"alexa", "hue", "wiz"}));
    EXPECT_EQ(why("desk"), "") << "not read yet: nothing is said before a run has ended";
    EXPECT_EQ(cameraWhy(), "Camera helper: Saved access needs approval.");

    for (int run = 0; run < 3; ++run) {
        refreshOnce();
        EXPECT_EQ(unread(), Json::array()) << "run " << run;
        EXPECT_EQ(shownDevice(*model, "desk")["available"], false);
        EXPECT_EQ(why("desk"), "Camera helper: Saved access needs approval.");
        EXPECT_EQ(why("plug"), "Alexa bridge: Not included in this build.");
        EXPECT_EQ(why("lamp"), "Philips Hue is not connected.");
    }
    EXPECT_EQ(model->devices[0].count("message"), 0u) << "the companion's status is not kept in the record";
    EXPECT_EQ(cameraWhy(), "Camera helper: Saved access needs approval.");
    EXPECT_EQ(model->cameras[0].count("message"), 0u);

    // Access approved: the helper starts, and the light says so as it does,
    // without waiting for a run.
    runtime->texts["cameras"] = "Starting";
    EXPECT_EQ(why("desk"), "Camera helper: Starting.");
    EXPECT_EQ(cameraWhy(), "Camera helper: Starting.");
    refreshOnce();
    EXPECT_EQ(unread(), Json::array()) << "once read, a source is never unread again";
    EXPECT_EQ(why("desk"), "Camera helper: Starting.");

    // Ready: its read is on its way until the run its "Ready" queued reads
    // what it lists.
    runtime->routes["cameras /native/snapshot"] = {Json{{"devices", Json::array()}}, 3s};
    runtime->becomeReady("cameras");
    EXPECT_EQ(why("desk"), "Reading the camera helper's devices…");
    EXPECT_EQ(cameraWhy(), "") << "a ready helper serves its cameras";
    drain();
    ASSERT_TRUE(model->refreshing);
    advance(2s);
    EXPECT_EQ(why("desk"), "Reading the camera helper's devices…");
    EXPECT_EQ(cameraWhy(), "") << "a ready helper serves its cameras";
    drain();
    for (int i = 0; i < 600 && model->refreshing; ++i) advance(100ms);
    ASSERT_FALSE(model->refreshing);
    EXPECT_EQ(why("desk"), "The camera helper no longer lists this device.");
    EXPECT_EQ(why("plug"), "Alexa bridge: Not included in this build.");
}

TEST_F(RefreshTest, OnlyACompanionStartingForTheFirstTimeKeepsItsSavedDevicesNotReadYet) {
    const std::vector<std::pair<std::string, bool>> statuses = {
        {"Starting", true},
        {"Opening saved connection", true},
        {"Connecting", true},
        {"Saved access needs approval", false},
        {"Runtime not packaged", false},
        {"Runtime files missing", false},
        {"Could not start; check Keychain access", false},
        {"Private folder cannot be used; check that it is yours", false},
        {"Another runtime is using this port", false},
        {"Restarting shortly", false},
        {"Recovering local service", false},
    };
    for (const auto& [status, starting] : statuses) {
        testsupport::TempDir folder;
        home = folder / "home";
        runtime = std::make_shared<RuntimeDouble>(std::vector<std::string>{"alexa"});
        runtime->answerAll(Json::object());
        runtime->texts = {{"cameras", status}, {"alexa", "Ready"}};
        buildWithCached(Json::array({Json{{"id", "tv"}, {"provider", "firetv"}, {"available", true}}}));
        refreshOnce();
        EXPECT_EQ(model->snapshot()["unreadSources"], starting ? Json::array({"firetv"}) : Json::array()) << status;
        EXPECT_EQ(shownDevice(*model, "tv").value("message", ""),
                  starting ? "" : orvello::companionSentence("cameras", status))
            << status;
        model.reset();
    }
}

TEST_F(RefreshTest, AHubDeviceThatCannotBeUsedSaysWhatItsSourceToldOfIt) {
    homeAssistant->connected = true;
    brindle::ServiceDevice off("light.porch", "Porch", brindle::DeviceKind::light);
    off.online = false;
    homeAssistant->listed = {brindle::ServiceDevice("light.hall", "Hall", brindle::DeviceKind::light), off};
    homeAssistant->readings["light.hall"] =
        brindle::DeviceReading{Json{{"on", true}}, std::nullopt, std::nullopt, std::nullopt, true};
    build();
    const std::string hall = orvello::stableDeviceId("homeassistant", "light.hall");
    const std::string porch = orvello::stableDeviceId("homeassistant", "light.porch");
    const auto why = [&](const std::string& id) { return shownDevice(*model, id).value("message", ""); };
    refreshOnce();
    EXPECT_EQ(shownDevice(*model, hall)["available"], true);
    EXPECT_EQ(why(hall), "");
    EXPECT_EQ(why(porch), "Home Assistant reports it unavailable.");

    // Listed, but not read: the server's read of the states fails, leaves
    // the light out, or finds it unavailable since it was listed.
    homeAssistant->readFailure = "Home Assistant at http://ha.local:8123 did not answer: timed out";
    refreshOnce();
    EXPECT_EQ(shownDevice(*model, hall)["available"], false);
    EXPECT_EQ(why(hall), "Home Assistant at http://ha.local:8123 did not answer: timed out.");
    EXPECT_EQ(why(porch), "Home Assistant reports it unavailable.");
    homeAssistant->readFailure.reset();
    homeAssistant->readings.erase("light.hall");
    refreshOnce();
    EXPECT_EQ(why(hall), "Home Assistant gave no reading of it.");
    homeAssistant->readings["light.hall"] =
        brindle::DeviceReading{Json{{"on", true}}, std::nullopt, std::nullopt, std::nullopt, false};
    refreshOnce();
    EXPECT_EQ(why(hall), "Home Assistant reports it unavailable.");
    homeAssistant->readings["light.hall"].online = true;
    refreshOnce();
    EXPECT_EQ(shownDevice(*model, hall)["available"], true);
    EXPECT_EQ(why(hall), "");

    // The server lists the hall light no more: kept, unavailable, saying so.
    homeAssistant->listed.erase(homeAssistant->listed.begin());
    refreshOnce();
    EXPECT_EQ(shownDevice(*model, hall)["available"], false);
    EXPECT_EQ(why(hall), "Home Assistant no longer lists this device.");
    EXPECT_EQ(why(porch), "Home Assistant reports it unavailable.");

    homeAssistant->listFailure = "The server did not answer";
    refreshOnce();
    EXPECT_EQ(why(hall), "Home Assistant: The server did not answer.");
    EXPECT_EQ(why(porch), "Home Assistant: The server did not answer.");

    homeAssistant->listFailure.reset();
    homeAssistant->connected = false;
    refreshOnce();
    EXPECT_EQ(why(hall), "Home Assistant is not connected.");

    // Listed and read again: nothing left to say.
    homeAssistant->connected = true;
    homeAssistant->listed = {brindle::ServiceDevice("light.hall", "Hall", brindle::DeviceKind::light)};
    refreshOnce();
    EXPECT_EQ(shownDevice(*model, hall)["available"], true);
    EXPECT_EQ(why(hall), "");
}

TEST_F(RefreshTest, TheSourcesOfTheCachedDevicesStayUnreadUntilARunKeepsWhatItReadOfThem) {
    // The last start saw a Hue lamp, the camera helper's Fire TV and a
    // voice-assistant plug; since this start neither companion has been
    // ready, and the Hue bridge is not connected (its listing fails).
    runtime = std::make_shared<RuntimeDouble>(std::vector<std::string>{});
    runtime->answerAll(Json::object());
    buildWithCached(Json::array({Json{{"id", "lamp"}, {"provider", "hue"}, {"available", true}},
                                 Json{{"id", "tv"}, {"provider", "firetv"}, {"available", true}},
                                 Json{{"id", "plug"}, {"provider", "alexa"}, {"available", true}}}));
    const auto unread = [&] { return model->snapshot()["unreadSources"]; };
    EXPECT_EQ(unread(), Json::array({"alexa", "firetv", "hue"}));

    // The hub's sources are read by every run, a failed listing too: its
    // devices are unavailable because the read said so.
    refreshOnce();
    EXPECT_EQ(model->devices[0]["available"], false);
    EXPECT_EQ(unread(), Json::array({"alexa", "firetv"})) << "only the companions not asked stay unread";

    // The camera helper's first run is dropped (a light relinked while it
    // read): what the state shows was not read, until the run after it.
    runtime->routes["cameras /native/snapshot"].delay = 3s;
    runtime->becomeReady("cameras");
    drain();
    advance(1s);
    ASSERT_TRUE(model->refreshing);
    model->inventoryRevision += 1;
    int changesBefore = changes;
    advance(2s);
    ASSERT_EQ(changes, changesBefore + 1) << "the dropped run did not end";
    EXPECT_EQ(unread(), Json::array({"alexa", "firetv"})) << "a dropped run read nothing that shows";
    for (int i = 0; i < 600 && model->refreshing; ++i) advance(100ms);
    ASSERT_FALSE(model->refreshing);
    EXPECT_EQ(unread(), Json::array({"alexa"}));

    runtime->becomeReady("alexa");
    drain();
    for (int i = 0; i < 600 && model->refreshing; ++i) advance(100ms);
    ASSERT_FALSE(model->refreshing);
    EXPECT_EQ(unread(), Json::array());
}

}  // namespace refreshtest
