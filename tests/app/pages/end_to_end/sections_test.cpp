// The main window's Connections, Settings, Devices and Activity sections in
// the real application (pages_fixture.h), driven as a person does: typing
// into the forms, choosing from the selects, clicking, and answering the file
// dialogs. Home Assistant is the fake server of the test tree; other devices
// come from the home's stored device list.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/app/pages/end_to_end/pages_fixture.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/fakes/fake_hue_bridge.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using namespace std::chrono_literals;
using pagestest::PagesTest;

// The text of the first element `selector` matches, or null.
std::string textOf(const std::string& selector) {
    // The selector goes in as a JSON string, which is also a valid JavaScript string literal, so
    // quotes inside it cannot end the literal early. The script is a function body and must
    // return. page() hands its result back as JSON text, so an element reading Fan compares equal
    // to "\"Fan\"" with its quotes, and a selector that matches nothing gives "null" and not an
    // empty string.
    return "const element = document.querySelector(" + Json(selector).dump() +
           "); return element ? element.textContent : null;";
}

// The form is submitted three times, and each attempt corrects one field and relies on the form
// keeping the other: first a bad port with a wrong token, then a good address with that wrong
// token, then the good address with the right token. Retyping or clearing both fields would change
// which refusal each step meets.
TEST_F(PagesTest, HomeAssistantIsConnectedByTypingItsAddressAndTokenAndAWrongTokenShowsTheRefusalUntilItIsEdited) {
    fakes::FakeHomeAssistant server;
    // Later checks depend on these three entities: the offer's count of 3, the three metadata
    // entries, and the tile wording, where the light and the switch are offered for control and
    // the sensor just for use. Adding or dropping one means changing all of those.
    server.setStates(Json::parse(R"([
      {"entity_id": "light.kitchen", "state": "off", "attributes": {"friendly_name": "Kitchen"}},
      {"entity_id": "switch.fan", "state": "on", "attributes": {"friendly_name": "Fan"}},
      {"entity_id": "sensor.attic", "state": "19.5",
       "attributes": {"friendly_name": "Attic", "device_class": "temperature", "unit_of_measurement": "°C"}}])"));

    // A failed ASSERT returns from this lambda and not from the test, so control goes back to
    // runApplication. The lambda captures by reference, and the fake server is declared outside it
    // so that it outlives the whole run of the application.
    runApplication([&] {
        ASSERT_TRUE(openSection("connections", "Connections"));
        const std::string card = "[data-connection='homeassistant']";
        EXPECT_EQ(page(textOf(card + " .state-badge")), "\"Not connected\"");
        // The two companions' status sentences, as the snapshot gives them.
        Json services = snapshot()["services"];
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('[data-companion]').length === 2;"));
        // Both sides are JSON text: dump() puts the same quotes around the status sentence that
        // page() puts around the element's text, so neither needs unquoting.
        EXPECT_EQ(page(textOf("[data-companion='cameras'] .state-badge")), services["cameras"].dump());
        checkLightAndDark("connections");

        // A port no server can have is refused on the page, in words, under
        // the address.
        ASSERT_TRUE(typeInto(card + " input[name=url]", "127.0.0.1:70000"));
        // This token is wrong on purpose and stays in the form. The port fault is met first; once
        // the address is corrected, the same token reaches the server and brings the second
        // refusal.
        ASSERT_TRUE(typeInto(card + " input[name=token]", "not-the-token"));
        ASSERT_TRUE(click(card + " button[type=submit]"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector(argument);", 30s, card + " .field-error"));
        EXPECT_EQ(page(textOf(card + " .field-error")),
                  "\"Enter a port from 1 to 65535 in the address, or leave it out.\"");
        EXPECT_GT(screenshot("pages-connections-port-light"), 8u);

        ASSERT_TRUE(typeInto(card + " input[name=url]", server.baseUrl()));
        ASSERT_TRUE(click(card + " button[type=submit]"));
        // The two kinds of refusal have different places: a fault in a typed field shows as
        // .field-error, what the server refused as .inline-error on the card. Waiting for the
        // second class here shows that the request got past the address check.
        ASSERT_TRUE(waitInPage("return !!document.querySelector(argument);", 30s, card + " .inline-error"))
            << page("return document.querySelector(argument).innerText;", card);
        EXPECT_EQ(page(textOf(card + " .inline-error")),
                  "\"Home Assistant refused the token. Create a new long-lived access token and connect again.\"");
        // The badge alone would show just what the page believes; the snapshot shows that the
        // refused attempt left no connection behind in the application's own state.
        EXPECT_EQ(snapshot()["connections"]["homeassistant"]["connected"], false);

        // The refusal speaks of the token sent: it goes as the token is edited.
        ASSERT_TRUE(typeInto(card + " input[name=token]", "test-token"));
        EXPECT_TRUE(waitInPage("return !document.querySelector(argument);", 10s, card + " .inline-error"))
            << page(textOf(card + " .inline-error"));
        ASSERT_TRUE(click(card + " button[type=submit]"));
        ASSERT_TRUE(waitInPage("return document.querySelector(argument).textContent === 'Connected';", 30s,
                               card + " .state-badge"))
            << page("return document.querySelector(argument).innerText;", card);
        EXPECT_NE(page(textOf(card + " .card-lines")).find(server.baseUrl()), std::string::npos);
        EXPECT_EQ(page("return document.querySelector(argument).querySelector('.inline-error');", card), "null");
        // The devices that came in are offered to be enabled at once.
        const std::string offer = card + " [data-offer='homeassistant']";
        // The offer is awaited apart from the Connected badge, with a longer limit, because the
        // badge does not show that the devices have reached the page yet.
        ASSERT_TRUE(waitInPage("return !!document.querySelector(argument);", 60s, offer))
            << page("return document.querySelector(argument).innerText;", card);
        EXPECT_EQ(page(textOf(offer + " .row-title")), "\"3 devices from Home Assistant are not enabled yet.\"");
        EXPECT_EQ(accessibilityFaults(), "[]");
        EXPECT_GT(screenshot("pages-connections-connected-light"), 8u);
        checkSmallestSize("connections");

        // The server's devices on the overview, not enabled yet, each tile
        // offering Enable (the sensor's too) and saying what enabling does,
        // with the same offer.
        ASSERT_TRUE(openSection("overview", "Overview"));
        for (const char* name : {"Kitchen", "Fan", "Attic"})
            EXPECT_TRUE(
                waitInPage("return [...document.querySelectorAll('.tile h3')].some((h) => h.textContent === "
                           "argument);",
                           60s, name))
                << name << " has no tile";
        // This reads all the notes at once, so it depends on the loop above having waited for each
        // of the three tiles. sort() compares the inner arrays as joined text, which puts Attic,
        // Fan, Kitchen in that order however the tiles are laid out.
        EXPECT_EQ(
            page("return [...document.querySelectorAll('.tile-note')].map((note) =>"
                 "  [note.closest('.tile').querySelector('h3').textContent,"
                 "   note.querySelector('.button').textContent, note.querySelector('span').textContent]).sort();"),
            R"([["Attic","Enable","Enabling lets Orvello use it."],)"
            R"(["Fan","Enable","Enabling lets Orvello control it."],)"
            R"(["Kitchen","Enable","Enabling lets Orvello control it."]])");
        // Each Enable button is drawn as a working button, as the section's
        // Arrange button is (the same text colour and size, background and
        // border, nothing faded), light and dark.
        const std::string unlikeArrange =
            "(() => { const look = (element) => { const style = getComputedStyle(element); let opacity = 1;"
            "  for (let e = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);"
            "  return [style.color, style.fontSize, style.backgroundColor, style.borderTopColor, opacity]; };"
            "const arrange = look(document.querySelector('.overview .section-head .toolbar .button'));"
            "return [...document.querySelectorAll('.tile-note .button')].map(look)"
            "  .filter((enable) => JSON.stringify(enable) !== JSON.stringify(arrange))"
            "  .map((enable) => ({ enable, arrange })); })()";
        // The script gives a list of the Enable buttons that differ from Arrange, so the wait
        // wants length 0 and a failure prints both looks. Opacity is multiplied up through the
        // ancestors because a parent's fading does not show in the child's own computed style: a
        // button at 1 in a note at 0.6 counts as 0.6. Light comes last, so the test goes on in the
        // light theme.
        for (const char* theme : {"dark", "light"}) {
            bridge("preferences.save", Json{{"appearance", theme}});
            EXPECT_TRUE(waitInPage("return document.documentElement.dataset.theme === argument;", 20s, theme));
            // Once the colours have moved to the theme's.
            EXPECT_TRUE(waitInPage("return " + unlikeArrange + ".length === 0;", 10s))
                << theme << ": " << page("return " + unlikeArrange + ";");
            EXPECT_GT(screenshot(std::string("pages-overview-first-run-") + theme), 8u);
        }
        ASSERT_TRUE(click(".overview [data-offer='homeassistant'] .button.primary"));  // Enable all 3
        // Both must go: the offer, and the note on each tile. Waiting for the offer alone could
        // let the snapshot below be read while a tile still shows its device as not enabled.
        ASSERT_TRUE(
            waitInPage("return !document.querySelector('[data-offer]') && !document.querySelector('.tile-note');", 60s))
            << page("return document.querySelector('.overview').innerText;");
        Json metadata = snapshot()["home"]["metadata"];
        // The size is asserted before the loop because a loop over empty metadata would check
        // nothing and pass.
        ASSERT_EQ(metadata.size(), 3u) << metadata.dump();
        for (const auto& [id, settings] : metadata.items()) EXPECT_EQ(settings["enabled"], true) << id;
        EXPECT_EQ(problems(), "[]");
    });
}

// A Home Assistant that answers every request 9 s late (within its 10 s
// limit): a connection (its check, then the refresh that reads its states)
// and a refresh are each under way in the state from the press, so
// Connections made anew (Overview opened and Connections again, or the page
// loaded again) shows it so: the card "Connecting…" with its form busy, the
// section's "Refreshing…"; a second request is refused before it is sent,
// and each ends once the state shows what it did.
TEST_F(PagesTest, AConnectionAndARefreshUnderWayReadSoInConnectionsMadeAnewAndAfterAReloadUntilTheyEnd) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(R"([{"entity_id": "light.kitchen", "state": "off",
                                      "attributes": {"friendly_name": "Kitchen"}}])"));
    // The two delays add up for a connection, 9 s for the check and 9 s for the states, so about
    // 18 s are left for leaving the section, coming back, reloading and sending the second
    // request. Shortening either one narrows the time in which those steps can still find the
    // connection under way.
    server.answerLate("/api/config", 9s);
    server.answerLate("/api/states", 9s);

    runApplication([&] {
        const std::string card = "[data-connection='homeassistant']";
        const std::string connect = card + " button[type=submit]";
        // The card's badge, its Connect button's text and whether the button
        // and the address take input.
        const std::string connecting =
            "const card = document.querySelector(argument);"
            "const button = card?.querySelector('button[type=submit]');"
            "return !!button && card.querySelector('.state-badge').textContent === 'Connecting…' &&"
            " button.textContent === 'Connecting…' && button.disabled &&"
            " card.querySelector('input[name=url]').disabled;";
        ASSERT_TRUE(openSection("connections", "Connections"));
        ASSERT_TRUE(typeInto(card + " input[name=url]", server.baseUrl()));
        ASSERT_TRUE(typeInto(card + " input[name=token]", "test-token"));
        ASSERT_TRUE(click(connect));
        // The 5 s limit is shorter than the 9 s the first answer takes, so a pass means the card
        // read Connecting while the server had not answered yet, and not after some later change.
        ASSERT_TRUE(waitInPage(connecting, 5s, card))
            << page("return document.querySelector(argument).innerText;", card);

        ASSERT_TRUE(openSection("overview", "Overview"));
        ASSERT_TRUE(openSection("connections", "Connections"));
        // This is read once, without waiting: the section made anew has to show the running
        // connection when it is opened, not catch up with it later.
        EXPECT_EQ(page(connecting, card), "true")
            << "made anew: " << page("return document.querySelector(argument).innerText;", card);
        // The mark lives on the window object, which a reload replaces. Its absence in the next
        // wait is what tells the new page from the old one, which would otherwise satisfy the
        // remaining conditions at once.
        page("window.loadedBefore = true; return true;");
        watchAndReload(view);
        // The new page is ready when the mark is gone, the document is complete, the problem list
        // is an array again and a section heading is drawn. Without the problem list, the final
        // problems() check could not speak for the time after the reload.
        ASSERT_TRUE(waitInPage(
            "return !window.loadedBefore && document.readyState === 'complete' &&"
            " Array.isArray(window.__pageProblems) && !!document.querySelector('.shell .section-head h1');"));
        ASSERT_TRUE(openSection("connections", "Connections"));
        EXPECT_TRUE(waitInPage(connecting, 2s, card))
            << "loaded again: " << page("return document.querySelector(argument).innerText;", card);
        EXPECT_GT(screenshot("pages-connections-connecting-light"), 8u);
        // This must stay before the wait for Connected: the refusal depends on the first
        // connection still running. The same address and token are sent, so nothing but the
        // running connection can explain the answer.
        EXPECT_NE(bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}})
                      .find("Home Assistant is already connecting."),
                  std::string::npos);
        // The limit leaves ample room for the two late answers, 18 s together, less what the steps
        // above have already used up.
        ASSERT_TRUE(waitInPage("return document.querySelector(argument).textContent === 'Connected';", 60s,
                               card + " .state-badge"))
            << page("return document.querySelector(argument).innerText;", card);

        // A refresh that reads the states 9 s late.
        const std::string refresh = ".connections .section-head .toolbar button";
        // Label and disabled state are checked together, since a button that reads Refreshing but
        // still takes a press would let a second refresh be asked for. The missing-button test
        // comes first because the section is torn down and rebuilt while this runs.
        const std::string refreshing =
            "const button = document.querySelector(argument);"
            "return !!button && button.textContent === 'Refreshing…' && button.disabled;";
        ASSERT_TRUE(click(refresh));
        ASSERT_TRUE(waitInPage(refreshing, 5s, refresh));
        ASSERT_TRUE(openSection("overview", "Overview"));
        ASSERT_TRUE(openSection("connections", "Connections"));
        // As with the connection, the rebuilt section is read once without waiting. Only the
        // states are read late here, so the steps since the press have to fit within about 9 s.
        EXPECT_EQ(page(refreshing, refresh), "true") << "made anew: " << page(textOf(refresh));
        EXPECT_TRUE(
            waitInPage("const button = document.querySelector(argument);"
                       "return button.textContent === 'Refresh' && !button.disabled;",
                       90s, refresh))
            << page(textOf(refresh));
        EXPECT_EQ(problems(), "[]");
    });
}

