// The order of the states the main window's page is handed, in the real
// application (pages_fixture.h) with the fake Home Assistant: an answer that
// carries the state reaches a busy page after pushes made later, and the page
// still shows the home as the native side has it.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/pages/end_to_end/pages_fixture.h"
#include "tests/fakes/fake_home_assistant.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using pagestest::PagesTest;

// Notes in window.__handed every push the page's host calls make (whole or
// a change), as JSON text, and hands each on.
constexpr const char* kNoteHandedStates = R"JS(
window.__handed = [];
for (const call of ['update', 'change']) {
  const original = window.orvello[call];
  window.orvello[call] = (value) => { window.__handed.push(JSON.stringify(value)); return original(value); };
}
return true;
)JS";

// The rows of the Devices section as [id, name], sorted.
constexpr const char* kListedDevices = R"JS(
return [...document.querySelectorAll('[data-device]')]
  .map((row) => [row.dataset.device, row.querySelector('.row-title').textContent])
  .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
)JS";

class StateOrderTest : public PagesTest {
protected:
    static Json light(const std::string& entity, const std::string& name) {
        return Json{{"entity_id", entity}, {"state", "off"}, {"attributes", {{"friendly_name", name}}}};
    }

    // Runs `body` in the camera window's page (not busy: a process of its
    // own); its value as JSON.
    Json inCameraWindow(const std::string& body, const std::string& argument = "") {
        auto text = testsupport::runPageScript(idle, cameraView, body, argument);
        auto value = brindle::json::parse(text);
        EXPECT_TRUE(value) << text;
        return value ? *value : Json();
    }

    // Waits, a bounded while, until the camera window has been pushed a
    // state whose text holds `text`: the main window's host pushed it too,
    // moments before (pushes go out window by window in one turn, the main
    // window's first).
    bool cameraWindowHanded(const std::string& text, std::chrono::seconds limit = 30s) {
        return pumpUntil(
            [&] {
                return inCameraWindow("return window.__handed.some((pushed) => pushed.includes(argument));", text) ==
                       true;
            },
            limit);
    }

    // The native device list (not excluded) as [id, name], sorted, asked of
    // the camera window's host.
    Json nativeDevices() {
        Json state = inCameraWindow(
            "return await window.webkit.messageHandlers.orvello.postMessage({v: 1, method: 'snapshot', params: {}});");
        std::vector<std::pair<std::string, std::string>> listed;
        for (const auto& device : state["devices"])
            if (device.value("excluded", false) != true)
                listed.emplace_back(device["id"].get<std::string>(), device["name"].get<std::string>());
        std::sort(listed.begin(), listed.end());
        Json out = Json::array();
        for (const auto& [id, name] : listed) out.push_back(Json::array({id, name}));
        return out;
    }

    WebKitWebView* cameraView = nullptr;
};

