/*
 * Checks the rules that a list of overview tiles must meet. Each case starts from the same two
 * valid tiles, alters them with a small function, and layoutVerdict() turns the outcome into text:
 * empty when accepted, otherwise the sentence of the HomeError. The last cases break two rules at
 * once to fix the order of checking. Tiles are judged one after the other, each by identity, then
 * geometry, then window state, and the limit of one maximised tile comes after that.
 */
#include "app/rules/overview_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/storage/home_error.h"
#include "tests/support/test_support.h"

using namespace orvello;
using brindle::Json;
using testsupport::repeated;

namespace {

// The same sentence answers a value that is no list and a list with an entry that is no map, not
// just too many tiles.
constexpr const char* kItemCount = "Choose at most 400 overview items.";
// One sentence covers every fault of the basic keys: an unknown key, a bad or missing size, id or
// visibility, and a repeated id.
constexpr const char* kItemIdentity =
    "Each overview item needs a unique identifier, a supported size and a visibility choice.";
constexpr const char* kDimensions = "Invalid widget dimensions.";
constexpr const char* kWindowState = "Invalid widget window state.";
constexpr const char* kOneMaximized = "Maximize one widget at a time.";

// Only the three required keys are set, so the unchanged tiles also prove that geometry and window
// state are optional.
Json twoTiles() {
    return Json::parse(R"([{"id": "device_lamp", "size": "large", "hidden": false},
                           {"id": "camera_rooftop", "size": "small", "hidden": false}])");
}

// The ids are numbered and therefore distinct, which leaves the count as the only rule that 401
// tiles can break.
Json tiles(int count) {
    Json layout = Json::array();
    for (int i = 0; i < count; ++i)
        layout.push_back({{"id", "tile" + std::to_string(i)}, {"size", "small"}, {"hidden", true}});
    return layout;
}

std::string layoutVerdict(const Json& layout) {
    try {
        Json result = OverviewLayoutValidation::validate(layout);
        // A non-fatal check is used because a fatal one needs a function that returns nothing.
        // Acceptance must also hand the layout back without filling in defaults.
        EXPECT_EQ(result, layout);  // returned unchanged
        return "";
    } catch (const HomeError& error) {
        return error.what();
    }
}

