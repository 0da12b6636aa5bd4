// The outcomes of sent commands: judged only on what their devices report
// after each was answered, one device's commands in the order they were
// sent, kept once settled, and read back from the journal by a model built
// again on the same home.
#include "tests/app/model/command_fixture.h"

namespace modeltest {
namespace {

class SentCommands : public CommandTest {
protected:
    void SetUp() override { buildWithDevices(); }

    // The device `id` now reports `state` (merged into what it reported).
    void reports(const char* id, const Json& state) {
        for (auto& device : model->devices)
            if (device["id"] == id) device["state"].update(state);
    }
    // A refresh whose reads began now settles what it can.
    void refreshReads() { model->settleSentCommands(brindle::Clock::now()); }

    Json told(const Json& request) {
        return model->snapshot()["sentCommands"].value(request["requestId"].get<std::string>(), Json());
    }
    std::string outcome(const Json& request) { return told(request).value("outcome", "not told"); }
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

TEST_F(SentCommands, OnlyAReportAfterItsOwnCommandAndAfterTheEarlierCommandSettlesCountsForIt) {
    // On, then Off at once, to a light that is off and applies each change
    // three seconds late.
    reports("light-1", {{"power", false}});
    auto readBefore = brindle::Clock::now();
    auto on = request("light-1", "power", true);
    auto off = request("light-1", "power", false);
    send(on);
    send(off);

    // A read taken before the commands were answered says nothing of them.
    model->settleSentCommands(readBefore);
    EXPECT_EQ(outcome(on), "checking");
    EXPECT_EQ(outcome(off), "checking");

    // One second on the light still reports Off, as it did before either
    // command: the second command is not confirmed by it.
    advance(1s);
    refreshReads();
    EXPECT_EQ(outcome(on), "checking");
    EXPECT_EQ(outcome(off), "checking") << "confirmed by the state the light had before it did anything";

    // The light turns on: the first is confirmed, and the second is not
    // judged on that same report.
    advance(2s);
    reports("light-1", {{"power", true}});
    refreshReads();
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_EQ(outcome(off), "checking");

    // Then off: the second is confirmed.
    advance(1s);
    reports("light-1", {{"power", false}});
    refreshReads();
    EXPECT_EQ(outcome(on), "confirmed");
    EXPECT_EQ(outcome(off), "confirmed");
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
        {"another brightness", request("light-1", "brightness", 20), {{"brightness", 60.0}}, 1s, "unconfirmed", 60.0},
        {"nothing before the time runs out", request("ac-1", "target", 24), Json(), 29s, "checking", Json()},
        {"nothing in time", request("switch-1", "power", true), Json(), HomeModel::kFeedbackLimit, "unconfirmed",
         Json()},
    };
    for (const auto& c : cases) {
        send(c.request);
        advance(c.after);
        if (!c.report.is_null()) reports(c.request["deviceId"].get<std::string>().c_str(), c.report);
        refreshReads();
        EXPECT_EQ(outcome(c.request), c.outcome) << c.what;
        EXPECT_EQ(told(c.request).value("reported", Json()), c.reported) << c.what;
    }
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
                    {id(neverSettled), {{"outcome", "unconfirmed"}}}}));
    // The activity keeps its statuses, the journal its result: a repeat of
    // the request answers it again and sends nothing.
    EXPECT_EQ(activityItems(), activityBefore);
    EXPECT_EQ(journalBefore["settled"], (Json{{"outcome", "confirmed"}, {"reported", true}}));
    auto messages = hubMessages.size();
    EXPECT_EQ(send(confirmed), journalBefore["result"]);
    EXPECT_EQ(hubMessages.size(), messages);
}

}  // namespace
}  // namespace modeltest
