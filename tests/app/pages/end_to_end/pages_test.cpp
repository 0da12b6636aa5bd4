// The built pages (<build>/share/orvello/Web) in the real application: the
// desktop application runs in this process as the orvello executable runs it
// (its GTK windows and web views, the home model on a temporary home), on a
// headless display with a private session bus and keyring
// (tests/support/with-keyring.sh and with-display.sh). The test drives the
// main window's page as a person does, by clicking and typing, and reads what
// it shows; Home Assistant is the fake server of the test tree.
//
// Every page load is watched for script errors, failed loads and violations
// of the content security policy; axe-core checks each state for serious or
// critical accessibility faults; screenshots are written to
// <build>/test-screenshots.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/desktop/desktop_application.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"
#include "tests/support/web_view_driver.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using namespace std::chrono_literals;

const fs::path kWeb = fs::path(ORVELLO_BINARY_DIR) / "share" / "orvello" / "Web";
const fs::path kScreenshots = fs::path(ORVELLO_BINARY_DIR) / "test-screenshots";

// Notes every script error, failed load and policy violation of the page in
// window.__pageProblems, from the start of each load.
const char* kWatch = R"JS(
window.__pageProblems = [];
(() => {
  const note = (text) => window.__pageProblems.push(String(text));
  const error = console.error.bind(console);
  console.error = (...parts) => { note('console.error: ' + parts.map(String).join(' ')); error(...parts); };
  window.addEventListener('error', (event) => {
    const target = event.target;
    if (target && target !== window && (target.src || target.href))
      note('failed load: ' + (target.src || target.href));
    else note('script error: ' + event.message + ' at ' + event.filename + ':' + event.lineno);
  }, true);
  window.addEventListener('unhandledrejection', (event) =>
    note('unhandled rejection: ' + (event.reason && event.reason.message || event.reason)));
  document.addEventListener('securitypolicyviolation', (event) =>
    note('policy violation: ' + event.violatedDirective + ' ' + event.blockedURI));
})();
)JS";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void collectWebViews(GtkWidget* widget, std::vector<WebKitWebView*>& views) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        views.push_back(WEBKIT_WEB_VIEW(widget));
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next) collectWebViews(GTK_WIDGET(child->data), views);
        g_list_free(children);
    }
}

// The web view of the shown window titled `title`, or null.
WebKitWebView* webViewOf(const std::string& title) {
    WebKitWebView* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item && !found; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* name = gtk_window_get_title(window);
        if (!name || title != name || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        std::vector<WebKitWebView*> views;
        collectWebViews(GTK_WIDGET(window), views);
        if (!views.empty()) found = views.front();
    }
    g_list_free(all);
    return found;
}