// A person collapses the sidebar while the page is busy drawing (a large
// home's page can be for seconds); meanwhile Home Assistant brings a new
// light. The answer to the sidebar's save, made at once, reaches the page
// only after the push that adds the light; then the light after the new one
// in the native list is renamed.
TEST_F(StateOrderTest, ALateStateAnswerLeavesABusyPageListingTheNativeDevicesAndALaterChangeLandsOnItsRecord) {
    fakes::FakeHomeAssistant server;
    Json states =
        Json::array({light("light.hall", "Hall"), light("light.attic", "Attic"), light("light.porch", "Porch")});
    server.setStates(states);

    runApplication([&] {
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        ASSERT_TRUE(openSection("devices", "Devices"));
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('[data-device]').length === 3;", 60s))
            << "the three lights are not listed: " << page(kListedDevices);

        // A camera window, whose page is pushed every state as the main
        // window's is, in a web process of its own: it tells when the host
        // has handed a state over.
        ASSERT_EQ(bridge("cameras.openWindow", Json::object()), "{}");
        ASSERT_TRUE(pumpUntil([&] { return (cameraView = pagestest::webViewOf("Orvello \u2014 Cameras")) != nullptr; }))
            << "no camera window opened";
        ASSERT_TRUE(pumpUntil(
            [&] {
                return testsupport::runPageScript(idle, cameraView,
                                                  "return document.readyState === 'complete' && !!window.orvello;") ==
                       "true";
            },
            60s))
            << "the camera window's page did not load";
        ASSERT_EQ(inCameraWindow(kNoteHandedStates), true);

        // Each try keeps the page busy longer; a try counts when the host
        // pushed the new light while the page was still busy.
        bool busyThroughout = false;
        for (int attempt = 0, busy = 6; attempt < 3 && !busyThroughout; ++attempt, busy *= 2) {
            SCOPED_TRACE("a busy spell of " + std::to_string(busy) + " s");
            const std::string name = "Desk " + std::to_string(attempt);
            const bool collapse = attempt % 2 == 0;
            ASSERT_EQ(inCameraWindow("window.__handed.length = 0; return true;"), true);
            // The sidebar's button sends "preferences.save" through the
            // page's bridge; the page then stays busy, and at the end asks
            // once more (its answer comes after the first one's), so the
            // script ends once the page has taken the first answer.
            auto busyPage = testsupport::startPageScript(view,
                                                         "document.querySelector('.sidebar-head button').click();"
                                                         "const until = performance.now() + Number(argument) * 1000;"
                                                         "while (performance.now() < until) {}"
                                                         "await window.webkit.messageHandlers.orvello.postMessage("
                                                         "  {v: 1, method: 'menu.close', params: {}});"
                                                         "await new Promise((resolve) => setTimeout(resolve, 0));"
                                                         "return true;",
                                                         std::to_string(busy));
            ASSERT_TRUE(cameraWindowHanded(collapse ? "\"sidebarCollapsed\":true" : "\"sidebarCollapsed\":false"))
                << "the saved sidebar was not pushed";
            // A new light joins the home while the page is busy.
            states.push_back(light("light.desk_" + std::to_string(attempt), name));
            server.setStates(states);
            server.pushEvent("light.hall");
            ASSERT_TRUE(cameraWindowHanded("\"" + name + "\"")) << "the new light was not pushed";
            busyThroughout = !busyPage->done;
            ASSERT_TRUE(pumpUntil([&] { return busyPage->done; }, std::chrono::seconds(busy + 60)))
                << "the busy page did not come back";
            ASSERT_EQ(busyPage->text, "true");
        }
        ASSERT_TRUE(busyThroughout) << "the page was never busy until the new light was pushed";

        // The page has taken the late answer: it lists exactly the native
        // list.
        Json native = nativeDevices();
        EXPECT_TRUE(waitInPage("return JSON.stringify((() => {" + std::string(kListedDevices) + "})()) === argument;",
                               10s, native.dump()))
            << "after the late answer the page lists " << page(kListedDevices) << " and the native side " << native;

        // The record after the newest light in the native list (the light
        // itself when it is last) is renamed: the change lands on it.
        Json state = inCameraWindow(
            "return await window.webkit.messageHandlers.orvello.postMessage({v: 1, method: 'snapshot', params: {}});");
        std::vector<std::string> names;
        for (const auto& device : state["devices"]) names.push_back(device["name"].get<std::string>());
        auto newest =
            std::find(names.begin(), names.end(), states.back()["attributes"]["friendly_name"].get<std::string>());
        ASSERT_NE(newest, names.end()) << "the new light is not in the native list";
        const std::string target = std::next(newest) != names.end() ? *std::next(newest) : *newest;
        for (auto& entity : states)
            if (entity["attributes"]["friendly_name"] == target)
                entity["attributes"]["friendly_name"] = target + " renamed";
        server.setStates(states);
        server.pushEvent("light.hall");
        ASSERT_TRUE(cameraWindowHanded("\"" + target + " renamed\"")) << "the renamed light was not pushed";
        Json renamed = nativeDevices();
        EXPECT_TRUE(waitInPage("return JSON.stringify((() => {" + std::string(kListedDevices) + "})()) === argument;",
                               30s, renamed.dump()))
            << "after " << target << " was renamed, the page lists " << page(kListedDevices) << " and the native side "
            << renamed;
        EXPECT_EQ(problems(), "[]");
    });
}

}  // namespace
