// The built pages (<build>/share/orvello/Web) in the real application
// (pages_fixture.h): the shell and the overview. Home Assistant is the fake
// server of the test tree.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/pages/end_to_end/pages_fixture.h"
#include "tests/fakes/fake_home_assistant.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using pagestest::chooseQuickControls;
using pagestest::PagesTest;
using pagestest::webViewOf;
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

        // The Rooms section leads to the floor-plan windows; a home without
        // devices has no rooms to list yet.
        ASSERT_TRUE(click(".sidebar [data-section='rooms']"));
        EXPECT_TRUE(waitInPage("return document.querySelector('.section-head h1').textContent === 'Rooms';"));
        EXPECT_EQ(page("return document.querySelector('.empty-state h2').textContent;"), "\"No devices yet\"");
        EXPECT_EQ(page("return [...document.querySelectorAll('.section-head button')].map(b => b.textContent);"),
                  R"(["Room view","Edit the floor plan"])");
        EXPECT_EQ(problems(), "[]");
    });
}

// A script that finds the tile whose name is its argument, as `tile`.
const char* const kTileNamed =
    "const tile = [...document.querySelectorAll('.tile')].find("
    "(t) => t.querySelector('h3').textContent === argument);";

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
        const std::string tileOf = kTileNamed;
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
        // The button is gone from under the pointer, and no tooltip of it
        // stays on screen over the tiles.
        EXPECT_FALSE(gtk_widget_get_has_tooltip(GTK_WIDGET(view))) << "the web view still offers a tooltip";

        ASSERT_TRUE(click(tile + " [role=switch]"));
        ASSERT_TRUE(pumpUntil([&] { return !server.requests("/api/services/light/turn_on").empty(); }))
            << "switching the light on did not reach the server";
        auto call = server.requests("/api/services/light/turn_on").front();
        EXPECT_NE(call.body.find("light.kitchen"), std::string::npos) << call.body;
        EXPECT_TRUE(waitInPage("return !!document.querySelector(argument + ' .tile-status')?.textContent;", 30s, tile))
            << "the command's answer is not shown";
        // The server switched it and said so: the tile shows the light on, as
        // the server now has it, and the command's note is settled.
        EXPECT_TRUE(
            waitInPage("const tile = document.querySelector(argument);"
                       "return tile.querySelector('[role=switch]').getAttribute('aria-checked') === 'true'"
                       " && tile.querySelector('.tile-sub').textContent.includes('· On')"
                       " && tile.querySelector('.tile-status').textContent === 'ConfirmedThe device reported On.';",
                       60s, tile))
            << "the switched light did not reach its confirmed state: "
            << page("return document.querySelector(argument).innerText;", tile);

        // A click on the brightness slider's track, four fifths along, sets
        // it there; the value sent stays shown until the light reports back.
        const std::string slider = tile + " .slider input[type=range]";
        ASSERT_TRUE(waitInPage("return !document.querySelector(argument).disabled;", 30s, slider));
        std::size_t sent = server.requests("/api/services/light/turn_on").size();
        clickAlong(slider, 0.8);
        ASSERT_TRUE(pumpUntil([&] {
            auto calls = server.requests("/api/services/light/turn_on");
            return calls.size() > sent && calls.back().body.find("brightness") != std::string::npos;
        })) << "the click on the track sent nothing";
        const std::string shownValue =
            "return parseInt(document.querySelector(argument + ' .slider output').textContent, 10);";
        EXPECT_TRUE(waitInPage("return !document.querySelector(argument + ' [aria-busy]');", 30s, tile));
        int value = pageJson(shownValue, tile).get<int>();
        EXPECT_GE(value, 70) << server.requests("/api/services/light/turn_on").back().body;
        EXPECT_LE(value, 90) << server.requests("/api/services/light/turn_on").back().body;
        // The server took it: once a refresh has read it back, the command
        // is settled, and the slider follows what the light reports.
        EXPECT_TRUE(
            waitInPage("return document.querySelector(argument + ' .tile-status')?.textContent"
                       "?.startsWith('Confirmed');",
                       30s, tile))
            << page("return document.querySelector(argument).innerText;", tile);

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
        EXPECT_EQ(pageJson(shownValue, tile), 50) << "the slider does not show the reported brightness";

        // A brightness the light never takes: the slider shows the value
        // asked while the command is checked; once it is not confirmed, it
        // shows what the light reports, as the note beside it says.
        server.applyLate("light/turn_on", 600s);
        ASSERT_TRUE(waitInPage("return !document.querySelector(argument).disabled;", 30s, slider));
        sent = server.requests("/api/services/light/turn_on").size();
        clickAlong(slider, 0.3);
        ASSERT_TRUE(pumpUntil([&] { return server.requests("/api/services/light/turn_on").size() > sent; }))
            << "the second click on the track sent nothing";
        EXPECT_TRUE(
            waitInPage("return document.querySelector(argument + ' .tile-status')?.textContent ==="
                       " 'SentRequest sent; checking device feedback.';",
                       30s, tile))
            << page("return document.querySelector(argument).innerText;", tile);
        int asked = pageJson(shownValue, tile).get<int>();
        EXPECT_LT(asked, 50) << "the slider does not show the value asked while it is checked";
        EXPECT_TRUE(waitInPage("return !!document.querySelector(argument + ' .slider output.unconfirmed');", 5s, tile));
        EXPECT_TRUE(
            waitInPage("const tile = document.querySelector(argument);"
                       "return tile.querySelector('.tile-status')?.textContent ==="
                       " 'Sent, not confirmedThe device reported 50%.';",
                       60s, tile))
            << page("return document.querySelector(argument).innerText;", tile);
        EXPECT_TRUE(
            waitInPage("const tile = document.querySelector(argument);"
                       "return tile.querySelector('.slider output').textContent === '50%'"
                       " && !tile.querySelector('.slider output.unconfirmed')"
                       " && tile.querySelector('.slider input').value === '50';",
                       5s, tile))
            << "after \"not confirmed\" the slider still shows "
            << page("return document.querySelector(argument + ' .slider').outerHTML;", tile);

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

