/*
 * Checks how a newly found light takes over the place of an older entry in a saved home and in a
 * floor plan. The home tests start from source(), target() and home(), alter fresh copies and pass
 * them to NativeLightingRules::relink, then compare the returned home or the sentence of the
 * HomeError it throws. The builders make new values on every call, so no test sees another's
 * changes. relinkPlan is tested on its own, because it takes a plan and two ids instead of a home.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/rules/lighting_rules.h"
#include "app/storage/home_error.h"

using namespace orvello;
using brindle::Json;

namespace {

// This sentence answers an unusable source or target and also a home whose settings or preferences
// have the wrong shape.
constexpr const char* kChooseLight = "Choose a discovered WiZ light.";
constexpr const char* kDuplicateGroup = "Remove this light\u2019s duplicate group entry before linking it.";
constexpr const char* kUnsupportedScene =
    "A saved scene uses a control that this WiZ connection does not support. Edit that scene before linking.";
constexpr const char* kWidgetDimensions = "Invalid widget dimensions.";

// There is no "excluded" here, because relink sets that flag itself on both the old and the new
// settings entry.
Json source() {
    return {{"id", "alexa_lamp"}, {"name", "AC ROOM"}, {"room", "Bedroom"}, {"enabled", true}, {"favourite", true}};
}

// The minimum of 10 decides the scene cases: the saved step of 30 in home() fits, while a step of
// 1 does not. A "kelvin" step fails because this light has no such capability.
Json target() {
    return Json::parse(R"({"id": "wiz_lamp", "kind": "light", "capabilities": {
        "power": {"type": "boolean"}, "brightness": {"type": "number", "min": 10, "max": 100}}})");
}

// Groups and scenes hold the bare id, while layout tiles hold it behind "device:", so a relink has
// to handle both forms. The motor is the bystander that must come through unchanged. The old lamp
// has no settings entry here, so the first test also covers creating one.
Json home() {
    return Json::parse(R"({
      "name": "Home", "revision": 7,
      "metadata": {"motor": {"name": "Motor"}},
      "preferences": {
        "menuLayout": [
          {"id": "device:alexa_lamp", "size": "medium", "hidden": false, "x": 0.5, "width": 0.5, "y": 64, "height": 184},
          {"id": "device:motor", "size": "small", "hidden": false}],
        "menuLayoutCanvasWidth": 704, "surfaceStyle": "liquid"},
      "groups": [{"id": "g1", "name": "Lamps", "members": ["alexa_lamp", "other_lamp"]}],
      "scenes": [{"id": "s1", "name": "Dim", "steps": [{"deviceId": "alexa_lamp", "action": "brightness", "value": 30}]}]
    })");
}

// An empty result means the relink was accepted, which lets a table row expect "" for success.
// Only HomeError is caught, so an exception of another type still fails the test.
std::string refusal(const Json& home, const Json& source, const Json& target) {
    try {
        NativeLightingRules::relink(home, source, target);
        return "";
    } catch (const HomeError& error) {
        return error.what();
    }
}

TEST(LightRelinking, SettingsTilesGroupsAndScenesMoveToTheNewLight) {
    Json result = NativeLightingRules::relink(home(), source(), target());

    // Starting from the whole input makes the final comparison cover what must not change too,
    // such as the revision, the motor and the canvas width.
    Json expected = home();
    // The new entry takes the name, room and two flags of the source but not its id.
    expected["metadata"]["wiz_lamp"] = {
        {"name", "AC ROOM"}, {"room", "Bedroom"}, {"favourite", true}, {"enabled", true}, {"excluded", false}};
    // The old lamp stays in the settings, marked as excluded, instead of being removed.
    expected["metadata"]["alexa_lamp"] = {{"excluded", true}};
    expected["preferences"]["menuLayout"][0]["id"] = "device:wiz_lamp";
    expected["groups"][0]["members"] = {"wiz_lamp", "other_lamp"};
    expected["scenes"][0]["steps"][0]["deviceId"] = "wiz_lamp";
    EXPECT_EQ(result, expected);
}

TEST(LightRelinking, RefusalsComeInOrderWithTheirSentences) {
    struct Case {
        const char* name;
        // All three inputs are passed so that a row can break any of them; the home parameter is
        // also how a row combines two faults to test their order.
        std::function<void(Json& home, Json& source, Json& target)> change;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"a target of kind switch", [](Json&, Json&, Json& t) { t["kind"] = "switch"; }, kChooseLight},
        {"a target without id", [](Json&, Json&, Json& t) { t.erase("id"); }, kChooseLight},
        {"a target with the source's id", [](Json&, Json&, Json& t) { t["id"] = "alexa_lamp"; }, kChooseLight},
        {"a source with a numeric id", [](Json&, Json& s, Json&) { s["id"] = 4; }, kChooseLight},
        {"a target without kind", [](Json&, Json&, Json& t) { t.erase("kind"); }, kChooseLight},
        // Layouts: the rewritten list must still be valid.
        {"a menu tile of the source with bad geometry",
         [](Json& h, Json&, Json&) { h["preferences"]["menuLayout"][0]["height"] = 5; }, kWidgetDimensions},
        {"an overview tile of the source with bad geometry, before groups",
         [](Json& h, Json&, Json&) {
             // The size "tiny" is what gets refused. The group set on the next line would be
             // refused as well, so receiving the overview sentence proves that layouts are checked
             // before groups.
             h["preferences"]["overviewLayout"] = {{{"id", "device:alexa_lamp"}, {"size", "tiny"}, {"hidden", false}}};
             h["groups"][0]["members"] = {"alexa_lamp", "wiz_lamp"};
         },
         "Each overview item needs a unique identifier, a supported size and a visibility choice."},
        // Groups.
        {"a group of the source and the target",
         [](Json& h, Json&, Json&) {
             // After the swap both entries are "wiz_lamp", and dropping the repeat leaves one
             // member. A group that held the source and would end with a single member is refused,
             // as the row with the source alone confirms.
             h["groups"][0]["members"] = {"alexa_lamp", "wiz_lamp"};
         },
         kDuplicateGroup},
        {"a group of the source alone", [](Json& h, Json&, Json&) { h["groups"][0]["members"] = {"alexa_lamp"}; },
         kDuplicateGroup},
        {"a group fault before a scene fault",
         [](Json& h, Json&, Json&) {
             // Both faults are present: this group shrinks to one member, and the step value of 1
             // lies below the minimum of 10. The group sentence must win.
             h["groups"][0]["members"] = {"wiz_lamp", "alexa_lamp"};
             h["scenes"][0]["steps"][0]["value"] = 1;
         },
         kDuplicateGroup},
        // Scenes.
        {"a brightness below the target's minimum",
         [](Json& h, Json&, Json&) { h["scenes"][0]["steps"][0]["value"] = 1; }, kUnsupportedScene},
        {"a control the target lacks", [](Json& h, Json&, Json&) { h["scenes"][0]["steps"][0]["action"] = "kelvin"; },
         kUnsupportedScene},
        {"a step without value", [](Json& h, Json&, Json&) { h["scenes"][0]["steps"][0].erase("value"); },
         kUnsupportedScene},
        {"a target without capabilities", [](Json&, Json&, Json& t) { t.erase("capabilities"); }, kUnsupportedScene},
        {"an unsupported step of another device",
         [](Json& h, Json&, Json&) {
             // This step has an unsupported action and no value, yet the relink is accepted,
             // because only steps of the source are measured against the target's capabilities.
             h["scenes"][0]["steps"].push_back({{"deviceId", "motor"}, {"action", "kelvin"}});
         },
         ""},
    };
    for (const auto& c : cases) {
        // Fresh copies for each row keep one row's damage out of the next.
        Json h = home(), s = source(), t = target();
        c.change(h, s, t);
        EXPECT_EQ(refusal(h, s, t), c.sentence) << c.name;
    }
}

TEST(LightRelinking, GroupsLoseRepeatsButKeepTheirOrder) {
    // The outcome is as if the source's id were replaced in place and later repeats then dropped.
    // First, wiz_lamp, alexa_lamp, alexa_lamp turns into first and three times wiz_lamp, and ends
    // as first, wiz_lamp. Two members remain, so this group is not refused.
    struct Case {
        Json members;
        Json expected;
    } cases[] = {
        {{"alexa_lamp", "wiz_lamp", "third"}, {"wiz_lamp", "third"}},
        {{"first", "alexa_lamp", "third"}, {"first", "wiz_lamp", "third"}},
        {{"first", "wiz_lamp", "alexa_lamp", "alexa_lamp"}, {"first", "wiz_lamp"}},
        {{"first", "second"}, {"first", "second"}},                          // no source: unchanged
        {{"alexa_lamp", "alexa_lamp", 3}, {"alexa_lamp", "alexa_lamp", 3}},  // not all text: unchanged
    };
    for (const auto& c : cases) {
        Json h = home();
        h["groups"][0]["members"] = c.members;
        EXPECT_EQ(NativeLightingRules::relink(h, source(), target())["groups"][0]["members"], c.expected) << c.members;
    }
}

TEST(LightRelinking, LayoutsAndSelectionFollowTheSourceOnly) {
    Json h = home();
    // Both lights have a tile. The target's own tile goes away, and the source's tile keeps its
    // place, size, visibility and y under the new id, so the list ends as camera, then lamp.
    h["preferences"]["overviewLayout"] = Json::parse(R"([
        {"id": "device:wiz_lamp", "size": "small", "hidden": true},
        {"id": "camera:door", "size": "large", "hidden": false},
        {"id": "device:alexa_lamp", "size": "medium", "hidden": false, "y": 10}])");
    // Without a tile of the source there is nothing to move, so the target's tile must not be
    // dropped here.
    h["preferences"]["menuLayout"] = Json::parse(R"([{"id": "device:wiz_lamp", "size": "small", "hidden": true}])");
    h["preferences"]["selectedDevice"] = "alexa_lamp";
    // The preferences are copied out, since the home returned by relink ends with this statement.
    Json preferences = NativeLightingRules::relink(h, source(), target())["preferences"];
    EXPECT_EQ(preferences["overviewLayout"], Json::parse(R"([
        {"id": "camera:door", "size": "large", "hidden": false},
        {"id": "device:wiz_lamp", "size": "medium", "hidden": false, "y": 10}])"));
    EXPECT_EQ(preferences["menuLayout"], h["preferences"]["menuLayout"]);  // holds only the target
    EXPECT_EQ(preferences["selectedDevice"], "wiz_lamp");

    // A selection that names another device must stay as it is.
    h["preferences"]["selectedDevice"] = "motor";
    EXPECT_EQ(NativeLightingRules::relink(h, source(), target())["preferences"]["selectedDevice"], "motor");
}

TEST(LightRelinking, SettingsEntriesAreMergedNotReplaced) {
    Json h = home();
    // Each key tests one rule of the merge: "categoryOverride" is unknown to the source and stays,
    // "room" stays because the source is stripped of its room below, and "excluded" must turn from
    // true to false.
    h["metadata"]["wiz_lamp"] = {{"categoryOverride", "switch"}, {"room", "Hall"}, {"excluded", true}};
    // An existing entry of the old lamp keeps its name and only gains the excluded flag.
    h["metadata"]["alexa_lamp"] = {{"name", "Old lamp"}};
    Json s = source();
    s.erase("room");
    Json metadata = NativeLightingRules::relink(h, s, target())["metadata"];
    EXPECT_EQ(metadata["wiz_lamp"], Json::parse(R"({"categoryOverride": "switch", "room": "Hall", "name": "AC ROOM",
                                                    "favourite": true, "enabled": true, "excluded": false})"));
    EXPECT_EQ(metadata["alexa_lamp"], Json::parse(R"({"name": "Old lamp", "excluded": true})"));
    EXPECT_EQ(metadata["motor"], h["metadata"]["motor"]);
}

TEST(LightRelinking, MissingSectionsAreAddedOnlyWhereTheRulesWriteThem) {
    // With nothing but a name, the home still gains an empty preferences map and settings for both
    // lights, while groups and scenes stay absent.
    Json bare = {{"name", "Home"}};
    Json result = NativeLightingRules::relink(bare, source(), target());
    EXPECT_EQ(result["preferences"], Json::object());
    EXPECT_EQ(result["metadata"].size(), 2u);
    EXPECT_FALSE(result.contains("groups"));
    EXPECT_FALSE(result.contains("scenes"));

    // The misshapen sections below still contain the source's id as text, so a replacement that
    // ignored their shape would show up as a difference.
    Json odd = home();
    odd["groups"] = {"alexa_lamp"};                               // not a list of maps: kept as it was
    odd["scenes"] = Json::parse(R"([{"steps": "alexa_lamp"}])");  // steps not a list of maps: kept as it was
    result = NativeLightingRules::relink(odd, source(), target());
    EXPECT_EQ(result["groups"], odd["groups"]);
    EXPECT_EQ(result["scenes"], odd["scenes"]);
}

// Settings of other devices must survive a relink whatever their shape; a
// settings or preferences section of the wrong shape is refused, not rebuilt.
TEST(LightRelinking, OtherDevicesSettingsSurviveAndMisshapenSectionsAreRefused) {
    Json h = home();
    h["metadata"]["radio"] = "kept as text";
    h["metadata"]["fan"] = Json::array({1, {{"x", 2}}});
    // A layout that is no list is left alone, unlike a list whose source tile breaks a layout
    // rule, which is refused.
    h["preferences"]["overviewLayout"] = "not a list";
    Json result = NativeLightingRules::relink(h, source(), target());
    // Comparing the dumped text pins down the stored form as well as the value.
    EXPECT_EQ(brindle::json::dump(result["metadata"]["radio"]), R"("kept as text")");
    EXPECT_EQ(brindle::json::dump(result["metadata"]["fan"]), R"([1,{"x":2}])");
    EXPECT_EQ(result["preferences"]["overviewLayout"], "not a list");

    // A null section is refused like the other wrong shapes, although a section that is absent
    // altogether is accepted, as the test with the bare home shows.
    for (const Json& shape : {Json("text"), Json::array({Json::object()}), Json(nullptr), Json(3)}) {
        for (const char* section : {"metadata", "preferences"}) {
            Json misshapen = home();
            misshapen[section] = shape;
            EXPECT_EQ(refusal(misshapen, source(), target()), kChooseLight) << section << " " << shape;
        }
    }
    EXPECT_EQ(refusal(Json::array(), source(), target()), kChooseLight);
}

TEST(LightRelinking, PlanFixturesLinkedToTheSourceMoveToTheTarget) {
    // A link moves only when both its service is "orvello" and its id is the source's. The "other"
    // light has the same id under another service and must stay, and so must the note and position
    // of the fixture that does move.
    Json plan = Json::parse(R"({
      "name": "Home", "rooms": [{"id": "r1"}],
      "lights": [
        {"id": "fixture", "pos": [1, 2], "link": {"service": "orvello", "id": "alexa_lamp", "note": "kept"}},
        {"id": "other", "link": {"service": "other", "id": "alexa_lamp"}},
        {"id": "plain"}],
      "acs": [{"id": "unit", "link": {"service": "orvello", "id": "alexa_lamp"}}]
    })");
    Json expected = plan;
    expected["lights"][0]["link"]["id"] = "wiz_lamp";
    expected["acs"][0]["link"]["id"] = "wiz_lamp";
    EXPECT_EQ(NativeLightingRules::relinkPlan(plan, "alexa_lamp", "wiz_lamp"), expected);

    // With "acs" gone and "lights" holding text there is nothing to relink, so the plan must come
    // back equal.
    plan.erase("acs");
    plan["lights"] = "none";
    EXPECT_EQ(NativeLightingRules::relinkPlan(plan, "alexa_lamp", "wiz_lamp"), plan);  // no "acs" added
}

}  // namespace
