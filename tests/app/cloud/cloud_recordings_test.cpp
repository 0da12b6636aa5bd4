// Cloud recording jobs: starting a recording and the refresh.
#include "tests/app/cloud/cloud_fixture.h"

namespace cloudtest {
namespace {

// Exercises starting a cloud recording and refreshing the list, with the fake service, a scripted
// camera helper and the job records under `cloudJobs` in the home database. A start enrols the
// cameras, gets an id and upload address from the service, hands them to the helper and leaves a
// job behind. A refresh combines the service's listing, those jobs and the helper's progress into
// the clip list, then drops the jobs that have ended. Preparing and listing use the same service
// path, so its hit count covers both.
const std::string kJob1 = "11111111-2222-4333-8444-555555555555";
const std::string kJob2 = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

class RecordingTest : public CloudTest {
protected:
    // Three shapes of camera: complete, without a name and without an id. Enrolment sends the
    // missing name as "Camera" and the missing id as an empty string.
    std::vector<Json> cameras{Json{{"id", "cam-1"}, {"name", "Porch"}}, Json{{"id", "cam-2"}}, Json{{"name", "X"}}};
    std::shared_ptr<ScriptedRuntime> runtime = std::make_shared<ScriptedRuntime>();

    // A missing record and a record without `items` both read as an empty object, so "no jobs" has
    // one form to compare with.
    Json jobs() { return database->read("cloudJobs").value_or(Json::object()).value("items", Json::object()); }
    // Searching backwards from position 0 can match only at the start of the path. With the
    // trailing slash in "/v1/recordings/", the POST that starts a capture is not counted.
    std::size_t helperAsked(const std::string& prefix) {
        return std::count_if(runtime->requests.begin(), runtime->requests.end(),
                             [&](const orvello::RuntimeRequest& r) { return r.path.rfind(prefix, 0) == 0; });
    }
};

TEST_F(RecordingTest, AnUnknownCameraOrDurationIsRefusedBeforeAnythingIsSent) {
    auto account = connectedAccount();
    // One value is wrong in each pair: 45 seconds is no supported duration, and cam-9 is not in
    // the list. The empty id must not match the third camera, which has no id at all.
    for (auto [camera, seconds] : {std::pair<std::string, int>{"cam-1", 45}, {"cam-9", 30}, {"", 30}})
        EXPECT_EQ(failure(account->startRecording(camera, seconds, cameras, runtime)),
                  "Select an enrolled camera and a supported recording duration.")
            << camera << seconds;
    // This also shows that connecting from a stored credential sends no request.
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_TRUE(runtime->requests.empty());
}

TEST_F(RecordingTest, StartingARecordingEnrolsPreparesKeepsTheJobAndStartsTheCapture) {
    auto account = connectedAccount();
    // The scripted helper throws for a path without an answer, so this entry is what lets the
    // capture be accepted.
    runtime->answers["/v1/recordings"] = Json{{"accepted", true}};
    auto answer = run(account->startRecording("cam-1", 30, cameras, runtime));
    EXPECT_EQ(answer, (Json{{"accepted", true}}));
    EXPECT_EQ(cloud.cameras(), Json::parse(R"([{"id":"cam-1","name":"Porch"},{"id":"cam-2","name":"Camera"},
                                               {"id":"","name":"X"}])"));
    // The id is made by the service, so it is read back from there and must turn up unchanged in
    // the job and in the helper's request.
    auto id = cloud.recordings().at(0)["id"].get<std::string>();
    EXPECT_EQ(jobs(), (Json{{id, {{"cameraId", "cam-1"}, {"status", "capturing"}}}}));
    ASSERT_EQ(runtime->requests.size(), 1u);
    EXPECT_EQ(runtime->requests[0].method, "POST");
    EXPECT_EQ(
        *runtime->requests[0].body,
        (Json{{"id", id}, {"cameraId", "cam-1"}, {"seconds", 30}, {"uploadUrl", "https://127.0.0.1:1/upload/" + id}}));
}

TEST_F(RecordingTest, ACaptureTheHelperDoesNotTakeLeavesThePendingJobAndAnEarlyRefresh) {
    auto account = connectedAccount();
    // This refresh starts the 25-second wait. The clock is not moved afterwards, so the unforced
    // refresh below would be skipped had the failed start not lifted the wait.
    run(account->refresh(runtime, true));
    auto reads = cloud.hits("/api/desktop/recordings");
    // No answer is scripted for "/v1/recordings", so the helper fails after the service has
    // prepared the recording. The job stays pending because the capture may or may not have begun.
    EXPECT_EQ(failure(account->startRecording("cam-2", 15, cameras, runtime)),
              "Recording outcome is uncertain. Check Recordings before starting another capture.");
    auto id = cloud.recordings().at(0)["id"].get<std::string>();
    EXPECT_EQ(jobs(), (Json{{id, {{"cameraId", "cam-2"}, {"status", "pending"}}}}));
    run(account->refresh(runtime, false));  // within 25 seconds, yet it runs
    // The start itself adds one hit for its prepare call. With one earlier read the count reaches
    // 2 there, and only a real listing takes it to 3.
    EXPECT_GT(cloud.hits("/api/desktop/recordings"), reads + 1);
}

TEST_F(RecordingTest, APrepareAnswerWithoutARecordingIdOrUploadAddressIsRefused) {
    auto account = connectedAccount();
    // In turn: the upload address sits inside `recording` instead of beside it, the id is no UUID,
    // and `recording` is a string instead of an object.
    for (auto answer : {Json{{"recording", {{"id", kJob1}, {"uploadUrl", "https://x"}}}},
                        Json{{"recording", {{"id", "abc"}}}, {"uploadUrl", "https://x"}},
                        Json{{"recording", "x"}, {"uploadUrl", "https://x"}}}) {
        cloud.answerNext("/api/desktop/recordings", {200, answer.dump()});
        EXPECT_EQ(failure(account->startRecording("cam-1", 60, cameras, runtime)),
                  "Cloud recording response was invalid.")
            << answer;
    }
    // Refused answers leave no job and never reach the helper, so the answer has to be checked
    // before either step.
    EXPECT_EQ(jobs(), Json::object());
    EXPECT_TRUE(runtime->requests.empty());
}

TEST_F(RecordingTest, AnUnforcedRefreshRunsOnlyMoreThan25SecondsAfterTheLastOne) {
    auto account = connectedAccount();
    run(account->refresh(runtime, false));
    EXPECT_EQ(cloud.hits("/api/desktop/recordings"), 1u);
    // The limit is exclusive: at exactly 25 seconds the refresh is still skipped, at 25.1 seconds
    // it runs. The skipped call does not restart the wait, or the next one would be skipped too.
    brindle::Clock::advance(std::chrono::seconds(25));
    run(account->refresh(runtime, false));
    EXPECT_EQ(cloud.hits("/api/desktop/recordings"), 1u);
    brindle::Clock::advance(std::chrono::milliseconds(100));
    run(account->refresh(runtime, false));
    EXPECT_EQ(cloud.hits("/api/desktop/recordings"), 2u);
    run(account->refresh(runtime, true));
    EXPECT_EQ(cloud.hits("/api/desktop/recordings"), 3u);
}

TEST_F(RecordingTest, WithoutAConnectedAccountARefreshChangesNothing) {
    auto account = make();
    run(account->refresh(runtime, true));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(account->message(), "");
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(RecordingTest, ARefreshBuildsTheClipListFromTheCloudAndTheHelperAndPrunesFinishedJobs) {
    auto account = connectedAccount();
    const std::string ready = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Each job meets a different end below: kJob1 is still in progress, kJob2 failed at the
    // helper, `ready` is finished at the service, and the last key is no UUID.
    database->write("cloudJobs", Json{{"items",
                                       {{kJob1, {{"cameraId", "c"}, {"status", "capturing"}}},
                                        {kJob2, {{"cameraId", "c"}, {"status", "capturing"}}},
                                        {ready, {{"cameraId", "c"}, {"status", "capturing"}}},
                                        {"not-a-uuid", {{"cameraId", "c"}, {"status", "pending"}}}}}});
    runtime->answers["/v1/recordings/" + kJob1] = Json{{"status", "stopping"}};
    runtime->answers["/v1/recordings/" + kJob2] = Json{{"status", "failed"}};
    runtime->answers["/v1/recordings/" + ready] = Json{{"status", "uploading"}};
    // Five entries give four clips, because the id "abc" is no UUID and is left out. The last
    // entry has no job here, so there is no helper status to show for it.
    cloud.setRecordings({
        Json{{"id", kJob1},
             {"cameraId", "c"},
             {"name", "Porch"},
             {"seconds", 30},
             {"createdAt", "2024-05-01T14:03:22.500+02:00"},
             {"status", "uploading"},
             {"bytes", 10}},
        Json{{"id", kJob2}, {"status", "uploading"}, {"createdAt", "2024-05-01T14:03:22Z"}},
        Json{{"id", ready}, {"status", "ready"}},
        Json{{"id", "abc"}, {"status", "ready"}},
        Json{{"id", "22222222-2222-4333-8444-555555555555"}, {"status", "uploading"}},
    });
    run(account->refresh(runtime, true));

    auto clips = account->recordings();
    ASSERT_EQ(clips.size(), 4u);
    // The helper's "stopping" replaces the service's "uploading". The time 14:03:22.5 at +02:00 is
    // 12:03:22.5 UTC, which is 1714565002.5 seconds since 1970.
    EXPECT_EQ(clips[0], (Json{{"id", kJob1},
                              {"cameraId", "c"},
                              {"name", "Porch"},
                              {"seconds", 30},
                              {"at", 1714565002.5},
                              {"status", "stopping"},
                              {"storage", "cloud"},
                              {"bytes", 10}}));
    // Fields the service leaves out are filled in: an empty camera id, the name "Camera" and zero
    // for the numbers.
    EXPECT_EQ(clips[1], (Json{{"id", kJob2},
                              {"cameraId", ""},
                              {"name", "Camera"},
                              {"seconds", 0},
                              {"at", 0},
                              {"status", "failed"},
                              {"storage", "cloud"},
                              {"bytes", 0}}));
    // "ready" at the service is shown as "saved", although the helper still answers "uploading"
    // for this clip.
    EXPECT_EQ(clips[2]["status"], "saved");
    EXPECT_EQ(clips[3]["status"], "pending");
    EXPECT_EQ(helperAsked("/v1/recordings/"), 3u);  // never the id that is no UUID
    // The refresh passes the helper's failure on to the service, whose own record said
    // "uploading".
    EXPECT_EQ(cloud.recordings()[1]["status"], "failed");
    EXPECT_EQ(jobs(), (Json{{kJob1, {{"cameraId", "c"}, {"status", "capturing"}}}}));
    EXPECT_EQ(account->message(), "Cloud account connected.");
    EXPECT_EQ(changes, 2);  // the restore, the refresh
}

TEST_F(RecordingTest, AFailedListingKeepsTheClipsAndJobsAndSaysWhy) {
    auto account = connectedAccount();
    database->write("cloudJobs", Json{{"items", {{kJob1, {{"cameraId", "c"}, {"status", "capturing"}}}}}});
    // Only the next request fails; the second refresh gets the fake's ordinary, empty listing.
    cloud.answerNext("/api/desktop/recordings", {500, R"({"error":"Listing failed."})"});
    run(account->refresh(runtime, true));
    EXPECT_EQ(account->message(), "Listing failed.");
    // A failed listing says nothing about which recordings exist, so it must not end a job.
    EXPECT_EQ(jobs().size(), 1u);
    run(account->refresh(runtime, true));  // a listing without kJob1 ends its job
    EXPECT_EQ(jobs(), Json::object());
    EXPECT_TRUE(account->recordings().empty());
    EXPECT_EQ(account->message(), "Cloud account connected.");
}

TEST_F(RecordingTest, ARecordingStartedDuringARefreshKeepsItsJob) {
    auto account = connectedAccount();
    database->write("cloudJobs", Json{{"items", {{kJob1, {{"cameraId", "c"}, {"status", "capturing"}}}}}});
    runtime->answers["/v1/recordings/" + kJob1] = Json{{"status", "uploading"}};
    runtime->answers["/v1/recordings"] = Json{{"accepted", true}};
    // Holding the helper's answer for kJob1 stops the refresh halfway, after it has read the
    // stored jobs. The start uses "/v1/recordings", which is a different path and is answered at
    // once.
    runtime->heldPath = "/v1/recordings/" + kJob1;
    runtime->holding = true;

    bool refreshed = false;
    // The shared pointers are parameters, so the coroutine keeps its own copies. `done` refers to
    // a local of the test, which therefore has to wait for the refresh before it returns.
    auto refresh = [](std::shared_ptr<orvello::CloudAccount> a, std::shared_ptr<ScriptedRuntime> r,
                      bool& done) -> Task<void> {
        co_await a->refresh(r, true);
        done = true;
    };
    brindle::spawn(io.get_executor(), refresh(account, runtime, refreshed));
    // The first helper request shows that the refresh has reached the held point; starting the
    // recording earlier would not test the overlap.
    ASSERT_TRUE(runUntil([&] { return !runtime->requests.empty(); }));
    // A forced refresh while one runs returns at once.
    run(account->refresh(runtime, true));
    run(account->startRecording("cam-1", 15, cameras, runtime));
    auto started = cloud.recordings().at(0)["id"].get<std::string>();
    runtime->holding = false;
    ASSERT_TRUE(runUntil([&] { return refreshed; }));

    // The refresh listed the new recording's clip as still open, and it
    // removed only the job it had read: kJob1 is not listed, so it ends.
    EXPECT_EQ(jobs(), (Json{{started, {{"cameraId", "cam-1"}, {"status", "capturing"}}}}));
    EXPECT_EQ(cloud.hits("/api/desktop/recordings"), 2u);  // one prepare, one listing
}

}  // namespace
}  // namespace cloudtest
