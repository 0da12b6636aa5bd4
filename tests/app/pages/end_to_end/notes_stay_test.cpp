// Nothing moves under the pointer when a sentence comes or goes above or
// beside what a person may press next: the offer to enable the lights not
// enabled yet, which comes with the first refresh of a start, leaves every
// tile of the overview where it stood, as it comes and as it goes; the
// warnings that come and go with the refreshes leave the tiles and a list
// scrolled to its end where they stood; a group's or a scene's run results
// move no card; the camera helper's sentence in Cameras and in the
// appliance cards, and the floor-plan editor's notes, move nothing either.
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
using pagestest::StubCompanions;

// The stored home of `count` enabled lights in three rooms (none of them
// reached by a source, so each reads unavailable), every tile small.
std::map<std::string, Json> storedLights(int count) {
    Json devices = Json::array(), metadata = Json::object(), layout = Json::array();
    const char* rooms[] = {"Hall", "Kitchen", "Study"};
    for (int i = 0; i < count; ++i) {
        const std::string id = "lamp_" + std::to_string(i);
        devices.push_back({{"id", id},
                           {"name", "Lamp " + std::to_string(i)},
                           {"room", rooms[i % 3]},
                           {"kind", "light"},
                           {"provider", "homeassistant"},
                           {"available", false},
                           {"capabilities", {{"power", {{"type", "boolean"}}}}},
                           {"state", {{"power", false}}}});
        metadata[id] = {{"enabled", true}};
        layout.push_back({{"id", "device:" + id}, {"size", "small"}, {"hidden", false}});
    }
    return {
        {"snapshot", Json{{"devices", devices}, {"cameras", Json::array()}}},
        {"home", Json{{"name", "Lake house"}, {"metadata", metadata}, {"preferences", {{"overviewLayout", layout}}}}}};
}

class NotesStayTest : public PagesTest {
protected:
    // Where each element of `selectors` stands on the screen (left, top,
    // width, height; null for one not there): what lies under the pointer,
    // however the page is scrolled. Read once the page has settled.
    Json onScreen(const Json& selectors) {
        settle();
        return pageJson(
            "return JSON.parse(argument).map((selector) => {"
            "  const element = document.querySelector(selector);"
            "  if (!element) return null;"
            "  const box = element.getBoundingClientRect();"
            "  return [Math.round(box.left), Math.round(box.top), Math.round(box.width), Math.round(box.height)];"
            "});",
            selectors.dump());
    }

    // The same for every element `all` matches, by its `key` attribute.
    Json allOnScreen(const std::string& all, const std::string& key) {
        settle();
        return pageJson(
            "const [all, key] = JSON.parse(argument);"
            "return [...document.querySelectorAll(all)].map((element) => {"
            "  const box = element.getBoundingClientRect();"
            "  return [element.getAttribute(key), Math.round(box.left), Math.round(box.top),"
            "          Math.round(box.width), Math.round(box.height)];"
            "}).sort();",
            Json::array({all, key}).dump());
    }

    // allOnScreen once it has stood still for over a second (a page that
    // has just loaded measures and places its tiles).
    Json allAtRest(const std::string& all, const std::string& key) {
        Json before;
        for (int look = 0, still = 0; look < 60; ++look) {
            Json now = allOnScreen(all, key);
            still = now == before ? still + 1 : 0;
            if (still == 4) return now;
            before = now;
            testsupport::pumpDesktopFor(idle, 300ms);
        }
        ADD_FAILURE() << all << " did not stand still: " << before.dump();
        return before;
    }

    // The overview's tiles at rest.
    Json tilesAtRest() { return allAtRest(".overview .canvas > .tile", "data-tile"); }

    // Connects the fake server `server` and waits for its `count` devices:
    // each device's id by its name.
    std::map<std::string, std::string> connectServer(fakes::FakeHomeAssistant& server, std::size_t count) {
        std::map<std::string, std::string> ids;
        const std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        EXPECT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        EXPECT_TRUE(pumpUntil([&] {
            ids.clear();
            const Json state = snapshot();
            for (const auto& device : state["devices"]) ids[device.value("name", "")] = device.value("id", "");
            return ids.size() == count;
        })) << "the server's "
            << count << " devices did not all come";
        return ids;
    }

