// The outcomes of sent commands: confirmed only by what their devices report
// after each was answered and within its time, not confirmed by the timer
// the moment that time runs out (or, when reads begun in time are under way
// then, as they are judged), never settled by another command, kept once
// settled, shown with each device's own record, and read back from the
// journal by a model built again on the same home.
#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>
#include <tuple>

#include "tests/app/model/command_fixture.h"

namespace modeltest {
namespace {

// While it stands, no file of this process may grow, as on a full disk: a
// write reaches the store's file only as a transaction commits, so the
// commit is what fails.
class NoFileGrows {
public:
    NoFileGrows() {
        ::getrlimit(RLIMIT_FSIZE, &kept_);
        rlimit none = kept_;
        none.rlim_cur = 0;
        ignored_ = ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileGrows() {
        ::setrlimit(RLIMIT_FSIZE, &kept_);
        ::signal(SIGXFSZ, ignored_);
    }
    NoFileGrows(const NoFileGrows&) = delete;
    NoFileGrows& operator=(const NoFileGrows&) = delete;

private:
    rlimit kept_{};
    sighandler_t ignored_ = SIG_DFL;
};

class SentCommands : public CommandTest {
protected:
    void SetUp() override { buildWithDevices(); }

    // The device `id` now reports `state` (merged into what it reported).
    void reports(const char* id, const Json& state) {
        for (auto& device : model->devices)
            if (device["id"] == id) device["state"].update(state);
    }
    // A refresh whose reads began now settles what it can.
    void refreshReads() { model->settleSentCommands(model->beginReads()); }

