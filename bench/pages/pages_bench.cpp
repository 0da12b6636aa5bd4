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
// Given SCREENS, it also saves the window's screens as the application drew
// them, once each section had opened and settled, into that file (JSON): the
// page with its markup and attributes (no script, the sidebar, the warnings'
// place, the empty scrolling area), its style sheets as WebKit parsed them,
// and the markup of the scrolling area ("content") showing Devices, Overview
// and Rooms.
//
// With --bare, the references instead, with no application code: a bare
// WebKitGTK view of the main window's size (1280 x 820, with WebKit's own
// settings, as the application's views have them), its pages loaded one
// after the other:
//
//   frame-bare
//             a plain grid of CARDS cards, each a title, a line and a
//             switch, in a scrolling area that fills the view, scrolled by
//             the wheel twice as above (as many frames as the application's
//             two scrolls): what the platform takes to scroll such a grid on
//             this machine at this time;
//   bare-devices, bare-overview, bare-rooms
//             (given SCREENS) the saved page with its styles, showing the
//             saved Overview, whose sidebar entry pressed puts the saved
//             screen of its section into the scrolling area (its elements
//             parsed with the page, cloned in at the click, no application
//             code) and marks the entry, as ROUNDS rounds of the
//             application's openings in the same order: until the section
//             shows, as timed in the application;
//   frame-bare-overview, frame-bare-devices
//             (given SCREENS) the saved page showing Overview, its canvas
//             holding a tenth of CARDS copies of the saved tiles in turn,
//             placed in the columns and at the row pitch the application
//             placed them (more rows than the scroll passes: WebKit's frames
//             grow with the placed tiles a page holds, wherever they stand,
//             to some 100 ms with 2,000 of them where 200 scroll as a plain
//             grid does); and showing Devices, its rooms' lists holding CARDS
//             copies of the saved rows in turn, spread over the saved rooms
//             as evenly as the application's home spreads its lights: each
//             scrolled by the wheel once as above, the frames of the same
//             tiles and rows without the application's code.
//
// Usage: bench_pages DEVICES ROUNDS [SCREENS]
//        bench_pages --bare CARDS [ROUNDS SCREENS]
// Prints one line a measurement, "<devices or cards> <road> <milliseconds>",
// after one warm-up of each road but "enable" and the scrolls: one enabling
// of every light, ROUNDS switch presses, ROUNDS openings of each section
// (2 x ROUNDS of Overview), and the frames of one scroll through each of the
// two sections. Exits 2 when the application or a page does not come up, a
// road does not end or the screens cannot be written or read. Runs on a
// headless display with a private session bus and keyring
// (tests/support/with-keyring.sh and with-display.sh; see run.sh).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/desktop/bench_application.h"
#include "core/runtime/files.h"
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
// From the pressing on, each frame asks first (a callback asked for in the
// frame before runs before those the page asks for between the two) whether
// it shows the result; the first that does is timed until the first task
// after it, a timer it sets then, before any the page sets while that frame
// is made (an effect after the frame: WebKit delivers a message on a channel
// only after such timers and often after the next frame, which counted
// them).
const check = () => {
  if (!pending) return;
  if (!shows[pending.road](pending)) {
    requestAnimationFrame(check);
    return;
  }
  const at = pending.at;
  pending = null;
  setTimeout(() => record(performance.now() - at), 0);
};
document.addEventListener('pointerdown', (event) => {
  if (!bench.armed) return;
  pending = {...bench.armed, at: event.timeStamp};
  bench.armed = null;
  requestAnimationFrame(check);
}, true);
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

