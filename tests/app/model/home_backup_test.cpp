/*
 * Exercises the settings backup and its restore through a HomeModel on a real record store. A
 * restore takes a JSON envelope with a version, a home document and a floor plan; it either
 * replaces both stored records, raises the revision and reports one change, or fails with a
 * sentence and leaves everything as it was. Most tests start from a small valid backup, alter one
 * part and compare the sentence, the home in memory and the two records. They separate three
 * outcomes: faults that refuse the whole restore, settings that are dropped silently, and parts of
 * the wrong shape that count as empty.
 */
#include "app/model/home_backup.h"

#include <functional>
#include <limits>
#include <string>

#include "app/rules/floor_plan.h"
#include "app/storage/home_error.h"
#include "core/floorplan/plan_store.h"
#include "tests/app/model/model_fixture.h"

namespace modeltest {
namespace {

// The sentences are compared whole, so a changed wording in the app must be changed here as well.
constexpr const char* kNotABackup = "This is not a Orvello settings backup.";
constexpr const char* kTooManyDevices = "This backup contains too many devices.";
constexpr const char* kInvalidGroup = "The backup contains an invalid group.";
constexpr const char* kInvalidScenes = "This backup has an invalid scene list.";
constexpr const char* kTooLarge = "This saved item is too large.";

// One id in upper case and one in lower case, as both spellings of a UUID are accepted.
constexpr const char* kGroupId = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kSceneId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// One room and one light inside it. The name tells apart the plans a test stores, so a comparison
// shows which of them survived.
Json plan(const std::string& name = "Flat") {
    return Json{{"name", name},
                {"rooms", Json::array({Json{{"id", "r1"}, {"name", "Hall"}, {"rect", {0, 0, 4, 4}}}})},
                {"lights", Json::array({Json{{"id", "l1"}, {"room", "r1"}, {"pos", {1, 1}}, {"type", "ceiling"}}})}};
}

// Members are lamp0, lamp1 and so on, all distinct, so a test can vary the count without also
// making a duplicate. The default of 2 is the smallest size a restore accepts.
Json group(int members = 2) {
    Json list = Json::array();
    for (int i = 0; i < members; ++i) list.push_back("lamp" + std::to_string(i));
    return Json{{"id", kGroupId}, {"name", "Downstairs"}, {"members", list}};
}

// The steps are equal copies, which a scene may hold; with group members the same repetition is
// refused.
Json scene(int steps = 1) {
    Json list = Json::array();
    for (int i = 0; i < steps; ++i) list.push_back(Json{{"deviceId", "lamp"}, {"action", "power"}, {"value", true}});
    return Json{{"id", kSceneId}, {"name", "Evening"}, {"steps", list}};
}

// A small valid settings backup.
Json minimalBackup() {
    // Groups, scenes and preferences are left out on purpose: a restore accepts their absence, and
    // each test adds just the part it is about.
    return Json{{"version", 1},
                {"home", Json{{"name", "Backup home"}, {"metadata", Json::object()}}},
                {"floorPlan", plan("Backed up")}};
}

// `count` copies of a text, each one user-perceived character made of two
// code points ("e" and a combining acute accent).
std::string accented(std::size_t count) {
    // Limits on names count perceived characters, and this text tells the ways of counting apart.
    // accented(80) is 80 characters but 160 code points and 240 bytes, so a limit of 80 counted in
    // either of those would refuse it.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "e\u0301";
    return text;
}

// `value` wrapped `depth` times in a one-key object, built without recursion.
Json nested(int depth) {
    // Works from the inside out, moving the value so far into each new wrapper instead of copying
    // it. nested(2) gives {"deeper":{"deeper":1}}.
    Json inner = 1;
    for (int level = 0; level < depth; ++level) {
        Json outer = Json::object();
        outer["deeper"] = std::move(inner);
        inner = std::move(outer);
    }
    return inner;
}

// Starts each test from a home and a plan already in the store, whose values differ from those of
// the minimal backup, so that a partial restore shows in either record.
class HomeBackupTest : public ModelTest {
protected:
    // Revision 4 makes the first successful restore or save arrive at 5. Only lamp0 is enabled
    // here, which matters because a restore takes that flag from this document.
    Json storedHome = Json{{"name", "Mac home"},
                           {"metadata", Json{{"lamp0", Json{{"enabled", true}}}}},
                           {"groups", Json::array()},
                           {"revision", 4}};
    Json storedPlan = plan("On the Mac");

