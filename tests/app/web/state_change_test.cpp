/*
 * Checks that two ways of working out what to send a page agree: stateChange, which compares two
 * whole states, and HeldState, which keeps the page's state and is told by a ledger which parts
 * were touched. In the first two tests the change is also laid on the old state by
 * webfakes::changedDocument, which must give the new one. The table covers how parts are matched,
 * by id, by key or as a whole, and the later tests bound the size of a change when a home is large
 * or keeps many commands.
 */
#include "app/web/state_change.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "app/web/held_state.h"
#include "tests/app/web/web_test_fakes.h"

namespace {

using brindle::Json;

// What the change road makes of a page's state `before` when the model's
// state is `after` and its ledger names `touches`: the change it sends, and
// the state it then holds.
struct MadeByParts {
    // Empty when there is nothing to send, which is not the same as an empty change.
    std::optional<Json> change;
    Json held;
};
MadeByParts madeByParts(const Json& before, const Json& after, const orvello::StateTouches& touches) {
    webfakes::DocumentPages model(after);
    orvello::HeldState held;
    // hold comes first: update works from the held state. It both returns the change and leaves
    // the new state in held, so document() is read after it.
    held.hold(before);
    auto change = held.update(model, touches, Json::object());
    return {change, held.document()};
}

// The road's change and state with the ledger naming what differs, and with
// it naming every part (the lists by record once it has seen them), are the
// whole comparison's.
void expectTheRoadMakesTheWholeComparisons(const Json& before, const Json& after) {
    // One EveryPart serves both states because it keeps what it has seen: the call for before,
    // whose result is dropped, is what lets the call for after name the lists by record.
    webfakes::EveryPart every;
    every.of(before);
    // std::pair is deduced by value, so both texts become const char* and the two pairs share one
    // type, as the loop's list needs.
    for (const auto& [what, touches] : {std::pair{"what differs", webfakes::touchesBetween(before, after)},
                                        std::pair{"every part", every.of(after)}}) {
        SCOPED_TRACE(std::string("the ledger naming ") + what);
        auto made = madeByParts(before, after, touches);
        // Compared as optionals, so a change on one side and none on the other fails too.
        EXPECT_EQ(made.change, orvello::stateChange(before, after));
        // A state that is no object is expected to be held as {}.
        EXPECT_EQ(made.held, after.is_object() ? after : Json::object());
    }
}

Json lamp(const std::string& id, bool on) {
    return Json{{"id", id}, {"kind", "light"}, {"name", "Lamp " + id}, {"state", {{"power", on}}}};
}

// A line of Activity, as the model stores it.
Json line(const std::string& id, const char* status = "adapter_acknowledged") {
    // The time is fixed, so two lines with the same id and status are equal and do not count as
    // changed.
    return Json{{"id", id}, {"name", "Lamp"}, {"action", "power"}, {"at", 1700000000.5}, {"status", status}};
}

// The lines of Activity with these ids, in this order.
Json lines(std::initializer_list<const char*> ids) {
    // Starts as an array because a default Json is null, and no ids must give [], not null.
    Json list = Json::array();
    for (const char* id : ids) list.push_back(line(id));
    return list;
}

// A home of `count` lamps, the first `on` of them on.
Json home(int count, int on = 0) {
    Json devices = Json::array();
    // home(3, 1) has lamp_0 on and lamp_1 and lamp_2 off, so against home(3) it differs in one
    // record.
    for (int i = 0; i < count; ++i) devices.push_back(lamp("lamp_" + std::to_string(i), i < on));
    return Json{{"home", {{"name", "Flat"}}},
                {"devices", devices},
                {"cameras", Json::array()},
                {"activity", lines({"r2", "r1"})}};
}

TEST(StateChange, NamesOnlyWhatChangedAndTurnsTheHeldStateIntoTheNewOne) {
    struct Case {
        std::string name;
        Json before;
        Json after;
        // The change expected, null for none.
        Json change;
    };
    Json withCamera = home(3);
    withCamera["cameras"] = Json::array({Json{{"id", "door"}, {"name", "Door"}}});
    Json cameraRenamed = withCamera;
    cameraRenamed["cameras"][0]["name"] = "Front door";
    Json noActivity = home(3);
    noActivity.erase("activity");
    Json withoutId = home(2);
    // lamp_1 loses its id, and the change made below is to this very record, so no id could name
    // it.
    withoutId["devices"][1].erase("id");
    Json withoutIdChanged = withoutId;
    withoutIdChanged["devices"][1]["name"] = "Other";
    Json twice = home(3);
    twice["devices"][2]["id"] = "lamp_0";
    Json twiceChanged = twice;
    twiceChanged["devices"][2]["name"] = "Other";
    Json reordered = home(3);
    // The same records at other places: none changed in itself, only the order, which a change by
    // id would not tell.
    std::swap(reordered["devices"][0], reordered["devices"][1]);
    // Puts the commands inside lamp_0's record, while withSent puts them at the top of the state.
    // The expected change differs accordingly: "entries" inside a record's change, or at the top
    // of the whole change.
    auto withRecordSent = [](Json sent) {
        Json state = home(2);
        state["devices"][0]["sentCommands"] = std::move(sent);
        return state;
    };
    auto withActivity = [](Json activity) {
        Json state = home(2);
        state["activity"] = std::move(activity);
        return state;
    };
    auto withSent = [](Json sent) {
        Json state = home(2);
        state["sentCommands"] = std::move(sent);
        return state;
    };
    const Json checking{{"outcome", "checking"}, {"deviceId", "lamp_0"}};
    const Json confirmed{{"outcome", "confirmed"}, {"reported", true}, {"deviceId", "lamp_0"}};
    // The expected changes are built from "set" and "drop" for members, "records" for list records
    // found by id, "entries" for objects keyed by request id, and "lines" for Activity. Where the
    // items cannot be matched one by one, the whole member goes under "set" instead.
    for (const Case& c : std::vector<Case>{
             {"nothing changed", home(3), home(3), nullptr},
             // A record sends what changed in it, found by its id.
             {"one device's state",
              home(3),
              home(3, 1),
              Json{{"records", {{"devices", Json::array({Json{{"id", "lamp_0"}, {"set", {{"state", {{"power", true}}}}}}})}}}}},
             {"two devices and a member",
              home(3),
              [] {
                  Json after = home(3);
                  after["devices"][0] = lamp("lamp_0", true);
                  after["devices"][2] = lamp("lamp_2", true);
                  after["home"]["name"] = "Loft";
                  return after;
              }(),
              Json{{"set", {{"home", {{"name", "Loft"}}}}},
                   {"records",
                    {{"devices", Json::array({Json{{"id", "lamp_0"}, {"set", {{"state", {{"power", true}}}}}},
                                              Json{{"id", "lamp_2"}, {"set", {{"state", {{"power", true}}}}}}})}}}}},
             {"a record's members new, changed and gone", home(2),
              [] {
                  Json after = home(2);
                  // The three ways a member can differ, in one record: busy and name go under
                  // "set", kind under "drop".
                  after["devices"][1]["busy"] = true;
                  after["devices"][1]["name"] = "Porch";
                  after["devices"][1].erase("kind");
                  return after;
              }(),
              Json{{"records",
                    {{"devices", Json::array({Json{{"id", "lamp_1"},
                                                   {"set", {{"busy", true}, {"name", "Porch"}}},
                                                   {"drop", {"kind"}}}})}}}}},
             // A record's sent commands go by request id too.
             {"a record's command settled and one forgotten", withRecordSent({{"r1", checking}, {"r2", confirmed}}),
              withRecordSent({{"r1", confirmed}}),
              Json{{"records",
                    {{"devices", Json::array({Json{
                                     {"id", "lamp_0"},
                                     {"entries", {{"sentCommands", {{"set", {{"r1", confirmed}}}, {"drop", {"r2"}}}}}}}})}}}}},
             {"a record's first command", home(2), withRecordSent({{"r1", checking}}),
              Json{{"records",
                    {{"devices",
                      Json::array({Json{{"id", "lamp_0"}, {"set", {{"sentCommands", {{"r1", checking}}}}}}})}}}}},
             {"a record's last command forgotten", withRecordSent({{"r1", confirmed}}), home(2),
              Json{{"records", {{"devices", Json::array({Json{{"id", "lamp_0"}, {"drop", {"sentCommands"}}}})}}}}},
             {"a camera renamed", withCamera, cameraRenamed,
              Json{{"records", {{"cameras", Json::array({Json{{"id", "door"}, {"set", {{"name", "Front door"}}}}})}}}}},
             {"a device added: the list whole", home(2), home(3), Json{{"set", {{"devices", home(3)["devices"]}}}}},
             {"a device removed", home(3), home(2), Json{{"set", {{"devices", home(2)["devices"]}}}}},
             {"devices in another order", home(3), reordered, Json{{"set", {{"devices", reordered["devices"]}}}}},
             {"a record without an id", withoutId, withoutIdChanged,
              Json{{"set", {{"devices", withoutIdChanged["devices"]}}}}},
             // A page finds a record by its id: an id held twice is no one
             // record's.
             {"a record whose id another holds too", twice, twiceChanged,
              Json{{"set", {{"devices", twiceChanged["devices"]}}}}},
             {"a member gone", home(3), noActivity, Json{{"drop", {"activity"}}}},
             {"a member new", noActivity, home(3), Json{{"set", {{"activity", home(3)["activity"]}}}}},
             // Activity goes by line, found by its id: lines new at the top
             // and dropped at the end, in their order.
             {"a command's line added and the oldest dropped", home(2), withActivity(lines({"r4", "r3", "r2"})),
              Json{{"lines",
                    {{"activity", {{"drop", {"r1"}}, {"add", {{{"after", nullptr}, {"lines", lines({"r4", "r3"})}}}}}}}}}},
             {"lines added in two places and one changed", withActivity(lines({"r4", "r3", "r2", "r1"})),
              [&] {
                  // Against r4, r3, r2, r1: r1 is dropped, r6 and r5 go in at the top, told by a
                  // null "after", and r7 goes in after r3. r4 and r2 keep their order and are not
                  // sent.
                  Json after = lines({"r6", "r5", "r4", "r3", "r7", "r2"});
                  // Place 3 is r3, which is thus both a changed line and the one r7 is put after.
                  after[3] = line("r3", "failed");
                  return withActivity(after);
              }(),
              Json{{"lines",
                    {{"activity",
                      {{"drop", {"r1"}},
                       {"set", {line("r3", "failed")}},
                       {"add",
                        {{{"after", nullptr}, {"lines", lines({"r6", "r5"})}},
                         {{"after", "r3"}, {"lines", lines({"r7"})}}}}}}}}}},
             {"every line new", home(2), withActivity(lines({"r9"})),
              Json{{"lines",
                    {{"activity", {{"drop", {"r2", "r1"}}, {"add", {{{"after", nullptr}, {"lines", lines({"r9"})}}}}}}}}}},
             {"Activity emptied", home(2), withActivity(Json::array()),
              Json{{"lines", {{"activity", {{"drop", {"r2", "r1"}}}}}}}},
             // What a page could not lay by id goes whole.
             {"lines in another order", home(2), withActivity(lines({"r1", "r2"})),
              Json{{"set", {{"activity", lines({"r1", "r2"})}}}}},
             {"a line without an id", home(2), withActivity({line("r3"), {{"name", "Lamp"}}, line("r2")}),
              Json{{"set", {{"activity", {line("r3"), {{"name", "Lamp"}}, line("r2")}}}}}},
             {"a line that is no object", withActivity(Json::array({"r2"})), home(2),
              Json{{"set", {{"activity", lines({"r2", "r1"})}}}}},
             {"a line whose id another holds too", home(2), withActivity(lines({"r3", "r3", "r2"})),
              Json{{"set", {{"activity", lines({"r3", "r3", "r2"})}}}}},
             {"Activity no list before", withActivity(Json::object()), home(2),
              Json{{"set", {{"activity", lines({"r2", "r1"})}}}}},
             {"the devices no list any more",
              home(1),
              [] {
                  Json after = home(1);
                  // The member keeps its name but is an object now, so there are no records to
                  // match and it is sent as it is.
                  after["devices"] = Json::object();
                  return after;
              }(),
              Json{{"set", {{"devices", Json::object()}}}}},
             {"not an object before", Json::array({1}), Json{{"a", 1}}, Json{{"set", {{"a", 1}}}}},
             // The sent commands go by request id.
             {"a sent command settled",
              withSent({{"r1", checking}, {"r2", confirmed}}),
              withSent({{"r1", confirmed}, {"r2", confirmed}}),
              Json{{"entries", {{"sentCommands", {{"set", {{"r1", confirmed}}}}}}}}},
             {"a sent command forgotten and one sent",
              withSent({{"r1", confirmed}, {"r2", confirmed}}),
              withSent({{"r2", confirmed}, {"r3", checking}}),
              Json{{"entries", {{"sentCommands", {{"set", {{"r3", checking}}}, {"drop", {"r1"}}}}}}}},
             {"the sent commands no object before", withSent(Json::array()), withSent({{"r1", checking}}),
              Json{{"set", {{"sentCommands", {{"r1", checking}}}}}}},
             {"the sent commands no object after", withSent({{"r1", checking}}), withSent(nullptr),
              Json{{"set", {{"sentCommands", nullptr}}}}},
         }) {
        SCOPED_TRACE(c.name);
        expectTheRoadMakesTheWholeComparisons(c.before, c.after);
        auto change = orvello::stateChange(c.before, c.after);
        if (c.change.is_null()) {
            EXPECT_FALSE(change.has_value()) << change->dump();
            continue;
        }
        // An empty optional ends the whole test here, not just this case, since the change is
        // dereferenced below.
        ASSERT_TRUE(change.has_value());
        EXPECT_EQ(*change, c.change);
        // A page that held no object starts from {}. For the case that begins with [1], laying
        // {"set": {"a": 1}} on {} gives {"a": 1}.
        auto page = webfakes::changedDocument(c.before.is_object() ? c.before : Json::object(), *change);
        ASSERT_TRUE(page.has_value()) << "the change does not fit the state it was made from";
        EXPECT_EQ(*page, c.after) << "the page does not hold the new state";
    }
}

// A home where `kept` commands were sent to lamp_3 within the last seconds:
// each told by the snapshot's "sentCommands", by the lamp's own record and by
// a line of Activity, newest first; the last one is still being checked.
Json keeping(int kept) {
    Json state = home(20);
    state["sentCommands"] = Json::object();
    // Replaces the lines r2 and r1 that home made, so that Activity holds the commands' lines
    // only.
    state["activity"] = Json::array();
    // A reference into state: it stays good because the devices list is not resized and the
    // top-level members written below already exist.
    Json& record = state["devices"][3];
    record["sentCommands"] = Json::object();
    for (int i = 0; i < kept; ++i) {
        // 100000000000 + i has twelve digits for each i used, so the ids are equally long; the
        // comparison of sizes in the next test rests on this.
        std::string id = "6f1c2a3e-0000-4000-8000-" + std::to_string(100000000000 + i);
        bool last = i == kept - 1;
        // 10 + i % 90 stays between 10 and 99, two digits: command 9 gives 19 and command 199
        // gives 10 + 19 = 29.
        state["sentCommands"][id] = Json{{"outcome", last ? "checking" : "confirmed"},
                                         {"deviceId", "lamp_3"},
                                         {"action", "brightness"},
                                         {"value", 10 + i % 90}};
        if (!last) state["sentCommands"][id]["reported"] = 10 + i % 90;
        record["sentCommands"][id] = state["sentCommands"][id];
        record["sentCommands"][id].erase("deviceId");
        // Put at the front, so the last command's line comes first and the oldest stands at the
        // end, where the test removes it.
        state["activity"].insert(state["activity"].begin(), line(id));
    }
    return state;
}

TEST(StateChange, OfACommandSentOrSettledIsItsEntriesAndWhatChangedInItsDevicesRecordHoweverManyAreKept) {
    // Each step's name gets two sizes, the one for 10 kept first and the one for 200 second.
    std::map<std::string, std::vector<std::size_t>> sizes;
    for (int kept : {10, 200}) {
        SCOPED_TRACE(std::to_string(kept) + " commands kept");
        Json before = keeping(kept);
        const std::string last = "6f1c2a3e-0000-4000-8000-" + std::to_string(100000000000 + kept - 1);
        // The change for "settled" names the last command and the one for "sent" the oldest, so
        // the search for other ids runs from 1 to kept − 2, which is 1 to 8 for ten kept.
        const std::string oldest = "6f1c2a3e-0000-4000-8000-100000000000";
        // Its number starts with 9, out of reach of those counted up from 100000000000, so the
        // search cannot take it for a kept command.
        const std::string sent = "6f1c2a3e-0000-4000-8000-900000000000";

        // The last command settles: the lamp reports its value.
        Json settled = before;
        settled["sentCommands"][last]["outcome"] = "confirmed";
        settled["sentCommands"][last]["reported"] = 10 + (kept - 1) % 90;
        // This replaces the entry whole, leaving outcome and reported, while the snapshot's entry
        // above keeps its action and value.
        settled["devices"][3]["sentCommands"][last] = {{"outcome", "confirmed"}, {"reported", 10 + (kept - 1) % 90}};
        settled["devices"][3]["state"]["brightness"] = 10 + (kept - 1) % 90;
        // Another is sent: its line comes and the oldest goes, its entries
        // come, the oldest's go, and the lamp is busy.
        Json another = settled;
        Json entry{{"outcome", "checking"}, {"deviceId", "lamp_3"}, {"action", "power"}, {"value", false}};
        // One entry goes for the one that comes, here and in the lamp's record, so the number kept
        // stays the same.
        another["sentCommands"].erase(oldest);
        another["sentCommands"][sent] = entry;
        another["devices"][3]["sentCommands"].erase(oldest);
        another["devices"][3]["sentCommands"][sent] = {{"outcome", "checking"}, {"action", "power"}, {"value", false}};
        another["devices"][3]["busy"] = true;
        another["activity"].erase(another["activity"].end() - 1);
        another["activity"].insert(another["activity"].begin(), line(sent));

        for (const auto& [what, from, to] : {std::tuple{"settled", &before, &settled}, {"sent", &settled, &another}}) {
            SCOPED_TRACE(what);
            expectTheRoadMakesTheWholeComparisons(*from, *to);
            auto change = orvello::stateChange(*from, *to);
            ASSERT_TRUE(change.has_value());
            // An empty optional is unequal to any state, so a change that does not fit fails here
            // as well.
            EXPECT_EQ(webfakes::changedDocument(*from, *change), *to);
            // No other command, line or record is sent.
            for (int i = 1; i + 1 < kept; ++i)
                EXPECT_EQ(change->dump().find(std::to_string(100000000000 + i)), std::string::npos)
                    << "the command " << i << " was sent: " << change->dump();
            EXPECT_EQ(change->dump().find("lamp_4"), std::string::npos) << change->dump();
            sizes[what].push_back(change->dump().size());
        }
    }
    // As large with 200 kept as with 10, and within a few entries' size.
    for (const auto& [what, both] : sizes) {
        // Sizes can be equal to the byte because ids, values and times are equally long whatever
        // the number kept.
        EXPECT_EQ(both[0], both[1]) << what;
        EXPECT_LT(both[1], 700u) << what;
    }
}

TEST(StateChange, OfOneDeviceInALargeHomeIsThatDevicesRecord) {
    Json before = home(2000);
    Json after = before;
    after["devices"][1234] = lamp("lamp_1234", true);
    // The ledger names only what differs between the two states, so this takes the road by one
    // record among 2000.
    auto made = madeByParts(before, after, webfakes::touchesBetween(before, after));
    EXPECT_EQ(made.change, orvello::stateChange(before, after));
    auto change = orvello::stateChange(before, after);
    ASSERT_TRUE(change.has_value());
    // In the form the table above expects, the change is one record with its id and new state, 75
    // characters in all. The bound leaves some room and still rules out sending the list whole.
    EXPECT_LT(change->dump().size(), 200u) << change->dump();
}

}  // namespace
