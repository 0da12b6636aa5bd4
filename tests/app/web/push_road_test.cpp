// The pushes of the real home model's hosts, made from the parts its change
// ledger names, against the whole comparison: a home read by the real
// refresh from the doubles of its sources (Home Assistant lights, a WiZ lamp
// and a camera of the camera helper with its clips, a voice-assistant plug),
// with a main window, a camera window and a quick panel attached, each in
// the checking mode (every change it makes is also made by comparing whole
// states, and must be the same), and each page laying what it is sent as
// the pages' store does. Along a person's day: commands sent, answered,
// confirmed and not, settled ones leaving their records, Activity full and
// pushing its oldest lines out, refreshes that add, change and remove
// devices, settings saved (one malformed, one renaming a record), warnings
// coming and going, an action under way (a hub's card changing meanwhile),
// a clip recording, a confirmed state expiring, a removal, a quick panel
// shown again after it missed all that, and a page that asks for the state
// again half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/dispatch/page_actions.h"
#include "app/model/device_identifier.h"
#include "app/web/home_model_pages.h"
#include "app/web/native_web_host.h"
#include "core/runtime/dates.h"
#include "tests/app/refresh/refresh_fixture.h"
#include "tests/app/web/web_test_fakes.h"

namespace {

using brindle::Json;
using brindle::Task;
using orvello::HomeModel;
using orvello::NativeWebHost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Where two states differ: the members, the records by id, the lines and
// entries by id, each with what the page holds and what it should.
std::string differences(const Json& page, const Json& state) {
    std::string where;
    for (const auto& [key, value] : state.items()) {
        const Json* held = brindle::json::member(page, key);
        if (held && *held == value) continue;
        if (!held || !held->is_array() || !value.is_array() || held->size() != value.size()) {
            where += "\n  " + key + ": " + (held ? held->dump() : "none") + " instead of " + value.dump();
            continue;
        }
        for (std::size_t place = 0; place < value.size(); ++place)
            if ((*held)[place] != value[place])
                where += "\n  " + key + "[" + std::to_string(place) + "]: " + (*held)[place].dump() + " instead of " +
                         value[place].dump();
    }
    for (const auto& [key, value] : page.items())
        if (!state.contains(key)) where += "\n  " + key + " (gone)";
    return where;
}

// One window on the home: its host, its page and what the host told wrong.
struct Window {
    const char* name;
    std::shared_ptr<webfakes::ScriptView> view = std::make_shared<webfakes::ScriptView>();
    std::shared_ptr<NativeWebHost> host;
    webfakes::PageState page;
    std::size_t taken = 0;
    std::vector<std::string> faults;
    int changes = 0;
    int wholes = 0;
};

class PushRoad : public refreshtest::RefreshTest {
protected:
    const std::string hall = orvello::stableDeviceId("homeassistant", "light.hall");
    const std::string desk = orvello::stableDeviceId("homeassistant", "light.desk");
    const std::string porch = orvello::stableDeviceId("homeassistant", "light.porch");
    const std::string attic = orvello::stableDeviceId("homeassistant", "light.attic");

    void SetUp() override {
        RefreshTest::SetUp();
        runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", {{{"id", "cam-1"}, {"name", "Door"}}}}}};
        runtime->routes["cameras /native/snapshot"] = {helperSnapshot(true, Json::array())};
        runtime->routes["cameras /native/commands"] = {Json{{"status", "adapter_acknowledged"}}};
        runtime->routes["alexa /status"] = {alexaStatus(std::nullopt)};
        homeAssistant->connected = true;
        homeAssistant->sendDelay = 200ms;
        for (const auto& [id, name] :
             {std::pair{"light.hall", "Hall"}, {"light.desk", "Desk"}, {"light.porch", "Porch"}})
            listLight(id, name, false);
        auto builders = refreshBuilders(runtime, *this);
        // The commits of commands run as handlers of the test's loop, between
        // its other handlers (pushes among them).
        builders.recordWriter = [this](const fs::path& store) {
            return std::make_shared<orvello::RecordWriter>(store, io.get_executor());
        };
        model = HomeModel::create(io.get_executor(), home, builders);
        model->onChange = [this] {
            for (auto& window : windows)
                if (window.host) window.host->push();
        };
        for (auto& window : windows) {
            NativeWebHost::Dependencies d;
            d.executor = io.get_executor();
            d.model = std::make_shared<orvello::HomeModelPages>(model);
            d.view = window.view;
            d.checkChanges = [&window](const std::string& fault) { window.faults.push_back(fault); };
            orvello::HostOptions options;
            if (std::string(window.name) == "quick panel") options.menu = true;
            if (std::string(window.name) == "camera window") options.section = "cameras";
            window.host = NativeWebHost::create(std::move(options), std::move(d));
        }
        // The windows open on the empty home; the quick panel stays hidden.
        for (auto& window : windows) window.host->push();
        settle();
    }

