// Everything the pages show fits its box (pages_fixture.h's overflow
// finder) and the fields side by side in a form row stand level: every kind
// of device tile at every size, minimized, maximized and in the compact
// density, every section, the dialogs and the other windows, the warnings of
// the main window and the quick panel, at the window's smallest and full
// size, light and dark. Each state is photographed into
// <build>/test-screenshots ("pages-fit-…"). Names from outside are shown
// without their direction controls and clamped, the whole name on hover. The
// devices come from the home's stored device list.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "tests/app/pages/end_to_end/pages_fixture.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using pagestest::PagesTest;
using pagestest::webViewShowing;

// One device of every kind and control the tiles show, an unavailable one,
// one not enabled, and names from outside: a 100 kB name in a room whose
// name has no place to break, and one that turns itself around.
Json everyKind() {
    const Json power = {{"type", "boolean"}};
    const std::string huge(100000, 'W');
    return Json{
        {"devices",
         Json::array({
             {{"id", "light_1"},
              {"name", "Kitchen ceiling"},
              {"room", "Kitchen"},
              {"kind", "light"},
              {"provider", "homeassistant"},
              {"available", true},
              {"capabilities",
               {{"power", power},
                {"brightness", {{"type", "number"}, {"min", 0}, {"max", 100}, {"unit", "%"}}},
                {"kelvin", {{"type", "number"}, {"min", 2000}, {"max", 6500}, {"step", 100}, {"unit", "K"}}},
                {"color", {{"type", "color"}}}}},
              {"state", {{"power", true}, {"brightness", 64}, {"kelvin", 3000}, {"color", "#ffaa33"}}}},
             {{"id", "switch_1"},
              {"name", "Fan"},
              {"kind", "switch"},
              {"provider", "homeassistant"},
              {"available", true},
              {"capabilities", {{"power", power}}},
              {"state", {{"power", false}}}},
             {{"id", "climate_1"},
              {"name", "Living room air conditioner"},
              {"room", "Living room"},
              {"kind", "climate"},
              {"provider", "smartlife"},
              {"available", true},
              {"capabilities",
               {{"power", power},
                {"mode", {{"type", "enum"}, {"choices", {"cool", "heat", "dry", "fan_only", "auto"}}}},
                {"target", {{"type", "number"}, {"min", 16}, {"max", 30}, {"step", 0.5}, {"unit", "°C"}}},
                {"fan", {{"type", "enum"}, {"choices", {"auto", "quiet", "medium_high", "turbo"}}}},
                {"swing", {{"type", "enum"}, {"choices", {"off", "vertical", "horizontal_and_vertical"}}}},
                {"eco", power}}},
              {"state",
               {{"power", true},
                {"mode", "cool"},
                {"target", 22.5},
                {"fan", "auto"},
                {"swing", "off"},
                {"eco", false},
                {"roomTemperature", 24.5},
                {"humidity", 41}}}},
             {{"id", "sensor_1"},
              {"name", "Attic"},
              {"room", "Attic"},
              {"kind", "sensor"},
              {"provider", "homeassistant"},
              {"available", true},
              {"capabilities", Json::object()},
              {"state", {{"temperature", 19.5}, {"temperatureUnit", "°C"}, {"humidity", 55}}}},
             {{"id", "media_1"},
              {"name", "Living room television"},
              {"room", "Living room"},
              {"kind", "media"},
              {"provider", "lg"},
              {"available", true},
              {"capabilities",
               {{"power", power},
                {"volume", {{"type", "number"}, {"min", 0}, {"max", 100}}},
                {"mute", power},
                {"input", {{"type", "enum"}, {"choices", {"HDMI 1", "Streaming box in the cupboard", "Netflix"}}}}}},
              {"state",
               {{"power", true},
                {"volume", 12},
                {"mute", false},
                {"input", "HDMI 1"},
                {"playing", "A documentary about the long-distance migration of arctic terns"}}}},
             {{"id", "washer_1"},
              {"name", "Washer"},
              {"room", "Utility room"},
              {"kind", "washer"},
              {"provider", "smartlife"},
              {"available", true},
              {"capabilities", {{"power", {{"type", "boolean"}, {"requiresConfirmation", true}}}}},
              {"state", {{"power", false}, {"program", "Cotton 60 with pre-wash and extra rinse"}, {"remaining", 42}}}},
             {{"id", "plug_off"},
              {"name", "Porch plug"},
              {"room", "Garden"},
              {"kind", "switch"},
              {"provider", "wiz"},
              {"available", false},
              {"capabilities", {{"power", power}}},
              {"state", Json::object()}},
             {{"id", "plug_new"},
              {"name", "Christmas lights on the balcony railing"},
              {"room", "Garden"},
              {"kind", "switch"},
              {"provider", "wiz"},
              {"available", true},
              {"capabilities", {{"power", power}}},
              {"state", {{"power", false}}}},
             {{"id", "huge_name"},
              {"name", huge},
              {"room", std::string(300, 'R')},
              {"kind", "light"},
              {"provider", "homeassistant"},
              {"available", true},
              {"capabilities", {{"power", power}}},
              {"state", {{"power", true}}}},
             {{"id", "turned"},
              {"name", "\u202Eexe.txt"},
              {"room", "Kitchen"},
              {"kind", "switch"},
              {"provider", "homeassistant"},
              {"available", true},
              {"capabilities", {{"power", power}}},
              {"state", {{"power", false}}}},
         })},
        {"cameras", Json::array({{{"id", "cam_0123456789abcdef"}, {"name", "Front door"}, {"room", "Garden"}}})}};
}