// A web view (of any window, shown or not) whose page address ends in
// `page`, or null.
WebKitWebView* webViewShowing(const std::string& page) {
    WebKitWebView* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item && !found; item = item->next) {
        std::vector<WebKitWebView*> views;
        collectWebViews(GTK_WIDGET(item->data), views);
        for (WebKitWebView* view : views) {
            const char* uri = webkit_web_view_get_uri(view);
            std::string address = uri ? uri : "";
            if (address.size() >= page.size() && address.compare(address.size() - page.size(), page.size(), page) == 0)
                found = view;
        }
    }
    g_list_free(all);
    return found;
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
        if (!std::getenv("ORVELLO_TEST_KEYRING")) GTEST_SKIP() << "no private session bus";
        ASSERT_TRUE(fs::exists(kWeb / "index.html")) << "the pages are not built into " << kWeb;
        env.set("ORVELLO_APP_DATA", (dir / "home").string());
        env.set("ORVELLO_REMEMBER_HOME", std::nullopt);
        fs::create_directories(kScreenshots);
    }

    // Runs the application until `scenario` has run in its main loop on the
    // main window's page, then ends it as SIGTERM does.
    void runApplication(const std::function<void()>& scenario) {
        orvello::DesktopApplication application;
        struct Run {
            PagesTest* test;
            const std::function<void()>* scenario;
        } run{this, &scenario};
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* run = static_cast<Run*>(data);
                if (run->test->openMainPage()) (*run->scenario)();
                ::raise(SIGTERM);
                return G_SOURCE_REMOVE;
            },
            &run);
        EXPECT_EQ(application.run(std::nullopt), 0);
        view = nullptr;
    }

    // Waits for the main window's page, then loads it again under watch.
    bool openMainPage() {
        if (!pumpUntil([&] { return (view = webViewOf("Orvello")) != nullptr; })) {
            ADD_FAILURE() << "the main window did not open";
            return false;
        }
        watchAndReload(view);
        if (!waitInPage("return document.readyState === 'complete' && Array.isArray(window.__pageProblems) && "
                        "!!document.querySelector('.shell .section-head h1');")) {
            ADD_FAILURE() << "the main page did not show its shell; it shows: "
                          << page("return document.body.innerText;");
            return false;
        }
        return true;
    }

    // Loads the view's page again with its problems watched.
    static void watchAndReload(WebKitWebView* target) {
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(target);
        WebKitUserScript* watch = webkit_user_script_new(kWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, watch);
        webkit_user_script_unref(watch);
        webkit_web_view_reload(target);
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        return testsupport::pumpDesktopUntil(idle, done, limit);
    }

    // Runs `body` as an async function in the page; its value as JSON.
    std::string page(const std::string& body, const std::string& argument = "") {
        return testsupport::runPageScript(idle, view, body, argument);
    }
    Json pageJson(const std::string& body, const std::string& argument = "") {
        auto text = page(body, argument);
        auto value = brindle::json::parse(text);
        EXPECT_TRUE(value) << text;
        return value ? *value : Json();
    }

    // Waits until `condition` (a function body) returns true in the page.
    bool waitInPage(const std::string& condition, std::chrono::seconds limit = 60s, const std::string& argument = "") {
        return pumpUntil([&] { return page(condition, argument) == "true"; }, limit);
    }

    // A page action through the bridge, as the page sends it.
    std::string bridge(const std::string& method, const Json& params) {
        return page(
            "const request = JSON.parse(argument);"
            "return await window.webkit.messageHandlers.orvello.postMessage({v: 1, method: request.method, params: "
            "request.params});",
            Json{{"method", method}, {"params", params}}.dump());
    }

    // The page's problems since its load.
    std::string problems() { return page("return window.__pageProblems;"); }

    // The centre of the element `selector` in the web view, when shown.
    std::optional<std::pair<double, double>> centreOf(const std::string& selector) {
        Json at = pageJson(
            "const element = document.querySelector(argument);"
            "if (!element) return null;"
            "element.scrollIntoView({block: 'center'});"
            "const box = element.getBoundingClientRect();"
            "return {x: box.left + box.width / 2, y: box.top + box.height / 2};",
            selector);
        if (!at.is_object()) return std::nullopt;
        return std::pair{at["x"].get<double>(), at["y"].get<double>()};
    }

    // A pointer event of `type` at (x, y) of the web view, as the desktop
    // delivers it.
    void pointer(GdkEventType type, double x, double y, bool held) {
        GtkWidget* widget = GTK_WIDGET(view);
        GdkWindow* window = gtk_widget_get_window(widget);
        if (!gtk_widget_get_has_window(widget)) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(widget, &allocation);
            x += allocation.x;
            y += allocation.y;
        }
        GdkEvent* event = gdk_event_new(type);
        auto state = static_cast<GdkModifierType>(held ? GDK_BUTTON1_MASK : 0);
        if (type == GDK_MOTION_NOTIFY) {
            event->motion.window = GDK_WINDOW(g_object_ref(window));
            event->motion.send_event = TRUE;
            event->motion.time = GDK_CURRENT_TIME;
            event->motion.x = x;
            event->motion.y = y;
            event->motion.state = state;
        } else {
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = x;
            event->button.y = y;
            event->button.button = 1;
            event->button.state = state;
        }
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
        gtk_main_do_event(event);
        gdk_event_free(event);
        testsupport::pumpDesktopFor(idle, 30ms);
    }

    // A click of the first mouse button at the element's centre.
    bool click(const std::string& selector) {
        auto at = centreOf(selector);
        if (!at) {
            ADD_FAILURE() << "nothing to click: " << selector;
            return false;
        }
        pointer(GDK_MOTION_NOTIFY, at->first, at->second, false);
        pointer(GDK_BUTTON_PRESS, at->first, at->second, false);
        pointer(GDK_BUTTON_RELEASE, at->first, at->second, true);
        return true;
    }

    // Drags the element's centre by (dx, dy) with the first mouse button.
    bool drag(const std::string& selector, double dx, double dy) {
        auto at = centreOf(selector);
        if (!at) {
            ADD_FAILURE() << "nothing to drag: " << selector;
            return false;
        }
        auto [x, y] = *at;
        pointer(GDK_MOTION_NOTIFY, x, y, false);
        pointer(GDK_BUTTON_PRESS, x, y, false);
        for (int step = 1; step <= 4; ++step) pointer(GDK_MOTION_NOTIFY, x + dx * step / 4, y + dy * step / 4, true);
        pointer(GDK_BUTTON_RELEASE, x + dx, y + dy, true);
        return true;
    }

    // The stored overview layout, by tile id.
    std::map<std::string, Json> storedLayout() {
        std::map<std::string, Json> items;
        auto state = brindle::json::parse(bridge("snapshot", Json::object()));
        if (!state) return items;
        const Json& layout = (*state)["home"]["preferences"]["overviewLayout"];
        if (!layout.is_array()) return items;
        for (const auto& item : layout) items[item["id"].get<std::string>()] = item;
        return items;
    }

    // A key press and release on the focused element of the page.
    void press(guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
        GtkWidget* widget = GTK_WIDGET(view);
        gtk_widget_grab_focus(widget);
        GdkWindow* window = gtk_widget_get_window(widget);
        GdkDisplay* display = gdk_window_get_display(window);
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->key.window = GDK_WINDOW(g_object_ref(window));
            event->key.send_event = TRUE;
            event->key.time = GDK_CURRENT_TIME;
            event->key.keyval = keyval;
            event->key.state = modifiers;
            if (count > 0) event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
            gtk_main_do_event(event);
            gdk_event_free(event);
            testsupport::pumpDesktopFor(idle, 30ms);
        }
        g_free(keys);
    }

    // Waits until the page's transitions (a theme change fades colours) have
    // ended and two frames are painted.
    void settle() {
        page(
            "for (;;) {"
            "  const running = document.getAnimations().filter((a) => a.playState === 'running' &&"
            "    a.effect && a.effect.getTiming().iterations !== Infinity);"
            "  if (!running.length) break;"
            "  await Promise.all(running.map((a) => a.finished.catch(() => null)));"
            "}"
            "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "return true;");
    }

    // axe-core's serious and critical violations on the page as it is now.
    // What axe itself trips over (it compiles its message templates, which
    // the policy refuses) is not counted among the page's problems.
    std::string accessibilityFaults() {
        static const std::string axe = readFile(ORVELLO_AXE);
        EXPECT_FALSE(axe.empty()) << "axe-core is not installed at " << ORVELLO_AXE;
        settle();
        return page("const before = window.__pageProblems.length;\n" + axe +
                    "\n;const result = await window.axe.run(document, {resultTypes: ['violations']});"
                    "window.__pageProblems.splice(before);"
                    "return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')"
                    ".map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));");
    }

    // Writes the visible page to <build>/test-screenshots/<name>.png; the
    // number of distinct colours in it (sampled).
    std::size_t screenshot(const std::string& name) {
        settle();
        struct Shot {
            bool done = false;
            cairo_surface_t* surface = nullptr;
        } shot;
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* shot = static_cast<Shot*>(data);
                shot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                shot->done = true;
            },
            &shot);
        EXPECT_TRUE(pumpUntil([&] { return shot.done; })) << "no snapshot of " << name;
        if (!shot.surface) {
            ADD_FAILURE() << "the snapshot of " << name << " failed";
            return 0;
        }
        fs::path file = kScreenshots / (name + ".png");
        EXPECT_EQ(cairo_surface_write_to_png(shot.surface, file.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_t* image = cairo_surface_map_to_image(shot.surface, nullptr);
        std::set<std::uint32_t> colours;
        int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
        int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        for (int y = 0; y < height; y += 3)
            for (int x = 0; x < width; x += 3)
                colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xffffff);
        cairo_surface_unmap_image(shot.surface, image);
        cairo_surface_destroy(shot.surface);
        return colours.size();
    }

    std::string bodyColour() { return page("return getComputedStyle(document.body).backgroundColor;"); }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    // The driver's own executor: the application's loop runs inside GLib's.
    boost::asio::io_context idle;
    WebKitWebView* view = nullptr;
};

