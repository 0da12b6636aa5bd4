// What the main window is pushed while commands are sent to a home's lights
// and settle: the application as the orvello executable runs it (its GTK
// windows and web views, the home model on a fresh home folder) with a fake
// Home Assistant of 200 lights, every one enabled. The page sends COMMANDS
// brightness commands, 16 on their way at once, to the lights in turn, as a
// person's pages do ("command"); the road ends once every command has
// settled and each light's record tells only its latest, which it keeps
// (the others leave it 30 s after they settled).
//
// The page notes every push it is handed (window.orvello.update and
// .change): the message, and its push time, from the call until the frame
// drawn after it (the first task after that frame's style, layout and
// paint). The bench lays each change on the state before it, as the pages'
// store does (app/web/state_change.h), and weighs the entries that changed
// between the two states, whatever a push holds: each top-level member new
// or changed ("key": value), each record of "devices" and "cameras" new (the
// record) or changed (its members new or changed, its "sentCommands" entry
// by entry), each line of "activity" new or changed, each entry of
// "sentCommands" new or changed ("id": entry), and the key or id of
// whatever went. A push should weigh little more than what changed.
//
// Usage: bench_pushes COMMANDS
// Prints one line a measurement, "<commands> <measure> <value>": "pushes"
// (the changes pushed from the first command on), "bytes" (their JSON),
// "changed" (the entries that changed), "settled" (the commands that
// settled, as the pushes told them) and "push-ms" (one line a push). Exits
// 2 when the application or the page does not come up, a command is
// refused, a change does not fit the state before it, the pushes do not end
// with the state the host answers, or the road does not end. Runs on a
// headless display with a private session bus and keyring
// (tests/support/with-keyring.sh and with-display.sh; see run.sh).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/desktop/bench_application.h"
#include "core/runtime/json.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/support/web_view_driver.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;

constexpr int kLights = 200;
constexpr int kAtOnce = 16;

// The page's side (window.__pushes):
// - every push the page is handed, with its push time once its frame has
//   been drawn; taken(from) answers those from `from` on whose time is
//   known (and lets their messages go);
// - send(lights, count) sends `count` brightness commands, kAtOnce on their
//   way at once, to the lights in turn; `sent` counts those answered, and
//   `refused` holds what any refusal said.
constexpr const char* kWatch = R"JS(
const pushes = window.__pushes = {list: [], sent: 0, refused: [], done: false};
for (const [name, kind] of [['update', 'whole'], ['change', 'change']]) {
  const take = window.orvello[name];
  window.orvello[name] = (value) => {
    const start = performance.now();
    take(value);
    const push = {kind, value, ms: null};
    pushes.list.push(push);
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { push.ms = performance.now() - start; };
      channel.port2.postMessage(null);
    });
  };
}
pushes.taken = (from) => {
  const taken = [];
  for (let i = from; i < pushes.list.length && pushes.list[i].ms !== null; i++) {
    const push = pushes.list[i];
    taken.push({kind: push.kind, ms: push.ms, value: push.value});
    push.value = null;
  }
  return taken;
};
const post = (method, params) =>
  window.webkit.messageHandlers.orvello.postMessage({v: 1, method, params});
pushes.send = (lights, count, atOnce) => {
  let next = 0;
  const one = async () => {
    while (next < count) {
      const i = next++;
      const params = {deviceId: lights[i % lights.length], action: 'brightness',
        value: 1 + (i * 37) % 100, requestId: crypto.randomUUID()};
      try {
        const answer = await post('command', params);
        if (answer?.status !== 'adapter_acknowledged') pushes.refused.push(JSON.stringify(answer));
      } catch (error) {
        pushes.refused.push(String(error?.message ?? error));
      }
      pushes.sent++;
    }
  };
  Promise.all(Array.from({length: atOnce}, one)).then(() => { pushes.done = true; });
};
return true;
)JS";

// The size of a member as a change names it: "key": value.
std::size_t memberSize(const std::string& key, const Json& value) {
    return Json(key).dump().size() + 1 + value.dump().size();
}

// The entries that changed from `before` to `after`, both objects, by key.
std::size_t entriesChanged(const Json& before, const Json& after) {
    std::size_t size = 0;
    for (const auto& [key, value] : after.items())
        if (auto old = before.find(key); old == before.end() || *old != value) size += memberSize(key, value);
    for (const auto& [key, value] : before.items())
        if (!after.contains(key)) size += Json(key).dump().size();
    return size;
}

// The members of a record that changed, its "sentCommands" entry by entry.
std::size_t membersChanged(const Json& before, const Json& after) {
    std::size_t size = 0;
    for (const auto& [key, value] : after.items()) {
        auto old = before.find(key);
        if (old != before.end() && *old == value) continue;
        if (key == "sentCommands" && old != before.end() && old->is_object() && value.is_object())
            size += entriesChanged(*old, value);
        else
            size += memberSize(key, value);
    }
    for (const auto& [key, value] : before.items())
        if (!after.contains(key)) size += Json(key).dump().size();
    return size;
}