// The home: every device but "plug_new" enabled, a scene, and the layout
// given.
Json homeWith(const Json& layout, const std::string& density = "comfortable") {
    Json metadata = Json::object();
    const Json kinds = everyKind();
    for (const auto& device : kinds["devices"])
        if (device["id"] != "plug_new") metadata[device["id"].get<std::string>()] = {{"enabled", true}};
    return Json{
        {"name", "Lake house"},
        {"metadata", metadata},
        {"groups", Json::array()},
        {"scenes",
         Json::array({{{"id", "evening"},
                       {"name", "Evening"},
                       {"steps", Json::array({{{"deviceId", "light_1"}, {"action", "brightness"}, {"value", 30}}})}}})},
        {"preferences", {{"appearance", "light"}, {"density", density}, {"overviewLayout", layout}}}};
}

// Every device's tile at `size`, placed by the page.
Json layoutOf(const std::string& size, bool minimized = false) {
    Json layout = Json::array();
    const Json kinds = everyKind();
    for (const auto& device : kinds["devices"]) {
        Json item = {{"id", "device:" + device["id"].get<std::string>()}, {"size", size}, {"hidden", false}};
        if (minimized) item["minimized"] = true;
        layout.push_back(item);
    }
    return layout;
}

class FitTest : public PagesTest {
protected:
    // The appearance `theme`, on the driven page too (the floor-plan editor
    // takes fresh state when its window is focused).
    void setAppearance(const std::string& theme) {
        bridge("preferences.save", Json{{"appearance", theme}});
        page("window.dispatchEvent(new Event('focus')); return true;");
        EXPECT_TRUE(waitInPage("return document.documentElement.dataset.theme === argument;", 20s, theme));
    }

    // At the window's smallest and full size, light and dark: nothing under
    // `scope` is cut (each state photographed as pages-fit-<name>-…; the
    // sections' area from its top to its end, a window's height at a time).
    void checkFits(const std::string& name, const std::string& scope = "") {
        // The least size the window takes, and the whole screen.
        const struct {
            const char* name;
            int width, height;
        } windows[] = {{"smallest", 1, 1}, {"full", 1280, 800}};
        for (const auto& window : windows) {
            resizeWindow(window.width, window.height);
            for (const char* theme : {"light", "dark"}) {
                setAppearance(theme);
                EXPECT_EQ(overflowFaults(scope), "[]") << name << " at the " << window.name << " size, " << theme;
                EXPECT_EQ(formRowFaults(scope), "[]") << name << " at the " << window.name << " size, " << theme;
                const std::string shot = "pages-fit-" + name + "-" + window.name + "-" + theme;
                page(
                    "const content = document.querySelector('.content'); if (content) content.scrollTop = 0;"
                    "return true;");
                EXPECT_GT(screenshot(shot), 8u) << shot << " looks blank";
                for (int more = 2; more <= 4; ++more) {
                    bool moved = page(
                                     "const content = document.querySelector('.content');"
                                     "if (!content) return false;"
                                     "const before = content.scrollTop;"
                                     "content.scrollTop += content.clientHeight;"
                                     "return content.scrollTop > before;") == "true";
                    if (!moved) break;
                    // Tiles brought into view are measured and placed before the check.
                    settle();
                    EXPECT_EQ(overflowFaults(scope), "[]") << name << " scrolled, " << window.name << ", " << theme;
                    screenshot(shot + "-" + std::to_string(more));
                }
            }
        }
        setAppearance("light");
    }

