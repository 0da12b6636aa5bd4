/*
 * Saves, removes and runs groups and scenes of devices against a hub whose replies the test
 * controls. The fixture's base class calls adjust() before it makes the model, which puts the
 * recording hub in place, and SetUp() then lays out devices and settings for the cases of
 * eligibility. Saves are checked by reading the home back, and runs by their list of results
 * together with the messages that reached the hub.
 */
#include <set>

#include "app/dispatch/page_actions.h"
#include "tests/app/dispatch/dispatch_fixture.h"
#include "tests/support/name_table.h"

namespace dispatchtest {
namespace {

constexpr const char* kBadGroup = "Choose 2\u201323 unique devices and a group name.";
constexpr const char* kIneligible =
    "Select enabled lights, ordinary switches, climate or entertainment devices with power controls.";
constexpr const char* kBadScene = "Choose 1\u201323 devices and a scene name.";

// An available device with a power control. Whether it may join a group then depends on its kind,
// its name and the settings stored separately in the home's metadata. The name matters: "pump" has
// the same kind as "sw", and "clock" the same as "d0", yet both are refused.
Json device(const std::string& id, const std::string& kind, const std::string& name = "Lamp") {
    return Json{{"id", id},          {"name", name},      {"kind", kind},
                {"provider", "hue"}, {"available", true}, {"capabilities", Json{{"power", Json{{"type", "boolean"}}}}}};
}

// Devices of every kind, all enabled unless a case says otherwise; the hub
// acknowledges every command at once.
class GroupActions : public DispatchTest {
protected:
    // Every message that reached the hub in the order sent, including those left unanswered. Its
    // size shows whether a refused member or step was really held back.
    std::vector<Json> hubMessages;

    // Devices whose commands the hub never answers.
    std::set<std::string> silent;
    // Holds the replies of the silent devices, so that a test can call one later and let the
    // waiting command finish.
    std::vector<brindle::DeviceHub::Reply> unanswered;

    // The callback looks at the silent set on each message, so a test can fill the set after the
    // model was made.
    void adjust(HomeModel::Builders& b) override {
        b.hubCommand = [this](const Json& message, brindle::DeviceHub::Reply reply) {
            hubMessages.push_back(message);
            if (silent.count(message.value("id", "")))
                unanswered.push_back(std::move(reply));
            else
                reply(Json{{"ok", true}});
        };
    }

    void SetUp() override {
        // Has to come first, because it makes the model that the lines below fill.
        DispatchTest::SetUp();
        std::vector<Json> devices;
        // One light more than a group may have, so that members(24) is refused for its count and
        // not for an unknown id.
        for (int i = 0; i < 24; ++i) devices.push_back(device("d" + std::to_string(i), "light"));
        devices.push_back(device("sw", "switch"));
        devices.push_back(device("ac", "climate"));
        devices.push_back(device("tv", "media"));
        devices.push_back(device("sensor", "sensor"));
        devices.push_back(device("pump", "switch", "Garden Pump Socket"));
        devices.push_back(device("clock", "light", "Clock lamp"));
        // Has neither a power control nor an "available" field, so it can serve as a refused
        // member of both groups and scenes.
        devices.push_back(Json{{"id", "nopower"}, {"kind", "light"}, {"capabilities", Json::object()}});
        devices.push_back(device("off", "light"));
        devices.push_back(device("hidden", "light"));
        devices.push_back(device("unset", "light"));
        setDevices(devices);
        Json document = model->home();
        // Everything is enabled first and three devices are then changed. One is disabled, one is
        // enabled but excluded, and one loses its entry, which shows that a device without
        // settings does not count as enabled.
        for (const auto& d : devices) document["metadata"][d["id"].get<std::string>()] = Json{{"enabled", true}};
        document["metadata"]["off"] = Json{{"enabled", false}};
        document["metadata"]["hidden"] = Json{{"enabled", true}, {"excluded", true}};
        document["metadata"].erase("unset");
        model->saveHome(document);
    }