// What each control of the tile `argument` (a selector) shows, by its
// label: a switch "on" or "off", a slider its value's text, a colour its
// value, a choice its option's text; each followed by " (not yet reported)"
// when it is marked so, to the eye and in its description alike (" (marked
// to the eye only)" or " (described only)" when the two differ).
const char* const kControlsShown = R"JS(
const tile = document.querySelector(argument);
if (!tile) return null;
const shown = {};
for (const control of tile.querySelectorAll('[role=switch], .slider input, .colour input, .choice select')) {
  const id = control.getAttribute('aria-describedby');
  const described = !!id && document.getElementById(id)?.textContent === 'Not yet reported by the device.';
  let label, value, look;
  if (control.matches('[role=switch]')) {
    label = control.getAttribute('aria-label').replace(/ of .*$/, '');
    value = control.getAttribute('aria-checked') === 'true' ? 'on' : 'off';
    look = control.classList.contains('unconfirmed');
  } else {
    label = control.labels[0].textContent;
    const output = control.closest('.slider')?.querySelector('output');
    value = output ? output.textContent : control.matches('select') ? control.selectedOptions[0]?.textContent : control.value;
    look = output ? output.classList.contains('unconfirmed') : control.parentElement.classList.contains('unconfirmed');
  }
  shown[label] = value + (described && look ? ' (not yet reported)' : look ? ' (marked to the eye only)' :
                          described ? ' (described only)' : '');
}
return shown;
)JS";

// A light switched on at its tile, then sent three brightness commands from
// elsewhere, by a server that holds the calls it is sent and applies all
// four at once: one read settles the four; the tile's switch shows On, no
// longer marked, and its note reads how the light's latest command settled,
// as its Activity line does, never "checking device feedback" for good.
TEST_F(PagesTest, ATilesCommandSettledInOneReadWithThreeOthersToItsLightReadsConfirmed) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(R"([
      {"entity_id": "light.kitchen", "state": "off",
       "attributes": {"friendly_name": "Kitchen", "supported_color_modes": ["color_temp"],
                      "color_mode": "color_temp", "min_color_temp_kelvin": 2000, "max_color_temp_kelvin": 6500}}])"));

    runApplication([&] {
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        const std::string tileOf = kTileNamed;
        ASSERT_TRUE(waitInPage(tileOf + "return !!tile;", 60s, "Kitchen")) << "the light has no tile";
        std::string kitchen = pageJson(tileOf + "return tile.dataset.tile;", "Kitchen").get<std::string>();
        const std::string tile = "[data-tile='" + kitchen + "']";
        ASSERT_TRUE(click(tile + " .tile-note button"));
        ASSERT_TRUE(waitInPage("return !document.querySelector(argument + ' [role=switch]').disabled;", 30s, tile))
            << "the light was not enabled";

        std::string light;
        Json state = snapshot();
        for (const auto& device : state["devices"])
            if (device.value("name", "") == "Kitchen") light = device.value("id", "");
        ASSERT_FALSE(light.empty());

        server.holdServiceCalls(true);
        ASSERT_TRUE(click(tile + " [role=switch]"));
        const std::string note = "return document.querySelector(argument + ' .tile-status')?.textContent ?? '';";
        ASSERT_TRUE(waitInPage(
            "return document.querySelector(argument + ' .tile-status')?.textContent.includes('checking');", 30s, tile))
            << "the switch's command was not answered: " << page(note, tile);
        // Three brightness commands to the same light from elsewhere, each
        // answered before the next.
        Json answers = pageJson(
            "const statuses = [];"
            "for (let i = 0; i < 3; i++) {"
            "  const answer = await window.webkit.messageHandlers.orvello.postMessage({v: 1, method: 'command',"
            "    params: {deviceId: argument, action: 'brightness', value: 40, requestId: crypto.randomUUID()}});"
            "  statuses.push(answer.status);"
            "}"
            "return statuses;",
            light);
        ASSERT_EQ(answers, Json::array({"adapter_acknowledged", "adapter_acknowledged", "adapter_acknowledged"}))
            << answers.dump();
        ASSERT_EQ(server.requests("/api/services/light/turn_on").size(), 4u);

        server.applyHeld();
        EXPECT_TRUE(
            waitInPage("return document.querySelector(argument + ' .tile-status')?.textContent ==="
                       " 'ConfirmedThe device reported 40%.';",
                       40s, tile))
            << "the tile's note: " << page(note, tile) << "; the outcomes: " << snapshot()["sentCommands"].dump();
        EXPECT_EQ(pageJson(kControlsShown, tile).value("Power", ""), "on") << pageJson(kControlsShown, tile).dump();
        EXPECT_GT(screenshot("pages-tile-settled-with-three-others"), 8u);
        EXPECT_EQ(problems(), "[]");
    });
}