// A list's records by their text id; nothing when one has none.
std::optional<std::map<std::string, const Json*>> byId(const Json& list) {
    if (!list.is_array()) return std::nullopt;
    std::map<std::string, const Json*> records;
    for (const auto& record : list) {
        auto id = brindle::json::text(record, "id");
        if (!id || !record.is_object()) return std::nullopt;
        records[*id] = &record;
    }
    return records;
}

// The records or lines that changed, by id: a new or changed one whole
// (`byMember`: a changed record by its members), the id of one that went.
std::optional<std::size_t> recordsChanged(const Json& before, const Json& after, bool byMember) {
    auto old = byId(before);
    auto now = byId(after);
    if (!old || !now) return std::nullopt;
    std::size_t size = 0;
    for (const auto& [id, record] : *now) {
        auto found = old->find(id);
        if (found == old->end())
            size += record->dump().size();
        else if (*found->second != *record)
            size += byMember ? membersChanged(*found->second, *record) : record->dump().size();
    }
    for (const auto& [id, record] : *old)
        if (!now->contains(id)) size += Json(id).dump().size();
    return size;
}

// The bytes of the entries that changed from one state to the next.
std::size_t changedBetween(const Json& before, const Json& after) {
    std::size_t size = 0;
    for (const auto& [key, value] : after.items()) {
        auto old = before.find(key);
        if (old != before.end() && *old == value) continue;
        std::optional<std::size_t> pieces;
        if (old != before.end() && (key == "devices" || key == "cameras")) pieces = recordsChanged(*old, value, true);
        if (old != before.end() && key == "activity") pieces = recordsChanged(*old, value, false);
        if (old != before.end() && key == "sentCommands" && old->is_object() && value.is_object())
            pieces = entriesChanged(*old, value);
        size += pieces.value_or(memberSize(key, value));
    }
    for (const auto& [key, value] : before.items())
        if (!after.contains(key)) size += Json(key).dump().size();
    return size;
}

struct Bench {
    int commands = 0;
    WebKitWebView* view = nullptr;
    fakes::FakeHomeAssistant* server = nullptr;
    // The state as the pushes left it, and what they weighed.
    Json state;
    std::size_t taken = 0;
    std::size_t pushes = 0;
    std::size_t bytes = 0;
    std::size_t changed = 0;
    std::vector<double> times;
    std::set<std::string> settled;