    // Gives the ids d0 up to d(count - 1), all distinct. They name existing lights for a count of
    // up to 24.
    static Json members(int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) list.push_back("d" + std::to_string(i));
        return list;
    }
    // Read afresh from the home at each call, with an empty list when nothing was saved yet, so a
    // size can be taken before the first save.
    Json groups() const { return model->home().value("groups", Json::array()); }
    Json scenes() const { return model->home().value("scenes", Json::array()); }
};

TEST_F(GroupActions, AGroupNeedsANameAndTwoToTwentyThreeDistinctMembers) {
    // The rows stand on both sides of each limit: 2 and 23 members pass, 1 and 24 do not. The last
    // two rows have the right count but repeat an id or hold a number.
    struct Case {
        Json name;
        Json members;
        bool saved;
    } cases[] = {
        {testsupport::repeated("g", 50), members(2), true},
        {"Den", members(23), true},
        {"Den", members(1), false},
        {"Den", members(24), false},
        {"Den", Json{"d0", "d0"}, false},
        {"Den", Json{"d0", 1}, false},
    };
    for (const auto& c : cases) {
        // Groups saved by earlier rows stay in the home, so each row checks the growth and not a
        // fixed size.
        auto before = groups().size();
        if (c.saved) {
            Json snapshot = answer("groups.save", Json{{"name", c.name}, {"members", c.members}});
            EXPECT_EQ(snapshot["home"]["groups"].size(), before + 1);
            Json added = groups().back();
            EXPECT_EQ(added["name"], c.name);
            EXPECT_EQ(added["members"], c.members);
            // The length of a UUID written as text: 32 digits and four hyphens.
            EXPECT_EQ(added["id"].get<std::string>().size(), 36u);
        } else {
            EXPECT_EQ(refusal("groups.save", Json{{"name", c.name}, {"members", c.members}}), kBadGroup)
                << c.name.dump() << c.members.dump();
        }
    }
}

// A group's and a scene's name by the one rule of names, within 50
// characters: kept without its blanks, or refused with the sentence of what
// is wrong and nothing saved.
TEST_F(GroupActions, GroupAndSceneNamesFollowTheRuleOfNamesWithinFiftyCharacters) {
    const auto table = testsupport::nameTable();
    // Without this check an unread table would leave the loops below with nothing to do, and the
    // test would pass.
    ASSERT_GE(table.rows.size(), 77u) << "the table of names was not read";
    model->devices.push_back(device("lamp", "light"));
    // A scene needs a reported value to capture. Without this state every scene would be refused
    // for that reason and the names would go untested.
    model->devices.back()["state"] = Json{{"power", true}};
    setSettings("lamp", Json{{"enabled", true}});
    struct Kind {
        const char* action;
        const char* what;
        const char* list;
        Json members;
    } kinds[] = {{"groups.save", "group name", "groups", members(2)},
                 {"scenes.save", "scene name", "scenes", {"lamp"}}};
    for (const auto& kind : kinds) {
        for (const auto& row : table.rows) {
            SCOPED_TRACE(std::string(kind.action) + ", " + row.what);
            // The whole home is kept for the comparison, revision included, so a refused name that
            // still led to a save would be noticed.
            const Json before = model->home();
            // The sentence expected for this name at a limit of 50 characters; it is empty when
            // the name is acceptable, and the row then holds the text to be stored.
            const std::string sentence = table.sentenceAt(row, kind.what, 50);
            Json params{{"name", row.text}, {"members", kind.members}};
            // Accepted names pile up in the same home, which takes at most 100 groups, so the
            // number of acceptable rows has to stay below that.
            if (sentence.empty()) {
                answer(kind.action, params);
                EXPECT_EQ(model->home()[kind.list].back()["name"], *row.kept);
            } else {
                EXPECT_EQ(refusal(kind.action, params), sentence);
                EXPECT_EQ(model->home(), before);
            }
        }
        const std::string blank = std::string("Enter a ") + kind.what + "; it cannot be blank.";
        // A name of another type and a missing one are both treated as blank.
        EXPECT_EQ(refusal(kind.action, Json{{"name", 5}, {"members", kind.members}}), blank);
        EXPECT_EQ(refusal(kind.action, Json{{"members", kind.members}}), blank);
        EXPECT_EQ(refusal(kind.action, Json{{"name", testsupport::repeated("g", 51)}, {"members", kind.members}}),
                  std::string("Enter a ") + kind.what + " of at most 50 characters.");
        // The name is looked at before the members.
        EXPECT_EQ(refusal(kind.action, Json{{"name", "\u2800"}, {"members", Json::array()}}), blank);
    }
}

TEST_F(GroupActions, EveryMemberMustBeAnEnabledPowerDeviceOfAnOrdinaryKind) {
    EXPECT_TRUE(answer("groups.save", Json{{"name", "Mixed"}, {"members", {"sw", "ac", "tv", "d0"}}}).is_object());
    // Each is paired with d0, which is eligible, so the refusal is due to the second member. In
    // order they fail by kind, by name (two), for want of a power control, by their settings
    // (three) and for being unknown.
    for (const char* other : {"sensor", "pump", "clock", "nopower", "off", "hidden", "unset", "ghost"})
        EXPECT_EQ(refusal("groups.save", Json{{"name", "Den"}, {"members", {"d0", other}}}), kIneligible) << other;
    // The mixed group from the first line is the only one saved.
    EXPECT_EQ(groups().size(), 1u);
}

TEST_F(GroupActions, AHundredGroupsAreTheMostAndAnInvalidSaveKeepsItsOwnSentence) {
    Json document = model->home();
    // Written straight into the home, which reaches the limit without running a hundred actions.
    document["groups"] = Json::array();
    for (int i = 0; i < 100; ++i)
        document["groups"].push_back(Json{{"id", std::to_string(i)}, {"name", "g"}, {"members", members(2)}});
    model->saveHome(document);
    EXPECT_EQ(refusal("groups.save", Json{{"name", "Den"}, {"members", members(2)}}),
              "The home already has 100 groups.");
    // The home is full here as well, so this shows that the members are checked before the limit
    // is.
    EXPECT_EQ(refusal("groups.save", Json{{"name", "Den"}, {"members", members(1)}}), kBadGroup);
}

TEST_F(GroupActions, RemovingAGroupAlwaysSaves) {
    answer("groups.save", Json{{"name", "A"}, {"members", members(2)}});
    std::string id = groups()[0]["id"];
    // Removing an unknown id takes nothing away, yet the revision has to rise by exactly one,
    // because the action saves without looking whether anything changed.
    auto revision = model->home().value("revision", 0);
    answer("groups.remove", Json{{"id", "unknown"}});
    EXPECT_EQ(groups().size(), 1u);
    EXPECT_EQ(model->home().value("revision", 0), revision + 1);
    answer("groups.remove", Json{{"id", id}});
    EXPECT_TRUE(groups().empty());
}

TEST_F(GroupActions, ARunReportsEveryMemberAndSkipsThoseNoLongerEligible) {
    answer("groups.save", Json{{"name", "Den"}, {"members", {"d0", "d1", "d2"}}});
    Json id = groups()[0]["id"];
    // A missing power, or one given as text, gets the same sentence as an unknown group. None of
    // the three calls may reach the hub.
    EXPECT_EQ(refusal("groups.run", Json{{"id", id}}), "Group not found.");
    EXPECT_EQ(refusal("groups.run", Json{{"id", id}, {"power", "true"}}), "Group not found.");
    EXPECT_EQ(refusal("groups.run", Json{{"id", "ghost"}, {"power", true}}), "Group not found.");
    EXPECT_TRUE(hubMessages.empty());

    // Changed after the group was saved, so the run has to check eligibility again and cannot rely
    // on the check made at saving.
    setSettings("d1", Json{{"enabled", false}});
    Json run = answer("groups.run", Json{{"id", id}, {"power", false}});
    // There is one result for each member, in the order of the group, so d1 keeps its place in the
    // middle and its failure does not stop d2.
    ASSERT_EQ(run["results"].size(), 3u);
    EXPECT_EQ(run["results"][0]["status"], "adapter_acknowledged");
    EXPECT_EQ(run["results"][1],
              (Json{{"status", "failed"}, {"message", "Device is no longer eligible for this group."}}));
    EXPECT_EQ(run["results"][2]["status"], "adapter_acknowledged");
    EXPECT_TRUE(model->snapshot()["sentCommands"].contains(run["results"][2].value("requestId", "")));
    // Three members but two messages: the one that was skipped is never sent.
    ASSERT_EQ(hubMessages.size(), 2u);
    EXPECT_EQ(hubMessages[0].dump().find("\"value\":true"), std::string::npos);
}

// A run that outlasts 200 newer commands and 30 s: its first member settled
// long before the run answers, and the card that reads the answer still
// finds how; 30 s after the answer it may be forgotten.
TEST_F(GroupActions, ARunsCommandsAreToldUntilThirtySecondsAfterItAnswersWhateverIsSentMeanwhile) {
    answer("groups.save", Json{{"name", "Den"}, {"members", {"d0", "d1", "d2"}}});
    // The scene powers on the same three devices as the group, so one sequence of events serves
    // both kinds of run.
    Json document = model->home();
    document["scenes"] =
        Json::array({Json{{"id", "S1"},
                          {"name", "Night"},
                          {"steps", Json::array({Json{{"deviceId", "d0"}, {"action", "power"}, {"value", true}},
                                                 Json{{"deviceId", "d1"}, {"action", "power"}, {"value", true}},
                                                 Json{{"deviceId", "d2"}, {"action", "power"}, {"value", true}}})}}});
    model->saveHome(document);
    // The hub keeps the last two members waiting: the second member's
    // command runs out of the hub's time, the third's is answered once the
    // others were sent.
    silent = {"d1", "d2"};
    for (const auto& [name, params] : {std::pair{"groups.run", Json{{"id", groups()[0]["id"]}, {"power", true}}},
                                       std::pair{"scenes.run", Json{{"id", "S1"}}}}) {
        SCOPED_TRACE(name);
        // Reported as off before each run. The first pass leaves d0 on, and without this the
        // second would begin with the wanted state already reached.
        for (auto& device : model->devices)
            if (device["id"] == "d0") device["state"] = Json{{"power", false}};
        // Uses start() and not call(), because the hub holds back two replies and the run has to
        // stay open while the test goes on.
        auto run = start(name, params);
        drain();
        // The first member's light turns on: its command is confirmed.
        advance(1s);
        for (auto& device : model->devices)
            if (device["id"] == "d0") device["state"] = Json{{"power", true}};
        model->settleSentCommands(model->beginReads());
        // Past its 30 s, 200 and more commands are sent elsewhere.
        advance(HomeModel::kFeedbackLimit + 1s);
        // Counts from 0 up to and including the limit, so one command more than the limit is sent.
        // That would push out the first member's record if its age among the commands were all
        // that counted. Each has a new request id, so none is a repeat, and "sw" is not silent, so
        // all are answered.
        for (std::size_t i = 0; i <= HomeModel::kActivityLimit; ++i)
            answer("command", Json{{"deviceId", "sw"},
                                   {"action", "power"},
                                   {"value", i % 2 == 0},
                                   {"requestId", brindle::crypto::uuid4()}});
        ASSERT_FALSE(run->done);
        // The newest held reply belongs to the third member of the current run. Older ones, such
        // as those left from the first pass, are not called.
        unanswered.back()(Json{{"ok", true}});
        drain();
        ASSERT_TRUE(run->done) << "the run did not answer";
        ASSERT_FALSE(run->error) << *run->error;
        // The id in the first result is what a page would use to look up how that command settled.
        const std::string first = run->result["results"][0].value("requestId", "");
        EXPECT_EQ(model->sentCommands().value(first, Json::object()).value("outcome", "not told"), "confirmed")
            << "forgotten before its run answered";
        // With a limit of 30 s, this step ends 29 s after the answer and the next one 31 s after
        // it, one on each side of the limit.
        advance(HomeModel::kFeedbackLimit - 1s);
        EXPECT_TRUE(model->sentCommands().contains(first)) << "forgotten within 30 s of the answer";
        advance(2s);
        EXPECT_FALSE(model->sentCommands().contains(first)) << "kept after its run had answered 30 s ago";
    }
}

TEST_F(GroupActions, ASceneCapturesTheValidValuesOfAvailableEnabledDevices) {
    Json light = device("lamp", "light");
    light["capabilities"] = Json{{"power", Json{{"type", "boolean"}}},
                                 {"brightness", Json{{"type", "number"}, {"min", 0}, {"max", 100}}},
                                 {"color", Json{{"type", "color"}}},
                                 {"kelvin", Json{{"type", "number"}, {"min", 2000}, {"max", 6500}, {"value", 3000}}},
                                 {"mode", Json{{"type", "text"}}}};
    // Power and color are captured from here. Brightness is left out because 120 is above its
    // maximum of 100, and mode although a value is reported. No kelvin is reported, so it comes
    // from the 3000 in its capability.
    light["state"] = Json{{"power", true}, {"brightness", 120}, {"color", "#ff8800"}, {"mode", "x"}};
    model->devices.push_back(light);
    setSettings("lamp", Json{{"enabled", true}});
    answer("scenes.save", Json{{"name", "Evening"}, {"members", {"lamp"}}});
    ASSERT_EQ(scenes().size(), 1u);
    // Kept in a variable because scenes() returns a temporary: looping over a part of it directly
    // would leave the loop with a reference to a destroyed value.
    Json saved = scenes();
    std::set<std::string> actions;
    for (const auto& step : saved[0]["steps"]) actions.insert(step["action"]);
    EXPECT_EQ(actions, (std::set<std::string>{"power", "color", "kelvin"}));

    struct Case {
        Json params;
        const char* sentence;
    } cases[] = {
        {Json{{"name", "S"}, {"members", Json::array()}}, kBadScene},
        {Json{{"name", "S"}, {"members", {"lamp", "lamp"}}}, kBadScene},
        {Json{{"name", "S"}, {"members", {"lamp", "off"}}}, "Every scene device must be available and enabled."},
        {Json{{"name", "S"}, {"members", {"nopower"}}}, "Every scene device must be available and enabled."},
        {Json{{"name", "S"}, {"members", {"d0"}}},
         "These devices have not reported settings that can be captured in a scene."},
    };
    // The rows with "off" and "nopower" fail on the device itself, while d0 is available and
    // enabled but has reported no state, so there is nothing to capture.
    for (const auto& c : cases) EXPECT_EQ(refusal("scenes.save", c.params), c.sentence) << c.params.dump();
    EXPECT_EQ(scenes().size(), 1u);
}

TEST_F(GroupActions, AnImportedSceneStepCannotConfirmAnApplianceOperationForTheUser) {
    Json washer = device("wash", "switch", "Dryer");
    washer["capabilities"]["power"]["requiresConfirmation"] = true;
    model->devices.push_back(washer);
    setSettings("wash", Json{{"enabled", true}});
    Json document = model->home();
    // The stored step claims to be confirmed already. That flag must not count, or a scene could
    // answer the question meant for the user, so the step fails and nothing reaches the hub.
    document["scenes"] = Json::array(
        {Json{{"id", "S2"},
              {"name", "Laundry"},
              {"steps", {Json{{"deviceId", "wash"}, {"action", "power"}, {"value", true}, {"confirmed", true}}}}}});
    model->saveHome(document);
    Json run = answer("scenes.run", Json{{"id", "S2"}});
    EXPECT_EQ(run["results"][0],
              (Json{{"status", "failed"}, {"message", "Confirm this appliance operation before sending it."}}));
    EXPECT_TRUE(hubMessages.empty());
}

TEST_F(GroupActions, AGroupRunGoesOnPastAMemberThatIsStillBusy) {
    answer("groups.save", Json{{"name", "Den"}, {"members", {"d0", "d1"}}});
    // Makes d0 look as if a request were still in progress. Its command is then refused rather
    // than queued, and the run moves on to d1.
    model->busy.insert("d0");
    Json run = answer("groups.run", Json{{"id", groups()[0]["id"]}, {"power", true}});
    EXPECT_EQ(run["results"][0], (Json{{"status", "failed"}, {"message", "Wait for the current device request."}}));
    EXPECT_EQ(run["results"][1]["status"], "adapter_acknowledged");
}

TEST_F(GroupActions, ASceneRunSendsEachStepWithANewRequestIdAndReportsFailures) {
    Json document = model->home();
    // The middle step is for a disabled device, so the run has to get past a failure to reach the
    // third.
    document["scenes"] = Json::array({Json{{"id", "S1"},
                                           {"name", "Night"},
                                           {"steps",
                                            {Json{{"deviceId", "d0"}, {"action", "power"}, {"value", false}},
                                             Json{{"deviceId", "off"}, {"action", "power"}, {"value", false}},
                                             Json{{"deviceId", "d1"}, {"action", "power"}, {"value", false}}}}}});
    model->saveHome(document);
    Json first = answer("scenes.run", Json{{"id", "S1"}});
    ASSERT_EQ(first["results"].size(), 3u);
    EXPECT_EQ(first["results"][0]["status"], "adapter_acknowledged");
    EXPECT_EQ(
        first["results"][1],
        (Json{{"status", "failed"}, {"message", "Enable an available device with that supported control first."}}));
    EXPECT_EQ(first["results"][2]["status"], "adapter_acknowledged");
    // Running it again is no repeat of the same requests.
    Json second = answer("scenes.run", Json{{"id", "S1"}});
    EXPECT_EQ(second["results"][0]["status"], "adapter_acknowledged");
    // Two runs with two sendable steps each make four messages; the step for the disabled device
    // adds none.
    EXPECT_EQ(hubMessages.size(), 4u);
    // Each step that was sent names its command, by which the pages find how
    // it settled.
    Json sent = model->snapshot()["sentCommands"];
    // Only results of steps that were sent are looked at, as the failed one carries just its
    // status and message.
    for (const Json& result : {first["results"][0], first["results"][2], second["results"][0]}) {
        ASSERT_TRUE(result.contains("requestId")) << result.dump();
        EXPECT_TRUE(sent.contains(result["requestId"].get<std::string>())) << result.dump();
    }
    // The same step of the same scene gets a different id in each run, so the outcome of one run
    // cannot be mistaken for that of the other.
    EXPECT_NE(first["results"][0]["requestId"], second["results"][0]["requestId"]);
    // A missing id is answered like an unknown scene.
    EXPECT_EQ(refusal("scenes.run"), "Scene not found.");
    answer("scenes.remove", Json{{"id", "S1"}});
    EXPECT_TRUE(scenes().empty());
}

}  // namespace
}  // namespace dispatchtest