    // A refresh asked from the page, the companions failing or answering.
    void refreshWith(StubCompanions& companions, bool failing) {
        companions.failing = failing;
        const std::string answer = bridge("refresh", Json::object());
        EXPECT_EQ(answer.rfind("error", 0), std::string::npos) << answer;
    }
};

// A home of six lights, two of them not enabled yet, started again while
// its Home Assistant answers each of its first reads 8 s late: until the
// first refresh ends every device reads "Not read yet" and nothing is
// offered; then
// the offer to enable the two comes above the tiles, and "Not now" takes it
// away. No tile moves at either.
TEST_F(NotesStayTest, AtASecondStartTheOfferToEnableLightsComesAndGoesWithoutMovingATile) {
    fakes::FakeHomeAssistant server;
    Json lights = Json::array();
    for (int i = 1; i <= 6; ++i)
        lights.push_back(dimmableLight("light.lamp_" + std::to_string(i), "Lamp " + std::to_string(i)));
    server.setStates(lights);
    const std::string offer = ".overview [data-offer='homeassistant']";
    runApplication([&] {
        auto ids = connectServer(server, 6);
        if (HasFailure()) return;
        for (const char* name : {"Lamp 1", "Lamp 2", "Lamp 3", "Lamp 4"})
            EXPECT_EQ(bridge("device.edit", Json{{"id", ids[name]}, {"enabled", true}}).rfind("error", 0),
                      std::string::npos)
                << name;
        EXPECT_TRUE(
            waitInPage("return document.querySelector(argument)?.textContent.includes("
                       "'2 devices from Home Assistant are not enabled yet.');",
                       60s, offer))
            << page("return document.querySelector('.overview').innerText;");
    });
    if (HasFailure()) return;

    for (const char* route : {"/api/states", "/api/config", "/api/template"}) server.answerLate(route, 8s);
    runApplication([&] {
        const std::string notRead =
            "return [...document.querySelectorAll('.overview .canvas > .tile')].filter("
            "(tile) => [...tile.querySelectorAll('.badge')].some((badge) => badge.textContent === 'Not read yet'))"
            ".length === 6;";
        ASSERT_TRUE(waitInPage(notRead, 30s)) << page("return document.body.innerText;");
        const Json before = tilesAtRest();
        ASSERT_EQ(before.size(), 6u) << before.dump();
        ASSERT_EQ(page(notRead), "true") << "the first refresh ended before the tiles were read";
        ASSERT_EQ(page("return !!document.querySelector(argument);", offer), "false")
            << "the offer came before the first refresh ended";
        EXPECT_GT(screenshot("pages-notes-stay-offer-awaited"), 8u);

        ASSERT_TRUE(waitInPage("return !!document.querySelector(argument);", 120s, offer))
            << page("return document.querySelector('.overview').innerText;");
        EXPECT_EQ(tilesAtRest(), before) << "a tile moved as the offer came";
        EXPECT_EQ(overflowFaults(".overview"), "[]");
        EXPECT_GT(screenshot("pages-notes-stay-offer-came"), 8u);

        ASSERT_TRUE(click(offer + " .button.flat"));  // Not now
        ASSERT_TRUE(waitInPage("return !document.querySelector(argument);", 20s, offer));
        EXPECT_EQ(tilesAtRest(), before) << "a tile moved as the offer went";
        EXPECT_EQ(problems(), "[]");
    });
}

