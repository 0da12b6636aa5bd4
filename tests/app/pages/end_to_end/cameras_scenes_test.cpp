// The built pages in the running application (pages_fixture.h): groups and
// scenes against the fake Home Assistant; cameras, live views and recordings
// against the camera helper's stand-in (tests/fakes/fake_camera_helper.cpp),
// which the runtime supervisor starts from a runtime folder of the test on
// the helper's own port, 18788 (the only one the pages' policy allows), and
// against the built camera helper with the fake RTSP camera, in a network
// namespace of the test's own; the appliance forms and Discovery. Each
// section is checked with axe-core and photographed light and dark.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "app/companions/companion_runtime.h"
#include "app/refresh/refresh_cycle.h"
#include "app/storage/home_error.h"
#include "app/web/public_discovery_page.h"
#include "core/runtime/files.h"
#include "tests/app/pages/end_to_end/pages_fixture.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/fakes/fake_rtsp_camera.h"
#include "tests/support/child_process.h"
#include "tests/support/private_network.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using namespace std::chrono_literals;
using pagestest::PagesTest;
using pagestest::webViewShowing;

// The id of the device called `name` in the state, or "".
std::string deviceIdOf(const Json& state, const std::string& name) {
    if (const Json* devices = brindle::json::array(state, "devices"))
        for (const auto& device : *devices)
            if (brindle::json::text(device, "name") == name) return brindle::json::text(device, "id").value_or("");
    return "";
}

std::string lightState(const std::string& id, const std::string& name, const std::string& state, int brightness) {
    Json attributes = {
        {"friendly_name", name}, {"supported_color_modes", {"brightness"}}, {"color_mode", "brightness"}};
    if (state == "on") attributes["brightness"] = brightness;
    return Json{{"entity_id", id}, {"state", state}, {"attributes", attributes}}.dump();
}

class ScenesTest : public PagesTest {
protected:
    // Ticks the checkbox of the device `id` in the open editor.
    bool choose(const std::string& id) { return click("[id='member-" + id + "']"); }

    // What the editor says of the device `id` ("" when nothing).
    std::string reasonOf(const std::string& id) {
        return pageJson(
                   "const line = document.getElementById('member-' + argument + '-why');"
                   "return line ? line.textContent : '';",
                   id)
            .get<std::string>();
    }

    fakes::FakeHomeAssistant server;
};

TEST_F(ScenesTest, TheSceneEditorKeepsItsTopEdgeAndItsCheckboxesWhereTheyWereWhileItsErrorLineComesAndGoes) {
    server.setStates(Json::parse("[" + lightState("light.hall", "Hall", "on", 255) + "," +
                                 lightState("light.porch", "Porch", "on", 255) + "]"));
    runApplication([&] {
        ASSERT_EQ(
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}}).rfind("error", 0),
            std::string::npos);
        ASSERT_TRUE(pumpUntil([&] { return deviceIdOf(snapshot(), "Porch") != ""; })) << "no devices came";
        Json state = snapshot();
        const std::string hall = deviceIdOf(state, "Hall"), porch = deviceIdOf(state, "Porch");
        for (const auto& id : {hall, porch}) bridge("device.edit", Json{{"id", id}, {"enabled", true}});

        ASSERT_TRUE(openSection("scenes", "Scenes"));
        ASSERT_TRUE(click(".scenes .section-head .toolbar .button.primary"));  // New scene
        ASSERT_TRUE(waitInPage("return !!document.getElementById('member-' + argument);", 20s, porch));
        // Where the dialog's top edge and the porch's checkbox stand, and
        // how high the dialog is.
        const std::string where =
            "const dialog = document.querySelector('dialog[open]').getBoundingClientRect();"
            "const box = document.getElementById('member-' + argument).getBoundingClientRect();"
            "return [Math.round(dialog.top), Math.round(box.top), Math.round(dialog.height)];";
        settle();
        Json opened = pageJson(where, porch);

        // "Capture scene" without a name: the error line comes in the place
        // kept for it, so the dialog keeps its size.
        ASSERT_TRUE(click("dialog[open] button[type=submit]"));
        ASSERT_TRUE(waitInPage("return !!document.querySelector('#scene-editor .field-error');", 10s))
            << "no error line came for a scene without a name";
        settle();
        Json erring = pageJson(where, porch);
        EXPECT_EQ(erring[2], opened[2]) << "the error line changed the dialog's height: " << opened.dump() << " then "
                                        << erring.dump();
        EXPECT_EQ(erring[0], opened[0]) << "the dialog's top edge moved as its error line came";
        EXPECT_EQ(erring[1], opened[1]) << "the checkbox moved as the error line came";
        checkLightAndDark("scene-editor-error");

        // The porch's checkbox takes the click where it was; a name takes
        // the error line away, and the dialog stays as it was.
        ASSERT_TRUE(choose(porch));
        EXPECT_TRUE(waitInPage("return document.getElementById('member-' + argument).checked;", 20s, porch))
            << "the porch's checkbox was not checked 20 s after its click";
        ASSERT_TRUE(typeInto("#scene-editor input[type=text]", "Evening"));
        ASSERT_TRUE(waitInPage("return !document.querySelector('#scene-editor .field-error');"));
        settle();
        Json named = pageJson(where, porch);
        EXPECT_EQ(named[0], opened[0]) << "the dialog's top edge moved as its error line went";
        EXPECT_EQ(named[1], opened[1]) << "the checkbox moved as the error line went";
        EXPECT_EQ(named[2], opened[2]) << "the dialog's height changed as its error line went: " << opened.dump()
                                       << " then " << erring.dump() << " then " << named.dump();
        checkLightAndDark("scene-editor-named");
        EXPECT_EQ(problems(), "[]");
    });
}

TEST_F(ScenesTest, AGroupOfTwoLightsRunsOffOnTheServerAndASceneBringsBackACapturedBrightness) {
    auto states = [&](const std::string& hall, int brightness) {
        server.setStates(Json::parse("[" + lightState("light.hall", "Hall", hall, brightness) + "," +
                                     lightState("light.porch", "Porch", "on", 255) + "," +
                                     R"({"entity_id": "sensor.attic", "state": "19.5", "attributes":
                                         {"friendly_name": "Attic", "device_class": "temperature"}}])"));
    };
    states("on", 255);

    runApplication([&] {
        ASSERT_EQ(
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}}).rfind("error", 0),
            std::string::npos);
        ASSERT_TRUE(pumpUntil([&] { return deviceIdOf(snapshot(), "Attic") != ""; })) << "no devices came";
        Json state = snapshot();
        const std::string hall = deviceIdOf(state, "Hall"), porch = deviceIdOf(state, "Porch"),
                          attic = deviceIdOf(state, "Attic");
        // The lights are switched on for Orvello; the sensor is not.
        for (const auto& id : {hall, porch}) bridge("device.edit", Json{{"id", id}, {"enabled", true}});

        ASSERT_TRUE(openSection("scenes", "Scenes"));
        ASSERT_TRUE(click(".scenes .section-head .toolbar .button:not(.primary)"));  // New group
        ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] #scene-editor');"));
        // Before anything is saved the editor tells which devices can join and why not.
        ASSERT_TRUE(waitInPage("return !!document.getElementById('member-' + argument);", 20s, hall));
        EXPECT_EQ(reasonOf(hall), "") << "a device that can be chosen needs no words";
        EXPECT_EQ(reasonOf(attic), "Not enabled in Orvello");
        EXPECT_EQ(page("return document.getElementById('member-' + argument).disabled;", attic), "true");
        EXPECT_EQ(accessibilityFaults(), "[]") << "the group editor";
        EXPECT_GT(screenshot("pages-scenes-group-editor-light"), 8u);

        ASSERT_TRUE(typeInto("#scene-editor input[type=text]", "Downstairs"));
        ASSERT_TRUE(choose(hall));
        ASSERT_TRUE(choose(porch));
        ASSERT_TRUE(click("dialog[open] button[type=submit]"));
        ASSERT_TRUE(
            waitInPage("return !document.querySelector('dialog[open]') && !!document.querySelector('[data-group]');"))
            << page("return document.body.innerText;");

        // Off: one service call a member, each member's result shown.
        std::size_t before = server.requests("/api/services/light/turn_off").size();
        ASSERT_TRUE(click("[data-group] .toolbar .button:nth-child(2)"));  // Off
        ASSERT_TRUE(pumpUntil([&] { return server.requests("/api/services/light/turn_off").size() >= before + 2; }))
            << "the group's commands did not reach the server";
        std::string bodies;
        for (const auto& call : server.requests("/api/services/light/turn_off")) bodies += call.body;
        EXPECT_NE(bodies.find("light.hall"), std::string::npos) << bodies;
        EXPECT_NE(bodies.find("light.porch"), std::string::npos) << bodies;
        ASSERT_TRUE(waitInPage("return document.querySelectorAll('[data-group] .run-results li').length === 2;"));
        EXPECT_EQ(pageJson("return [...document.querySelectorAll('[data-group] .run-results .row-title')]"
                           ".map((t) => t.textContent).join(',');"),
                  "Hall,Porch");
        // Once the lights report off, each line says so instead of the
        // command's "checking device feedback".
        server.setStates(Json::parse("[" + lightState("light.hall", "Hall", "off", 0) + "," +
                                     lightState("light.porch", "Porch", "off", 0) + "," +
                                     R"({"entity_id": "sensor.attic", "state": "19.5", "attributes":
                                         {"friendly_name": "Attic", "device_class": "temperature"}}])"));
        server.pushEvent("light.hall");
        server.pushEvent("light.porch");
        EXPECT_TRUE(
            waitInPage("return [...document.querySelectorAll('[data-group] .run-results .row-sub')]"
                       ".map((t) => t.textContent).join(',') === 'Off,Off';",
                       30s))
            << page("return document.querySelector('[data-group] .run-results').innerText;");
        EXPECT_EQ(page("return document.querySelector('[data-group] .run-summary').textContent;"), "\"2 of 2 done\"");

        // The hall at half brightness is captured as a scene.
        states("on", 128);
        server.pushEvent("light.hall");
        ASSERT_TRUE(pumpUntil([&] {
            Json now = snapshot();
            // The server switched the hall off with the group, so its
            // state may hold no brightness for a while.
            for (const auto& device : now["devices"]) {
                const Json* state = brindle::json::object(device, "state");
                auto brightness = state ? brindle::json::number(*state, "brightness") : std::nullopt;
                if (brindle::json::text(device, "id") == hall && brightness && *brightness < 60) return true;
            }
            return false;
        })) << "the hall's new state did not arrive";
        ASSERT_TRUE(click(".scenes .section-head .toolbar .button.primary"));  // New scene
        ASSERT_TRUE(waitInPage("return !!document.getElementById('member-' + argument);", 20s, hall));
        EXPECT_NE(reasonOf(hall).find("Brightness 50"), std::string::npos) << reasonOf(hall);
        ASSERT_TRUE(typeInto("#scene-editor input[type=text]", "Evening"));
        ASSERT_TRUE(choose(hall));
        ASSERT_TRUE(click("dialog[open] button[type=submit]"));
        ASSERT_TRUE(
            waitInPage("return !document.querySelector('dialog[open]') && !!document.querySelector('[data-scene]');"))
            << page("return document.body.innerText;");

        // Later the hall is off; the scene brings the brightness back.
        states("off", 0);
        server.pushEvent("light.hall");
        std::size_t onBefore = server.requests("/api/services/light/turn_on").size();
        ASSERT_TRUE(click("[data-scene] .toolbar .button"));  // Run
        ASSERT_TRUE(waitInPage("return !!document.querySelector('[data-scene] .run-results');", 30s));
        auto ons = server.requests("/api/services/light/turn_on");
        ASSERT_GT(ons.size(), onBefore);
        bool restored = false;
        for (std::size_t i = onBefore; i < ons.size(); ++i)
            restored |= ons[i].body.find("light.hall") != std::string::npos &&
                        ons[i].body.find("\"brightness_pct\":50") != std::string::npos;
        EXPECT_TRUE(restored) << "no call brought the hall back to 50%: " << ons.back().body;
        EXPECT_EQ(page("return document.querySelector('[data-scene] .run-summary').textContent;").find("failed"),
                  std::string::npos)
            << page("return document.querySelector('[data-scene] .run-results').innerText;");
        // The group's lines keep what the lights reported after its own
        // commands, although the scene has since turned the hall on.
        EXPECT_EQ(page("return [...document.querySelectorAll('[data-group] .run-results .row-sub')]"
                       ".map((t) => t.textContent).join(',');"),
                  "\"Off,Off\"");
        EXPECT_EQ(page("return document.querySelector('[data-group] .run-summary').textContent;"), "\"2 of 2 done\"");

        checkLightAndDark("scenes");

        // The hall is off again and takes a minute to switch on; the porch
        // is on. The group's On: the porch reports On at once, the hall not.
        // While the hall's command is being checked the card says so, never
        // that both are done.
        states("off", 0);
        server.pushEvent("light.hall");
        ASSERT_TRUE(pumpUntil([&] {
            Json now = snapshot();
            for (const auto& device : now["devices"])
                if (brindle::json::text(device, "id") == hall) return device["state"].value("power", true) == false;
            return false;
        })) << "the hall did not report off";
        server.applyLate("light/turn_on", 60s);
        page(
            "window.__summaries = new Set();"
            "const group = document.querySelector('[data-group]');"
            "new MutationObserver(() => group.querySelectorAll('.run-summary')"
            "  .forEach((line) => window.__summaries.add(line.textContent)))"
            "  .observe(group, {subtree: true, childList: true, characterData: true});"
            "return true;");
        ASSERT_TRUE(click("[data-group] .toolbar .button:nth-child(1)"));  // On
        const std::string lines =
            "return [...document.querySelectorAll('[data-group] .run-results .row-sub')]"
            ".map((t) => t.textContent);";
        EXPECT_TRUE(
            waitInPage("return document.querySelector('[data-group] .run-summary')?.textContent ==="
                       " '1 of 2 done, 1 being checked';",
                       30s))
            << page(lines);
        EXPECT_EQ(pageJson(lines), Json::array({"Request sent; checking device feedback.", "On"}));
        EXPECT_EQ(pageJson("return [...window.__summaries].filter((text) => text.startsWith('2 of 2'));"),
                  Json::array())
            << "the card said both were done while one was being checked";
        EXPECT_GT(screenshot("pages-scenes-group-checking-light"), 8u);
        EXPECT_EQ(problems(), "[]");
    });
}

