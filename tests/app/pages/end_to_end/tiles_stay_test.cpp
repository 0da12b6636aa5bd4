// Nothing moves under the pointer: a command's note that comes under a
// tile's controls and stays once settled, and the "Not read yet" marks every
// cached device shows at a start until the first refresh ends, leave every
// tile where it stood, in the main window's overview and in the quick panel
// opened at once, whose first frame already draws every tile where it ends;
// a device enabled from its row in Devices leaves the rows under it where
// they stood, and a sentence that comes in a dialog or a card leaves its
// buttons where they stood. The devices are the fake Home Assistant's
// lights.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "tests/app/pages/end_to_end/pages_fixture.h"
#include "tests/fakes/fake_home_assistant.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using pagestest::dimmableLight;
using pagestest::PagesTest;

class TilesStayTest : public PagesTest {
protected:
    // Connects the fake server and enables every device it brought: the
    // device id of each light by its name, once `count` have come.
    std::map<std::string, std::string> connectAndEnable(fakes::FakeHomeAssistant& server, std::size_t count) {
        std::map<std::string, std::string> ids;
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        EXPECT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        EXPECT_TRUE(pumpUntil([&] {
            ids.clear();
            const Json state = snapshot();
            for (const auto& device : state["devices"]) ids[device.value("name", "")] = device.value("id", "");
            return ids.size() == count;
        })) << "the server's "
            << count << " lights did not all come";
        for (const auto& [name, id] : ids)
            EXPECT_EQ(bridge("device.edit", Json{{"id", id}, {"enabled", true}}).rfind("error", 0), std::string::npos)
                << name;
        return ids;
    }

    // Where every tile of the canvas `canvas` stands on the screen (its id,
    // left, top, width and height; the window's place on the screen
    // counted), read once the page has settled.
    Json tilesNow(const std::string& canvas) {
        settle();
        gint x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view))), &x, &y);
        return pageJson(
            "const [canvas, x, y] = JSON.parse(argument);"
            "return [...document.querySelectorAll(canvas + ' > .tile')].map((tile) => {"
            "  const box = tile.getBoundingClientRect();"
            "  return [tile.dataset.tile, Math.round(x + box.left), Math.round(y + box.top),"
            "          Math.round(box.width), Math.round(box.height)];"
            "}).sort();",
            Json::array({canvas, x, y}).dump());
    }

    // The same, once the tiles have stood still for over a second (a page
    // that has just loaded measures and places its tiles; a panel that has
    // just opened drops into its place).
    Json tilesAtRest(const std::string& canvas) {
        Json before;
        for (int look = 0, still = 0; look < 60; ++look) {
            Json now = tilesNow(canvas);
            still = now == before ? still + 1 : 0;
            if (still == 4) return now;
            before = now;
            testsupport::pumpDesktopFor(idle, 300ms);
        }
        ADD_FAILURE() << "the tiles of " << canvas << " did not stand still: " << before.dump();
        return before;
    }

    // Where each element of `selectors` stands (left, top, width, height):
    // in a dialog on the window, elsewhere in the sections' scrolling area
    // (a click scrolls what it presses into view), once the page has
    // settled; null for one not there.
    Json boxesOf(const Json& selectors) {
        settle();
        return pageJson(
            "const scrolled = document.querySelector('.content')?.scrollTop ?? 0;"
            "return JSON.parse(argument).map((selector) => {"
            "  const element = document.querySelector(selector);"
            "  if (!element) return null;"
            "  const box = element.getBoundingClientRect();"
            "  const top = box.top + (element.closest('dialog') ? 0 : scrolled);"
            "  return [Math.round(box.left), Math.round(top), Math.round(box.width), Math.round(box.height)];"
            "});",
            selectors.dump());
    }

    // Starts noting, in the page of `target`, where every tile of the canvas
    // `canvas` stands (its id, left, top, width and height, counted from the
    // canvas) at every frame the page draws while it shows, each time it
    // differs from the frame before: window.__tileFrames. Frames are drawn
    // only while the page shows, so a page started while hidden notes its
    // first frame on screen first.
    void noteTileFrames(WebKitWebView* target, const std::string& canvas) {
        WebKitWebView* was = std::exchange(view, target);
        EXPECT_EQ(
            page("window.__tileFrames = [];"
                 "let last = '';"
                 "const look = (now) => {"
                 "  const canvas = document.querySelector(argument);"
                 "  if (canvas) {"
                 "    const base = canvas.getBoundingClientRect();"
                 "    const tiles = [...canvas.querySelectorAll(':scope > .tile')].map((tile) => {"
                 "      const box = tile.getBoundingClientRect();"
                 "      return [tile.dataset.tile, Math.round(box.left - base.left), Math.round(box.top - base.top),"
                 "              Math.round(box.width), Math.round(box.height)];"
                 "    }).sort();"
                 "    const badges = [...new Set([...canvas.querySelectorAll('.badge')].map((b) => b.textContent))];"
                 "    const seen = JSON.stringify([tiles, badges]);"
                 "    if (seen !== last) window.__tileFrames.push({at: Math.round(now), tiles, badges: badges.sort()});"
                 "    last = seen;"
                 "  }"
                 "  requestAnimationFrame(look);"
                 "};"
                 "requestAnimationFrame(look);"
                 "return true;",
                 canvas),
            "true");
        view = was;
    }

    // What the frames noted since noteTileFrames() show: every pair of
    // tiles that overlap in a frame and every tile that stood elsewhere than
    // in the last frame; empty when every frame drew each of its tiles where
    // it ends, none over another.
    Json framesFaults(WebKitWebView* target) {
        WebKitWebView* was = std::exchange(view, target);
        Json faults = pageJson(
            "const frames = window.__tileFrames;"
            "if (!frames.length) return ['no frame was drawn'];"
            "const final = new Map(frames.at(-1).tiles.map((tile) => [tile[0], JSON.stringify(tile.slice(1))]));"
            "const faults = [];"
            "for (const frame of frames) {"
            "  for (const tile of frame.tiles)"
            "    if (final.get(tile[0]) !== JSON.stringify(tile.slice(1)))"
            "      faults.push(`at ${frame.at} ms ${tile[0]} stood at ${tile.slice(1)}, at last "
            "${final.get(tile[0])}`);"
            "  for (const a of frame.tiles) for (const b of frame.tiles)"
            "    if (a[0] < b[0] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3] && a[2] < b[2] + b[4] && b[2] < a[2] + "
            "a[4])"
            "      faults.push(`at ${frame.at} ms ${a[0]} at ${a.slice(1)} overlaps ${b[0]} at ${b.slice(1)}`);"
            "}"
            "return faults;");
        view = was;
        return faults;
    }

    // The text of the status line of the tile `tile` (a selector).
    std::string noteOf(const std::string& tile) {
        return page("return document.querySelector(argument + ' .tile-status')?.textContent ?? '';", tile);
    }
};