    Json told(const Json& request) {
        return model->snapshot()["sentCommands"].value(request["requestId"].get<std::string>(), Json());
    }
    std::string outcome(const Json& request) {
        Json entry = told(request);
        return entry.is_object() ? entry.value("outcome", "no outcome") : "not told";
    }
    // The device `id`'s record as the snapshot has it.
    Json recordOf(const char* id) {
        Json state = model->snapshot();
        for (const auto& device : state["devices"])
            if (device["id"] == id) return device;
        return Json();
    }
    // How the commands a record carries stand: request id to "outcome" and
    // "reported" alone.
    static Json outcomesOf(const Json& record) {
        Json outcomes = Json::object();
        const Json commands = record.value("sentCommands", Json::object());
        for (const auto& [requestId, entry] : commands.items()) {
            Json shown{{"outcome", entry.value("outcome", "")}};
            if (entry.contains("reported")) shown["reported"] = entry["reported"];
            outcomes[requestId] = shown;
        }
        return outcomes;
    }
};

TEST_F(SentCommands, ASettledOutcomeStaysWhenALaterCommandChangesTheDevice) {
    auto on = request("light-1", "power", true);
    auto off = request("light-1", "power", false);
    reports("light-1", {{"power", false}});

    send(on);
    advance(1s);
    reports("light-1", {{"power", true}});
    refreshReads();
    EXPECT_EQ(outcome(on), "confirmed");

    advance(4s);
    send(off);
    advance(1s);
    reports("light-1", {{"power", false}});
    refreshReads();
    EXPECT_EQ(outcome(off), "confirmed");
    EXPECT_EQ(outcome(on), "confirmed") << "the light reporting Off for the next command unsettled the first";

    advance(HomeModel::kFeedbackLimit);
    refreshReads();
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_EQ(told(on)["reported"], true);
    EXPECT_EQ(outcome(off), "confirmed");
}

TEST_F(SentCommands, EachCommandIsConfirmedByTheFirstReportAfterItsAnswerThatShowsItsValueAndByNoOtherCommand) {
    // On, then Off at once, to a light that is off.
    reports("light-1", {{"power", false}});
    auto readBefore = model->beginReads();
    auto on = request("light-1", "power", true);
    auto off = request("light-1", "power", false);
    send(on);
    send(off);

    // A read begun before the commands were answered says nothing of them.
    model->settleSentCommands(readBefore);
    EXPECT_EQ(outcome(on), "checking");
    EXPECT_EQ(outcome(off), "checking");

    // One second on the light reports Off, after both were answered: the
    // Off is done, whatever became of the On; the On is not settled by it.
    advance(1s);
    refreshReads();
    EXPECT_EQ(outcome(on), "checking") << "another command's value settled the On";
    EXPECT_EQ(outcome(off), "confirmed");

    // The light then shows On for a moment: the On is confirmed too, and the
    // Off stays as it settled.
    advance(2s);
    reports("light-1", {{"power", true}});
    refreshReads();
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_EQ(told(on)["reported"], true);
    EXPECT_EQ(outcome(off), "confirmed");
    EXPECT_EQ(told(off)["reported"], false);
}

TEST_F(SentCommands, OnThenOffToALightThatAppliesTheOffThreeSecondsLateAreBothConfirmed) {
    reports("light-1", {{"power", false}});
    auto on = request("light-1", "power", true);
    send(on);
    // A refresh's reads begin; the light has turned on, which the model
    // learns as the reads end. The Off is answered while they run.
    advance(100ms);
    auto reads = model->beginReads();
    advance(400ms);
    auto off = request("light-1", "power", false);
    send(off);
    advance(500ms);
    reports("light-1", {{"power", true}});
    model->settleSentCommands(reads);
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_EQ(outcome(off), "checking") << "judged on reads begun before it was answered";

    // The next refresh still reads On: the Off keeps being checked.
    advance(1s);
    refreshReads();
    EXPECT_EQ(outcome(off), "checking") << "latched on a report of the earlier command's value";

    // Three seconds after its answer the light turns off.
    advance(2s);
    reports("light-1", {{"power", false}});
    refreshReads();
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_EQ(outcome(off), "confirmed");
    EXPECT_EQ(journal(off["requestId"])["settled"], (Json{{"outcome", "confirmed"}, {"reported", false}}));
}

TEST_F(SentCommands, ACommandNotConfirmedInTimeIsSettledByTheTimerAtThatMomentAndALaterReportChangesNothing) {
    reports("light-1", {{"brightness", 80.0}});
    auto dim = request("light-1", "brightness", 20);
    send(dim);
    // The light keeps reporting its old brightness.
    advance(1s);
    refreshReads();
    EXPECT_EQ(outcome(dim), "checking");

    int before = changes;
    advance(HomeModel::kFeedbackLimit - 1s - 100ms);
    EXPECT_EQ(outcome(dim), "checking");
    EXPECT_EQ(changes, before);
    // No refresh comes; the time runs out and the pages are told at once.
    advance(100ms);
    EXPECT_EQ(told(dim), (Json{{"outcome", "unconfirmed"},
                               {"reported", 80.0},
                               {"deviceId", "light-1"},
                               {"action", "brightness"},
                               {"value", 20}}));
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(journal(dim["requestId"])["settled"], (Json{{"outcome", "unconfirmed"}, {"reported", 80.0}}));

    // At 31 s the light reports what was asked: the outcome stays.
    advance(1s);
    reports("light-1", {{"brightness", 20.0}});
    refreshReads();
    EXPECT_EQ(outcome(dim), "unconfirmed");
    EXPECT_EQ(journal(dim["requestId"])["settled"]["outcome"], "unconfirmed");

    // A report taken at 29 s that reaches the model at 35 s still counts:
    // the timer leaves the command to the reads under way, which decide.
    auto on = request("switch-1", "power", true);
    send(on);
    advance(29s);
    auto late = model->beginReads();
    advance(1s);
    EXPECT_EQ(outcome(on), "checking") << "settled while reads begun in its time were under way";
    advance(5s);
    EXPECT_EQ(outcome(on), "checking");
    reports("switch-1", {{"power", true}});
    model->settleSentCommands(late);
    EXPECT_EQ(told(on), (Json{{"outcome", "confirmed"},
                              {"reported", true},
                              {"deviceId", "switch-1"},
                              {"action", "power"},
                              {"value", true}}));
    EXPECT_EQ(journal(on["requestId"])["settled"], (Json{{"outcome", "confirmed"}, {"reported", true}}));

    // And one those reads do not show it asked for is not confirmed as they
    // are judged, not before.
    auto off = request("switch-1", "power", false);
    send(off);
    advance(29s);
    late = model->beginReads();
    advance(6s);
    EXPECT_EQ(outcome(off), "checking");
    model->settleSentCommands(late);
    EXPECT_EQ(told(off), (Json{{"outcome", "unconfirmed"},
                               {"reported", true},
                               {"deviceId", "switch-1"},
                               {"action", "power"},
                               {"value", false}}));
    EXPECT_EQ(journal(off["requestId"])["settled"], (Json{{"outcome", "unconfirmed"}, {"reported", true}}));
}

// A refresh reads the camera helper and the hub's device lists as it
// begins, and the hub's devices' states after those lists: a command to a
// hub device answered in between is told of by that refresh, one to a
// camera helper's device is not.
TEST_F(SentCommands, ACommandAnsweredWhileARefreshReadsIsToldOfByTheHubsReadingsBegunAfterItsAnswer) {
    commandRuntime->behaviours["cameras"].answer = Json{{"status", "adapter_acknowledged"}};
    struct Case {
        const char* what;
        const char* deviceId;
        // Whether the command is answered before the refresh's reads begin,
        // and before the hub's readings begin.
        bool beforeReads, beforeHubReads;
        brindle::Clock::duration hubReadsAfter;  // the answer
        const char* outcome;
    } cases[] = {
        {"a hub device answered before the reads", "switch-1", true, true, 1s, "confirmed"},
        {"a hub device answered before the hub's readings", "switch-1", false, true, 1s, "confirmed"},
        {"a hub device answered after the hub's readings began", "switch-1", false, false, 1s, "checking"},
        {"a camera helper's device answered after the reads began", "tv-1", false, true, 1s, "checking"},
        {"a hub device whose readings began after its time", "switch-1", false, true, 31s, "unconfirmed"},
    };
    for (const auto& c : cases) {
        reports(c.deviceId, {{"power", false}});
        auto on = request(c.deviceId, "power", true);
        on["confirmed"] = true;
        if (c.beforeReads) send(on);
        auto reads = model->beginReads();
        if (!c.beforeReads && c.beforeHubReads) send(on);
        advance(c.hubReadsAfter);
        reports(c.deviceId, {{"power", true}});
        model->beginHubReads(reads);
        if (!c.beforeHubReads) send(on);
        advance(1s);
        model->settleSentCommands(reads);
        EXPECT_EQ(outcome(on), c.outcome) << c.what;
    }
}

// A voice-assistant device's state is the bridge's sample, taken at a time
// of its own and read for up to a minute after: a refresh begun after a
// command's answer may bring a sample taken before the command was sent.
TEST_F(SentCommands, AVoiceAssistantSampleTakenBeforeACommandsAnswerNeitherConfirmsItNorIsItsReport) {
    commandRuntime->behaviours["alexa"].answer = Json{{"status", "adapter_acknowledged"}};
    // The bridge's latest sample of the plug shows `state`, taken `ago`.
    auto sampled = [&](Json state, brindle::Clock::duration ago) {
        auto taken = brindle::Clock::wallNow() - ago;
        model->alexaFeedback["echo-1"] = orvello::ConfirmedState{std::move(state), taken, taken + 60s};
    };
    // The plug is sampled On; 5 s later it is switched Off, then On.
    advance(5s);
    auto off = request("echo-1", "power", false);
    auto on = request("echo-1", "power", true);
    send(off);
    send(on);
    // The next refresh reads that same sample, taken before either was sent.
    advance(1s);
    sampled({{"power", true}}, 6s);
    refreshReads();
    EXPECT_EQ(outcome(on), "checking") << "confirmed by a sample taken before the command was sent";
    EXPECT_EQ(outcome(off), "checking");

    // The bridge samples the plug On 2 s after the answers: that tells of
    // both, the On confirmed and the Off still checked.
    advance(2s);
    sampled({{"power", true}}, 1s);
    refreshReads();
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_EQ(journal(on["requestId"])["settled"], (Json{{"outcome", "confirmed"}, {"reported", true}}));
    EXPECT_EQ(outcome(off), "checking");

    // A brightness whose time runs out with only a sample taken before its
    // answer read, though that sample shows the value asked: not
    // confirmed, and nothing was reported after it.
    auto dim = request("echo-1", "brightness", 30);
    send(dim);
    advance(1s);
    sampled({{"power", true}, {"brightness", 30.0}}, 2s);
    refreshReads();
    EXPECT_EQ(outcome(dim), "checking");
    advance(HomeModel::kFeedbackLimit);
    EXPECT_EQ(told(dim),
              (Json{{"outcome", "unconfirmed"}, {"deviceId", "echo-1"}, {"action", "brightness"}, {"value", 30}}));
}

TEST_F(SentCommands, ADevicesOwnRecordCarriesEachCommandBeingCheckedEachSettledInItsLastThirtySecondsAndItsLatest) {
    reports("light-1", {{"power", false}});
    EXPECT_FALSE(recordOf("light-1").contains("sentCommands"));
    std::vector<Json> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back(request("light-1", "brightness", 10 * (i + 1)));
        send(sent.back());
    }
    auto id = [](const Json& request) { return request["requestId"].get<std::string>(); };
    Json checking{{"outcome", "checking"}};
    Json shown = outcomesOf(recordOf("light-1"));
    EXPECT_EQ(shown.size(), 5u) << "every command still being checked";
    for (const auto& request : sent) EXPECT_EQ(shown[id(request)], checking);
    EXPECT_FALSE(recordOf("switch-1").contains("sentCommands"));

