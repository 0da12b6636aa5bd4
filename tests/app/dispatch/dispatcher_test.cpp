/*
 * Checks what page actions have in common: exact matching of their names, the list of those names,
 * the executor they run on and the reading of parameters by JSON type, along with the answers of
 * snapshot and refresh. The executor test starts handlePageAction itself on a second io_context
 * and polls both contexts by hand, because the fixture's helpers start actions on the model's own.
 */
#include <set>

#include "tests/app/dispatch/dispatch_fixture.h"

namespace dispatchtest {
namespace {

constexpr const char* kNotAvailable = "This action is not available in the Mac app.";

TEST_F(DispatchTest, SnapshotAnswersTheCurrentStateWhateverItsParameters) {
    for (const Json& params : {Json::object(), Json{{"deviceId", 7}, {"anything", Json::array()}}}) {
        Json snapshot = answer("snapshot", params);
        EXPECT_EQ(snapshot, model->snapshot());
        EXPECT_EQ(snapshot["home"]["name"], "My home");
    }
    // Reading the state starts no refresh.
    EXPECT_EQ(refreshes, 0);
}

TEST_F(DispatchTest, OnlyAWholeExactActionNameIsAnswered) {
    // Names are not trimmed, matched by prefix or compared without regard to case, and a plausible
    // name that is not in the table gets the same sentence.
    for (const char* name : {"Snapshot", "snapshot ", " snapshot", "", "snap", "ready", "schedules", "floorplan.save"})
        EXPECT_EQ(refusal(name), kNotAvailable) << '"' << name << '"';
}

TEST_F(DispatchTest, TheTableListsEachOfTheFiftyFiveActionsOnce) {
    auto names = orvello::pageActionNames();
    EXPECT_EQ(names.size(), 55u);
    // A set drops duplicates, so an equal size proves that no name is listed twice.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 55u);
    EXPECT_EQ(names.front(), "snapshot");
    EXPECT_EQ(names.back(), "groups.run");
}

// The model is held by value, so it stays alive while the coroutine is suspended. The caller has
// to keep out valid until the coroutine ends.
Task<void> renameFrom(std::shared_ptr<HomeModel> model, std::optional<Json>* out) {
    Json params{{"name", "Cabin"}};
    std::string name = "home.rename";
    *out = co_await orvello::handlePageAction(std::move(model), std::move(name), std::move(params));
}

TEST_F(DispatchTest, AnActionStartedElsewhereRunsOnTheModelsExecutor) {
    // The caller's executor is another io_context; the answer still comes
    // from work done on the model's.
    boost::asio::io_context other;
    std::optional<Json> seen;
    brindle::spawn(other.get_executor(), renameFrom(model, &seen));
    // No thread runs either context, so the loop takes turns. A context that runs out of work
    // counts as stopped, and poll() would then do nothing without the restart(). The limit of 100
    // rounds turns a hang into a failure.
    for (int i = 0; i < 100 && !seen; ++i) {
        other.poll();
        other.restart();
        io.poll();
        io.restart();
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["home"]["name"], "Cabin");
}

TEST_F(DispatchTest, RefreshRefreshesTheHomeThenForcesTheCloudAndAnswersTheSnapshot) {
    Json snapshot = answer("refresh");
    EXPECT_EQ(refreshes, 1);
    ASSERT_EQ(cloud->refreshes.size(), 1u);
    EXPECT_TRUE(cloud->refreshes[0].force);
    EXPECT_EQ(cloud->refreshes[0].runtime, runtime);
    EXPECT_EQ(snapshot, naming(whileUnderWay(model->snapshot(), "refresh")));
}

TEST_F(DispatchTest, ParametersAreReadByTheirJsonType) {
    // Read through "preferences.save", where a value of another type is
    // left out without a word.
    struct Case {
        const char* name;
        Json params;
        const char* key;
        Json stored;  // null: left out
    } cases[] = {
        {"a Boolean given as text", Json{{"sidebarCollapsed", "true"}}, "sidebarCollapsed", nullptr},
        {"a number where text belongs", Json{{"appearance", 1}}, "appearance", "system"},
        {"a fraction is no integer", Json{{"recordingSeconds", 30.5}}, "recordingSeconds", nullptr},
        {"a whole floating number counts as an integer", Json{{"recordingSeconds", 60.0}}, "recordingSeconds", 60},
        {"true is never a number", Json{{"overviewLayoutCanvasWidth", true}}, "overviewLayoutCanvasWidth", nullptr},
        {"a number is never a Boolean", Json{{"ambientMotion", 1}}, "ambientMotion", nullptr},
        {"an integer where an integer belongs", Json{{"wallpaperBlur", 8}}, "wallpaperBlur", 8},
    };
    // The rows share one model, so their order matters: the refused 30.5 has to come before 60.0,
    // or the key stored by the latter would break the check for absence. A refused appearance does
    // not vanish but stays "system".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json snapshot = answer("preferences.save", c.params);
        Json preferences = model->home()["preferences"];
        if (c.stored.is_null())
            EXPECT_FALSE(preferences.contains(c.key));
        else
            EXPECT_EQ(preferences[c.key], c.stored);
        EXPECT_EQ(snapshot["home"], model->home());
    }
}

}  // namespace
}  // namespace dispatchtest