    void SetUp() override {
        // Both records go in before build(), so that the model starts from them and not from the
        // default document.
        store("home", storedHome);
        store(orvello::kFloorPlanRecord, storedPlan);
        build();
    }

    // The sentence of the restore's error, or "" when it went through.
    std::string restoreError(const Json& backup) {
        // Only sentence errors are turned into text. An exception of another type passes through
        // and fails the test, so a crash-like error cannot be mistaken for a refusal.
        try {
            model->restoreHome(backup);
            return "";
        } catch (const brindle::SentenceError& error) {
            return error.what();
        }
    }

    // Compares the home in memory as well as both records, since a failed restore could spoil one
    // and spare the other. The change count runs over the whole test, so this holds only while
    // nothing has succeeded before it.
    void expectNothingChanged() {
        EXPECT_EQ(model->home(), storedHome);
        EXPECT_EQ(model->database()->read("home"), storedHome);
        EXPECT_EQ(model->database()->read(orvello::kFloorPlanRecord), storedPlan);
        EXPECT_EQ(changes, 0);
    }
};

// The revision goes from 4 to 5 with the save and to 6 with the restore; apart from that the
// document must come back identical.
TEST_F(HomeBackupTest, ABackupRoundTripsThroughARestoreWithTheRevisionRaisedByOne) {
    // These values are ones a restore accepts. A preference it dropped or altered would show as a
    // difference between the home before and after.
    Json preferences = Json{
        {"appearance", "dark"},
        {"surfaceStyle", "glass"},
        {"density", "compact"},
        {"cameraLayout", "focus"},
        {"recordingStorage", "cloud"},
        {"overviewLayoutVersion", 2},
        {"menuLayoutVersion", 2},
        {"cameraImageFit", "fit"},
        {"recordingSeconds", 120},
        {"sidebarCollapsed", true},
        {"cameraControls", false},
        {"ambientMotion", true},
        {"wallpaperStrength", 40},
        {"wallpaperBlur", 16},
        {"selectedCamera", "cam-1"},
        {"wallpaper", ""},
        {"overviewLayout",
         Json::array(
             {Json{{"id", "device:lamp0"}, {"size", "large"}, {"hidden", false}, {"x", 0.25}, {"height", 240.5}}})},
        {"menuLayout", Json::array()},
        {"overviewLayoutCanvasWidth", 812.5},
        {"menuLayoutCanvasWidth", 320.0}};
    Json document = Json{{"name", "Seaside"},
                         {"metadata", Json{{"lamp0", Json{{"name", "Reading lamp"},
                                                          {"room", "Study"},
                                                          {"favourite", true},
                                                          {"excluded", false},
                                                          {"categoryOverride", "switch"},
                                                          {"kind", "switch"}}},
                                           {"lamp1", Json::object()}}},
                         {"groups", Json::array({group(3)})},
                         {"scenes", Json::array({scene(2)})},
                         {"preferences", preferences}};
    // A restore writes an enabled flag into each device entry, false where this Mac holds none.
    // lamp1 therefore gets an explicit false, or the restored entry would have one key more than
    // the saved one.
    document["metadata"]["lamp0"]["enabled"] = true;  // as this Mac holds it
    document["metadata"]["lamp1"]["enabled"] = false;
    model->saveHome(document);
    orvello::saveFloorPlan(*model->database(), plan("Seaside plan"), nullptr);
    Json before = model->home();
    ASSERT_EQ(before["revision"], 5);
    // Forgets what the preparation counted, so that the last check sees the restore alone.
    changes = 0;

    Json backup = model->backup();
    EXPECT_EQ(backup["floorPlan"], plan("Seaside plan"));
    // The copy made by backup() carries no version, and a restore refuses an envelope without one,
    // so the caller has to add it.
    backup["version"] = 1;
    model->restoreHome(backup);

    Json expected = before;
    expected["revision"] = 6;
    EXPECT_EQ(model->home(), expected);
    EXPECT_EQ(model->database()->read("home"), expected);
    EXPECT_EQ(model->database()->read(orvello::kFloorPlanRecord), plan("Seaside plan"));
    EXPECT_EQ(changes, 1);
}

TEST_F(HomeBackupTest, TheBackupCopyFillsInMissingPartsAndListsTheCamerasThePagesSee) {
    testsupport::TempDir folder;
    // Points the fixture at a fresh folder before building again, which leaves the records written
    // by SetUp behind.
    home = folder / "home";
    build();  // an empty store: the default document and the default plan
    // The door's stream address must not reach the copy. The yard is excluded by its metadata and
    // disappears, the porch takes its name from there, and a camera without an id is listed with
    // an empty one.
    model->cameras = {
        Json{{"id", "door"}, {"name", "Door"}, {"stream", "rtsp://hidden"}},
        Json{{"id", "yard"}, {"name", "Yard"}},
        Json{{"id", "porch"}},
        Json{{"name", "No id"}},
        Json{{"id", "hall"}, {"name", "Hall"}},
    };
    Json document = HomeModel::defaultHome();
    // The hall's "true" is text and not a truth value, so it excludes nothing and the hall stays
    // listed.
    document["metadata"] = Json{
        {"yard", Json{{"excluded", true}}}, {"porch", Json{{"name", "Porch"}}}, {"hall", Json{{"excluded", "true"}}}};
    // Making a backup keeps unknown keys of the home; it is the restore that leaves them out.
    document["extra"] = "kept";
    model->saveHome(document);

    Json backup = model->backup();
    Json expectedHome = document;
    // The first save of a document without a revision gives it 1.
    expectedHome["revision"] = 1;
    expectedHome["scenes"] = Json::array();
    EXPECT_EQ(backup["home"], expectedHome);
    EXPECT_EQ(backup["floorPlan"], orvello::defaultFloorPlan());
    EXPECT_FALSE(model->database()->read(orvello::kFloorPlanRecord)) << "the default plan is not written";
    EXPECT_EQ(backup["cameras"], Json::parse(R"([{"id":"door","name":"Door"},{"id":"porch","name":"Porch"},
        {"id":"","name":"No id"},{"id":"hall","name":"Hall"}])"));
    // Home, floor plan and cameras, and no version key.
    EXPECT_EQ(backup.size(), 3u);

    // The default document as it stands, never saved: no revision, every part
    // filled in.
    testsupport::TempDir other;
    // A second empty store, because the first one now holds a saved home.
    home = other / "home";
    build();
    Json copy = model->backup()["home"];
    EXPECT_EQ(copy, Json::parse(R"({"name":"My home","metadata":{},"groups":[],"scenes":[],
        "preferences":{"appearance":"system","density":"comfortable"}})"));
}

// Each case puts its fault into an otherwise valid backup, so the sentence can be traced to that
// fault. A single bad group or scene refuses the entire restore instead of being skipped.
TEST_F(HomeBackupTest, EachStructuralFaultRefusesTheRestoreWithItsSentenceAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string sentence;
    } cases[] = {
        {"version 2", [](Json& b) { b["version"] = 2; }, kNotABackup},
        {"version as text", [](Json& b) { b["version"] = "1"; }, kNotABackup},
        {"version as a truth value", [](Json& b) { b["version"] = true; }, kNotABackup},
        {"version 1.5", [](Json& b) { b["version"] = 1.5; }, kNotABackup},
        {"no version", [](Json& b) { b.erase("version"); }, kNotABackup},
        {"no floor plan", [](Json& b) { b.erase("floorPlan"); }, kNotABackup},
        {"a floor plan that is a list", [](Json& b) { b["floorPlan"] = Json::array(); }, kNotABackup},
        {"a home that is text", [](Json& b) { b["home"] = "home"; }, kNotABackup},
        {"no home name", [](Json& b) { b["home"].erase("name"); }, kNotABackup},
        {"an empty home name", [](Json& b) { b["home"]["name"] = ""; }, kNotABackup},
        {"a home name of 81 characters", [](Json& b) { b["home"]["name"] = accented(81); }, kNotABackup},
        {"a home name that is a number", [](Json& b) { b["home"]["name"] = 7; }, kNotABackup},
        {"a plan without rooms", [](Json& b) { b["floorPlan"].erase("rooms"); }, "A floor plan needs 1\u201380 rooms."},
        {"a plan with a credential key", [](Json& b) { b["floorPlan"]["rooms"][0]["accessToken"] = "x"; },
         "Floor plans cannot contain account credentials or camera stream addresses."},
        {"1,001 devices, some with over-long ids",
         [](Json& b) {
             // Odd numbers get an id of more than 100 characters, which a restore would otherwise
             // drop. Of the 1,001 entries only 501 have a usable id, and the refusal shows that
             // the limit counts entries before the dropping.
             for (int i = 0; i < 1'001; ++i)
                 b["home"]["metadata"][(i % 2 ? std::string(101, 'x') : "") + std::to_string(i)] = Json::object();
         },
         kTooManyDevices},
        {"a group of one member", [](Json& b) { b["home"]["groups"] = Json::array({group(1)}); }, kInvalidGroup},
        {"a group of 24 members", [](Json& b) { b["home"]["groups"] = Json::array({group(24)}); }, kInvalidGroup},
        {"a group with two equal members",
         [](Json& b) {
             Json g = group(3);
             // Turns lamp0, lamp1, lamp2 into lamp0, lamp1, lamp0. The count of three stays in
             // range, so the repetition is the only fault.
             g["members"][2] = "lamp0";
             b["home"]["groups"] = Json::array({g});
         },
         kInvalidGroup},
        {"a member id of 101 characters",
         [](Json& b) {
             Json g = group();
             // One character past the longest id accepted for a member; the other member stays
             // valid.
             g["members"][1] = std::string(101, 'm');
             b["home"]["groups"] = Json::array({g});
         },
         kInvalidGroup},
        {"a member that is a number",
         [](Json& b) {
             Json g = group();
             g["members"][1] = 5;
             b["home"]["groups"] = Json::array({g});
         },
         kInvalidGroup},
        {"a group name of 51 characters",
         [](Json& b) {
             Json g = group();
             g["name"] = accented(51);
             b["home"]["groups"] = Json::array({g});
         },
         kInvalidGroup},
        {"a group id that is no UUID",
         [](Json& b) {
             Json g = group();
             // The length and the hyphens are right; only the final G is no hexadecimal digit.
             g["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950G";
             b["home"]["groups"] = Json::array({g});
         },
         kInvalidGroup},
        {"a valid group after an invalid one",
         [](Json& b) {
             // The good group comes last, so a check that looked only at the final entry would
             // miss the fault.
             b["home"]["groups"] = Json::array({group(1), group()});
         },
         kInvalidGroup},
        {"101 groups",
         [](Json& b) {
             b["home"]["groups"] = Json::array();
             // The groups share one id, which is allowed, so only their number is at fault: 100
             // pass and 101 do not.
             for (int i = 0; i < 101; ++i) b["home"]["groups"].push_back(group());
         },
         kInvalidGroup},
        {"a scene without steps", [](Json& b) { b["home"]["scenes"] = Json::array({scene(0)}); }, kInvalidScenes},
        {"a scene of 151 steps", [](Json& b) { b["home"]["scenes"] = Json::array({scene(151)}); }, kInvalidScenes},
        {"a step whose value is null",
         [](Json& b) {
             Json s = scene();
             // A step's value may be a truth value, a number or text. Null is refused even though
             // the key is present.
             s["steps"][0]["value"] = nullptr;
             b["home"]["scenes"] = Json::array({s});
         },
         kInvalidScenes},
        {"a step whose value is an object",
         [](Json& b) {
             Json s = scene();
             s["steps"][0]["value"] = Json::object();
             b["home"]["scenes"] = Json::array({s});
         },
         kInvalidScenes},
        {"a step without an action",
         [](Json& b) {
             Json s = scene();
             // A missing action is refused, while an empty one is accepted.
             s["steps"][0].erase("action");
             b["home"]["scenes"] = Json::array({s});
         },
         kInvalidScenes},
        {"a step device id of 101 characters",
         [](Json& b) {
             Json s = scene();
             s["steps"][0]["deviceId"] = std::string(101, 'd');
             b["home"]["scenes"] = Json::array({s});
         },
         kInvalidScenes},
        {"a scene name that is empty",
         [](Json& b) {
             Json s = scene();
             // Unlike a step's device id and action, a scene's name may not be empty.
             s["name"] = "";
             b["home"]["scenes"] = Json::array({s});
         },
         kInvalidScenes},
        {"101 scenes",
         [](Json& b) {
             b["home"]["scenes"] = Json::array();
             for (int i = 0; i < 101; ++i) b["home"]["scenes"].push_back(scene());
         },
         kInvalidScenes},
        {"an overview layout of null", [](Json& b) { b["home"]["preferences"]["overviewLayout"] = nullptr; },
         "Choose at most 400 overview items."},
        {"a menu layout with two maximised items",
         [](Json& b) {
             // Either item would be accepted as the only maximised one; the rule concerns the list
             // as a whole.
             b["home"]["preferences"]["menuLayout"] =
                 Json::parse(R"([{"id":"a","size":"small","hidden":false,"maximized":true},
                                 {"id":"b","size":"small","hidden":false,"maximized":true}])");
         },
         "Maximize one widget at a time."},
        {"the plan is checked before the groups",
         [](Json& b) {
             // The backup now has two faults, and the sentence shows which check ran first.
             b["floorPlan"]["rooms"] = Json::array();
             b["home"]["groups"] = Json::array({group(1)});
         },
         "A floor plan needs 1\u201380 rooms."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backup for each case keeps one fault from leaking into the next. The model is
        // shared, which works because a refused restore changes nothing.
        Json backup = minimalBackup();
        c.change(backup);
        EXPECT_EQ(restoreError(backup), c.sentence);
        expectNothingChanged();
    }
}

// Counterpart of the refusals: values right at a limit, and odd ones that are still accepted, must
// be stored as they came.
TEST_F(HomeBackupTest, DocumentsAtTheLimitsAreRestored) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    } cases[] = {
        {"a home name of 80 characters", [](Json& b) { b["home"]["name"] = accented(80); }},
        {"a home name of spaces only", [](Json& b) { b["home"]["name"] = "   "; }},
        {"version 1 written as 1.0", [](Json& b) { b["version"] = 1.0; }},
        {"1,000 devices",
         [](Json& b) {
             for (int i = 0; i < 1'000; ++i) b["home"]["metadata"]["d" + std::to_string(i)] = Json::object();
         }},
        {"groups of 2 and 23 members, ids in either letter case",
         [](Json& b) {
             Json lower = group(23);
             // The same UUID as kGroupId in lower case, so this case also has two groups with one
             // id.
             lower["id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
             b["home"]["groups"] = Json::array({group(2), lower});
         }},
        {"100 groups sharing one id",
         [](Json& b) {
             // The minimal home has no groups; push_back on the null value that the lookup creates
             // turns it into a list.
             for (int i = 0; i < 100; ++i) b["home"]["groups"].push_back(group());
         }},
        {"a scene of 150 steps with empty device ids and actions",
         [](Json& b) {
             Json s = scene(150);
             // Only the type and the greatest length of these two texts matter, so empty ones
             // pass.
             s["steps"][0]["deviceId"] = "";
             s["steps"][0]["action"] = "";
             s["steps"][1]["value"] = "warm";
             s["steps"][2]["value"] = 0.5;
             b["home"]["scenes"] = Json::array({s});
         }},
        {"100 scenes",
         [](Json& b) {
             for (int i = 0; i < 100; ++i) b["home"]["scenes"].push_back(scene());
         }},
        {"names written before the rule of names held",
         [](Json& b) {
             // A zero-width space, a blank braille pattern and a line separator inside a word. The
             // restore must take such names, or a backup of an older home could not be brought
             // back.
             b["home"]["name"] = "\u200b";
             Json blank = group();
             blank["name"] = "\u2800";
             b["home"]["groups"] = Json::array({blank});
             b["floorPlan"]["rooms"][0]["name"] = "Eve\u2028ning";
             // The second room begins at x = 4, where the first one ends, so the two touch without
             // overlapping.
             b["floorPlan"]["rooms"].push_back(Json{{"id", "r2"}, {"name", " "}, {"rect", {4, 0, 1, 1}}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json backup = minimalBackup();
        c.change(backup);
        // Successful restores follow one another on the same model here, so the count has to start
        // again for each case.
        changes = 0;
        EXPECT_EQ(restoreError(backup), "");
        EXPECT_EQ(model->database()->read(orvello::kFloorPlanRecord), backup["floorPlan"]);
        // A backup without groups or scenes must leave empty lists in the home, not missing keys.
        EXPECT_EQ(model->home()["groups"], backup["home"].value("groups", Json::array()));
        EXPECT_EQ(model->home()["scenes"], backup["home"].value("scenes", Json::array()));
        EXPECT_EQ(model->home()["metadata"].size(), backup["home"]["metadata"].size());
        EXPECT_EQ(changes, 1);
    }
}

// Faults in device entries and preferences cost only the setting concerned, unlike those in groups
// and scenes, which refuse the restore.
TEST_F(HomeBackupTest, UnusableSettingsAreDroppedSilentlyWhileTheRestIsRestored) {
    Json backup = minimalBackup();
    // An id of 101 characters loses its entry, while 100 characters and even an empty id are kept.
    // The lamp has no usable field but stays as an entry; its kind goes too, since it has no
    // accepted category override beside it.
    backup["home"]["metadata"] = Json{
        {std::string(101, 'x'), Json{{"name", "Too long an id"}}},
        {std::string(100, 'y'), Json{{"name", "Longest id"}}},
        {"", Json{{"favourite", true}}},
        {"lamp", Json{{"name", ""},
                      {"room", accented(81)},
                      {"favourite", "yes"},
                      {"excluded", 1},
                      {"enabled", "on"},
                      {"categoryOverride", "light"},
                      {"kind", "switch"},
                      {"colour", "red"}}},
        {"plug", Json{{"name", accented(80)},
                      {"room", "Kitchen"},
                      {"excluded", true},
                      {"enabled", 1},
                      {"categoryOverride", "switch"}}},
    };
    // The backup's revision has no say: the result is 5, one more than the Mac's 4. The unknown
    // owner key is dropped.
    backup["home"]["revision"] = 99;
    backup["home"]["owner"] = "someone else";
    // Each preference is judged by itself: some need one of a few fixed texts or numbers, others a
    // range or an exact type. A canvas width of 119.5 is dropped, while 10,000 is kept and stored
    // as a float.
    backup["home"]["preferences"] = Json{
        {"appearance", "blue"},  // not one of its three values
        {"surfaceStyle", "liquid"},
        {"density", 1},  // not text
        {"cameraLayout", "wall"},
        {"recordingStorage", "disk"},
        {"overviewLayoutVersion", 2.0},  // a whole number counts as the integer
        {"menuLayoutVersion", 3},
        {"cameraImageFit", "fill"},
        {"recordingSeconds", 45},
        {"sidebarCollapsed", 1},  // a number is no truth value
        {"cameraControls", true},
        {"ambientMotion", "true"},
        {"wallpaperStrength", true},  // a truth value is no integer
        {"wallpaperBlur", 4},
        {"selectedCamera", accented(81)},
        {"wallpaper", accented(80)},
        {"overviewLayoutCanvasWidth", 119.5},
        {"menuLayoutCanvasWidth", 10'000},
        {"theme", "dark"},  // not a preference
    };

    ASSERT_EQ(restoreError(backup), "");
    // Metadata is replaced and not merged, so lamp0 of the stored home is gone. The plug gains a
    // kind equal to its category override, and enabled is false throughout because the Mac holds
    // no entry for these ids.
    Json expectedMetadata = Json{
        {std::string(100, 'y'), Json{{"name", "Longest id"}, {"enabled", false}}},
        {"", Json{{"favourite", true}, {"enabled", false}}},
        {"lamp", Json{{"enabled", false}}},
        {"plug", Json{{"name", accented(80)},
                      {"room", "Kitchen"},
                      {"excluded", true},
                      {"enabled", false},
                      {"categoryOverride", "switch"},
                      {"kind", "switch"}}},
    };
    Json expectedPreferences =
        Json{{"surfaceStyle", "liquid"},         {"cameraLayout", "wall"}, {"overviewLayoutVersion", 2},
             {"cameraImageFit", "fill"},         {"cameraControls", true}, {"wallpaper", accented(80)},
             {"menuLayoutCanvasWidth", 10'000.0}};
    Json expected = Json{{"name", "Backup home"},   {"metadata", expectedMetadata},       {"groups", Json::array()},
                         {"scenes", Json::array()}, {"preferences", expectedPreferences}, {"revision", 5}};
    EXPECT_EQ(model->home(), expected);
    EXPECT_EQ(model->database()->read("home"), expected);
    // Stored with the type the preference names.
    EXPECT_TRUE(model->home()["preferences"]["overviewLayoutVersion"].is_number_integer());
    // Equality alone would accept 2.0 for 2 and 10000 for 10000.0, so the number types are checked
    // separately.
    EXPECT_TRUE(model->home()["preferences"]["menuLayoutCanvasWidth"].is_number_float());
    EXPECT_EQ(changes, 1);
}

// One entry that is no object empties the whole part. The one-member group and the scene without
// steps would be refused by themselves; beside a number or a text they are not examined, and the
// restore succeeds.
TEST_F(HomeBackupTest, PartsOfTheWrongShapeCountAsEmpty) {
    struct Case {
        const char* name;
        const char* key;
        Json value;
    } cases[] = {
        {"metadata with a number among its entries", "metadata", Json{{"lamp", Json::object()}, {"plug", 3}}},
        {"metadata as a list", "metadata", Json::array({Json::object()})},
        {"groups with a number among them", "groups", Json::array({group(1), 5})},
        {"groups as an object", "groups", Json{{"g", group()}}},
        {"scenes with text among them", "scenes", Json::array({scene(0), "scene"})},
        {"preferences as a list", "preferences", Json::array({Json{{"appearance", "dark"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json backup = minimalBackup();
        backup["home"][c.key] = c.value;
        EXPECT_EQ(restoreError(backup), "");
        // Lists for groups and scenes, objects for metadata and preferences: the empty value has
        // the type the part should have.
        Json empty = std::string(c.key) == "groups" || std::string(c.key) == "scenes" ? Json::array() : Json::object();
        EXPECT_EQ(model->home()[c.key], empty);
    }
}

// Whether a device is enabled is this Mac's own decision, so a backup can neither switch one on
// nor off.
TEST_F(HomeBackupTest, EnabledComesFromThisMacNeverFromTheBackup) {
    // Covers the states an entry can have on this Mac: true, false, text in place of a truth
    // value, and no flag. Only a real true survives as enabled.
    model->saveHome(Json{{"name", "Mac home"},
                         {"metadata", Json{{"on-mac", Json{{"enabled", true}}},
                                           {"off-on-mac", Json{{"enabled", false}}},
                                           {"text-on-mac", Json{{"enabled", "true"}}},
                                           {"unset-on-mac", Json{{"name", "Lamp"}}}}}});
    Json backup = minimalBackup();
    // For the first two devices the backup says the opposite of the Mac. The last two are unknown
    // to the Mac and come out as disabled, whatever the backup says.
    backup["home"]["metadata"] =
        Json{{"on-mac", Json{{"enabled", false}}},     {"off-on-mac", Json{{"enabled", true}}},
             {"text-on-mac", Json{{"enabled", true}}}, {"unset-on-mac", Json{{"enabled", true}}},
             {"new", Json{{"enabled", true}}},         {"plain", Json::object()}};

    ASSERT_EQ(restoreError(backup), "");
    Json enabled = Json::object();
    for (const auto& [id, entry] : model->home()["metadata"].items()) enabled[id] = entry["enabled"];
    EXPECT_EQ(enabled, (Json{{"on-mac", true},
                             {"off-on-mac", false},
                             {"text-on-mac", false},
                             {"unset-on-mac", false},
                             {"new", false},
                             {"plain", false}}));
}

// A usable revision is raised by one, even if written as 12.0. With none, with text, or with the
// largest 64-bit integer, which has no successor, counting starts again at 1.
TEST_F(HomeBackupTest, TheRestoredRevisionFollowsTheMacsWhateverTheBackupCarries) {
    struct Case {
        const char* name;
        Json revision;  // the Mac's; null: none
        std::int64_t expected;
    } cases[] = {
        {"none", nullptr, 1},
        {"12", 12, 13},
        {"12 written as 12.0", 12.0, 13},
        {"text", "12", 1},
        {"the largest revision cannot be raised", std::numeric_limits<std::int64_t>::max(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json current = Json{{"name", "Mac home"}};
        if (!c.revision.is_null()) current["revision"] = c.revision;
        // Writes past the model, since a save would set a revision of its own; build() then loads
        // the record as it stands.
        model->database()->write("home", current);
        build();
        Json backup = minimalBackup();
        // Differs from each expected number, so a revision taken from the backup would be noticed.
        backup["home"]["revision"] = 500;
        ASSERT_EQ(restoreError(backup), "");
        EXPECT_EQ(model->home()["revision"], c.expected);
    }
}

// Both records belong to one transaction. In the first case the home has been written when the
// plan is refused, and that write must be undone.
TEST_F(HomeBackupTest, ARestoreTheStoreRefusesLeavesBothRecordsAndTheHomeAsTheyWere) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    } cases[] = {
        {"the second write: a floor plan over the record limit",
         [](Json& b) {
             // The text alone fills the record limit, and the JSON around it takes the plan over.
             b["floorPlan"]["rooms"][0]["floor"] = std::string(orvello::HomeDatabase::kMaxRecordBytes, 'o');
         }},
        {"the first write: a home over the record limit",
         [](Json& b) {
             Json s = scene();
             // A text is a valid step value and its length is not limited by the scene rules, so
             // the backup passes the checks and fails only at the store.
             s["steps"][0]["value"] = std::string(orvello::HomeDatabase::kMaxRecordBytes, 'v');
             b["home"]["scenes"] = Json::array({s});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json backup = minimalBackup();
        c.change(backup);
        EXPECT_EQ(restoreError(backup), kTooLarge);
        expectNothingChanged();
    }
    // The store is usable afterwards.
    EXPECT_EQ(restoreError(minimalBackup()), "");
    EXPECT_EQ(model->database()->read(orvello::kFloorPlanRecord), plan("Backed up"));
}

// A restore stores the plan through the record store's limit alone: the
// largest plan it takes is one whose stored form is exactly the record limit,
// eight times what a floor-plan save accepts.
TEST_F(HomeBackupTest, TheLargestRestoredPlanIsTheStoresRecordLimit) {
    Json largest = plan();
    // Measures the stored form with an empty text and then fills up the rest. Each "o" adds one
    // byte, so with a base of 200 bytes the text gets the limit less 200, and the assertion
    // confirms an exact fit.
    largest["rooms"][0]["floor"] = "";
    std::size_t base = orvello::HomeDatabase::encode(largest).size();
    largest["rooms"][0]["floor"] = std::string(orvello::HomeDatabase::kMaxRecordBytes - base, 'o');
    ASSERT_EQ(orvello::HomeDatabase::encode(largest).size(), orvello::HomeDatabase::kMaxRecordBytes);

    Json backup = minimalBackup();
    backup["floorPlan"] = largest;
    EXPECT_EQ(restoreError(backup), "");
    EXPECT_EQ(model->database()->read(orvello::kFloorPlanRecord), largest);
    try {
        // The same plan goes through a restore but not through a save, which has a lower limit of
        // its own.
        orvello::saveFloorPlan(*model->database(), largest, nullptr);
        ADD_FAILURE() << "a floor-plan save took the restored plan";
    } catch (const orvello::HomeError& error) {
        EXPECT_STREQ(error.what(), "The floor plan is too large.");
    }

    // One more byte crosses the limit, and the plan restored before must remain stored.
    backup["floorPlan"]["rooms"][0]["floor"].get_ref<std::string&>() += "o";
    EXPECT_EQ(restoreError(backup), kTooLarge);
    EXPECT_EQ(model->database()->read(orvello::kFloorPlanRecord), largest);
}

// The depth is judged over the whole envelope before anything else: even a key that a restore
// would ignore leads to the refusal, and a deep value in a group or plan gives this sentence, not
// the one for that part.
TEST_F(HomeBackupTest, ABackupNestedTenThousandDeepIsRefusedNotACrash) {
    struct Case {
        const char* name;
        // Takes the deep value by value and moves it into place, so that the test itself does not
        // copy thousands of levels.
        std::function<void(Json&, Json)> place;
    } cases[] = {
        {"beside the envelope", [](Json& b, Json deep) { b["extra"] = std::move(deep); }},
        {"in an ignored key of the home", [](Json& b, Json deep) { b["home"]["extra"] = std::move(deep); }},
        {"in a device entry", [](Json& b, Json deep) { b["home"]["metadata"]["lamp"]["name"] = std::move(deep); }},
        {"in a group's own key",
         [](Json& b, Json deep) {
             b["home"]["groups"] = Json::array({group()});
             b["home"]["groups"][0]["extra"] = std::move(deep);
         }},
        {"in a scene step",
         [](Json& b, Json deep) {
             b["home"]["scenes"] = Json::array({scene()});
             b["home"]["scenes"][0]["steps"][0]["extra"] = std::move(deep);
         }},
        {"in a preference", [](Json& b, Json deep) { b["home"]["preferences"]["overviewLayout"] = std::move(deep); }},
        {"in the floor plan's furniture",
         [](Json& b, Json deep) {
             b["floorPlan"]["furniture"] = Json::array();
             b["floorPlan"]["furniture"].push_back(std::move(deep));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json backup = minimalBackup();
        c.place(backup, nested(10'000));
        // The text alone is not enough: the home and both records must also have stayed as they
        // were.
        EXPECT_EQ(restoreError(backup), kNotABackup);
        expectNothingChanged();
    }

    // Nesting that outside input may carry is kept as it came.
    Json backup = minimalBackup();
    backup["home"]["groups"] = Json::array({group()});
    // The backup, its home, the list of groups and the group are four levels around the value.
    // With kMaxDepth - 5 wrappers and the innermost number that makes 4 + (kMaxDepth - 5) + 1,
    // exactly kMaxDepth.
    backup["home"]["groups"][0]["extra"] = nested(brindle::json::kMaxDepth - 5);
    EXPECT_EQ(restoreError(backup), "");
    // A group keeps keys the app does not know, whereas the home and the device entries lose
    // theirs.
    EXPECT_EQ(model->home()["groups"], backup["home"]["groups"]);
}

}  // namespace
}  // namespace modeltest