    // The overview with the stored home `home`: every tile shown.
    void showTiles(const Json& home) { seedHome({{"snapshot", everyKind()}, {"home", home}}); }

    bool tilesShown(std::size_t count) {
        return waitInPage("return document.querySelectorAll('.canvas .tile').length === Number(argument);", 30s,
                          std::to_string(count));
    }
};

const std::size_t kDeviceCount = 10;

TEST_F(FitTest, EveryKindOfTileShowsAllItsControlsAndTextAtEverySizeWithoutHoles) {
    // Every tile at one size: small here, then the others from the page.
    showTiles(homeWith(layoutOf("small")));
    runApplication([&] {
        ASSERT_TRUE(tilesShown(kDeviceCount)) << page("return document.querySelector('.content').innerText;");
        for (const std::string size : {"small", "medium", "large"}) {
            bridge("preferences.save", Json{{"overviewLayout", layoutOf(size)}});
            ASSERT_TRUE(
                waitInPage("return [...document.querySelectorAll('.canvas .tile')].every("
                           "(t) => t.classList.contains('size-' + argument));",
                           20s, size));
            checkFits("tiles-" + size);
            // Packed: each tile stands on the canvas's top or right on a tile
            // above it, and no two overlap.
            EXPECT_EQ(page("const tiles = [...document.querySelectorAll('.canvas .tile')].map((t) => "
                           "[t.dataset.tile, t.offsetLeft, t.offsetTop, t.offsetWidth, t.offsetHeight]);"
                           "const across = (a, b) => a[1] < b[1] + b[3] && b[1] < a[1] + a[3];"
                           "return tiles.filter((a) => a[2] > 0 && !tiles.some((b) => b !== a && across(a, b) &&"
                           "  b[2] + b[4] === a[2])).map((a) => a[0]).concat(tiles.flatMap((a) => tiles.filter("
                           "  (b) => b !== a && across(a, b) && a[2] < b[2] + b[4] && b[2] < a[2] + a[4]).map("
                           "  (b) => a[0] + ' over ' + b[0])));"),
                      "[]")
                << size << ": a hole or an overlap";
        }
        // The narrowest tile the layout allows, with every control.
        Json narrowest = layoutOf("large");
        for (std::size_t i = 0; i < narrowest.size(); ++i)
            narrowest[i].update({{"x", 0}, {"width", 0.000001}, {"y", 8 * i}, {"height", 120}});
        bridge("preferences.save", Json{{"overviewLayout", narrowest}});
        ASSERT_TRUE(
            waitInPage("return [...document.querySelectorAll('.canvas .tile')].every("
                       "(t) => t.offsetWidth === 160);"));
        checkFits("tiles-narrowest");

        bridge("preferences.save", Json{{"overviewLayout", layoutOf("medium", true)}});
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('.canvas .tile.minimized').length === 10;"));
        checkFits("tiles-minimized");

        Json maximized = layoutOf("large");
        maximized[2]["maximized"] = true;  // the air conditioner, with the most controls
        bridge("preferences.save", Json{{"overviewLayout", maximized}});
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('.canvas .tile.full').length === 1;"));
        checkFits("tiles-maximized");

        bridge("preferences.save", Json{{"overviewLayout", layoutOf("medium")}, {"density", "compact"}});
        ASSERT_TRUE(
            waitInPage("return document.documentElement.dataset.density === 'compact' &&"
                       " document.querySelectorAll('.canvas .tile').length === 10;"));
        checkFits("tiles-compact");
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(FitTest, NamesFromOutsideAreShownAsStoredClampedAndWholeOnHover) {
    showTiles(homeWith(layoutOf("medium")));
    runApplication([&] {
        ASSERT_TRUE(tilesShown(kDeviceCount));
        const std::string turned = "[data-tile='device:turned'] h3";
        // The override is gone: the name reads as stored, in its own order.
        EXPECT_EQ(page("return document.querySelector(argument).textContent;", turned), "\"exe.txt\"");
        EXPECT_EQ(page("return document.querySelector(argument + ' bdi') !== null;", turned), "true");

        // A 100 kB name stays within two lines of its tile; the whole name
        // (as far as a tooltip can hold it) shows on hover.
        const std::string huge = "[data-tile='device:huge_name']";
        Json box = pageJson(
            "const tile = document.querySelector(argument).getBoundingClientRect();"
            "return [tile.width, tile.height];",
            huge);
        EXPECT_LT(box[1].get<double>(), 260) << "the tile grew with its name: " << box.dump();
        ASSERT_TRUE(click(huge + " h3"));  // the pointer over the name
        EXPECT_TRUE(
            waitInPage("const title = document.querySelector(argument + ' h3 .clamp').title;"
                       "return title.length === 1001 && title.startsWith('WWWW') && title.endsWith('…');",
                       10s, huge))
            << page("return document.querySelector(argument + ' h3 .clamp').title.length;", huge);

        // On Devices and Rooms its row and card stay a few lines high.
        ASSERT_TRUE(openSection("devices", "Devices"));
        EXPECT_LT(pageJson("return document.querySelector(\"[data-device='huge_name']\").offsetHeight;").get<double>(),
                  120);
        EXPECT_EQ(page("return document.querySelector(\"[data-device='turned'] .row-title\").textContent;"),
                  "\"exe.txt\"");
        ASSERT_TRUE(openSection("rooms", "Rooms"));
        EXPECT_EQ(overflowFaults(".rooms"), "[]");
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(FitTest, EverySectionShowsAllItsTextAndOpensAtItsTop) {
    showTiles(homeWith(layoutOf("medium")));
    runApplication([&] {
        ASSERT_TRUE(tilesShown(kDeviceCount));
        // Before the page's script sets its look, the colours already follow
        // the appearance (dark here): the page never starts light.
        setAppearance("dark");
        std::string dark = bodyColour();
        EXPECT_EQ(page("document.documentElement.removeAttribute('data-theme');"
                       "document.documentElement.style.colorScheme = '';"
                       "const colour = getComputedStyle(document.body).backgroundColor;"
                       "document.documentElement.dataset.theme = 'dark';"
                       "return colour;"),
                  dark);
        setAppearance("light");

        // The overview last: it is open to begin with, and opening the
        // open section again leaves it where it was.
        const char* sections[][2] = {{"cameras", "Cameras"},       {"devices", "Devices"},
                                     {"rooms", "Rooms"},           {"scenes", "Scenes"},
                                     {"recordings", "Recordings"}, {"connections", "Connections"},
                                     {"settings", "Settings"},     {"activity", "Activity"},
                                     {"discovery", "Discovery"},   {"overview", "Overview"}};
        for (const auto& [section, title] : sections) {
            // The section before was left scrolled to its end.
            page(
                "const content = document.querySelector('.content');"
                "content.scrollTop = content.scrollHeight; return true;");
            ASSERT_TRUE(openSection(section, title));
            EXPECT_EQ(page("return document.querySelector('.content').scrollTop;"), "0")
                << title << " did not open at its top";
            checkFits(std::string("section-") + section);
        }

        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(FitTest, TheDialogsAndTheOtherWindowsShowAllTheirText) {
    // A plan without a name of its own, with the kitchen's light in it.
    seedHome({{"snapshot", everyKind()},
              {"home", homeWith(layoutOf("medium"))},
              {"floorPlan", Json::parse(R"({"name": "", "rooms": [
                  {"id": "kitchen", "name": "Kitchen", "rect": [0, 0, 5, 4], "floor": "oak"}],
                "lights": [{"id": "light1", "name": "Ceiling", "room": "kitchen", "pos": [2.5, 2],
                            "type": "ceiling", "link": {"service": "orvello", "id": "light_1"}}],
                "acs": [], "furniture": [], "openings": [], "scenes": []})")}});
    runApplication([&] {
        // The dialogs with the most text: a device's settings and schedules.
        ASSERT_TRUE(openSection("devices", "Devices"));
        ASSERT_TRUE(click("[data-device='switch_1'] button[aria-label^='Schedules']"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] .schedule-form');"));
        checkFits("dialog-schedules", "dialog[open]");
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button"));
        ASSERT_TRUE(click("[data-device='climate_1'] button[aria-label^='Settings']"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] input[name=name]');"));
        checkFits("dialog-settings", "dialog[open]");
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button"));
        EXPECT_EQ(problems(), "[]");

        // The other windows: the camera window, the floor-plan editor (which
        // lists the home's scenes) and the room view, each under the
        // home's name while its plan is the default one.
        WebKitWebView* main = view;
        EXPECT_EQ(bridge("cameras.openWindow", Json::object()), "{}");
        const auto drive = [&](const std::function<WebKitWebView*()>& find, const std::string& ready) {
            WebKitWebView* other = nullptr;
            if (!pumpUntil([&] { return (other = find()) != nullptr; })) return false;
            view = other;
            return waitInPage("return !!document.querySelector(argument);", 60s, ready);
        };
        ASSERT_TRUE(drive([] { return pagestest::webViewOf("Orvello \u2014 Cameras"); }, ".camera-window .cameras"))
            << "no camera window";
        checkFits("camera-window");
        view = main;
        EXPECT_EQ(bridge("rooms.open", Json::object()), "{}");
        ASSERT_TRUE(drive([] { return webViewShowing("rooms/index.html"); }, ".rooms-page.editor svg"));
        EXPECT_TRUE(
            waitInPage("return document.querySelector('.rooms-title .section-sub').textContent === 'Lake house'"
                       " && [...document.querySelectorAll('.inspector li')].some("
                       "(li) => li.textContent.startsWith('Evening'));"))
            << page("return document.querySelector('.rooms-page').innerText;");
        checkFits("floor-plan-editor");
        view = main;
        EXPECT_EQ(bridge("rooms.view", Json::object()), "{}");
        ASSERT_TRUE(drive([] { return webViewShowing("rooms/view.html"); }, ".rooms-page.viewer svg"));
        EXPECT_TRUE(waitInPage("return document.querySelector('.rooms-title h1').textContent === 'Lake house';"));
        checkFits("room-view");
        // A light's controls beside the plan: the light with the most.
        ASSERT_TRUE(click("svg [data-item='lights:light1']"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('.inspector .tile');"));
        checkFits("room-view-controls");

        // The quick panel takes the size of its content: checked as it is.
        ASSERT_TRUE(pagestest::chooseQuickControls()) << "the status item has no Quick Controls entry";
        ASSERT_TRUE(drive([] { return pagestest::webViewOf("Orvello Quick Controls"); }, ".panel .tile"));
        EXPECT_TRUE(waitInPage("return document.querySelectorAll('.panel .tile').length >= 4;"));
        EXPECT_EQ(page("return document.querySelector('.panel-map .panel-title').textContent;"), "\"Lake house\"")
            << "the default plan goes by the home's name";
        for (const char* theme : {"light", "dark"}) {
            setAppearance(theme);
            EXPECT_EQ(overflowFaults(), "[]") << "the quick panel, " << theme;
            EXPECT_GT(screenshot(std::string("pages-fit-quick-panel-") + theme), 8u);
        }
        view = main;
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(FitTest, WarningsShowAllTheirTextAndTheQuickPanelsTilesStayPutWhileTheyComeAndGo) {
    showTiles(homeWith(layoutOf("medium")));
    // Companions whose every read fails: each refresh warns of them.
    auto runtime = std::make_shared<pagestest::StubCompanions>(true);
    orvello::HomeModel::Builders builders = pagestest::withCompanions(runtime);
    runApplication(
        [&] {
            WebKitWebView* main = view;
            // A refresh, from the main window's page, with the companions
            // failing or answering.
            const auto refreshWith = [&](bool failing) {
                runtime->failing = failing;
                WebKitWebView* driven = std::exchange(view, main);
                const std::string answer = bridge("refresh", Json::object());
                EXPECT_EQ(answer.rfind("error", 0), std::string::npos) << answer;
                view = driven;
            };

            // The main window's banner: the first warning, then all three.
            ASSERT_TRUE(waitInPage("return document.querySelector('.warnings .button')?.textContent === 'Show all 3';"))
                << page("return document.body.innerText;");
            checkFits("warnings", ".warnings");
            ASSERT_TRUE(click(".warnings .button"));
            ASSERT_TRUE(waitInPage("return document.querySelectorAll('.warnings .warning-row').length === 3;"));
            checkFits("warnings-all", ".warnings");
            refreshWith(false);
            ASSERT_TRUE(waitInPage("return !document.querySelector('.warnings');"));

            // The quick panel, opened without a warning.
            ASSERT_TRUE(pagestest::chooseQuickControls()) << "the status item has no Quick Controls entry";
            WebKitWebView* panel = nullptr;
            ASSERT_TRUE(pumpUntil([&] { return (panel = pagestest::webViewOf("Orvello Quick Controls")) != nullptr; }));
            view = panel;
            ASSERT_TRUE(waitInPage("return document.querySelectorAll('.panel .tile').length >= 4;"));
            EXPECT_EQ(page("return !!document.querySelector('.panel-warnings');"), "false");
            // Where each tile shown stands on the screen, once the panel has
            // stood still for over a second (longer than its arrival, whose
            // drop passes a point below its place before it settles).
            const auto tilesOnScreen = [&] {
                Json before;
                int still = 0;
                for (int look = 0; look < 60; ++look) {
                    settle();
                    gint x = 0, y = 0;
                    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view))), &x, &y);
                    Json now = pageJson(
                        "const [x, y] = JSON.parse(argument);"
                        "return [...document.querySelectorAll('.panel .tile')].map((tile) => {"
                        "  const box = tile.getBoundingClientRect();"
                        "  return [tile.dataset.tile, Math.round(x + box.left), Math.round(y + box.top)];"
                        "});",
                        Json::array({x, y}).dump());
                    still = now == before ? still + 1 : 0;
                    if (still == 4) return now;
                    before = now;
                    testsupport::pumpDesktopFor(idle, 300ms);
                }
                ADD_FAILURE() << "the quick panel's tiles did not stand still: " << before.dump();
                return before;
            };
            // The warnings come (`shown`) or go: no tile moves from `at`.
            const auto turn = [&](bool shown, const Json& at, const std::string& where) {
                refreshWith(shown);
                ASSERT_TRUE(waitInPage(shown ? "return document.querySelectorAll('.panel-warnings .warning-row')"
                                               ".length === 3;"
                                             : "return !document.querySelector('.panel-warnings');"))
                    << where << ": " << page("return document.body.innerText;");
                EXPECT_EQ(tilesOnScreen(), at)
                    << where << ": a tile moved as the warnings " << (shown ? "came" : "went");
            };
            const Json top = tilesOnScreen();
            turn(true, top, "the panel at its top");
            turn(false, top, "the panel at its top");
            // Scrolled to its end while they show (the panel scrolls): they
            // go, and come again.
            turn(true, top, "the panel at its top");
            ASSERT_EQ(page("const page = document.scrollingElement;"
                           "page.scrollTop = page.scrollHeight;"
                           "return page.scrollTop > 0;"),
                      "true")
                << "the quick panel does not scroll: "
                << page("return [document.scrollingElement.scrollHeight, window.innerHeight];");
            const Json end = tilesOnScreen();
            turn(false, end, "the panel scrolled to its end");
            turn(true, end, "the panel scrolled to its end");

            // With its warnings, the panel shows all their text.
            for (const char* theme : {"light", "dark"}) {
                setAppearance(theme);
                EXPECT_EQ(overflowFaults(), "[]") << "the quick panel with warnings, " << theme;
                EXPECT_GT(screenshot(std::string("pages-fit-quick-panel-warnings-") + theme), 8u);
            }
            setAppearance("light");
            view = main;
            EXPECT_EQ(problems(), "[]");
        },
        std::move(builders));
}

}  // namespace