    void listLight(const std::string& id, const std::string& name, bool on) {
        homeAssistant->listed.push_back(brindle::ServiceDevice(id, name, brindle::DeviceKind::light));
        homeAssistant->readings[id] = reading(on);
    }
    static brindle::DeviceReading reading(bool on) {
        return brindle::DeviceReading{Json{{"on", on}}, std::nullopt, std::nullopt, std::nullopt, true};
    }
    // The camera helper's devices (a WiZ lamp) and clips.
    static Json helperSnapshot(bool lampOn, Json recordings) {
        Json lamp{{"id", "lamp"},
                  {"provider", "wiz"},
                  {"kind", "light"},
                  {"name", "Lamp"},
                  {"available", true},
                  {"capabilities", {{"power", {{"type", "boolean"}}}}},
                  {"state", {{"power", lampOn}}}};
        return Json{{"devices", Json::array({lamp})}, {"recordings", std::move(recordings)}};
    }
    // The voice bridge's plug, with a confirmed state of its own until
    // `expires` when one is given.
    static Json alexaStatus(std::optional<std::chrono::seconds> expires) {
        Json plug{
            {"id", "echo-plug"}, {"name", "Kettle"}, {"category", "SMART_PLUG"}, {"controls", {"turnOn", "turnOff"}}};
        if (expires) {
            auto now = brindle::Clock::wallNow();
            plug["feedback"] = Json{{"status", "confirmed"},
                                    {"source", "alexa_state"},
                                    {"observation", {{"power", "ON"}}},
                                    {"sampledAt", brindle::dates::iso8601(now)},
                                    {"checkedAt", brindle::dates::iso8601(now)},
                                    {"expiresAt", brindle::dates::iso8601(now + *expires)}};
        }
        return Json{{"phase", "connected"}, {"devices", Json::array({plug})}};
    }

    // Lets the model's work and the pushes it makes run out, then lays what
    // each window was sent on its page.
    void settle() {
        // The commands to their answers, the refreshes they ask for to their
        // ends, and the pushes then gathered.
        drain();
        for (int i = 0; i < 600 && (model->refreshing || !model->busy.empty()); ++i) advance(100ms);
        ASSERT_FALSE(model->refreshing || !model->busy.empty()) << "a command or a refresh did not end";
        advance(NativeWebHost::kPushGathering);
        drain();
        for (auto& window : windows) {
            for (; window.taken < window.view->evaluated.size(); ++window.taken) {
                const std::string& script = window.view->evaluated[window.taken];
                if (!window.page.take(script)) continue;
                (script.rfind("window.orvello?.change?.(", 0) == 0 ? window.changes : window.wholes)++;
            }
        }
    }
    // Every window shown holds the host's state, with the Activity list the
    // store holds; none told a fault.
    void expectPagesHoldTheState(const std::string& step) {
        SCOPED_TRACE(step);
        auto stored = model->database()->read("activity");
        const Json activity = stored ? stored->value("items", Json::array()) : Json::array();
        for (auto& window : windows) {
            SCOPED_TRACE(window.name);
            for (const auto& fault : window.faults) ADD_FAILURE() << fault;
            window.faults.clear();
            EXPECT_EQ(window.page.asked, 0) << "the page could not lay a change";
            if (!window.host->visible() && window.host->menu()) continue;
            EXPECT_EQ(window.page.document.value("activity", Json()), activity)
                << "the page's Activity is not the store's";
            Json state = window.host->stateDocument();
            if (window.page.document == state) continue;
            ADD_FAILURE() << "the page does not hold the state; it differs in"
                          << differences(window.page.document, state);
        }
    }
    // One step of the day: what it does, then its pushes laid and checked.
    void step(const std::string& what, const std::function<void()>& doing) {
        doing();
        settle();
        expectPagesHoldTheState(what);
    }
    std::string sendCommand(const std::string& deviceId, const std::string& action, Json value) {
        std::string requestId = brindle::crypto::uuid4();
        Json request{{"deviceId", deviceId}, {"action", action}, {"value", std::move(value)}, {"requestId", requestId}};
        brindle::spawn(io.get_executor(), [](std::shared_ptr<HomeModel> m, Json r) -> Task<void> {
            try {
                co_await m->command(std::move(r));
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the command was refused: " << error.what();
            }
        }(model, std::move(request)));
        return requestId;
    }
    void pageAction(const std::string& name, Json params) {
        brindle::spawn(io.get_executor(), [](std::shared_ptr<HomeModel> m, std::string n, Json p) -> Task<void> {
            try {
                co_await orvello::handlePageAction(m, std::move(n), std::move(p));
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the action failed: " << error.what();
            }
        }(model, name, std::move(params)));
    }
    Json settingsSaved(const std::function<void(Json& metadata)>& edit) {
        Json document = model->home();
        edit(document["metadata"]);
        return document;
    }
    Window& window(const std::string& name) {
        for (auto& window : windows)
            if (window.name == name) return window;
        throw std::logic_error("no such window");
    }

