// The native side's changes through the pages' own store: random pairs of
// states, each change stateChange makes between them laid by
// web/src/state/store.ts on the first (apply_state_changes.mjs, in Node),
// must leave the store holding the second whole. The host's change road
// (HeldState, made from the parts a model's ledger names: those that
// differ, and others besides) must send the very change stateChange makes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/web/held_state.h"
#include "app/web/state_change.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;

// Random choices from one seed, so every run makes the same states.
class Choices {
public:
    explicit Choices(unsigned seed) : engine_(seed) {}
    int below(int count) { return std::uniform_int_distribution<int>(0, count - 1)(engine_); }
    bool percent(int chance) { return below(100) < chance; }

private:
    std::mt19937 engine_;
};

const char* const kOutcomes[] = {"checking", "confirmed", "unconfirmed", "answered"};

Json command(Choices& pick) {
    Json entry{{"action", "power"}, {"value", pick.percent(50)}, {"outcome", kOutcomes[pick.below(4)]}};
    if (pick.percent(30)) entry["reported"] = pick.below(100);
    return entry;
}

// An object of 0 to `most` commands, by request ids "r0" to "r7".
Json commands(Choices& pick, int most) {
    Json entries = Json::object();
    for (int count = pick.below(most + 1), i = 0; i < count; ++i)
        entries["r" + std::to_string(pick.below(8))] = command(pick);
    return entries;
}

Json device(Choices& pick, const std::string& id) {
    Json record{{"id", id},
                {"name", "Lamp " + id},
                {"kind", "light"},
                {"state", {{"power", pick.percent(50)}, {"brightness", pick.below(101)}}}};
    if (pick.percent(50)) record["room"] = pick.percent(50) ? "Hall" : "Den";
    if (pick.percent(60)) record["sentCommands"] = commands(pick, 3);
    return record;
}

Json line(Choices& pick, const std::string& id) {
    return Json{{"id", id},
                {"name", "Lamp"},
                {"action", "power"},
                {"at", 1700000000 + pick.below(1000)},
                {"status", kOutcomes[pick.below(4)]}};
}

Json state(Choices& pick) {
    Json document{{"home", {{"name", "Flat"}, {"revision", pick.below(10)}}}};
    Json devices = Json::array();
    for (int count = 1 + pick.below(6), i = 0; i < count; ++i) devices.push_back(device(pick, "d" + std::to_string(i)));
    document["devices"] = std::move(devices);
    Json cameras = Json::array();
    for (int count = pick.below(3), i = 0; i < count; ++i) cameras.push_back(device(pick, "c" + std::to_string(i)));
    document["cameras"] = std::move(cameras);
    document["sentCommands"] = commands(pick, 6);
    Json lines = Json::array();
    for (int count = pick.below(7), i = 0; i < count; ++i) lines.push_back(line(pick, "l" + std::to_string(i)));
    document["activity"] = std::move(lines);
    if (pick.percent(50)) document["warnings"] = Json::array({"Hue is unreachable."});
    if (pick.percent(50)) document["actionsBegun"] = pick.below(5);
    return document;
}

// Sets and drops some entries of an object of commands in one change (an id
// dropped may come back with another command), or makes it no object.
void changeCommands(Choices& pick, Json& entries) {
    if (pick.percent(10)) {
        entries = pick.percent(50) ? Json(nullptr) : Json::array();
        return;
    }
    if (!entries.is_object()) entries = Json::object();
    for (int count = pick.below(4), i = 0; i < count; ++i) {
        std::string id = "r" + std::to_string(pick.below(8));
        if (pick.percent(40))
            entries.erase(id);
        else
            entries[id] = command(pick);
    }
}

// Changes records in their places (members set and dropped, their commands
// entry by entry, their names, rooms and exclusion), or removes one and adds
// one (a new id, or the removed one's at the end), moves two or gives two the
// same id.
void changeRecords(Choices& pick, Json& records, const std::string& prefix) {
    int way = pick.below(10);
    if (way == 0 && !records.empty()) {
        auto removed = records.begin() + pick.below(static_cast<int>(records.size()));
        std::string id = (*removed)["id"];
        records.erase(removed);
        records.push_back(device(pick, pick.percent(50) ? id : id + prefix));
        return;
    }
    if (way == 1 && records.size() > 1) {
        std::swap(records[0], records[records.size() - 1]);
        return;
    }
    if (way == 2 && records.size() > 1) {
        records[1]["id"] = records[0]["id"];
        return;
    }
    for (auto& record : records) {
        if (!pick.percent(40)) continue;
        if (pick.percent(50)) record["state"]["power"] = pick.percent(50);
        if (pick.percent(30)) record["state"]["brightness"] = pick.below(101);
        if (pick.percent(20)) record.erase("room");
        if (pick.percent(20)) record["room"] = "Attic";
        if (pick.percent(10)) record["name"] = "Aaa " + record["id"].get<std::string>();
        if (pick.percent(10)) record["excluded"] = pick.percent(50);
        if (pick.percent(10)) record.erase("state");
        if (pick.percent(40)) {
            Json entries = record.value("sentCommands", Json::object());
            changeCommands(pick, entries);
            record["sentCommands"] = std::move(entries);
        }
        if (pick.percent(10)) record.erase("sentCommands");
    }
}

