// The guarded command road: checks in order, the journal and its replays,
// the busy set, the three routes, the reply mapping and what follows.
#include <thread>

#include "core/runtime/dates.h"
#include "tests/app/model/command_fixture.h"

namespace modeltest {
namespace {

constexpr const char* kUnavailable = "Enable an available device with that supported control first.";
constexpr const char* kOutOfRange = "This value is outside the device’s supported range.";
constexpr const char* kConfirm = "Confirm this appliance operation before sending it.";
constexpr const char* kInvalidId = "Invalid command identifier.";
const Json kPending{{"status", "outcome_unknown"}, {"message", "Check the device before sending another request."}};
const Json kAcknowledged{{"status", "adapter_acknowledged"}, {"message", "Request sent; checking device feedback."}};

// `request` with one key set.
Json with(Json request, const char* key, Json value) {
    request[key] = std::move(value);
    return request;
}

class HomeCommands : public CommandTest {
protected:
    void SetUp() override { buildWithDevices(); }
};

TEST_F(HomeCommands, RefusalsComeInTheOrderOfTheChecksAndChangeNothing) {
    auto without = [](Json request, const char* key) {
        request.erase(key);
        return request;
    };
    struct Case {
        const char* what;
        Json request;
        const char* sentence;
    } cases[] = {
        {"no device id", without(request("light-1", "power", false), "deviceId"), kUnavailable},
        {"action not text", with(request("light-1", "power", false), "action", 7), kUnavailable},
        {"no value, even out of range otherwise", without(request("light-1", "brightness", 500), "value"),
         kUnavailable},
        {"unknown device", request("nowhere", "power", true), kUnavailable},
        {"unavailable device with a bad id", with(request("gone-1", "power", true), "requestId", "x"), kUnavailable},
        {"\"enabled\" as text", request("plain-1", "power", true), kUnavailable},
        {"excluded", request("hidden-1", "power", true), kUnavailable},
        {"one capability not an object", request("odd-1", "power", true), kUnavailable},
        {"no capability under the action", request("light-1", "color", "#aabbcc"), kUnavailable},
        {"out of range, no request id", without(request("light-1", "brightness", 101), "requestId"), kOutOfRange},
        {"number for a boolean", request("light-1", "power", 1), kOutOfRange},
        {"unconfirmed, bad id", with(request("tv-1", "power", true), "requestId", "x"), kConfirm},
        {"\"confirmed\" as text", with(request("tv-1", "power", true), "confirmed", "true"), kConfirm},
        {"no request id", without(request("light-1", "power", true), "requestId"), kInvalidId},
        {"numeric request id", with(request("light-1", "power", true), "requestId", 12), kInvalidId},
        {"35 digits", with(request("light-1", "power", true), "requestId", "0B8E4C34-5D0A-4E1B-9C3F-21A7D2E4F5A"),
         kInvalidId},
        {"braces", with(request("light-1", "power", true), "requestId", "{0B8E4C34-5D0A-4E1B-9C3F-21A7D2E4F5}"),
         kInvalidId},
        {"not hexadecimal",
         with(request("light-1", "power", true), "requestId", "0B8E4C34-5D0A-4E1B-9C3F-21A7D2E4F5AG"), kInvalidId},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.request), c.sentence) << c.what;