// The application's page as it shows now: the markup of its scrolling area
// ("screen"; what its fields hold written as their attributes, as a static
// page gives it), and with argument "page" also the page without script and
// style sheets, no entry of its sidebar marked, its scrolling area empty (a
// comment marks where the head's additions and the area's markup go), and
// its style sheets' rules as WebKit parsed them.
constexpr const char* kSaveScreen = R"JS(
const content = document.getElementById('content');
const copy = content.cloneNode(true);
const fields = 'input, select, textarea';
const copies = copy.querySelectorAll(fields);
content.querySelectorAll(fields).forEach((field, index) => {
  const into = copies[index];
  if (field instanceof HTMLSelectElement)
    [...field.options].forEach((option, at) => into.options[at].toggleAttribute('selected', option.selected));
  else if (field instanceof HTMLTextAreaElement) into.textContent = field.value;
  else if (field.type === 'checkbox' || field.type === 'radio') into.toggleAttribute('checked', field.checked);
  else into.setAttribute('value', field.value);
});
const saved = {screen: copy.innerHTML};
if (argument === 'page') {
  const page = document.documentElement.cloneNode(true);
  for (const node of page.querySelectorAll('script, link[rel="stylesheet"], style')) node.remove();
  for (const entry of page.querySelectorAll('.sidebar-entry[aria-current]')) entry.removeAttribute('aria-current');
  page.querySelector('#content').replaceChildren(document.createComment('bench-content'));
  page.querySelector('head').append(document.createComment('bench-head'));
  saved.page = '<!doctype html>' + page.outerHTML;
  saved.css = [...document.styleSheets]
    .map((sheet) => [...sheet.cssRules].map((rule) => rule.cssText).join('\n')).join('\n');
}
return saved;
)JS";

// The reference of the openings, in the saved page: a sidebar entry pressed
// puts the saved screen of its section into the scrolling area at once, at
// its top, and marks the entry as the application does.
constexpr const char* kSwapScreens = R"JS(
document.addEventListener('click', (event) => {
  const entry = event.target.closest('.sidebar-entry[data-section]');
  const screen = entry && document.querySelector(`template[data-screen="${entry.dataset.section}"]`);
  if (!screen) return;
  const content = document.getElementById('content');
  content.replaceChildren(document.importNode(screen.content, true));
  content.scrollTop = 0;
  for (const other of document.querySelectorAll('.sidebar-entry[aria-current]')) other.removeAttribute('aria-current');
  entry.setAttribute('aria-current', 'page');
});
)JS";

// The reference of the Overview's scroll, in the saved page showing the saved
// Overview: its canvas holds `argument` copies of the saved tiles in turn,
// row by row in the columns the saved tiles stand in, at the pitch of their
// rows. The number of copies, or false.
constexpr const char* kFillTiles = R"JS(
const cards = Number(argument);
const canvas = document.querySelector('#content .canvas');
const tiles = canvas ? [...canvas.querySelectorAll(':scope > [data-tile]')] : [];
if (!tiles.length) return false;
const left = (tile) => parseFloat(tile.style.left) || 0;
const top = (tile) => parseFloat(tile.style.top) || 0;
const columns = [...new Set(tiles.map(left))].sort((a, b) => a - b);
const widths = new Map(tiles.map((tile) => [left(tile), tile.style.width]));
const rows = [...new Set(tiles.map(top))].sort((a, b) => a - b);
const pitch = rows.length > 1 ? (rows[rows.length - 1] - rows[0]) / (rows.length - 1) : tiles[0].offsetHeight + 12;
const copies = [];
for (let i = 0; i < cards; i++) {
  const copy = tiles[i % tiles.length].cloneNode(true);
  const column = columns[i % columns.length];
  copy.style.left = `${column}px`;
  copy.style.top = `${rows[0] + Math.floor(i / columns.length) * pitch}px`;
  copy.style.width = widths.get(column);
  copies.push(copy);
}
canvas.replaceChildren(...copies);
canvas.style.height = `${rows[0] + Math.ceil(cards / columns.length) * pitch}px`;
return copies.length;
)JS";

// The reference of the Devices' scroll, in the saved page showing the saved
// Devices: its rooms' lists hold `argument` copies of the saved rows in turn,
// as many in each room as an even share (the application's home spreads its
// lights so over its rooms), every row drawn. The number of copies, or false.
constexpr const char* kFillRows = R"JS(
const cards = Number(argument);
const groups = [...document.querySelectorAll('#content .room-group')];
const rows = [...document.querySelectorAll('#content .device-row')];
if (!groups.length || !rows.length) return false;
let made = 0;
groups.forEach((group, index) => {
  const list = group.querySelector('.device-list');
  list.removeAttribute('style');
  const count = Math.floor(cards / groups.length) + (index < cards % groups.length ? 1 : 0);
  const copies = [];
  for (let i = 0; i < count; i++) {
    const copy = rows[made++ % rows.length].cloneNode(true);
    copy.removeAttribute('style');
    copy.setAttribute('aria-posinset', String(i + 1));
    copy.setAttribute('aria-setsize', String(count));
    copies.push(copy);
  }
  list.replaceChildren(...copies);
});
return made;
)JS";