    // The reports settle four of them a second apart; the last one runs out
    // of time at 30 s. Each settled one stays in the record for 30 s.
    for (int i = 0; i < 4; ++i) {
        advance(1s);
        reports("light-1", {{"brightness", 10.0 * (i + 1)}});
        refreshReads();
    }
    auto confirmed = [](double value) { return Json{{"outcome", "confirmed"}, {"reported", value}}; };
    Json lastOut{{"outcome", "unconfirmed"}, {"reported", 40.0}};
    EXPECT_EQ(outcomesOf(recordOf("light-1")), (Json{{id(sent[0]), confirmed(10)},
                                                     {id(sent[1]), confirmed(20)},
                                                     {id(sent[2]), confirmed(30)},
                                                     {id(sent[3]), confirmed(40)},
                                                     {id(sent[4]), checking}}));
    advance(HomeModel::kFeedbackLimit - 4s);
    EXPECT_EQ(outcomesOf(recordOf("light-1")).size(), 5u);
    // The first settled one's time there ends, and the pages are told.
    int before = changes;
    advance(1s);
    EXPECT_EQ(outcomesOf(recordOf("light-1")), (Json{{id(sent[1]), confirmed(20)},
                                                     {id(sent[2]), confirmed(30)},
                                                     {id(sent[3]), confirmed(40)},
                                                     {id(sent[4]), lastOut}}));
    EXPECT_GT(changes, before) << "the record changed by time alone and nobody was told";
    advance(3s);
    // The latest to the brightness stays, whatever its outcome, for the
    // note of the light's last command.
    EXPECT_EQ(outcomesOf(recordOf("light-1")), (Json{{id(sent[4]), lastOut}}));
    advance(HomeModel::kFeedbackLimit);
    EXPECT_EQ(outcomesOf(recordOf("light-1")), (Json{{id(sent[4]), lastOut}}));
    // The snapshot still tells them all: they are among the latest.
    for (const auto& request : sent) EXPECT_NE(outcome(request), "not told");
}

// Switched on at its tile, then three brightness commands to the same light
// from elsewhere, all applied by the server at once: one read settles the
// four, and its record tells each of them, the oldest too.
TEST_F(SentCommands, FourCommandsToOneLightSettledByOneReadAreAllToldByItsRecord) {
    reports("light-1", {{"power", false}, {"brightness", 80.0}});
    std::vector<Json> sent{request("light-1", "power", true)};
    for (int i = 0; i < 3; ++i) sent.push_back(request("light-1", "brightness", 40));
    for (const auto& request : sent) send(request);
    advance(1s);
    reports("light-1", {{"power", true}, {"brightness", 40.0}});
    refreshReads();

    Json shown = outcomesOf(recordOf("light-1"));
    const std::string first = sent[0]["requestId"];
    EXPECT_EQ(shown.value(first, Json()), (Json{{"outcome", "confirmed"}, {"reported", true}}))
        << "the switch's command left the record in the read that settled it: " << shown.dump();
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(shown.value(sent[i]["requestId"].get<std::string>(), Json()),
                  (Json{{"outcome", "confirmed"}, {"reported", 40.0}}));
}

TEST_F(SentCommands, AGroupsCommandsStayConfirmedWhenASceneThenChangesAMember) {
    reports("light-1", {{"power", true}});
    reports("switch-1", {{"power", true}});
    auto fanOff = request("switch-1", "power", false);
    auto kitchenOff = request("light-1", "power", false);
    send(fanOff);
    send(kitchenOff);
    advance(1s);
    reports("light-1", {{"power", false}});
    reports("switch-1", {{"power", false}});
    refreshReads();
    EXPECT_EQ(outcome(fanOff), "confirmed");
    EXPECT_EQ(outcome(kitchenOff), "confirmed");

    // A scene turns the kitchen on, and a second one before the kitchen has
    // reported; the group's line does not change.
    auto sceneOn = request("light-1", "power", true);
    send(sceneOn);
    advance(1s);
    reports("light-1", {{"power", true}});
    refreshReads();
    EXPECT_EQ(outcome(sceneOn), "confirmed");
    EXPECT_EQ(outcome(kitchenOff), "confirmed") << "the scene's change unsettled the group's member";
    EXPECT_EQ(outcome(fanOff), "confirmed");
}

TEST_F(SentCommands, ACommandIsNotConfirmedWhenItsDeviceReportsSomethingElseOrNothingInTime) {
    struct Case {
        const char* what;
        Json request;
        Json report;  // null: the device reports nothing new
        brindle::Clock::duration after;
        const char* outcome;
        Json reported;  // null: none
    } cases[] = {
        {"a brightness within half a step",
         request("light-1", "brightness", 82),
         {{"brightness", 81.96}},
         1s,
         "confirmed",
         81.96},
        {"another brightness, before the time runs out",
         request("light-1", "brightness", 20),
         {{"brightness", 60.0}},
         29s,
         "checking",
         Json()},
        {"another brightness",
         request("light-1", "brightness", 30),
         {{"brightness", 60.0}},
         HomeModel::kFeedbackLimit,
         "unconfirmed",
         60.0},
        {"nothing before the time runs out", request("ac-1", "target", 24), Json(), 29s, "checking", Json()},
        {"nothing in time", request("switch-1", "power", true), Json(), HomeModel::kFeedbackLimit, "unconfirmed",
         Json()},
        {"a device that is not available",
         request("light-1", "power", true),
         {{"power", true}, {"available", false}},
         HomeModel::kFeedbackLimit,
         "unconfirmed",
         Json()},
    };
    for (const auto& c : cases) {
        send(c.request);
        advance(1s);
        Json* device = nullptr;
        for (auto& record : model->devices)
            if (record["id"] == c.request["deviceId"]) device = &record;
        ASSERT_NE(device, nullptr) << c.what;
        if (!c.report.is_null()) {
            Json state = c.report;
            (*device)["available"] = state.value("available", true);
            state.erase("available");
            (*device)["state"].update(state);
        }
        refreshReads();
        (*device)["available"] = true;
        advance(c.after - 1s);
        EXPECT_EQ(outcome(c.request), c.outcome) << c.what;
        EXPECT_EQ(told(c.request).value("reported", Json()), c.reported) << c.what;
    }
}

TEST_F(SentCommands, AColourIsConfirmedByTheLightReportingItAtAnotherBrightnessButNotByAnotherColour) {
    for (auto& device : model->devices)
        if (device["id"] == "light-1") device["capabilities"]["color"] = {{"type", "color"}};
    struct Case {
        const char* what;
        const char* asked;
        const char* reported;
        const char* outcome;
    } cases[] = {
        {"as asked", "#804020", "#804020", "confirmed"},
        {"in the other letter case", "#3366CC", "#3366cc", "confirmed"},
        {"hue and saturation at full value", "#804020", "#ff8040", "confirmed"},
        {"a Hue light's chromaticity", "#804020", "#ff8649", "confirmed"},
        {"a Hue light's chromaticity", "#3366cc", "#4281ff", "confirmed"},
        {"a Hue light's chromaticity", "#ff00ff", "#ff01ff", "confirmed"},
        {"Home Assistant's xy light", "#804020", "#ff874b", "confirmed"},
        {"another colour", "#804020", "#ff0000", "unconfirmed"},
        {"a paler blue", "#3366cc", "#6699ff", "unconfirmed"},
    };
    for (const auto& c : cases) {
        reports("light-1", {{"color", "#00ff00"}});
        auto paint = request("light-1", "color", c.asked);
        send(paint);
        advance(1s);
        reports("light-1", {{"color", c.reported}});
        refreshReads();
        advance(HomeModel::kFeedbackLimit);
        EXPECT_EQ(outcome(paint), c.outcome) << c.what << ": " << c.asked << " reported " << c.reported;
        EXPECT_EQ(told(paint)["reported"], c.reported) << c.what;
    }
}

TEST_F(SentCommands, ACommandSettledAndThenFollowedByTwoHundredNewerOnesIsStillToldWhileItsOutcomeIsNew) {
    reports("light-1", {{"power", false}});
    auto on = request("light-1", "power", true);
    send(on);
    advance(1s);
    reports("light-1", {{"power", true}});
    refreshReads();
    ASSERT_EQ(outcome(on), "confirmed");

    // A group run off and on again and again, all answered before the
    // next push: the confirmed On is still there for the pages to see.
    std::vector<Json> newer;
    for (std::size_t i = 0; i <= HomeModel::kActivityLimit; ++i) {
        newer.push_back(request("switch-1", "power", i % 2 == 0));
        send(newer.back());
    }
    EXPECT_EQ(outcome(on), "confirmed") << "forgotten the moment it was told settled";
    EXPECT_EQ(told(on)["reported"], true);

    // Once its outcome has been told for its time, the newer ones take its
    // place; and only then.
    advance(HomeModel::kFeedbackLimit - 1s);
    send(request("switch-1", "power", true));
    EXPECT_EQ(outcome(on), "confirmed");
    // The newer ones run out of time now, and are told so.
    advance(1s);
    send(request("switch-1", "power", false));
    EXPECT_EQ(outcome(on), "not told");
    EXPECT_EQ(outcome(newer.front()), "unconfirmed") << "forgotten the moment it was told settled";
    EXPECT_EQ(outcome(newer.back()), "unconfirmed");
}

TEST_F(SentCommands, AMinuteAfterMoreCommandsThanTheActivityListHoldsWithNoneSentOnlyTheLatestAreKept) {
    const std::size_t count = HomeModel::kActivityLimit + 50;
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < count; ++i) {
        auto command = request("switch-1", "power", i % 2 == 0);
        send(command);
        sent.push_back(command["requestId"]);
    }
    ASSERT_EQ(model->sentCommands().size(), count) << "forgotten while being checked";