// A light switched on at its tile while its server holds every call it is
// sent, then sent two brightness commands from the same tile, and a climate
// unit's fan speed changed at its tile: while each command is checked, its
// control shows the value asked, marked as not yet reported, whatever the
// tile sent after it; once the server applies them, each control shows what
// its device reports. The light's colour, changed in its controls in
// Devices, shows the colour asked while that command is checked.
TEST_F(PagesTest, EachControlShowsTheValueAskedOfItWhileItsOwnCommandIsChecked) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(R"([
      {"entity_id": "light.kitchen", "state": "off",
       "attributes": {"friendly_name": "Kitchen", "supported_color_modes": ["color_temp", "hs"],
                      "color_mode": "color_temp", "min_color_temp_kelvin": 2000, "max_color_temp_kelvin": 6500}},
      {"entity_id": "climate.living", "state": "cool",
       "attributes": {"friendly_name": "Living room", "hvac_modes": ["off", "cool", "heat"],
                      "min_temp": 16, "max_temp": 30, "temperature": 22, "current_temperature": 24,
                      "fan_modes": ["auto", "low", "high"], "fan_mode": "auto"}}])"));

    runApplication([&] {
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        std::vector<std::string> enabled = enableAllTiles("homeassistant", {"Kitchen", "Living room"});
        ASSERT_EQ(enabled.size(), 2u);
        std::string tileIds[2];
        for (int i = 0; i < 2; ++i) tileIds[i] = "[data-tile='" + enabled[i] + "']";
        const std::string& kitchen = tileIds[0];
        const std::string& living = tileIds[1];
        std::string light;
        Json state = snapshot();
        for (const auto& device : state["devices"])
            if (device.value("name", "") == "Kitchen") light = device.value("id", "");
        ASSERT_FALSE(light.empty());
        auto shown = [&](const std::string& tile) { return pageJson(kControlsShown, tile); };
        auto outcomes = [&] { return snapshot()["sentCommands"].dump(); };
        // Waits until the tile's latest command is answered and being checked.
        auto checking = [&](const std::string& tile) {
            return waitInPage(
                "const tile = document.querySelector(argument);"
                "return !tile.querySelector('[aria-busy]') &&"
                " tile.querySelector('.tile-status')?.textContent ==="
                " 'SentRequest sent; checking device feedback.';",
                30s, tile);
        };
        // The slider's value, as its text shows it.
        auto brightness = [&](const Json& controls) { return std::atoi(controls.value("Brightness", "").c_str()); };

        server.holdServiceCalls(true);
        ASSERT_TRUE(click(kitchen + " [role=switch]"));
        ASSERT_TRUE(checking(kitchen)) << "the switch's command was not answered: " << shown(kitchen).dump();
        EXPECT_EQ(shown(kitchen).value("Power", ""), "on (not yet reported)") << outcomes();

        // A fan speed one step from the one shown, chosen at the climate
        // unit's tile.
        ASSERT_TRUE(page("const select = [...document.querySelectorAll(argument + ' .choice')].find("
                         "(c) => c.querySelector('label').textContent === 'Fan speed').querySelector('select');"
                         "select.dataset.fan = ''; return true;",
                         living) == "true");
        std::string low = pageJson(
                              "const select = document.querySelector(argument);"
                              "return select.options[select.selectedIndex + 1].textContent;",
                              living + " select[data-fan]")
                              .get<std::string>();
        ASSERT_TRUE(chooseOption(living + " select[data-fan]", low));
        ASSERT_TRUE(checking(living)) << "the fan speed's command was not answered: " << shown(living).dump();
        EXPECT_EQ(shown(living).value("Fan speed", ""), low + " (not yet reported)") << outcomes();

        // Two brightness commands from the light's tile, each a click on the
        // slider's track: the switch keeps showing the value asked of it.
        const std::string slider = kitchen + " .slider input[type=range]";
        int asked = 0;
        for (double along : {0.8, 0.4}) {
            std::size_t sent = server.requests("/api/services/light/turn_on").size();
            clickAlong(slider, along);
            ASSERT_TRUE(pumpUntil([&] { return server.requests("/api/services/light/turn_on").size() > sent; }))
                << "the click at " << along << " of the track sent nothing";
            ASSERT_TRUE(checking(kitchen)) << "the brightness command was not answered: " << shown(kitchen).dump();
            Json controls = shown(kitchen);
            EXPECT_EQ(controls.value("Power", ""), "on (not yet reported)")
                << "after the brightness at " << along << ": " << controls.dump() << "; " << outcomes();
            asked = brightness(controls);
            EXPECT_NEAR(asked, along * 100, 12) << controls.dump();
            EXPECT_EQ(controls.value("Brightness", ""), std::to_string(asked) + "% (not yet reported)")
                << controls.dump();
        }
        EXPECT_EQ(shown(living).value("Fan speed", ""), low + " (not yet reported)")
            << "a command to another device changed the fan speed shown";
        EXPECT_EQ(server.requests("/api/services/").size(), 4u);
        checkLightAndDark("tiles-checking");

        // The server applies the four calls: each control shows what its
        // device reports, no longer marked.
        server.applyHeld();
        EXPECT_TRUE(waitInPage(std::string("return (() => {") + kControlsShown +
                                   "})()?.Power === 'on' && document.querySelector(argument + ' .slider output')"
                                   ".textContent === " +
                                   Json(std::to_string(asked) + "%").dump() + ";",
                               40s, kitchen))
            << shown(kitchen).dump() << "; " << outcomes();
        EXPECT_TRUE(waitInPage(
            std::string("return (() => {") + kControlsShown + "})()?.['Fan speed'] === " + Json(low).dump() + ";", 40s,
            living))
            << shown(living).dump() << "; " << outcomes();

        // The light's colour, sent from its controls in Devices (the desktop's
        // colour chooser cannot be driven here: the input takes the colour as
        // the chooser gives it, with a change event).
        ASSERT_TRUE(openSection("devices", "Devices"));
        ASSERT_TRUE(click("[data-row='" + light + "'] .row-open"));
        const std::string controls = "dialog[open] .tile";
        ASSERT_TRUE(
            waitInPage("return !!document.querySelector(argument + ' .colour input:not(:disabled)');", 30s, controls))
            << page("return document.querySelector('dialog[open]')?.innerText;");
        std::size_t sent = server.requests("/api/services/light/turn_on").size();
        EXPECT_EQ(page("const input = document.querySelector(argument + ' .colour input');"
                       "input.value = '#804020'; input.dispatchEvent(new Event('change', {bubbles: true}));"
                       "return true;",
                       controls),
                  "true");
        ASSERT_TRUE(pumpUntil([&] { return server.requests("/api/services/light/turn_on").size() > sent; }))
            << "the colour was not sent";
        ASSERT_TRUE(checking(controls)) << "the colour's command was not answered: " << shown(controls).dump();
        EXPECT_EQ(shown(controls).value("Colour", ""), "#804020 (not yet reported)") << outcomes();
        checkLightAndDark("device-controls-checking");
        // Applied, the light reports the colour as it holds it, which the
        // control shows.
        server.applyHeld();
        auto reported = [&] {
            Json now = snapshot();
            for (const auto& device : now["devices"])
                if (device.value("id", "") == light) {
                    Json colour = device.value("state", Json::object()).value("color", Json());
                    return colour.is_string() ? colour.get<std::string>() : std::string();
                }
            return std::string();
        };
        EXPECT_TRUE(pumpUntil([&] { return reported() != "" && reported() != "#804020"; }, 40s)) << reported();
        EXPECT_TRUE(waitInPage(std::string("return (() => {") + kControlsShown +
                                   "})()?.Colour === " + Json(reported()).dump() + ".toLowerCase();",
                               40s, controls))
            << shown(controls).dump() << " beside the colour reported " << reported() << "; " << outcomes();
        EXPECT_EQ(problems(), "[]");
    });
}

