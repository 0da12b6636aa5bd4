/*
 * Checks the rules a floor plan must pass and how a plan is saved and read back. One half hands
 * plans straight to PlanValidation::validate: a table of rows each changes a fresh copy of one
 * small valid plan and names the sentence expected, and further tests cover room names, names kept
 * from a replaced plan, and nesting depth. The other half goes through saveFloorPlan and floorPlan
 * on a real database in a temporary folder, so that the checks made before the rules, the stored
 * record and the change callback are seen too. Errors are turned into their text, with an empty
 * string for success, so a test compares whole sentences and the order of the rules shows in which
 * sentence comes back.
 */
#include "app/rules/floor_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/storage/home_error.h"
#include "core/floorplan/plan_store.h"
#include "tests/support/name_table.h"
#include "tests/support/test_support.h"

using namespace orvello;
using brindle::Json;
using testsupport::repeated;

namespace {

// The expected sentences are spelled out here instead of being taken from the code under test, so
// a change of wording there fails these tests.
constexpr const char* kCredentials = "Floor plans cannot contain account credentials or camera stream addresses.";
constexpr const char* kRoomCount = "A floor plan needs 1\u201380 rooms.";
constexpr const char* kIdentifier = "Every room, light, climate unit and scene needs a unique identifier.";
constexpr const char* kNameLength = "Floor-plan names must be at most 100 characters.";
constexpr const char* kRoomRect = "A room has invalid dimensions.";
constexpr const char* kPlacement = "Every light and climate unit needs a room and a valid position.";
constexpr const char* kFixture = "Choose a supported light fixture.";
constexpr const char* kWall = "Choose a wall for each climate unit.";
constexpr const char* kNotAPlan = "This file is not a Quarrow floor plan (no \"rooms\" list).";
constexpr const char* kNotJson = "The data couldn't be read because it isn't in the correct format.";

// A small valid plan: furniture and an opening share an id with the room,
// which only rooms, lights, climate units and scenes must not.
Json validPlan() {
    // Each list has exactly one entry, which the table relies on: its changes address index 0, and
    // its count rows add to that one entry. The light and the climate unit both stand in "r1", so
    // a change that replaces the rooms must keep that id to leave the plan valid.
    return Json::parse(R"({
      "name": "Home", "theme": "dusk",
      "rooms": [{"id": "r1", "name": "Kitchen", "rect": [0, 0, 4, 4], "floor": "oak", "tint": 3}],
      "lights": [{"id": "l1", "name": "Lamp", "room": "r1", "pos": [1, 1], "type": "ceiling",
                  "link": {"service": "orvello", "id": "lamp"}}],
      "acs": [{"id": "a1", "room": "r1", "pos": [2, 2], "wall": "north"}],
      "furniture": [{"id": "r1", "name": "Sofa", "shape": {"w": 2}}],
      "openings": [{"id": "r1", "type": "door", "from": "r1", "to": "outside"}],
      "scenes": [{"id": "s1", "name": "Evening", "lights": {"l1": true}}]
    })");
}

// `count` lights, all valid, in room "r1".
Json lights(int count) {
    // The ids run from "light0" and so never meet "r1", "a1" or "s1" of the valid plan. A plan
    // given this list no longer has "l1" although its scene still names it; the row with 250
    // lights passes all the same, so a scene's lights are not checked against the list.
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"id", "light" + std::to_string(i)}, {"room", "r1"}, {"pos", {0, 0}}, {"type", "spots"}});
    return list;
}

// The sentence validate fails with, or "" when it passes.
std::string planVerdict(const Json& plan) {
    // The two error types are told apart by the "PlanError: " prefix, so a test sees not just the
    // sentence but which layer refused the plan. An exception of another type is not caught here
    // and fails the test.
    try {
        PlanValidation::validate(plan);
        return "";
    } catch (const HomeError& error) {
        return error.what();
    } catch (const brindle::PlanError& error) {
        return std::string("PlanError: ") + error.what();
    }
}