    // Nothing else is sent: they run out of time at 30 s, are told so for
    // 30 s, and then only the latest stay.
    int before = changes;
    advance(2 * HomeModel::kFeedbackLimit);
    Json kept = model->sentCommands();
    EXPECT_EQ(kept.size(), HomeModel::kActivityLimit);
    EXPECT_FALSE(kept.contains(sent[count - HomeModel::kActivityLimit - 1]));
    EXPECT_TRUE(kept.contains(sent[count - HomeModel::kActivityLimit]));
    EXPECT_EQ(kept.value(sent.back(), Json()).value("outcome", ""), "unconfirmed");
    EXPECT_EQ(changes, before + 2) << "the time running out and the forgetting were not each told once";
    // The switch's record keeps its latest command alone.
    EXPECT_EQ(outcomesOf(recordOf("switch-1")), (Json{{sent.back(), {{"outcome", "unconfirmed"}}}}));
    Json state = model->snapshot();
    for (const auto& device : state["devices"])
        if (device["id"] != "switch-1") EXPECT_FALSE(device.contains("sentCommands")) << device["id"];
}

// What every page shows of a light's commands comes from its record: the
// command being sent from the moment it is accepted, with the value asked,
// then how it stands, with the answer's message while that is what its note
// tells; a command that was not sent with its status, until the next one.
TEST_F(SentCommands, ADevicesRecordCarriesEachCommandFromTheMomentItIsAcceptedWithTheValueAskedAndHowItStands) {
    reports("light-1", {{"power", true}, {"brightness", 28.0}});
    auto id = [](const Json& request) { return request["requestId"].get<std::string>(); };
    auto inRecord = [&](const Json& request) {
        return recordOf("light-1").value("sentCommands", Json::object()).value(id(request), Json());
    };

    hubAnswer.reset();
    auto off = request("light-1", "power", false);
    auto held = begin(off);
    ASSERT_FALSE(held->done);
    ASSERT_EQ(heldReplies.size(), 1u);
    const Json sending = inRecord(off);
    EXPECT_EQ(sending.value("outcome", ""), "sending") << sending.dump();
    EXPECT_EQ(sending.value("action", ""), "power");
    EXPECT_EQ(sending["value"], false);
    EXPECT_GT(changes, 0) << "nobody was told it is being sent";
    heldReplies.front()(Json{{"ok", true}});
    heldReplies.clear();
    drain();
    ASSERT_TRUE(held->done);
    EXPECT_EQ(inRecord(off), (Json{{"order", sending["order"]},
                                   {"action", "power"},
                                   {"value", false},
                                   {"outcome", "checking"},
                                   {"message", "Request sent; checking device feedback."}}));

    // A later command to another control comes later in the order, and
    // changes nothing of the first.
    hubAnswer = Json{{"ok", true}};
    auto dimmer = request("light-1", "brightness", 60);
    send(dimmer);
    EXPECT_GT(inRecord(dimmer)["order"].get<std::uint64_t>(), sending["order"].get<std::uint64_t>());
    EXPECT_EQ(inRecord(off).value("outcome", ""), "checking");

    // One the hub refuses: not sent, with the status and message of its
    // answer, and nothing left being sent.
    hubAnswer = Json{{"error", "The bridge refused."}};
    auto refused = request("light-1", "brightness", 70);
    send(refused);
    EXPECT_EQ(inRecord(refused), (Json{{"order", inRecord(dimmer)["order"].get<std::uint64_t>() + 1},
                                       {"action", "brightness"},
                                       {"value", 70},
                                       {"outcome", "failed"},
                                       {"status", "failed"},
                                       {"message", "The bridge refused."}}));

    // Settled, without the answer's message, which its note no longer tells.
    advance(1s);
    reports("light-1", {{"power", false}});
    refreshReads();
    EXPECT_EQ(inRecord(off), (Json{{"order", sending["order"]},
                                   {"action", "power"},
                                   {"value", false},
                                   {"outcome", "confirmed"},
                                   {"reported", false}}));
    // The next command takes the place of the one not sent.
    hubAnswer = Json{{"ok", true}};
    auto on = request("light-1", "power", true);
    send(on);
    EXPECT_TRUE(inRecord(refused).is_null()) << inRecord(refused).dump();
    EXPECT_EQ(inRecord(on).value("outcome", ""), "checking");
}

// Switched on from its tile and confirmed, then switched off by another
// client of the home: the note "Confirmed — The device reported On." would
// contradict the state the tile shows, so the light's record tells that
// command no more (nor, once outlived, ever again), while the snapshot
// keeps its outcome for Activity. A light that goes unavailable keeps its
// note (its tile says why over it) until it comes back in another state; a
// note that names no other state stays; one of a command that was not sent
// stays until the light's next command, whatever the light reports.
TEST_F(SentCommands, ANoteThatNamesAStateItsDeviceHasSinceLeftIsToldByItsRecordNoMore) {
    auto id = [](const Json& request) { return request["requestId"].get<std::string>(); };
    auto inRecord = [&](const Json& request) {
        return recordOf("light-1").value("sentCommands", Json::object()).value(id(request), Json());
    };
    auto light = [&]() -> Json& {
        for (auto& device : model->devices)
            if (device["id"] == "light-1") return device;
        throw std::runtime_error("no light-1");
    };
    // A refresh reads the light as `state` (`available`), and whether the
    // light's record was touched for the pages.
    auto readAs = [&](const Json& state, bool available = true) {
        light()["available"] = available;
        if (!state.is_null()) light()["state"].update(state);
        auto version = model->stateVersion();
        refreshReads();
        auto touches = model->touchedSince(version);
        return touches && touches->records.count("light-1") > 0;
    };
    readAs({{"power", false}});

    struct Case {
        const char* what;
        // Each read after the command: the light's state, whether it is
        // available, and whether the record still tells the command after it.
        std::vector<std::tuple<Json, bool, bool>> reads;
    } cases[] = {
        {"switched off elsewhere, then on again: gone for good",
         {{{{"power", true}}, true, true}, {{{"power", false}}, true, false}, {{{"power", true}}, true, false}}},
        {"unavailable meanwhile, back off",
         {{{{"power", true}}, true, true},
          {{{"power", false}}, false, true},
          {{{"power", true}}, false, true},
          {{{"power", false}}, true, false}}},
        {"unavailable meanwhile, back on",
         {{{{"power", true}}, true, true}, {Json::object(), false, true}, {{{"power", true}}, true, true}}},
        {"another control changes", {{{{"power", true}}, true, true}, {{{"brightness", 20.0}}, true, true}}},
    };
    for (const auto& c : cases) {
        readAs({{"power", false}, {"brightness", 80.0}});
        auto on = request("light-1", "power", true);
        send(on);
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            const auto& [state, available, told] = c.reads[i];
            advance(1s);
            bool touched = readAs(state, available);
            EXPECT_EQ(inRecord(on).is_object(), told) << c.what << ", read " << i << ": " << inRecord(on).dump();
            if (i == 0) EXPECT_EQ(inRecord(on).value("outcome", ""), "confirmed") << c.what;
            if (i > 0 && !told && std::get<2>(c.reads[i - 1]))
                EXPECT_TRUE(touched) << c.what << ": the record changed and the pages were not told";
        }
        EXPECT_EQ(outcome(on), "confirmed") << c.what << ": Activity still tells how it settled";
        advance(HomeModel::kFeedbackLimit);
    }