TEST(OverviewLayoutValidation, EachRuleFailsWithItsSentenceAndTheFirstBrokenRuleWins) {
    struct Rule {
        const char* name;
        // The function gets the whole list, so it can alter one tile or replace the list, as the
        // rows with 400 and 401 tiles do.
        std::function<void(Json&)> change;
        const char* sentence;
    };
    // The id limit of 120 counts visible characters: 120 flags pass although each has two code
    // points, and 121 fail. Blanks around an id are accepted, but an id of nothing but blanks and
    // line breaks is not. Repeats are compared exactly, so ids that differ in letter case count as
    // two.
    const std::vector<Rule> rules = {
        {"two plain tiles", [](Json&) {}, ""},
        {"full geometry and window state",
         [](Json& l) {
             // update() merges these keys into the tile, so its id, size and visibility remain.
             // One tile may be minimised and maximised at once.
             l[0].update({{"x", 0.25},
                          {"width", 0.5},
                          {"y", 12.5},
                          {"height", 240.5},
                          {"minimized", true},
                          {"maximized", true}});
         },
         ""},
        {"the largest geometry",
         [](Json& l) {
             // The upper limits themselves are allowed. x and width are judged separately, since 1
             // and 1 together reach 2 and still pass.
             l[0].update({{"x", 1}, {"width", 1}, {"y", 100000}, {"height", 1600}});
         },
         ""},
        {"the smallest geometry",
         [](Json& l) {
             // x, y and height may equal their lower limits of 0, 0 and 120. Width has to be above
             // 0: 0.000001 passes here, while a later row refuses 0.
             l[0].update({{"x", 0}, {"width", 0.000001}, {"y", 0}, {"height", 120}});
         },
         ""},
        {"an empty layout", [](Json& l) { l = Json::array(); }, ""},
        {"400 tiles", [](Json& l) { l = tiles(400); }, ""},
        // The list.
        {"401 tiles", [](Json& l) { l = tiles(401); }, kItemCount},
        {"an object", [](Json& l) { l = l[0]; }, kItemCount},
        {"a text entry", [](Json& l) { l.push_back("device_lamp"); }, kItemCount},
        // Keys, identifier, size, visibility.
        {"an extra key", [](Json& l) { l[1]["color"] = "red"; }, kItemIdentity},
        {"size huge", [](Json& l) { l[0]["size"] = "huge"; }, kItemIdentity},
        {"no size", [](Json& l) { l[0].erase("size"); }, kItemIdentity},
        {"no hidden", [](Json& l) { l[0].erase("hidden"); }, kItemIdentity},
        {"hidden as the number 0", [](Json& l) { l[0]["hidden"] = 0; }, kItemIdentity},
        {"an id of spaces and line breaks", [](Json& l) { l[0]["id"] = " \u3000\r\n\u2028"; }, kItemIdentity},
        {"no id", [](Json& l) { l[0].erase("id"); }, kItemIdentity},
        {"an id of 121 characters", [](Json& l) { l[0]["id"] = repeated("a", 121); }, kItemIdentity},
        {"an id of 120 flags", [](Json& l) { l[0]["id"] = repeated("\U0001F1E9\U0001F1EA", 120); }, ""},
        {"an id of 121 flags", [](Json& l) { l[0]["id"] = repeated("\U0001F1E9\U0001F1EA", 121); }, kItemIdentity},
        {"a padded id", [](Json& l) { l[0]["id"] = " lamp "; }, ""},
        {"the same id twice", [](Json& l) { l[1]["id"] = "device_lamp"; }, kItemIdentity},
        {"ids apart in letter case", [](Json& l) { l[1]["id"] = "Device_Lamp"; }, ""},
        // Geometry.
        {"x as a truth value", [](Json& l) { l[0]["x"] = true; }, kDimensions},
        {"width as text", [](Json& l) { l[0]["width"] = "0.5"; }, kDimensions},
        {"width 0", [](Json& l) { l[0]["width"] = 0; }, kDimensions},
        {"height 119", [](Json& l) { l[0]["height"] = 119; }, kDimensions},
        {"height 1601", [](Json& l) { l[0]["height"] = 1601; }, kDimensions},
        {"y -1", [](Json& l) { l[0]["y"] = -1; }, kDimensions},
        {"x 1.01", [](Json& l) { l[0]["x"] = 1.01; }, kDimensions},
        {"y null", [](Json& l) { l[0]["y"] = nullptr; }, kDimensions},
        // Window state.
        {"minimized as the number 1", [](Json& l) { l[0]["minimized"] = 1; }, kWindowState},
        {"maximized as text", [](Json& l) { l[1]["maximized"] = "true"; }, kWindowState},
        // One maximised tile.
        {"two maximised tiles",
         [](Json& l) {
             l[0]["maximized"] = true;
             l[1]["maximized"] = true;
         },
         kOneMaximized},
        {"one maximised and one not",
         [](Json& l) {
             // Only true values count towards the limit; the mere presence of the key on a second
             // tile does no harm.
             l[0]["maximized"] = true;
             l[1]["maximized"] = false;
         },
         ""},
        // The first broken rule wins, within an item and across items.
        {"a bad size before bad geometry",
         [](Json& l) {
             // Either fault alone would be refused, with different sentences, so the result tells
             // which check runs first.
             l[0]["size"] = "huge";
             l[0]["x"] = 9;
         },
         kItemIdentity},
        {"bad geometry before a bad window state",
         [](Json& l) {
             l[0]["minimized"] = 1;
             l[0]["x"] = 9;
         },
         kDimensions},
        {"an earlier item's window state before a later item's id",
         [](Json& l) {
             // The second tile's empty id would give the identity sentence. The first tile's
             // sentence proves that a tile is checked completely before the next one starts.
             l[0]["minimized"] = 1;
             l[1]["id"] = "";
         },
         kWindowState},
        {"an item's fault before two maximised tiles",
         [](Json& l) {
             l[0]["maximized"] = true;
             l[1]["maximized"] = true;
             // A height of 5 is below 120. This fault sits in the last tile, so the maximised
             // tiles can only be compared after every tile has passed.
             l[1]["height"] = 5;
         },
         kDimensions},
    };
    for (const auto& rule : rules) {
        // Each row needs untouched tiles, because its function alters the list in place.
        Json layout = twoTiles();
        rule.change(layout);
        EXPECT_EQ(layoutVerdict(layout), rule.sentence) << rule.name;
    }
}

}  // namespace