// Four lights in two rows of two: a press of the switch of the first one
// in the top row, which its light never reports (its note reads "Sent" and
// then, after 30 s, "Sent, not confirmed"), then of the second one's, which
// its light reports at once ("Confirmed"): every tile stays where it stood,
// 2 s and 35 s after the first press and once the second is confirmed.
TEST_F(TilesStayTest, APressLeavesEveryTileAtItsPlaceWhileItsNoteComesAndSettles) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::array({dimmableLight("light.kitchen", "Kitchen"), dimmableLight("light.hall", "Hall"),
                                  dimmableLight("light.porch", "Porch"), dimmableLight("light.study", "Study")}));
    runApplication([&] {
        auto ids = connectAndEnable(server, 4);
        if (HasFailure()) return;
        // The kitchen's and the hall's tiles above the porch's and the study's.
        Json layout = Json::array();
        int place = 0;
        for (const char* name : {"Kitchen", "Hall", "Porch", "Study"}) {
            layout.push_back({{"id", "device:" + ids[name]},
                              {"size", "medium"},
                              {"hidden", false},
                              {"x", place % 2 * 0.5},
                              {"width", 0.5},
                              {"y", place / 2 * 8},
                              {"height", 120}});
            ++place;
        }
        ASSERT_EQ(bridge("preferences.save", Json{{"overviewLayout", layout}}).rfind("error", 0), std::string::npos);
        const std::string kitchen = "[data-tile='device:" + ids["Kitchen"] + "']";
        const std::string hall = "[data-tile='device:" + ids["Hall"] + "']";
        const std::string porch = "[data-tile='device:" + ids["Porch"] + "']";
        ASSERT_TRUE(
            waitInPage("return document.querySelectorAll('.overview .canvas > .tile [role=switch]:not(:disabled)')"
                       ".length === 4 && document.querySelector(argument).offsetLeft === 0"
                       " && document.querySelector(argument).offsetTop > 0;",
                       60s, porch))
            << page("return document.querySelector('.overview').innerText;");
        const std::string canvas = ".overview .canvas";
        const Json before = tilesAtRest(canvas);
        ASSERT_EQ(before.size(), 4u) << before.dump();

        server.applyLate("light/turn_on", 600s);
        ASSERT_TRUE(click(kitchen + " [role=switch]"));
        const auto pressed = std::chrono::steady_clock::now();
        // Until `after` has passed since the press.
        const auto until = [&](std::chrono::seconds after) {
            auto left = pressed + after - std::chrono::steady_clock::now();
            if (left > 0s)
                testsupport::pumpDesktopFor(idle, std::chrono::duration_cast<std::chrono::milliseconds>(left));
        };
        EXPECT_TRUE(
            waitInPage("return document.querySelector(argument + ' .tile-status')?.textContent ==="
                       " 'SentRequest sent; checking device feedback.';",
                       30s, kitchen))
            << noteOf(kitchen);
        EXPECT_EQ(page("return document.querySelector(argument + ' .tile-status').title;", kitchen),
                  "\"Sent — Request sent; checking device feedback.\"")
            << "the whole note is not the status line's tooltip";
        until(2s);
        EXPECT_EQ(tilesNow(canvas), before) << "2 s after the press a tile moved";
        EXPECT_GT(screenshot("pages-tiles-stay-checking"), 8u);

        // Not reported within 30 s of its answer.
        EXPECT_TRUE(
            waitInPage("return document.querySelector(argument + ' .tile-status')?.textContent"
                       ".startsWith('Sent, not confirmed');",
                       60s, kitchen))
            << noteOf(kitchen);
        until(35s);
        EXPECT_EQ(tilesNow(canvas), before) << "35 s after the press a tile moved";

        server.applyLate("light/turn_on", 0s);
        ASSERT_TRUE(click(hall + " [role=switch]"));
        EXPECT_TRUE(
            waitInPage("return document.querySelector(argument + ' .tile-status')?.textContent ==="
                       " 'ConfirmedThe device reported On.';",
                       40s, hall))
            << noteOf(hall);
        EXPECT_EQ(tilesNow(canvas), before) << "a tile moved as the hall's note was confirmed";
        for (const char* theme : {"light", "dark"}) {
            bridge("preferences.save", Json{{"appearance", theme}});
            EXPECT_TRUE(waitInPage("return document.documentElement.dataset.theme === argument;", 20s, theme));
            EXPECT_EQ(overflowFaults(canvas), "[]") << theme;
            EXPECT_GT(screenshot(std::string("pages-tiles-stay-notes-") + theme), 8u);
        }
        EXPECT_EQ(problems(), "[]");
    });
}