    EXPECT_TRUE(hubMessages.empty());
    EXPECT_TRUE(commandRuntime->requests.empty());
    EXPECT_TRUE(model->busy.empty());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(activityItems(), Json::array());
    drain();
    EXPECT_EQ(refreshes, 0);
}

TEST_F(HomeCommands, ACompletedCommandIsJournaledRecordedAndRefreshedWithThreeChangeCalls) {
    std::vector<bool> busyAtChange;
    model->onChange = [this, &busyAtChange] {
        busyAtChange.push_back(model->decorate(model->devices[0])["busy"].get<bool>());
    };
    auto command = request("light-1", "power", false);
    std::string id = command["requestId"];

    EXPECT_EQ(send(command), kAcknowledged);

    // Busy when marked and still at the change after the result; cleared last.
    EXPECT_EQ(busyAtChange, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(model->busy.empty());
    Json print = brindle::crypto::hex(brindle::crypto::sha256(R"({"action":"power","id":"light-1","value":false})"));
    EXPECT_EQ(journal(id), (Json{{"fingerprint", print}, {"result", kAcknowledged}}));
    auto items = activityItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["id"], id);
    EXPECT_EQ(items[0]["name"], "light-1");
    EXPECT_EQ(items[0]["action"], "power");
    EXPECT_EQ(items[0]["status"], "adapter_acknowledged");
    EXPECT_EQ(refreshes, 1);  // queued, run after the command returned
}

TEST_F(HomeCommands, TheSnapshotTellsWhatEachSentCommandAskedSoThePagesCanSettleItsActivityLine) {
    auto sent = request("light-1", "brightness", 40);
    auto refused = request("light-1", "power", false);
    auto unanswered = request("switch-1", "power", true);
    EXPECT_EQ(send(sent), kAcknowledged);
    hubAnswer = Json{{"error", "The bridge refused."}};
    send(refused);
    hubAnswer.reset();  // the hub never answers: the pending result stands
    auto outcome = begin(unanswered);
    advance(HomeModel::kHubReplyLimit + 1s);
    ASSERT_TRUE(outcome->done);

    // Only the command that was sent is told, with what it asked; the
    // stored activity keeps every entry's status as it was.
    EXPECT_EQ(model->snapshot()["sentCommands"],
              (Json{{sent["requestId"].get<std::string>(),
                     {{"outcome", "checking"}, {"deviceId", "light-1"}, {"action", "brightness"}, {"value", 40}}}}));
    auto items = activityItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["status"], "outcome_unknown");
    EXPECT_EQ(items[1]["status"], "failed");
    EXPECT_EQ(items[2]["status"], "adapter_acknowledged");
}

TEST_F(HomeCommands, TheQueuedRefreshBeginsOnlyAfterTheCommandHasCleanedUpAndReturned) {
    struct Seen {
        bool returned;
        bool busy;
    };
    std::vector<Seen> seen;
    auto outcome = std::make_shared<Outcome>();
    atRefresh = [&] { seen.push_back({outcome->done, !model->busy.empty()}); };
    brindle::spawn(io.get_executor(), runCommand(model, request("light-1", "power", false), outcome));
    drain();
    ASSERT_TRUE(outcome->done);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].returned) << "the refresh began inside the command";
    EXPECT_FALSE(seen[0].busy) << "the refresh began before the clean-up";
}

TEST_F(HomeCommands, ARepeatAfterTheCommandFinishedReturnsTheStoredResultAndDoesNothingElse) {
    auto command = request("light-1", "brightness", 40);
    hubAnswer = Json{{"error", "The bridge refused."}};
    Json first = send(command);
    EXPECT_EQ(first, (Json{{"status", "failed"}, {"message", "The bridge refused."}}));
    int changesBefore = changes;

    hubAnswer = Json{{"ok", true}};
    EXPECT_EQ(send(command), first);
    // "confirmed" is not part of the content.
    EXPECT_EQ(send(with(command, "confirmed", true)), first);

    EXPECT_EQ(hubMessages.size(), 1u);
    EXPECT_EQ(activityItems().size(), 1u);
    EXPECT_EQ(changes, changesBefore);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(HomeCommands, AReusedIdentifierWithOtherContentIsRefused) {
    auto command = request("light-1", "brightness", 40);
    send(command);
    for (const auto& other :
         {with(command, "value", 41), with(command, "action", "level"), with(command, "deviceId", "echo-1")})
        EXPECT_EQ(refusal(other), "This command identifier is already in use.") << other.dump();
    EXPECT_EQ(hubMessages.size(), 1u);
}

TEST_F(HomeCommands, IdentifiersDifferingOnlyInLetterCaseOrContentTwinsAreSeparateCommands) {
    std::string upper = brindle::crypto::uuid4();
    std::string lower = upper;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto command = request("light-1", "power", true);

    send(with(command, "requestId", upper));
    send(with(command, "requestId", lower));
    send(request("light-1", "power", true));

    EXPECT_EQ(hubMessages.size(), 3u);
    EXPECT_EQ(journal(upper)["result"], kAcknowledged);
    EXPECT_EQ(journal(lower)["result"], kAcknowledged);
    EXPECT_EQ(activityItems().size(), 3u);
}

TEST_F(HomeCommands, WhileACommandWaitsItsRepeatGetsThePendingResultAndOthersForTheDeviceWait) {
    hubAnswer.reset();
    auto command = request("light-1", "power", false);
    auto first = begin(command);
    ASSERT_FALSE(first->done);
    EXPECT_TRUE(model->busy.count("light-1"));
    EXPECT_EQ(journal(command["requestId"])["result"], kPending);

    EXPECT_EQ(send(command), kPending);
    EXPECT_EQ(refusal(request("light-1", "brightness", 10)), "Wait for the current device request.");
    // Another device is not held up.
    hubAnswer = Json{{"ok", true}};
    EXPECT_EQ(send(request("ac-1", "power", true)), kAcknowledged);

    answerHub(Json{{"ok", true}});
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->result, kAcknowledged);
    EXPECT_TRUE(model->busy.empty());
    EXPECT_EQ(hubMessages.size(), 2u);
}