// The home model's builders with its companions from the runtime folder
// `resources`/Runtime.
orvello::HomeModel::Builders companionsFrom(const fs::path& resources) {
    orvello::HomeModel::Builders builders;
    builders.runtime = [resources](brindle::Executor executor, const fs::path& folder) {
        orvello::RuntimeSettings settings;
        settings.resources = resources;
        return std::make_shared<orvello::CompanionSupervisor>(std::move(executor), folder, std::move(settings));
    };
    return builders;
}

// A loopback connection to `port` succeeds.
bool somethingListensOn(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Each test runs again inside a network namespace of its own (the port is
// one for the whole machine, and another test may hold it at the same time);
// the copy outside only waits for it.
class CamerasTest : public PagesTest {
protected:
    void SetUp() override {
        PagesTest::SetUp();
        if (IsSkipped() || !testsupport::insidePrivateNetwork()) return;
        ASSERT_FALSE(somethingListensOn(18788)) << "another program holds the camera helper's port 18788";
        // A live stream of one-second segments and a five-second clip, made
        // by ffmpeg (scripts/setup.sh installs it).
        const std::vector<std::string> source = {
            "/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15"};
        auto make = [&](std::vector<std::string> tail) {
            std::vector<std::string> command = source;
            command.insert(command.end(), tail.begin(), tail.end());
            auto result = testsupport::runProcess(command);
            ASSERT_EQ(result.exitCode, 0) << result.err;
        };
        ASSERT_TRUE(fs::exists("/usr/bin/ffmpeg")) << "ffmpeg is missing (scripts/setup.sh installs it)";
        make({"-t", "90", "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", "15", "-keyint_min",
              "15", "-sc_threshold", "0", "-f", "mp4", "-movflags", "frag_keyframe+empty_moov+default_base_moof",
              (dir / "live.mp4").string()});
        make({"-t", "5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
              (dir / "clip.mp4").string()});
        fs::path runtime = resources / "Runtime";
        fs::create_directories(runtime / "helper");
        fs::create_symlink(ORVELLO_FAKE_CAMERA_HELPER, runtime / "helper" / "orvello-helper");
        brindle::files::writeAtomic(
            runtime / "fake-cameras.json",
            Json{{"port", 18788}, {"live", (dir / "live.mp4").string()}, {"clip", (dir / "clip.mp4").string()}}.dump());
    }

    // The home model's companions come from the test's runtime folder.
    orvello::HomeModel::Builders withHelper() { return companionsFrom(resources); }

    // Opens Cameras and waits until it takes input: the camera helper is
    // ready.
    void openCamerasOnceReady() {
        ASSERT_TRUE(openSection("cameras", "Cameras"));
        ASSERT_TRUE(waitInPage("return !document.querySelector('.cameras .companion-note');", 60s))
            << "the camera helper did not become ready: " << page("return document.body.innerText;");
    }

    // Opens Recordings and notes every line it shows under its title from
    // then on (recordingsLines() gives them).
    bool openRecordingsNotingItsLines() {
        if (!openSection("recordings", "Recordings")) return false;
        return page(
                   "window.__clipLines = [];"
                   "const note = () => { const line = document.querySelector('.recordings .section-sub');"
                   "  if (line) window.__clipLines.push(line.textContent); };"
                   "note();"
                   "new MutationObserver(note).observe(document.body,"
                   "  { subtree: true, childList: true, characterData: true });"
                   "return true;") == "true";
    }
    Json recordingsLines() { return pageJson("return window.__clipLines;"); }

    fs::path resources = dir / "Resources";
};

TEST_F(CamerasTest, ACameraAddedByItsAddressPlaysLiveRecordsAClipThatIsListedAndExportedToAFile) {
    if (!testsupport::enterPrivateNetwork()) return;
    runApplication(
        [&] {
            openCamerasOnceReady();
            if (HasFatalFailure()) return;
            checkLightAndDark("cameras-empty");

            // Added by its stream address, with a name.
            ASSERT_TRUE(click(".cameras .section-head .button.primary"));  // Add camera
            ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] #add-camera-form');"));
            ASSERT_TRUE(typeInto("#add-camera-form input[name=url]", "rtsp://127.0.0.1:8554/porch"));
            ASSERT_TRUE(typeInto("#add-camera-form input[name=name]", "Porch"));
            ASSERT_TRUE(click("dialog[open] button[type=submit]"));
            ASSERT_TRUE(
                waitInPage("return !!document.querySelector('.camera-tile h3') &&"
                           " document.querySelector('.camera-tile h3').textContent === 'Porch';",
                           30s))
                << page("return document.body.innerText;");

            // Its live view plays.
            const std::string playing =
                "const v = document.querySelector('.camera-tile video');"
                "return !!v && !v.paused && !v.ended && v.readyState > 2 && v.currentTime > 0;";
            EXPECT_TRUE(waitInPage(playing, 60s)) << page(
                "const v = document.querySelector('.camera-tile video');"
                "return [document.querySelector('.live-view').dataset.phase, "
                "document.querySelector('.live-view').innerText,"
                " v.readyState, v.currentTime, v.paused, v.error && v.error.message];");

            // A camera window shows the cameras alone, live too.
            ASSERT_TRUE(click(".cameras .section-head button.button:not(.primary)"));  // Open in a window
            WebKitWebView* main = view;
            WebKitWebView* cameraWindow = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                return (cameraWindow = pagestest::webViewOf("Orvello \u2014 Cameras")) != nullptr;
            })) << "no camera window opened";
            view = cameraWindow;
            EXPECT_TRUE(
                waitInPage("return !!document.querySelector('.camera-window .camera-tile h3') &&"
                           " !document.querySelector('.sidebar');",
                           30s))
                << page("return document.body.innerText;");
            EXPECT_TRUE(waitInPage(playing, 60s)) << "the camera window's live view";
            // Its one camera takes the whole width of the window.
            EXPECT_EQ(page("return document.querySelector('.camera-tile').offsetWidth >="
                           " document.querySelector('.camera-area').clientWidth - 1;"),
                      "true")
                << page(
                       "return [document.querySelector('.camera-tile').offsetWidth,"
                       " document.querySelector('.camera-area').clientWidth];");
            // Nothing clips the playing picture to a rounded shape (its
            // rounded corners are drawn over it): composited through such a
            // clip at every frame, it cost the window's web process three
            // times the picture alone (bench/live_view).
            EXPECT_EQ(page("const clipped = [];"
                           "for (let box = document.querySelector('.camera-tile video'); box;"
                           "     box = box.parentElement) {"
                           "  const style = getComputedStyle(box);"
                           "  const rounded = ['TopLeft', 'TopRight', 'BottomLeft', 'BottomRight']"
                           "    .some((corner) => parseFloat(style[`border${corner}Radius`]) > 0);"
                           "  const clips = box.tagName === 'VIDEO' || style.overflowX !== 'visible' ||"
                           "    style.overflowY !== 'visible';"
                           "  if ((rounded && clips) || style.clipPath !== 'none')"
                           "    clipped.push(`${box.tagName} ${box.className}`);"
                           "}"
                           "return clipped;"),
                      "[]");
            // Closed again, as a person does once they have seen it: its live
            // view goes with it.
            gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(cameraWindow))));
            view = main;
            EXPECT_TRUE(pumpUntil([&] { return pagestest::webViewOf("Orvello \u2014 Cameras") == nullptr; }))
                << "the camera window stayed open";

            // Recorded from its controls and stopped after five seconds. An
            // RTSP camera offers no access checks or controls: nothing here
            // would answer them.
            ASSERT_TRUE(waitInPage("return !!document.querySelector('.camera-controls button.record');"));
            EXPECT_EQ(page("return [...document.querySelectorAll('.camera-controls button')].filter((b) =>"
                           " /access|Camera status|Privacy/.test(b.textContent)).length;"),
                      "0")
                << page("return document.querySelector('.camera-controls').innerText;");
            ASSERT_TRUE(click(".camera-controls button.record"));
            ASSERT_TRUE(waitInPage("return !!document.querySelector('.active-recordings li button');", 30s))
                << page("return document.body.innerText;");
            // The control says it records (no refusal beside a faded button).
            EXPECT_TRUE(
                waitInPage("return document.querySelector('.camera-controls .recording-now')?.textContent"
                           " === 'Recording…' && !document.querySelector('.camera-controls button.record');"))
                << page("return document.querySelector('.camera-controls').innerText;");
            checkLightAndDark("cameras-recording");
            testsupport::pumpDesktopFor(idle, 5s);
            ASSERT_TRUE(click(".active-recordings li button"));  // Stop
            ASSERT_TRUE(waitInPage("return !document.querySelector('.active-recordings');", 30s));
            // Then how the clip ended, and the control records again.
            EXPECT_TRUE(
                waitInPage("const result = document.querySelector('.camera-controls [data-recording-result]');"
                           "return !!result && result.textContent.startsWith('Clip saved') &&"
                           " !!document.querySelector('.camera-controls button.record');",
                           30s))
                << page("return document.querySelector('.camera-controls').innerText;");

            // The clip is listed, saved, and exported through the save dialog.
            ASSERT_TRUE(openSection("recordings", "Recordings"));
            ASSERT_TRUE(waitInPage("return !!document.querySelector('tr[data-status=\"Saved\"]');", 30s))
                << page("return document.body.innerText;");
            EXPECT_EQ(page("return document.querySelector('tr[data-status=\"Saved\"] th').textContent;"), "\"Porch\"");
            std::string id = pageJson("return document.querySelector('tr[data-status=\"Saved\"]').dataset.recording;");
            checkLightAndDark("recordings");
            ASSERT_TRUE(noteToasts());
            ASSERT_TRUE(click("tr[data-status=\"Saved\"] .row-actions .button:nth-child(2)"));  // Export
            EXPECT_EQ(saveInDialog(dir.path(), "porch.mp4"), "Orvello-" + id.substr(0, 8) + ".mp4");
            ASSERT_TRUE(pumpUntil([&] { return fs::exists(dir / "porch.mp4"); })) << "nothing was exported";
            EXPECT_EQ(brindle::files::readFile(dir / "porch.mp4"), brindle::files::readFile(dir / "clip.mp4"));
            EXPECT_TRUE(toastSeen("The clip of Porch is saved as " + (dir / "porch.mp4").string() + "."))
                << "the notes shown: " << toastsSeen();

            // The appliance forms: the camera helper's are open; the voice
            // bridge is not part of this runtime folder, which its card says in
            // words, with no form, and no warning waits for it.
            ASSERT_TRUE(openSection("connections", "Connections"));
            EXPECT_EQ(page("return document.querySelector('[data-appliance=wiz] fieldset').disabled;"), "false");
            EXPECT_EQ(page("return !!document.querySelector('[data-appliance=alexa] fieldset');"), "false");
            EXPECT_EQ(page("return document.querySelector('[data-appliance=alexa] .companion-note').textContent;"),
                      "\"The Alexa bridge is not included in this build of Orvello, so Amazon Alexa cannot be "
                      "connected here.\"");
            EXPECT_TRUE(pumpUntil([&] {
                Json warnings = snapshot()["warnings"];
                return warnings.is_array() && std::find(warnings.begin(), warnings.end(),
                                                        Json("Alexa service is reconnecting.")) == warnings.end();
            })) << "the voice bridge that is not included still warns: "
                << snapshot()["warnings"].dump();
            // The Tapo card gives the helper's sentence and asks for no account.
            EXPECT_TRUE(waitInPage(
                "return document.querySelector('[data-appliance=tapo]').textContent.includes("
                "'Tapo camera accounts and Tapo camera controls are not supported by this build of the camera "
                "helper.');"))
                << page("return document.querySelector('[data-appliance=tapo]').innerText;");
            EXPECT_EQ(page("return document.querySelectorAll('[data-appliance=tapo] input').length;"), "0");
            checkLightAndDark("connections-appliances");

            ASSERT_TRUE(openSection("discovery", "Discovery"));
            EXPECT_TRUE(
                waitInPage("return document.querySelector('.discovery .empty-state h2')?.textContent ==="
                           " 'No broadcast catalogue in this version';"));
            checkLightAndDark("discovery");
            EXPECT_EQ(problems(), "[]");
        },
        withHelper());
}