// The home of a first run started again, its Home Assistant answering its
// states, configuration and areas 8 s late each (a first refresh of some
// 30 s): until the first refresh ends every cached light shows its last
// known state ("Off") marked "Not read yet", in the main window and in the
// quick panel opened at once, and no frame of either shows "Unavailable";
// when the marks go, no tile moves in either.
TEST_F(TilesStayTest, AtASecondStartCachedDevicesAreNotReadYetNeverUnavailableAndTheirMarksGoWithoutMovingATile) {
    fakes::FakeHomeAssistant server;
    Json lights = Json::array();
    for (int i = 1; i <= 6; ++i)
        lights.push_back(dimmableLight("light.lamp_" + std::to_string(i), "Lamp " + std::to_string(i)));
    server.setStates(lights);
    runApplication([&] {
        connectAndEnable(server, 6);
        EXPECT_TRUE(
            waitInPage("return document.querySelectorAll('.overview .canvas > .tile').length === 6 &&"
                       " !document.querySelector('.overview .tile .badge');"))
            << page("return document.querySelector('.overview').innerText;");
    });
    if (HasFailure()) return;

    for (const char* route : {"/api/states", "/api/config", "/api/template"}) server.answerLate(route, 8s);
    runApplication([&] {
        const std::string notRead =
            "return [...document.querySelectorAll(argument + ' > .tile')].filter((tile) =>"
            " tile.querySelector('.badge.quiet')?.textContent === 'Not read yet' &&"
            " tile.querySelector('.tile-sub').textContent === 'Home · OffNot read yet').length === 6;";
        const std::string available =
            "return document.querySelectorAll(argument + ' > .tile').length === 6 &&"
            " !document.querySelector(argument + ' .badge');";
        const std::string overview = ".overview .canvas";
        const std::string quick = ".panel .canvas";
        WebKitWebView* main = view;
        noteTileFrames(main, overview);
        WebKitWebView* panel = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (panel = pagestest::webViewShowing("menu/index.html")) != nullptr; }))
            << "the quick panel has no page";
        view = panel;
        ASSERT_TRUE(waitInPage("return document.readyState === 'complete' && !!document.querySelector('.panel');"))
            << "the quick panel's page did not load";
        view = main;
        noteTileFrames(panel, quick);
        ASSERT_TRUE(waitInPage(notRead, 30s, overview))
            << "the cached lights are not shown as not read yet: " << page("return document.body.innerText;");
        ASSERT_TRUE(pagestest::chooseQuickControls()) << "the status item has no Quick Controls entry";
        ASSERT_TRUE(pumpUntil([&] { return pagestest::webViewOf("Orvello Quick Controls") == panel; }));
        view = panel;
        ASSERT_TRUE(waitInPage(notRead, 30s, quick)) << page("return document.body.innerText;");
        const Json panelBefore = tilesAtRest(quick);
        EXPECT_GT(screenshot("pages-tiles-stay-quick-panel-at-start"), 8u);
        view = main;
        const Json mainBefore = tilesAtRest(overview);
        for (const char* theme : {"light", "dark"}) {
            bridge("preferences.save", Json{{"appearance", theme}});
            EXPECT_TRUE(waitInPage("return document.documentElement.dataset.theme === argument;", 20s, theme));
            EXPECT_GT(screenshot(std::string("pages-tiles-stay-overview-at-start-") + theme), 8u);
        }
        EXPECT_EQ(tilesAtRest(overview), mainBefore) << "a tile of the overview moved with the theme";
        // Both were read before the refresh ended.
        ASSERT_EQ(page(notRead, overview), "true") << "the first refresh ended before the tiles were read";
        view = panel;
        ASSERT_EQ(page(notRead, quick), "true") << "the first refresh ended before the panel's tiles were read";

        ASSERT_TRUE(waitInPage(available, 120s, quick)) << page("return document.body.innerText;");
        EXPECT_EQ(tilesAtRest(quick), panelBefore) << "a tile of the quick panel moved as the marks went";
        view = main;
        ASSERT_TRUE(waitInPage(available, 30s, overview)) << page("return document.body.innerText;");
        EXPECT_EQ(tilesAtRest(overview), mainBefore) << "a tile of the overview moved as the marks went";
        EXPECT_GT(screenshot("pages-tiles-stay-overview-refreshed"), 8u);
        for (WebKitWebView* shown : {main, panel}) {
            view = shown;
            EXPECT_EQ(page("return window.__tileFrames.some((frame) => frame.badges.includes('Unavailable'));"),
                      "false")
                << "a frame showed Unavailable: " << page("return JSON.stringify(window.__tileFrames);");
        }
        view = main;
        EXPECT_EQ(problems(), "[]");
    });
}