// The application's screens as kSaveScreen saved them: the page, its style
// sheets, and the scrolling area's markup by section ("devices", ...).
struct Screens {
    std::string page;
    std::string css;
    std::map<std::string, std::string> screens;
};

// `text` with its one `marker` replaced by `by`; nothing when it has none.
std::optional<std::string> replaced(std::string text, const std::string& marker, const std::string& by) {
    auto at = text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return text.replace(at, marker.size(), by);
}

// The saved page named `name` (which a page script can wait for), with the
// saved style sheets and `head` in its head, showing `section`'s screen with
// its sidebar entry marked.
std::optional<std::string> savedPage(const Screens& saved, const std::string& name, const std::string& section,
                                     const std::string& head = "") {
    auto screen = saved.screens.find(section);
    if (screen == saved.screens.end()) return std::nullopt;
    auto page = replaced(saved.page, "<!--bench-head-->",
                         "<meta name=\"bench-page\" content=\"" + name + "\"><style>" + saved.css + "</style>" + head);
    const std::string entry = "data-section=\"" + section + "\"";
    if (page) page = replaced(*page, entry, entry + " aria-current=\"page\"");
    if (page) page = replaced(*page, "<!--bench-content-->", screen->second);
    return page;
}

struct Bench {
    int devices = 0;
    int rounds = 0;
    WebKitWebView* view = nullptr;
    fakes::FakeHomeAssistant* server = nullptr;
    std::vector<std::pair<std::string, double>> results;
    // The screens the application drew, when they are to be saved (run),
    // or the saved ones (runBare).
    std::optional<Screens> screens;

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
        std::fprintf(stderr, "bench_pages (%d %s): %s\n", devices, server ? "lights" : "cards", what.c_str());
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
                if (round == 0 && screens && !saveScreen(*section)) return false;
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

    // Saves the screen of `section`, open and settled, and the page once.
    bool saveScreen(const Section& section) {
        auto saved = pageJson(kSaveScreen, screens->page.empty() ? "page" : "");
        if (!saved || !saved->is_object() || !(*saved)["screen"].is_string())
            return fail(std::string("the screen of ") + section.title + " could not be saved");
        screens->screens[section.road] = (*saved)["screen"].get<std::string>();
        if (screens->page.empty()) {
            if (!(*saved)["page"].is_string() || !(*saved)["css"].is_string() ||
                (*saved)["page"].get<std::string>().find("<!--bench-content-->") == std::string::npos)
                return fail("the page could not be saved");
            screens->page = (*saved)["page"].get<std::string>();
            screens->css = (*saved)["css"].get<std::string>();
        }
        return true;
    }

    // Loads `html` in the bare view, until the page names itself `name`
    // (bareGrid's is unnamed), with the bench's side of the measurements.
    bool load(const std::string& html, const std::string& name) {
        webkit_web_view_load_html(view, html.c_str(), nullptr);
        if (!waitInPage("return document.readyState === 'complete' && !!document.getElementById('content') &&"
                        " (document.querySelector('meta[name=\"bench-page\"]')?.content ?? '') === argument;",
                        120s, name))
            return fail("the bare page \"" + (name.empty() ? std::string("grid") : name) + "\" did not show");
        page(kWatch);
        rest();
        return true;
    }

    // Scrolls the bare page loaded, as the application's sections are; its
    // frames noted as `road`.
    bool scrollBare(const std::string& road, const std::string& what) {
        auto frames = scroll(60);
        if (!frames) return fail("the wheel did not scroll " + what);
        for (double frame : *frames) results.emplace_back(road, frame);
        rest();
        return true;
    }