TEST_F(HomeCommands, TheHubMessageCarriesThePatchAndTheWholeStateInTheHubsVocabulary) {
    struct Case {
        const char* device;
        const char* action;
        Json value;
        Json message;
    } cases[] = {
        {"light-1", "power", false,
         Json{{"id", "light-1"},
              {"kind", "light"},
              {"patch", {{"on", false}}},
              {"state", {{"on", false}, {"brightness", 0.8}, {"temp", 2700}}}}},
        {"light-1", "brightness", 40,
         Json{{"id", "light-1"},
              {"kind", "light"},
              {"patch", {{"brightness", 0.4}}},
              {"state", {{"on", true}, {"brightness", 0.4}, {"temp", 2700}}}}},
        {"light-1", "kelvin", 3000,
         Json{{"id", "light-1"},
              {"kind", "light"},
              {"patch", {{"temp", 3000}}},
              {"state", {{"on", true}, {"brightness", 0.8}, {"temp", 3000}}}}},
        // "on" without "power" is not carried; "kind" "climate" is "ac".
        {"ac-1", "target", 23.5,
         Json{{"id", "ac-1"}, {"kind", "ac"}, {"patch", {{"target", 23.5}}}, {"state", {{"target", 23.5}}}}},
        {"switch-1", "power", true,
         Json{{"id", "switch-1"}, {"kind", "light"}, {"patch", {{"on", true}}}, {"state", {{"on", true}}}}},
    };
    Json acState = model->devices[1]["state"];
    acState.erase("power");
    model->devices[1]["state"] = acState;  // {"on": true, "target": 21}
    for (const auto& c : cases) {
        hubMessages.clear();
        send(request(c.device, c.action, c.value));
        ASSERT_EQ(hubMessages.size(), 1u) << c.device << " " << c.action;
        EXPECT_EQ(hubMessages[0], c.message) << c.device << " " << c.action;
    }
}

TEST_F(HomeCommands, TheHubReplyBecomesAcknowledgedOrFailed) {
    struct Case {
        Json reply;
        Json result;
    } cases[] = {
        {Json{{"ok", true}}, kAcknowledged},
        {Json{{"error", "This device is not connected right now."}},
         Json{{"status", "failed"}, {"message", "This device is not connected right now."}}},
        {Json{{"error", "The unit refused mode."}, {"failed", {"mode", "fan"}}},
         Json{{"status", "failed"}, {"message", "The unit refused mode."}}},
        {Json{{"ok", "yes"}}, Json{{"status", "failed"}, {"message", "Request sent; checking device feedback."}}},
        {Json::object(), Json{{"status", "failed"}, {"message", "Request sent; checking device feedback."}}},
    };
    for (const auto& c : cases) {
        hubAnswer = c.reply;
        auto command = request("light-1", "power", true);
        EXPECT_EQ(send(command), c.result) << c.reply.dump();
        EXPECT_EQ(journal(command["requestId"])["result"], c.result) << c.reply.dump();
        EXPECT_EQ(activityItems()[0]["status"], c.result["status"]) << c.reply.dump();
    }
}