    // Not confirmed, the light having reported 80%: that note goes once the
    // light reports 40% (the value asked, reached late), and with it the
    // older note of the power.
    readAs({{"power", true}, {"brightness", 80.0}});
    auto on = request("light-1", "power", true);
    send(on);
    advance(1s);
    readAs({});
    auto dim = request("light-1", "brightness", 40);
    send(dim);
    advance(1s);
    readAs({});
    advance(HomeModel::kFeedbackLimit);
    EXPECT_EQ(inRecord(dim), (Json{{"order", inRecord(dim)["order"]},
                                   {"action", "brightness"},
                                   {"value", 40},
                                   {"outcome", "unconfirmed"},
                                   {"reported", 80.0}}));
    EXPECT_TRUE(inRecord(on).is_object()) << "the latest to the power is told";
    readAs({{"brightness", 40.0}});
    EXPECT_TRUE(inRecord(dim).is_null()) << inRecord(dim).dump();
    EXPECT_TRUE(inRecord(on).is_null()) << "an older note came back in its place";

    // A command the hub refused stays told until the next command, whatever
    // the light reports.
    hubAnswer = Json{{"error", "The bridge refused."}};
    auto refused = request("light-1", "power", false);
    send(refused);
    readAs({{"power", true}});
    readAs({{"power", false}});
    EXPECT_EQ(inRecord(refused).value("outcome", ""), "failed");
    hubAnswer = Json{{"ok", true}};
    auto next = request("light-1", "brightness", 60);
    send(next);
    EXPECT_TRUE(inRecord(refused).is_null());
}

