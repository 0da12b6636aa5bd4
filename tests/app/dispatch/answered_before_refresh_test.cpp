// Actions that ask for a refresh once the camera helper has done their part
// answer at once while a run reads, before any state shows what they did: a
// recording started, a camera or a WiZ light added, a recording stopped. The
// answer names the run whose state shows it ("awaitsRun"), and the state
// lists the action under way ("actionsUnderWay", by the answer's
// "actionId") until the state that holds the action's effect, or that shows
// it did not happen; every page shows it under way until then. With the home
// refresh of a real model, on the virtual clock.
#include <functional>

#include "app/dispatch/page_actions.h"
#include "tests/app/refresh/refresh_fixture.h"

namespace dispatchtest {
namespace {

using brindle::Json;
using brindle::Task;
using orvello::HomeModel;
using refreshtest::RuntimeDouble;
using namespace std::chrono_literals;

const std::string kAddedCamera = "cam_00000000000000a1", kStartedClip = "0f8e2b1c-aaaa-4bbb-8ccc-123456789abc",
                  kAddedLight = "wiz_a8bb50a1b2c3";

Json startedClip(const char* status) {
    return Json{
        {"id", kStartedClip}, {"cameraId", kAddedCamera}, {"status", status}, {"storage", "local"}, {"seconds", 60}};
}

// The record of `id` in the state's list `key`, or nullptr.
const Json* recordOf(const Json& state, const char* key, const std::string& id) {
    if (const Json* list = brindle::json::array(state, key))
        for (const auto& record : *list)
            if (brindle::json::text(record, "id") == id) return &record;
    return nullptr;
}

struct Action {
    const char* what;
    const char* action;
    Json params;
    // The route the action asks, and its reply.
    std::string route;
    Json reply;
    // The helper's lists before the action, and from its reply on: the
    // route and its answers.
    std::string list;
    Json before, after;
    // Whether a state shows what the action did; `done`: the helper did it.
    std::function<bool(const Json&)> shows;
    bool done = true;
};

std::vector<Action> actions() {
    auto snapshotOf = [](Json recordings, Json devices = Json::array()) {
        return Json{{"devices", std::move(devices)}, {"recordings", std::move(recordings)}};
    };
    const Json light{
        {"id", kAddedLight}, {"provider", "wiz"}, {"name", "Desk"}, {"kind", "light"}, {"available", true}};
    return {
        {"a recording started", "recording.start",
         Json{{"storage", "local"}, {"cameraId", kAddedCamera}, {"seconds", 60}}, "cameras /native/recordings",
         Json{{"recording", startedClip("capturing")}}, "cameras /native/snapshot", snapshotOf(Json::array()),
         snapshotOf(Json::array({startedClip("capturing")})),
         [](const Json& state) { return recordOf(state, "recordings", kStartedClip); }},
        {"a recording that failed at once and was never listed", "recording.start",
         Json{{"storage", "local"}, {"cameraId", kAddedCamera}, {"seconds", 60}}, "cameras /native/recordings",
         Json{{"recording", startedClip("capturing")}}, "cameras /native/snapshot", snapshotOf(Json::array()),
         snapshotOf(Json::array()), [](const Json& state) { return recordOf(state, "recordings", kStartedClip); },
         false},
        {"a camera added", "camera.addIP", Json{{"host", "10.0.0.8"}}, "cameras /v1/cameras/from-ip",
         Json{{"camera", {{"id", kAddedCamera}}}, {"supersededCameraIds", Json::array()}}, "cameras /v1/cameras",
         Json{{"cameras", Json::array()}}, Json{{"cameras", {{{"id", kAddedCamera}, {"name", "Porch"}}}}},
         [](const Json& state) { return recordOf(state, "cameras", kAddedCamera); }},
        {"a WiZ light added", "wiz.add", Json{{"ip", "10.0.0.9"}}, "cameras /native/wiz", light,
         "cameras /native/snapshot", snapshotOf(Json::array()), snapshotOf(Json::array(), Json::array({light})),
         [](const Json& state) { return recordOf(state, "devices", kAddedLight); }},
        {"a recording stopped", "recording.stop", Json{{"id", kStartedClip}},
         "cameras /native/recordings/" + kStartedClip + "/stop", Json{{"recording", startedClip("saved")}},
         "cameras /native/snapshot", snapshotOf(Json::array({startedClip("capturing")})),
         snapshotOf(Json::array({startedClip("saved")})),
         [](const Json& state) {
             const Json* recording = recordOf(state, "recordings", kStartedClip);
             return recording && (*recording)["status"] == "saved";
         }},
    };
}

class AnsweredBeforeRefreshTest : public refreshtest::RefreshTest {
protected:
    // Starts the action; `answered` gets its answer, and the state a page
    // would be handed with it.
    void startAction(const Action& action, std::optional<Json>& answered, std::optional<Json>& stateThen) {
        brindle::spawn(io.get_executor(),
                       [](std::shared_ptr<HomeModel> m, std::string name, Json params, std::optional<Json>* answer,
                          std::optional<Json>* state) -> Task<void> {
                           *answer = co_await orvello::handlePageAction(m, std::move(name), std::move(params));
                           *state = m->snapshot();
                       }(model, action.action, action.params, &answered, &stateThen));
        drain();
    }