// The tiles of the overview that an empty place above could hold whole: a
// place of the tile's size, anywhere across the canvas, ending above the
// tile's top edge, that no other tile covers ("<name> fits at <left>,<top>"),
// then the tiles as they stand.
const char* const kTileHoles =
    "const canvas = document.querySelector('.overview .canvas');"
    "const tiles = [...canvas.querySelectorAll(':scope > .tile')].map((t) => ({name:"
    "  t.querySelector('h3').textContent, left: t.offsetLeft, top: t.offsetTop, width: t.offsetWidth,"
    "  height: t.offsetHeight}));"
    "const overlap = (a, b) => a.left < b.left + b.width && b.left < a.left + a.width &&"
    "  a.top < b.top + b.height && b.top < a.top + a.height;"
    "const holes = tiles.flatMap((tile) => {"
    "  const others = tiles.filter((other) => other !== tile);"
    "  const lefts = [0, ...others.map((o) => o.left + o.width)];"
    "  const tops = [0, ...others.map((o) => o.top + o.height)].filter((top) => top + tile.height <= tile.top);"
    "  for (const top of tops) for (const left of lefts) {"
    "    const place = {left, top, width: tile.width, height: tile.height};"
    "    if (left + tile.width <= canvas.clientWidth && !others.some((o) => overlap(o, place)))"
    "      return [tile.name + ' fits at ' + left + ',' + top];"
    "  }"
    "  return [];"
    "});"
    "return {holes, tiles: tiles.map((t) => [t.name, t.left, t.top, t.width, t.height].join(' '))};";

// The fake server's four devices, enabled, on the overview at the full and
// the smallest window size, as they first come and once arranged at the full
// size (the layout then keeps their places as fractions of its width): at
// rest their tiles leave no empty place that a tile below could take.
TEST_F(PagesTest, TheOverviewsTilesLeaveNoHoleALaterTileCouldFillAtTheFullAndTheSmallestSize) {
    fakes::FakeHomeAssistant server;
    server.setSampleStates();

    runApplication([&] {
        resizeWindow(1280, 800);
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        ASSERT_TRUE(click(".overview [data-offer='homeassistant'] .button.primary"));  // Enable all 4
        ASSERT_TRUE(
            waitInPage("return document.querySelectorAll('.overview .canvas > .tile').length === 4 &&"
                       " !document.querySelector('[data-offer]') && !document.querySelector('.tile-note');",
                       60s))
            << page("return document.querySelector('.overview').innerText;");
        // No hole, within a bounded wait for the tiles to be measured and
        // placed at the new size.
        auto noHole = [&](const std::string& at) {
            EXPECT_TRUE(waitInPage("return (() => {" + std::string(kTileHoles) + "})().holes.length === 0;", 20s))
                << at << ": " << page(kTileHoles);
        };
        for (bool arranged : {false, true}) {
            const std::string layout = arranged ? "arranged at the full size" : "as first placed";
            resizeWindow(1280, 800);
            if (arranged) {
                ASSERT_TRUE(click(".overview .section-head .toolbar button"));  // Arrange
                ASSERT_TRUE(click(".overview .section-head .button.primary"));  // Done
                ASSERT_TRUE(pumpUntil([&] { return snapshot()["home"]["preferences"]["overviewLayout"].size() == 4; }))
                    << "the arrangement was not saved";
            }
            noHole(layout + ", full size");
            if (arranged) checkLightAndDark("overview-four-tiles-full");
            resizeWindow(940, 640);
            noHole(layout + ", smallest size");
            if (arranged) checkLightAndDark("overview-four-tiles-smallest");
        }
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
        // 64 pixels taller than it showed, on the layout's 8-pixel grid.
        EXPECT_EQ(layout[second]["height"], std::round((secondHeight + 64) / 8) * 8) << layout[second].dump();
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

// The application's other pages: the quick panel (opened from the status
// item's menu), the floor-plan editor and the room view.
class RoomPagesTest : public PagesTest {
protected:
    // Connects the fake Home Assistant and enables the light.kitchen device;
    // its device id.
    std::string connectKitchenLight(fakes::FakeHomeAssistant& server) {
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        EXPECT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        std::string id;
        EXPECT_TRUE(pumpUntil([&] {
            auto state = brindle::json::parse(bridge("snapshot", Json::object()));
            if (!state) return false;
            for (const auto& device : (*state)["devices"])
                if (device.value("name", "") == "Kitchen") id = device["id"].get<std::string>();
            return !id.empty();
        })) << "the kitchen light did not arrive";
        EXPECT_EQ(bridge("device.edit", Json{{"id", id}, {"enabled", true}}).rfind("error", 0), std::string::npos);
        return id;
    }

    // Makes the page `file` (its window made by now) the one driven, loaded
    // again under watch, once `ready` (a selector) shows.
    bool drive(const std::string& file, const std::string& ready) {
        WebKitWebView* other = nullptr;
        if (!pumpUntil([&] { return (other = webViewShowing(file)) != nullptr; })) {
            ADD_FAILURE() << "no window shows " << file;
            return false;
        }
        watchAndReload(other);
        view = other;
        if (!waitInPage("return document.readyState === 'complete' && Array.isArray(window.__pageProblems) && "
                        "!!document.querySelector(argument);",
                        60s, ready)) {
            ADD_FAILURE() << file << " did not show " << ready
                          << "; it shows: " << page("return document.body.innerText;");
            return false;
        }
        return true;
    }

    // The stored floor plan, as the quick panel's "ready" answers it.
    Json storedPlan() {
        WebKitWebView* driven = view;
        view = webViewShowing("menu/index.html");
        Json plan;
        if (view) {
            auto state = brindle::json::parse(bridge("ready", Json::object()));
            if (state) plan = (*state)["roomPlan"];
        }
        view = driven;
        return plan;
    }

    // Picks a value in the labelled select of the page, as choosing it does.
    void choose(const std::string& label, const std::string& value) {
        EXPECT_EQ(page("const [label, value] = JSON.parse(argument);"
                       "const field = [...document.querySelectorAll('.field')].find("
                       "(f) => f.querySelector('label').textContent === label);"
                       "const select = field.querySelector('select');"
                       "select.value = value; select.dispatchEvent(new Event('change', {bubbles: true}));"
                       "return select.value;",
                       Json::array({label, value}).dump()),
                  Json(value).dump());
    }

    void checkLookAndAccessibility(const std::string& name) {
        EXPECT_EQ(accessibilityFaults(), "[]") << name;
        EXPECT_GT(screenshot(name), 8u) << name << " looks blank";
    }
};

const char* kKitchenOff = R"([
  {"entity_id": "light.kitchen", "state": "off",
   "attributes": {"friendly_name": "Kitchen", "supported_color_modes": ["brightness"], "color_mode": "brightness"}}])";
const char* kKitchenOn = R"([
  {"entity_id": "light.kitchen", "state": "on",
   "attributes": {"friendly_name": "Kitchen", "supported_color_modes": ["brightness"], "color_mode": "brightness",
                  "brightness": 191}}])";