TEST_F(HomeCommands, CompanionRoutesSendTheirBodiesAndReturnTheAnswerUnchanged) {
    commandRuntime->behaviours["cameras"].answer = Json{{"status", "sent"}, {"detail", 1}};
    auto native = request("tv-1", "power", true);
    native["confirmed"] = true;
    EXPECT_EQ(send(native), (Json{{"status", "sent"}, {"detail", 1}}));

    commandRuntime->behaviours["alexa"].answer = Json{{"status", "sent"}};
    auto voice = request("echo-1", "power", true);
    EXPECT_EQ(send(voice), (Json{{"status", "sent"}}));
    auto dimming = request("echo-1", "brightness", 30);
    send(dimming);

    ASSERT_EQ(commandRuntime->requests.size(), 3u);
    const auto& first = commandRuntime->requests[0];
    EXPECT_EQ(first.component, "cameras");
    EXPECT_EQ(first.path, "/native/commands");
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.timeout, 20);
    EXPECT_EQ(first.body, (Json{{"requestId", native["requestId"]},
                                {"deviceId", "tv-1"},
                                {"action", "power"},
                                {"value", true},
                                {"confirmed", true}}));
    const auto& second = commandRuntime->requests[1];
    EXPECT_EQ(second.component, "alexa");
    EXPECT_EQ(second.path, "/control");
    EXPECT_EQ(second.method, "POST");
    EXPECT_EQ(second.body,
              (Json{{"id", "echo-1"}, {"action", "turnOn"}, {"value", true}, {"requestId", voice["requestId"]}}));
    EXPECT_EQ((*commandRuntime->requests[2].body)["action"], "setBrightness");
    EXPECT_EQ((*commandRuntime->requests[2].body)["value"], 30);
    EXPECT_TRUE(hubMessages.empty());
}

TEST_F(HomeCommands, AnAnswerThatIsNoObjectGivesAnEmptyResultRecordedAsOutcomeUnknown) {
    commandRuntime->behaviours["cameras"].answer = Json::array({1, 2});
    auto native = request("tv-1", "power", false);
    native["confirmed"] = true;
    EXPECT_EQ(send(native), Json::object());
    EXPECT_EQ(journal(native["requestId"])["result"], Json::object());
    EXPECT_EQ(activityItems()[0]["status"], "outcome_unknown");
}

TEST_F(HomeCommands, TheBridgesAnswerSetsOrClearsTheConfirmedState) {
    auto now = brindle::Clock::wallNow();
    auto stamp = [now](int seconds) { return brindle::dates::iso8601(now + std::chrono::seconds(seconds)); };
    commandRuntime->behaviours["alexa"].answer =
        Json{{"status", "confirmed"}, {"source", "alexa_state"}, {"observation", {{"power", "ON"}, {"brightness", 42}}},
             {"sampledAt", stamp(0)}, {"checkedAt", stamp(0)},   {"expiresAt", stamp(30)}};
    send(request("echo-1", "power", true));
    ASSERT_TRUE(model->alexaFeedback.count("echo-1"));
    auto shown = model->decorate(model->devices[4]);
    EXPECT_EQ(shown["stateStatus"], "confirmed");
    EXPECT_EQ(shown["state"], (Json{{"power", true}, {"brightness", 42.0}}));

    // A route that fails leaves the cache as it was.
    commandRuntime->behaviours["alexa"].failure = "The bridge is not running.";
    EXPECT_EQ(send(request("echo-1", "power", false)), kPending);
    EXPECT_TRUE(model->alexaFeedback.count("echo-1"));

    commandRuntime->behaviours["alexa"] = {Json{{"status", "sent"}}, std::nullopt, {}};
    send(request("echo-1", "power", false));
    EXPECT_FALSE(model->alexaFeedback.count("echo-1"));
    EXPECT_EQ(model->decorate(model->devices[4])["stateStatus"], "unknown");
}

TEST_F(HomeCommands, AVoiceAssistantActionWithoutAnOperationIsRefusedBeforeAnythingIsJournaled) {
    auto command = request("echo-1", "kelvin", 3000);
    EXPECT_EQ(refusal(command), "Alexa does not expose that control for this device.");
    EXPECT_EQ(journal(command["requestId"]), Json());
    EXPECT_TRUE(commandRuntime->requests.empty());
    EXPECT_EQ(changes, 0);
}

