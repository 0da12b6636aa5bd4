/*
 * Drives the page actions that concern the cloud account, device commands and recording starts,
 * then reads what the cloud and companion fakes recorded. A successful call goes through answer(),
 * which fails the test on a refusal; an expected failure goes through refusal(), which fails it on
 * success. Where an action asks for a refresh, the expected value is built with naming(), and with
 * whileUnderWay() too if the answer is a snapshot.
 */
#include "tests/app/dispatch/dispatch_fixture.h"

namespace dispatchtest {
namespace {

constexpr const char* kNoAccount = "Connect your Orvello cloud account in Connections first.";

TEST_F(DispatchTest, UnlockingRetriesTheCompanionsThenTheCloudThenRefreshes) {
    Json snapshot = answer("connections.unlock");
    EXPECT_EQ(bridge->retries, 1);
    EXPECT_EQ(cloud->retries, 1);
    EXPECT_EQ(refreshes, 1);
    // The answered snapshot was made while the action still ran, whereas the one read here is
    // idle, so the entry for the running action has to be laid over it before the two can be
    // equal.
    EXPECT_EQ(snapshot, naming(whileUnderWay(model->snapshot(), "connections.unlock")));
}

TEST_F(DispatchTest, TheCloudAccountActionsAnswerTheCardOrTheSnapshotAndPassFailuresOn) {
    Json card = answer("cloud.connect");
    EXPECT_EQ(card["linking"], true);
    EXPECT_EQ(cloud->connects, 1);
    EXPECT_EQ(answer("cloud.disconnect"), model->snapshot());
    EXPECT_EQ(cloud->disconnects, 1);

    // From here the cloud refuses, and each of the four actions must hand this sentence to the
    // page unchanged.
    cloud->refusal = kNoAccount;
    for (const char* action : {"cloud.connect", "cloud.disconnect", "cloud.upload", "cloud.download"})
        EXPECT_EQ(refusal(action), kNoAccount) << action;
}

TEST_F(DispatchTest, AnUploadSendsTheBackupAndReplacesOnlyWhenAskedWithTheBooleanTrue) {
    model->cameras = {Json{{"id", "cam_1"}, {"name", "Door"}}};
    // Replacing needs the JSON Boolean true. The text "true", the number 1 and null all send
    // false, so a value of the wrong type never turns into permission to replace.
    for (const Json& replace : {Json(true), Json("true"), Json(1), Json(nullptr)})
        answer("cloud.upload", Json{{"replace", replace}});
    // Stops the test if an upload went missing, since the lines below index saved[0] to saved[3].
    ASSERT_EQ(cloud->saved.size(), 4u);
    EXPECT_EQ(cloud->saved[0]["backup"], model->backup());
    EXPECT_EQ(cloud->saved[0]["replace"], true);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(cloud->saved[i]["replace"], false) << i;
}

TEST_F(DispatchTest, ADownloadRestoresTheCloudsBackupAndARefusedOneChangesNothing) {
    // The document starts as the model's own backup, and the changed home name is what shows
    // afterwards that the download was applied.
    Json document = model->backup();
    document["version"] = 1;
    document["home"]["name"] = "From the cloud";
    cloud->stored = document;
    EXPECT_EQ(answer("cloud.download")["home"]["name"], "From the cloud");
    EXPECT_EQ(model->home()["name"], "From the cloud");

    cloud->stored = Json{{"version", 2}, {"home", document["home"]}, {"floorPlan", document["floorPlan"]}};
    auto before = model->home();
    EXPECT_EQ(refusal("cloud.download"), "This is not a Orvello settings backup.");
    EXPECT_EQ(model->home(), before);
}

TEST_F(DispatchTest, ACommandAnswersTheModelsResultOrItsRefusal) {
    EXPECT_EQ(refusal("command", Json{{"deviceId", "ghost"}, {"action", "power"}, {"value", true}}),
              "Enable an available device with that supported control first.");
    model->devices = {Json{{"id", "lamp"},
                           {"provider", "hue"},
                           {"available", true},
                           {"kind", "light"},
                           {"capabilities", Json{{"power", Json{{"type", "boolean"}}}}}}};
    setSettings("lamp", Json{{"enabled", true}});
    // The lamp is now available, enabled and has a power control, so the refusal comes from the
    // value: 5 is not a Boolean.
    EXPECT_EQ(refusal("command", Json{{"deviceId", "lamp"},
                                      {"action", "power"},
                                      {"value", 5},
                                      {"requestId", "0f8e2b1c-aaaa-4bbb-8ccc-123456789abc"}}),
              "This value is outside the device\u2019s supported range.");
}

TEST_F(DispatchTest, ARecordingStartsOnThisMachineUnlessTheCloudIsChosen) {
    struct Case {
        Json storage;  // null: no key
    } local[] = {{nullptr}, {"local"}, {5}, {true}};
    // A storage of another JSON type, such as 5 or true, counts as no choice and records locally.
    // Text is held to exact spellings, as the refusals further down show.
    for (const auto& c : local) {
        bridge->sent.clear();
        // The seconds are text here and travel on unchanged, while a cloud recording refuses the
        // text "30" below.
        Json params{{"cameraId", "cam_1"}, {"seconds", "45"}};
        if (!c.storage.is_null()) params["storage"] = c.storage;
        answer("recording.start", params);
        ASSERT_EQ(bridge->sent.size(), 1u);
        EXPECT_EQ(bridge->sent[0].path, "/native/recordings");
        // The storage key is taken out of the body, whatever it held.
        EXPECT_EQ(bridge->sent[0].body, (Json{{"cameraId", "cam_1"}, {"seconds", "45"}}));
    }
    EXPECT_EQ(refreshes, 4);
    bridge->sent.clear();
    // Text that is not an exact match is refused and does not fall back to a local recording: case
    // counts, and an unknown word is no default.
    for (const char* storage : {"Local", "CLOUD", "nas"})
        EXPECT_EQ(refusal("recording.start", Json{{"storage", storage}}), "Choose this Mac or AWS for the recording.");
    // A cloud recording needs a camera and a whole number of seconds. The rows lack the camera,
    // lack the seconds, give them as text and give a fraction.
    for (const Json& params :
         {Json{{"storage", "cloud"}, {"seconds", 30}}, Json{{"storage", "cloud"}, {"cameraId", "c"}},
          Json{{"storage", "cloud"}, {"cameraId", "c"}, {"seconds", "30"}},
          Json{{"storage", "cloud"}, {"cameraId", "c"}, {"seconds", 30.5}}})
        EXPECT_EQ(refusal("recording.start", params), "Choose a camera and recording duration.") << params.dump();
    EXPECT_TRUE(bridge->sent.empty());
    EXPECT_TRUE(cloud->started.empty());
}

TEST_F(DispatchTest, ACloudRecordingOffersTheIncludedCamerasAndForcesACloudRefresh) {
    model->cameras = {Json{{"id", "cam_a"}}, Json{{"id", "cam_b"}}};
    // Two cameras are known and one is excluded, so the list offered to the cloud must hold cam_a
    // alone.
    setSettings("cam_b", Json{{"excluded", true}});
    EXPECT_EQ(answer("recording.start", Json{{"storage", "cloud"}, {"cameraId", "cam_a"}, {"seconds", 60}}),
              naming(Json{{"recording", "cloud"}}));
    ASSERT_EQ(cloud->started.size(), 1u);
    EXPECT_EQ(cloud->started[0]["cameraId"], "cam_a");
    EXPECT_EQ(cloud->started[0]["seconds"], 60);
    ASSERT_EQ(cloud->started[0]["cameras"].size(), 1u);
    EXPECT_EQ(cloud->started[0]["cameras"][0]["id"], "cam_a");
    ASSERT_EQ(cloud->refreshes.size(), 1u);
    EXPECT_TRUE(cloud->refreshes[0].force);
    // A cloud recording reads the cloud again but not the home, even though its answer names a run
    // to wait for.
    EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace dispatchtest