    // The run an answer names (0: none).
    static std::uint64_t awaited(const Json& answer) {
        return answer.contains("awaitsRun") ? answer["awaitsRun"].get<std::uint64_t>() : 0;
    }
    // Whether `state` lists the action of `answer` under way, as `name`.
    static bool listed(const Json& state, const Json& answer, const std::string& name) {
        for (const auto& entry : state["actionsUnderWay"])
            if (entry["id"] == answer["actionId"]) {
                EXPECT_EQ(entry["action"], name) << entry.dump();
                return true;
            }
        return false;
    }
};

TEST_F(AnsweredBeforeRefreshTest, TheAnswerNamesTheRunWhoseStateAloneShowsTheEffectOrThatItDidNotHappen) {
    // When the helper answers: a refresh reads, having read the helper
    // before (its snapshot takes 3 s); the refresh that reads is the one the
    // action asked for and whose results are dropped (a device removed
    // meanwhile); nothing runs.
    enum class Moment { reading, droppedRun, idle };
    const std::pair<Moment, const char*> moments[] = {{Moment::reading, "a refresh reading"},
                                                      {Moment::droppedRun, "its run's results dropped"},
                                                      {Moment::idle, "no refresh running"}};
    int homes = 0;
    for (const auto& action : actions()) {
        for (const auto& [moment, when] : moments) {
            SCOPED_TRACE(std::string(action.what) + ", " + when);
            home = temp / ("home-" + std::to_string(++homes));
            runtime = std::make_shared<RuntimeDouble>();
            runtime->answerAll(Json::object());
            runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", Json::array()}}};
            runtime->routes[action.list] = {action.before};
            build();
            refreshOnce();
            // Every state the model tells of from now on.
            std::vector<Json> told;
            model->onChange = [&] { told.push_back(model->snapshot()); };
            runtime->routes["cameras /native/snapshot"].delay = 3s;
            if (action.list == "cameras /native/snapshot") runtime->routes[action.list] = {action.before, 3s};
            runtime->routes[action.route] = {action.reply, 500ms};

            if (moment != Moment::idle) {
                request();
                drain();
                ASSERT_TRUE(model->refreshing);
                advance(1s);
            }
            std::optional<Json> answered, stateThen;
            startAction(action, answered, stateThen);
            // The helper has done its part by its reply.
            advance(200ms);
            runtime->routes[action.list] = {action.after, action.list == "cameras /native/snapshot" ? 3s : 0s};
            advance(300ms);
            if (moment == Moment::idle) {
                for (int i = 0; i < 100 && !answered; ++i) advance(100ms);
                ASSERT_TRUE(answered) << "the action did not answer";
                const std::uint64_t run = awaited(*answered);
                ASSERT_GT(run, 1u) << answered->dump();
                ASSERT_TRUE(answered->contains("actionId")) << answered->dump();
                EXPECT_FALSE(listed(*stateThen, *answered, action.action)) << "its own run has ended";
                EXPECT_EQ(bool(action.shows(*stateThen)), action.done);
                ASSERT_FALSE(told.empty());
                EXPECT_TRUE(listed(told.front(), *answered, action.action)) << "under way as its request began";
                EXPECT_FALSE(listed(told.back(), *answered, action.action));
                model.reset();
                continue;
            }

            // Answered at once, naming the run after the one that reads.
            ASSERT_TRUE(answered) << "the action waited for the refresh under way";
            const std::uint64_t run = awaited(*answered);
            EXPECT_EQ(run, 3u) << answered->dump();
            ASSERT_TRUE(answered->contains("actionId")) << answered->dump();
            EXPECT_TRUE(listed(*stateThen, *answered, action.action));
            EXPECT_FALSE(action.shows(*stateThen));
            if (moment == Moment::droppedRun) {
                advance(2s);  // the run that read before ends; the one asked for begins
                ASSERT_TRUE(model->refreshing);
                advance(1s);
                model->inventoryRevision += 1;
            }
            // Each state told lists the action under way until the state
            // that shows its effect, or the end of the run named (or of a
            // later one that kept its results), which tells the truth.
            for (int i = 0; i < 200 && model->refreshing; ++i) advance(100ms);
            ASSERT_FALSE(model->refreshing) << "the refreshes did not end";
            ASSERT_FALSE(told.empty());
            EXPECT_TRUE(listed(told.front(), *answered, action.action)) << "not under way as its request began";
            bool endedOnce = false;
            for (const auto& state : told) {
                const bool ended = !listed(state, *answered, action.action);
                if (!ended) EXPECT_FALSE(action.shows(state)) << "under way beside its effect";
                if (ended) EXPECT_EQ(bool(action.shows(state)), action.done) << "ended before its run told";
                if (endedOnce) EXPECT_TRUE(ended) << "under way again";
                endedOnce = endedOnce || ended;
                EXPECT_GE(state["actionsBegun"], (*answered)["actionId"]);
            }
            EXPECT_TRUE(endedOnce) << "no state told ends it";

            // Runs that no action waits for change nothing of it.
            const auto changes = told.size();
            refreshOnce();
            EXPECT_EQ(told.size(), changes + 1) << "one change a run, as ever";
            EXPECT_FALSE(listed(told.back(), *answered, action.action));
            model.reset();
        }
    }
}

}  // namespace
}  // namespace dispatchtest