// A new user names a camera, a Fire TV and the camera again by pasting: what
// holds a control character is refused in the form, saying so, before
// anything is sent; blanks around a name are dropped.
TEST_F(CamerasTest, ANamePastedWithAControlCharacterIsRefusedSayingSoAndItsBlanksAroundAreDropped) {
    if (!testsupport::enterPrivateNetwork()) return;
    runApplication(
        [&] {
            openCamerasOnceReady();
            if (HasFatalFailure()) return;
            ASSERT_TRUE(click(".cameras .section-head .button.primary"));  // Add camera
            ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] #add-camera-form');"));
            ASSERT_TRUE(typeInto("#add-camera-form input[name=url]", "rtsp://127.0.0.1:8554/porch"));
            ASSERT_TRUE(pasteInto("#add-camera-form input[name=name]", "Porch\alight"));
            ASSERT_TRUE(click("dialog[open] button[type=submit]"));
            ASSERT_TRUE(waitInPage("return !!document.querySelector('#add-camera-form .field-error');"));
            EXPECT_EQ(page("return document.querySelector('#add-camera-form .field-error').textContent;"),
                      "\"Enter a camera name without control characters, such as tabs or line breaks.\"");
            checkLightAndDark("cameras-name-refused");
            EXPECT_EQ(snapshot()["cameras"], Json::array()) << "the camera helper was asked";

            ASSERT_TRUE(pasteInto("#add-camera-form input[name=name]", "\u00a0 Porch \U0001F3E1 \u00a0"));
            ASSERT_TRUE(click("dialog[open] button[type=submit]"));
            ASSERT_TRUE(
                waitInPage("return !document.querySelector('dialog[open]') &&"
                           " document.querySelector('.camera-tile h3')?.textContent === argument;",
                           30s, "Porch \U0001F3E1"))
                << page("return document.body.innerText;");

            // A Fire TV named by paste: refused in its card; nothing is added.
            ASSERT_TRUE(openSection("connections", "Connections"));
            const std::string firetv = "[data-appliance=firetv]";
            ASSERT_TRUE(typeInto(firetv + " input[name=address]", "10.0.0.9"));
            ASSERT_TRUE(pasteInto(firetv + " input[name=name]", "Bed\aroom"));
            ASSERT_TRUE(click(firetv + " button[type=submit]"));
            ASSERT_TRUE(waitInPage("return !!document.querySelector(argument + ' .field-error');", 30s, firetv));
            EXPECT_EQ(page("return document.querySelector(argument + ' .field-error').textContent;", firetv),
                      "\"Enter a device name without control characters, such as tabs or line breaks.\"");
            checkLightAndDark("connections-fire-tv-name-refused");
            // The refusal goes once the name is mended.
            ASSERT_TRUE(pasteInto(firetv + " input[name=name]", "Bedroom"));
            EXPECT_TRUE(waitInPage("return !document.querySelector(argument + ' .field-error');", 10s, firetv));
            Json devices = snapshot()["devices"];
            for (const auto& device : devices) EXPECT_NE(device["provider"], "firetv") << device;

            // The camera renamed in its settings.
            ASSERT_TRUE(openSection("devices", "Devices"));
            const std::string settings = "button[aria-label='Settings of Porch \U0001F3E1']";
            ASSERT_TRUE(click(settings));
            ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] input[name=name]');"));
            ASSERT_TRUE(pasteInto("dialog[open] input[name=name]", "a\ab"));
            ASSERT_TRUE(click("dialog[open] .dialog-actions .button.primary"));  // Save
            ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] .field-error');"));
            EXPECT_EQ(page("return document.querySelector('dialog[open] .field-error').textContent;"),
                      "\"Enter a name without control characters, such as tabs or line breaks.\"");
            ASSERT_TRUE(pasteInto("dialog[open] input[name=name]", " Front porch\t"));
            ASSERT_TRUE(click("dialog[open] .dialog-actions .button.primary"));  // Save
            ASSERT_TRUE(waitInPage("return !document.querySelector('dialog[open]');")) << "the dialog stayed open";
            std::string id = snapshot()["cameras"][0]["id"];
            EXPECT_EQ(snapshot()["home"]["metadata"][id]["name"], "Front porch");
            EXPECT_TRUE(
                waitInPage("return !!document.querySelector(\"button[aria-label='Settings of Front porch']\");"))
                << page("return document.body.innerText;");
            EXPECT_EQ(problems(), "[]");
        },
        withHelper());
}