// The button on the bridge is the one thing that changes between the two attempts: the address is
// typed once and the same form is submitted twice, so a refusal followed by a connection can be
// put down to the press.
TEST_F(PagesTest, AHueBridgeIsPairedByItsTypedAddressOnceItsButtonIsPressedAndDisconnectedAgain) {
    // This local variable hides the fixture's bridge() function, which other tests call to send
    // requests to the application. Inside this test the name means the fake Hue Bridge, so the
    // application's state is read through snapshot().
    fakes::FakeHueBridge bridge;
    runApplication([&] {
        ASSERT_TRUE(openSection("connections", "Connections"));
        const std::string card = "[data-connection='hue']";
        ASSERT_TRUE(typeInto(card + " input[name=host]", bridge.host()));
        // Not pressed yet: the bridge's refusal, as the integration words it.
        ASSERT_TRUE(click(card + " button[type=submit]"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector(argument);", 30s, card + " .inline-error"));
        EXPECT_EQ(page(textOf(card + " .inline-error")), "\"Press the round button on the Hue Bridge.\"");
        EXPECT_EQ(page(textOf(card + " .state-badge")), "\"Not connected\"");

        // The press has to come after the refusal was read. If it were set before the first
        // submit, that attempt could pair at once and the refusal would never be shown.
        bridge.pressButton(true);
        ASSERT_TRUE(click(card + " button[type=submit]"));
        ASSERT_TRUE(waitInPage("return document.querySelector(argument).textContent === 'Connected';", 30s,
                               card + " .state-badge"))
            << page("return document.querySelector(argument).innerText;", card);
        EXPECT_NE(page(textOf(card + " .card-lines")).find(bridge.host()), std::string::npos);
        EXPECT_EQ(snapshot()["connections"]["hue"]["connected"], true);

        ASSERT_TRUE(click(card + " button[aria-label='Disconnect the Hue Bridge']"));
        ASSERT_TRUE(waitInPage("return document.querySelector(argument).textContent === 'Not connected';", 30s,
                               card + " .state-badge"));
        // The snapshot is checked after the badge, so a card that merely changed its text while
        // the connection was kept would still fail.
        EXPECT_EQ(snapshot()["connections"]["hue"]["connected"], false);
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(PagesTest, SettingsRenameTheHomeChangeTheAppearanceAndBackUpAndRestoreThroughTheFileDialogs) {
    runApplication([&] {
        ASSERT_TRUE(openSection("settings", "Settings"));
        // The version text is written out here and compared exactly, quotes included, so this line
        // has to change together with the version the section shows.
        EXPECT_EQ(page(textOf("[data-version]")), "\"0.2.0\"");
        checkLightAndDark("settings");

        // A blank name is refused before it is sent; a good one renames the home.
        ASSERT_TRUE(typeInto("input[name=homeName]", "   "));
        // The three spaces typed above are not an empty value, so this covers the case where a
        // name has characters but nothing to read. The refusal has to appear under the field.
        ASSERT_TRUE(click("form[aria-label='Home name'] button[type=submit]"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('.field-error');"));
        EXPECT_EQ(page(textOf(".field-error")), "\"Enter a home name; it cannot be blank.\"");
        ASSERT_TRUE(typeInto("input[name=homeName]", "Lake house"));
        ASSERT_TRUE(click("form[aria-label='Home name'] button[type=submit]"));
        ASSERT_TRUE(waitInPage("return document.querySelector('.sidebar-title').textContent === 'Lake house';"));
        EXPECT_EQ(snapshot()["home"]["name"], "Lake house");

        // Dark, then back to following the desktop.
        std::string light = bodyColour();
        // The body colour was taken before this change, so it can serve twice: dark must differ
        // from it, and following the desktop must bring exactly it back. That needs the test's
        // desktop to be a light one.
        ASSERT_TRUE(chooseOption("select[name=appearance]", "Dark"));
        ASSERT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'dark';"));
        EXPECT_EQ(snapshot()["home"]["preferences"]["appearance"], "dark");
        EXPECT_NE(bodyColour(), light);
        ASSERT_TRUE(chooseOption("select[name=appearance]", "Follow the desktop"));
        ASSERT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'light';"));
        // The page and the stored preference differ on purpose: the document carries the theme as
        // worked out, light, while the home keeps the choice itself, system. Storing light instead
        // would stop the application from following a later change of the desktop.
        EXPECT_EQ(snapshot()["home"]["preferences"]["appearance"], "system");
        EXPECT_EQ(bodyColour(), light);

        // A wallpaper and a recording length, each kept with its type.
        ASSERT_TRUE(chooseOption("select[name=wallpaper]", "Ocean"));
        EXPECT_TRUE(waitInPage("return document.documentElement.dataset.wallpaper === 'ocean';"));
        ASSERT_TRUE(chooseOption("select[name=recordingSeconds]", "2 minutes"));
        // The comparison is with the number 120, two minutes in seconds. A select hands over text,
        // and "120" stored as a string would not compare equal, so this also proves the type. The
        // snapshot is polled because nothing on the page is known to change when the value is
        // kept.
        EXPECT_TRUE(pumpUntil([&] { return snapshot()["home"]["preferences"]["recordingSeconds"] == 120; }));
        EXPECT_GT(screenshot("pages-settings-wallpaper-light"), 8u);

        // Backed up to a file, renamed, then restored from that file.
        // The first dialog opens in the user's home, and the file's place is
        // confirmed.
        ASSERT_TRUE(noteToasts());
        // Toasts are already being noted when this is clicked, so the confirmation cannot come and
        // go unseen. The two buttons of the group are told apart by position: the first backs up,
        // the second restores.
        ASSERT_TRUE(click("[aria-labelledby='settings-backup-title'] .card-actions .button:first-child"));
        EXPECT_EQ(dialogFolder(), g_get_home_dir());
        // saveInDialog answers with the name the dialog had proposed, which is checked here, and
        // saves under the other name in the test's own folder. The restore and the toast check
        // below both use that second name.
        EXPECT_EQ(saveInDialog(dir.path(), "home-backup.json"), "Orvello-home.json");
        const fs::path backup = dir / "home-backup.json";
        // The toast is awaited before the file is opened, because the save runs in the application
        // after the dialog has closed and reading straight away could find no file or half of one.
        EXPECT_TRUE(toastSeen("The settings backup is saved as " + backup.string() + "."))
            << "the notes shown: " << toastsSeen();
        std::ifstream in(backup);
        auto saved = brindle::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(saved) << "the backup is not JSON";
        EXPECT_EQ((*saved)["home"]["name"], "Lake house");

        // The name is changed to Cabin so that the restore has something to undo. Seeing Lake
        // house again afterwards can then come from the backup file alone and not from a restore
        // that did nothing.
        ASSERT_TRUE(typeInto("input[name=homeName]", "Cabin"));
        ASSERT_TRUE(click("form[aria-label='Home name'] button[type=submit]"));
        ASSERT_TRUE(waitInPage("return document.querySelector('.sidebar-title').textContent === 'Cabin';"));

        ASSERT_TRUE(click("[aria-labelledby='settings-backup-title'] .card-actions .button:nth-child(2)"));
        EXPECT_EQ(dialogFolder(), dir.path().string()) << "the next dialog opens where the last file went";
        ASSERT_TRUE(openInDialog(backup));
        ASSERT_TRUE(waitInPage("return document.querySelector('.sidebar-title').textContent === 'Lake house';"))
            << "the restored name is not shown";
        // The field is checked besides the sidebar because it last held text that was typed into
        // it, Cabin. A form that kept its own value would show the old name, and saving it would
        // rename the home back.
        EXPECT_TRUE(waitInPage("return document.querySelector('input[name=homeName]').value === 'Lake house';"))
            << "the name field still shows " << page("return document.querySelector('input[name=homeName]').value;");
        EXPECT_EQ(snapshot()["home"]["name"], "Lake house");
        // The backup and cloud account groups at the foot of the section.
        page("document.getElementById('settings-about-title').scrollIntoView(); return true;");
        EXPECT_EQ(page(textOf("[data-cloud]")), "\"Not connected\"");
        EXPECT_GT(screenshot("pages-settings-backup-light"), 8u);
        checkSmallestSize("settings");
        EXPECT_EQ(problems(), "[]");
    });
}

// A home with a smart plug and a light the refresh no longer reaches, and a
// camera, as the stored device list holds them.
const char* kStoredDevices = R"({
  "devices": [
    {"id": "wiz_plug", "name": "Porch plug", "room": "Garden", "kind": "switch", "provider": "wiz",
     "available": true, "capabilities": {"power": {"type": "boolean"}}, "state": {"power": false}},
    {"id": "ha_lamp", "name": "Desk lamp", "room": "Study", "kind": "light", "provider": "homeassistant",
     "available": true, "capabilities": {"power": {"type": "boolean"}}, "state": {}}],
  "cameras": [{"id": "cam_0123456789abcdef", "name": "Front door", "room": "Garden"}]})";

TEST_F(PagesTest, DevicesAreFilteredEditedAndScheduledAndTheHostsSelectAndEditLandOnThem) {
    // The stored device list is put in place before the application runs, since the application
    // has to find it there when it starts. No metadata is seeded, so the plug and the lamp begin
    // as not enabled, which the schedule refusal below depends on.
    seedHome({{"snapshot", Json::parse(kStoredDevices)}});
    runApplication([&] {
        ASSERT_TRUE(openSection("devices", "Devices"));
        const std::string rows = "return [...document.querySelectorAll('[data-device]')].map((r) => r.dataset.device);";
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('[data-device]').length === 3;"));
        // The order is by room and not as stored: the camera and the plug, both in Garden, come
        // before the lamp in Study, although the stored list keeps the camera apart from the
        // devices and the plug ahead of it.
        EXPECT_EQ(pageJson(rows), Json::array({"cam_0123456789abcdef", "wiz_plug", "ha_lamp"}));

        // The filters: by name, by kind.
        ASSERT_TRUE(typeInto("input[name=filter]", "porch"));
        // The typed text is in lower case while the name is Porch plug, so the match must ignore
        // case. The count is awaited first because the list is filtered after the typing, and
        // reading the ids at once could still find all three.
        EXPECT_TRUE(waitInPage("return document.querySelectorAll('[data-device]').length === 1;"));
        EXPECT_EQ(pageJson(rows), Json::array({"wiz_plug"}));
        ASSERT_TRUE(click(".filters .button"));  // Clear filters
        ASSERT_TRUE(chooseOption(".filters select", "Camera"));
        EXPECT_TRUE(waitInPage("return document.querySelectorAll('[data-device]').length === 1;"));
        EXPECT_EQ(pageJson(rows), Json::array({"cam_0123456789abcdef"}));
        ASSERT_TRUE(chooseOption(".filters select", "Every kind"));
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('[data-device]').length === 3;"));
        checkLightAndDark("devices");
        checkSmallestSize("devices");

        // A switch that is not enabled cannot be scheduled: the native sentence.
        const std::string plug = "[data-device='wiz_plug']";
        // The row is found by its device id and the button by the start of its label, so the same
        // two selectors keep working after the plug has been renamed and moved to another room
        // further down.
        ASSERT_TRUE(click(plug + " button[aria-label^='Schedules']"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] .schedule-form');"));
        EXPECT_TRUE(
            waitInPage("return document.querySelector('dialog[open]').textContent.includes('No schedules yet.');"));
        // The form is submitted as it opens, with nothing filled in. The same submit succeeds
        // later, once the plug is enabled, so the refusal here comes from the device and not from
        // the form's defaults.
        ASSERT_TRUE(click("dialog[open] button[type=submit]"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] .inline-error');"));
        EXPECT_EQ(page(textOf("dialog[open] .inline-error")),
                  "\"Choose an enabled smart switch with on/off controls.\"");
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button"));  // Close
        ASSERT_TRUE(waitInPage("return !document.querySelector('dialog[open]');"));

        // Its settings: a new name and room, and enabled.
        ASSERT_TRUE(click(plug + " button[aria-label^='Settings']"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] input[name=name]');"));
        EXPECT_EQ(accessibilityFaults(), "[]") << "the settings dialog";
        EXPECT_GT(screenshot("pages-devices-settings-light"), 8u);
        ASSERT_TRUE(typeInto("dialog[open] input[name=name]", "Porch light"));
        ASSERT_TRUE(typeInto("dialog[open] input[name=room]", "Front garden"));
        // One click toggles the switch, so this enables the plug only because it started out not
        // enabled. Seeding it as enabled would make the same click turn it off.
        ASSERT_TRUE(click("dialog[open] [role=switch][aria-label='Enabled']"));
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button.primary"));  // Save
        ASSERT_TRUE(waitInPage("return !document.querySelector('dialog[open]');")) << "the dialog stayed open";
        // The row keeps its id while its name and its group change, so the wait checks both in one
        // script: the title reads Porch light and the group around it is headed Front garden. The
        // first part guards against a moment when the row is not drawn.
        ASSERT_TRUE(
            waitInPage("const row = document.querySelector(argument);"
                       "return row && row.querySelector('.row-title').textContent === 'Porch light' &&"
                       " row.closest('.room-group').querySelector('h2').textContent === 'Front garden';",
                       20s, plug));
        Json settings = snapshot()["home"]["metadata"]["wiz_plug"];
        // The whole object is compared, so an extra or a missing key fails as well as a wrong
        // value. This holds what the dialog saves to exactly the name, the room and the enabled
        // setting.
        EXPECT_EQ(settings, (Json{{"name", "Porch light"}, {"room", "Front garden"}, {"enabled", true}}));

        // A daily schedule, a timer (a wrong number of minutes refused first),
        // then the daily one removed.
        ASSERT_TRUE(click(plug + " button[aria-label^='Schedules']"));
        ASSERT_TRUE(
            waitInPage("return document.querySelector('dialog[open]').textContent.includes('No schedules yet.');"));
        ASSERT_TRUE(click("dialog[open] button[type=submit]"));  // every day at 07:00, turn on
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('dialog[open] .schedule-list li').length === 1;"));
        EXPECT_EQ(page(textOf("dialog[open] .schedule-list .row-title")), "\"Turn on every day at 07:00\"");
        ASSERT_TRUE(click("dialog[open] .segmented label:nth-of-type(2) input"));
        // Zero is the value just below the accepted range of 1 to 1440 minutes, the upper end
        // being 24 hours. The refusal keeps the dialog and the chosen timer form open, so 15 can
        // be typed over it without choosing the timer again.
        ASSERT_TRUE(typeInto("dialog[open] input[name=minutes]", "0"));
        ASSERT_TRUE(click("dialog[open] button[type=submit]"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] .field-error');"));
        EXPECT_EQ(page(textOf("dialog[open] .field-error")), "\"Enter a whole number of minutes from 1 to 1440.\"");
        ASSERT_TRUE(typeInto("dialog[open] input[name=minutes]", "15"));
        // The timer is set to turn off while the daily schedule turns on. That difference is what
        // later tells which of the two was left after one has been removed.
        ASSERT_TRUE(chooseOption("dialog[open] select[name=power]", "Turn off"));
        ASSERT_TRUE(click("dialog[open] button[type=submit]"));
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('dialog[open] .schedule-list li').length === 2;"));
        EXPECT_EQ(accessibilityFaults(), "[]") << "the schedules dialog";
        EXPECT_GT(screenshot("pages-devices-schedules-light"), 8u);
        Json items =
            brindle::json::parse(bridge("schedules.list", Json{{"deviceId", "wiz_plug"}})).value_or(Json())["items"];
        // The size is asserted before the items are indexed. A reply that is not JSON has been
        // replaced by an empty value above, and this is where that shows, with the items printed.
        ASSERT_EQ(items.size(), 2u) << items.dump();
        EXPECT_EQ(items[0]["daily"], "07:00");
        EXPECT_EQ(items[0]["power"], true);
        // The two kinds of schedule share a list and differ in their keys: the daily one carries
        // its time under daily, the timer has no such key.
        EXPECT_FALSE(items[1].contains("daily"));
        EXPECT_EQ(items[1]["power"], false);
        ASSERT_TRUE(click("dialog[open] button[aria-label='Remove: Turn on every day at 07:00']"));
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('dialog[open] .schedule-list li').length === 1;"));
        items =
            brindle::json::parse(bridge("schedules.list", Json{{"deviceId", "wiz_plug"}})).value_or(Json())["items"];
        ASSERT_EQ(items.size(), 1u);
        // A count of one would also hold if the wrong schedule had gone. The power value settles
        // it: the daily one had true, so false means the timer is the one that stayed.
        EXPECT_EQ(items[0]["power"], false);
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button"));  // Close

        // A row opens its device's controls: the lamp's switch, from which
        // its settings are one step; the camera's controls in Cameras.
        ASSERT_TRUE(click("[data-device='ha_lamp'] .row-open"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] .tile [role=switch]');"))
            << page("return document.body.innerText;");
        EXPECT_EQ(page(textOf("dialog[open] .dialog-title")), "\"Desk lamp\"");
        EXPECT_EQ(accessibilityFaults(), "[]") << "the controls dialog";
        EXPECT_GT(screenshot("pages-devices-controls-light"), 8u);
        // The position of a button means something different in each dialog. In the controls
        // dialog the first is Settings and the primary one closes; in the settings dialog the
        // first is Cancel and the primary one saves. A selector copied from one to the other can
        // therefore press the wrong button.
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button:first-child"));  // Settings…
        // The optional chaining matters because one dialog takes the other's place: between the
        // two no title may exist, and the wait should go on instead of failing on a null element.
        ASSERT_TRUE(
            waitInPage("return document.querySelector('dialog[open] .dialog-title')?.textContent === "
                       "'Settings of Desk lamp';"));
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button"));  // Cancel: back to the controls
        ASSERT_TRUE(
            waitInPage("return document.querySelector('dialog[open] .dialog-title')?.textContent === "
                       "'Desk lamp';"));
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button.primary"));  // Close
        ASSERT_TRUE(waitInPage("return !document.querySelector('dialog[open]');"));
        ASSERT_TRUE(click("[data-device='cam_0123456789abcdef'] .row-open"));
        ASSERT_TRUE(
            waitInPage("return document.querySelector('.section-head h1').textContent === 'Cameras' &&"
                       " document.querySelector('.camera-controls h2')?.textContent === 'Front door';",
                       30s))
            << page("return document.body.innerText;");
        // Opening the camera has left Devices for Cameras, and the filter field used next exists
        // in Devices.
        ASSERT_TRUE(openSection("devices", "Devices"));

        // The host's selectDevice: the filter that hid the lamp gives way, and
        // the lamp's row is marked and focused.
        ASSERT_TRUE(typeInto("input[name=filter]", "porch"));
        page("window.orvello.navigate('devices'); window.orvello.selectDevice('ha_lamp'); return true;");
        // Both are checked because they are separate effects: aria-current is the mark on the row,
        // activeElement the keyboard focus. The filter text porch does not match Desk lamp, so the
        // row can be found at all only once the filter has given way.
        EXPECT_TRUE(
            waitInPage("const row = document.querySelector(\"[data-device='ha_lamp']\");"
                       "return !!row && row.getAttribute('aria-current') === 'true' && "
                       "document.activeElement === row;"));
        // The host's editDevice (after showing the overview): the camera's
        // settings open over the overview.
        page("window.orvello.navigate('overview'); window.orvello.editDevice('cam_0123456789abcdef'); return true;");
        ASSERT_TRUE(
            waitInPage("return document.querySelector('dialog[open] .dialog-title')?.textContent === "
                       "'Settings of Front door';"));
        // The heading behind the dialog is read to show that editing a device does not itself
        // switch to Devices: the section stays the one navigated to just before.
        EXPECT_EQ(page(textOf(".section-head h1")), "\"Overview\"");
        EXPECT_EQ(page("return !!document.querySelector('dialog[open] [aria-label=Enabled]');"), "false")
            << "a camera has no enabled switch";
        ASSERT_TRUE(click("dialog[open] .dialog-actions .button"));  // Cancel
        ASSERT_TRUE(waitInPage("return !document.querySelector('dialog[open]');"));
        EXPECT_EQ(problems(), "[]");
    });
}

// Four lines cover four ways a command can end. D and C carry the same acknowledged status, and
// what separates them is the stored command.D record with its settled outcome: D reads Confirmed,
// while C, which has none, reads Sent, not confirmed. B is failed and A is outcome_unknown, which
// reads Not confirmed.
TEST_F(PagesTest, TheActivityListShowsTheCommandsNewestFirstAsTheyHadSettled) {
    // An earlier run settled "D" on the lamp's report; "C" never settled.
    seedHome({{"command.D", Json::parse(R"({"fingerprint": "", "result": {"status": "adapter_acknowledged"},
                                             "settled": {"outcome": "confirmed", "reported": true}})")},
              {"activity", Json::parse(R"({"items": [
        {"id": "D", "name": "Porch", "action": "power", "at": 1900000300, "status": "adapter_acknowledged"},
        {"id": "C", "name": "Kitchen", "action": "brightness", "at": 1900000200, "status": "adapter_acknowledged"},
        {"id": "B", "name": "Fan", "action": "power", "at": 1900000100, "status": "failed"},
        {"id": "A", "name": "Kitchen", "action": "power", "at": 1900000000, "status": "outcome_unknown"}]})")}});
    runApplication([&] {
        ASSERT_TRUE(openSection("activity", "Activity"));
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('.activity-list li').length === 4;"));
        EXPECT_EQ(pageJson("return [...document.querySelectorAll('.activity-list li')].map((li) =>"
                           " [li.querySelector('.row-title').textContent, li.querySelector('.row-sub').textContent,"
                           "  li.querySelector('.state-badge').textContent]);"),
                  Json::parse(R"([["Porch", "Power", "Confirmed"], ["Kitchen", "Brightness", "Sent, not confirmed"],
                                  ["Fan", "Power", "Failed"], ["Kitchen", "Power", "Not confirmed"]])"));
        // The second line is C, stored at 1900000200 in seconds since 1970. 1900000000 is 17:46:40
        // UTC on 17 March 2030, and 200 seconds more make 17:50:00. Taking the stored value for
        // milliseconds would give a date in January 1970.
        EXPECT_EQ(page("return document.querySelectorAll('.activity-list time')[1].dateTime;"),
                  "\"2030-03-17T17:50:00.000Z\"");
        checkLightAndDark("activity");
        EXPECT_EQ(problems(), "[]");
    });
}

// For three seconds after the Off is answered the fan still reports on, which agrees with the
// first command and contradicts the second. Each line must wait that out: the Off may not be given
// up on early, nor the On lose its confirmation to the later off.
TEST_F(PagesTest, OnThenOffToAFanThatSwitchesOffThreeSecondsLateAreBothConfirmedInActivity) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse(R"([
      {"entity_id": "switch.fan", "state": "off", "attributes": {"friendly_name": "Fan"}}])"));
    // Each read of the states takes a moment, so the refresh the On asks for
    // is still reading when the Off is answered; the fan takes three seconds
    // to switch off.
    server.answerLate("/api/states", 600ms);
    // The delay is on the effect and not on the answer, so the Off is acknowledged while the
    // fake's stored state still says on. Delaying the answer instead would remove the
    // contradicting report this test is about.
    server.applyLate("switch/turn_off", 3s);

    runApplication([&] {
        // A failed request gives text that begins with error. rfind with position 0 looks for it
        // at the very start alone, so npos means success, and the word appearing further on in a
        // good answer does no harm.
        ASSERT_EQ(
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}}).rfind("error", 0),
            std::string::npos);
        std::string fan;
        // The id is given by the application and not known in advance, so the device is looked up
        // by name until it appears. The snapshot is copied into a local first because the devices
        // pointer points into it and has to stay valid through the loop.
        ASSERT_TRUE(pumpUntil([&] {
            Json state = snapshot();
            if (const Json* devices = brindle::json::array(state, "devices"))
                for (const auto& device : *devices)
                    if (brindle::json::text(device, "name") == "Fan")
                        fan = brindle::json::text(device, "id").value_or("");
            return !fan.empty();
        })) << "the fan did not come";
        bridge("device.edit", Json{{"id", fan}, {"enabled", true}});
        // Enabled and available are both required before a command is sent: the edit sets the
        // first, but a device that cannot be reached yet would make the commands fail for a reason
        // this test is not about.
        ASSERT_TRUE(pumpUntil([&] {
            Json state = snapshot();
            for (const auto& device : state["devices"])
                if (device["id"] == fan) return device.value("enabled", false) && device.value("available", false);
            return false;
        })) << "the fan was not enabled";

        // Activity notes every status its lines ever show.
        ASSERT_TRUE(openSection("activity", "Activity"));
        // The observer is attached to the .activity element, so that section has to be open before
        // this runs and stay open until the set is read. It starts before the first command, and a
        // status that shows just briefly still lands in the set, which polling could miss.
        page(
            "window.__shown = new Set();"
            "const note = () => document.querySelectorAll('.activity-list .state-badge')"
            "  .forEach((badge) => window.__shown.add(badge.textContent));"
            "new MutationObserver(note).observe(document.querySelector('.activity'),"
            "  {subtree: true, childList: true, characterData: true});"
            "return true;");
        // On, and Off as soon as the On is answered.
        Json answers = pageJson(
            "const send = (value) => window.webkit.messageHandlers.orvello.postMessage({v: 1, method: 'command',"
            "  params: {deviceId: argument, action: 'power', value, requestId: crypto.randomUUID()}});"
            "const on = await send(true);"
            "const off = await send(false);"
            "return [on.status, off.status];",
            fan);
        // The script awaits the first answer before it sends the second command, so the order is
        // fixed, and each has its own requestId so that the two are separate commands.
        // Acknowledged means accepted, not carried out: the fan is still on at this point.
        ASSERT_EQ(answers, Json::array({"adapter_acknowledged", "adapter_acknowledged"})) << answers.dump();

        const std::string lines =
            "return [...document.querySelectorAll('.activity-list li')].slice(0, 2).map((li) =>"
            " [li.querySelector('.row-title').textContent, li.querySelector('.state-badge').textContent]);";
        const Json bothConfirmed = Json::parse(R"([["Fan", "Confirmed"], ["Fan", "Confirmed"]])");
        // The two newest lines are the two commands. Both carry the name Fan, so the pair has to
        // be compared as a whole: one confirmed and one still waiting is not enough.
        EXPECT_TRUE(pumpUntil([&] { return pageJson(lines) == bothConfirmed; }, 45s))
            << "the two commands did not both settle confirmed: " << page(lines)
            << "; the outcomes: " << snapshot()["sentCommands"].dump();
        // The texts are compared whole, so Sent is allowed on the way but Sent, not confirmed is
        // reported. This catches a line that gave up and was put right later, which the final
        // state above would hide.
        EXPECT_EQ(pageJson("return [...window.__shown].filter((text) => text !== 'Sent' && text !== 'Confirmed');"),
                  Json::array())
            << "a line said something else on its way";
        EXPECT_EQ(problems(), "[]");
    });
}

// A colour light that keeps hue and saturation reports the colour it took at
// full value: Activity reads the colour command confirmed.
TEST_F(PagesTest, AColourALightTookAtFullValueIsConfirmedInActivity) {
    fakes::FakeHomeAssistant server;
    // The lamp starts green, with hue 120 and saturation 100, and supports the hs mode alone. Its
    // first state therefore cannot be mistaken for the brown that is sent later.
    server.setStates(Json::parse(R"([
      {"entity_id": "light.lamp", "state": "on",
       "attributes": {"friendly_name": "Lamp", "supported_color_modes": ["hs"], "color_mode": "hs",
                      "brightness": 200, "hs_color": [120, 100], "rgb_color": [0, 255, 0]}}])"));

    runApplication([&] {
        ASSERT_EQ(
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}}).rfind("error", 0),
            std::string::npos);
        std::string lamp;
        ASSERT_TRUE(pumpUntil([&] {
            Json state = snapshot();
            if (const Json* devices = brindle::json::array(state, "devices"))
                for (const auto& device : *devices)
                    if (brindle::json::text(device, "name") == "Lamp")
                        lamp = brindle::json::text(device, "id").value_or("");
            return !lamp.empty();
        })) << "the lamp did not come";
        bridge("device.edit", Json{{"id", lamp}, {"enabled", true}});
        ASSERT_TRUE(pumpUntil([&] {
            Json state = snapshot();
            for (const auto& device : state["devices"])
                if (device["id"] == lamp) return device.value("enabled", false) && device.value("available", false);
            return false;
        })) << "the lamp was not enabled";

        ASSERT_TRUE(openSection("activity", "Activity"));
        // The colour #804020 is 128, 64, 32: hue 20 degrees, saturation 75 percent, and a value of
        // about half. Hue and saturation kept without that value give about 255, 128, 64 at full
        // value, so the report differs from the command in each channel though it is the same
        // colour. A plain comparison of the RGB numbers would never confirm it.
        Json answer = pageJson(
            "const sent = await window.webkit.messageHandlers.orvello.postMessage({v: 1, method: 'command',"
            "  params: {deviceId: argument, action: 'color', value: '#804020', requestId: crypto.randomUUID()}});"
            "return sent.status;",
            lamp);
        ASSERT_EQ(answer, "adapter_acknowledged");
        // The script gives null while the list is still empty, which is unequal to the expected
        // pair, so the polling goes on and does not fail on a missing line.
        const std::string line =
            "const li = document.querySelector('.activity-list li');"
            "return li && [li.querySelector('.row-title').textContent, li.querySelector('.state-badge').textContent];";
        EXPECT_TRUE(pumpUntil(
            [&] {
                return pageJson(line) == Json::array({"Lamp", "Confirmed"});
            },
            45s))
            << "the colour the lamp took was not confirmed: " << page(line)
            << "; the outcomes: " << snapshot()["sentCommands"].dump();
        EXPECT_GT(screenshot("pages-activity-colour-confirmed-light"), 8u);
        EXPECT_EQ(problems(), "[]");
    });
}

// What the Overview's offer for Home Assistant says (headline, text, button)
// at every change of the page from now on: window.__offer.
const char* kNoteTheOffer =
    "window.__offer = [];"
    "const note = () => {"
    "  const offer = document.querySelector(\".overview [data-offer='homeassistant']\");"
    "  if (!offer) return;"
    "  const said = ['.row-title', '.row-sub', '.button.primary'].map((part) => offer.querySelector(part).textContent);"
    "  const last = window.__offer[window.__offer.length - 1];"
    "  if (!last || last.join('|') !== said.join('|')) window.__offer.push(said);"
    "};"
    "note();"
    "new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});"
    "return true;";

TEST_F(PagesTest, WhileEnableAllRunsTheOffersHeadlineCountsDownTheDevicesNotEnabledYetUnderWhichTheTilesAreEnabled) {
    // The number is also written out in the texts below: the first headline, the button's Enable
    // all 60 and the closing headline. A change here has to be made there too, and it must stay
    // large enough for several counts to be seen.
    constexpr int kLights = 60;
    fakes::FakeHomeAssistant server;
    Json states = Json::array();
    for (int i = 0; i < kLights; ++i)
        states.push_back({{"entity_id", "light.lamp_" + std::to_string(i)},
                          {"state", "off"},
                          {"attributes", {{"friendly_name", "Lamp " + std::to_string(i)}}}});
    server.setStates(states);
    runApplication([&] {
        std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        const std::string offer = ".overview [data-offer='homeassistant']";
        ASSERT_TRUE(
            waitInPage("return document.querySelector(argument)?.textContent.includes("
                       "'60 devices from Home Assistant are not enabled yet.');",
                       60s, offer))
            << page("return document.querySelector('.overview').innerText;");
        // The recorder is installed before the click and notes once straight away, so the first
        // entry is the offer at rest, with 60 waiting. After that an entry is added just when the
        // headline, text or button differs from the last one, so unrelated changes of the page
        // leave no repeats.
        ASSERT_EQ(page(kNoteTheOffer), "true");
        ASSERT_TRUE(click(offer + " .button.primary"));  // Enable all 60
        // The offer's disappearance is the end of the run, so the record is complete when it is
        // read. It is kept on the window and not in the offer, and so survives it.
        ASSERT_TRUE(waitInPage("return !document.querySelector('[data-offer]');", 120s))
            << page("return document.querySelector('.overview').innerText;");

        // Every headline tells how many are still not enabled, fewer and
        // fewer, with the text that goes with that number; the button
        // counts those done.
        const std::regex waiting(R"(^(\d+) devices? from Home Assistant (is|are) not enabled yet\.$)");
        const std::string plural =
            "Orvello shows them but leaves them alone until you enable them. Enabling lets "
            "Orvello control them and use them in schedules, groups and scenes.";
        const std::string single =
            "Orvello shows it but leaves it alone until you enable it. Enabling lets "
            "Orvello control it and use it in schedules, groups and scenes.";
        // Each entry is an array of headline, text and button, in the order the recorder reads
        // them. It must not be empty, or the loop would pass without checking anything.
        const Json said = pageJson("return window.__offer;");
        ASSERT_TRUE(said.is_array() && !said.empty());
        // Starting from the full number makes the first headline subject to the same rule as the
        // rest: it may say 60 or fewer, but not more.
        int previous = kLights;
        std::set<int> countedWhileEnabling;
        for (const auto& moment : said) {
            const std::string title = moment[0], text = moment[1], button = moment[2];
            std::smatch match;
            int left = 0;
            // The match refers into title, which is why title is a named local that outlives it. A
            // headline that does not fit the pattern has to be the closing one, and left then
            // stays 0, so the countdown ends in order, for example 2, 1, 0.
            if (std::regex_match(title, match, waiting)) {
                left = std::stoi(match[1]);
                EXPECT_EQ(text, left == 1 ? single : plural) << moment.dump();
            } else {
                EXPECT_EQ(title, "All 60 devices from Home Assistant are enabled.") << moment.dump();
            }
            // Equal counts are allowed because an entry is also added when just the button's text
            // changes: the headline may stay at 59 while the button moves on. Only a rise is
            // wrong.
            EXPECT_LE(left, previous) << "the headline counted up: " << said.dump();
            previous = left;
            if (button.rfind("Enabling ", 0) == 0)
                countedWhileEnabling.insert(left);
            else
                EXPECT_EQ(button, "Enable all 60") << moment.dump();
        }
        // A set is used so that the same count seen twice is one. At least three different counts
        // must have been shown while the button read Enabling, which a headline that jumped from
        // 60 straight to the end could not give.
        EXPECT_GT(countedWhileEnabling.size(), 2u) << "the headline did not count down: " << said.dump();
        EXPECT_EQ(problems(), "[]");
    });
}

// A home of 1,200 plugs in one room, as the stored device list holds them.
Json aLargeHome() {
    Json devices = Json::array();
    // 1,200 is enough to need a thousands separator and far more rows than fit in view, which are
    // the two things the tests using this home look at. All share one room, so that room's card
    // has to show the full number too.
    for (int i = 0; i < 1200; ++i)
        devices.push_back({{"id", "wiz_plug_" + std::to_string(i)},
                           {"name", "Plug " + std::to_string(i)},
                           {"room", "Hall"},
                           {"kind", "switch"},
                           {"provider", "wiz"},
                           {"available", false},
                           {"capabilities", {{"power", {{"type", "boolean"}}}}},
                           {"state", {{"power", false}}}});
    return Json{{"devices", devices}, {"cameras", Json::array()}};
}

TEST_F(PagesTest, CountsOfAThousandOrMoreAreWrittenWithAThousandsSeparatorInDevicesAndRooms) {
    seedHome({{"snapshot", aLargeHome()}});
    runApplication([&] {
        ASSERT_TRUE(openSection("devices", "Devices"));
        // The separator is part of the compared text, so 1200 without it fails. The optional
        // chaining lets the wait run while the section is still being built.
        EXPECT_TRUE(waitInPage("return document.querySelector('.section-sub')?.textContent === '1,200 devices';"))
            << page(textOf(".section-sub"));
        ASSERT_TRUE(openSection("rooms", "Rooms"));
        EXPECT_TRUE(
            waitInPage("return document.querySelector(\".card.room[aria-label='Hall'] .row-sub\")?.textContent === "
                       "'1,200 devices';"))
            << page(textOf(".card.room .row-sub"));
        EXPECT_EQ(problems(), "[]");
    });
}

// A long list of Devices draws only the rows near view, those not drawn
// standing as their height: wherever it is scrolled to, a jump included,
// each drawn row stands where it would with every row drawn (its place in
// the list times a row's height) and the list is as high as its rows (the
// last without the line under it), so no row moves as others come and go.
TEST_F(PagesTest, ALongListOfDevicesStandsAsWithEveryRowDrawnWhereverItIsScrolled) {
    seedHome({{"snapshot", aLargeHome()}});
    // A row's place comes from aria-posinset: the 11th row, if rows are 50 high, must stand 500
    // below the list's inner top, within half a pixel. The fewer-than-two check comes first
    // because the height is measured on a row that is not the last, whose line is missing, and one
    // of two rows is sure to qualify. That missing line is also why the list may be up to 1.5
    // short.
    const std::string faults = R"JS(
window.__listFaults = () => {
  const list = document.querySelector('.device-list');
  const rows = list ? [...list.querySelectorAll(':scope > .device-row')] : [];
  if (rows.length < 2) return ['fewer than two rows drawn'];
  const faults = [];
  const view = document.getElementById('content').getBoundingClientRect();
  if (!rows.some((row) => { const box = row.getBoundingClientRect(); return box.bottom > view.top && box.top < view.bottom; }))
    faults.push('no row drawn in view');
  const count = Number(rows[0].getAttribute('aria-setsize'));
  const whole = rows.find((row) => row.getAttribute('aria-posinset') !== String(count));
  const height = whole.getBoundingClientRect().height;
  const top = list.getBoundingClientRect().top + list.clientTop;
  for (const row of rows) {
    const place = Number(row.getAttribute('aria-posinset')) - 1;
    const at = row.getBoundingClientRect().top - top;
    if (Math.abs(at - place * height) > 0.5) faults.push(`row ${place + 1} at ${at}, not ${place * height}`);
  }
  if (list.clientHeight < count * height - 1.5 || list.clientHeight > count * height + 0.5)
    faults.push(`the list ${list.clientHeight} high for ${count} rows of ${height}`);
  return faults.slice(0, 6);
};
return true;
)JS";
    runApplication([&] {
        ASSERT_TRUE(openSection("devices", "Devices"));
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('.device-list .device-row').length > 1;"));
        // This only defines the function on the window, where it stays for the loop below as long
        // as the page is not loaded again.
        page(faults);
        // The stops go down, jump back up from 0.9 to 0.2 and then jump to the very end. This
        // covers rows taken away and put back on either side of the view, and the last row with
        // its different height.
        for (const char* down : {"0", "0.5", "0.9", "0.2", "1"}) {
            page(
                "const content = document.getElementById('content');"
                "content.scrollTop = Number(argument) * (content.scrollHeight - content.clientHeight);"
                "return true;",
                down);
            // Rows are drawn in answer to the scrolling, so the check is repeated until it finds
            // no fault. On failure the function runs once more and prints at most six faults,
            // which keeps the message short when a whole screen of rows is out of place.
            EXPECT_TRUE(waitInPage("return window.__listFaults().length === 0;", 10s))
                << "scrolled " << down << " of the way down: " << page("return window.__listFaults();");
        }
        EXPECT_EQ(problems(), "[]");
    });
}

}  // namespace