// Thirty stored lights, the companions failing at some refreshes: the
// warnings they bring come and go while the overview shows at its top, and
// while Devices shows scrolled to its end. No tile, no heading and no row
// moves.
TEST_F(NotesStayTest, WarningsThatComeAndGoMoveNoTileNorRowEvenInAListScrolledToItsEnd) {
    seedHome(storedLights(30));
    auto companions = std::make_shared<StubCompanions>(false);
    runApplication(
        [&] {
            const std::string warned = "return document.querySelectorAll('.warnings .warning-row').length > 0;";
            const std::string quiet = "return !document.querySelector('.warnings');";
            ASSERT_TRUE(waitInPage("return document.querySelectorAll('.overview .canvas > .tile').length >= 8;"))
                << page("return document.body.innerText;");
            ASSERT_TRUE(waitInPage(quiet)) << page("return document.querySelector('.warnings').innerText;");
            const Json heading = Json::array({".overview .section-head", ".overview .section-head .toolbar .button"});
            const Json tiles = tilesAtRest(), head = onScreen(heading);
            refreshWith(*companions, true);
            ASSERT_TRUE(waitInPage(warned)) << page("return document.body.innerText;");
            EXPECT_EQ(tilesAtRest(), tiles) << "a tile moved as the warnings came";
            EXPECT_EQ(onScreen(heading), head) << "the overview's heading moved as the warnings came";
            EXPECT_EQ(overflowFaults(), "[]");
            EXPECT_GT(screenshot("pages-notes-stay-warnings-overview"), 8u);
            refreshWith(*companions, false);
            ASSERT_TRUE(waitInPage(quiet)) << page("return document.querySelector('.warnings').innerText;");
            EXPECT_EQ(tilesAtRest(), tiles) << "a tile moved as the warnings went";

            // Devices, scrolled to its end: the rows under the pointer.
            ASSERT_TRUE(openSection("devices", "Devices"));
            ASSERT_TRUE(waitInPage("return document.querySelectorAll('.device-row').length >= 8;"));
            ASSERT_EQ(page("const content = document.querySelector('.content');"
                           "content.scrollTop = content.scrollHeight;"
                           "return content.scrollTop > 0;"),
                      "true")
                << "Devices does not scroll";
            const std::string rows = ".device-row";
            const Json atEnd = allAtRest(rows, "data-device");
            for (bool failing : {true, false, true}) {
                refreshWith(*companions, failing);
                ASSERT_TRUE(waitInPage(failing ? warned : quiet)) << page("return document.body.innerText;");
                EXPECT_EQ(allAtRest(rows, "data-device"), atEnd)
                    << "a row moved as the warnings " << (failing ? "came" : "went");
            }
            EXPECT_GT(screenshot("pages-notes-stay-warnings-devices-end"), 8u);
            EXPECT_EQ(problems(), "[]");
        },
        pagestest::withCompanions(companions));
}

// Two groups and a scene of three lights: a group switched off, then the
// scene run, each shows its results in its card; no card moves or grows,
// as the results come or as they settle.
TEST_F(NotesStayTest, ARunsResultsComeAndSettleInTheirCardWithoutMovingAnyCard) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::array({dimmableLight("light.hall", "Hall"), dimmableLight("light.porch", "Porch"),
                                  dimmableLight("light.study", "Study")}));
    runApplication([&] {
        auto ids = connectServer(server, 3);
        if (HasFailure()) return;
        for (const auto& [name, id] : ids)
            EXPECT_EQ(bridge("device.edit", Json{{"id", id}, {"enabled", true}}).rfind("error", 0), std::string::npos)
                << name;
        for (const auto& [kind, name, members] :
             {std::tuple{"groups", "Downstairs", Json::array({ids["Hall"], ids["Porch"]})},
              std::tuple{"groups", "Everywhere", Json::array({ids["Hall"], ids["Porch"], ids["Study"]})},
              std::tuple{"scenes", "Evening", Json::array({ids["Hall"], ids["Study"]})}}) {
            const std::string saved = bridge(std::string(kind) + ".save", Json{{"name", name}, {"members", members}});
            ASSERT_EQ(saved.rfind("error", 0), std::string::npos) << name << ": " << saved;
        }
        ASSERT_TRUE(openSection("scenes", "Scenes"));
        const std::string cards = ".scenes .card";
        ASSERT_TRUE(waitInPage("return document.querySelectorAll(argument).length === 3;", 20s, cards));
        const std::string key = "aria-labelledby";
        const Json before = allAtRest(cards, key);
        const std::string downstairs = "[data-group]:first-of-type";
        const auto lines = [&](const std::string& card) {
            return page(
                "return [...document.querySelectorAll(argument + ' .run-results .row-sub')]"
                ".map((line) => line.textContent).join(',');",
                card);
        };

        // Off, which the lights report at once.
        ASSERT_TRUE(click(downstairs + " .toolbar .button:nth-child(2)"));
        ASSERT_TRUE(waitInPage("return document.querySelectorAll(argument + ' .run-results li').length === 2;", 30s,
                               downstairs))
            << page("return document.querySelector('.scenes').innerText;");
        EXPECT_EQ(allOnScreen(cards, key), before) << "a card moved or grew as the results came: " << lines(downstairs);
        EXPECT_TRUE(
            waitInPage("return [...document.querySelectorAll(argument + ' .run-results .row-sub')]"
                       ".every((line) => line.textContent === 'Off');",
                       40s, downstairs))
            << lines(downstairs);
        EXPECT_EQ(allOnScreen(cards, key), before) << "a card moved or grew as the results settled";

        // The scene, whose lights take a while to report.
        server.applyLate("light/turn_on", 60s);
        ASSERT_TRUE(click("[data-scene] .toolbar .button"));  // Run
        ASSERT_TRUE(waitInPage("return !!document.querySelector('[data-scene] .run-results li');", 30s));
        EXPECT_EQ(allOnScreen(cards, key), before) << "a card moved or grew as the scene's results came";
        EXPECT_EQ(overflowFaults(".scenes"), "[]");
        checkLightAndDark("notes-stay-scenes");
        EXPECT_EQ(problems(), "[]");
    });
}