TEST_F(PagesTest, TheOverviewLoadsCleanlyIsAccessibleAndFollowsTheAppearanceToDarkAndBack) {
    runApplication([&] {
        EXPECT_EQ(problems(), "[]");
        EXPECT_EQ(page("return document.querySelector('.section-head h1').textContent;"), "\"Overview\"");
        EXPECT_EQ(page("return document.querySelectorAll('.sidebar [data-section]').length;"), "10");
        EXPECT_EQ(accessibilityFaults(), "[]") << "light";
        std::string light = bodyColour();
        EXPECT_GT(screenshot("pages-overview-empty-light"), 8u) << "the light overview looks blank";

        EXPECT_NE(bridge("preferences.save", Json{{"appearance", "dark"}}).rfind("error", 0), 0u);
        ASSERT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'dark';"))
            << "the page did not turn dark";
        std::string dark = bodyColour();
        EXPECT_NE(dark, light);
        EXPECT_EQ(accessibilityFaults(), "[]") << "dark";
        EXPECT_GT(screenshot("pages-overview-empty-dark"), 8u) << "the dark overview looks blank";

        bridge("preferences.save", Json{{"appearance", "light"}});
        ASSERT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'light';"));
        EXPECT_EQ(bodyColour(), light);

        // The sidebar collapses to its icons, and the home keeps it so.
        ASSERT_TRUE(click(".sidebar-head button"));
        EXPECT_TRUE(waitInPage("return !!document.querySelector('.sidebar.collapsed');"));
        EXPECT_TRUE(pumpUntil([&] {
            auto state = brindle::json::parse(bridge("snapshot", Json::object()));
            return state && (*state)["home"]["preferences"]["sidebarCollapsed"] == true;
        })) << "the collapsed sidebar was not saved";

        // Every other section answers with an honest empty state.
        ASSERT_TRUE(click(".sidebar [data-section='settings']"));
        EXPECT_TRUE(waitInPage("return document.querySelector('.section-head h1').textContent === 'Settings';"));
        EXPECT_EQ(page("return document.querySelector('.empty-state h2').textContent;"),
                  "\"Not available in this version\"");
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(PagesTest, HomeAssistantDevicesAppearAsTilesThatSwitchAndFollowTheServer) {
    fakes::FakeHomeAssistant server;
    Json states = Json::parse(R"([
      {"entity_id": "light.kitchen", "state": "off",
       "attributes": {"friendly_name": "Kitchen", "supported_color_modes": ["color_temp"],
                      "color_mode": "color_temp", "min_color_temp_kelvin": 2000, "max_color_temp_kelvin": 6500}},
      {"entity_id": "switch.fan", "state": "off", "attributes": {"friendly_name": "Fan"}},
      {"entity_id": "climate.living", "state": "cool",
       "attributes": {"friendly_name": "Living room", "hvac_modes": ["off", "cool", "heat"],
                      "min_temp": 16, "max_temp": 30, "temperature": 22, "current_temperature": 24,
                      "fan_modes": ["auto", "low", "high"], "fan_mode": "auto"}},
      {"entity_id": "sensor.attic", "state": "19.5",
       "attributes": {"friendly_name": "Attic", "device_class": "temperature", "unit_of_measurement": "°C"}}
    ])");
    server.setStates(states);
    server.setAreas({{"light.kitchen", "Kitchen"}, {"climate.living", "Living room"}});

    runApplication([&] {
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        const std::string tileOf =
            "const tile = [...document.querySelectorAll('.tile')].find("
            "(t) => t.querySelector('h3').textContent === argument);";
        for (const char* name : {"Kitchen", "Fan", "Living room", "Attic"})
            EXPECT_TRUE(waitInPage(tileOf + "return !!tile;", 60s, name)) << name << " has no tile";
        EXPECT_TRUE(waitInPage(tileOf + "return tile.textContent.includes('19.5 °C');", 30s, "Attic"))
            << "the sensor's temperature is not shown";

        // A device the user has not enabled offers to be enabled first.
        std::string kitchen = pageJson(tileOf + "return tile.dataset.tile;", "Kitchen").get<std::string>();
        const std::string tile = "[data-tile='" + kitchen + "']";
        ASSERT_TRUE(click(tile + " .tile-note button"));
        ASSERT_TRUE(waitInPage("return !document.querySelector(argument + ' [role=switch]').disabled;", 30s, tile))
            << "the light was not enabled";

        ASSERT_TRUE(click(tile + " [role=switch]"));
        ASSERT_TRUE(pumpUntil([&] { return !server.requests("/api/services/light/turn_on").empty(); }))
            << "switching the light on did not reach the server";
        auto call = server.requests("/api/services/light/turn_on").front();
        EXPECT_NE(call.body.find("light.kitchen"), std::string::npos) << call.body;
        EXPECT_TRUE(waitInPage("return !!document.querySelector(argument + ' .tile-status');", 30s, tile))
            << "the command's answer is not shown";

        // The server reports the light on at half brightness.
        states[0] = Json::parse(R"(
          {"entity_id": "light.kitchen", "state": "on",
           "attributes": {"friendly_name": "Kitchen", "supported_color_modes": ["color_temp"], "brightness": 128,
                          "color_mode": "color_temp", "color_temp_kelvin": 3000,
                          "min_color_temp_kelvin": 2000, "max_color_temp_kelvin": 6500}})");
        server.setStates(states);
        server.pushEvent("light.kitchen");
        EXPECT_TRUE(
            waitInPage("const tile = document.querySelector(argument);"
                       "return tile.querySelector('[role=switch]').getAttribute('aria-checked') === 'true'"
                       " && tile.querySelector('.tile-sub').textContent.includes('On · 50%');",
                       60s, tile))
            << "the pushed state did not reach the tile: "
            << page("return document.querySelector(argument).innerText;", tile);

        EXPECT_EQ(accessibilityFaults(), "[]");
        EXPECT_GT(screenshot("pages-overview-devices-light"), 8u);
        bridge("preferences.save", Json{{"appearance", "dark"}});
        ASSERT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'dark';"));
        EXPECT_EQ(accessibilityFaults(), "[]") << "dark";
        EXPECT_GT(screenshot("pages-overview-devices-dark"), 8u);

        // At the window's smallest size nothing runs off the side.
        GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
        gtk_window_resize(window, 940, 640);
        ASSERT_TRUE(waitInPage("return window.innerWidth <= 940;")) << "the window did not shrink";
        const std::string fits =
            "const content = document.querySelector('.content');"
            "return document.documentElement.scrollWidth <= window.innerWidth &&"
            " content.scrollWidth <= content.clientWidth;";
        EXPECT_TRUE(waitInPage(fits, 20s)) << page(
            "const content = document.querySelector('.content');"
            "return [window.innerWidth, document.documentElement.scrollWidth, content.clientWidth,"
            " content.scrollWidth, [...document.querySelectorAll('.tile')].map((t) => t.style.cssText)];");
        EXPECT_GT(screenshot("pages-overview-devices-smallest-dark"), 8u);
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(PagesTest, TilesAreMovedByKeyboardResizedByPointerHiddenAndShownAndTheLayoutIsSaved) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(R"([
      {"entity_id": "switch.fan", "state": "off", "attributes": {"friendly_name": "Fan"}},
      {"entity_id": "switch.pump", "state": "on", "attributes": {"friendly_name": "Pump"}}])"));

    runApplication([&] {
        bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('.tile').length === 2;"));
        auto ids = pageJson("return [...document.querySelectorAll('.tile')].map((t) => t.dataset.tile);");
        ASSERT_EQ(ids.size(), 2u);
        const std::string first = ids[0], second = ids[1];
        auto heightOf = [&](const std::string& id) {
            return pageJson(
                       "return document.querySelector(`[data-tile='${argument}']`).getBoundingClientRect().height;", id)
                .get<double>();
        };
        double secondHeight = heightOf(second);

        ASSERT_TRUE(click(".overview .toolbar .button"));  // Arrange
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('.tile.arranging').length === 2;"));
        // The first tile two steps down from the keyboard, the second one's
        // corner dragged 64 pixels down.
        page("document.querySelector(`[data-tile='${argument}']`).focus(); return true;", first);
        press(GDK_KEY_Down);
        press(GDK_KEY_Down);
        ASSERT_TRUE(drag("[data-tile='" + second + "'] .resize-handle", 0, 64));
        ASSERT_TRUE(click(".overview .toolbar .button.primary"));  // Done
        ASSERT_TRUE(waitInPage("return !document.querySelector('.tile.arranging');"));
        ASSERT_TRUE(pumpUntil([&] { return storedLayout().size() == 2; })) << "no layout was saved";
        auto layout = storedLayout();
        EXPECT_EQ(layout[first]["y"], 32) << layout[first].dump();
        EXPECT_EQ(layout[second]["height"], secondHeight + 64) << layout[second].dump();
        EXPECT_EQ(layout[second]["hidden"], false);

        // Hidden from its menu, shown again from the hidden tiles.
        ASSERT_TRUE(click("[data-tile='" + first + "'] .menu-anchor button"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('.menu');"));
        ASSERT_TRUE(click(".menu button:last-child"));  // Hide from the overview
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('.tile').length === 1;"));
        EXPECT_TRUE(pumpUntil([&] { return storedLayout()[first]["hidden"] == true; }));
        ASSERT_TRUE(click(".overview .toolbar .button"));  // Hidden tiles (1)
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] .plain-list button');"));
        ASSERT_TRUE(click("dialog[open] .plain-list button"));  // Show
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('.tile').length === 2;"));
        EXPECT_TRUE(pumpUntil([&] { return storedLayout()[first]["hidden"] == false; }));
        EXPECT_EQ(accessibilityFaults(), "[]");
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(PagesTest, TheQuickPanelFloorPlanAndRoomViewPagesLoadCleanlyAndSayTheyAreNotBuiltYet) {
    runApplication([&] {
        EXPECT_EQ(bridge("rooms.open", Json::object()), "{}");
        EXPECT_EQ(bridge("rooms.view", Json::object()), "{}");
        WebKitWebView* main = view;
        for (const char* file : {"menu/index.html", "rooms/index.html", "rooms/view.html"}) {
            SCOPED_TRACE(file);
            WebKitWebView* other = nullptr;
            ASSERT_TRUE(pumpUntil([&] { return (other = webViewShowing(file)) != nullptr; })) << "no window shows it";
            watchAndReload(other);
            view = other;
            EXPECT_TRUE(
                waitInPage("return document.readyState === 'complete' && "
                           "Array.isArray(window.__pageProblems) && !!document.querySelector('.empty-state h2');"))
                << page("return document.body.innerText;");
            EXPECT_EQ(page("return document.querySelector('.empty-state p').textContent;"),
                      "\"This window is not part of this version of Orvello yet.\"");
            EXPECT_EQ(problems(), "[]");
            view = main;
        }
    });
}

}  // namespace
