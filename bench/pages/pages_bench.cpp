// A person's roads through the main window, timed by the clock that person
// sees: the application as the orvello executable runs it (its GTK windows
// and web views, the home model on a fresh home folder) with a fake Home
// Assistant of DEVICES lights, none enabled yet. Input arrives as GDK
// events, as the desktop delivers it; a road's time runs from the input
// event (the page's pointerdown, whose time stamp is the event's) until the
// frame that shows its result has been drawn (the first task after the
// frame's style, layout and paint):
//
//   enable    the overview's "Enable all DEVICES" pressed with the pointer,
//             until the offer has gone (every light enabled, in the state
//             the page holds); told as the time per light. It runs first,
//             once a start, and leaves every light enabled for the others;
//   switch    a light's power switch on the overview pressed with the
//             pointer, until its tile shows the device's confirmed new
//             state (the road through the bridge, the home model and Home
//             Assistant and back, and the host's push of the whole state);
//   devices, overview, rooms
//             a sidebar entry pressed, until the section shows its content
//             (Overview is opened from Devices and from Rooms);
//   frame-overview, frame-devices
//             the frames (the time between one frame and the next) while
//             the wheel scrolls the section down, one notch every 30 ms.
//
// With --bare, the reference of the scroll instead, with no application
// code: a bare WebKitGTK view of the main window's size (1280 x 820, with
// WebKit's own settings, as the application's views have them) showing a
// plain grid of CARDS cards, each a title, a line and a switch, in a scrolling
// area that fills the view; the wheel scrolls it twice as above (as many
// frames as the application's two scrolls), which is what the platform
// takes to scroll such a grid on this machine at this time:
//
//   frame-bare
//             the frames while the wheel scrolls the grid down, one notch
//             every 30 ms.
//
// Usage: bench_pages DEVICES ROUNDS
//        bench_pages --bare CARDS
// Prints one line a measurement, "<devices> <road> <milliseconds>", after
// one warm-up of each road but "enable": one enabling of every light, ROUNDS
// switch presses, ROUNDS openings of each
// section (2 x ROUNDS of Overview), and the frames of one scroll through
// each of the two sections. Exits 2 when the application or the page does
// not come up or a road does not end. Runs on a headless display with a
// private session bus and keyring (tests/support/with-keyring.sh and
// with-display.sh; see run.sh).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/desktop/bench_application.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/support/web_view_driver.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;

// The page's side of the measurements (window.__bench):
// - arm(goal) names what the next pointerdown waits for ({road: "switch",
//   tile, checked} or {road: "section", title, content}); `done` gets, for
//   each, the milliseconds from that event until the frame that shows it;
//   settled(count) resolves with the last of them once `done` holds `count`
//   (the bench waits for it without asking the page again and again);
// - watchFrames() starts noting every frame's time and every wheel event's;
//   frames() ends it and answers the frames that began between the first
//   wheel event and 300 ms after the last, as the times since the frame
//   before (milliseconds).
constexpr const char* kWatch = R"JS(
const bench = window.__bench = {done: [], armed: null, frameTimes: [], wheels: [], watching: false};
let pending = null;
let waiting = [];
const record = (time) => {
  bench.done.push(time);
  const ready = waiting.filter((waiter) => bench.done.length >= waiter.count);
  waiting = waiting.filter((waiter) => bench.done.length < waiter.count);
  for (const waiter of ready) waiter.resolve(time);
};
bench.settled = (count) => new Promise((resolve) => {
  if (bench.done.length >= count) resolve(bench.done[count - 1]);
  else waiting.push({count, resolve});
});
const shows = {
  enable: () => !document.querySelector('.enable-offer'),
  // The value asked shows at once, marked as not yet reported: the road
  // ends once the switch shows it as the device reports it.
  switch: (goal) => {
    const control = document.querySelector(`[data-tile="${CSS.escape(goal.tile)}"] [role=switch]`);
    return control?.getAttribute('aria-checked') === goal.checked && !control.classList.contains('unconfirmed');
  },
  section: (goal) => document.getElementById('section-title')?.textContent === goal.title &&
    document.querySelector(goal.content) !== null,
};
const settle = () => {
  if (!pending || !shows[pending.road](pending)) return;
  const at = pending.at;
  pending = null;
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => record(performance.now() - at);
    channel.port2.postMessage(null);
  });
};
document.addEventListener('pointerdown', (event) => {
  if (!bench.armed) return;
  pending = {...bench.armed, at: event.timeStamp};
  bench.armed = null;
  settle();
}, true);
new MutationObserver(settle).observe(document.body,
  {subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['aria-checked', 'class']});
