// A window's page made anew, in the real application (pages_fixture.h) with
// the fake Home Assistant: loaded again (as a reload does), or after its web
// process ended (as a crash or the out-of-memory killer ends it), it shows
// the home as it is now from its first frame, never the home of the
// window's start; a page whose process ended comes back by itself, says so
// once at the window's foot, and is used as before (a right-click on it
// shows no browser menu). The main window's process (which the quick
// panel's page shares) and a camera window's are ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "app/web/native_web_host.h"
#include "core/runtime/crypto.h"
#include "tests/app/pages/end_to_end/pages_fixture.h"
#include "tests/fakes/fake_home_assistant.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using orvello::NativeWebHost;
using pagestest::dimmableLight;
using pagestest::PagesTest;

// Run at the start of every document of the view: notes in window.__samples
// what the page shows at each change of its document and at each frame,
// from its first: the overview's tiles (name, room and whether the switch
// is on), whether it shows "No devices yet", and the notes at the window's
// foot. A sample is noted when it differs from the one before.
constexpr const char* kSampler = R"JS(
window.__samples = [];
(() => {
  const sample = () => {
    const tiles = [...document.querySelectorAll('.overview .tile')].map((tile) => [
      tile.querySelector('h3')?.textContent ?? '',
      (tile.querySelector('.tile-sub')?.textContent ?? '').split(' · ')[0],
      tile.querySelector('[role=switch]')?.getAttribute('aria-checked') ?? '',
    ]);
    const notes = [...document.querySelectorAll('.toast-text')].map((note) => note.textContent);
    const empty = [...document.querySelectorAll('.empty-state')].some((e) => e.textContent.includes('No devices yet'));
    const text = JSON.stringify({ tiles, notes, empty });
    if (window.__samples[window.__samples.length - 1] !== text) window.__samples.push(text);
  };
  new MutationObserver(sample).observe(document, { subtree: true, childList: true, attributes: true,
                                                   characterData: true });
  const frame = () => { sample(); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
})();
)JS";

class PageRestartTest : public PagesTest {
protected:
    static void sampleEveryLoad(WebKitWebView* target) {
        WebKitUserScript* script =
            webkit_user_script_new(kSampler, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(target), script);
        webkit_user_script_unref(script);
    }

    // The samples of the main window's page since its load.
    Json samples() {
        Json out = Json::array();
        for (const auto& text : pageJson("return window.__samples ?? [];"))
            out.push_back(Json::parse(text.get<std::string>()));
        return out;
    }

    // Waits for the main window's page, loaded anew, to show its overview
    // with both tiles.
    bool overviewBack() {
        return waitInPage(
            "return document.readyState === 'complete' && Array.isArray(window.__samples) &&"
            " document.querySelectorAll('.overview .tile').length === 2;",
            90s);
    }

    // Every sample shows the home as it is (`tiles`, each [name, room,
    // switch]): no "No devices yet", no tile that is not one of them. The
    // faults, as text.
    static std::string pastShown(const Json& sampled, const Json& tiles) {
        std::string faults;
        for (const auto& sample : sampled) {
            bool past = sample["empty"] == true;
            for (const auto& tile : sample["tiles"])
                if (std::find(tiles.begin(), tiles.end(), tile) == tiles.end()) past = true;
            if (past) faults += "\n  " + sample.dump();
        }
        return faults;
    }

    // The notes shown at the foot over `sampled`, each counted once per
    // coming.
    static std::map<std::string, int> notesCome(const Json& sampled) {
        std::map<std::string, int> come;
        std::set<std::string> before;
        for (const auto& sample : sampled) {
            std::set<std::string> now;
            for (const auto& note : sample["notes"]) now.insert(note.get<std::string>());
            for (const auto& note : now)
                if (!before.contains(note)) ++come[note];
            before = now;
        }
        return come;
    }
};

