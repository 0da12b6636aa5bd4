// Names the rule of names refuses, stored before it held, show as something
// in every place they show: a settings backup whose groups, scenes,
// floor-plan rooms and devices' names and rooms are "\u0000", "Kit\u0000chen"
// or "\u2028" is restored (the restore checks their lengths alone, so old
// backups restore), and each place shows the name's fallback ("Unnamed
// group", "Unnamed scene", the room's id, "Device", "Home") or the
// name without its control characters, never nothing: the groups' and
// scenes' cards, the overview's tiles, Rooms, Devices, Activity, the
// floor-plan editor, the room view and the quick panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "tests/app/pages/end_to_end/pages_fixture.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using pagestest::PagesTest;

// The texts of the elements `argument` matches, in the order shown.
constexpr const char* kNamesTextsOf =
    "return [...document.querySelectorAll(argument)].map((element) => element.textContent);";

// Every text of the page, and every label and tooltip, that holds a control
// character (category Cc but the tab and line breaks of markup, U+2028,
// U+2029): none may, whatever the names stored.
constexpr const char* kControlCharactersShown = R"JS(
const control = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\u2028\u2029]/;
const found = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode())
  if (control.test(node.data)) found.push(JSON.stringify(node.data));
for (const element of document.querySelectorAll('[aria-label], [title]'))
  for (const name of ['aria-label', 'title'])
    if (control.test(element.getAttribute(name) ?? '')) found.push(name + ' ' + JSON.stringify(element.getAttribute(name)));
return found;
)JS";

// Two stored lights, the commands of each in Activity, and the backup that
// names them, their rooms, three groups, two scenes and three floor-plan
// rooms as the rule of names refuses.
const char* kNamedSnapshot = R"({"devices": [
  {"id": "lamp_1", "name": "Lamp one", "room": "Hall", "kind": "light", "provider": "homeassistant",
   "available": false, "capabilities": {"power": {"type": "boolean"}}, "state": {"power": false}},
  {"id": "lamp_2", "name": "Lamp two", "room": "Hall", "kind": "light", "provider": "homeassistant",
   "available": false, "capabilities": {"power": {"type": "boolean"}}, "state": {"power": false}}],
  "cameras": []})";
const char* kNamedActivity = R"([
  {"id": "request_2", "name": "Desk\u0000lamp", "action": "power", "at": 1700000100, "status": "failed"},
  {"id": "request_1", "name": "\u0000", "action": "power", "at": 1700000000, "status": "failed"}])";
const char* kNamedBackup = R"({"version": 1,
  "home": {"name": "Lake house",
    "metadata": {"lamp_1": {"enabled": true, "name": "\u0000", "room": "\u2028"},
                 "lamp_2": {"enabled": true, "name": "Desk\u0000lamp", "room": "Kit\u0000chen"}},
    "groups": [
      {"id": "00000001-0000-4000-8000-000000000000", "name": "\u0000", "members": ["lamp_1", "lamp_2"]},
      {"id": "00000002-0000-4000-8000-000000000000", "name": "Kit\u0000chen", "members": ["lamp_1", "lamp_2"]},
      {"id": "00000003-0000-4000-8000-000000000000", "name": "\u2028", "members": ["lamp_1", "lamp_2"]}],
    "scenes": [
      {"id": "00000004-0000-4000-8000-000000000000", "name": "\u0000",
       "steps": [{"deviceId": "lamp_1", "action": "power", "value": true}]},
      {"id": "00000005-0000-4000-8000-000000000000", "name": "Kit\u0000chen",
       "steps": [{"deviceId": "lamp_2", "action": "power", "value": true}]}]},
  "floorPlan": {"name": "Ground floor", "rooms": [
    {"id": "kitchen", "name": "\u0000", "rect": [0, 0, 4, 4]},
    {"id": "hall", "name": "Kit\u0000chen", "rect": [4, 0, 4, 4]},
    {"id": "den", "name": "\u2028", "rect": [8, 0, 4, 4]}]}})";

class NamesShownTest : public PagesTest {
protected:
    // The texts of `selector`'s elements in the page driven, once they are
    // `expected` (sorted when `sorted`), within 30 s; what they were else.
    void expectTexts(const std::string& place, const std::string& selector, Json expected, bool sorted = false) {
        Json shown;
        const bool same = pumpUntil(
            [&] {
                shown = pageJson(kNamesTextsOf, selector);
                if (sorted && shown.is_array()) std::sort(shown.begin(), shown.end());
                return shown == expected;
            },
            30s);
        EXPECT_TRUE(same) << place << " shows " << shown.dump() << " where " << expected.dump() << " was expected";
        EXPECT_EQ(page(kControlCharactersShown), "[]") << place << " shows a control character";
    }
};