TEST_F(RoomPagesTest, TheStatusItemOpensTheQuickPanelWhichSwitchesALightAndFitsItsContent) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(kKitchenOff));
    runApplication([&] {
        std::string kitchen = connectKitchenLight(server);
        ASSERT_TRUE(chooseQuickControls()) << "the status item has no Quick Controls entry";
        ASSERT_TRUE(pumpUntil([&] { return webViewOf("Orvello Quick Controls") != nullptr; }))
            << "the quick panel did not open";
        ASSERT_TRUE(drive("menu/index.html", ".panel .tile [role=switch]"));
        const std::string tile = "[data-tile='device:" + kitchen + "']";
        EXPECT_TRUE(
            waitInPage("return !!document.querySelector(argument + ' [role=switch]:not([disabled])');", 30s, tile));
        EXPECT_EQ(page("return document.querySelector('.panel-map svg [aria-label], .panel-map svg') !== null;"),
                  "true")
            << "no floor-plan map";

        // The callout fits the content (within the host's range and the
        // screen): the page's height is the content's. The page loaded
        // again asks for that height once its tiles show, and a click
        // before the window has taken it lands where the panel, scrolled
        // to the switch in the shorter window, no longer is.
        const std::string fits =
            "const content = Math.ceil(document.querySelector('.panel').scrollHeight);"
            "const wanted = Math.min(Math.max(420, content), 1100 - 11, screen.availHeight - 24 - 11);"
            "return Math.abs(window.innerHeight - wanted) <= 1;";
        ASSERT_TRUE(waitInPage(fits, 30s))
            << "the quick panel did not take its content's height: "
            << page("return [window.innerHeight, document.querySelector('.panel').scrollHeight, screen.availHeight];");

        // The server holds the call: while it is checked, the switch shows
        // the light on, marked as not yet reported; applied, as reported.
        server.holdServiceCalls(true);
        ASSERT_TRUE(click(tile + " [role=switch]"));
        ASSERT_TRUE(pumpUntil([&] { return !server.requests("/api/services/light/turn_on").empty(); }))
            << "switching the light on from the quick panel did not reach the server";
        EXPECT_NE(server.requests("/api/services/light/turn_on").front().body.find("light.kitchen"), std::string::npos);
        const std::string power = std::string("return (() => {") + kControlsShown + "})()?.Power === ";
        EXPECT_TRUE(waitInPage(power + "'on (not yet reported)' && document.querySelector(argument + ' .tile-status')"
                                       "?.textContent.includes('checking');",
                               30s, tile))
            << pageJson(kControlsShown, tile).dump();
        server.applyHeld();
        EXPECT_TRUE(waitInPage(power + "'on';", 40s, tile)) << pageJson(kControlsShown, tile).dump();

        // The callout still fits the content.
        EXPECT_TRUE(waitInPage(fits, 30s))
            << page("return [window.innerHeight, document.querySelector('.panel').scrollHeight, screen.availHeight];");
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
        EXPECT_EQ(height, pageJson("return window.innerHeight;").get<int>() + 11) << "the pointer's 11 are added";

        checkLookAndAccessibility("pages-quick-panel-light");
        EXPECT_EQ(problems(), "[]");

        // Escape closes the panel.
        press(GDK_KEY_Escape);
        EXPECT_TRUE(pumpUntil([&] { return webViewOf("Orvello Quick Controls") == nullptr; }))
            << "Escape did not close the quick panel";
    });
}

