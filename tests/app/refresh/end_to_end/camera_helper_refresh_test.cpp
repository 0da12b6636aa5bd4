// The real camera helper under the real runtime supervisor, as the
// application runs it: launched from a runtime folder with the build's helper
// and Debian's ffmpeg and ffprobe, in a private network namespace (its port
// 18788 is fixed), with the fake RTSP camera as its camera.
#include "app/model/home_model.h"
#include "core/net/http_client.h"
#include "tests/app/companions/end_to_end/runtime_fixture.h"
#include "tests/app/refresh/refresh_doubles.h"
#include "tests/fakes/fake_rtsp_camera.h"
#include "tests/support/child_process.h"
#include "tests/support/private_network.h"

namespace {

using brindle::Json;
using orvello::HomeModel;
namespace fs = std::filesystem;
namespace json = brindle::json;

class CameraHelperUnderTheSupervisor : public runtimetest::RuntimeTest, protected refreshtest::HubDoubles {
protected:
    void SetUp() override {
        if (!testsupport::insidePrivateNetwork()) return;
        RuntimeTest::SetUp();
        camerasPort = 18788;
        fs::path runtimeFolder = resources / "Runtime";
        fs::remove(runtimeFolder / "helper" / "orvello-helper");
        fs::create_symlink(fs::path(ORVELLO_RUNTIME_DIR) / "helper" / "orvello-helper",
                           runtimeFolder / "helper" / "orvello-helper");
        fs::create_symlink(fs::path(ORVELLO_RUNTIME_DIR) / "ffmpeg", runtimeFolder / "ffmpeg");
        fs::create_symlink(fs::path(ORVELLO_RUNTIME_DIR) / "ffprobe", runtimeFolder / "ffprobe");
        // The voice bridge is not part of this build.
        fs::remove_all(runtimeFolder / "node");
    }
    void TearDown() override {
        if (testsupport::insidePrivateNetwork()) RuntimeTest::TearDown();
    }

    // A request as the application sends it, with the session's token.
    Json ask(std::string path, std::string method = "GET", std::optional<Json> body = std::nullopt) {
        orvello::RuntimeRequest request{.path = std::move(path), .method = std::move(method), .body = std::move(body)};
        auto answer = testsupport::await(io, runtime->request(std::move(request)), std::chrono::seconds(60));
        return answer.value_or(Json());
    }

    // The supervisor with no health check of its own after the first, and a
    // home model on it that is not started; once the launched helper
    // answers, checked once a second as the timer would (a retry of saved
    // access checks both companions). Nothing when it never does.
    std::shared_ptr<HomeModel> readyWithoutTimedChecks() {
        auto settings = this->settings();
        settings.interval = std::chrono::hours(1);
        make(settings);
        auto model =
            HomeModel::create(io.get_executor(), directory.parent_path(), refreshtest::refreshBuilders(runtime, *this));
        runtime->start();
        auto nextCheck = std::chrono::steady_clock::now();
        bool ready = waitFor([&] {
            if (runtime->status("cameras") == "Ready") return true;
            if (!runtime->checking("cameras") && std::chrono::steady_clock::now() >= nextCheck) {
                nextCheck = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                brindle::spawn(io.get_executor(), runtime->retrySavedAccess());
            }
            return false;
        });
        if (ready) return model;
        ADD_FAILURE() << "the camera helper did not become ready: " << runtime->status("cameras");
        return nullptr;
    }

    // Adds the fake camera with its credentials: its id, "" when refused.
    std::string addCamera(const fakes::FakeRtspCamera& camera) {
        Json added = ask("/v1/cameras", "POST",
                         Json{{"url", camera.url()},
                              {"username", fakes::FakeRtspCamera::kUser},
                              {"password", fakes::FakeRtspCamera::kPassword}});
        std::string id = json::text(added["camera"], "id").value_or("");
        if (id.empty()) ADD_FAILURE() << "the camera was not added: " << added.dump();
        return id;
    }