TEST_F(SentCommands, ACommandBeingCheckedIsNeverForgottenForNewerOnesAndIsSettledWhenItsTimeRunsOut) {
    reports("ac-1", {{"target", 21}});
    auto warmer = request("ac-1", "target", 24);
    send(warmer);
    // Two hundred and one newer commands, each confirmed at once.
    for (std::size_t i = 0; i <= HomeModel::kActivityLimit; ++i) {
        bool on = i % 2 == 0;
        send(request("switch-1", "power", on));
        reports("switch-1", {{"power", on}});
        refreshReads();
    }
    EXPECT_EQ(outcome(warmer), "checking") << "forgotten while being checked";
    EXPECT_EQ(outcomesOf(recordOf("ac-1"))[warmer["requestId"].get<std::string>()], (Json{{"outcome", "checking"}}));

    // The air conditioner never reports 24: not confirmed when its time
    // runs out, told at once and kept in the journal.
    int before = changes;
    advance(HomeModel::kFeedbackLimit);
    EXPECT_EQ(outcome(warmer), "unconfirmed");
    EXPECT_EQ(told(warmer)["reported"], 21);
    EXPECT_GT(changes, before);
    EXPECT_EQ(journal(warmer["requestId"])["settled"], (Json{{"outcome", "unconfirmed"}, {"reported", 21}}));
}