// Three lights not enabled yet: the first one enabled from its row in
// Devices leaves the other rows where they stood (the row no longer says
// what enabling does); a name refused in a device's settings leaves the
// dialog's buttons where they stood; an address refused in the Hue card
// leaves its Pair button where it stood.
TEST_F(TilesStayTest, ARowEnabledAndASentenceInADialogOrACardMoveNoRowOrButton) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::array({dimmableLight("light.kitchen", "Kitchen"), dimmableLight("light.hall", "Hall"),
                                  dimmableLight("light.porch", "Porch")}));
    runApplication([&] {
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        ASSERT_TRUE(openSection("devices", "Devices"));
        ASSERT_TRUE(
            waitInPage("return document.querySelectorAll('.device-row button[aria-label^=\"Enable \"]')"
                       ".length === 3;"))
            << page("return document.querySelector('.devices').innerText;");
        const Json rows = pageJson(
            "return [...document.querySelectorAll('.device-row')].map("
            "(row) => `[data-device='${row.dataset.device}']`);");
        const Json before = boxesOf(rows);
        ASSERT_TRUE(click(rows[0].get<std::string>() + " button[aria-label^='Enable ']"));
        ASSERT_TRUE(waitInPage("return !document.querySelector(argument + ' button[aria-label^=\"Enable \"]');", 30s,
                               rows[0].get<std::string>()))
            << "the first device was not enabled";
        EXPECT_EQ(boxesOf(rows), before) << "a row moved as the first one was enabled";

        // Its settings, its name emptied: the refusal comes above the
        // dialog's buttons.
        ASSERT_TRUE(click(rows[1].get<std::string>() + " button[aria-label^='Settings of ']"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] input[name=name]');"));
        ASSERT_TRUE(typeInto("dialog[open] input[name=name]", ""));
        const Json buttons = Json::array({"dialog[open] .dialog-actions .button", "dialog[open] button[type=submit]"});
        const Json dialogBefore = boxesOf(buttons);
        ASSERT_TRUE(click("dialog[open] button[type=submit]"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] .field-error');"));
        EXPECT_EQ(boxesOf(buttons), dialogBefore) << "the dialog's buttons moved as the refusal came";
        EXPECT_EQ(overflowFaults("dialog[open]"), "[]");
        EXPECT_GT(screenshot("pages-tiles-stay-dialog-refusal"), 8u);
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button"));  // Cancel

        // The Hue card: an address whose port no bridge has.
        ASSERT_TRUE(openSection("connections", "Connections"));
        const std::string hue = "[data-connection='hue']";
        ASSERT_TRUE(typeInto(hue + " input[name=host]", "bridge.local:99999"));
        const Json pair = Json::array({hue + " button[type=submit]", "[data-connection='smartlife']"});
        const Json cardBefore = boxesOf(pair);
        ASSERT_TRUE(click(hue + " button[type=submit]"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector(argument + ' .field-error');", 10s, hue));
        EXPECT_EQ(boxesOf(pair), cardBefore) << "the Pair button moved as the refusal came";
        EXPECT_EQ(overflowFaults(hue), "[]");
        EXPECT_GT(screenshot("pages-tiles-stay-card-refusal"), 8u);
        EXPECT_EQ(problems(), "[]");
    });
}

// A home of three lights whose server answers each read 1.5 s late, started
// again and its quick panel opened at once: from the panel's first frame on
// screen until the first read has ended and the tiles rest, every tile
// stands where it ends, none over another.
TEST_F(TilesStayTest, AQuickPanelOpenedAtOnceAtAStartDrawsEveryTileWhereItEndsFromItsFirstFrame) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::array({dimmableLight("light.early", "Early"), dimmableLight("light.late", "Late"),
                                  dimmableLight("light.quick", "Quick")}));
    const std::string quick = ".panel .canvas";
    const std::string read =
        "return document.querySelectorAll(argument + ' > .tile').length === 3 &&"
        " !document.querySelector(argument + ' .badge');";
    runApplication([&] {
        connectAndEnable(server, 3);
        EXPECT_TRUE(waitInPage(read, 60s, ".overview .canvas"))
            << page("return document.querySelector('.overview').innerText;");
    });
    if (HasFailure()) return;

    for (const char* route : {"/api/states", "/api/config", "/api/template"}) server.answerLate(route, 1500ms);
    runApplication([&] {
        WebKitWebView* main = view;
        WebKitWebView* hidden = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (hidden = pagestest::webViewShowing("menu/index.html")) != nullptr; }))
            << "the quick panel has no page";
        view = hidden;
        ASSERT_TRUE(waitInPage("return document.readyState === 'complete' && !!document.querySelector('.panel');"))
            << "the quick panel's page did not load";
        view = main;
        noteTileFrames(hidden, quick);
        ASSERT_TRUE(pagestest::chooseQuickControls()) << "the status item has no Quick Controls entry";
        WebKitWebView* panel = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (panel = pagestest::webViewOf("Orvello Quick Controls")) != nullptr; }));
        ASSERT_EQ(panel, hidden);
        view = panel;
        ASSERT_TRUE(waitInPage(read, 60s, quick)) << page("return document.body.innerText;");
        tilesAtRest(quick);
        const Json frames = pageJson("return window.__tileFrames;");
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front()["tiles"].size(), 3u)
            << "the panel's first frame did not draw every tile: " << frames.front().dump();
        EXPECT_NE(frames.front()["badges"], Json::array()) << "the first read ended before the panel showed";
        EXPECT_EQ(framesFaults(panel), Json::array()) << "frames: " << frames.dump();
        EXPECT_GT(screenshot("pages-tiles-stay-quick-panel-first-read"), 8u);
    });
}

}  // namespace