    // Runs one refresh of the model to its end.
    void refreshOnce(HomeModel& model) {
        bool ended = false;
        brindle::spawn(io.get_executor(), [](std::shared_ptr<HomeModel> m, bool* flag) -> brindle::Task<void> {
            co_await m->refresh();
            *flag = true;
        }(model.shared_from_this(), &ended));
        ASSERT_TRUE(waitFor([&] { return ended && !model.refreshing; })) << "the refresh did not end";
    }
};

TEST_F(CameraHelperUnderTheSupervisor, BecomesReadyListsItsCameraInTheRefreshAndFinishesClipsOnStop) {
    if (!testsupport::enterPrivateNetwork()) return;
    fakes::FakeRtspCamera camera(ORVELLO_FAKE_RTSP_CAMERA);
    auto settings = this->settings();
    settings.interval = std::chrono::seconds(1);
    make(settings);
    auto model =
        HomeModel::create(io.get_executor(), directory.parent_path(), refreshtest::refreshBuilders(runtime, *this));
    runtime->start();
    ASSERT_TRUE(waitStatus("cameras", "Ready")) << runtime->status("cameras");
    EXPECT_EQ(runtime->status("alexa"), "Runtime not packaged");
    auto helperPid = runtime->childPid("cameras");
    ASSERT_TRUE(helperPid);

    Json added = ask("/v1/cameras", "POST",
                     Json{{"url", camera.url()},
                          {"username", fakes::FakeRtspCamera::kUser},
                          {"password", fakes::FakeRtspCamera::kPassword},
                          {"name", "Porch"}});
    std::string id = json::text(added["camera"], "id").value_or("");
    ASSERT_EQ(id.size(), 20u) << added.dump();

    refreshOnce(*model);
    ASSERT_EQ(model->cameras.size(), 1u);
    EXPECT_EQ(model->cameras[0]["id"], id);
    EXPECT_EQ(model->cameras[0]["name"], "Porch");
    // The voice bridge, not packaged here, is not waited for either.
    for (const auto& warning : model->warnings) {
        EXPECT_NE(warning, "Camera runtime is reconnecting. Saved cameras are retained.");
        EXPECT_NE(warning, "Local appliance service is reconnecting.");
        EXPECT_NE(warning, "Alexa service is reconnecting.");
    }

    // The Tapo card is the one of an account not connected, not a failure,
    // with the helper's sentence of why.
    EXPECT_EQ(model->localConnections["tapo"],
              (Json{{"connected", false},
                    {"configured", false},
                    {"message", "Account connection"},
                    {"accountsSupported", false},
                    {"helperMessage",
                     "Tapo camera accounts and Tapo camera controls are not supported by this build of the camera "
                     "helper."}}));
    // A refused route passes its sentence through the application's client.
    auto refusal =
        testsupport::await(io, [](std::shared_ptr<orvello::CompanionSupervisor> runtime) -> brindle::Task<std::string> {
            orvello::RuntimeRequest account{.path = "/v1/tapo/account", .method = "POST", .body = Json::object()};
            try {
                co_await runtime->request(std::move(account));
            } catch (const orvello::HomeError& error) {
                co_return error.what();
            }
            co_return "";
        }(runtime));
    EXPECT_EQ(refusal,
              "Tapo camera accounts and Tapo camera controls are not supported by this build of the camera helper.");
    // Another bearer gets nothing.
    brindle::net::HttpRequest foreign;
    foreign.url = "http://127.0.0.1:18788/v1/cameras";
    foreign.headers = {{"Authorization", "Bearer not-the-session"}};
    auto answer = testsupport::await(io, brindle::net::request(std::move(foreign)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401u);
    EXPECT_EQ(answer->body.find("Porch"), std::string::npos);

    Json started = ask("/native/recordings", "POST", Json{{"cameraId", id}, {"seconds", 60}});
    std::string clip = json::text(started["recording"], "id").value_or("");
    ASSERT_FALSE(clip.empty()) << started.dump();
    ASSERT_TRUE(waitFor([&] { return runtime->activeRecordings() == 1; })) << "the health check counts the recording";
    refreshOnce(*model);
    ASSERT_EQ(model->recordings.size(), 1u);
    EXPECT_EQ(model->recordings[0]["status"], "capturing");
    // Until the clip holds some seconds of video.
    ASSERT_TRUE(waitFor([&] {
        Json snapshot = ask("/native/snapshot");
        for (const Json& item : snapshot["recordings"])
            if (json::text(item, "id") == clip) return json::integer(item, "bytes").value_or(0) >= 20000;
        return false;
    }));

    // The application quits: the helper gets SIGTERM and finishes the clip.
    runtime->stop();
    ASSERT_TRUE(testsupport::waitGone(*helperPid, std::chrono::seconds(60)));
    fs::path file = directory / "cameras" / "captures" / (clip + ".mp4");
    ASSERT_TRUE(fs::exists(file)) << "the helper's folder holds: " << [&] {
        std::string names;
        for (auto& entry : fs::recursive_directory_iterator(directory / "cameras"))
            names += " " + entry.path().string();
        return names;
    }() << "; the recordings: " << Json(model->recordings).dump();
    auto probe = testsupport::runProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                          "default=nw=1:nk=1", file.string()});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_GT(std::atof(probe.out.c_str()), 2.0);
}