// The camera helper starting at first: its sentence stands on the Cameras
// section's subtitle line and on the appliance cards' until it is ready,
// then goes; it comes again as the helper restarts. Neither a camera, the
// section's buttons nor a card moves.
TEST_F(NotesStayTest, TheCameraHelpersSentenceComesAndGoesWithoutMovingACameraOrACard) {
    seedHome(
        {{"snapshot", Json{{"devices", Json::array()},
                           {"cameras", Json::array({{{"id", "cam_front"}, {"name", "Front door"}, {"room", "Garden"}},
                                                    {{"id", "cam_yard"}, {"name", "Yard"}, {"room", "Garden"}}})}}}});
    // Companions whose reads fail: the stored cameras stay.
    auto companions = std::make_shared<StubCompanions>(true);
    companions->setHelper("Starting");
    runApplication(
        [&] {
            ASSERT_TRUE(openSection("cameras", "Cameras"));
            const std::string note = ".cameras .companion-note";
            ASSERT_TRUE(
                waitInPage("return document.querySelectorAll('.cameras [data-camera]').length === 2"
                           " && !!document.querySelector(argument);",
                           30s, note))
                << page("return document.querySelector('.cameras').innerText;");
            const Json shown = Json::array(
                {".cameras .section-head", ".cameras .camera-area", ".cameras .section-head .toolbar .button.primary"});
            const Json cameras = allAtRest(".cameras [data-camera]", "data-camera");
            const Json before = onScreen(shown);
            EXPECT_EQ(overflowFaults(".cameras"), "[]");
            EXPECT_GT(screenshot("pages-notes-stay-cameras-helper-starting"), 8u);
            companions->setHelper("Ready");
            ASSERT_TRUE(waitInPage("return !document.querySelector(argument);", 30s, note));
            EXPECT_EQ(allAtRest(".cameras [data-camera]", "data-camera"), cameras)
                << "a camera moved as the helper's sentence went";
            EXPECT_EQ(onScreen(shown), before) << "the section moved as the helper's sentence went";

            ASSERT_TRUE(openSection("connections", "Connections"));
            const std::string cards = ".connections .card";
            ASSERT_TRUE(waitInPage("return !!document.querySelector('[data-appliance=wiz]');"));
            page("document.querySelector('.appliances, [data-appliance]').scrollIntoView(); return true;");
            const Json ready = allAtRest(cards, "data-appliance");
            for (const char* status : {"Restarting", "Ready"}) {
                companions->setHelper(status);
                ASSERT_TRUE(waitInPage(std::string("return ") + (status == std::string("Ready") ? "!" : "!!") +
                                       "document.querySelector('[data-appliance=wiz] .companion-note');"))
                    << status;
                EXPECT_EQ(allAtRest(cards, "data-appliance"), ready)
                    << "a card moved as the helper's sentence " << (status == std::string("Ready") ? "went" : "came");
                if (status == std::string("Restarting")) {
                    EXPECT_EQ(overflowFaults(".connections"), "[]");
                    EXPECT_GT(screenshot("pages-notes-stay-connections-helper-restarting"), 8u);
                }
            }
            EXPECT_EQ(problems(), "[]");
        },
        pagestest::withCompanions(companions));
}