// A light switched and dimmed and an air conditioner's fan set at the main
// window while the server holds every call: each view of them made anew
// shows what the application tells of those commands, the value asked of
// each control marked as not yet reported and the note of the last command,
// as the main window's tiles do: the quick panel opened, closed and opened
// again, the overview after another section, the light's controls in
// Devices and the main window loaded again. Each view is looked at within
// seconds of fresh commands, well within their 30 s of checking.
TEST_F(RoomPagesTest, HeldCommandsShowTheirAskedValuesMarksAndNotesInEveryViewMadeAnew) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(R"([
      {"entity_id": "light.kitchen", "state": "on",
       "attributes": {"friendly_name": "Kitchen", "supported_color_modes": ["brightness"],
                      "color_mode": "brightness", "brightness": 71}},
      {"entity_id": "climate.living", "state": "cool",
       "attributes": {"friendly_name": "Living room", "hvac_modes": ["off", "cool", "heat"],
                      "min_temp": 16, "max_temp": 30, "temperature": 22, "current_temperature": 24,
                      "fan_modes": ["auto", "low", "high"], "fan_mode": "high"}}])"));

    runApplication([&] {
        WebKitWebView* main = view;
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        std::vector<std::string> enabled = enableAllTiles("homeassistant", {"Kitchen", "Living room"});
        ASSERT_EQ(enabled.size(), 2u);
        std::string tiles[2], ids[2];
        for (int i = 0; i < 2; ++i) {
            ids[i] = enabled[i];
            tiles[i] = "[data-tile='" + ids[i] + "']";
        }
        const std::string& kitchen = tiles[0];
        const std::string& living = tiles[1];
        const std::string note =
            "return document.querySelector(argument)?.querySelector('.tile-status')?.textContent ?? null;";
        const std::string checkingNote = "SentRequest sent; checking device feedback.";
        auto outcomes = [&] { return snapshot()["sentCommands"].dump(); };
        // What the tile `tile` of the view driven shows: its controls and its
        // note.
        auto shows = [&](const std::string& tile) {
            Json controls = pageJson(kControlsShown, tile);
            if (controls.is_null()) return Json();
            return Json{{"controls", controls}, {"note", pageJson(note, tile)}};
        };
        // Waits until the view driven shows both tiles as `expected` does.
        auto showsAsMain = [&](const std::string& where, const Json* expected) {
            for (int i = 0; i < 2; ++i) {
                bool same = pumpUntil([&] { return shows(tiles[i]) == expected[i]; }, 20s);
                EXPECT_TRUE(same) << where << ": " << ids[i] << " shows " << shows(tiles[i]).dump() << " where the"
                                  << " main window showed " << expected[i].dump() << "; " << outcomes();
            }
        };

        server.holdServiceCalls(true);
        // Fresh commands at the main window, none of them what the devices
        // report: the light off (switched on first when it shows Off asked
        // already), the brightness (at 70 % and 30 % of the slider's track
        // in turn) and the fan speed (Low and Auto in turn; it reports
        // High); what its tiles show once each is being checked.
        bool fanLow = false;
        auto sendFresh = [&](Json* expected) {
            view = main;
            auto calls = [&] { return server.requests("/api/services/").size(); };
            std::size_t before = calls();
            const int presses = shows(kitchen)["controls"].value("Power", "") == "off (not yet reported)" ? 2 : 1;
            for (int pressed = 1; pressed <= presses; ++pressed) {
                ASSERT_TRUE(click(kitchen + " [role=switch]"));
                ASSERT_TRUE(pumpUntil([&] { return calls() >= before + pressed; })) << "the switch sent nothing";
                ASSERT_TRUE(waitInPage("return !document.querySelector(argument + ' [aria-busy]');", 30s, kitchen))
                    << "the switch's command was not answered: " << shows(kitchen).dump();
            }
            before = calls() - 1;
            clickAlong(kitchen + " .slider input[type=range]", fanLow ? 0.3 : 0.7);
            ASSERT_TRUE(pumpUntil([&] { return calls() > before + 1; })) << "the slider sent nothing";
            fanLow = !fanLow;
            ASSERT_TRUE(page("const select = [...document.querySelectorAll(argument + ' .choice')].find("
                             "(c) => c.querySelector('label').textContent === 'Fan speed').querySelector('select');"
                             "select.dataset.fan = ''; return true;",
                             living) == "true");
            ASSERT_TRUE(chooseOption(living + " select[data-fan]", fanLow ? "Low" : "Auto"));
            ASSERT_TRUE(pumpUntil([&] { return calls() > before + 2; })) << "the fan speed sent nothing";
            for (int i = 0; i < 2; ++i)
                ASSERT_TRUE(
                    waitInPage("const tile = document.querySelector(argument);"
                               "return !tile.querySelector('[aria-busy]') &&"
                               " tile.querySelector('.tile-status')?.textContent === " +
                                   Json(checkingNote).dump() + ";",
                               30s, tiles[i]))
                    << ids[i] << "'s command was not answered: " << shows(tiles[i]).dump() << "; " << outcomes();
            for (int i = 0; i < 2; ++i) expected[i] = shows(tiles[i]);
            EXPECT_EQ(expected[0]["controls"].value("Power", ""), "off (not yet reported)") << expected[0].dump();
            EXPECT_NE(expected[0]["controls"].value("Brightness", "").find(" (not yet reported)"), std::string::npos)
                << expected[0].dump();
            EXPECT_EQ(expected[1]["controls"].value("Fan speed", ""),
                      std::string(fanLow ? "Low" : "Auto") + " (not yet reported)")
                << expected[1].dump();
        };
        Json expected[2];

        // The quick panel, opened, then closed and opened again.
        for (const char* time : {"the quick panel opened", "the quick panel opened again"}) {
            ASSERT_NO_FATAL_FAILURE(sendFresh(expected));
            ASSERT_TRUE(chooseQuickControls()) << "the status item has no Quick Controls entry";
            WebKitWebView* panel = nullptr;
            ASSERT_TRUE(pumpUntil([&] { return (panel = webViewOf("Orvello Quick Controls")) != nullptr; }))
                << "the quick panel did not open";
            view = panel;
            showsAsMain(time, expected);
            if (std::string(time) == "the quick panel opened again")
                EXPECT_GT(screenshot("pages-panel-held-commands"), 8u);
            press(GDK_KEY_Escape);
            ASSERT_TRUE(pumpUntil([&] { return webViewOf("Orvello Quick Controls") == nullptr; }))
                << "Escape did not close the quick panel";
        }

        // The overview after Devices, and the light's controls in Devices.
        ASSERT_NO_FATAL_FAILURE(sendFresh(expected));
        ASSERT_TRUE(openSection("devices", "Devices"));
        ASSERT_TRUE(openSection("overview", "Overview"));
        showsAsMain("the overview after Devices", expected);
        ASSERT_TRUE(openSection("devices", "Devices"));
        ASSERT_TRUE(click("[data-row='" + ids[0].substr(ids[0].find(':') + 1) + "'] .row-open"));
        const std::string dialog = "dialog[open] .tile";
        EXPECT_TRUE(pumpUntil([&] { return shows(dialog) == expected[0]; }, 20s))
            << "the light's controls in Devices show " << shows(dialog).dump() << "; the main window showed "
            << expected[0].dump() << "; " << outcomes();
        press(GDK_KEY_Escape);
        ASSERT_TRUE(openSection("overview", "Overview"));

        // The main window loaded again.
        ASSERT_NO_FATAL_FAILURE(sendFresh(expected));
        page("window.loadedBefore = true; return true;");
        watchAndReload(main);
        ASSERT_TRUE(
            waitInPage("return !window.loadedBefore && document.readyState === 'complete' &&"
                       " !!document.querySelector(argument);",
                       30s, kitchen))
            << "the main window did not show the light again";
        showsAsMain("the main window loaded again", expected);
        EXPECT_EQ(problems(), "[]");

        // Applied, every control shows what its device reports, unmarked.
        server.applyHeld();
        EXPECT_TRUE(pumpUntil(
            [&] {
                Json now = shows(kitchen);
                return now["controls"].value("Power", "").find("(") == std::string::npos &&
                       now["note"].get<std::string>().rfind("Confirmed", 0) == 0;
            },
            40s))
            << shows(kitchen).dump() << "; " << outcomes();
    });
}