TEST_F(CameraHelperUnderTheSupervisor, AClipThatEndsBetweenTwoHealthChecksIsNotCountedOnceTheRefreshListsItSaved) {
    if (!testsupport::enterPrivateNetwork()) return;
    fakes::FakeRtspCamera camera(ORVELLO_FAKE_RTSP_CAMERA);
    // No health check of its own after the first: the test asks for one.
    auto model = readyWithoutTimedChecks();
    ASSERT_TRUE(model);
    std::string id = addCamera(camera);
    ASSERT_FALSE(id.empty());

    Json started = ask("/native/recordings", "POST", Json{{"cameraId", id}, {"seconds", 5}});
    std::string clip = json::text(started["recording"], "id").value_or("");
    ASSERT_FALSE(clip.empty()) << started.dump();
    // A health check while it records (the one a retry of saved access runs).
    testsupport::await(io, [](std::shared_ptr<orvello::CompanionSupervisor> runtime) -> brindle::Task<bool> {
        co_await runtime->retrySavedAccess();
        co_return true;
    }(runtime));
    ASSERT_EQ(runtime->activeRecordings(), 1) << "the health check counts the recording";

    ASSERT_TRUE(waitFor([&] {
        Json snapshot = ask("/native/snapshot");
        for (const Json& item : snapshot["recordings"])
            if (json::text(item, "id") == clip) return json::text(item, "status") == "saved";
        return false;
    })) << "the clip was not saved";
    refreshOnce(*model);
    ASSERT_EQ(model->recordings.size(), 1u);
    EXPECT_EQ(model->recordings[0]["status"], "saved");
    EXPECT_EQ(runtime->activeRecordings(), 0) << "the quit guard would ask about a clip the list shows saved";
}

TEST_F(CameraHelperUnderTheSupervisor, AClipThatEndsWhileTheListShowsItRecordingIsHeardWithoutARefreshBeingAsked) {
    if (!testsupport::enterPrivateNetwork()) return;
    fakes::FakeRtspCamera camera(ORVELLO_FAKE_RTSP_CAMERA);
    // No health check of the supervisor's own after the first, and a model
    // that is not started (no timed refresh): only the model's recording
    // watch can learn that the clip ended.
    auto model = readyWithoutTimedChecks();
    ASSERT_TRUE(model);
    std::string id = addCamera(camera);
    ASSERT_FALSE(id.empty());

    Json started = ask("/native/recordings", "POST", Json{{"cameraId", id}, {"seconds", 3}});
    ASSERT_FALSE(json::text(started["recording"], "id").value_or("").empty()) << started.dump();
    refreshOnce(*model);
    ASSERT_EQ(model->recordings.size(), 1u);
    ASSERT_EQ(model->recordings[0]["status"], "capturing");

    auto ended = [&] {
        const Json& status = model->recordings[0]["status"];
        return status != "capturing" && status != "stopping" && !model->refreshing;
    };
    ASSERT_TRUE(waitFor(ended)) << "the model never heard that the clip ended; it still lists "
                                << Json(model->recordings).dump();
    EXPECT_EQ(model->recordings[0]["status"], "saved") << Json(model->recordings).dump();
    EXPECT_EQ(runtime->activeRecordings(), 0);
}

}  // namespace