// The floor-plan editor: a room added ("Unsaved changes.") and the plan
// saved ("Saved."): the plan, its details and the toolbar stay where they
// stood.
TEST_F(NotesStayTest, TheFloorPlanEditorsNotesMoveNeitherThePlanNorItsDetails) {
    runApplication([&] {
        EXPECT_EQ(bridge("rooms.open", Json::object()), "{}");
        WebKitWebView* editor = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (editor = pagestest::webViewShowing("rooms/index.html")) != nullptr; }));
        watchAndReload(editor);
        view = editor;
        ASSERT_TRUE(
            waitInPage("return document.readyState === 'complete' && Array.isArray(window.__pageProblems)"
                       " && !!document.querySelector('.rooms-page.editor svg [data-item]');"))
            << page("return document.body.innerText;");
        const Json parts = Json::array({".plan-stage", ".inspector", "[data-save]", "[data-add='rooms']"});
        const auto still = [&](const Json& before) {
            for (int look = 0; look < 20; ++look) {
                if (onScreen(parts) == before) return true;
                testsupport::pumpDesktopFor(idle, 200ms);
            }
            return false;
        };
        const Json before = onScreen(parts);
        ASSERT_EQ(page("return document.querySelector('.rooms-notes').innerText.trim();"), "\"\"");

        ASSERT_TRUE(click("[data-add='rooms']"));
        ASSERT_TRUE(waitInPage("return document.querySelector('[role=status]').textContent === 'Unsaved changes.';"))
            << page("return document.body.innerText;");
        EXPECT_TRUE(still(before)) << "the plan moved as \"Unsaved changes.\" came: " << onScreen(parts).dump()
                                   << " against " << before.dump();
        ASSERT_TRUE(click("[data-save]"));
        ASSERT_TRUE(waitInPage("return document.querySelector('[role=status]').textContent === 'Saved.';"))
            << page("return document.body.innerText;");
        EXPECT_TRUE(still(before)) << "the plan moved as \"Saved.\" came: " << onScreen(parts).dump();
        EXPECT_EQ(overflowFaults(), "[]");
        EXPECT_GT(screenshot("pages-notes-stay-floor-plan-saved"), 8u);
        EXPECT_EQ(problems(), "[]");
    });
}