// A plan `depth` objects deep below "furniture", built without recursion.
Json deepPlan(int depth, const std::string& innermostKey) {
    // Built from the inside out: each turn wraps what exists in one more "shape" object. With a
    // depth of 2 the furniture entry is {"shape": {"shape": {key: 1}}}.
    Json inner = {{innermostKey, 1}};
    for (int level = 0; level < depth; ++level) {
        Json outer = Json::object();
        // Moved, not copied: a copy would walk the whole chain again at each level, and copying a
        // JSON value recurses as deep as it is nested.
        outer["shape"] = std::move(inner);
        inner = std::move(outer);
    }
    Json plan = validPlan();
    plan["furniture"] = Json::array();
    plan["furniture"].push_back(std::move(inner));
    return plan;
}

// A change that sets one key of one entry of a list.
std::function<void(Json&)> set(const char* list, int index, const char* key, Json value) {
    // Captured by value because the change runs long after this call has returned, from the static
    // table. The list and key stay plain pointers, so they must be string literals or outlive the
    // table.
    return [=](Json& plan) { plan[list][index][key] = value; };
}

// A change that removes one key of one entry of a list.
std::function<void(Json&)> drop(const char* list, int index, const char* key) {
    return [=](Json& plan) { plan[list][index].erase(key); };
}

// Two changes, one after the other.
std::function<void(Json&)> both(std::function<void(Json&)> first, std::function<void(Json&)> second) {
    // Used for plans that break two rules at once, where the sentence tells which rule is applied
    // first.
    return [=](Json& plan) {
        first(plan);
        second(plan);
    };
}

// `count` valid rooms, the first "r1".
Json rooms(int count) {
    // Counting starts at 1 so that "r1" is among them; without it the light and climate unit of
    // the valid plan would have no room, and the row with 80 rooms would fail for that instead of
    // passing.
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) list.push_back({{"id", "r" + std::to_string(i)}, {"rect", {0, 0, 1, 1}}});
    return list;
}

// A row of the table: a change made to a valid plan, and the exact sentence validation must then
// give. The name is printed when the row fails.
struct Rule {
    const char* name;
    std::function<void(Json&)> change;
    const char* sentence;  // "" for a plan that passes
};