TEST_F(HomeCommands, AFailedRouteGivesThePendingResultJournaledRecordedAndRefreshed) {
    commandRuntime->behaviours["cameras"].failure = "The device service could not complete this request.";
    auto native = request("tv-1", "power", true);
    native["confirmed"] = true;

    EXPECT_EQ(send(native), kPending);

    EXPECT_EQ(journal(native["requestId"])["result"], kPending);
    EXPECT_EQ(activityItems()[0]["status"], "outcome_unknown");
    EXPECT_TRUE(model->busy.empty());
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(refreshes, 1);
    // Its repeat sends nothing again.
    EXPECT_EQ(send(native), kPending);
    EXPECT_EQ(commandRuntime->requests.size(), 1u);
}

TEST_F(HomeCommands, AHubThatNeverAnswersEndsTheCommandAtTheLimit) {
    hubAnswer.reset();
    auto command = request("light-1", "power", true);
    auto outcome = begin(command);
    advance(HomeModel::kHubReplyLimit - 1s);
    EXPECT_FALSE(outcome->done);
    EXPECT_TRUE(model->busy.count("light-1"));

    advance(2s);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->result, kPending);
    EXPECT_EQ(journal(command["requestId"])["result"], kPending);
    EXPECT_TRUE(model->busy.empty());

    // The late reply changes nothing.
    answerHub(Json{{"ok", true}});
    EXPECT_EQ(journal(command["requestId"])["result"], kPending);
    EXPECT_EQ(activityItems().size(), 1u);
}