// A home whose WiZ light and porch camera are served by the camera helper, which waits for access to its key, beside a
// Home Assistant of two lights. Once a refresh has ended the WiZ light reads "Unavailable" and says why with the
// helper's status, where it read "Not read yet" for ever, and so does the camera's row in Devices. The hall light,
// switched on from its tile, settles "Confirmed — The device reported On."; switched off at the server by another
// client, its tile says that no more. Then the server lists the hall light no more and reports the porch light
// unavailable, and each says so: on its tile's status line and the line under its title (whole in their tooltips), on
// its Devices row and in its dialog. No tile moves as the sentences come.
TEST_F(NotesStayTest, ADeviceThatCannotBeUsedSaysWhyOnItsTileItsRowAndItsDialog) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::array({dimmableLight("light.hall", "Hall"), dimmableLight("light.porch", "Porch")}));
    const Json desk = {{"id", "wiz_desk"},
                       {"name", "Desk WiZ"},
                       {"room", "Office"},
                       {"kind", "light"},
                       {"provider", "wiz"},
                       {"available", true},
                       {"capabilities", {{"power", {{"type", "boolean"}}}}},
                       {"state", {{"power", true}}}};
    const Json porchCam = {{"id", "cam_porch"}, {"name", "Porch cam"}, {"room", "Garden"}, {"kind", "rtsp"}};
    seedHome({{"snapshot", Json{{"devices", Json::array({desk})}, {"cameras", Json::array({porchCam})}}},
              {"home", Json{{"name", "Lake house"}, {"metadata", {{"wiz_desk", {{"enabled", true}}}}}}}});
    auto companions = std::make_shared<StubCompanions>(false, false);
    companions->setHelper("Saved access needs approval");
    runApplication(
        [&] {
            auto ids = connectServer(server, 3);
            if (HasFailure()) return;
            for (const char* name : {"Hall", "Porch"})
                EXPECT_EQ(bridge("device.edit", Json{{"id", ids[name]}, {"enabled", true}}).rfind("error", 0),
                          std::string::npos);
            // A tile's lines by its title: [the line under it, that line's
            // tooltip, its badges, its status line, that line's tooltip].
            const std::string linesOf =
                "const tile = [...document.querySelectorAll(argument === 'dialog' ? 'dialog .tile' :"
                " '.overview .canvas > .tile')].find((t) => argument === 'dialog' ||"
                " t.querySelector('h3').textContent === argument);"
                "if (!tile) return null;"
                "const sub = tile.querySelector('.tile-sub-text');"
                "sub?.dispatchEvent(new PointerEvent('pointerenter'));"
                "const status = tile.querySelector('.tile-status');"
                "return [sub?.textContent ?? '', sub?.title ?? '',"
                " [...tile.querySelectorAll('.tile-sub .badge')].map((b) => b.textContent),"
                " status?.textContent ?? '', status?.title ?? ''];";
            auto lines = [&](const std::string& tile) { return pageJson(linesOf, tile); };
            auto says = [](const std::string& room, const std::string& why) {
                return Json::array({room + " · " + why, room + " · " + why, Json::array({"Unavailable"}), why, why});
            };
            const std::string helper = "Camera helper: Saved access needs approval.";
            EXPECT_TRUE(pumpUntil([&] { return lines("Desk WiZ") == says("Office", helper); }, 40s))
                << lines("Desk WiZ");
            EXPECT_TRUE(pumpUntil([&] { return lines("Hall").is_array() && lines("Hall")[2].empty(); }, 30s))
                << lines("Hall");
            EXPECT_EQ(snapshot()["unreadSources"], Json::array());

            // Switched on from its tile, then off at the server by another
            // client: the note of the command no longer stands beside "Off".
            const std::string hallTile = "[data-tile='device:" + ids["Hall"] + "']";
            ASSERT_TRUE(
                waitInPage("const control = document.querySelector(argument + ' [role=switch]');"
                           "return !!control && !control.disabled;",
                           30s, hallTile));
            ASSERT_TRUE(click(hallTile + " [role=switch]"));
            // The line under the title (its start) and the status line.
            auto shows = [&](const std::string& state, const std::string& note) {
                Json shown = lines("Hall");
                return shown.is_array() && shown[0].get<std::string>().starts_with("Home · " + state) &&
                       shown[3] == note;
            };
            EXPECT_TRUE(pumpUntil([&] { return shows("On", "ConfirmedThe device reported On."); }, 40s))
                << lines("Hall");
            server.setStates(Json::array({dimmableLight("light.hall", "Hall"), dimmableLight("light.porch", "Porch")}));
            EXPECT_EQ(bridge("refresh", Json::object()).rfind("error", 0), std::string::npos);
            EXPECT_TRUE(pumpUntil([&] { return shows("Off", ""); }, 30s)) << lines("Hall");
            const Json before = tilesAtRest();

            // The server no longer lists the hall light, and reports the porch
            // light unavailable.
            Json porch = dimmableLight("light.porch", "Porch");
            porch["state"] = "unavailable";
            server.setStates(Json::array({porch}));
            EXPECT_EQ(bridge("refresh", Json::object()).rfind("error", 0), std::string::npos);
            const std::string gone = "Home Assistant no longer lists this device.";
            const std::string off = "Home Assistant reports it unavailable.";
            EXPECT_TRUE(pumpUntil([&] { return lines("Hall") == says("Home", gone); }, 30s)) << lines("Hall");
            EXPECT_TRUE(pumpUntil([&] { return lines("Porch") == says("Home", off); }, 30s)) << lines("Porch");
            EXPECT_EQ(tilesAtRest(), before) << "a tile moved as the sentences came";
            // Each badge keeps its word whole beside a subtitle that gives way:
            // no badge is narrower than its text.
            EXPECT_EQ(pageJson("return [...document.querySelectorAll('.overview .tile .badge')].filter((badge) => {"
                               "  const text = document.createRange();"
                               "  text.selectNodeContents(badge);"
                               "  const style = getComputedStyle(badge);"
                               "  const room = badge.getBoundingClientRect().width - parseFloat(style.paddingLeft) -"
                               "      parseFloat(style.paddingRight);"
                               "  return text.getBoundingClientRect().width > room + 0.001;"
                               "}).map((badge) => badge.closest('.tile').querySelector('h3').textContent);"),
                      Json::array());
            checkLightAndDark("overview-why-unavailable");
            checkSmallestSize("overview-why-unavailable");

            ASSERT_TRUE(openSection("devices", "Devices"));
            const std::string rowOf =
                "const row = document.querySelector('[data-device=\"' + argument + '\"] .row-sub');"
                "return row ? [row.textContent, row.title] : null;";
            auto row = [&](const std::string& id) { return pageJson(rowOf, id); };
            EXPECT_TRUE(pumpUntil([&] { return row(ids["Hall"]).is_array(); }, 20s));
            EXPECT_EQ(row(ids["Hall"]), Json::array({"Light · Home Assistant · Unavailable · " + gone,
                                                     "Light · Home Assistant · Unavailable · " + gone}));
            EXPECT_EQ(row(ids["Porch"])[0], "Light · Home Assistant · Unavailable · " + off);
            EXPECT_EQ(row("wiz_desk")[0], "Light · WiZ · Unavailable · " + helper);
            EXPECT_EQ(row("cam_porch"), Json::array({"Camera · " + helper, "Camera · " + helper}));
            checkLightAndDark("devices-why-unavailable");

            // The hall light's dialog: its tile at its largest, saying why (the
            // line under its title fits whole there, and needs no tooltip).
            ASSERT_TRUE(click("[data-device=\"" + ids["Hall"] + "\"] .row-open"));
            Json inDialog = says("Home", gone);
            inDialog[1] = "";
            EXPECT_TRUE(pumpUntil([&] { return lines("dialog") == inDialog; }, 20s)) << lines("dialog");
            checkLightAndDark("device-dialog-why-unavailable");
            EXPECT_EQ(problems(), "[]");
        },
        pagestest::withCompanions(companions));
}