TEST_F(NamesShownTest, NamesARestoredBackupHoldsThatTheRuleRefusesShowAsTheirFallbackOrWithoutTheirControls) {
    seedHome({{"snapshot", Json::parse(kNamedSnapshot)},
              {"activity", Json{{"items", Json::parse(kNamedActivity)}}},
              {"home", Json{{"name", "Lake house"}}}});
    const fs::path backup = dir / "old-backup.json";
    std::ofstream(backup) << kNamedBackup;
    runApplication([&] {
        WebKitWebView* main = view;
        ASSERT_TRUE(openSection("settings", "Settings"));
        ASSERT_TRUE(click("[aria-labelledby='settings-backup-title'] .card-actions .button:nth-child(2)"));
        ASSERT_TRUE(openInDialog(backup));
        ASSERT_TRUE(pumpUntil([&] { return snapshot()["home"]["groups"].size() == 3; }))
            << "the backup was not restored: " << snapshot()["home"].dump();

        // The groups and scenes, their devices named in each group's card.
        ASSERT_TRUE(openSection("scenes", "Scenes"));
        expectTexts("the groups", "[data-group] h3", Json{"Unnamed group", "Kitchen", "Unnamed group"});
        expectTexts("the groups' devices", "[data-group] .row-sub",
                    Json{"Device, Desklamp", "Device, Desklamp", "Device, Desklamp"});
        expectTexts("the scenes", "[data-scene] h3", Json{"Unnamed scene", "Kitchen"});
        EXPECT_EQ(overflowFaults(".scenes"), "[]");
        checkLightAndDark("names-restored-scenes");

        // The overview's tiles, Rooms, Devices and Activity.
        ASSERT_TRUE(openSection("overview", "Overview"));
        expectTexts("the overview's tiles", ".overview .tile h3", Json{"Desklamp", "Device"}, true);
        ASSERT_TRUE(openSection("rooms", "Rooms"));
        expectTexts("Rooms", ".rooms .card.room h3", Json{"Home", "Kitchen"});
        expectTexts("Rooms' devices", ".rooms .room-devices li", Json{"Device", "Desklamp"});
        ASSERT_TRUE(openSection("devices", "Devices"));
        expectTexts("Devices' rooms", ".room-group h2", Json{"Home", "Kitchen"});
        ASSERT_TRUE(openSection("activity", "Activity"));
        expectTexts("Activity", ".activity-list .row-title", Json{"Desklamp", "Device"});
        EXPECT_EQ(problems(), "[]");

        // The floor-plan editor: its rooms' labels and the home's scenes.
        EXPECT_EQ(bridge("rooms.open", Json::object()), "{}");
        ASSERT_TRUE(pumpUntil([&] { return (view = pagestest::webViewShowing("rooms/index.html")) != nullptr; }))
            << "the floor-plan editor did not open";
        ASSERT_TRUE(waitInPage("return !!document.querySelector(\"svg [data-item='rooms:den']\");"))
            << page("return document.body.innerText;");
        expectTexts("the floor-plan editor's rooms", "svg .room-name", Json{"kitchen", "Kitchen", "den"});
        expectTexts("the floor-plan editor's scenes", "[aria-label=\"The home's scenes\"] li bdi",
                    Json{"Unnamed scene", "Kitchen"});
        ASSERT_TRUE(click("svg [data-item='rooms:kitchen']"));
        EXPECT_TRUE(waitInPage("return document.querySelector('.inspector h2')?.textContent === 'Room: kitchen';"))
            << page("return document.querySelector('.inspector').innerText;");
        EXPECT_GT(screenshot("pages-names-restored-floor-plan-light"), 8u);

        // The room view.
        view = main;
        EXPECT_EQ(bridge("rooms.view", Json::object()), "{}");
        ASSERT_TRUE(pumpUntil([&] { return (view = pagestest::webViewShowing("rooms/view.html")) != nullptr; }))
            << "the room view did not open";
        ASSERT_TRUE(waitInPage("return !!document.querySelector(\"svg [data-item='rooms:den']\");"));
        expectTexts("the room view's rooms", "svg .room-name", Json{"kitchen", "Kitchen", "den"});
        EXPECT_GT(screenshot("pages-names-restored-room-view-light"), 8u);

        // The quick panel: its tiles and its map.
        view = main;
        ASSERT_TRUE(pagestest::chooseQuickControls()) << "the status item has no Quick Controls entry";
        ASSERT_TRUE(pumpUntil([&] { return (view = pagestest::webViewOf("Orvello Quick Controls")) != nullptr; }))
            << "the quick panel did not open";
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('.panel .tile').length === 2;"))
            << page("return document.body.innerText;");
        expectTexts("the quick panel's tiles", ".panel .tile h3", Json{"Desklamp", "Device"}, true);
        expectTexts("the quick panel's map", "svg .room-name", Json{"kitchen", "Kitchen", "den"});
        EXPECT_GT(screenshot("pages-names-restored-quick-panel-light"), 8u);
    });
}

}  // namespace
