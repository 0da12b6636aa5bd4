// The built pages (<build>/share/orvello/Web) in the real application
// (pages_fixture.h): the shell and the overview. Home Assistant is the fake
// server of the test tree.
#include <gtest/gtest.h>

#include "tests/app/pages/end_to_end/pages_fixture.h"
#include "tests/fakes/fake_home_assistant.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using pagestest::PagesTest;
using pagestest::webViewShowing;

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

        // A section not built yet answers with an honest empty state.
        ASSERT_TRUE(click(".sidebar [data-section='rooms']"));
        EXPECT_TRUE(waitInPage("return document.querySelector('.section-head h1').textContent === 'Rooms';"));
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
