// Click-to-shown in the main window's overview: the application as the
// orvello executable runs it (its GTK windows and web views, the home model
// on a fresh home folder) with a fake Home Assistant of DEVICES lights, every
// light enabled. Each click presses a light's power switch with the pointer
// (a GDK event, as the desktop delivers it) and lasts until the page has
// drawn the frame that shows the command's answer on that light's tile:
// the road through the bridge, the home model and Home Assistant and back,
// and whatever the page has to read and draw before it (every state the
// host pushes whole).
//
// Usage: bench_pages DEVICES CLICKS
// Prints one line a click, "<devices> <milliseconds>", after one warm-up
// click; exits 2 when the application or the page does not come up.
// Runs on a headless display with a private session bus and keyring
// (tests/support/with-keyring.sh and with-display.sh; see run.sh).
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/companions/companion_supervisor.h"
#include "app/desktop/desktop_application.h"
#include "app/model/device_identifier.h"
#include "app/model/home_model.h"
#include "app/storage/home_database.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/support/web_view_driver.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using namespace std::chrono_literals;

// Notes, for each click on a tile, the time from the click until the frame
// that shows a new answer on that tile (window.__clicks, milliseconds).
constexpr const char* kWatchClicks = R"JS(
window.__clicks = [];
let pending = null;
document.addEventListener('click', (event) => {
  const tile = event.target.closest('[data-tile]');
  if (!tile) return;
  for (const old of tile.querySelectorAll('.tile-status')) old.dataset.old = '1';
  pending = {tile: tile.dataset.tile, at: performance.now()};
}, true);
new MutationObserver(() => {
  if (!pending) return;
  const tile = document.querySelector(`[data-tile="${CSS.escape(pending.tile)}"]`);
  if (!tile || !tile.querySelector('.tile-status:not([data-old])')) return;
  const at = pending.at;
  pending = null;
  requestAnimationFrame(() => window.__clicks.push(performance.now() - at));
}).observe(document.body, {subtree: true, childList: true});
return true;
)JS";

WebKitWebView* mainWebView() {
    WebKitWebView* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item && !found; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* title = gtk_window_get_title(window);
        if (!title || std::string(title) != "Orvello" || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        std::function<void(GtkWidget*)> search = [&](GtkWidget* widget) {
            if (found) return;
            if (WEBKIT_IS_WEB_VIEW(widget)) {
                found = WEBKIT_WEB_VIEW(widget);
            } else if (GTK_IS_CONTAINER(widget)) {
                GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
                for (GList* child = children; child; child = child->next) search(GTK_WIDGET(child->data));
                g_list_free(children);
            }
        };
        search(GTK_WIDGET(window));
    }
    g_list_free(all);
    return found;
}

struct Bench {
    int devices = 0;
    int clicks = 0;
    boost::asio::io_context idle;
    WebKitWebView* view = nullptr;
    fakes::FakeHomeAssistant* server = nullptr;
    std::vector<double> times;
    bool ok = false;

    std::string page(const std::string& body, const std::string& argument = "") {
        return testsupport::runPageScript(idle, view, body, argument);
    }
    bool waitInPage(const std::string& condition, std::chrono::seconds limit, const std::string& argument = "") {
        return testsupport::pumpDesktopUntil(
            idle, [&] { return page(condition, argument) == "true"; }, limit);
    }
    bool fail(const std::string& what) {
        std::fprintf(stderr, "bench_pages: %s\n", what.c_str());
        return false;
    }

    // The centre of the power switch of the `index`th tile in view.
    std::optional<std::pair<double, double>> switchOf(int index) {
        auto at = brindle::json::parse(
            page("const switches = [...document.querySelectorAll('.canvas .tile [role=switch]')].filter((s) => {"
                 "  const box = s.getBoundingClientRect(); return box.top > 0 && box.bottom < innerHeight; });"
                 "const target = switches[Number(argument) % switches.length];"
                 "if (!target) return null;"
                 "const box = target.getBoundingClientRect();"
                 "return {x: box.left + box.width / 2, y: box.top + box.height / 2};",
                 std::to_string(index)));
        if (!at || !at->is_object()) return std::nullopt;
        return std::pair{(*at)["x"].get<double>(), (*at)["y"].get<double>()};
    }