    std::array<Window, 3> windows{Window{"main window"}, Window{"camera window"}, Window{"quick panel"}};
};

TEST_F(PushRoad, EveryPushMadeFromTheLedgerIsTheWholeComparisonsAlongADayOfAHome) {
    step("the first refresh lists every device", [&] {
        Json document = HomeModel::defaultHome();
        for (const auto& id : {hall, desk, porch, std::string("lamp"), std::string("echo-plug")})
            document["metadata"][id] = {{"enabled", true}};
        model->saveHome(document);
        request();
    });
    ASSERT_EQ(model->devices.size(), 5u);
    step("the quick panel shown, then hidden again", [&] {
        window("quick panel").host->setVisible(true);
        window("quick panel").host->setVisible(false);
    });
    step("Activity one line short of full", [&] {
        for (int i = 0; i < int(HomeModel::kActivityLimit) - 1; ++i)
            model->saveActivity(HomeModel::activityEntry(brindle::crypto::uuid4(), model->devices[0], "power",
                                                         Json{{"status", "failed"}}));
        model->notifyChange();
    });
    std::string hallOn;
    step("a light switched on, confirmed by the refresh the command asks for", [&] {
        homeAssistant->readings["light.hall"] = reading(true);
        hallOn = sendCommand(hall, "power", true);
    });
    EXPECT_EQ(model->sentCommands()[hallOn]["outcome"], "confirmed");
    step("Activity full: the oldest line pushed out", [&] { sendCommand(hall, "power", false); });
    step("the lamp switched off through the camera helper, not yet read", [&] { sendCommand("lamp", "power", false); });
    step("its time runs out: not confirmed", [&] {
        advance(HomeModel::kFeedbackLimit);
        model->notifyChange();
    });
    step("the settled commands leave their records 30 s later (the latest to each control stays)", [&] {
        advance(HomeModel::kFeedbackLimit);
        model->notifyChange();
    });
    step("a refresh adds a light, changes one and removes another", [&] {
        homeAssistant->listed.erase(homeAssistant->listed.begin() + 2);
        listLight("light.attic", "Attic", true);
        homeAssistant->readings["light.desk"] = reading(true);
        request();
    });
    step("a refresh changes one light alone", [&] {
        homeAssistant->readings["light.desk"] = reading(false);
        request();
    });
    step("a device renamed in its settings", [&] { pageAction("device.edit", {{"id", desk}, {"name", "Study"}}); });
    step("the home renamed", [&] { pageAction("home.rename", {{"name", "Lake house"}}); });
    step("a malformed setting withdraws every device's settings",
         [&] { model->saveHome(settingsSaved([](Json& metadata) { metadata["broken"] = "not settings"; })); });
    step("and its removal brings them back",
         [&] { model->saveHome(settingsSaved([](Json& metadata) { metadata.erase("broken"); })); });
    step("a setting that gives a record another id",
         [&] { model->saveHome(settingsSaved([&](Json& metadata) { metadata[attic]["id"] = "attic-renamed"; })); });
    step("a command while a record is renamed", [&] { sendCommand(hall, "power", true); });
    step("the other id taken back",
         [&] { model->saveHome(settingsSaved([&](Json& metadata) { metadata[attic].erase("id"); })); });
    step("the camera helper fails: a warning", [&] {
        runtime->routes["cameras /v1/cameras"] = {std::nullopt};
        request();
    });
    step("and answers again", [&] {
        runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", {{{"id", "cam-1"}, {"name", "Door"}}}}}};
        request();
    });
    step("the main page asks for the state again half-way", [&] {
        window("main window").view->evaluated.clear();
        window("main window").taken = 0;
        window("main window").page = webfakes::PageState{};
        window("main window")
            .host->receiveReply(Json{{"v", 1}, {"method", "ready"}, {"params", Json::object()}},
                                [](orvello::PageAnswer) {});
        drain();
        sendCommand(desk, "power", true);
    });
    step("a refresh under way as an action", [&] {
        runtime->routes["cameras /v1/cameras"].delay = 2s;
        pageAction("refresh", Json::object());
        drain();
        advance(NativeWebHost::kPushGathering);
        drain();
        ASSERT_EQ(model->actionsUnderWay().size(), 1u);
        // A hub's card that changes across an action's waits, before its end
        // touches it (a bridge being paired takes its record before its name
        // is looked up): a push in between shows it.
        homeAssistant->infoRecord = Json{{"connected", true}, {"name", "Pairing under way"}};
        model->notifyChange();
        drain();
        advance(NativeWebHost::kPushGathering);
        drain();
        ASSERT_EQ(model->actionsUnderWay().size(), 1u);
    });
    runtime->routes["cameras /v1/cameras"].delay = 0s;
    step("a clip recording", [&] {
        runtime->routes["cameras /native/snapshot"] = {
            helperSnapshot(false, Json::array({Json{{"id", "clip-1"}, {"status", "capturing"}}}))};
        request();
    });
    step("the clip done", [&] {
        runtime->routes["cameras /native/snapshot"] = {
            helperSnapshot(false, Json::array({Json{{"id", "clip-1"}, {"status", "done"}}}))};
        request();
    });
    step("the plug's confirmed state read", [&] {
        runtime->routes["alexa /status"] = {alexaStatus(40s)};
        request();
    });
    EXPECT_EQ(model->decorate(model->devices[1])["stateStatus"], "confirmed");
    step("and expired: shown by the next push, whatever it is for", [&] {
        advance(41s);
        model->notifyChange();
    });
    EXPECT_EQ(window("main window").page.document["devices"][1]["stateStatus"], "unknown");
    step("the quick panel shown again, after all that", [&] { window("quick panel").host->setVisible(true); });
    step("the lamp removed", [&] { model->removeListed("lamp"); });
    step("a command to the plug", [&] { sendCommand("echo-plug", "power", false); });

    // The windows shown were pushed changes, once their first state was out.
    EXPECT_EQ(window("main window").wholes, 2) << "the first state, and the one after the page asked";
    EXPECT_EQ(window("camera window").wholes, 1);
    EXPECT_EQ(window("quick panel").wholes, 1) << "shown again, it is sent what changed while it was hidden";
    EXPECT_GE(window("quick panel").changes, 2);
    EXPECT_GE(window("main window").changes, 25);
}

// A quick panel hidden while more was touched than the ledger keeps is
// sent, once shown, the change the whole comparison makes.
TEST_F(PushRoad, APanelHiddenLongerThanTheLedgerReachesBackIsSentTheWholeComparisonsChange) {
    step("the first refresh, the panel shown and hidden", [&] {
        request();
        drain();
        window("quick panel").host->setVisible(true);
    });
    step("a light renamed while the panel is hidden, among many touches", [&] {
        window("quick panel").host->setVisible(false);
        for (std::size_t i = 0; i <= orvello::StateLedger::kKept; ++i) model->touchRecord(hall);
        model->saveHome(settingsSaved([&](Json& metadata) { metadata[hall]["name"] = "Hallway"; }));
    });
    step("the panel shown again", [&] { window("quick panel").host->setVisible(true); });
    EXPECT_EQ(window("quick panel").wholes, 1);
    EXPECT_EQ(window("quick panel").changes, 1);
    const auto& scripts = window("quick panel").view->evaluated;
    auto change = std::find_if(scripts.rbegin(), scripts.rend(), [](const std::string& script) {
        return script.rfind("window.orvello?.change?.(", 0) == 0;
    });
    ASSERT_NE(change, scripts.rend());
    EXPECT_NE(change->find("Hallway"), std::string::npos) << *change;
}

// The checking mode finds a part changed without a touch: what the pages
// would never hear of.
TEST_F(PushRoad, TheCheckingModeTellsAChangeTheLedgerWasNotToldOf) {
    step("the first refresh", [&] { request(); });
    ASSERT_FALSE(model->devices.empty());
    model->devices[0]["name"] = "Changed behind the ledger";
    model->notifyChange();
    settle();
    ASSERT_FALSE(window("main window").faults.empty());
    EXPECT_NE(window("main window").faults[0].find("is not the whole comparison's"), std::string::npos)
        << window("main window").faults[0];
    for (auto& window : windows) window.faults.clear();
}

}  // namespace