    // The references in a window of their own: the bare grid of `devices`
    // cards, scrolled as the application's two sections are; then, given the
    // saved screens, their openings and the scrolls of copies of their tiles
    // and rows.
    bool runBare() {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Bare view");
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        bool ran = [&] {
            if (!load(bareGrid(devices), "")) return false;
            for (int turn = 0; turn < 2; ++turn)
                if (!scrollBare("frame-bare", "the bare grid")) return false;
            if (!screens) return true;

            std::string templates;
            for (const auto& [section, markup] : screens->screens)
                templates += "<template data-screen=\"" + section + "\">" + markup + "</template>";
            auto openings =
                savedPage(*screens, "openings", "overview", templates + "<script>" + kSwapScreens + "</script>");
            if (!openings) return fail("the saved screens lack Overview or a place for it");
            if (!load(*openings, "openings")) return false;
            for (int round = 0; round <= rounds; ++round) {
                for (const Section* section : {&kDevices, &kOverview, &kRooms, &kOverview}) {
                    if (!note(std::string("bare-") + section->road, open(*section), round == 0)) return false;
                    rest();
                }
            }

            // A tenth of the tiles, more than the scroll passes; every row.
            struct Copies {
                const Section* section;
                const char* fill;
                int copies;
            };
            for (const auto& [section, fill, copies] :
                 {Copies{&kOverview, kFillTiles, std::max(1, devices / 10)}, Copies{&kDevices, kFillRows, devices}}) {
                auto saved = savedPage(*screens, section->road, section->road);
                if (!saved) return fail(std::string("the saved screens lack ") + section->title);
                if (!load(*saved, section->road)) return false;
                auto made = pageJson(fill, std::to_string(copies));
                if (!made || !made->is_number() || made->get<int>() != copies)
                    return fail(std::string("the saved ") + section->title + " has no tile or row to copy");
                rest();
                if (!scrollBare(std::string("frame-bare-") + section->road,
                                std::string("the copies of ") + section->title))
                    return false;
            }
            return true;
        }();
        gtk_widget_destroy(window);
        return ran;
    }
};

// Reads the screens a run of the application saved.
std::optional<Screens> readScreens(const std::string& path) {
    auto text = brindle::files::readFile(path);
    auto json = text ? brindle::json::parseObject(*text) : std::nullopt;
    if (!json || !(*json)["page"].is_string() || !(*json)["css"].is_string() || !(*json)["screens"].is_object())
        return std::nullopt;
    Screens screens{(*json)["page"].get<std::string>(), (*json)["css"].get<std::string>(), {}};
    for (const auto& [section, markup] : (*json)["screens"].items()) {
        if (!markup.is_string()) return std::nullopt;
        screens.screens[section] = markup.get<std::string>();
    }
    return screens;
}

bool writeScreens(const std::string& path, const Screens& screens) {
    brindle::Json json{{"page", screens.page}, {"css", screens.css}, {"screens", screens.screens}};
    return !brindle::files::writeAtomic(path, brindle::json::dump(json));
}

int usage() {
    std::fprintf(stderr, "usage: bench_pages DEVICES ROUNDS [SCREENS] | bench_pages --bare CARDS [ROUNDS SCREENS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    Bench bench;
    const bool bare = std::string(argv[1]) == "--bare";
    if (bare) {
        if (argc != 3 && argc != 5) return usage();
        bench.devices = std::atoi(argv[2]);
        if (bench.devices < 1) return 2;
        if (argc == 5) {
            bench.rounds = std::atoi(argv[3]);
            bench.screens = readScreens(argv[4]);
            if (bench.rounds < 1) return 2;
            if (!bench.screens) {
                std::fprintf(stderr, "bench_pages: no screens could be read from %s\n", argv[4]);
                return 2;
            }
        }
        gtk_init(&argc, &argv);
        if (!bench.runBare()) return 2;
    } else {
        if (argc != 3 && argc != 4) return usage();
        bench.devices = std::atoi(argv[1]);
        bench.rounds = std::atoi(argv[2]);
        if (bench.devices < 1 || bench.rounds < 1) return 2;
        // No screens of an earlier run stand in for this one's.
        if (argc == 4) {
            std::error_code ignored;
            std::filesystem::remove(argv[3], ignored);
            bench.screens.emplace();
        }
        fakes::FakeHomeAssistant server;
        benchapp::serveLights(server, bench.devices);
        bench.server = &server;
        // No light enabled yet, as the home has them when Home Assistant
        // has just been connected; the first road enables them all.
        if (!benchapp::runApplication([&] { return bench.run(); })) return 2;
        if (argc == 4 && !writeScreens(argv[3], *bench.screens)) {
            std::fprintf(stderr, "bench_pages: the screens could not be written to %s\n", argv[3]);
            return 2;
        }
    }
    for (const auto& [road, time] : bench.results) std::printf("%d %s %.1f\n", bench.devices, road.c_str(), time);
    return 0;
}
