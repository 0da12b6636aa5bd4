#include "app/web/state_change.h"

#include <gtest/gtest.h>

#include "tests/app/web/web_test_fakes.h"

namespace {

using brindle::Json;

Json lamp(const std::string& id, bool on) {
    return Json{{"id", id}, {"kind", "light"}, {"name", "Lamp " + id}, {"state", {{"power", on}}}};
}

// A home of `count` lamps, the first `on` of them on.
Json home(int count, int on = 0) {
    Json devices = Json::array();
    for (int i = 0; i < count; ++i) devices.push_back(lamp("lamp_" + std::to_string(i), i < on));
    return Json{{"home", {{"name", "Flat"}}}, {"devices", devices}, {"cameras", Json::array()}, {"activity", {1, 2}}};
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
    withoutId["devices"][1].erase("id");
    Json withoutIdChanged = withoutId;
    withoutIdChanged["devices"][1]["name"] = "Other";
    Json twice = home(3);
    twice["devices"][2]["id"] = "lamp_0";
    Json twiceChanged = twice;
    twiceChanged["devices"][2]["name"] = "Other";
    Json reordered = home(3);
    std::swap(reordered["devices"][0], reordered["devices"][1]);
    auto withSent = [](Json sent) {
        Json state = home(2);
        state["sentCommands"] = std::move(sent);
        return state;
    };
    const Json checking{{"outcome", "checking"}, {"deviceId", "lamp_0"}};
    const Json confirmed{{"outcome", "confirmed"}, {"reported", true}, {"deviceId", "lamp_0"}};
    for (const Case& c : std::vector<Case>{
             {"nothing changed", home(3), home(3), nullptr},
             {"one device's state",
              home(3),
              home(3, 1),
              Json{{"records", {{"devices", Json::array({lamp("lamp_0", true)})}}}}},
             {"two devices and a member",
              home(3),
              [] {
                  Json after = home(3);
                  after["devices"][0] = lamp("lamp_0", true);
                  after["devices"][2] = lamp("lamp_2", true);
                  after["activity"] = Json::array({0, 1, 2});
                  return after;
              }(),
              Json{{"set", {{"activity", {0, 1, 2}}}},
                   {"records", {{"devices", Json::array({lamp("lamp_0", true), lamp("lamp_2", true)})}}}}},
             {"a camera renamed", withCamera, cameraRenamed,
              Json{{"records", {{"cameras", Json::array({cameraRenamed["cameras"][0]})}}}}},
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
             {"a member new", noActivity, home(3), Json{{"set", {{"activity", {1, 2}}}}}},
             {"the devices no list any more",
              home(1),
              [] {
                  Json after = home(1);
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
        auto change = orvello::stateChange(c.before, c.after);
        if (c.change.is_null()) {
            EXPECT_FALSE(change.has_value()) << change->dump();
            continue;
        }
        ASSERT_TRUE(change.has_value());
        EXPECT_EQ(*change, c.change);
        auto page = webfakes::changedDocument(c.before.is_object() ? c.before : Json::object(), *change);
        ASSERT_TRUE(page.has_value()) << "the change does not fit the state it was made from";
        EXPECT_EQ(*page, c.after) << "the page does not hold the new state";
    }
}

TEST(StateChange, OfOneCommandSettlingAmongManyKeptIsThatCommandAndItsDevicesRecord) {
    Json before = home(20);
    Json sent = Json::object();
    for (int i = 0; i < 200; ++i)
        sent["6f1c2a3e-0000-4000-8000-" + std::to_string(100000000000 + i)] = Json{
            {"outcome", "confirmed"}, {"reported", true}, {"deviceId", "lamp_3"}, {"action", "power"}, {"value", true}};
    before["sentCommands"] = sent;
    Json after = before;
    const std::string settling = "6f1c2a3e-0000-4000-8000-100000000199";
    after["sentCommands"][settling]["outcome"] = "unconfirmed";
    after["devices"][3]["sentCommands"] = {{settling, {{"outcome", "unconfirmed"}}}};
    auto change = orvello::stateChange(before, after);
    ASSERT_TRUE(change.has_value());
    EXPECT_LT(change->dump().size(), 500u) << change->dump();
    EXPECT_EQ(webfakes::changedDocument(before, *change), after);
}

TEST(StateChange, OfOneDeviceInALargeHomeIsThatDevicesRecord) {
    Json before = home(2000);
    Json after = before;
    after["devices"][1234] = lamp("lamp_1234", true);
    auto change = orvello::stateChange(before, after);
    ASSERT_TRUE(change.has_value());
    EXPECT_LT(change->dump().size(), 200u) << change->dump();
}

}  // namespace