// The home changes after the start (a light renamed and moved, another
// switched on through a sent command, the first read of the source): the
// main window's page reloaded, then its web process ended; a camera
// window's web process ended.
TEST_F(PageRestartTest, APageMadeAnewShowsTheHomeOfNowFromItsFirstFrameAndOneWhoseProcessEndedComesBackAndSaysSo) {
    fakes::FakeHomeAssistant server;
    server.setStates(Json::array({dimmableLight("light.hall", "Hall"), dimmableLight("light.desk", "Desk")}));
    runApplication([&] {
        const std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        ASSERT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        std::map<std::string, std::string> ids;
        ASSERT_TRUE(pumpUntil([&] {
            ids.clear();
            const Json state = snapshot();
            for (const auto& device : state["devices"]) ids[device.value("name", "")] = device.value("id", "");
            return ids.size() == 2;
        })) << "the server's two lights did not come";
        for (const auto& [name, id] : ids)
            ASSERT_EQ(bridge("device.edit", Json{{"id", id}, {"enabled", true}}).rfind("error", 0), std::string::npos)
                << name;
        ASSERT_EQ(bridge("device.edit", Json{{"id", ids["Desk"]}, {"name", "Reading lamp"}, {"room", "Study"}})
                      .rfind("error", 0),
                  std::string::npos);
        const std::string sent = bridge("command", Json{{"deviceId", ids["Hall"]},
                                                        {"action", "power"},
                                                        {"value", true},
                                                        {"requestId", brindle::crypto::uuid4()}});
        ASSERT_EQ(sent.rfind("error", 0), std::string::npos) << sent;
        // The home of now, as the page shows it once settled.
        const Json now =
            Json::array({Json::array({"Hall", "Home", "true"}), Json::array({"Reading lamp", "Study", "false"})});
        const std::string settled =
            "const tiles = [...document.querySelectorAll('.overview .tile')].map((tile) => ["
            "  tile.querySelector('h3').textContent, tile.querySelector('.tile-sub').textContent.split(' · ')[0],"
            "  tile.querySelector('[role=switch]')?.getAttribute('aria-checked') ?? '']);"
            "return JSON.stringify(tiles.sort()) === argument;";
        ASSERT_TRUE(waitInPage(settled, 60s, now.dump()))
            << page("return document.querySelector('.overview').innerText;");
        sampleEveryLoad(view);

        // A reload: from its first frame the page shows the home of now.
        webkit_web_view_reload(view);
        ASSERT_TRUE(overviewBack()) << "the page did not come back after its reload: "
                                    << page("return document.body.innerText;");
        ASSERT_TRUE(waitInPage(settled, 30s, now.dump()));
        Json sampled = samples();
        EXPECT_EQ(pastShown(sampled, now), "") << "shown after the reload";
        EXPECT_EQ(notesCome(sampled).count(NativeWebHost::kRestartedNotice), 0u);

        // The main window's web process ends (the quick panel's page lives
        // in it too): the page comes back by itself, with the home of now,
        // and says so once.
        ASSERT_EQ(page("window.__samples = null; return true;"), "true");  // the old page's
        const auto mainProcesses = testsupport::webProcesses();
        ASSERT_EQ(mainProcesses.size(), 1u) << "not one web process for the main window and the quick panel";
        ASSERT_EQ(::kill(*mainProcesses.begin(), SIGKILL), 0);
        ASSERT_TRUE(overviewBack()) << "the main window's page did not come back after its process ended";
        ASSERT_TRUE(waitInPage("return window.__samples.some((s) => JSON.parse(s).notes.includes(argument));", 30s,
                               NativeWebHost::kRestartedNotice))
            << "the page did not say it was restarted: " << page("return window.__samples;");
        EXPECT_GT(screenshot("pages-restarted-main-light"), 8u);
        sampled = samples();
        EXPECT_EQ(pastShown(sampled, now), "") << "shown after the process ended";
        EXPECT_EQ(notesCome(sampled)[NativeWebHost::kRestartedNotice], 1);
        WebKitWebView* panel = pagestest::webViewShowing("menu/index.html");
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(pumpUntil([&] {
            return testsupport::runPageScript(
                       idle, panel,
                       "return document.readyState === 'complete' && "
                       "window.__ORVELLO_BOOT__?.notice === argument &&"
                       " JSON.stringify(window.__ORVELLO_BOOT__.devices.map((d) => d.name).sort())"
                       " === '[\"Hall\",\"Reading lamp\"]';",
                       NativeWebHost::kRestartedNotice) == "true";
        })) << "the quick panel's page did not come back with the home of now";
        // The page is used as before; a right-click on a tile shows no
        // browser menu (no Reload there to make the page anew).
        auto tile = centreOf(".overview .tile h3");
        ASSERT_TRUE(tile);
        auto menu = testsupport::contextMenuAt(idle, view, tile->first, tile->second);
        EXPECT_FALSE(menu) << "a menu of " << menu->size() << " entries over a tile";
        ASSERT_TRUE(openSection("cameras", "Cameras")) << "the sidebar does not answer after the restart";
        EXPECT_EQ(problems(), "[]");

        // A camera window's own web process ends: it comes back, says so,
        // and takes a choice.
        const auto known = testsupport::webProcesses();
        ASSERT_EQ(bridge("cameras.openWindow", Json::object()), "{}");
        WebKitWebView* camera = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (camera = pagestest::webViewOf("Orvello \u2014 Cameras")) != nullptr; }))
            << "no camera window opened";
        WebKitWebView* mainView = std::exchange(view, camera);
        ASSERT_TRUE(waitInPage("return document.readyState === 'complete' && !!window.orvello;"));
        std::set<pid_t> added;
        ASSERT_TRUE(pumpUntil([&] {
            added.clear();
            for (pid_t pid : testsupport::webProcesses())
                if (!known.contains(pid)) added.insert(pid);
            return added.size() == 1;
        })) << "not one web process of the camera window's own";
        sampleEveryLoad(camera);
        ASSERT_EQ(::kill(*added.begin(), SIGKILL), 0);
        ASSERT_TRUE(
            waitInPage("return document.readyState === 'complete' && Array.isArray(window.__samples) &&"
                       " window.__samples.some((s) => JSON.parse(s).notes.includes(argument));",
                       90s, NativeWebHost::kRestartedNotice))
            << "the camera window did not come back saying so";
        const Json choice = pageJson(
            "const select = [...document.querySelectorAll('select')].find("
            "  (s) => document.querySelector(`label[for='${s.id}']`)?.textContent === 'Picture');"
            "if (!select) return null;"
            "const other = [...select.options].find((o) => !o.selected);"
            "return ['#' + select.id, other.textContent];");
        ASSERT_TRUE(choice.is_array()) << "no Picture choice in the camera window";
        const std::string before = snapshot()["home"]["preferences"].value("cameraImageFit", "");
        ASSERT_TRUE(chooseOption(choice[0].get<std::string>(), choice[1].get<std::string>()));
        EXPECT_TRUE(pumpUntil([&] { return snapshot()["home"]["preferences"].value("cameraImageFit", "") != before; }))
            << "the camera window's choice did not reach the home";
        view = mainView;
        EXPECT_EQ(problems(), "[]");
    });
}

}  // namespace