    bool run() {
        if (!testsupport::pumpDesktopUntil(
                idle, [&] { return (view = mainWebView()) != nullptr; }, 120s))
            return fail("the main window did not open");
        if (!waitInPage("return !!document.querySelector('.shell .section-head h1');", 120s))
            return fail("the main page did not show");
        std::string connected = page(
            "return await window.webkit.messageHandlers.orvello.postMessage({v: 1, method: 'homeassistant.connect',"
            " params: {url: argument, token: 'test-token'}}).then(() => 'ok', (e) => e.message);",
            server->baseUrl());
        if (connected != "\"ok\"") return fail("Home Assistant did not connect: " + connected);
        // Every light enabled, on the overview, at rest.
        if (!waitInPage("const state = await window.webkit.messageHandlers.orvello.postMessage("
                        "{v: 1, method: 'snapshot', params: {}});"
                        "return state.devices.length === Number(argument) &&"
                        " state.devices.every((d) => d.enabled === true) &&"
                        " document.querySelectorAll('.canvas .tile [role=switch]:not([disabled])').length > 3;",
                        300s, std::to_string(devices)))
            return fail("the lights did not all arrive enabled");
        page(kWatchClicks);
        testsupport::pumpDesktopFor(idle, 2s);
        for (int click = 0; click <= clicks; ++click) {
            auto at = switchOf(click);
            if (!at) return fail("no switch to click");
            for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
                testsupport::sendPointer(view, type, at->first, at->second, type == GDK_BUTTON_RELEASE);
            if (!waitInPage("return window.__clicks.length === Number(argument);", 60s, std::to_string(click + 1)))
                return fail("a click's answer was not shown");
            // Whatever the command set going settles before the next click.
            testsupport::pumpDesktopFor(idle, 1500ms);
        }
        auto all = brindle::json::parse(page("return window.__clicks;"));
        if (!all || !all->is_array()) return fail("no times");
        for (std::size_t i = 1; i < all->size(); ++i) times.push_back((*all)[i].get<double>());
        return true;
    }
};

Json lights(int count) {
    Json states = Json::array();
    for (int i = 0; i < count; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "light.lamp_%04d", i);
        states.push_back({{"entity_id", id},
                          {"state", "off"},
                          {"attributes",
                           {{"friendly_name", std::string("Lamp ") + (id + 11)},
                            {"supported_color_modes", {"brightness"}},
                            {"color_mode", "brightness"}}}});
    }
    return states;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_pages DEVICES CLICKS\n");
        return 2;
    }
    Bench bench;
    bench.devices = std::atoi(argv[1]);
    bench.clicks = std::atoi(argv[2]);
    if (bench.devices < 1 || bench.clicks < 1) return 2;

    char folder[] = "/tmp/orvello-bench-pages-XXXXXX";
    if (!mkdtemp(folder)) return 2;
    const fs::path home = fs::path(folder) / "home";
    fs::create_directories(home);
    setenv("ORVELLO_APP_DATA", home.c_str(), 1);
    unsetenv("ORVELLO_REMEMBER_HOME");

    fakes::FakeHomeAssistant server;
    Json states = lights(bench.devices);
    server.setStates(states);
    std::map<std::string, std::string> areas;
    for (const auto& state : states) {
        std::string id = state["entity_id"];
        areas[id] = "Room " + std::to_string(std::stoi(id.substr(11)) % 25 + 1);
    }
    server.setAreas(areas);
    bench.server = &server;

    // Every light enabled from the start, as a home in daily use has them.
    {
        Json metadata = Json::object();
        for (const auto& state : states)
            metadata[orvello::stableDeviceId("homeassistant", state["entity_id"].get<std::string>())] = {
                {"enabled", true}};
        orvello::HomeDatabase store(home / orvello::HomeModel::kStoreFile);
        store.write("home", Json{{"name", "Bench home"},
                                 {"metadata", metadata},
                                 {"groups", Json::array()},
                                 {"preferences", {{"appearance", "light"}, {"density", "comfortable"}}}});
    }

    int status = 0;
    {
        orvello::HomeModel::Builders model;
        // No companion starts: the camera helper would take its fixed port.
        model.runtime = [](brindle::Executor executor, const fs::path& runtime) {
            return std::make_shared<orvello::CompanionSupervisor>(std::move(executor), runtime,
                                                                  orvello::RuntimeSettings{});
        };
        orvello::DesktopApplication application({}, std::move(model));
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* bench = static_cast<Bench*>(data);
                bench->ok = bench->run();
                ::raise(SIGTERM);
                return G_SOURCE_REMOVE;
            },
            &bench);
        status = application.run(std::nullopt);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (!bench.ok || status != 0) return 2;
    for (double time : bench.times) std::printf("%d %.1f\n", bench.devices, time);
    return 0;
}
