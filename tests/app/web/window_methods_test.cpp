/*
 * Sends page messages through a NativeWebHost whose page methods come from windowMethods, and
 * checks the answer and what each request set off. A request enters through the fixture's ask(),
 * runs on the fixture's io context until that is drained, and leaves its traces in shared records:
 * window callbacks in `events`, model actions in the model's `calls`, opened pages in the
 * browser's `opened`. Tests clear these records between requests when they need to tell one
 * request's effects from another's. Settings that steer a request, such as the model's `failing`
 * and `result` or the functions in `services`, are changed between requests on a host already
 * made.
 */
#include "app/web/window_methods.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/rules/floor_plan.h"
#include "app/storage/home_error.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/support/test_support.h"

namespace {

using brindle::Json;
using orvello::HostOptions;
using orvello::NativeWebHost;
using orvello::PageAnswer;

// A model with fixed lists whose action answers are scripted by `result` and `failing`. The lists
// overlap on purpose, so a test can see which of them decides for an id.
class ListModel : public orvello::HostModel {
public:
    Json snapshot() const override { return Json{{"home", {{"name", "Flat"}}}, {"platform", "macos"}}; }
    Json home() const override { return Json::object(); }
    // The name "stored" marks a plan read from the model, so a "roomPlan" in an answer can be
    // traced to this method.
    Json floorPlan() const override { return Json{{"name", "stored"}}; }
    std::vector<Json> devices() const override { return deviceList; }
    std::vector<Json> cameras() const override { return cameraList; }
    void restoreHome(const Json&) override {}
    // Notes the call before it may throw, so a failed action still shows in `calls`. As this is a
    // coroutine, the error reaches whoever awaits the task.
    brindle::Task<Json> handle(std::string method, Json params) override {
        calls.emplace_back(method, params);
        if (failing) throw orvello::HomeError("Preferences could not be saved.");
        co_return result;
    }
    // "both" stands in the camera list as well, and the last record's id is the number 7, which
    // the device methods must not take for a text id.
    std::vector<Json> deviceList{Json{{"id", "lamp"}}, Json{{"id", "both"}}, Json{{"id", 7}}};
    std::vector<Json> cameraList{Json{{"id", "porch"}}, Json{{"id", "both"}}};
    // Holds no "home", so by default an answer passes through without the settings a state answer
    // gets.
    Json result = Json{{"ok", true}};
    bool failing = false;
    std::vector<std::pair<std::string, Json>> calls;
};

class WindowMethodsTest : public ::testing::Test {
protected:
    // Builds a new host over the fixture's one model, view and services. Hosts made in the same
    // test therefore write to the same `events` and share the same `calls`. The callbacks hold
    // `this`, so a host must not be used after its fixture.
    std::shared_ptr<NativeWebHost> make(HostOptions options = {}) {
        NativeWebHost::Dependencies d;
        d.executor = io.get_executor();
        d.model = model;
        d.view = view;
        // Counts its readings, so two descriptions are never equal; tests look at "supported" or
        // at the key's presence instead of comparing the whole object.
        d.describeMaterial = [this](const Json&, bool supported) {
            return Json{{"requested", "normal"}, {"supported", supported}, {"read", ++materialReads}};
        };
        d.accessibility = [] { return orvello::AccessibilityOptions{true, false}; };
        d.pageMethods = orvello::windowMethods(services);
        auto host = NativeWebHost::create(std::move(options), std::move(d));
        host->onCloseMenu = [this] { events.push_back("close"); };
        // Both sizes are doubles and are written as a JSON list, so a width of 520 and a height of
        // 1100 give "[520.0,1100.0]".
        host->onResizeMenu = [this](double w, double h) { events.push_back(Json{w, h}.dump()); };
        host->onOpenSection = [this](const std::string& s) { events.push_back("section " + s); };
        host->onOpenRooms = [this] { events.push_back("rooms"); };
        host->onOpenSeededRooms = [this](const Json& plan) { events.push_back("seeded " + plan.value("name", "")); };
        host->onOpenRoomView = [this] { events.push_back("room view"); };
        host->onOpenCameraWindow = [this] { events.push_back("camera window"); };
        host->onOpenDevice = [this](const std::string& id) { events.push_back("device " + id); };
        host->onEditDevice = [this](const std::string& id) { events.push_back("edit " + id); };
        // Throws before noting the event, so a refused request leaves `events` empty. The first id
        // "refused" selects this path.
        host->onOpenDiscovery = [this](const std::vector<std::string>& ids) {
            if (!ids.empty() && ids[0] == "refused") throw orvello::HomeError("Choose at most four broadcasts.");
            events.push_back("discovery " + Json(ids).dump());
        };
        return host;
    }
    // Wraps the method in the message envelope and runs the io context dry before it returns,
    // which matters because the reply callback writes to a local variable. A request left
    // unanswered fails the test under its method's name and yields an error, so the caller can go
    // on.
    PageAnswer ask(const std::shared_ptr<NativeWebHost>& host, std::string method, Json params = Json::object()) {
        std::optional<PageAnswer> answer;
        host->receiveReply(Json{{"v", 1}, {"method", method}, {"params", params}},
                           [&](PageAnswer a) { answer = std::move(a); });
        testsupport::drain(io);
        EXPECT_TRUE(answer.has_value()) << method;
        return answer.value_or(PageAnswer::error("no answer"));
    }
    // Gives "" for a success, so comparing with a sentence that is not empty also proves that the
    // answer was an error.
    static std::string sentence(const PageAnswer& a) { return a.isError() ? std::get<std::string>(a.result) : ""; }
    // Turns an error into a text starting "error: ", so a failed comparison prints the sentence
    // instead of throwing from the variant.
    static Json value(const PageAnswer& a) {
        return a.isError() ? Json("error: " + sentence(a)) : std::get<Json>(a.result);
    }

    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    std::shared_ptr<ListModel> model = std::make_shared<ListModel>();
    std::shared_ptr<webfakes::ScriptView> view = std::make_shared<webfakes::ScriptView>();
    std::shared_ptr<webfakes::RecordingBrowser> browser = std::make_shared<webfakes::RecordingBrowser>();
    // Must stay below `browser`, which its initializer copies; members are initialized in the
    // order they are declared. Addresses not set here keep the defaults of BrowserPages.
    std::shared_ptr<orvello::WindowServices> services = std::make_shared<orvello::WindowServices>(
        orvello::WindowServices{.browser = browser, .pages = {.cloudSite = "https://cloud.example/"}});
    std::vector<std::string> events;
    int materialReads = 0;
};

TEST_F(WindowMethodsTest, ReadyAnswersTheSnapshotWithTwoKeysAndTheQuickPanelWithFour) {
    auto window = make();
    bool materialUpdated = false;
    // Set after make(), which leaves this callback unset; the "ready" request itself is expected
    // to call it.
    window->onMaterialChange = [&] { materialUpdated = true; };
    Json answer = value(ask(window, "ready"));
    EXPECT_TRUE(materialUpdated);
    EXPECT_EQ(answer["home"], (Json{{"name", "Flat"}}));
    EXPECT_EQ(answer["accessibility"], window->accessibilitySettings());
    EXPECT_TRUE(answer.contains("nativeMaterial"));
    EXPECT_FALSE(answer.contains("roomPlan"));
    EXPECT_FALSE(answer.contains("menuVisible"));

    auto panel = make({.menu = true});
    // Shown before it is asked, since "menuVisible" reports the panel's state at the time of the
    // answer.
    panel->setVisible(true);
    answer = value(ask(panel, "ready"));
    EXPECT_EQ(answer["roomPlan"], (Json{{"name", "stored"}}));
    EXPECT_EQ(answer["menuVisible"], true);
    EXPECT_EQ(answer["nativeMaterial"]["supported"], true);
    // Neither "ready" was passed on to the model as an action.
    EXPECT_TRUE(model->calls.empty());
}

TEST_F(WindowMethodsTest, MenuResizeAcceptsOnlyFiniteBoundsOnTheQuickPanel) {
    struct Case {
        std::string name;
        Json params;
        bool menu;
        bool accepted;
    };
    // The limits themselves are accepted: width 520 to 1500 and height 420 to 1100, whole or
    // fractional. A width of 519.9 or a height of 1100.5 is refused, and so are values that are
    // not numbers. Valid sizes from a host that is not the quick panel get the same refusal.
    for (const Case& c : std::vector<Case>{
             {"lowest width, highest height", {{"width", 520}, {"height", 1100}}, true, true},
             {"highest width, lowest height", {{"width", 1500.0}, {"height", 420}}, true, true},
             {"width just below", {{"width", 519.9}, {"height", 600}}, true, false},
             {"height just above", {{"width", 600}, {"height", 1100.5}}, true, false},
             {"width as text", {{"width", "600"}, {"height", 600}}, true, false},
             {"width as Boolean", {{"width", true}, {"height", 600}}, true, false},
             {"height missing", {{"width", 600}}, true, false},
             {"from the main window", {{"width", 600}, {"height", 600}}, false, false},
         }) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto host = make({.menu = c.menu});
        PageAnswer answer = ask(host, "menu.resize", c.params);
        if (c.accepted) {
            EXPECT_EQ(value(answer), Json::object());
            ASSERT_EQ(events.size(), 1u);
            // Reading the sizes as doubles turns 520 into 520.0, so the text matches what the
            // resize callback wrote.
            Json size = Json::array({c.params["width"].get<double>(), c.params["height"].get<double>()});
            EXPECT_EQ(events[0], size.dump());
        } else {
            EXPECT_EQ(sentence(answer), "Invalid quick-panel dimensions.");
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST_F(WindowMethodsTest, DeviceOpenShowsACameraThroughItsPreferencesAndOpensOtherDevices) {
    auto host = make();
    EXPECT_EQ(value(ask(host, "device.open", {{"id", "porch"}})), Json::object());
    // Opening a camera first saves it as the selected one with its controls shown, and then opens
    // the cameras section.
    ASSERT_EQ(model->calls.size(), 1u);
    EXPECT_EQ(model->calls[0].first, "preferences.save");
    EXPECT_EQ(model->calls[0].second, (Json{{"selectedCamera", "porch"}, {"cameraControls", true}}));
    EXPECT_EQ(events, std::vector<std::string>{"section cameras"});

    // An id in both lists is a camera.
    EXPECT_EQ(value(ask(host, "device.open", {{"id", "both"}})), Json::object());
    EXPECT_EQ(model->calls.size(), 2u);

    events.clear();
    EXPECT_EQ(value(ask(host, "device.open", {{"id", "lamp"}})), Json::object());
    EXPECT_EQ(events, std::vector<std::string>{"device lamp"});
    // The count stays at two: opening the lamp saves no preference.
    EXPECT_EQ(model->calls.size(), 2u);

    // A failed preference save is the answer, and no section is shown.
    events.clear();
    // The model notes the call and then throws, so the empty `events` below shows that the section
    // waits for the save to succeed.
    model->failing = true;
    EXPECT_EQ(sentence(ask(host, "device.open", {{"id", "porch"}})), "Preferences could not be saved.");
    EXPECT_TRUE(events.empty());
}

TEST_F(WindowMethodsTest, DeviceMethodsRefuseAnIdThatNamesNoCurrentDevice) {
    auto host = make();
    // Removed after the host was made, so the refusal depends on the lists being read at the time
    // of the request.
    model->deviceList.erase(model->deviceList.begin());  // the lamp has left
    for (const std::string method : {"device.open", "device.edit.open"}) {
        // The number 7 is refused although a record carries it, because an id must be text.
        // "Porch" is refused because ids are compared with their case.
        for (const Json& params : {Json{{"id", "lamp"}}, Json{{"id", 7}}, Json::object(), Json{{"id", "Porch"}}}) {
            SCOPED_TRACE(method + " " + params.dump());
            EXPECT_EQ(sentence(ask(host, method, params)), "Select a current device.");
        }
    }
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(model->calls.empty());
    // A camera's id counts as a current device here too, and goes to the edit callback under its
    // own id.
    EXPECT_EQ(value(ask(host, "device.edit.open", {{"id", "porch"}})), Json::object());
    EXPECT_EQ(events, std::vector<std::string>{"edit porch"});
}

TEST_F(WindowMethodsTest, RoomsOpenValidatesASeedObjectAndOtherwiseOpensTheStoredPlan) {
    auto host = make();
    // The default plan passes validation, so changing its name gives a valid seed that can be told
    // from the stored plan.
    Json good = orvello::defaultFloorPlan();
    good["name"] = "Seeded";
    EXPECT_EQ(value(ask(host, "rooms.open", {{"seed", good}})), Json::object());
    // A seed that is no object is treated like a missing one: the stored plan opens and no error
    // is given.
    EXPECT_EQ(value(ask(host, "rooms.open", {{"seed", 3}})), Json::object());
    EXPECT_EQ(value(ask(host, "rooms.open")), Json::object());
    EXPECT_EQ(events, (std::vector<std::string>{"seeded Seeded", "rooms", "rooms"}));

    events.clear();
    Json bad = good;
    bad["rooms"] = "none";
    std::string expected;
    // Takes the expected sentence from the validator itself, so the test holds when the wording
    // changes.
    try {
        orvello::PlanValidation::validate(bad);
    } catch (const std::exception& e) {
        expected = e.what();
    }
    // Needed because sentence() gives "" for a success: had the validator accepted the plan, the
    // comparison below would pass without any refusal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(sentence(ask(host, "rooms.open", {{"seed", bad}})), expected);
    EXPECT_TRUE(events.empty());
}

TEST_F(WindowMethodsTest, PlainWindowMethodsCallTheirCallbackAndAnswerEmpty) {
    struct Case {
        std::string method;
        Json params;
        std::string event;
    };
    auto host = make();
    // A section that is missing or not text becomes "overview", while an unknown name is passed on
    // as it is. An empty list of ids is valid for discovery, unlike a missing one.
    for (const Case& c : std::vector<Case>{
             {"menu.close", Json::object(), "close"},
             {"rooms.view", Json::object(), "room view"},
             {"cameras.openWindow", Json::object(), "camera window"},
             {"section.open", {{"section", "lights"}}, "section lights"},
             {"section.open", {{"section", "no such section"}}, "section no such section"},
             {"section.open", Json::object(), "section overview"},
             {"section.open", {{"section", 4}}, "section overview"},
             {"discovery.open", {{"ids", Json::array()}}, "discovery []"},
             {"discovery.open", {{"ids", {"a", "b"}}}, "discovery [\"a\",\"b\"]"},
         }) {
        SCOPED_TRACE(c.method + " " + c.params.dump());
        events.clear();
        EXPECT_EQ(value(ask(host, c.method, c.params)), Json::object());
        EXPECT_EQ(events, std::vector<std::string>{c.event});
    }
    EXPECT_TRUE(model->calls.empty());
}

TEST_F(WindowMethodsTest, UnsetCallbacksAreSkippedAndAnswerEmpty) {
    // Calling an empty std::function throws, so each method has to check its callback first. The
    // lamp is a current device, so its request gets past the id check and reaches the unset
    // callback.
    auto host = make();
    host->onCloseMenu = nullptr;
    host->onOpenCameraWindow = nullptr;
    host->onOpenDevice = nullptr;
    host->onOpenDiscovery = nullptr;
    for (const auto& [method, params] :
         std::vector<std::pair<std::string, Json>>{{"menu.close", Json::object()},
                                                   {"cameras.openWindow", Json::object()},
                                                   {"device.open", {{"id", "lamp"}}},
                                                   {"discovery.open", {{"ids", {"x"}}}}}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(value(ask(host, method, params)), Json::object());
    }
    EXPECT_TRUE(events.empty());
}

TEST_F(WindowMethodsTest, DiscoveryRefusesIdsThatAreNotTextsAndPassesTheCallbacksError) {
    auto host = make();
    // One entry that is not text spoils the whole list: ["a", 1] is refused and not cut down to
    // ["a"].
    for (const Json& params : {Json::object(), Json{{"ids", "a"}}, Json{{"ids", {"a", 1}}}}) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(sentence(ask(host, "discovery.open", params)), "Select public broadcasts.");
    }
    // These ids are all texts, so they reach the callback, and the sentence it throws becomes the
    // answer.
    EXPECT_EQ(sentence(ask(host, "discovery.open", {{"ids", {"refused"}}})), "Choose at most four broadcasts.");
    EXPECT_TRUE(events.empty());
}

TEST_F(WindowMethodsTest, BrowserPagesOpenTheirFixedAddresses) {
    struct Case {
        std::string method;
        Json params;
        std::string address;
    };
    auto host = make();
    // The dashboard's address is built from the site set in the fixture, whose closing slash must
    // not be doubled. The others come from defaults the fixture leaves alone.
    for (const Case& c : std::vector<Case>{
             {"website.open", Json::object(), "https://cloud.example/dashboard"},
             {"alexa.openLogin", Json::object(), "http://127.0.0.1:18793/"},
             {"help.open", {{"service", "lg"}}, orvello::BrowserPages{}.lgTokenPage},
             {"help.open", {{"service", "homeassistant"}}, "https://www.home-assistant.io/docs/authentication/"},
         }) {
        SCOPED_TRACE(c.method);
        browser->opened.clear();
        EXPECT_EQ(value(ask(host, c.method, c.params)), Json::object());
        EXPECT_EQ(browser->opened, std::vector<std::string>{c.address});
    }
    browser->opened.clear();
    // Service names match exactly, so "LG" is refused although "lg" opens a page. The browser must
    // not be asked for any of these.
    for (const Json& params :
         {Json::object(), Json{{"service", "hue"}}, Json{{"service", "LG"}}, Json{{"service", 1}}}) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(sentence(ask(host, "help.open", params)), "Help page unavailable.");
    }
    EXPECT_TRUE(browser->opened.empty());
}

TEST_F(WindowMethodsTest, OtherNamesGoToThePageActionsAndAnswersWithHomeGetFreshSettings) {
    auto host = make();
    model->result = Json{{"saved", true}};
    // Method names keep their case: "Ready" is not "ready", so it goes to the model with its
    // parameters unchanged, and the answer comes back with nothing added.
    EXPECT_EQ(value(ask(host, "Ready", {{"x", 1}})), (Json{{"saved", true}}));
    ASSERT_EQ(model->calls.size(), 1u);
    EXPECT_EQ(model->calls[0], (std::pair<std::string, Json>{"Ready", {{"x", 1}}}));

    // The presence of "home" marks a state answer, even when its value is null. Both settings the
    // model sent are then replaced by the host's current ones.
    model->result = Json{{"home", nullptr}, {"accessibility", "stale"}, {"nativeMaterial", "stale"}};
    Json answer = value(ask(host, "home.rename", {{"name", "Den"}}));
    EXPECT_EQ(answer["home"], nullptr);
    EXPECT_EQ(answer["accessibility"], host->accessibilitySettings());
    EXPECT_EQ(answer["nativeMaterial"]["supported"], true);

    EXPECT_FALSE(answer.contains("roomPlan"));

    // The quick panel's state answers carry its floor plan, as its pushes do,
    // so a saved preference leaves its map as it was.
    auto panel = make({.menu = true});
    model->result = Json{{"home", {{"name", "Flat"}}}};
    answer = value(ask(panel, "preferences.save", {{"menuLayout", Json::array()}}));
    EXPECT_EQ(answer["roomPlan"], (Json{{"name", "stored"}}));
    EXPECT_FALSE(answer.contains("menuVisible"));
    // Without "home" the answer gains nothing, on the quick panel as elsewhere.
    model->result = Json{{"saved", true}};
    EXPECT_EQ(value(ask(panel, "devices.all")), (Json{{"saved", true}}));

    model->failing = true;
    EXPECT_EQ(sentence(ask(host, "anything")), "Preferences could not be saved.");
}

TEST_F(WindowMethodsTest, FileAndClipMethodsUseTheirServicesOrAreRefusedWithoutThem) {
    auto host = make();
    // The services start without these functions, and the request is then refused rather than
    // handed to the model, as the check of `calls` at the end confirms.
    for (const std::string method : {"recording.export", "recording.play", "backup.export", "backup.import"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(sentence(ask(host, method, {{"id", "r1"}})), orvello::kNotOffered);
    }
    // Set after the host was made and still used by it, so the methods must look up each service
    // when asked and not keep a copy from the start.
    services->exportRecording = [](NativeWebHost&, Json params) -> brindle::Task<Json> {
        co_return Json{{"exported", params["id"]}};
    };
    // The coroutine reads `this` through the lambda object, which stays alive in `services` while
    // the task runs. It returns no value, so the page's answer is {}.
    services->playRecording = [this](NativeWebHost&, Json params) -> brindle::Task<void> {
        events.push_back("play " + params.value("id", ""));
        co_return;
    };
    services->exportHome = [](NativeWebHost&) -> brindle::Task<Json> { co_return Json{{"exported", true}}; };
    services->importHome = [](NativeWebHost&) -> brindle::Task<Json> {
        co_return Json{{"home", {{"name", "Restored"}}}};
    };
    EXPECT_EQ(value(ask(host, "recording.export", {{"id", "r1"}})), (Json{{"exported", "r1"}}));
    EXPECT_EQ(value(ask(host, "recording.play", {{"id", "r1"}})), Json::object());
    EXPECT_EQ(events, std::vector<std::string>{"play r1"});
    EXPECT_EQ(value(ask(host, "backup.export")), (Json{{"exported", true}}));
    // An imported home comes from a service and not from the model, yet its "home" earns it the
    // same fresh settings as a model's state answer.
    Json restored = value(ask(host, "backup.import"));
    EXPECT_EQ(restored["home"]["name"], "Restored");
    EXPECT_TRUE(restored.contains("accessibility"));
    EXPECT_TRUE(restored.contains("nativeMaterial"));
    EXPECT_TRUE(model->calls.empty());
}

}  // namespace
