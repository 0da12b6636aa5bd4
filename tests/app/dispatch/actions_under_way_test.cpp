// The page actions the state tells under way ("actionsUnderWay"): each from
// the moment its request begins, with what it acts on, so that a view made
// anew shows it; a second request of the same action on the same target is
// refused before anything is sent; a failure ends it at once; one that named
// a run ends with that run, or with the state that shows its effect. On the
// dispatch fixture, whose refresh runs no run: the test tells the model that
// one reads, and when it ends; on the virtual clock.
#include "tests/app/dispatch/dispatch_fixture.h"

namespace dispatchtest {
namespace {

using namespace std::chrono_literals;

const std::string kPorch = "cam_00000000000000a1", kGarden = "cam_00000000000000b2";

class ActionsUnderWayTest : public DispatchTest {
protected:
    // The actions the state lists under way, as "action target" texts.
    std::vector<std::string> underWay() {
        std::vector<std::string> listed;
        const Json state = model->snapshot();
        for (const auto& entry : state["actionsUnderWay"])
            listed.push_back(entry["action"].get<std::string>() + " " + entry.value("target", "-"));
        return listed;
    }

    // The requests the companions were sent to `path`.
    std::size_t sentTo(const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : bridge->sent) count += request.path == path;
        return count;
    }

    // A refresh reads: the run an action asks for is queued behind it.
    void runReads() { model->refreshing = true; }
    // The run queued begins and ends, keeping its results.
    void runEnds() {
        model->refreshBegins();
        model->refreshing = false;
        model->refreshEnds(true, false);
    }

    static Json recordingOf(const std::string& camera) {
        return Json{{"storage", "local"}, {"cameraId", camera}, {"seconds", 60}};
    }
};

TEST_F(ActionsUnderWayTest, ARecordingStartIsUnderWayForItsCameraFromItsRequestUntilItsRunAndASecondPressSendsNothing) {
    bridge->holdFor = 2s;
    bridge->replies["/native/recordings"] = Json{{"recording", {{"id", "clip-1"}, {"status", "capturing"}}}};
    runReads();
    const int before = changes;
    auto first = start("recording.start", recordingOf(kPorch));
    drain();
    // Told as its request begins, long before the helper answers.
    EXPECT_EQ(underWay(), std::vector<std::string>{"recording.start " + kPorch});
    EXPECT_GT(changes, before) << "the pages were not told";
    EXPECT_EQ(model->snapshot()["actionsBegun"], 1);

    auto again = start("recording.start", recordingOf(kPorch));
    auto garden = start("recording.start", recordingOf(kGarden));
    drain();
    ASSERT_TRUE(again->done);
    EXPECT_EQ(again->error, "This camera is already starting a recording.");
    EXPECT_EQ(sentTo("/native/recordings"), 2u) << "the second press of the porch sent a request";
    EXPECT_EQ(underWay(), (std::vector<std::string>{"recording.start " + kPorch, "recording.start " + kGarden}));

    advance(2s);
    ASSERT_TRUE(first->done && garden->done);
    EXPECT_EQ(first->actionId, 1u);
    EXPECT_EQ(garden->actionId, 2u) << "the refused request took an id";
    // Answered: the state that shows the clip is that of the run its answer
    // named, which has not run yet.
    EXPECT_EQ(underWay().size(), 2u);
    EXPECT_EQ(refusal("recording.start", recordingOf(kPorch)), "This camera is already starting a recording.");
    runEnds();
    EXPECT_EQ(underWay(), std::vector<std::string>{});
    bridge->holdFor = {};
    EXPECT_FALSE(call("recording.start", recordingOf(kPorch)).error) << "refused after its run";
    // With no run under way or queued as it answers, the run it asked for
    // has ended already: its answer ends it.
    EXPECT_EQ(underWay(), std::vector<std::string>{});
}

TEST_F(ActionsUnderWayTest, AFailedActionIsUnderWayNoMoreAndTheNextPressIsSent) {
    bridge->holdFor = 1s;
    bridge->refusedPath = "/native/cameras/" + kPorch;
    bridge->refusal = "The camera helper could not let the camera go.";
    auto removal = start("camera.remove", Json{{"id", kPorch}});
    drain();
    EXPECT_EQ(underWay(), std::vector<std::string>{"camera.remove " + kPorch});
    advance(1s);
    ASSERT_TRUE(removal->done);
    EXPECT_EQ(removal->error, "The camera helper could not let the camera go.");
    EXPECT_EQ(underWay(), std::vector<std::string>{});
    // Refused by the model itself, before it was sent: under way no more
    // either.
    EXPECT_EQ(refusal("recording.start", Json{{"storage", "elsewhere"}, {"cameraId", kPorch}}),
              "Choose this Mac or AWS for the recording.");
    EXPECT_EQ(underWay(), std::vector<std::string>{});

    bridge->refusedPath.clear();
    bridge->holdFor = {};
    EXPECT_FALSE(call("camera.remove", Json{{"id", kPorch}}).error);
    EXPECT_EQ(sentTo("/native/cameras/" + kPorch), 2u);
}

TEST_F(ActionsUnderWayTest, EachActionIsToldWithWhatItActsOnAndEndsWithTheStateThatShowsItsEffect) {
    setDevices({Json{{"id", "firetv_00000000000000c3"}, {"provider", "firetv"}}});
    model->cameras = {Json{{"id", kPorch}}};
    struct Case {
        const char* action;
        Json params;
        std::string listed;
        // Whether its answer's state shows its effect, so it ends then.
        bool endsWithItsAnswer;
    };
    const std::string clip = "0f8e2b1c-aaaa-4bbb-8ccc-123456789abc";
    const Case cases[] = {
        {"refresh", Json::object(), "refresh -", false},
        {"service.disconnect", Json{{"service", "hue"}}, "service.disconnect hue", false},
        {"tapo.connect", Json{{"username", "a@b.c"}, {"password", "p"}}, "tapo.connect -", false},
        // The clip is no longer listed capturing.
        {"recording.stop", Json{{"id", clip}}, "recording.stop " + clip, true},
        // Removals take effect as the helper lets go.
        {"camera.remove", Json{{"id", kPorch}}, "camera.remove " + kPorch, true},
        {"firetv.remove", Json{{"id", "firetv_00000000000000c3"}}, "firetv.remove firetv_00000000000000c3", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.action);
        runReads();
        bridge->holdFor = 1s;
        auto outcome = start(item.action, item.params);
        drain();
        EXPECT_EQ(underWay(), std::vector<std::string>{item.listed});
        advance(1s);
        ASSERT_TRUE(outcome->done);
        ASSERT_FALSE(outcome->error) << *outcome->error;
        EXPECT_TRUE(outcome->actionId) << outcome->result.dump();
        EXPECT_EQ(underWay(),
                  item.endsWithItsAnswer ? std::vector<std::string>{} : std::vector<std::string>{item.listed});
        runEnds();
        EXPECT_EQ(underWay(), std::vector<std::string>{});
    }
    // What asks for no run is never told under way, and its answer carries
    // no action id.
    EXPECT_FALSE(call("preferences.save", Json{{"density", "compact"}}).actionId);
    EXPECT_EQ(model->snapshot()["actionsBegun"], 6);
}

}  // namespace
}  // namespace dispatchtest
