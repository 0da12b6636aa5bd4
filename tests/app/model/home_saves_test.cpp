/*
 * Checks what a save changes in memory, in the store and through onChange, and what remains when
 * the store refuses the record. A home save must be stored before the model takes it over and
 * notifies, so a refusal leaves both copies as they were. An activity save touches only the stored
 * list and raises no onChange. A removal works the other way round: the lists in memory change
 * first, and a failed write becomes a warning instead of an error.
 */
#include "app/storage/home_error.h"
#include "tests/app/model/model_fixture.h"

namespace modeltest {
namespace {

// The next revision is the current document's plus one, and the 99 in the new document is
// overwritten. Only a whole number that fits a signed 64-bit integer and can still be raised
// counts: 4 and 4.0 both give 5, and -3 gives -2. Anything else, including text, 2.5, true and the
// largest value, starts again at 1, so the sum never overflows.
TEST_F(ModelTest, ASaveRaisesTheCurrentRevisionWhateverTheNewDocumentSays) {
    struct Case {
        const char* name;
        Json current;  // the stored document; null: none stored
        std::int64_t expected;
    } cases[] = {
        {"the default document", nullptr, 1},
        {"revision 4", Json{{"revision", 4}}, 5},
        {"a whole floating revision", Json{{"revision", 4.0}}, 5},
        {"a negative revision", Json{{"revision", -3}}, -2},
        {"a text revision", Json{{"revision", "7"}}, 1},
        {"a fractional revision", Json{{"revision", 2.5}}, 1},
        {"a truth value", Json{{"revision", true}}, 1},
        {"the largest revision cannot be raised", Json{{"revision", std::numeric_limits<std::int64_t>::max()}}, 1},
        {"past the signed range", Json::parse(R"({"revision":18446744073709551615})"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir folder;
        home = folder / "home";
        if (!c.current.is_null()) store("home", c.current);
        // The counter belongs to the fixture and would otherwise carry over from the round before.
        changes = 0;
        build();
        Json seen;
        // Takes the place of the fixture's hook, so it has to do the counting itself.
        model->onChange = [&] {
            ++changes;
            seen = model->home();
        };

        model->saveHome(Json{{"name", "Flat"}, {"revision", 99}});
        Json expected = Json{{"name", "Flat"}, {"revision", c.expected}};
        EXPECT_EQ(model->home(), expected);
        EXPECT_EQ(model->database()->read("home"), expected);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(seen, expected);  // the new document is in place when onChange runs
        // The hook refers to seen, and the store lies in folder. Both end with this round, so the
        // model has to go first.
        model.reset();
        drain();
    }
}

// Neither document carries a revision, so the second save can reach 2 only by counting on from the
// 1 that the first one set.
TEST_F(ModelTest, SavesFollowEachOther) {
    build();
    model->saveHome(Json{{"name", "One"}});
    model->saveHome(Json{{"name", "Two"}});
    EXPECT_EQ(model->home(), (Json{{"name", "Two"}, {"revision", 2}}));
    EXPECT_EQ(changes, 2);
}

TEST_F(ModelTest, AHomeSaveTheStoreRefusesChangesNothing) {
    store("home", Json{{"name", "Kept"}, {"revision", 3}});
    build();
    // The name alone fills the limit, so the JSON around it takes the record over.
    Json tooLarge = Json{{"name", std::string(orvello::HomeDatabase::kMaxRecordBytes, 'x')}};
    try {
        model->saveHome(tooLarge);
        FAIL() << "the save went through";
    } catch (const orvello::HomeError& error) {
        EXPECT_STREQ(error.what(), "This saved item is too large.");
    }
    EXPECT_EQ(model->home(), (Json{{"name", "Kept"}, {"revision", 3}}));
    EXPECT_EQ(model->database()->read("home"), model->home());
    EXPECT_EQ(changes, 0);
}

// A new entry goes to the front and the list is cut at 200. With old0 to old199 stored, old0 moves
// to place 1, old198 ends at place 199 and old199 drops out.
TEST_F(ModelTest, TheActivityListKeepsTheNewestTwoHundredFirst) {
    build();
    Json items = Json::array();
    for (int i = 0; i < 200; ++i) items.push_back(Json{{"id", "old" + std::to_string(i)}});
    model->database()->write("activity", Json{{"items", items}});

    model->saveActivity(Json{{"id", "new"}});
    Json stored = *model->database()->read("activity");
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored["items"].size(), 200u);
    EXPECT_EQ(stored["items"][0], (Json{{"id", "new"}}));
    EXPECT_EQ(stored["items"][1], (Json{{"id", "old0"}}));
    EXPECT_EQ(stored["items"][199], (Json{{"id", "old198"}}));
    EXPECT_EQ(changes, 0);
}

// One bad element discards the whole list: [{"id":"a"}, 3] does not keep "a". The record is also
// replaced rather than merged, so a stray "list" key is gone after the save.
TEST_F(ModelTest, AMissingOrMalformedActivityListStartsAfresh) {
    build();
    const Json only = Json::parse(R"({"items":[{"id":"only"}]})");
    model->saveActivity(Json{{"id", "only"}});
    EXPECT_EQ(model->database()->read("activity"), only);

    struct Case {
        const char* name;
        Json record;
    } cases[] = {
        {"items is text", Json{{"items", "lots"}}},
        {"one item is no object", Json{{"items", Json::array({Json{{"id", "a"}}, 3})}}},
        {"no items", Json{{"list", Json::array({Json{{"id", "a"}}})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->database()->write("activity", c.record);
        model->saveActivity(Json{{"id", "only"}});
        EXPECT_EQ(model->database()->read("activity"), only);
    }
}

// The refusal reaches the caller as an exception, and the list stored earlier stays whole.
TEST_F(ModelTest, AnActivitySaveTheStoreRefusesLeavesTheList) {
    build();
    model->saveActivity(Json{{"id", "kept"}});
    Json tooLarge = Json{{"id", std::string(orvello::HomeDatabase::kMaxRecordBytes, 'x')}};
    EXPECT_THROW(model->saveActivity(tooLarge), orvello::HomeError);
    EXPECT_EQ(model->database()->read("activity"), Json::parse(R"({"items":[{"id":"kept"}]})"));
}

TEST_F(ModelTest, AnActivityEntryFallsBackForAMissingNameOrStatus) {
    // The entry's time is compared exactly, which relies on the test's clock standing still
    // between this reading and the entries made below.
    double now = std::chrono::duration<double>(brindle::Clock::wallNow().time_since_epoch()).count();
    // The fallbacks "Device" and "outcome_unknown" apply only when the key is missing. A value
    // that is present is copied whatever its type, so a name of 5 and a null status come through
    // unchanged.
    struct Case {
        Json device;
        Json result;
        Json name;
        Json status;
    } cases[] = {
        {Json{{"name", "Lamp"}}, Json{{"status", "failed"}}, "Lamp", "failed"},
        {Json{{"id", "x"}}, Json{{"status", "adapter_acknowledged"}}, "Device", "adapter_acknowledged"},
        {Json{{"name", "Lamp"}}, Json{{"message", "?"}}, "Lamp", "outcome_unknown"},
        {Json{{"name", 5}}, Json{{"status", nullptr}}, 5, nullptr},
    };
    for (const auto& c : cases) {
        Json entry = HomeModel::activityEntry("REQ-1", c.device, "power", c.result);
        EXPECT_EQ(entry,
                  (Json{{"id", "REQ-1"}, {"name", c.name}, {"action", "power"}, {"at", now}, {"status", c.status}}))
            << c.device << " " << c.result;
    }
}

TEST_F(ModelTest, ARemovalTakesEffectAtOnceAndWarnsWhenItsRecordCannotBeWritten) {
    const Json lamp{{"id", "lamp"}, {"available", false}};
    const Json porch{{"id", "porch"}};
    // An id is looked for in both lists, and each record bearing it goes: of tv, lamp, tv only
    // lamp stays. In the last case the record that stays is itself over the limit, so the store
    // refuses the shortened snapshot although the removal in memory succeeds.
    struct Case {
        const char* what;
        std::vector<Json> devices, cameras;
        std::vector<Json> keptDevices, keptCameras;
        bool written;
    } cases[] = {
        {"a device, every record of it",
         {Json{{"id", "tv"}}, lamp, Json{{"id", "tv"}}},
         {porch},
         {lamp},
         {porch},
         true},
        {"a camera", {lamp}, {Json{{"id", "tv"}}, porch}, {lamp}, {porch}, true},
        {"a record too large for the store",
         {Json{{"id", "tv"}}, Json{{"id", "big"}, {"name", std::string(orvello::HomeDatabase::kMaxRecordBytes, 'x')}}},
         {},
         {Json{{"id", "big"}, {"name", std::string(orvello::HomeDatabase::kMaxRecordBytes, 'x')}}},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir folder;
        home = folder / "home";
        store("snapshot", Json{{"devices", {Json{{"id", "tv"}}}}, {"cameras", Json::array()}});
        build();
        model->devices = c.devices;
        model->cameras = c.cameras;
        // Noted before the removal, which must raise it so that a refresh already under way cannot
        // put the removed device back.
        auto revision = model->inventoryRevision;
        std::vector<std::string> warningsSeen;
        model->onChange = [&] {
            ++changes;
            // Copied inside the hook to show that the warning is already set when onChange runs.
            warningsSeen = model->warnings;
        };
        changes = 0;

        model->removeListed("tv");
        EXPECT_EQ(model->devices, c.keptDevices);
        EXPECT_EQ(model->cameras, c.keptCameras);
        EXPECT_GT(model->inventoryRevision, revision) << "a refresh reading now would bring it back";
        EXPECT_EQ(changes, 1);
        auto record = model->database()->read("snapshot");
        if (c.written) {
            EXPECT_EQ(record, (Json{{"devices", c.keptDevices}, {"cameras", c.keptCameras}}));
            EXPECT_TRUE(warningsSeen.empty());
        } else {
            // The old record survives the refused write and still lists tv, so the removal holds
            // only in memory. That is what the warning is for.
            EXPECT_EQ(record, (Json{{"devices", {Json{{"id", "tv"}}}}, {"cameras", Json::array()}}));
            EXPECT_EQ(warningsSeen, std::vector<std::string>{HomeModel::kSnapshotWarning});
        }
        model.reset();
        drain();
    }
}

}  // namespace
}  // namespace modeltest