TEST_F(SentCommands, AFireTvKeyPressIsSettledByItsAnswerWhileItsPowerIsStillCheckedByWhatItReports) {
    // A Fire TV, whose helper marks the presses as never reported.
    model->devices.push_back(
        Json{{"id", "firetv-1"},
             {"provider", "firetv"},
             {"kind", "media"},
             {"name", "Den Fire TV"},
             {"available", true},
             {"capabilities",
              {{"power", {{"type", "boolean"}}},
               {"key", {{"type", "enum"}, {"choices", {"home", "back"}}, {"reported", false}}},
               {"app", {{"type", "enum"}, {"choices", {"com.netflix.ninja"}}, {"reported", true}}}}},
             {"state", {{"power", false}}}});
    Json document = model->home();
    document["metadata"]["firetv-1"] = {{"enabled", true}};
    model->saveHome(document);
    const Json accepted{{"status", "adapter_acknowledged"}, {"message", "The Fire TV accepted the command."}};
    commandRuntime->behaviours["cameras"].answer = accepted;
    auto id = [](const Json& request) { return request["requestId"].get<std::string>(); };
    auto inRecord = [&](const Json& request) { return recordOf("firetv-1")["sentCommands"][id(request)]; };

    auto press = request("firetv-1", "key", "home");
    EXPECT_EQ(send(press), accepted);
    EXPECT_EQ(told(press),
              (Json{{"outcome", "answered"}, {"deviceId", "firetv-1"}, {"action", "key"}, {"value", "home"}}));
    const Json pressed = inRecord(press);
    EXPECT_EQ(pressed.value("outcome", ""), "answered");
    EXPECT_EQ(pressed.value("message", ""), "The Fire TV accepted the command.") << pressed.dump();
    EXPECT_EQ(journal(id(press))["settled"], (Json{{"outcome", "answered"}}));
    EXPECT_EQ(journal(id(press))["result"], accepted);

    // Its power and its app are reported: the 30 s rule holds for them.
    auto on = request("firetv-1", "power", true);
    auto app = request("firetv-1", "app", "com.netflix.ninja");
    send(on);
    send(app);
    EXPECT_EQ(outcome(on), "checking");
    EXPECT_EQ(outcome(app), "checking");
    int before = changes;
    advance(HomeModel::kFeedbackLimit);
    EXPECT_EQ(outcome(on), "unconfirmed");
    EXPECT_EQ(outcome(app), "unconfirmed");
    EXPECT_EQ(changes, before + 1) << "the time running out was told once";

    // A press is never settled again when its 30 s pass; the latest press
    // stays in its device's record, the one before it leaves.
    auto back = request("firetv-1", "key", "back");
    send(back);
    advance(HomeModel::kFeedbackLimit - 1s);
    EXPECT_EQ(inRecord(back).value("outcome", ""), "answered");
    advance(2s);
    EXPECT_EQ(outcome(back), "answered");
    EXPECT_EQ(journal(id(back))["settled"], (Json{{"outcome", "answered"}}));
    EXPECT_EQ(inRecord(back).value("outcome", ""), "answered");
    EXPECT_FALSE(recordOf("firetv-1")["sentCommands"].contains(id(press)));

    // A model built again reads the presses back as they settled.
    model.reset();
    model = HomeModel::create(io.get_executor(), home, commandBuilders());
    EXPECT_EQ(outcome(press), "answered");
    EXPECT_EQ(outcome(back), "answered");
    EXPECT_EQ(outcome(on), "unconfirmed");
}