bench.arm = (goal) => { bench.armed = goal; };
document.addEventListener('wheel', (event) => { if (bench.watching) bench.wheels.push(event.timeStamp); },
  {capture: true, passive: true});
bench.watchFrames = () => {
  bench.frameTimes = [];
  bench.wheels = [];
  bench.watching = true;
  const tick = (time) => {
    if (!bench.watching) return;
    bench.frameTimes.push(time);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};
bench.frames = () => {
  bench.watching = false;
  const times = bench.frameTimes;
  if (!bench.wheels.length) return [];
  const from = bench.wheels[0];
  const to = bench.wheels[bench.wheels.length - 1] + 300;
  const frames = [];
  for (let i = 1; i < times.length; i++)
    if (times[i] > from && times[i - 1] < to) frames.push(times[i] - times[i - 1]);
  return frames;
};
return true;
)JS";

// A section's title and what shows once its content is there.
struct Section {
    const char* road;
    const char* title;
    const char* content;
};
constexpr Section kDevices{"devices", "Devices", ".device-list .device-row"};
constexpr Section kOverview{"overview", "Overview", ".canvas .tile"};
constexpr Section kRooms{"rooms", "Rooms", ".card.room"};

// The reference page: `cards` plain cards in a grid, in a scrolling area
// ("content", as the application's sections scroll) that fills the view.
std::string bareGrid(int cards) {
    std::string html = R"HTML(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; font: 14px/1.4 sans-serif; color: #1c2330; background: #f4f5f7; }
#content { height: 100%; overflow-y: auto; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(240px, 1fr)); gap: 12px; padding: 24px; }
.card { display: flex; flex-direction: column; gap: 6px; padding: 16px; border: 1px solid #d5d9e0;
  border-radius: 12px; background: #fff; }
.card h3 { margin: 0; font-size: 15px; }
.card p { margin: 0 0 8px; color: #5b6472; font-size: 13px; }
.switch { position: relative; width: 40px; height: 22px; border: 0; border-radius: 11px; background: #c8ccd3; }
.switch::after { content: ''; position: absolute; top: 3px; left: 3px; width: 16px; height: 16px;
  border-radius: 50%; background: #fff; }
</style></head><body><div id="content"><div class="grid">)HTML";
    for (int card = 0; card < cards; ++card) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", card);
        html += std::string("<div class=\"card\"><h3>Lamp ") + number + "</h3><p>Room " +
                std::to_string(card % 25 + 1) +
                "</p><button class=\"switch\" role=\"switch\" aria-checked=\"false\" aria-label=\"Lamp " + number +
                "\"></button></div>";
    }
    return html + "</div></div></body></html>";
}

struct Bench {
    int devices = 0;
    int rounds = 0;
    WebKitWebView* view = nullptr;
    fakes::FakeHomeAssistant* server = nullptr;
    std::vector<std::pair<std::string, double>> results;

    // The desktop runs as in the application's own main loop (asleep until
    // something is due): nothing of the bench's adds to what it measures.
    std::string page(const std::string& body, const std::string& argument = "") {
        auto outcome = testsupport::startPageScript(view, body, argument);
        if (!testsupport::waitDesktopUntil([&] { return outcome->done; }, 60s))
            return "error: the page's script did not end";
        return outcome->text;
    }
    std::optional<Json> pageJson(const std::string& body, const std::string& argument = "") {
        return brindle::json::parse(page(body, argument));
    }
    bool waitInPage(const std::string& condition, std::chrono::seconds limit, const std::string& argument = "") {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (page(condition, argument) != "true") {
            if (std::chrono::steady_clock::now() > deadline) return false;
            testsupport::waitDesktopFor(100ms);
        }
        return true;
    }
    bool fail(const std::string& what) {
        std::fprintf(stderr, "bench_pages (%d lights): %s\n", devices, what.c_str());
        return false;
    }
    // Whatever the last road set going settles before the next.
    void rest() { testsupport::waitDesktopFor(1500ms); }

    // The centre of the element the script's value names ({x, y}), if any.
    std::optional<std::pair<double, double>> pointOf(const std::string& script, const std::string& argument = "") {
        auto at = pageJson(script, argument);
        if (!at || !at->is_object()) return std::nullopt;
        return std::pair{(*at)["x"].get<double>(), (*at)["y"].get<double>()};
    }

    void press(std::pair<double, double> at) {
        for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
            testsupport::sendPointer(view, type, at.first, at.second, type == GDK_BUTTON_RELEASE);
    }

    // Presses at `at` with `goal` armed, and waits until the page has timed
    // it; its time, or nothing when it did not come.
    std::optional<double> timedPress(std::pair<double, double> at, const Json& goal) {
        auto before = pageJson("return window.__bench.done.length;");
        if (!before || !before->is_number()) return std::nullopt;
        page("window.__bench.arm(JSON.parse(argument)); return true;", goal.dump());
        press(at);
        auto done =
            pageJson("return await window.__bench.settled(Number(argument));", std::to_string(before->get<int>() + 1));
        if (!done || !done->is_number()) return std::nullopt;
        return done->get<double>();
    }

    // Presses the power switch of the `index`th tile in view; the time
    // until its tile shows the new state.
    std::optional<double> pressSwitch(int index) {
        auto target = pageJson(
            "const switches = [...document.querySelectorAll('.canvas .tile [role=switch]:not([disabled])')]"
            "  .filter((s) => { const box = s.getBoundingClientRect();"
            "    return box.top > 0 && box.bottom < innerHeight; });"
            "const target = switches[Number(argument) % switches.length];"
            "if (!target) return null;"
            "const box = target.getBoundingClientRect();"
            "return {x: box.left + box.width / 2, y: box.top + box.height / 2,"
            "  tile: target.closest('[data-tile]').dataset.tile,"
            "  checked: target.getAttribute('aria-checked') === 'true' ? 'false' : 'true'};",
            std::to_string(index));
        if (!target || !target->is_object()) return std::nullopt;
        return timedPress({(*target)["x"].get<double>(), (*target)["y"].get<double>()},
                          Json{{"road", "switch"}, {"tile", (*target)["tile"]}, {"checked", (*target)["checked"]}});
    }

    // Presses the overview's "Enable all"; the time per light until the
    // offer has gone.
    std::optional<double> enableAll() {
        auto at = pointOf(
            "const button = document.querySelector(\".overview [data-offer='homeassistant'] .button.primary\");"
            // The count as the pages write it ("2,000"): only its digits
            // are compared, so a change of separator leaves the road whole.
            "const count = /^Enable all ([\\d,.\\s\\u202f]+)$/.exec(button ? button.textContent.trim() : '');"
            "if (!count || count[1].replace(/\\D/g, '') !== argument) return null;"
            "const box = button.getBoundingClientRect();"
            "return {x: box.left + box.width / 2, y: box.top + box.height / 2};",
            std::to_string(devices));
        if (!at) return std::nullopt;
        page("window.__bench.arm({road: 'enable'}); return true;");
        press(*at);
        // Before the light edits were cheap, 2,000 of them took a quarter
        // of an hour: a run that has not ended after ten minutes failed.
        if (!waitInPage("return window.__bench.done.length === 1;", 600s)) return std::nullopt;
        auto done = pageJson("return window.__bench.done[0];");
        if (!done || !done->is_number()) return std::nullopt;
        return done->get<double>() / devices;
    }

    // Presses the sidebar entry of `section`; the time until it shows.
    std::optional<double> open(const Section& section) {
        auto at = pointOf(
            "const entry = document.querySelector(`.sidebar-entry[data-section=\"${argument}\"]`);"
            "if (!entry) return null;"
            "const box = entry.getBoundingClientRect();"
            "return {x: box.left + box.width / 2, y: box.top + box.height / 2};",
            section.road);
        if (!at) return std::nullopt;
        return timedPress(*at, Json{{"road", "section"}, {"title", section.title}, {"content", section.content}});
    }

    // Scrolls the open section down with the wheel over its content, one
    // notch every 30 ms; the frames' times, or nothing when it did not move.
    std::optional<std::vector<double>> scroll(int notches) {
        auto at = pointOf(
            "const box = document.getElementById('content').getBoundingClientRect();"
            "return {x: box.left + box.width / 2, y: box.top + box.height / 2};");
        if (!at) return std::nullopt;
        page("window.__bench.watchFrames(); return true;");
        testsupport::waitDesktopFor(200ms);
        for (int notch = 0; notch < notches; ++notch) {
            testsupport::sendWheel(view, at->first, at->second, true);
            testsupport::waitDesktopFor(30ms);
        }
        testsupport::waitDesktopFor(500ms);
        auto frames = pageJson("return window.__bench.frames();");
        // Down by 1,000 pixels at least, or to the end of a shorter page.
        auto moved = page(
            "const content = document.getElementById('content');"
            "return content.scrollTop >= Math.min(1000, content.scrollHeight - content.clientHeight);");
        if (!frames || !frames->is_array() || frames->empty() || moved != "true") return std::nullopt;
        std::vector<double> times;
        for (const auto& frame : *frames) times.push_back(frame.get<double>());
        return times;
    }

    bool note(const std::string& road, std::optional<double> time, bool warmUp) {
        if (!time) return fail("the road \"" + road + "\" did not end");
        if (!warmUp) results.emplace_back(road, *time);
        return true;
    }

    bool run() {
        if (!testsupport::waitDesktopUntil([&] { return (view = benchapp::mainWebView()) != nullptr; }, 120s))
            return fail("the main window did not open");
        if (!waitInPage("return !!document.querySelector('.shell .section-head h1');", 120s))
            return fail("the main page did not show");
        std::string connected = page(
            "return await window.webkit.messageHandlers.orvello.postMessage({v: 1, method: 'homeassistant.connect',"
            " params: {url: argument, token: 'test-token'}}).then(() => 'ok', (e) => e.message);",
            server->baseUrl());
        if (connected != "\"ok\"") return fail("Home Assistant did not connect: " + connected);
        // Every light there and offered to be enabled, on the overview, at
        // rest; then every light enabled.
        if (!waitInPage("const state = await window.webkit.messageHandlers.orvello.postMessage("
                        "{v: 1, method: 'snapshot', params: {}});"
                        "return state.devices.length === Number(argument) &&"
                        " state.devices.every((d) => d.available === true && d.enabled !== true) &&"
                        " document.querySelector(\".overview [data-offer='homeassistant']\") !== null;",
                        300s, std::to_string(devices)))
            return fail("the lights did not all arrive to be enabled");
        page(kWatch);
        testsupport::waitDesktopFor(2s);
        if (!note("enable", enableAll(), false)) return false;
        if (!waitInPage("const state = await window.webkit.messageHandlers.orvello.postMessage("
                        "{v: 1, method: 'snapshot', params: {}});"
                        "return state.devices.every((d) => d.enabled === true) &&"
                        " document.querySelectorAll('.canvas .tile [role=switch]:not([disabled])').length > 3;",
                        60s))
            return fail("the lights were not all enabled");
        rest();

        for (int press = 0; press <= rounds; ++press) {
            if (!note("switch", pressSwitch(press), press == 0)) return false;
            rest();
        }
        for (int round = 0; round <= rounds; ++round) {
            for (const Section* section : {&kDevices, &kOverview, &kRooms, &kOverview}) {
                if (!note(section->road, open(*section), round == 0)) return false;
                rest();
            }
        }
        for (const Section* section : {&kOverview, &kDevices}) {
            if (!note(section->road, open(*section), true)) return false;
            rest();
            auto frames = scroll(60);
            if (!frames) return fail(std::string("the wheel did not scroll ") + section->title);
            for (double frame : *frames) results.emplace_back(std::string("frame-") + section->road, frame);
            rest();
        }
        return true;
    }

    // The reference: the bare grid of `devices` cards in a window of its
    // own, scrolled as the application's two sections are.
    bool runBare() {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Bare grid");
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_html(view, bareGrid(devices).c_str(), nullptr);
        gtk_widget_show_all(window);
        bool ran = [&] {
            if (!waitInPage("return document.readyState === 'complete' && !!document.getElementById('content');", 120s))
                return fail("the bare grid did not show");
            page(kWatch);
            rest();
            for (int turn = 0; turn < 2; ++turn) {
                auto frames = scroll(60);
                if (!frames) return fail("the wheel did not scroll the bare grid");
                for (double frame : *frames) results.emplace_back("frame-bare", frame);
                rest();
            }
            return true;
        }();
        gtk_widget_destroy(window);
        return ran;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_pages DEVICES ROUNDS | bench_pages --bare CARDS\n");
        return 2;
    }
    Bench bench;
    const bool bare = std::string(argv[1]) == "--bare";
    if (bare) {
        bench.devices = std::atoi(argv[2]);
        if (bench.devices < 1) return 2;
        gtk_init(&argc, &argv);
        if (!bench.runBare()) return 2;
    } else {
        bench.devices = std::atoi(argv[1]);
        bench.rounds = std::atoi(argv[2]);
        if (bench.devices < 1 || bench.rounds < 1) return 2;
        fakes::FakeHomeAssistant server;
        benchapp::serveLights(server, bench.devices);
        bench.server = &server;
        // No light enabled yet, as the home has them when Home Assistant
        // has just been connected; the first road enables them all.
        if (!benchapp::runApplication([&] { return bench.run(); })) return 2;
    }
    for (const auto& [road, time] : bench.results) std::printf("%d %s %.1f\n", bench.devices, road.c_str(), time);
    return 0;
}