// Drops lines, changes others and adds new ones anywhere (right after a
// dropped line too, or with the id of a dropped one), or moves two.
void changeLines(Choices& pick, Json& lines, int& serial) {
    if (pick.percent(10) && lines.size() > 1) {
        std::swap(lines[0], lines[1]);
        return;
    }
    std::vector<std::string> dropped;
    Json kept = Json::array();
    for (auto& old : lines) {
        if (pick.percent(30)) {
            dropped.push_back(old["id"]);
            continue;
        }
        if (pick.percent(20)) old["status"] = kOutcomes[pick.below(4)];
        kept.push_back(old);
    }
    for (int count = pick.below(4), i = 0; i < count; ++i) {
        std::string id = !dropped.empty() && pick.percent(30) ? dropped[pick.below(static_cast<int>(dropped.size()))]
                                                              : "n" + std::to_string(serial++);
        bool held = false;
        for (const auto& other : kept) held = held || other["id"] == id;
        if (held) continue;
        kept.insert(kept.begin() + pick.below(static_cast<int>(kept.size()) + 1), line(pick, id));
    }
    lines = std::move(kept);
}

Json changed(Choices& pick, Json document, int& serial) {
    if (pick.percent(20)) document["home"]["name"] = "Lake house";
    if (pick.percent(20)) document["actionsBegun"] = pick.below(5);
    if (pick.percent(20)) document.erase("warnings");
    if (pick.percent(10)) document["warnings"] = Json::array({"The camera helper is not ready."});
    if (pick.percent(80)) changeRecords(pick, document["devices"], "d");
    if (pick.percent(30)) changeRecords(pick, document["cameras"], "c");
    if (pick.percent(70)) changeCommands(pick, document["sentCommands"]);
    if (pick.percent(70)) changeLines(pick, document["activity"], serial);
    if (pick.percent(5)) document.erase("activity");
    return document;
}

// The parts a model's ledger names between two states: those that differ,
// and as many others (named though nothing changed in them).
orvello::StateTouches touchedBetween(Choices& pick, const Json& before, const Json& after) {
    auto touches = webfakes::touchesBetween(before, after);
    for (const auto* state : {&before, &after}) {
        for (const auto& [key, value] : state->items())
            if (pick.percent(15)) touches.members.insert(key);
        for (const char* list : {"devices", "cameras"})
            for (const auto& record : (*state)[list])
                if (auto id = brindle::json::text(record, "id"); id && pick.percent(30)) touches.records.insert(*id);
        if (const Json* entries = brindle::json::object(*state, "sentCommands"))
            for (const auto& [id, entry] : entries->items())
                if (pick.percent(30)) touches.entries.insert(id);
    }
    return touches;
}

TEST(StateChangeInThePagesStore, ChangesBetweenRandomStatesMakeTheWholeStateInThePagesOwnStore) {
    Choices pick(20240611);
    Json cases = Json::array();
    int serial = 0;
    int roadMisses = 0;
    for (int i = 0; i < 600; ++i) {
        Json before = state(pick);
        // A few changes in a row, each made against the state before it.
        for (int step = 0; step < 3; ++step) {
            Json after = changed(pick, before, serial);
            auto change = orvello::stateChange(before, after);
            // The change road, from the parts the ledger names.
            webfakes::DocumentPages model(after);
            orvello::HeldState held;
            held.hold(before);
            auto made = held.update(model, touchedBetween(pick, before, after), Json::object());
            if ((made != change || held.document() != after) && ++roadMisses <= 5)
                ADD_FAILURE() << "the change road sent " << (made ? made->dump() : "none") << " where stateChange made "
                              << (change ? change->dump() : "none") << "\nbefore: " << before.dump()
                              << "\nafter: " << after.dump();
            cases.push_back(Json{{"before", before}, {"after", after}, {"change", change ? *change : Json(nullptr)}});
            before = std::move(after);
        }
    }
    EXPECT_EQ(roadMisses, 0) << "of " << cases.size() << " changes";
    testsupport::TempDir folder;
    const auto file = folder.path() / "cases.json";
    std::ofstream(file) << cases.dump();
    auto result = testsupport::runProcess(
        {"/usr/bin/env", "node", ORVELLO_SOURCE_DIR "/tests/app/web/end_to_end/apply_state_changes.mjs", file.string()},
        {}, 120s);
    ASSERT_FALSE(result.timedOut) << "the pages' store took more than 2 minutes over " << cases.size() << " changes";
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

}  // namespace
