// The model's recording watch with the home refresh: while a clip of the
// camera helper records, the helper's count of running recordings is
// followed, and the list is read again when the count changes.
#include "tests/app/refresh/refresh_fixture.h"

namespace refreshtest {
namespace {

// A snapshot of the camera helper with one clip `status`, counted with
// `count` running recordings at `readAt` (none: no count given).
Json helperSnapshot(const char* status, std::optional<std::int64_t> count, std::int64_t readAt) {
    Json clip{{"id", "0f8e2b1c-aaaa-4bbb-8ccc-123456789abc"}, {"status", status}, {"storage", "local"}};
    Json answer{{"devices", Json::array()}, {"recordings", {clip}}};
    if (count) {
        answer["activeRecordings"] = *count;
        answer["recordingsReadAt"] = readAt;
    }
    return answer;
}

Json health(std::int64_t count, std::int64_t readAt) {
    return Json{{"nativeInstance", "0123456789abcdef"}, {"activeRecordings", count}, {"recordingsReadAt", readAt}};
}

class RecordingWatchTest : public RefreshTest {
protected:
    // A model of its own, on a fresh home and runtime, whose first refresh
    // has read `snapshot`; the helper's health answer is `healthAnswer`.
    void freshModel(const Json& snapshot, const Json& healthAnswer) {
        model.reset();
        drain();
        home = temp / ("home-" + std::to_string(++homes));
        runtime = std::make_shared<RuntimeDouble>();
        runtime->answerAll(Json::object());
        runtime->routes["cameras /native/snapshot"] = {snapshot};
        runtime->routes["cameras /health"] = {healthAnswer};
        build();
        refreshOnce();
    }

    // How often the helper was asked `path` so far.
    int asks(const std::string& path) {
        int n = 0;
        for (const auto& asked : runtime->asked) n += asked.path == path;
        return n;
    }

    int homes = 0;
};

TEST_F(RecordingWatchTest, TheEndOfAClipReachesThePagesWithinASecondAndNothingIsAskedOnceItHasEnded) {
    freshModel(helperSnapshot("capturing", 1, 1'000), health(1, 2'000));
    std::optional<brindle::Clock::time_point> shownSaved;
    model->onChange = [&] {
        if (!shownSaved && !model->recordings.empty() && model->recordings[0]["status"] == "saved")
            shownSaved = brindle::Clock::now();
    };

    // While it records: a question a second, and no refresh of its own.
    advance(5s);
    EXPECT_EQ(asks("/health"), 5);
    EXPECT_EQ(asks("/native/snapshot"), 1);
    for (const auto& asked : runtime->asked)
        if (asked.path == "/health") EXPECT_EQ(asked.timeout, HomeModel::kRecordingWatchTimeout);

    // The clip ends in the helper.
    advance(300ms);
    auto ended = brindle::Clock::now();
    runtime->routes["cameras /native/snapshot"] = {helperSnapshot("saved", 0, 8'000)};
    runtime->routes["cameras /health"] = {health(0, 8'100)};
    advance(HomeModel::kRecordingWatchInterval);
    ASSERT_TRUE(shownSaved) << "the pages were not told that the clip ended";
    EXPECT_LE(*shownSaved - ended, HomeModel::kRecordingWatchInterval);
    EXPECT_EQ(runtime->activeRecordings(), 0) << "the quit guard still counts the clip";

    // Nothing records: nothing is asked any more.
    int questions = asks("/health");
    advance(30s);
    EXPECT_EQ(asks("/health"), questions);
    EXPECT_EQ(asks("/native/snapshot"), 2);
}

TEST_F(RecordingWatchTest, TheHelperIsAskedOnlyWhileOneOfItsClipsRecordsWithACount) {
    struct Case {
        const char* what;
        Json snapshot;
        bool asked;
    } cases[] = {
        {"a clip capturing", helperSnapshot("capturing", 1, 1'000), true},
        {"a clip finishing", helperSnapshot("stopping", 1, 1'000), true},
        {"a saved clip", helperSnapshot("saved", 0, 1'000), false},
        {"a failed clip", helperSnapshot("failed", 0, 1'000), false},
        {"a snapshot without its count", helperSnapshot("capturing", std::nullopt, 0), false},
        {"no clip", Json{{"recordings", Json::array()}, {"activeRecordings", 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshModel(c.snapshot, health(1, 2'000));
        advance(3s);
        EXPECT_EQ(asks("/health"), c.asked ? 3 : 0);

        // A model that stops asks nothing more.
        model->stop();
        int questions = asks("/health");
        advance(3s);
        EXPECT_EQ(asks("/health"), questions);
    }
}

TEST_F(RecordingWatchTest, OnlyACountThatDiffersFromTheListsAndWasTakenAfterItReadsTheListAgainOnce) {
    struct Case {
        const char* what;
        Json health;
        std::optional<Json> nextSnapshot;  // the helper's list from then on; none: it cannot be read
        int refreshes;                     // within the next five seconds
    } cases[] = {
        {"the same count", health(1, 2'000), helperSnapshot("capturing", 1, 3'000), 0},
        {"a count taken before the list", health(0, 500), helperSnapshot("saved", 0, 3'000), 0},
        {"no count", Json{{"nativeInstance", "0123456789abcdef"}}, helperSnapshot("saved", 0, 3'000), 0},
        {"the clip ended", health(0, 2'000), helperSnapshot("saved", 0, 3'000), 1},
        // The helper counted the new clip before the list was read again.
        {"another clip began", health(2, 2'000), helperSnapshot("capturing", 2, 3'000), 1},
        {"the clip ended and the list cannot be read", health(0, 2'000), std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshModel(helperSnapshot("capturing", 1, 1'000), c.health);
        runtime->routes["cameras /native/snapshot"] = {c.nextSnapshot};
        advance(5s);
        EXPECT_EQ(asks("/native/snapshot") - 1, c.refreshes);
    }
}

TEST_F(RecordingWatchTest, NoQuestionIsAskedWhileARefreshRunsOrWhileTheLastIsUnanswered) {
    freshModel(helperSnapshot("capturing", 1, 1'000), health(1, 2'000));

    // Half a second later, a refresh that reads for three seconds: the
    // watch waits for its list (its ticks come at whole seconds).
    advance(500ms);
    runtime->routes["cameras /native/snapshot"].delay = 3s;
    request();
    drain();
    advance(2'900ms);
    ASSERT_TRUE(model->refreshing);
    EXPECT_EQ(asks("/health"), 0);
    advance(200ms);
    ASSERT_FALSE(model->refreshing);

    // A helper that takes a second and a half to answer: one question at a
    // time.
    runtime->routes["cameras /health"].delay = 1'500ms;
    advance(4s);
    EXPECT_EQ(asks("/health"), 2);
}

}  // namespace
}  // namespace refreshtest