TEST_F(SentCommands, AModelBuiltAgainShowsTheSettledOutcomesAndNeverSettledOnesAsNotConfirmed) {
    reports("light-1", {{"power", false}});
    auto confirmed = request("light-1", "power", true);
    auto otherwise = request("light-1", "brightness", 20);
    auto neverSettled = request("switch-1", "power", true);
    hubAnswer = Json{{"error", "The bridge refused."}};
    auto refused = request("ac-1", "power", true);
    send(refused);
    hubAnswer = Json{{"ok", true}};
    send(confirmed);
    advance(1s);
    reports("light-1", {{"power", true}});
    refreshReads();
    send(otherwise);
    advance(1s);
    reports("light-1", {{"brightness", 50.0}});
    refreshReads();
    advance(HomeModel::kFeedbackLimit);
    // A later command to the same light, confirmed: the others stay.
    auto later = request("light-1", "brightness", 50);
    send(later);
    advance(1s);
    refreshReads();
    send(neverSettled);
    auto journalBefore = journal(confirmed["requestId"]);
    auto activityBefore = activityItems();

    model.reset();
    model = HomeModel::create(io.get_executor(), home, commandBuilders());
    model->devices = deviceList();

    auto id = [](const Json& request) { return request["requestId"].get<std::string>(); };
    EXPECT_EQ(model->snapshot()["sentCommands"],
              (Json{{id(confirmed), {{"outcome", "confirmed"}, {"reported", true}}},
                    {id(otherwise), {{"outcome", "unconfirmed"}, {"reported", 50.0}}},
                    {id(later), {{"outcome", "confirmed"}, {"reported", 50.0}}},
                    {id(neverSettled), {{"outcome", "unconfirmed"}}}}));
    // Nothing is left to time out, and no device record tells of commands
    // the model no longer knows the device of.
    advance(HomeModel::kFeedbackLimit);
    EXPECT_EQ(model->snapshot()["sentCommands"][id(neverSettled)], (Json{{"outcome", "unconfirmed"}}));
    Json state = model->snapshot();
    for (const auto& device : state["devices"]) EXPECT_FALSE(device.contains("sentCommands"));
    // The activity keeps its statuses, the journal its result: a repeat of
    // the request answers it again and sends nothing.
    EXPECT_EQ(activityItems(), activityBefore);
    EXPECT_EQ(journalBefore["settled"], (Json{{"outcome", "confirmed"}, {"reported", true}}));
    auto messages = hubMessages.size();
    EXPECT_EQ(send(confirmed), journalBefore["result"]);
    EXPECT_EQ(hubMessages.size(), messages);
}

TEST_F(SentCommands, AnOutcomeWhoseCommitFailedIsWarnedOfAsTheCommandJournalsNotAsSettings) {
    auto id = [](const Json& request) { return request["requestId"].get<std::string>(); };
    reports("light-1", {{"power", false}});
    auto on = request("light-1", "power", true);
    send(on);
    advance(1s);
    reports("light-1", {{"power", true}});
    {
        NoFileGrows full;
        refreshReads();
    }
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_FALSE(journal(id(on)).contains("settled"));
    EXPECT_EQ(model->snapshot()["warnings"],
              Json::array({"A command's outcome could not be saved: The command journal could not be committed."}));

    // Saved by the next refresh's settling, once files may grow again.
    refreshReads();
    EXPECT_EQ(journal(id(on))["settled"], (Json{{"outcome", "confirmed"}, {"reported", true}}));
    EXPECT_EQ(model->snapshot()["warnings"], Json::array());
}

TEST_F(SentCommands, AnOutcomeTheJournalRefusedIsWarnedOfAndWrittenAgainSoARestartReadsItAsItWasShown) {
    const std::string refuse =
        "CREATE TRIGGER refuse BEFORE UPDATE ON records WHEN old.id LIKE 'command.%' AND "
        "CAST(new.body AS TEXT) LIKE '%\"settled\"%' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    const Json warned = Json::array(
        {std::string(HomeModel::kOutcomeWarning) + "Your change was not saved. Check available disk space and retry."});
    auto id = [](const Json& request) { return request["requestId"].get<std::string>(); };
    // Saved again with the next command that settles, or by the next
    // refresh's settling when none does.
    for (bool byNextCommand : {true, false}) {
        SCOPED_TRACE(byNextCommand ? "by the next command" : "by the next refresh");
        reports("light-1", {{"power", false}});
        execute(refuse);
        // One confirmed by a refresh, one not confirmed by the timer, while
        // the journal refuses their outcomes: shown as they are, with one
        // warning that tells why a restart would not show them.
        auto on = request("light-1", "power", true);
        send(on);
        advance(1s);
        reports("light-1", {{"power", true}});
        refreshReads();
        EXPECT_EQ(outcome(on), "confirmed");
        EXPECT_FALSE(journal(id(on)).contains("settled"));
        EXPECT_EQ(model->snapshot()["warnings"], warned);
        auto dim = request("light-1", "brightness", 20);
        send(dim);
        changes = 0;
        advance(HomeModel::kFeedbackLimit);
        EXPECT_EQ(outcome(dim), "unconfirmed");
        EXPECT_GT(changes, 0);
        EXPECT_EQ(model->snapshot()["warnings"], warned);

        // The store takes writes again.
        execute("DROP TRIGGER refuse;");
        auto next = request("switch-1", "power", true);
        if (byNextCommand) {
            send(next);
            advance(HomeModel::kFeedbackLimit);
            EXPECT_EQ(outcome(next), "unconfirmed");
            EXPECT_EQ(journal(id(next))["settled"], (Json{{"outcome", "unconfirmed"}}));
        } else {
            refreshReads();
        }
        EXPECT_EQ(journal(id(on))["settled"], (Json{{"outcome", "confirmed"}, {"reported", true}}));
        EXPECT_EQ(journal(id(dim))["settled"]["outcome"], "unconfirmed");
        EXPECT_EQ(model->snapshot()["warnings"], Json::array());

        model.reset();
        model = HomeModel::create(io.get_executor(), home, commandBuilders());
        model->devices = deviceList();
        model->onChange = [this] { ++changes; };
        EXPECT_EQ(outcome(on), "confirmed");
        EXPECT_EQ(outcome(dim), "unconfirmed");
        advance(HomeModel::kFeedbackLimit);
    }
}

}  // namespace
}  // namespace modeltest