// The camera helper's list read once (a clip and a failed recording), then
// its reads failing while it answers, then answering again: Recordings keeps
// the clip and the failed recording, and its one line under the title says
// after their count that the list could not be read just now and why, then
// no more; no row and nothing of the section moves.
TEST_F(NotesStayTest, RecordingsSayALaterFailedReadBesideTheClipsLastReadWithoutMovingARow) {
    auto companions = std::make_shared<StubCompanions>(false);
    companions->answers["/native/snapshot"] =
        Json{{"devices", Json::array()},
             {"recordings", Json::array({{{"id", "0f3c2a9e-5b1d-4c7a-9e2f-6a8b1c3d5e7f"},
                                          {"cameraId", "cam_front"},
                                          {"name", "Front door"},
                                          {"status", "saved"},
                                          {"storage", "local"},
                                          {"duration", 30},
                                          {"at", 1800000000}},
                                         {{"id", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"},
                                          {"cameraId", "cam_front"},
                                          {"name", "Front door"},
                                          {"status", "failed"},
                                          {"storage", "local"},
                                          {"seconds", 60},
                                          {"at", 1800000100},
                                          {"message", "The camera sent no video, so nothing was recorded."}}})}};
    runApplication(
        [&] {
            ASSERT_TRUE(openSection("recordings", "Recordings"));
            const std::string line = ".recordings .section-sub";
            auto reads = [&](const std::string& text) {
                return waitInPage(
                    "const [line, text] = JSON.parse(argument);"
                    "const shown = document.querySelector(line);"
                    "return shown?.textContent === text && shown.title === text;",
                    30s, Json::array({line, text}).dump());
            };
            ASSERT_TRUE(reads("1 clip, 1 failed")) << page("return document.querySelector('.recordings').innerText;");
            ASSERT_TRUE(waitInPage("return document.querySelectorAll('.recordings tr[data-recording]').length === 2;"));
            const Json rows = allAtRest(".recordings tr[data-recording]", "data-recording");
            const Json shown = Json::array({line, ".recordings .table-wrap"});
            const Json before = onScreen(shown);

            refreshWith(*companions, true);
            const std::string failed =
                "1 clip, 1 failed · The camera helper's clips could not be read just now. The device service could "
                "not complete this request.";
            ASSERT_TRUE(reads(failed)) << page("return document.querySelector(argument).textContent;", line);
            EXPECT_EQ(allAtRest(".recordings tr[data-recording]", "data-recording"), rows)
                << "a row moved as the sentence came";
            EXPECT_EQ(onScreen(shown), before) << "the section moved as the sentence came";
            EXPECT_EQ(overflowFaults(".recordings"), "[]");
            checkLightAndDark("recordings-read-failed");

            refreshWith(*companions, false);
            ASSERT_TRUE(reads("1 clip, 1 failed"))
                << page("return document.querySelector(argument).textContent;", line);
            EXPECT_EQ(allAtRest(".recordings tr[data-recording]", "data-recording"), rows)
                << "a row moved as the sentence went";

            // In the smallest window the line is cut, whole in its tooltip.
            refreshWith(*companions, true);
            ASSERT_TRUE(reads(failed)) << page("return document.querySelector(argument).textContent;", line);
            checkSmallestSize("recordings-read-failed");
            EXPECT_EQ(problems(), "[]");
        },
        pagestest::withCompanions(companions));
}

}  // namespace