TEST_F(RoomPagesTest, ARoomAndALinkedLightAreSavedAndTheRoomViewShowsThemLiveAndSwitchesTheLight) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(kKitchenOff));
    runApplication([&] {
        std::string kitchen = connectKitchenLight(server);
        WebKitWebView* main = view;
        EXPECT_EQ(bridge("rooms.open", Json::object()), "{}");
        ASSERT_TRUE(drive("rooms/index.html", ".rooms-page.editor svg [data-item='rooms:room1']"));
        checkLookAndAccessibility("pages-floor-plan-default-light");

        // A room, then a light in it, linked to the kitchen light.
        ASSERT_TRUE(click("[data-add='rooms']"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector(\"[data-item='rooms:room2'][aria-pressed='true']\");"))
            << page("return document.body.innerText;");
        // Its corner dragged 2 m to the right makes it 6 m wide.
        double metre = pageJson("return document.querySelector('.plan-drawing').getScreenCTM().a;").get<double>();
        ASSERT_TRUE(drag(".size-handle", 2 * metre, 0));
        EXPECT_TRUE(
            waitInPage("return [...document.querySelectorAll('.inspector .field')].find("
                       "(f) => f.querySelector('label').textContent === 'Width (m)').querySelector('input')"
                       ".value === '6';"))
            << page("return document.querySelector('.inspector').innerText;");
        ASSERT_TRUE(click("[data-add='lights']"));
        ASSERT_TRUE(
            waitInPage("return !!document.querySelector(\"[data-item='lights:light1'][aria-pressed='true']\");"));
        ASSERT_TRUE(
            waitInPage("return [...document.querySelectorAll('.inspector option')].some("
                       "(o) => o.value === argument);",
                       30s, kitchen))
            << "the kitchen light is not offered for linking";
        choose("Device", kitchen);
        // Undo takes the link away and redo brings it back.
        ASSERT_TRUE(click("[aria-label='Undo']"));
        EXPECT_TRUE(
            waitInPage("return document.querySelector(\"[data-item='lights:light1']\").getAttribute("
                       "'aria-label').endsWith('not linked to a device');"));
        ASSERT_TRUE(click("[aria-label='Redo']"));
        EXPECT_TRUE(
            waitInPage("return !document.querySelector(\"[data-item='lights:light1']\").getAttribute("
                       "'aria-label').endsWith('not linked to a device');"));

        ASSERT_TRUE(click("[data-save]"));
        ASSERT_TRUE(waitInPage("return document.querySelector('[role=status]').textContent === 'Saved.';"))
            << page("return document.body.innerText;");
        Json plan;
        ASSERT_TRUE(pumpUntil([&] { return (plan = storedPlan()).is_object(); })) << "no stored plan to read";
        ASSERT_EQ(plan["rooms"].size(), 2u) << plan.dump();
        EXPECT_EQ(plan["rooms"][1]["id"], "room2");
        EXPECT_EQ(plan["rooms"][1]["rect"], Json::array({4, 0, 6, 4}));
        EXPECT_EQ(plan["lights"][0]["pos"], Json::array({7, 2})) << "the light is not in the middle of the room";
        ASSERT_EQ(plan["lights"].size(), 1u) << plan.dump();
        EXPECT_EQ(plan["lights"][0]["room"], "room2");
        EXPECT_EQ(plan["lights"][0]["type"], "ceiling");
        EXPECT_EQ(plan["lights"][0]["link"], (Json{{"service", "orvello"}, {"id", kitchen}}));
        checkLookAndAccessibility("pages-floor-plan-edited-light");
        EXPECT_EQ(problems(), "[]");

        // A room view opened now draws the stored plan with the light's state.
        view = main;
        EXPECT_EQ(bridge("rooms.view", Json::object()), "{}");
        ASSERT_TRUE(drive("rooms/view.html", ".rooms-page.viewer svg [data-item='lights:light1']"));
        EXPECT_EQ(page("return document.querySelectorAll('svg [data-item^=\"rooms:\"]').length;"), "2");
        const std::string light = "svg [data-item='lights:light1']";
        EXPECT_EQ(page("return document.querySelector(argument).dataset.state;", light), "\"off\"");

        server.setStates(Json::parse(kKitchenOn));
        server.pushEvent("light.kitchen");
        EXPECT_TRUE(waitInPage("return document.querySelector(argument).dataset.state === 'on';", 60s, light))
            << "the pushed state did not reach the room view";
        EXPECT_TRUE(
            waitInPage("return document.querySelector(argument).getAttribute('aria-label')"
                       ".endsWith('on at 75%');",
                       30s, light))
            << page("return document.querySelector(argument).getAttribute('aria-label');", light);
        checkLookAndAccessibility("pages-room-view-light");

        // Loaded again, the view shows the light as it is now, not as it was
        // when the view opened: nothing changes after the load to push it.
        page("window.loadedBefore = true; return true;");
        watchAndReload(view);
        EXPECT_TRUE(
            waitInPage("return !window.loadedBefore && document.readyState === 'complete' &&"
                       " document.querySelector(argument)?.dataset.state === 'on';",
                       30s, light))
            << "the reloaded room view shows the light "
            << page("return document.querySelector(argument)?.dataset.state;", light);
        checkLightAndDark("room-view-reloaded");

        // Pressing the light shows its controls; its switch goes to the
        // server through the room page's bridge.
        ASSERT_TRUE(click(light));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('.inspector [role=switch]:not([disabled])');"))
            << page("return document.querySelector('.inspector').innerText;");
        checkLookAndAccessibility("pages-room-view-controls-light");
        // Held by the server, the switch shows the light off, marked as not
        // yet reported, until the server applies it.
        server.holdServiceCalls(true);
        ASSERT_TRUE(click(".inspector [role=switch]"));
        EXPECT_TRUE(pumpUntil([&] { return !server.requests("/api/services/light/turn_off").empty(); }))
            << "switching the light off in the room view did not reach the server";
        const std::string power = std::string("return (() => {") + kControlsShown + "})()?.Power === ";
        EXPECT_TRUE(waitInPage(power + "'off (not yet reported)' && document.querySelector(argument + ' .tile-status')"
                                       "?.textContent.includes('checking');",
                               30s, ".inspector .tile"))
            << pageJson(kControlsShown, ".inspector .tile").dump();
        server.applyHeld();
        EXPECT_TRUE(waitInPage(power + "'off';", 40s, ".inspector .tile"))
            << pageJson(kControlsShown, ".inspector .tile").dump();
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(RoomPagesTest, AnImportedPlanThatBreaksARuleShowsTheRuleAndIsNeitherTakenNorStored) {
    fs::path file = dir / "two-kitchens.json";
    std::ofstream(file) << R"({"name": "Two kitchens", "rooms": [
        {"id": "kitchen", "name": "Kitchen", "rect": [0, 0, 4, 4]},
        {"id": "kitchen", "name": "Kitchen again", "rect": [4, 0, 4, 4]}]})";
    runApplication([&] {
        Json before;
        ASSERT_TRUE(pumpUntil([&] { return (before = storedPlan()).is_object(); })) << "no stored plan to read";
        EXPECT_EQ(bridge("rooms.open", Json::object()), "{}");
        ASSERT_TRUE(drive("rooms/index.html", ".rooms-page.editor svg [data-item='rooms:room1']"));

        ASSERT_TRUE(click("[data-file='import']"));
        ASSERT_TRUE(pumpUntil([] { return testsupport::shownFileChooser() != nullptr; })) << "no open dialog was shown";
        // The chooser takes the file once it has read its folder.
        auto* chooser = GTK_FILE_CHOOSER(testsupport::shownFileChooser());
        gtk_file_chooser_set_filename(chooser, file.c_str());
        ASSERT_TRUE(pumpUntil([&] {
            gchar* chosen = gtk_file_chooser_get_filename(chooser);
            bool taken = chosen && file == chosen;
            g_free(chosen);
            return taken;
        })) << "the dialog did not take the file";
        gtk_dialog_response(GTK_DIALOG(testsupport::shownFileChooser()), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(waitInPage("return !!document.querySelector('.inline-error');"))
            << page("return document.body.innerText;");
        EXPECT_EQ(page("return document.querySelector('.inline-error').textContent;"),
                  "\"Every room, light, climate unit and scene needs a unique identifier.\"");
        // The plan on screen is still the user's.
        EXPECT_EQ(page("return [...document.querySelectorAll('svg [data-item^=\"rooms:\"]')].map("
                       "(r) => r.dataset.item);"),
                  "[\"rooms:room1\"]");
        EXPECT_EQ(storedPlan(), before);
        checkLookAndAccessibility("pages-floor-plan-refused-light");
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(RoomPagesTest, TheQuickPanelFloorPlanAndRoomViewAreAccessibleInDark) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(kKitchenOn));
    runApplication([&] {
        std::string kitchen = connectKitchenLight(server);
        bridge("preferences.save", Json{{"appearance", "dark"}});
        WebKitWebView* main = view;
        ASSERT_TRUE(chooseQuickControls());
        ASSERT_TRUE(drive("menu/index.html", ".panel .tile"));
        EXPECT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'dark';"));
        checkLookAndAccessibility("pages-quick-panel-dark");
        EXPECT_EQ(problems(), "[]");
        view = main;
        EXPECT_EQ(bridge("rooms.open", Json::object()), "{}");
        ASSERT_TRUE(drive("rooms/index.html", ".rooms-page.editor svg"));
        EXPECT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'dark';"));
        ASSERT_TRUE(click("[data-add='lights']"));
        ASSERT_TRUE(
            waitInPage("return [...document.querySelectorAll('.inspector option')].some("
                       "(o) => o.value === argument);",
                       30s, kitchen));
        choose("Device", kitchen);
        ASSERT_TRUE(click("[data-save]"));
        ASSERT_TRUE(waitInPage("return document.querySelector('[role=status]').textContent === 'Saved.';"));
        checkLookAndAccessibility("pages-floor-plan-dark");
        EXPECT_EQ(problems(), "[]");
        view = main;
        EXPECT_EQ(bridge("rooms.view", Json::object()), "{}");
        ASSERT_TRUE(drive("rooms/view.html", ".rooms-page.viewer svg [data-state='on']"));
        EXPECT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'dark';"));
        checkLookAndAccessibility("pages-room-view-dark");
        EXPECT_EQ(problems(), "[]");
    });
}

}  // namespace