    std::string page(const std::string& body, const std::string& argument = "") {
        auto outcome = testsupport::startPageScript(view, body, argument);
        if (!testsupport::waitDesktopUntil([&] { return outcome->done; }, 120s))
            return "error: the page's script did not end";
        return outcome->text;
    }
    std::optional<Json> pageJson(const std::string& body, const std::string& argument = "") {
        return brindle::json::parse(page(body, argument));
    }
    std::optional<Json> call(const std::string& method, const Json& params = Json::object()) {
        return pageJson(
            "const message = JSON.parse(argument);"
            "return await window.webkit.messageHandlers.orvello.postMessage("
            "  {v: 1, method: message.method, params: message.params});",
            Json{{"method", method}, {"params", params}}.dump());
    }
    // Waits, asleep in the desktop's loop, until `done` holds; whether it did.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit, std::chrono::milliseconds every) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            testsupport::waitDesktopFor(every);
        }
        return true;
    }
    bool fail(const std::string& what) {
        std::fprintf(stderr, "bench_pushes (%d commands): %s\n", commands, what.c_str());
        return false;
    }

    // Takes the pushes whose time is known: the first whole one starts the
    // state; each change after it is laid on the state and weighed. Whether
    // every change fitted.
    bool takePushes() {
        auto list = pageJson("return window.__pushes.taken(Number(argument));", std::to_string(taken));
        if (!list || !list->is_array()) return fail("the page's pushes could not be read");
        taken += list->size();
        for (const auto& push : *list) {
            const Json& value = push["value"];
            if (push["kind"] == "whole") {
                // Only the one asked for below starts the road.
                if (state.is_null())
                    state = value;
                else
                    return fail("the state was pushed whole during the road");
                state.erase("stateStamp");
                continue;
            }
            if (state.is_null()) continue;
            auto next = webfakes::changedDocument(state, value);
            if (!next) return fail("a change does not fit the state before it: " + value.dump().substr(0, 400));
            ++pushes;
            bytes += value.dump().size();
            changed += changedBetween(state, *next);
            times.push_back(push["ms"].get<double>());
            state = std::move(*next);
            if (const Json* sent = brindle::json::object(state, "sentCommands"))
                for (const auto& [id, entry] : sent->items())
                    if (brindle::json::text(entry, "outcome") != "checking") settled.insert(id);
        }
        return true;
    }

    // Every command settled, and no light's record tells one but its
    // latest (which it keeps) any more.
    bool quiet() const {
        if (state.is_null()) return false;
        if (const Json* sent = brindle::json::object(state, "sentCommands"))
            for (const auto& [id, entry] : sent->items())
                if (brindle::json::text(entry, "outcome") == "checking") return false;
        if (const Json* devices = brindle::json::array(state, "devices"))
            for (const auto& device : *devices)
                if (const Json* told = brindle::json::object(device, "sentCommands"); told && told->size() > 1)
                    return false;
        return true;
    }

    bool run() {
        if (!testsupport::waitDesktopUntil([&] { return (view = benchapp::mainWebView()) != nullptr; }, 120s))
            return fail("the main window did not open");
        if (!waitFor([&] { return page("return !!document.querySelector('.shell .section-head h1');") == "true"; },
                     120s, 100ms))
            return fail("the main page did not show");
        auto connected = call("homeassistant.connect", Json{{"url", server->baseUrl()}, {"token", "test-token"}});
        if (!connected || !connected->is_object()) return fail("Home Assistant did not connect");
        // Every light there, then every light enabled.
        std::vector<std::string> lights;
        if (!waitFor(
                [&] {
                    auto state = call("snapshot");
                    const Json* devices = state ? brindle::json::array(*state, "devices") : nullptr;
                    if (!devices || devices->size() != std::size_t(kLights)) return false;
                    lights.clear();
                    for (const auto& device : *devices) lights.push_back(device["id"]);
                    return true;
                },
                300s, 500ms))
            return fail("the lights did not all arrive");
        std::string enabled = page(
            "const ids = JSON.parse(argument);"
            "let next = 0;"
            "const one = async () => { while (next < ids.length) await window.webkit.messageHandlers.orvello"
            "  .postMessage({v: 1, method: 'device.edit', params: {id: ids[next++], enabled: true}}); };"
            "await Promise.all(Array.from({length: 8}, one));"
            "return true;",
            Json(lights).dump());
        if (enabled != "true") return fail("the lights were not enabled: " + enabled);
        if (!waitFor(
                [&] {
                    auto state = call("snapshot");
                    const Json* devices = state ? brindle::json::array(*state, "devices") : nullptr;
                    if (!devices) return false;
                    for (const auto& device : *devices)
                        if (device.value("enabled", false) != true || device.value("available", false) != true)
                            return false;
                    return true;
                },
                120s, 500ms))
            return fail("the lights were not all enabled");
        testsupport::waitDesktopFor(2s);

        // The page asks for the whole state, as one that loaded again does:
        // the host pushes the state whole next, which starts the road.
        if (page(kWatch) != "true") return fail("the page's watch did not start");
        if (!call("ready") || !call("refresh")) return fail("the state was not asked for");
        if (!waitFor([&] { return takePushes() && !state.is_null(); }, 60s, 200ms))
            return fail("the state was not pushed whole");

        page("window.__pushes.send(JSON.parse(argument), " + std::to_string(commands) + ", " + std::to_string(kAtOnce) +
                 "); return true;",
             Json(lights).dump());
        // The pushes are read once every command has been answered (reading
        // them costs the page time), then every two seconds until the road
        // ends.
        if (!waitFor([&] { return page("return window.__pushes.done;") == "true"; }, 900s, 1s))
            return fail("the commands were not all answered: " + page("return window.__pushes.sent;"));
        auto refused = pageJson("return window.__pushes.refused;");
        if (!refused || !refused->empty())
            return fail("commands were refused: " + page("return window.__pushes.refused;"));
        bool fitted = true;
        bool ended = waitFor(
            [&] {
                fitted = takePushes();
                return !fitted || quiet();
            },
            180s, 2s);
        if (!fitted) return false;
        if (!ended) return fail("the commands did not all settle and leave their lights' records");

        // The pushes left the page with the host's state.
        auto host = call("snapshot");
        if (!host) return fail("the state was not answered");
        for (const char* key : {"devices", "activity", "sentCommands"})
            if (state.value(key, Json()) != host->value(key, Json()))
                return fail(std::string("the pushes left another \"") + key + "\" than the host holds");
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_pushes COMMANDS\n");
        return 2;
    }
    Bench bench;
    bench.commands = std::atoi(argv[1]);
    if (bench.commands < 1) return 2;

    fakes::FakeHomeAssistant server;
    benchapp::serveLights(server, kLights);
    bench.server = &server;
    if (!benchapp::runApplication([&] { return bench.run(); })) return 2;
    std::printf("%d pushes %zu\n%d bytes %zu\n%d changed %zu\n%d settled %zu\n", bench.commands, bench.pushes,
                bench.commands, bench.bytes, bench.commands, bench.changed, bench.commands, bench.settled.size());
    for (double time : bench.times) std::printf("%d push-ms %.1f\n", bench.commands, time);
    return 0;
}