TEST_F(HomeCommands, FailedStoreWritesClearTheBusyMarkAndReportTheStoresError) {
    struct Case {
        const char* what;
        const char* trigger;
        Json journaled;  // the journal's result afterwards; null: none
        std::size_t activities;
        int changeCalls;
        std::size_t sent;
    } cases[] = {
        {"pending journal write",
         "CREATE TRIGGER refuse BEFORE INSERT ON records WHEN new.id LIKE 'command.%' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         Json(), 0, 0, 0},
        {"final journal write",
         "CREATE TRIGGER refuse BEFORE UPDATE ON records WHEN old.id LIKE 'command.%' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         kPending, 0, 2, 1},
        {"activity save",
         "CREATE TRIGGER refuse BEFORE INSERT ON records WHEN new.id = 'activity' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         kAcknowledged, 0, 2, 1},
    };
    for (const auto& c : cases) {
        execute(c.trigger);
        changes = 0;
        refreshes = 0;
        hubMessages.clear();
        auto command = request("light-1", "power", true);
        auto outcome = begin(command);
        ASSERT_TRUE(outcome->done) << c.what;
        ASSERT_TRUE(outcome->error) << c.what;
        EXPECT_THROW(std::rethrow_exception(outcome->error), orvello::HomeError) << c.what;
        auto stored = journal(command["requestId"]);
        EXPECT_EQ(stored.is_null() ? Json() : stored["result"], c.journaled) << c.what;
        EXPECT_EQ(activityItems().size(), c.activities) << c.what;
        EXPECT_EQ(changes, c.changeCalls) << c.what;
        EXPECT_EQ(hubMessages.size(), c.sent) << c.what;
        EXPECT_TRUE(model->busy.empty()) << c.what;
        drain();
        EXPECT_EQ(refreshes, 0) << c.what;
        execute("DROP TRIGGER refuse;");
    }
}

// What another connection to the store file reads: what is on disk.
Json onDisk(const fs::path& home, const std::string& id) {
    orvello::HomeDatabase other(home / HomeModel::kStoreFile);
    return other.read(id).value_or(Json());
}

TEST_F(HomeCommands, ThePendingRecordIsOnDiskBeforeTheDeviceIsAskedAndTheOutcomeLandsWithItsActivity) {
    auto command = request("light-1", "power", false);
    std::string journalId = "command." + command["requestId"].get<std::string>();
    std::vector<Json> seenByHub;
    model.reset();
    auto b = commandBuilders();
    b.hubCommand = [&](const Json&, brindle::DeviceHub::Reply reply) {
        seenByHub.push_back(onDisk(home, journalId));
        seenByHub.push_back(onDisk(home, "activity"));
        reply(Json{{"ok", true}});
    };
    model = HomeModel::create(io.get_executor(), home, std::move(b));
    model->devices = deviceList();

    EXPECT_EQ(send(command), kAcknowledged);

    ASSERT_EQ(seenByHub.size(), 2u);
    EXPECT_EQ(seenByHub[0]["result"], kPending);
    EXPECT_TRUE(seenByHub[1].is_null());
    EXPECT_EQ(onDisk(home, journalId)["result"], kAcknowledged);
    EXPECT_EQ(onDisk(home, "activity")["items"][0]["id"], command["requestId"]);
}

class CommandCommits : public CommandTest {
protected:
    // Runs the held commits and what they resume until nothing is left.
    void runCommits() {
        for (int round = 0; round < 10; ++round) {
            commitLoop.restart();
            auto ran = commitLoop.poll();
            drain();
            if (ran == 0) break;
        }
    }
};

TEST_F(CommandCommits, WhileThePendingRecordIsCommittedTheCommandHoldsItsRequestAndDeviceUnseen) {
    commitsHeld = true;
    buildWithDevices();
    auto command = request("light-1", "power", false);
    auto first = begin(command);
    ASSERT_FALSE(first->done);
    EXPECT_TRUE(hubMessages.empty());

    // Not committed yet: nothing shows, but the command already counts.
    EXPECT_EQ(journal(command["requestId"]), Json());
    EXPECT_TRUE(model->busy.empty());
    EXPECT_EQ(changes, 0);
    auto repeat = begin(command);
    ASSERT_TRUE(repeat->done);
    EXPECT_EQ(repeat->result, kPending);
    auto reused = begin(with(command, "value", true));
    ASSERT_TRUE(reused->done && reused->error);
    EXPECT_EQ(brindle::sentenceOf(reused->error), "This command identifier is already in use.");
    auto other = begin(request("light-1", "brightness", 10));
    ASSERT_TRUE(other->done && other->error);
    EXPECT_EQ(brindle::sentenceOf(other->error), "Wait for the current device request.");

    runCommits();
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->result, kAcknowledged);
    EXPECT_EQ(hubMessages.size(), 1u);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(journal(command["requestId"])["result"], kAcknowledged);
    EXPECT_EQ(activityItems().size(), 1u);
    // Released: the device takes its next command.
    auto next = begin(request("light-1", "brightness", 10));
    runCommits();
    EXPECT_EQ(next->result, kAcknowledged);
    model.reset();
}

TEST_F(CommandCommits, OnTheirOwnThreadTheCommitsKeepTheRoadAndItsGuarantees) {
    standardWriter = true;
    buildWithDevices();
    std::vector<Json> seenByHub;
    hubAnswer.reset();
    auto commands = {request("light-1", "power", false), request("ac-1", "power", true)};
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (const auto& command : commands) outcomes.push_back(begin(command));
    ASSERT_TRUE(testsupport::runUntil(io, [&] { return heldReplies.size() == 2; })) << "the hub was not asked twice";
    for (const auto& command : commands)
        EXPECT_EQ(onDisk(home, "command." + command["requestId"].get<std::string>())["result"], kPending);
    EXPECT_EQ(model->busy.size(), 2u);

    answerHub(Json{{"ok", true}});
    answerHub(Json{{"error", "The unit is off."}});
    ASSERT_TRUE(testsupport::runUntil(io, [&] { return outcomes[0]->done && outcomes[1]->done; }))
        << "the commands did not end";
    EXPECT_EQ(outcomes[0]->result, kAcknowledged);
    EXPECT_EQ(outcomes[1]->result, (Json{{"status", "failed"}, {"message", "The unit is off."}}));
    EXPECT_TRUE(model->busy.empty());
    auto items = activityItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["status"], "failed");
    EXPECT_EQ(items[1]["status"], "adapter_acknowledged");
    model.reset();
}

}  // namespace
}  // namespace modeltest