TEST_F(CamerasTest, RecordingsOfAReadyHelperWhoseListCannotBeReadSaysWhyUntilItComesNeverLoadingOrNoClip) {
    if (!testsupport::enterPrivateNetwork()) return;
    // The helper keeps a clip from an earlier run, and lists its clips only
    // once the test lets it: until then every refresh that reads it, once it
    // is ready, fails to.
    const fs::path gate = dir / "list-now";
    const Json clip{{"id", "0f8e2b1c-aaaa-4bbb-8ccc-123456789abc"},
                    {"cameraId", "cam_00000000000000a1"},
                    {"name", "Porch"},
                    {"seconds", 5},
                    {"at", 1'700'000'000},
                    {"status", "saved"},
                    {"storage", "local"},
                    {"bytes", 1'000},
                    {"duration", 5}};
    brindle::files::writeAtomic(resources / "Runtime" / "fake-cameras.json", Json{{"port", 18788},
                                                                                  {"live", (dir / "live.mp4").string()},
                                                                                  {"clip", (dir / "clip.mp4").string()},
                                                                                  {"recordings", {clip}},
                                                                                  {"snapshotGate", gate.string()}}
                                                                                 .dump());
    runApplication(
        [&] {
            ASSERT_TRUE(openRecordingsNotingItsLines());
            const std::string line = "return document.querySelector('.recordings .section-sub')?.textContent;";
            // The helper is ready, and a refresh has tried its list since and
            // failed: no answer about the clips, and none is being read.
            const Json warning = "Local appliance service is reconnecting.";
            ASSERT_TRUE(pumpUntil(
                [&] {
                    Json state = snapshot();
                    const Json* warnings = brindle::json::array(state, "warnings");
                    return state["services"]["cameras"] == "Ready" && warnings &&
                           std::find(warnings->begin(), warnings->end(), warning) != warnings->end();
                },
                90s))
                << "no refresh failed to read the ready helper's list: " << snapshot().dump();
            // The page hears it with the next push, and says why.
            EXPECT_TRUE(
                waitInPage("return document.querySelector('.recordings .section-sub')?.textContent === argument;", 30s,
                           "The camera helper's clips could not be read. The helper cannot list its devices yet."))
                << page(line);
            EXPECT_EQ(page("return !!document.querySelector('.recordings .empty-state');"), "false")
                << "the section says there is no clip";
            checkLightAndDark("recordings-unread");
            checkSmallestSize("recordings-unread");

            // The helper lists its clip: the section shows it.
            testsupport::writeFile(gate, "");
            ASSERT_TRUE(waitInPage("return !!document.querySelector('tr[data-status=\"Saved\"]');", 60s))
                << page("return document.body.innerText;");
            EXPECT_EQ(page(line), "\"1 clip\"");
            Json lines = recordingsLines();
            ASSERT_TRUE(lines.is_array() && !lines.empty());
            bool failed = false;
            for (const auto& shown : lines) {
                EXPECT_NE(shown, "0 clips") << lines.dump();
                // Once a read failed, none is said to be under way again.
                failed = failed || shown.get<std::string>().starts_with("The camera helper's clips could not");
                if (failed) EXPECT_NE(shown, "Loading the recordings…") << lines.dump();
            }
            EXPECT_EQ(problems(), "[]");
        },
        withHelper());
}

TEST_F(CamerasTest, RecordingsHeadsEveryColumnAndEachRowsCellsShareItsLines) {
    if (!testsupport::enterPrivateNetwork()) return;
    // A clip saved (played and exported from its row), one that failed with
    // why (none), one still recording (stopped from its row).
    auto clip = [](const char* id, const char* status, std::int64_t at) {
        return Json{{"id", id},           {"cameraId", "cam_00000000000000a1"},
                    {"name", "Porch"},    {"seconds", 3600},
                    {"at", at},           {"status", status},
                    {"storage", "local"}, {"bytes", 1'000}};
    };
    Json saved = clip("0f8e2b1c-aaaa-4bbb-8ccc-123456789abc", "saved", 1'700'000'000);
    saved["duration"] = 5;
    Json failed = clip("0f8e2b1c-aaaa-4bbb-8ccc-123456789abd", "failed", 1'700'000'100);
    failed["message"] = "The camera sent no video, so nothing was recorded.";
    Json recording = clip("0f8e2b1c-aaaa-4bbb-8ccc-123456789abe", "capturing", 1'700'000'200);
    brindle::files::writeAtomic(resources / "Runtime" / "fake-cameras.json",
                                Json{{"port", 18788},
                                     {"live", (dir / "live.mp4").string()},
                                     {"clip", (dir / "clip.mp4").string()},
                                     {"recordings", {saved, failed, recording}}}
                                    .dump());
    // The columns' headings as a person sees them (the text of elements
    // larger than a point: a visually hidden label is none), and every cell
    // whose box does not span its row's (its line under the row's, or its
    // top above).
    const std::string headings = R"JS(
const seen = (node) => {
  if (node.nodeType === Node.TEXT_NODE) {
    const box = node.parentElement.getBoundingClientRect();
    return box.width > 1 && box.height > 1 ? node.data : '';
  }
  return [...node.childNodes].map(seen).join('');
};
return [...document.querySelectorAll('.recordings thead th')].map((th) => seen(th).trim());
)JS";
    const std::string misaligned = R"JS(
const found = [];
for (const row of document.querySelectorAll('.recordings tbody tr')) {
  const box = row.getBoundingClientRect();
  for (const cell of row.cells) {
    const own = cell.getBoundingClientRect();
    if (Math.abs(own.top - box.top) > 0.5 || Math.abs(own.bottom - box.bottom) > 0.5)
      found.push(`${row.dataset.status} ${cell.cellIndex}: ${own.top}-${own.bottom} in ${box.top}-${box.bottom}`);
  }
}
return found;
)JS";
    runApplication(
        [&] {
            ASSERT_TRUE(openSection("recordings", "Recordings"));
            ASSERT_TRUE(waitInPage("return document.querySelectorAll('.recordings tbody tr').length === 3;", 60s))
                << page("return document.body.innerText;");
            EXPECT_EQ(pageJson(headings), (Json{"Camera", "Time", "Length", "Place", "Status", "Actions"}));
            EXPECT_EQ(pageJson(misaligned), Json::array()) << "at the full size";
            EXPECT_EQ(overflowFaults(".recordings"), "[]");
            checkLightAndDark("recordings-rows");
            checkSmallestSize("recordings-rows");
            EXPECT_EQ(pageJson(misaligned), Json::array()) << "at the smallest size";
            checkLightAndDark("recordings-rows-smallest");
            // Stopped from its row, the recording keeps the application
            // open no longer.
            ASSERT_TRUE(click("tr[data-status='Recording'] .row-actions .button"));
            EXPECT_TRUE(waitInPage("return !document.querySelector(\"tr[data-status='Recording']\");", 30s))
                << page("return document.querySelector('.recordings').innerText;");
            EXPECT_EQ(problems(), "[]");
        },
        withHelper());
}

TEST_F(CamerasTest, RecordingsWithAHelperThatEndsAtEveryStartSaysItIsStartingAgainNeverThatTheListIsBeingRead) {
    if (!testsupport::enterPrivateNetwork()) return;
    // The helper ends as soon as it is started, every time: the application
    // keeps starting it again, and nothing ever reads its list.
    brindle::files::writeAtomic(resources / "Runtime" / "fake-cameras.json",
                                Json{{"port", 18788}, {"endAtStart", true}}.dump());
    const std::string starting = "The camera helper is starting. Its clips show once it answers.";
    const std::string again = "The camera helper stopped and is starting again. Its clips show once it answers.";
    runApplication(
        [&] {
            ASSERT_TRUE(openRecordingsNotingItsLines());
            const auto status = [&] { return snapshot()["services"]["cameras"]; };
            // It ends, is started again, and ends again.
            for (const char* awaited : {"Restarting shortly", "Starting", "Restarting shortly"})
                ASSERT_TRUE(pumpUntil([&] { return status() == awaited; }, 90s))
                    << "the camera helper's status did not become \"" << awaited << "\": " << status();
            EXPECT_TRUE(waitInPage(
                "return document.querySelector('.recordings .section-sub')?.textContent === argument;", 60s, again))
                << page("return document.querySelector('.recordings .section-sub')?.textContent;");
            EXPECT_EQ(page("return !!document.querySelector('.recordings .empty-state');"), "false")
                << "the section says there is no clip";
            checkLightAndDark("recordings-helper-restarting");
            Json lines = recordingsLines();
            ASSERT_TRUE(lines.is_array() && !lines.empty());
            for (const auto& shown : lines) EXPECT_TRUE(shown == starting || shown == again) << lines.dump();
            EXPECT_EQ(problems(), "[]");
        },
        withHelper());
}

// Counts the refresh runs and keeps the warnings each ended with.
struct RefreshRuns {
    int begun = 0, ended = 0;
    std::vector<std::vector<std::string>> warnings;
};

brindle::Task<void> refreshNoting(std::shared_ptr<RefreshRuns> runs, orvello::HomeModel& model) {
    // A call while a run is under way only asks for another.
    const bool counted = !model.refreshing;
    if (counted) ++runs->begun;
    co_await orvello::refreshHome(model);
    if (!counted) co_return;
    ++runs->ended;
    runs->warnings.push_back(model.warnings);
}

TEST_F(CamerasTest, ANormalStartWarnsOfNoCompanionReconnectingWhileTheHelperStartsForTheFirstTime) {
    if (!testsupport::enterPrivateNetwork()) return;
    auto runs = std::make_shared<RefreshRuns>();
    auto builders = withHelper();
    builders.refresh = [runs](orvello::HomeModel& model) { return refreshNoting(runs, model); };
    runApplication(
        [&] {
            // From the start until a refresh that began once the helper was
            // ready has ended, no run warned of a companion reconnecting.
            ASSERT_TRUE(pumpUntil([&] { return snapshot()["services"]["cameras"] == "Ready"; }, 90s))
                << "the camera helper did not become ready: " << snapshot()["services"].dump();
            const int begun = runs->begun;
            ASSERT_TRUE(pumpUntil([&] { return runs->ended > begun; }, 90s))
                << "no refresh ran after the helper was ready";
            ASSERT_GE(runs->warnings.size(), 2u) << "the start's own refresh is missing";
            std::vector<std::string> reconnecting;
            for (const auto& warnings : runs->warnings)
                for (const auto& warning : warnings)
                    if (warning.find("reconnecting") != std::string::npos) reconnecting.push_back(warning);
            EXPECT_EQ(reconnecting, std::vector<std::string>{})
                << "each run's warnings: " << Json(runs->warnings).dump();
            // The helper was read: its cards are there, and the window shows
            // no warning.
            EXPECT_TRUE(snapshot()["connections"].contains("tapo")) << snapshot()["connections"].dump();
            EXPECT_EQ(page("return document.querySelector('.warnings')?.innerText ?? '';"), "\"\"");
            EXPECT_EQ(problems(), "[]");
        },
        std::move(builders));
}

// Whether any of the section's noted lines is a count of clips.
bool countsClips(const Json& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const Json& line) {
        return line.is_string() && line.get<std::string>().find(" clip") != std::string::npos &&
               std::isdigit(static_cast<unsigned char>(line.get<std::string>()[0]));
    });
}

TEST_F(CamerasTest, RecordingsWithoutTheHelpersProgramSaysWhyNoClipIsReadInTheWordsOfConnectionsNeverACount) {
    if (!testsupport::enterPrivateNetwork()) return;
    // The runtime folder lacks the helper's program, which may have left
    // clips in its folder: nothing can read them.
    fs::remove(resources / "Runtime" / "helper" / "orvello-helper");
    runApplication(
        [&] {
            ASSERT_TRUE(openRecordingsNotingItsLines());
            ASSERT_TRUE(pumpUntil([&] { return snapshot()["services"]["cameras"] == "Runtime not packaged"; }, 60s))
                << snapshot()["services"].dump();
            const std::string line = "return document.querySelector('.recordings .section-sub')?.textContent;";
            EXPECT_TRUE(
                waitInPage("return document.querySelector('.recordings .section-sub')?.textContent === argument;", 30s,
                           "Camera helper: Not included in this build. Its clips cannot be read here."))
                << page(line);
            EXPECT_EQ(page("return !!document.querySelector('.recordings .empty-state');"), "false")
                << "the section says there is no clip";
            checkLightAndDark("recordings-helper-missing");
            checkSmallestSize("recordings-helper-missing");
            EXPECT_FALSE(countsClips(recordingsLines())) << recordingsLines().dump();

            // Connections words the helper's status the same way.
            ASSERT_TRUE(openSection("connections", "Connections"));
            EXPECT_TRUE(
                waitInPage("return document.querySelector(\"[data-companion='cameras'] .state-badge\")"
                           "?.textContent === 'Not included in this build';"))
                << page("return document.querySelector('[data-companion]')?.innerText;");
            EXPECT_EQ(problems(), "[]");
        },
        withHelper());
}

// A companion runtime whose camera helper's status the test sets; it
// answers no request, so no list of clips is ever read.
class StatusRuntime : public orvello::CompanionRuntime {
public:
    const std::map<std::string, std::string>& statuses() const override { return statuses_; }
    void start() override {}
    void stop() override {}
    brindle::Task<Json> request(orvello::RuntimeRequest) override {
        throw orvello::HomeError("The device service could not complete this request.");
        co_return Json();
    }
    brindle::Task<void> retrySavedAccess() override { co_return; }
    void set(const std::string& status) {
        statuses_["cameras"] = status;
        if (onChange) onChange();
    }

private:
    std::map<std::string, std::string> statuses_{{"cameras", "Starting"}, {"alexa", "Runtime not packaged"}};
};

TEST_F(CamerasTest, RecordingsSaysWhyNoClipIsReadForEveryStatusOfAHelperThatNeverAnsweredNeverACount) {
    // No helper runs, so the test needs no network of its own.
    auto runtime = std::make_shared<StatusRuntime>();
    orvello::HomeModel::Builders builders;
    builders.runtime = [runtime](brindle::Executor, const fs::path&) { return runtime; };
    runApplication(
        [&] {
            ASSERT_TRUE(openRecordingsNotingItsLines());
            for (const char* status :
                 {"Saved access needs approval", "Could not start; check Keychain access",
                  "Private folder cannot be used; check that it is yours", "Another runtime is using this port",
                  "Runtime files missing", "Waiting for an update"}) {
                runtime->set(status);
                EXPECT_TRUE(
                    waitInPage("return document.querySelector('.recordings .section-sub')?.textContent === argument;",
                               30s, std::string("Camera helper: ") + status + ". Its clips are not read yet."))
                    << page("return document.querySelector('.recordings .section-sub')?.textContent;");
                EXPECT_EQ(page("return !!document.querySelector('.recordings .empty-state');"), "false") << status;
            }
            checkLightAndDark("recordings-helper-status");
            EXPECT_FALSE(countsClips(recordingsLines())) << recordingsLines().dump();
            EXPECT_EQ(problems(), "[]");
        },
        builders);
}

// A Home Assistant that answers its states 7 s late makes every refresh last
// some 14 s, and one is always queued behind the one reading. A recording
// started from a camera's panel while a refresh reads (it read the helper
// before the start) is answered at once; the state that lists it comes with
// the refresh after that one. From the click until the clip has ended, the
// panel reads "Starting…", "Starting the recording…", "Recording…",
// "Stopping…", never the offer to record again, also once Overview was
// opened and Cameras again while it started (the panel is made anew, and
// reads the start under way from the state); and so does a stop answered
// while a refresh reads, until the state shows the clip saved.
TEST_F(
    CamerasTest,
    ARecordingStartedWhileASlowRefreshReadsReadsStartingOrRecordingAtOnceAndNeverRecordUntilItEndsAlsoInAPanelMadeAnew) {
    if (!testsupport::enterPrivateNetwork()) return;
    fakes::FakeHomeAssistant server;
    server.setStates(Json::parse("[" + lightState("light.hall", "Hall", "on", 255) + "]"));
    auto runs = std::make_shared<RefreshRuns>();
    auto builders = withHelper();
    builders.refresh = [runs](orvello::HomeModel& model) { return refreshNoting(runs, model); };
    runApplication(
        [&] {
            openCamerasOnceReady();
            if (HasFatalFailure()) return;
            ASSERT_EQ(
                bridge("camera.add", Json{{"url", "rtsp://127.0.0.1:8554/porch"}, {"name", "Porch"}}).rfind("error", 0),
                std::string::npos);
            ASSERT_TRUE(pumpUntil([&] { return snapshot()["cameras"].size() == 1; })) << "the camera was not listed";
            const std::string camera = snapshot()["cameras"][0]["id"].get<std::string>();
            bridge("preferences.save", Json{{"selectedCamera", camera}, {"cameraControls", true}});
            const std::string record = ".camera-controls button.record";
            ASSERT_TRUE(
                waitInPage("return !!document.querySelector(argument) && !document.querySelector(argument)"
                           ".disabled;",
                           30s, record))
                << page("return document.body.innerText;");

            ASSERT_EQ(bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}})
                          .rfind("error", 0),
                      std::string::npos);
            ASSERT_TRUE(pumpUntil([&] { return deviceIdOf(snapshot(), "Hall") != ""; })) << "no devices came";
            server.answerLate("/api/states", 7s);
            // A refresh begins, and reads the helper at once: 2 s on, it
            // still reads Home Assistant.
            const int begun = runs->begun;
            ASSERT_TRUE(pumpUntil([&] { return runs->begun > begun; }, 60s)) << "no refresh began";
            testsupport::pumpDesktopFor(idle, 2s);

            // Every reading of the panel's record control from now on: the
            // offer's button, or the status that stands in its place.
            ASSERT_EQ(page("window.__recordReadings = [];"
                           "const look = () => {"
                           "  const group = document.querySelector('.camera-controls [aria-label=\"Record a clip\"]');"
                           "  if (!group) return;"
                           "  const offer = group.querySelector('button.record');"
                           "  const seen = offer ? 'offer: ' + offer.textContent"
                           "    : group.querySelector('.recording-now')?.textContent + ' / '"
                           "      + group.querySelector('.toolbar button')?.textContent;"
                           "  if (window.__recordReadings.at(-1) !== seen) window.__recordReadings.push(seen);"
                           "};"
                           "new MutationObserver(look).observe(document.body,"
                           "  {subtree: true, childList: true, characterData: true, attributes: true});"
                           "look();"
                           "return true;"),
                      "true");
            ASSERT_TRUE(click(record));
            // Away and back while it starts: the panel is made anew, once
            // the host has pushed the start under way (it gathers its pushes
            // for 50 ms, and for at most half a second more while a refresh
            // runs).
            ASSERT_TRUE(waitInPage("return window.__recordReadings.at(-1) !== 'offer: Record 1 min';", 10s));
            testsupport::pumpDesktopFor(idle, 1s);
            ASSERT_TRUE(openSection("overview", "Overview"));
            ASSERT_TRUE(openSection("cameras", "Cameras"));
            ASSERT_TRUE(
                waitInPage("return !!document.querySelector('.camera-controls [aria-label=\"Record a clip\"]');", 10s));
            EXPECT_TRUE(waitInPage(
                "return document.querySelector('.camera-controls .recording-now')?.textContent === 'Recording…';", 90s))
                << "the recording was not listed within the rest of a refresh and one whole refresh: "
                << page("return window.__recordReadings;");
            EXPECT_TRUE(runs->begun > begun + 1) << "the state that listed it came from the refresh under way";

            // Stopped while a refresh reads.
            const int running = runs->begun;
            ASSERT_TRUE(pumpUntil([&] { return runs->begun > running; }, 60s)) << "no refresh began";
            testsupport::pumpDesktopFor(idle, 2s);
            ASSERT_TRUE(click(".camera-controls [aria-label=\"Record a clip\"] .toolbar button"));  // Stop
            // (The panel made anew did not start the clip, so it tells no
            // outcome of its own: the Recordings list does.)
            EXPECT_TRUE(waitInPage("return !!document.querySelector('.camera-controls button.record');", 90s))
                << "the clip did not end: " << page("return window.__recordReadings;");
            EXPECT_EQ(snapshot()["recordings"][0].value("status", ""), "saved") << snapshot()["recordings"].dump();

            Json readings = pageJson("return window.__recordReadings;");
            ASSERT_TRUE(readings.is_array() && readings.size() >= 4) << readings.dump();
            EXPECT_EQ(readings[0], "offer: Record 1 min") << readings.dump();
            EXPECT_EQ(readings[1], "offer: Starting…") << "the click was not taken at once: " << readings.dump();
            EXPECT_EQ(readings.back(), "offer: Record 1 min") << readings.dump();
            bool startingShown = false;
            for (std::size_t i = 1; i + 1 < readings.size(); ++i) {
                EXPECT_NE(readings[i], "offer: Record 1 min") << "offered while it recorded: " << readings.dump();
                startingShown = startingShown || readings[i] == "Starting the recording… / Stop";
            }
            EXPECT_TRUE(startingShown) << "answered after the state that listed it: " << readings.dump();
            EXPECT_EQ(problems(), "[]");
        },
        std::move(builders));
}