// One row a rule and sentence, in the order the rules apply.
const std::vector<Rule>& rules() {
    // Built once and shared; the changes hold no state between runs, so each row works on whatever
    // plan it is handed.
    static const std::vector<Rule> table = {
        {"the valid plan", [](Json&) {}, ""},
        // Credentials, by key name at any depth, in any letter case.
        {"a light with a password key", set("lights", 0, "password", "x"), kCredentials},
        {"an access token deep in furniture", [](Json& p) { p["furniture"][0]["shape"]["accessToken"] = 1; },
         kCredentials},
        {"a session cookie on an opening", set("openings", 0, "SessionCookie", ""), kCredentials},
        {"a secret at the top", [](Json& p) { p["clientSecret"] = nullptr; }, kCredentials},
        {"credentials inside a list", set("scenes", 0, "list", Json::parse(R"([{"userCredential": 1}])")),
         kCredentials},
        {"a credential key on an otherwise invalid plan",
         [](Json& p) {
             // The rooms and lights are broken as well, yet the credential sentence is expected:
             // the search for credential keys must come before the list checks and cope with lists
             // of the wrong type.
             p["rooms"] = 5;
             p["lights"] = "none";
             p["cameraRtspUrl"] = "rtsp://x";
         },
         kCredentials},
        {"the word password as a value", set("rooms", 0, "name", "password"), ""},
        // The room list.
        {"no rooms", [](Json& p) { p.erase("rooms"); }, kRoomCount},
        {"an empty room list", [](Json& p) { p["rooms"] = Json::array(); }, kRoomCount},
        {"rooms as an object", [](Json& p) { p["rooms"] = p["rooms"][0]; }, kRoomCount},
        {"a room that is no object", [](Json& p) { p["rooms"].push_back("r2"); }, kRoomCount},
        {"81 rooms", [](Json& p) { p["rooms"] = rooms(81); }, kRoomCount},
        {"80 rooms", [](Json& p) { p["rooms"] = rooms(80); }, ""},
        // The other lists.
        {"lights as an object", [](Json& p) { p["lights"] = p["lights"][0]; },
         "The floor plan has an invalid lights list."},
        {"251 lights", [](Json& p) { p["lights"] = lights(251); }, "The floor plan has an invalid lights list."},
        {"250 lights", [](Json& p) { p["lights"] = lights(250); }, ""},
        {"no lists but rooms",
         [](Json& p) {
             // A missing list counts as empty for all but the rooms, whereas a list present as
             // null is refused by the next row.
             for (const char* key : {"lights", "acs", "furniture", "openings", "scenes"}) p.erase(key);
         },
         ""},
        {"acs as null", [](Json& p) { p["acs"] = nullptr; }, "The floor plan has an invalid acs list."},
        {"1001 furniture",
         [](Json& p) {
             // The valid plan already holds one piece of furniture, so 1000 more make 1001. The
             // empty objects also show that the count is what is refused, as furniture needs no
             // id.
             for (int i = 0; i < 1000; ++i) p["furniture"].push_back(Json::object());
         },
         "The floor plan has an invalid furniture list."},
        {"an opening that is text", [](Json& p) { p["openings"].push_back("door"); },
         "The floor plan has an invalid openings list."},
        {"101 scenes",
         [](Json& p) {
             // One scene is there already, so 100 more make 101. Their ids are distinct, which
             // leaves the count as the one broken rule.
             for (int i = 0; i < 100; ++i) p["scenes"].push_back({{"id", "scene" + std::to_string(i)}});
         },
         "The floor plan has an invalid scenes list."},
        // Identifiers.
        {"a light with a room's id", set("lights", 0, "id", "r1"), kIdentifier},
        {"a scene with a climate unit's id", set("scenes", 0, "id", "a1"), kIdentifier},
        {"an empty room id", set("rooms", 0, "id", ""), kIdentifier},
        {"a numeric light id", set("lights", 0, "id", 7), kIdentifier},
        {"a scene without id", drop("scenes", 0, "id"), kIdentifier},
        {"an id of 100 family emoji",
         set("scenes", 0, "id", repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467", 100)), ""},
        {"an id of 101 characters", set("scenes", 0, "id", repeated("s", 101)), kIdentifier},
        // Names, on every list.
        {"a name of 100 accented letters", set("lights", 0, "name", repeated("e\u0301", 100)), ""},
        {"a name of 101 accented letters", set("lights", 0, "name", repeated("e\u0301", 101)), kNameLength},
        {"a furniture name of 101 line breaks", set("furniture", 0, "name", repeated("\r\n", 101)), kNameLength},
        {"a numeric name", set("openings", 0, "name", 12), ""},
        // Room rectangles.
        {"zero width", set("rooms", 0, "rect", {0, 0, 0, 4}), kRoomRect},
        {"negative height", set("rooms", 0, "rect", {0, 0, 4, -1}), kRoomRect},
        {"five numbers", set("rooms", 0, "rect", {0, 0, 4, 4, 4}), kRoomRect},
        {"a truth value", set("rooms", 0, "rect", {0, true, 4, 4}), kRoomRect},
        {"500.5", set("rooms", 0, "rect", {500.5, 0, 4, 4}), kRoomRect},
        {"numeric text", set("rooms", 0, "rect", {"0", 0, 4, 4}), kRoomRect},
        {"no rect", drop("rooms", 0, "rect"), kRoomRect},
        {"the widest rect", set("rooms", 0, "rect", {-500, -500, 500, 500}), ""},
        // Rooms and positions of lights and climate units.
        {"a light in no room of the plan", set("lights", 0, "room", "r9"), kPlacement},
        {"a light without pos", drop("lights", 0, "pos"), kPlacement},
        {"a light with pos as text", set("lights", 0, "pos", "1,1"), kPlacement},
        {"a climate unit with three coordinates", set("acs", 0, "pos", {1, 1, 1}), kPlacement},
        {"a climate unit without room", drop("acs", 0, "room"), kPlacement},
        // Fixture types.
        {"a light without type", drop("lights", 0, "type"), kFixture},
        {"a light of type lamp", set("lights", 0, "type", "lamp"), kFixture},
        // Walls.
        {"a climate unit on wall up", set("acs", 0, "wall", "up"), kWall},
        {"a climate unit without wall", drop("acs", 0, "wall"), kWall},
        // The first rule broken wins.
        {"a bad room rect before a bad lights list",
         both(set("rooms", 0, "rect", {0, 0, 0, 0}), [](Json& p) { p["lights"] = "none"; }), kRoomRect},
        {"a duplicate id before a long name",
         both(set("lights", 0, "id", "r1"), set("lights", 0, "name", repeated("n", 101))), kIdentifier},
        {"a room before a fixture type", both(set("lights", 0, "room", "nowhere"), set("lights", 0, "type", "lamp")),
         kPlacement},
        {"lights before climate units", both(set("acs", 0, "wall", "up"), set("lights", 0, "type", "lamp")), kFixture},
    };
    return table;
}

TEST(PlanValidation, EachRuleFailsWithItsSentenceAndTheFirstBrokenRuleWins) {
    for (const auto& rule : rules()) {
        // A fresh plan for each row keeps one change from leaking into the next.
        Json plan = validPlan();
        rule.change(plan);
        EXPECT_EQ(planVerdict(plan), rule.sentence) << rule.name;
    }
}

// A room's name by the one rule of names, within 100 characters, with the
// sentence of what is wrong; checked as it is given (the editor trims it).
// The other names of a plan keep their length alone.
TEST(PlanValidation, ARoomNameFollowsTheRuleOfNamesWithinAHundredCharacters) {
    const auto table = testsupport::nameTable();
    // Without this check an unread table would leave the loop with no rows and the test would pass
    // having compared nothing.
    ASSERT_GE(table.rows.size(), 77u) << "the table of names was not read";
    for (const auto& row : table.rows) {
        Json plan = validPlan();
        plan["rooms"][0]["name"] = row.text;
        EXPECT_EQ(planVerdict(plan), table.sentenceAt(row, "room name", 100)) << row.what;
    }
    // Each letter is an "e" and a combining accent, two code points counted as one character, so
    // this is 101 characters and not 202. A room gets the sentence of the rule of names here, not
    // the plain length sentence the other names get.
    Json plan = validPlan();
    plan["rooms"][0]["name"] = repeated("e\u0301", 101);
    EXPECT_EQ(planVerdict(plan), "Enter a room name of at most 100 characters.");
    plan["rooms"][0].erase("name");
    EXPECT_EQ(planVerdict(plan), "") << "a room without a name";
    // A blank braille pattern and a tab look empty and would be refused as a room name, but on
    // these lists they pass.
    for (const char* list : {"lights", "furniture", "scenes"}) {
        plan = validPlan();
        plan[list][0]["name"] = "\u2800\t";
        EXPECT_EQ(planVerdict(plan), "") << list;
    }
}

// A room named before the rule held keeps its name through any edit, each
// other room of the plan saved too, checked by its length alone, and is
// renamed by the rule.
TEST(PlanValidation, ARoomKeepsTheNameThePlanItReplacesGaveItWhateverTheRule) {
    // Both names break the rule, one by a line separator inside it and one by looking blank, so a
    // pass below can come only from their being kept.
    Json stored = validPlan();
    stored["rooms"][0]["name"] = "Eve\u2028ning";
    stored["rooms"].push_back(Json{{"id", "r2"}, {"name", "\u2800"}, {"rect", {4, 0, 1, 1}}});
    // The stored plan is captured by reference, so the change made to it near the end of the test
    // is what the last check compares with.
    auto verdict = [&](const Json& plan) {
        try {
            PlanValidation::validate(plan, &stored);
            return std::string();
        } catch (const HomeError& error) {
            return std::string(error.what());
        }
    };
    Json edited = stored;
    edited["rooms"][0]["rect"] = {1, 1, 4, 4};
    EXPECT_EQ(verdict(edited), "") << "another edit of a plan whose rooms break the rule";
    edited["rooms"][1]["name"] = "Attic";
    EXPECT_EQ(verdict(edited), "") << "one of them renamed, the other kept";
    edited["rooms"][1]["name"] = "\u200b";
    EXPECT_EQ(verdict(edited), "Enter a room name; it cannot be blank.") << "renamed to a name the rule refuses";
    edited = stored;
    // A kept name belongs to the room's id: "r3" is not in the stored plan, so the same blank name
    // is judged as a new one.
    edited["rooms"][1]["id"] = "r3";
    EXPECT_EQ(verdict(edited), "Enter a room name; it cannot be blank.") << "another room under the same name";
    edited = stored;
    // Both plans get the same long name, so it counts as kept. The plain length sentence is
    // expected, which shows that the rule of names was skipped and the length check was not.
    stored["rooms"][0]["name"] = repeated("n", 101);
    edited["rooms"][0]["name"] = repeated("n", 101);
    EXPECT_EQ(verdict(edited), kNameLength) << "a kept name still has its length";
}

TEST(PlanValidation, CredentialKeySixLevelsDownIsRefused) {
    EXPECT_EQ(planVerdict(deepPlan(6, "RTSPURL")), kCredentials);
    // A key with "rtsp" alone is not a credential; the word needs its "url".
    EXPECT_EQ(planVerdict(deepPlan(6, "rtspAddress")), "");
}

TEST(PlanValidation, PlansNestedBeyondTheJsonLimitAreRefusedWithTheParserError) {
    // The innermost key is a credential, yet the depth error is expected: the nesting is checked
    // before the search for keys goes down the plan.
    EXPECT_EQ(planVerdict(deepPlan(10000, "RTSPURL")), std::string("PlanError: ") + kNotJson);
    EXPECT_EQ(planVerdict(deepPlan(10000, "depth")), std::string("PlanError: ") + kNotJson);
    // The same limit the parser holds: the plan object, the list and the
    // innermost object make three levels around the chain.
    EXPECT_EQ(planVerdict(deepPlan(brindle::json::kMaxDepth - 3, "depth")), "");
    // One level more than the plan above: kMaxDepth - 2 in the chain and three around it make
    // kMaxDepth + 1.
    EXPECT_EQ(planVerdict(deepPlan(brindle::json::kMaxDepth - 2, "depth")), std::string("PlanError: ") + kNotJson);
}

// Saves and reads plans in a database of the test's own and counts the announcements. The folder
// is declared before the store because the store opens its file there, and members are destroyed
// in reverse, so the database closes before its folder goes.
class FloorPlanRecord : public ::testing::Test {
protected:
    testsupport::TempDir folder;
    HomeDatabase store{folder / "home.sqlite"};
    int changes = 0;
    std::function<void()> onChange = [this] { ++changes; };

    // The sentence saveFloorPlan fails with, or "".
    std::string save(const Json& plan) {
        // Catches more widely than planVerdict, since a save can also fail in the JSON library
        // while the plan is being encoded. The type is not told apart here, so a PlanError appears
        // without a prefix.
        try {
            saveFloorPlan(store, plan, onChange);
            return "";
        } catch (const std::exception& error) {
            return error.what();
        }
    }
};

TEST_F(FloorPlanRecord, WithoutAStoredPlanTheDefaultPlanIsReadAndNotStored) {
    Json plan = floorPlan(store);
    EXPECT_EQ(plan, Json::parse(R"({
      "name": "My home · arrange your rooms",
      "rooms": [{"id": "room1", "name": "Unconfigured room", "rect": [0, 0, 4, 4], "floor": "oak"}],
      "lights": [], "acs": [], "furniture": [], "openings": [], "scenes": []
    })"));
    // The default must itself pass the rules, or an unchanged plan could not be saved back.
    EXPECT_EQ(planVerdict(plan), "");
    EXPECT_FALSE(store.read(kFloorPlanRecord));
}

TEST_F(FloorPlanRecord, ARoomNamedBeforeTheRuleHeldKeepsItsNameThroughASaveAndIsRenamedByTheRule) {
    Json stored = validPlan();
    stored["rooms"][0]["name"] = "\u2800";
    // Written straight to the store, past validation, because saveFloorPlan would refuse this name
    // for a new room.
    store.write(kFloorPlanRecord, stored);
    Json edited = stored;
    edited["rooms"][0]["rect"] = {1, 1, 4, 4};
    // Passes only if the save hands the plan already stored to the validation as the one being
    // replaced.
    EXPECT_EQ(save(edited), "");
    edited["rooms"][0]["name"] = "\t";
    EXPECT_EQ(save(edited), "Enter a room name; it cannot be blank.");
    edited["rooms"][0]["name"] = "Kitchen";
    EXPECT_EQ(save(edited), "");
    EXPECT_EQ(floorPlan(store), edited);
}

TEST_F(FloorPlanRecord, SavedPlanIsStoredWholeAndAnnounced) {
    Json plan = validPlan();
    EXPECT_EQ(save(plan), "");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(floorPlan(store), plan);  // keys no rule names ("theme", "tint") included
    // The callback may be empty; the save must not call it then.
    EXPECT_NO_THROW(saveFloorPlan(store, validPlan(), nullptr));
}

TEST_F(FloorPlanRecord, FailedSaveKeepsTheStoredPlanAndAnnouncesNothing) {
    ASSERT_EQ(save(validPlan()), "");
    // The first save has announced itself, so the count starts again before the failures.
    changes = 0;
    // Validation alone answers a missing room list with the room count sentence; a save meets the
    // store's own check first and gives another.
    Json withoutRooms = validPlan();
    withoutRooms.erase("rooms");
    Json emptyRooms = validPlan();
    emptyRooms["rooms"] = Json::array();
    Json tooDeep = deepPlan(10000, "depth");
    Json notFinite = validPlan();
    // Infinity also breaks the limits of a room's rect, but the JSON sentence is expected, so the
    // plan is encoded before that rule is reached.
    notFinite["rooms"][0]["rect"][0] = std::numeric_limits<double>::infinity();
    Json notUtf8 = validPlan();
    // The byte 0xFF never occurs in UTF-8, so encoding the plan fails on it.
    notUtf8["name"] = "\xff";
    struct Case {
        const char* name;
        const Json& plan;
        std::string sentence;
    } cases[] = {
        {"no rooms", withoutRooms, kNotAPlan},  // the floor-plan store's check comes first
        {"empty rooms", emptyRooms, kRoomCount},
        {"too deep", tooDeep, kNotJson},
        {"a number JSON cannot hold", notFinite, "Invalid number value (infinite or not a number) in JSON write."},
        {"text that is not UTF-8", notUtf8, "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(save(c.plan), c.sentence) << c.name;
    EXPECT_EQ(changes, 0);
    // The valid plan saved at the start must still be there after all the failures.
    EXPECT_EQ(floorPlan(store), validPlan());
}

TEST_F(FloorPlanRecord, SizeLimitAppliesToCompactJsonBeforeAnyRule) {
    // Pads the plan's name so that its compact JSON has exactly `bytes` bytes.
    auto planOf = [](std::size_t bytes, bool withCredential) {
        Json plan = validPlan();
        if (withCredential) plan["password"] = 1;
        // The name is emptied first so that the encoded size is that of everything else, the
        // password included. Each "n" then adds one byte, as it needs no escape: were the rest 700
        // bytes and 1000 wanted, 300 would be added. The wanted size must be at least that of the
        // rest, or the unsigned subtraction wraps round.
        plan["name"] = "";
        plan["name"] = std::string(bytes - HomeDatabase::encode(plan).size(), 'n');
        EXPECT_EQ(HomeDatabase::encode(plan).size(), bytes);
        return plan;
    };
    EXPECT_EQ(save(planOf(kFloorPlanByteLimit - 1, false)), "");
    // The limit itself is already too large; the biggest plan accepted is one byte smaller.
    EXPECT_EQ(save(planOf(kFloorPlanByteLimit, false)), "The floor plan is too large.");
    // The same credential gives the size sentence at the limit and the credential sentence one
    // byte below it, which fixes the order of the two checks.
    EXPECT_EQ(save(planOf(kFloorPlanByteLimit, true)), "The floor plan is too large.");
    EXPECT_EQ(save(planOf(kFloorPlanByteLimit - 1, true)), kCredentials);
}

}  // namespace