// The built camera helper (with ffmpeg and ffprobe, as the build lays out
// its runtime folder) and the fake RTSP camera, which asks for a user name
// and password; the test runs again inside a network namespace of its own,
// so the helper's fixed port meets no other program.
class CamerasWithTheHelperTest : public PagesTest {
protected:
    orvello::HomeModel::Builders withBuiltHelper() {
        fs::path runtime = resources / "Runtime";
        fs::create_directories(runtime / "helper");
        for (const char* item : {"helper/orvello-helper", "ffmpeg", "ffprobe"})
            fs::create_symlink(fs::path(ORVELLO_RUNTIME_DIR) / item, runtime / item);
        return companionsFrom(resources);
    }

    // Opens Connections and waits until the appliance card `card` takes
    // input: the camera helper is ready.
    void openApplianceCard(const std::string& card) {
        ASSERT_TRUE(openSection("connections", "Connections"));
        ASSERT_TRUE(waitInPage("return !document.querySelector(argument + ' .companion-note');", 60s, card))
            << "the camera helper did not become ready: " << page("return document.body.innerText;");
    }

    // Chooses Remove of the Fire TV `name` in the Fire TV card `card`, and
    // waits until the card reads "Not set up" with no row.
    bool removeFireTv(const std::string& card, const std::string& name) {
        if (!click(card + " button[aria-label='Remove " + name + "']")) return false;
        return waitInPage(
            "const card = document.querySelector(argument);"
            "return card.querySelector('.card-head .row-sub')?.textContent === 'Not set up' &&"
            " !card.querySelector('.plain-list');",
            30s, card);
    }

    // Pairs the LG television at `address` named `name` in the card `card`,
    // and waits for the card to say so.
    bool pairTelevision(const std::string& card, const std::string& address, const std::string& name) {
        return typeInto(card + " input[name=address]", address) && typeInto(card + " input[name=name]", name) &&
               click(card + " button[type=submit]") &&
               waitInPage(
                   "const [card, note] = JSON.parse(argument);"
                   "return document.querySelector(card + ' [role=status]')?.textContent === note;",
                   60s, Json::array({card, "Paired with " + name + "."}).dump());
    }

    // Adds the Fire TV at `address` named `name` in the card `card`, and
    // waits up to `limit` for the card to say "The Fire TV is connected.".
    bool addFireTv(const std::string& card, const std::string& address, const std::string& name,
                   std::chrono::seconds limit) {
        return typeInto(card + " input[name=address]", address) && typeInto(card + " input[name=name]", name) &&
               click(card + " button[type=submit]") &&
               waitInPage(
                   "return document.querySelector(argument + ' p.hint[role=status]')?.textContent ==="
                   " 'The Fire TV is connected.';",
                   limit, card);
    }

    // Opens the Fire TV card once the helper is ready, and connects the Home
    // Assistant `server` with its one light "Hall" through the page bridge:
    // the light's id once it is listed, empty when it never came.
    std::string openFireTvCardBesideHall(fakes::FakeHomeAssistant& server) {
        server.setStates(Json::parse("[" + lightState("light.hall", "Hall", "on", 255) + "]"));
        openApplianceCard("[data-appliance=firetv]");
        if (HasFatalFailure()) return "";
        EXPECT_EQ(
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}}).rfind("error", 0),
            std::string::npos);
        EXPECT_TRUE(pumpUntil([&] { return deviceIdOf(snapshot(), "Hall") != ""; })) << "no devices came";
        return deviceIdOf(snapshot(), "Hall");
    }

    // As openFireTvCardBesideHall, then the server answers its states
    // `late` from here on, and `settle` passes: the timed refreshes, slow
    // now, follow each other. Whether the light came.
    bool besideASlowHome(fakes::FakeHomeAssistant& server, std::chrono::seconds late, std::chrono::seconds settle) {
        if (openFireTvCardBesideHall(server).empty()) return false;
        server.answerLate("/api/states", late);
        testsupport::pumpDesktopFor(idle, settle);
        return true;
    }

    // The Fire TV card's line and its first row's ("no row" without one),
    // as a JSON list.
    std::string lineAndRow(const std::string& card) {
        return page(
            "const card = document.querySelector(argument);"
            "return [card.querySelector('.card-head .row-sub').textContent,"
            " card.querySelector('.plain-list li .row-sub')?.textContent ?? 'no row'];",
            card);
    }

    fs::path resources = dir / "Resources";
};

TEST_F(CamerasWithTheHelperTest, ACameraWithCredentialsPlaysLiveFromTheHelperAndItsRecordedClipIsExported) {
    if (!testsupport::enterPrivateNetwork()) return;
    ASSERT_TRUE(fs::exists(ORVELLO_FAKE_RTSP_CAMERA)) << "the fake RTSP camera is not built (GStreamer's RTSP server)";
    fakes::FakeRtspCamera camera(ORVELLO_FAKE_RTSP_CAMERA);
    runApplication(
        [&] {
            ASSERT_TRUE(openSection("cameras", "Cameras"));
            ASSERT_TRUE(waitInPage("return !document.querySelector('.cameras .companion-note');", 60s))
                << "the camera helper did not become ready: " << page("return document.body.innerText;");
            // No warning tells of the helper that has just started, and the
            // page stops moving.
            ASSERT_TRUE(waitInPage("return !document.body.innerText.includes('Camera runtime');", 90s))
                << page("return document.body.innerText;");
            settle();

            ASSERT_TRUE(click(".cameras .section-head .button.primary"));  // Add camera
            ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] #add-camera-form');"))
                << page("return document.body.innerText;");
            ASSERT_TRUE(typeInto("#add-camera-form input[name=url]", camera.url()));
            ASSERT_TRUE(typeInto("#add-camera-form input[name=username]", fakes::FakeRtspCamera::kUser));
            ASSERT_TRUE(typeInto("#add-camera-form input[name=password]", fakes::FakeRtspCamera::kPassword));
            ASSERT_TRUE(typeInto("#add-camera-form input[name=name]", "Porch"));
            ASSERT_TRUE(click("dialog[open] button[type=submit]"));
            ASSERT_TRUE(waitInPage(
                "return !document.querySelector('dialog[open]') && !!document.querySelector('.camera-tile h3')"
                " && document.querySelector('.camera-tile h3').textContent === 'Porch';",
                60s))
                << page("return document.body.innerText;");
            // The page never shows the password.
            EXPECT_EQ(page("return document.body.innerHTML;").find("ord%1"), std::string::npos);

            EXPECT_TRUE(
                waitInPage("const v = document.querySelector('.camera-tile video');"
                           "return !!v && !v.paused && !v.ended && v.readyState > 2 && v.currentTime > 0;",
                           90s))
                << page(
                       "return [document.querySelector('.live-view').dataset.phase,"
                       " document.querySelector('.live-view').innerText];");
            EXPECT_GT(screenshot("pages-cameras-helper-live-light"), 8u);

            ASSERT_TRUE(waitInPage("return !!document.querySelector('.camera-controls button.record');"));
            ASSERT_TRUE(click(".camera-controls button.record"));
            ASSERT_TRUE(waitInPage("return !!document.querySelector('.active-recordings li button');", 30s))
                << page("return document.body.innerText;");
            testsupport::pumpDesktopFor(idle, 5s);
            ASSERT_TRUE(click(".active-recordings li button"));  // Stop
            ASSERT_TRUE(waitInPage("return !document.querySelector('.active-recordings');", 60s))
                << page("return document.body.innerText;");

            ASSERT_TRUE(openSection("recordings", "Recordings"));
            ASSERT_TRUE(waitInPage("return !!document.querySelector('tr[data-status=\"Saved\"]');", 60s))
                << page("return document.body.innerText;");
            std::string id = pageJson("return document.querySelector('tr[data-status=\"Saved\"]').dataset.recording;");
            ASSERT_TRUE(click("tr[data-status=\"Saved\"] .row-actions .button:nth-child(2)"));  // Export
            EXPECT_EQ(saveInDialog(dir.path(), "porch.mp4"), "Orvello-" + id.substr(0, 8) + ".mp4");
            ASSERT_TRUE(pumpUntil([&] { return fs::exists(dir / "porch.mp4"); })) << "nothing was exported";
            // The helper's own clip, whole, with its index first.
            auto clip = brindle::files::readFile(dir / "home" / "RuntimeData" / "cameras" / "captures" / (id + ".mp4"));
            ASSERT_TRUE(clip) << "the helper kept no clip " << id;
            EXPECT_EQ(brindle::files::readFile(dir / "porch.mp4"), clip);
            EXPECT_EQ(clip->substr(4, 4), "ftyp");
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// A fake peer in one of the private network's two peer namespaces (the first
// has 10.231.9.11, the second 10.231.9.12), killed at the end.
class PeerProgram {
public:
    PeerProgram(std::size_t peer, std::vector<std::string> command) {
        std::string peers = std::getenv("ORVELLO_WIZ_NETNS");
        std::string name = peer == 0 ? peers.substr(0, peers.find(' ')) : peers.substr(peers.find(' ') + 1);
        std::vector<std::string> argv = {"ip", "netns", "exec", name};
        argv.insert(argv.end(), command.begin(), command.end());
        pid_ = fakes::spawnUntilReady(std::move(argv));
    }
    ~PeerProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        testsupport::waitExitStatus(pid_);
    }
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

private:
    pid_t pid_ = -1;
};

TEST_F(CamerasWithTheHelperTest,
       AnLgTelevisionAndAFireTvArePairedTheFireTvRemovedLeavesNoSentenceAndTheTelevisionIsSwitchedOff) {
    if (!testsupport::enterPrivateNetwork()) return;
    PeerProgram television(0, {ORVELLO_FAKE_LG_TV, (dir / "tv.log").string(), "accept"});
    // The Fire TV's user approves this computer after 17 s, and it answers
    // each command in 2 s: the helper pairs it in some 23 s, longer than the
    // application waits for a route that needs no approval.
    PeerProgram fireTv(1, {ORVELLO_FAKE_FIRE_TV, (dir / "firetv.log").string(), "accept", "17000", "2000"});
    runApplication(
        [&] {
            const std::string lg = "[data-appliance=lg]";
            openApplianceCard(lg);
            if (HasFatalFailure()) return;
            EXPECT_EQ(page(R"(return document.querySelector('#appliance-lg').textContent;)"), "\"LG television\"");
            EXPECT_EQ(page("return [...document.querySelectorAll(argument + ' button')].some((b) =>"
                           " b.textContent.includes('token'));",
                           lg),
                      "false");

            // A wrong address: the helper's refusal, as it words it.
            ASSERT_TRUE(typeInto(lg + " input[name=address]", "10.231.9.12"));
            ASSERT_TRUE(click(lg + " button[type=submit]"));
            ASSERT_TRUE(waitInPage("return !!document.querySelector(argument + ' .field-error');", 60s, lg))
                << page("return document.querySelector(argument).innerText;", lg);
            EXPECT_NE(page("return document.querySelector(argument + ' .field-error').textContent;", lg)
                          .find("Nothing answered"),
                      std::string::npos);

            // Fills the card's address and name, submits, and waits for the
            // answer's note.
            auto submit = [&](const std::string& card, const std::string& address, const std::string& name,
                              const std::string& note) {
                EXPECT_TRUE(typeInto(card + " input[name=address]", address));
                EXPECT_TRUE(typeInto(card + " input[name=name]", name));
                EXPECT_TRUE(click(card + " button[type=submit]"));
                return waitInPage(
                    "const [card, note] = JSON.parse(argument);"
                    "return document.querySelector(card + ' [role=status]')?.textContent === note;",
                    60s, Json::array({card, note}).dump());
            };
            // The television's address and a name: paired once its viewer
            // accepts (the fake television accepts at once).
            ASSERT_TRUE(submit(lg, "10.231.9.11", "Living room TV", "Paired with Living room TV."))
                << page("return document.querySelector(argument).innerText;", lg);
            EXPECT_TRUE(
                waitInPage("return document.querySelector(argument + ' .row-sub.connected')?.textContent ==="
                           " 'Connected';",
                           60s, lg));

            // The Fire TV by its address: the helper's answer is shown once
            // its user approved, never a time-out. Its card tells its state,
            // not its fixed connection line.
            const std::string firetv = "[data-appliance=firetv]";
            EXPECT_TRUE(
                waitInPage("return document.querySelector(argument + ' .card-head .row-sub')?.textContent ==="
                           " 'Not set up';",
                           30s, firetv))
                << page("return document.querySelector(argument).innerText;", firetv);
            ASSERT_TRUE(submit(firetv, "10.231.9.12", "Bedroom", "The Fire TV is connected."))
                << page("return document.querySelector(argument).innerText;", firetv);
            EXPECT_EQ(page("return document.querySelector(argument).innerText;", firetv).find("timed out"),
                      std::string::npos);
            EXPECT_TRUE(
                waitInPage("return document.querySelector(argument + ' .plain-list button')?.textContent ==="
                           " 'Retry';",
                           30s, firetv));
            EXPECT_TRUE(
                waitInPage("return document.querySelector(argument + ' .card-head .row-sub')?.textContent ==="
                           " 'Connected';",
                           30s, firetv))
                << page("return document.querySelector(argument).innerText;", firetv);
            checkLightAndDark("connections-appliances-paired");

            // Its last Fire TV removed, the card says nothing more of it: no
            // row, and no sentence of the device that is gone.
            ASSERT_TRUE(removeFireTv(firetv, "Bedroom"))
                << page("return document.querySelector(argument).innerText;", firetv);
            EXPECT_EQ(page("return document.querySelector(argument + ' [role=status], ' + argument + ' [role=alert]')"
                           "?.textContent ?? null;",
                           firetv),
                      "null");
            EXPECT_GT(screenshot("pages-connections-fire-tv-removed-light"), 8u);

            // The television's tile: enabled, on, then switched off from it.
            ASSERT_TRUE(openSection("overview", "Overview"));
            const std::string tileOf =
                "const tile = [...document.querySelectorAll('.tile')].find("
                "(t) => t.querySelector('h3').textContent === 'Living room TV');";
            ASSERT_TRUE(waitInPage(tileOf + "return !!tile;", 60s)) << page("return document.body.innerText;");
            std::string tile =
                "[data-tile='" + pageJson(tileOf + "return tile.dataset.tile;").get<std::string>() + "']";
            ASSERT_TRUE(click(tile + " .tile-note button"));  // Enable
            ASSERT_TRUE(
                waitInPage("const s = document.querySelector(argument + ' [role=switch]');"
                           "return !!s && !s.disabled && s.getAttribute('aria-checked') === 'true';",
                           30s, tile))
                << page("return document.querySelector(argument).innerText;", tile);

            // A media press, on the tile at its large size: nothing the
            // television reports can confirm it, so it is settled as sent by
            // its answer, never shown as being checked.
            Json tileId = pageJson("return document.querySelector(argument).dataset.tile;", tile);
            bridge("preferences.save",
                   Json{{"overviewLayout", Json::array({{{"id", tileId}, {"size", "large"}, {"hidden", false}}})}});
            // Its inputs and apps read as the television names them, its
            // media presses in words.
            ASSERT_TRUE(waitInPage(
                "return document.querySelectorAll(argument + ' .choice select:enabled').length === 3;", 30s, tile))
                << page("return document.querySelector(argument).innerText;", tile);
            EXPECT_EQ(pageJson("return Object.fromEntries([...document.querySelectorAll(argument + ' .choice')].map("
                               "(c) => [c.querySelector('label').textContent, [...c.querySelectorAll('option')]"
                               ".filter((o) => o.value).map((o) => o.textContent)]));",
                               tile),
                      Json::parse(R"({"Input": ["HDMI 1", "Game console"], "App": ["Netflix", "YouTube"],
                                      "Media": ["Play", "Pause", "Stop", "Rewind", "Fast forward"]})"));
            checkLightAndDark("overview-television");
            ASSERT_TRUE(
                waitInPage("const media = [...document.querySelectorAll(argument + ' .choice')].find("
                           "(c) => c.querySelector('label').textContent === 'Media');"
                           "const select = media?.querySelector('select');"
                           "if (!select || select.disabled) return false;"
                           "select.value = 'play'; select.dispatchEvent(new Event('change', {bubbles: true}));"
                           "return true;",
                           30s, tile))
                << page("return document.querySelector(argument).innerText;", tile);
            auto pressOutcome = [&] {
                Json told = snapshot().value("sentCommands", Json::object());
                for (const auto& [id, sent] : told.items())
                    if (sent.value("action", "") == "media") return sent.value("outcome", "");
                return std::string("not told");
            };
            EXPECT_TRUE(pumpUntil([&] { return pressOutcome() == "answered"; }, 30s))
                << "the press is " << pressOutcome();
            EXPECT_TRUE(
                waitInPage("return document.querySelector(argument + ' .tile-status')?.textContent ==="
                           " 'SentThe LG television accepted the change.';",
                           30s, tile))
                << page("return document.querySelector(argument).innerText;", tile);
            EXPECT_NE(brindle::files::readFile(dir / "tv.log").value_or("").find("ssap://media.controls/play"),
                      std::string::npos);
            ASSERT_TRUE(waitInPage("return !document.querySelector(argument + ' [role=switch]').disabled;", 30s, tile));

            ASSERT_TRUE(click(tile + " [role=switch]"));
            // Once the television reports it off, the command's note no
            // longer says it is being checked.
            EXPECT_TRUE(
                waitInPage("const tile = document.querySelector(argument);"
                           "return tile.querySelector('[role=switch]').getAttribute('aria-checked') === 'false'"
                           " && tile.querySelector('.tile-sub').textContent.endsWith('· Off')"
                           " && tile.querySelector('.tile-status')?.textContent ==="
                           " 'ConfirmedThe device reported Off.';",
                           60s, tile))
                << page("return document.querySelector(argument).innerText;", tile);
            EXPECT_NE(brindle::files::readFile(dir / "tv.log").value_or("").find("ssap://system/turnOff"),
                      std::string::npos);
            EXPECT_EQ(accessibilityFaults(), "[]");
            EXPECT_GT(screenshot("pages-overview-television-off-light"), 8u);
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// Another LG television at the paired one's address (the fake started
// again: a certificate of its own, and no key it knows): the card asks for
// attention with its pairing form, the warning names that step, the
// television's tile reads unavailable with that sentence (it answers, so it
// is not off), and the form pairs the set that answers now.
// What the camera helper says of a television that shows another
// certificate than when it was paired.
const char* const kAnotherCertificate =
    "The LG television at that address shows another certificate than when it was paired. If the television was "
    "replaced or reset, enter its address on the LG television card in Connections and choose Pair.";

TEST_F(CamerasWithTheHelperTest, AnLgTelevisionReplacedAtItsAddressIsPairedAgainThroughItsCardsForm) {
    if (!testsupport::enterPrivateNetwork()) return;
    const Json sentence = kAnotherCertificate;
    std::optional<PeerProgram> television;
    television.emplace(0, std::vector<std::string>{ORVELLO_FAKE_LG_TV, (dir / "first.log").string(), "accept"});
    runApplication(
        [&] {
            const std::string lg = "[data-appliance=lg]";
            auto cardReads = [&](const std::string& state) {
                return waitInPage(
                    "const [card, state] = JSON.parse(argument);"
                    "return document.querySelector(card + ' .card-head .row-sub')?.textContent === state;",
                    60s, Json::array({lg, state}).dump());
            };
            auto warned = [&] {
                Json warnings = snapshot()["warnings"];
                return warnings.is_array() && std::find(warnings.begin(), warnings.end(), sentence) != warnings.end();
            };
            openApplianceCard(lg);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(pairTelevision(lg, "10.231.9.11", "Living room TV"))
                << page("return document.querySelector(argument).innerText;", lg);
            ASSERT_TRUE(cardReads("Connected")) << page("return document.querySelector(argument).innerText;", lg);

            television.reset();
            television.emplace(0,
                               std::vector<std::string>{ORVELLO_FAKE_LG_TV, (dir / "second.log").string(), "accept"});
            ASSERT_TRUE(cardReads("Needs attention")) << page("return document.querySelector(argument).innerText;", lg);
            EXPECT_TRUE(pumpUntil(warned, 30s)) << snapshot()["warnings"].dump();
            // The step the sentence names, as the card shows it.
            EXPECT_EQ(pageJson("const card = document.querySelector(argument);"
                               "return [card.querySelector('h3').textContent,"
                               " card.querySelector('input[name=address]').labels[0].textContent,"
                               " card.querySelector('button[type=submit]').textContent];",
                               lg),
                      (Json{"LG television", "Television address", "Pair"}));

            // Its tile's line (a television not enabled yet): the sentence in
            // place of a state, whole in its tooltip, and the badges.
            ASSERT_TRUE(openSection("overview", "Overview"));
            const std::string tileLine =
                "const tile = [...document.querySelectorAll('.tile')].find("
                "(t) => t.querySelector('h3').textContent === 'Living room TV');"
                "const line = tile?.querySelector('.tile-sub-text');"
                "line?.dispatchEvent(new PointerEvent('pointerenter'));"
                "return [line?.textContent ?? 'no tile', line?.title ?? '',"
                " [...(tile?.querySelectorAll('.tile-sub .badge') ?? [])].map((b) => b.textContent),"
                " tile?.querySelector('.tile-foot')?.textContent ?? 'no foot'];";
            // The sentence stands on the tile's status line too, which has
            // the tile's whole width: the line under the title shows its
            // start.
            const Json refused = Json{"Home · " + sentence.get<std::string>(), "Home · " + sentence.get<std::string>(),
                                      Json::array({"Not enabled", "Unavailable"}), sentence};
            EXPECT_TRUE(pumpUntil([&] { return pageJson(tileLine) == refused; }, 30s)) << pageJson(tileLine);
            checkLightAndDark("overview-television-refused");
            checkSmallestSize("overview-television-refused");

            ASSERT_TRUE(openSection("connections", "Connections"));
            ASSERT_TRUE(pairTelevision(lg, "10.231.9.11", "Living room TV"))
                << page("return document.querySelector(argument).innerText;", lg);
            EXPECT_TRUE(cardReads("Connected")) << page("return document.querySelector(argument).innerText;", lg);
            EXPECT_TRUE(pumpUntil([&] { return !warned(); }, 30s)) << snapshot()["warnings"].dump();
            ASSERT_TRUE(openSection("overview", "Overview"));
            EXPECT_TRUE(pumpUntil([&] { return pageJson(tileLine)[0] == "Home · On"; }, 30s)) << pageJson(tileLine);
            EXPECT_EQ(pageJson(tileLine)[2], Json::array({"Not enabled"}));
            EXPECT_EQ(pageJson(tileLine)[3], "EnableEnabling lets Orvello control it.")
                << "a television that can be used offers to be enabled there";
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// A paired LG television forgotten beside a Home Assistant whose reads take
// 7 s: for the whole wait (the helper's answer, then the refresh behind the
// slow one) the card words a forgetting ("Forgetting…", "Forgetting the
// television…"), never a pairing ("Waiting for the television…" or the
// prompt to accept on the television), also once it reads not connected
// while its refresh has not ended; then it says the television was
// forgotten.
TEST_F(CamerasWithTheHelperTest, AnLgTelevisionForgottenBesideASlowHomeReadsForgettingAndNeverPairing) {
    if (!testsupport::enterPrivateNetwork()) return;
    PeerProgram television(0, {ORVELLO_FAKE_LG_TV, (dir / "television.log").string(), "accept"});
    fakes::FakeHomeAssistant server;
    runApplication(
        [&] {
            const std::string lg = "[data-appliance=lg]";
            ASSERT_NE(openFireTvCardBesideHall(server), "");
            ASSERT_TRUE(pairTelevision(lg, "10.231.9.11", "Lounge"))
                << page("return document.querySelector(argument).innerText;", lg);
            ASSERT_TRUE(
                waitInPage("return document.querySelector(argument + ' .card-head .row-sub')?.textContent"
                           " === 'Connected';",
                           60s, lg));
            server.answerLate("/api/states", 7s);
            // A timed refresh on, the slow ones follow each other.
            testsupport::pumpDesktopFor(idle, 14s);

            // What the card says: its buttons' texts and its note.
            const std::string reads =
                "const card = document.querySelector(argument);"
                "return [...card.querySelectorAll('button')].map((b) => b.textContent)"
                ".concat(card.querySelector('.appliance-form [role=status]')"
                "?.textContent ?? '').join(' | ');";
            ASSERT_TRUE(click(lg + " .plain-list .button.flat"));  // Forget
            std::vector<std::string> seen;
            const bool forgotten = pumpUntil(
                [&] {
                    Json now = pageJson(reads, lg);
                    if (now.is_string() && (seen.empty() || seen.back() != now.get<std::string>()))
                        seen.push_back(now.get<std::string>());
                    return now.is_string() &&
                           now.get<std::string>().find("The television was forgotten.") != std::string::npos;
                },
                90s);
            std::string all;
            for (const auto& line : seen) all += "\n  " + line;
            EXPECT_TRUE(forgotten) << "the card never said the television was forgotten; it read:" << all;
            EXPECT_GE(seen.size(), 2u) << all;
            for (const auto& line : seen) {
                EXPECT_EQ(line.find("Waiting for the television"), std::string::npos) << all;
                EXPECT_EQ(line.find("Accept the prompt"), std::string::npos) << all;
            }
            EXPECT_NE(all.find("Forgetting"), std::string::npos) << "nothing said it was being forgotten:" << all;
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// An LG television that accepts at once, paired beside a Home Assistant
// whose reads each take 9 s, so the refresh that shows the television ends
// long after the television accepted. The card asks to accept the prompt
// only until the television has answered; from then on it says the
// television accepted (the state's entry of the pairing says the helper
// replied) while that refresh reads, then that it is paired; the prompt
// never shows again.
TEST_F(CamerasWithTheHelperTest, APairingBesideASlowHomeAsksForThePromptOnlyUntilTheTelevisionAccepts) {
    if (!testsupport::enterPrivateNetwork()) return;
    PeerProgram television(0, {ORVELLO_FAKE_LG_TV, (dir / "television.log").string(), "accept"});
    fakes::FakeHomeAssistant server;
    runApplication(
        [&] {
            const std::string lg = "[data-appliance=lg]";
            // A timed refresh on, the slow ones follow each other.
            ASSERT_TRUE(besideASlowHome(server, 9s, 14s));
            // The card's button and note in every frame from here on, each
            // change once.
            page(
                "window.__frames = [];"
                "const look = () => {"
                "  const card = document.querySelector(argument);"
                "  const now = (card.querySelector('button[type=submit]')?.textContent ?? '') + ' | ' +"
                "              (card.querySelector('.status-place')?.textContent ?? '');"
                "  if (window.__frames.at(-1) !== now) window.__frames.push(now);"
                "  requestAnimationFrame(look);"
                "};"
                "look(); return true;",
                lg);
            ASSERT_TRUE(typeInto(lg + " input[name=address]", "10.231.9.11"));
            ASSERT_TRUE(typeInto(lg + " input[name=name]", "Lounge"));
            ASSERT_TRUE(click(lg + " button[type=submit]"));
            const std::string accepted = "Finishing… | The television accepted. Finishing the pairing…";
            if (waitInPage("return window.__frames.includes(argument);", 60s, accepted)) {
                page("document.querySelector(argument).scrollIntoView({block: 'center'}); return true;", lg);
                checkLightAndDark("lg-television-accepted");
            }
            const bool paired = waitInPage("return window.__frames.at(-1) === ' | Paired with Lounge.';", 120s);
            const Json frames = pageJson("return window.__frames;");
            ASSERT_TRUE(paired) << "the card never said the television was paired: " << frames.dump(1);
            const std::string prompt = "Accept the prompt on the television to let this computer control it.";
            std::optional<std::size_t> asked, told;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const std::string frame = frames[i].get<std::string>();
                if (frame == "Waiting for the television… | " + prompt && !asked) asked = i;
                if (frame == accepted && !told) told = i;
                if (told)
                    EXPECT_EQ(frame.find(prompt), std::string::npos) << "the prompt came back: " << frames.dump(1);
            }
            EXPECT_TRUE(asked) << "the prompt never showed: " << frames.dump(1);
            ASSERT_TRUE(told) << "the card never said the television accepted: " << frames.dump(1);
            EXPECT_LT(*asked, *told) << frames.dump(1);
            EXPECT_EQ(frames.back(), " | Paired with Lounge.") << frames.dump(1);
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// A paired television, enabled, whose mute was pressed ("Sent — The LG
// television accepted the change." or how the press settled on its status
// line), then replaced at its address by one that shows another
// certificate: its tile reads "Unavailable", and the helper's sentence of
// why takes the status line over the note of that earlier press.
TEST_F(CamerasWithTheHelperTest, ATelevisionRefusedForItsCertificateSaysSoOverTheNoteOfAnEarlierPress) {
    if (!testsupport::enterPrivateNetwork()) return;
    const std::string sentence = kAnotherCertificate;
    std::optional<PeerProgram> television;
    television.emplace(0, std::vector<std::string>{ORVELLO_FAKE_LG_TV, (dir / "first.log").string(), "accept"});
    runApplication(
        [&] {
            const std::string lg = "[data-appliance=lg]";
            openApplianceCard(lg);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(pairTelevision(lg, "10.231.9.11", "Living room TV"))
                << page("return document.querySelector(argument).innerText;", lg);
            std::string id;
            ASSERT_TRUE(pumpUntil([&] {
                const Json state = snapshot();
                for (const auto& device : state["devices"])
                    if (device.value("provider", "") == "lg") id = device.value("id", "");
                return !id.empty();
            }));
            EXPECT_EQ(bridge("device.edit", Json{{"id", id}, {"enabled", true}}).rfind("error", 0), std::string::npos);
            bridge("preferences.save",
                   Json{{"overviewLayout",
                         Json::array({{{"id", "device:" + id}, {"size", "large"}, {"hidden", false}}})}});
            ASSERT_TRUE(openSection("overview", "Overview"));
            const std::string tile = "[data-tile='device:" + id + "']";
            // The tile's [line under its title, badges, status line].
            const std::string linesOf =
                "const tile = document.querySelector(argument);"
                "return tile ? [tile.querySelector('.tile-sub-text')?.textContent ?? '',"
                " [...tile.querySelectorAll('.tile-sub .badge')].map((b) => b.textContent),"
                " tile.querySelector('.tile-status')?.textContent ?? ''] : null;";
            const std::string mute = tile + " [role=switch][aria-label='Mute of Living room TV']";
            ASSERT_TRUE(waitInPage("return document.querySelector(argument)?.disabled === false;", 30s, mute))
                << page("return document.body.innerText;");
            ASSERT_TRUE(click(mute));
            // The press settled, its note on the status line.
            ASSERT_TRUE(pumpUntil(
                [&] {
                    Json lines = pageJson(linesOf, tile);
                    if (!lines.is_array()) return false;
                    const std::string note = lines[2].get<std::string>();
                    return note.rfind("Confirmed", 0) == 0 || note.rfind("Sent", 0) == 0;
                },
                30s))
                << pageJson(linesOf, tile);
            const std::string earlier = pageJson(linesOf, tile)[2].get<std::string>();

            television.reset();
            television.emplace(0,
                               std::vector<std::string>{ORVELLO_FAKE_LG_TV, (dir / "second.log").string(), "accept"});
            const Json refused = Json::array({"Home · " + sentence, Json::array({"Unavailable"}), sentence});
            EXPECT_TRUE(pumpUntil([&] { return pageJson(linesOf, tile) == refused; }, 60s))
                << pageJson(linesOf, tile) << " after " << earlier;
            checkLightAndDark("overview-television-refused-after-a-press");
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// An LG television that answers every request 5 s late: the helper pairs it
// and reads it before it answers, and the card's answer waits for a whole
// refresh after that, while a refresh under way may already show the
// television paired. From the first frame in which the card reads
// "Connected", its note reads "Paired with Lounge.", whichever of that state
// and the answer reaches the page first, and stays.
TEST_F(CamerasWithTheHelperTest, ASlowTelevisionsCardSaysItIsPairedFromTheFirstFrameThatReadsItConnected) {
    if (!testsupport::enterPrivateNetwork()) return;
    PeerProgram television(0, {ORVELLO_FAKE_LG_TV, (dir / "tv.log").string(), "slow"});
    runApplication(
        [&] {
            const std::string lg = "[data-appliance=lg]";
            openApplianceCard(lg);
            if (HasFatalFailure()) return;
            // The card's state line and note in every frame from here on,
            // each change once.
            page(
                "window.__frames = [];"
                "const look = () => {"
                "  const card = document.querySelector(argument);"
                "  const now = [card.querySelector('.card-head .row-sub')?.textContent ?? '',"
                "               card.querySelector('.status-place')?.textContent ?? ''];"
                "  if (JSON.stringify(window.__frames.at(-1)) !== JSON.stringify(now)) window.__frames.push(now);"
                "  requestAnimationFrame(look);"
                "};"
                "look(); return true;",
                lg);
            ASSERT_TRUE(typeInto(lg + " input[name=address]", "10.231.9.11"));
            ASSERT_TRUE(typeInto(lg + " input[name=name]", "Lounge"));
            ASSERT_TRUE(click(lg + " button[type=submit]"));
            EXPECT_TRUE(
                waitInPage("const card = document.querySelector(argument);"
                           "return card.querySelector('.row-sub.connected')?.textContent === 'Connected' &&"
                           " !card.querySelector('.plain-list button').disabled;",
                           90s, lg))
                << page("return document.querySelector(argument).innerText;", lg);
            // Some frames more, the pairing over.
            pumpUntil([] { return false; }, 2s);
            const Json frames = pageJson("return window.__frames;");
            bool connected = false;
            for (const auto& frame : frames) {
                if (frame[0] != "Connected") continue;
                connected = true;
                EXPECT_EQ(frame[1], "Paired with Lounge.") << "a frame read Connected without it: " << frames.dump();
            }
            EXPECT_TRUE(connected) << frames.dump();
            EXPECT_EQ(frames.back(), Json::array({"Connected", "Paired with Lounge."})) << frames.dump();
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// A Fire TV that answers each of its shell commands 2.5 s late: every read of
// it (an enrolment's, a refresh's) takes seconds. Its card's line, its row
// and the sentence of its enrolment stay together in every state the page
// shows: while it is added, once added, and when it is removed while a
// refresh still reads it.
TEST_F(CamerasWithTheHelperTest, AFireTvThatAnswersLateKeepsItsCardRowAndSentenceTogetherWhenAddedAndRemoved) {
    if (!testsupport::enterPrivateNetwork()) return;
    PeerProgram fireTv(1, {ORVELLO_FAKE_FIRE_TV, (dir / "firetv.log").string(), "accept", "0", "2500"});
    runApplication(
        [&] {
            const std::string firetv = "[data-appliance=firetv]";
            openApplianceCard(firetv);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(
                waitInPage("return document.querySelector(argument + ' .card-head .row-sub')?.textContent ==="
                           " 'Not set up';",
                           60s, firetv))
                << page("return document.querySelector(argument).innerText;", firetv);
            // Every state of the card the page shows from now on: its line,
            // its rows' lines and its sentence.
            ASSERT_EQ(page("window.__fireTvStates = [];"
                           "const look = () => {"
                           "  const card = document.querySelector(argument);"
                           "  if (!card) return;"
                           "  const seen = JSON.stringify({"
                           "    line: card.querySelector('.card-head .row-sub')?.textContent ?? '',"
                           "    rows: [...card.querySelectorAll('.plain-list li .row-sub')].map((r) => r.textContent),"
                           "    note: card.querySelector('p.hint[role=status]')?.textContent ?? ''});"
                           "  if (window.__fireTvStates.at(-1) !== seen) window.__fireTvStates.push(seen);"
                           "};"
                           "new MutationObserver(look).observe(document.body,"
                           "  {subtree: true, childList: true, characterData: true, attributes: true});"
                           "look();"
                           "return true;",
                           firetv),
                      "true");

            ASSERT_TRUE(addFireTv(firetv, "10.231.9.12", "Bedroom", 90s))
                << page("return document.querySelector(argument).innerText;", firetv);
            EXPECT_EQ(lineAndRow(firetv), R"(["Connected","Connected"])");
            EXPECT_GT(screenshot("pages-connections-slow-fire-tv-added-light"), 8u);

            // Refresh, and Remove while the refresh still reads the Fire TV.
            const std::string refresh = ".connections .section-head .toolbar button";
            ASSERT_TRUE(click(refresh));
            testsupport::pumpDesktopFor(idle, 1600ms);
            ASSERT_TRUE(removeFireTv(firetv, "Bedroom"))
                << page("return document.querySelector(argument).innerText;", firetv);
            EXPECT_GT(screenshot("pages-connections-slow-fire-tv-removed-light"), 8u);
            // The refresh that read it before the removal ends, and the one
            // after it: neither brings its card back.
            EXPECT_TRUE(waitInPage("return document.querySelector(argument).textContent === 'Refresh';", 60s, refresh))
                << "the refresh did not answer";
            testsupport::pumpDesktopFor(idle, 3s);
            EXPECT_EQ(page("return document.querySelector(argument + ' .card-head .row-sub').textContent;", firetv),
                      "\"Not set up\"");

            // Whatever ran, the card's line told what its rows showed, and
            // the sentence of the Fire TV connected stood beside its row.
            Json states = pageJson("return window.__fireTvStates.map((s) => JSON.parse(s));");
            ASSERT_TRUE(states.is_array());
            EXPECT_GE(states.size(), 3u) << states.dump();
            for (const auto& state : states) {
                const std::string line = state["line"].get<std::string>();
                const Json& rows = state["rows"];
                bool connected = false;
                for (const auto& row : rows) connected = connected || row == "Connected";
                if (line == "Not reported yet") continue;
                std::string told = rows.empty() ? "Not set up" : connected ? "Connected" : "Set up, not reachable";
                EXPECT_EQ(line, told) << state.dump() << " among " << states.dump();
                if (state["note"] == "The Fire TV is connected.")
                    EXPECT_TRUE(connected) << "the sentence without its device: " << state.dump();
            }
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// A Home Assistant that answers its states 7 s late makes every refresh last
// some 14 s (its device list, then its readings), longer than the 12 s
// between timed refreshes, so another refresh is queued whenever one ends.
// A Fire TV added meanwhile is still told connected, beside its row, within
// the helper's pairing, the rest of the refresh under way and one whole
// refresh.
TEST_F(CamerasWithTheHelperTest, AFireTvAddedBesideAHomeAssistantSlowerThanTheTimedRefreshIsToldConnectedWithItsRow) {
    if (!testsupport::enterPrivateNetwork()) return;
    PeerProgram fireTv(1, {ORVELLO_FAKE_FIRE_TV, (dir / "firetv.log").string(), "accept"});
    fakes::FakeHomeAssistant server;
    runApplication(
        [&] {
            const std::string firetv = "[data-appliance=firetv]";
            // Two timed refreshes on, the slow ones follow each other.
            ASSERT_TRUE(besideASlowHome(server, 7s, 25s));

            ASSERT_TRUE(addFireTv(firetv, "10.231.9.12", "Bedroom", 75s))
                << "no answer within the pairing and two refreshes of some 14 s: "
                << page("return document.querySelector(argument).innerText;", firetv);
            EXPECT_EQ(lineAndRow(firetv), R"(["Connected","Connected"])");
            EXPECT_GT(screenshot("pages-connections-fire-tv-beside-slow-home-assistant-light"), 8u);
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// Names a broken paste gives, sent through the page bridge as the page's
// JSON writes them (the escape of a lone surrogate), and names that break
// their line or show nothing: the application (a device's settings) and the
// built helper (a camera, a Fire TV, the LG television) refuse each with the
// rule of names' sentence, never as an untrusted request or a body that is
// no JSON. The forms whose blank name takes a default say so, and refuse a
// pasted line separator before anything is sent.
TEST_F(CamerasWithTheHelperTest, ANameWithALoneSurrogateOrALineSeparatorGetsTheRuleOfNamesSentenceOnEverySide) {
    if (!testsupport::enterPrivateNetwork()) return;
    fakes::FakeHomeAssistant server;
    runApplication(
        [&] {
            const std::string firetv = "[data-appliance=firetv]";
            const std::string hall = openFireTvCardBesideHall(server);
            ASSERT_NE(hall, "");

            const std::string controls = " without control characters, such as tabs or line breaks.";
            struct Call {
                std::string method;
                std::string params;  // JSON text, as the page's JSON.stringify writes it
                std::string refusal;
            };
            const Call calls[] = {
                {"device.edit", R"({"id":")" + hall + R"(","name":"a\ud800b"})", "Enter a name" + controls},
                {"device.edit", R"({"id":")" + hall + R"(","name":"Hall\u2029lamp"})", "Enter a name" + controls},
                {"device.edit", R"({"id":")" + hall + R"(","room":"\u2800\u3164"})",
                 "Enter a room; it cannot be blank."},
                {"camera.addIP", R"({"host":"127.0.0.1","name":"\udc00"})", "Enter a camera name" + controls},
                {"firetv.add", R"({"ip":"10.231.9.12","name":"Bed\ud83droom"})", "Enter a device name" + controls},
                {"lg.connect", R"({"ip":"10.231.9.11","name":"Den\u2028TV"})", "Enter a television name" + controls},
                {"lg.connect", R"({"ip":"10.231.9.11","name":"\u2800"})",
                 "Enter a television name; it cannot be blank."},
            };
            for (const auto& call : calls) {
                SCOPED_TRACE(call.method + " " + call.params);
                EXPECT_EQ(page("try {"
                               "  await window.webkit.messageHandlers.orvello.postMessage(JSON.parse(argument));"
                               "  return 'answered';"
                               "} catch (e) { return e.message; }",
                               R"({"v":1,"method":")" + call.method + R"(","params":)" + call.params + "}"),
                          Json(call.refusal).dump());
            }
            Json state = snapshot();
            const Json* metadata = brindle::json::object(state["home"], "metadata");
            const Json* settings = metadata ? brindle::json::object(*metadata, hall) : nullptr;
            EXPECT_FALSE(settings && (settings->contains("name") || settings->contains("room"))) << *settings;
            EXPECT_EQ(state["cameras"], Json::array());
            for (const auto& device : state["devices"]) EXPECT_NE(device["provider"], "firetv") << device;
            for (const auto& device : state["devices"]) EXPECT_NE(device["provider"], "lg") << device;

            // The forms say which names may stay blank; a pasted line
            // separator is refused in the Fire TV's card as the helper
            // would refuse it.
            auto labelOf = [&](const std::string& field) {
                return page(
                    "const input = document.querySelector(argument);"
                    "return document.querySelector('label[for=\"' + input.id + '\"]').textContent;",
                    field);
            };
            EXPECT_EQ(labelOf(firetv + " input[name=name]"), "\"Name (optional)\"");
            EXPECT_EQ(labelOf("[data-appliance=lg] input[name=name]"), "\"Name (optional)\"");
            ASSERT_TRUE(typeInto(firetv + " input[name=address]", "10.231.9.12"));
            ASSERT_TRUE(pasteInto(firetv + " input[name=name]", "Bed\u2028room"));
            ASSERT_TRUE(click(firetv + " button[type=submit]"));
            ASSERT_TRUE(waitInPage("return !!document.querySelector(argument + ' .field-error');", 30s, firetv));
            EXPECT_EQ(page("return document.querySelector(argument + ' .field-error').textContent;", firetv),
                      Json("Enter a device name" + controls).dump());

            ASSERT_TRUE(openSection("cameras", "Cameras"));
            ASSERT_TRUE(click(".cameras .section-head .button.primary"));  // Add camera
            ASSERT_TRUE(waitInPage("return !!document.querySelector('dialog[open] #add-camera-form');"));
            EXPECT_EQ(labelOf("#add-camera-form input[name=name]"), "\"Name (optional)\"");
            EXPECT_EQ(problems(), "[]");
        },
        withBuiltHelper());
}

// The Discovery section over a small catalogue in the pages' folder (the
// build ships none): its broadcasts are listed, and the chosen ones open in
// the Discovery window, one card each. The players' site is not reached: the
// test runs in a network namespace of its own.
TEST_F(PagesTest, TheDiscoverySectionListsTheCatalogueAndOpensTheChosenBroadcastsInTheirWindow) {
    if (!testsupport::enterPrivateNetwork()) return;
    fs::path resources = dir / "Resources";
    fs::create_directories(resources);
    fs::copy(pagestest::kWeb, resources / "Web", fs::copy_options::recursive);
    auto broadcast = [](const std::string& id, const std::string& name, const std::string& video) {
        return Json{{"id", id},
                    {"name", name},
                    {"location", "Harbour town"},
                    {"operator", "Port authority"},
                    {"sourceUrl", "https://operator.example/" + id},
                    {"videoId", video}};
    };
    brindle::files::writeAtomic(
        orvello::discoveryCatalogueFile(resources),
        Json::array({broadcast("harbour", "Harbour", "AAAAAAAAAAA"), broadcast("square", "Town square", "BBBBBBBBBBB"),
                     broadcast("beach", "Beach", "CCCCCCCCCCC")})
            .dump());
    runApplication(
        [&] {
            ASSERT_TRUE(openSection("discovery", "Discovery"));
            ASSERT_TRUE(waitInPage("return document.querySelectorAll('.discovery .member').length === 3;", 30s))
                << page("return document.body.innerText;");
            ASSERT_TRUE(click("#broadcast-harbour"));
            ASSERT_TRUE(click("#broadcast-beach"));
            ASSERT_TRUE(
                waitInPage("return document.querySelector('.discovery .section-head button').textContent ==="
                           " 'Open 2 broadcasts';"));
            checkLightAndDark("discovery-catalogue");
            ASSERT_TRUE(click(".discovery .section-head button"));
            WebKitWebView* window = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                return (window = pagestest::webViewOf("Orvello \u2014 Discovery")) != nullptr;
            })) << "no Discovery window opened; the page shows: "
                << page("return document.body.innerText;");
            EXPECT_EQ(problems(), "[]");
            view = window;
            EXPECT_TRUE(waitInPage("return document.querySelectorAll('main article').length === 2;", 30s))
                << page("return document.body.innerHTML;");
            EXPECT_EQ(pageJson("return [...document.querySelectorAll('main article h2')].map((h) => h.textContent);"),
                      Json::array({"Harbour", "Beach"}));
            EXPECT_GT(screenshot("pages-discovery-window"), 8u);
        },
        {}, resources);
}

}  // namespace
