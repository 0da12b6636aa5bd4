// The camera helper and a Fire TV over ADB: the fake device of the test tree
// (checked first with Debian's adb client), in a namespace of its own at
// 10.231.9.12, enrolled, approved once, controlled, and bad peers.
#include <regex>

#include "tests/helper/end_to_end/helper_fixture.h"

namespace {

using namespace helpertest;

constexpr const char* kFireTvAddress = "10.231.9.12";

class FireTvTest : public ::testing::Test {
protected:
    Json device(Helper& helper, const std::string& id) { return snapshotDevice(helper, "id", id); }
    Answer command(Helper& helper, const std::string& id, const std::string& action, const Json& value) {
        return sendCommand(helper, id, action, value);
    }

    testsupport::TempDir temp;
    fs::path folder = temp / "cameras";
    std::string key = newKey();
};

TEST_F(FireTvTest, TheFakeFireTvAnswersDebiansAdbClient) {
    if (!testsupport::enterPrivateNetwork()) return;
    FakeFireTv fireTv("accept", temp / "adb.log");
    testsupport::EnvChanges env = {{"HOME", (temp / "home").string()}, {"ANDROID_ADB_SERVER_PORT", "5038"}};
    fs::create_directories(temp / "home");
    std::string serial = std::string(kFireTvAddress) + ":5555";
    auto connected = testsupport::runProcess({"/usr/bin/adb", "connect", serial}, env, 60s);
    EXPECT_EQ(connected.exitCode, 0) << connected.out << connected.err;
    auto echoed =
        testsupport::runProcess({"/usr/bin/adb", "-s", serial, "wait-for-device", "shell", "echo", "hello"}, env, 60s);
    EXPECT_EQ(echoed.exitCode, 0) << echoed.out << echoed.err;
    EXPECT_EQ(echoed.out, "hello\n");
    testsupport::runProcess({"/usr/bin/adb", "kill-server"}, env, 30s);
    EXPECT_EQ(fireTv.events("auth"), (std::vector<std::string>{"unknown-signature", "key-offered", "key-accepted"}));
    EXPECT_EQ(fireTv.events("shell"), (std::vector<std::string>{"echo hello"}));
}

TEST_F(FireTvTest, AsksForApprovalOnceThenUsesItsSavedKeyAndSendsControlsAsShellCommands) {
    if (!testsupport::enterPrivateNetwork()) return;
    FakeFireTv fireTv("accept", temp / "firetv.log");
    std::string id;
    {
        Helper helper(folder, key);
        ASSERT_TRUE(helper.start());
        Answer added = helper.post("/native/firetv", {{"ip", kFireTvAddress}, {"name", "Bedroom Fire TV"}});
        ASSERT_EQ(added.status, 200u) << added.raw;
        EXPECT_EQ(added.body["connected"], true) << added.raw;
        id = json::text(added.body, "id").value_or("");
        EXPECT_TRUE(std::regex_match(id, std::regex("^firetv_[a-f0-9]{16}$"))) << id;
        EXPECT_EQ(fireTv.events("auth").front(), "unknown-signature");
        EXPECT_EQ(fireTv.count("auth", "key-offered"), 1);

        Answer snapshot = helper.get("/native/snapshot");
        EXPECT_EQ(snapshot.body["fireTvConfigured"], true);
        Json tv = device(helper, id);
        EXPECT_EQ(tv["provider"], "firetv");
        EXPECT_EQ(tv["available"], true);
        EXPECT_EQ(tv["name"], "Bedroom Fire TV");
        EXPECT_EQ(tv["state"], (Json{{"power", true}, {"app", "com.amazon.tv.launcher"}}));
        EXPECT_EQ(tv["capabilities"]["app"]["choices"], (Json{"com.netflix.ninja", "com.amazon.firetv.youtube"}));

        struct Step {
            const char* action;
            Json value;
            std::string shell;
        };
        std::vector<Step> steps = {
            {"key", "select", "input keyevent 23"},
            {"key", "back", "input keyevent 4"},
            {"volume", "up", "input keyevent 24"},
            {"media", "playPause", "input keyevent 85"},
            {"app", "com.netflix.ninja", "monkey -p com.netflix.ninja -c android.intent.category.LAUNCHER 1"},
            {"power", false, "input keyevent 223"},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.action);
            Answer result = command(helper, id, step.action, step.value);
            EXPECT_EQ(result.status, 200u) << result.raw;
            EXPECT_EQ(result.body["status"], "adapter_acknowledged") << result.raw;
            EXPECT_EQ(fireTv.events("shell").back(), step.shell);
        }
        EXPECT_EQ(device(helper, id)["state"], (Json{{"power", false}, {"app", "com.netflix.ninja"}}));

        // What the device does not take never reaches its shell.
        auto shells = fireTv.events("shell").size();
        for (auto [action, value] : std::vector<std::pair<std::string, Json>>{
                 {"app", "com.netflix.ninja; reboot"}, {"app", "com.other"}, {"key", "reboot"}, {"power", "on"}}) {
            SCOPED_TRACE(action + " " + value.dump());
            Answer refused = command(helper, id, action, value);
            EXPECT_EQ(refusalOf(refused), "The Fire TV does not take that control or value.") << refused.raw;
        }
        EXPECT_EQ(fireTv.events("shell").size(), shells);
        EXPECT_EQ(helper.stop(), 0);
    }
    // The next run connects with the saved key: no new prompt.
    Helper again(folder, key);
    ASSERT_TRUE(again.start());
    auto offered = fireTv.count("auth", "key-offered");
    Answer retried = again.post("/native/firetv/" + id + "/connect", Json::object());
    EXPECT_EQ(retried.status, 200u) << retried.raw;
    EXPECT_EQ(retried.body["connected"], true) << retried.raw;
    EXPECT_EQ(fireTv.events("auth").back(), "signed");
    EXPECT_EQ(fireTv.count("auth", "key-offered"), offered);
    EXPECT_EQ(command(again, id, "power", true).body["status"], "adapter_acknowledged");
    EXPECT_EQ(fireTv.events("shell").back(), "input keyevent 224");

    Answer removed = again.call("DELETE", "/native/firetv/" + id);
    EXPECT_EQ(removed.status, 200u) << removed.raw;
    EXPECT_EQ(again.get("/native/snapshot").body["fireTvConfigured"], false);
    EXPECT_EQ(refusalOf(command(again, id, "power", true)), "No Fire TV with that id is enrolled.");
    EXPECT_EQ(again.stop(), 0);
}

// A Fire TV whose handshake answers at once and whose shell answers each
// command 3 s, then 7 s late: its connect answers it connected, the snapshot
// lists it available with its state, and a command to it is acknowledged,
// each within what the application waits for it.
TEST_F(FireTvTest, ASlowShellWithinTheDeadlinesReadsConnectedAndAvailable) {
    if (!testsupport::enterPrivateNetwork()) return;
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    for (auto delay : {3000ms, 7000ms}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms a command");
        FakeFireTv slow("accept", temp / ("slow-" + std::to_string(delay.count()) + ".log"), delay);
        // Added (its user approves the key), then connected again with the
        // key it knows.
        Answer added = helper.call("POST", "/native/firetv", json::dump(Json{{"ip", kFireTvAddress}}), {}, {}, 45s);
        ASSERT_EQ(added.status, 200u) << added.raw;
        const std::string id = json::text(added.body, "id").value_or("");
        Answer connected =
            helper.call("POST", "/native/firetv/" + id + "/connect", json::dump(Json::object()), {}, {}, 45s);
        EXPECT_EQ(connected.status, 200u) << connected.raw;
        EXPECT_EQ(connected.body["connected"], true) << connected.raw;
        Answer snapshot = helper.call("GET", "/native/snapshot", {}, {}, {}, 25s);
        ASSERT_EQ(snapshot.status, 200u) << snapshot.raw;
        Json tv;
        for (const Json& item : snapshot.body["devices"])
            if (item["id"] == id) tv = item;
        EXPECT_EQ(tv["available"], true) << tv;
        EXPECT_EQ(tv["state"], (Json{{"power", true}, {"app", "com.amazon.tv.launcher"}})) << tv;
        Answer command =
            helper.call("POST", "/native/commands",
                        json::dump(Json{{"deviceId", id}, {"action", "power"}, {"value", true}}), {}, {}, 20s);
        EXPECT_EQ(command.body["status"], "adapter_acknowledged") << command.raw;
    }
    EXPECT_EQ(helper.stop(), 0);
}

TEST_F(FireTvTest, AnUnapprovedDeviceOrABadPeerAnswersASentenceAndTheHelperKeepsServing) {
    if (!testsupport::enterPrivateNetwork()) return;
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    struct Case {
        const char* mode;  // the fake's; empty: nothing at the address
        unsigned status;
        std::string inSentence;
        bool kept;
    };
    std::vector<Case> cases = {
        {"garbage", 502, "does not speak ADB", false},
        {"oversized", 502, "does not speak ADB", false},
        {"", 409, "does not answer", false},
        {"chatter", 504, "did not answer in time", false},
        {"ignore", 200, "Accept the prompt on the television", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::optional<FakeFireTv> fireTv;
        if (*c.mode) fireTv.emplace(c.mode, temp / (std::string(c.mode) + ".log"));
        Answer added = helper.post("/native/firetv", {{"ip", kFireTvAddress}});
        EXPECT_EQ(added.status, c.status) << added.raw;
        auto sentence = json::text(added.body, c.kept ? "message" : "detail").value_or("");
        EXPECT_NE(sentence.find(c.inSentence), std::string::npos) << added.raw;
        if (c.kept) {
            EXPECT_EQ(added.body["connected"], false);
        }
        Answer snapshot = helper.get("/native/snapshot");
        EXPECT_EQ(snapshot.status, 200u);
        EXPECT_EQ(snapshot.body["fireTvConfigured"], c.kept);
        EXPECT_EQ(helper.get("/health").status, 200u);
    }
    EXPECT_EQ(helper.get("/v1/cameras").status, 200u);
    EXPECT_EQ(helper.stop(), 0);
}

TEST_F(FireTvTest, DevicesThatKeepTalkingHoldNoRouteAndTheSnapshotShowsThemWithinItsTime) {
    if (!testsupport::enterPrivateNetwork()) return;
    // A Fire TV whose commands never end (it keeps sending valid packets)
    // and an LG television that answers every request late.
    FakeFireTv fireTv("endless", temp / "endless.log");
    FakeTelevision television(peerNamespace(), "slow", temp / "slow.log");
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    // What the application waits for one request, and for a pairing route
    // (adding a Fire TV, pairing the LG television).
    constexpr auto kApplicationWait = 20s, kPairingWait = 45s;

    Answer paired = helper.call("POST", "/native/lg", json::dump(Json{{"ip", "10.231.9.11"}}), {}, {}, kPairingWait);
    ASSERT_EQ(paired.status, 200u) << paired.raw;
    // Its read runs until the add's deadline, which comes before the
    // application stops waiting.
    Answer added =
        helper.call("POST", "/native/firetv", json::dump(Json{{"ip", kFireTvAddress}}), {}, {}, kPairingWait);
    ASSERT_EQ(added.status, 200u) << added.raw;
    EXPECT_EQ(added.body["connected"], false) << "its handshake alone does not make it connected";
    EXPECT_EQ(added.body["message"], "The Fire TV did not answer in time.") << added.raw;
    std::string id = json::text(added.body, "id").value_or("");
    EXPECT_FALSE(fireTv.events("shell").empty()) << "a command was tried";

    // Both are read at once, each within its own time: the snapshot answers
    // within the application's wait, the Fire TV shown unavailable with its
    // sentence and the television as switched off.
    Answer snapshot = helper.call("GET", "/native/snapshot", {}, {}, {}, kApplicationWait);
    ASSERT_EQ(snapshot.status, 200u) << "the snapshot did not answer within " << kApplicationWait.count() << " s";
    EXPECT_EQ(snapshot.body["fireTvConfigured"], true);
    EXPECT_EQ(snapshot.body["lgConnected"], true);
    Json tv, lg;
    for (const Json& item : snapshot.body["devices"]) {
        if (item["id"] == id) tv = item;
        if (item["provider"] == "lg") lg = item;
    }
    EXPECT_EQ(tv["available"], false) << tv;
    EXPECT_EQ(tv["message"], "The Fire TV did not answer in time.");
    EXPECT_EQ(tv["capabilities"], (Json{{"power", {{"type", "boolean"}}}}));
    EXPECT_EQ(lg["state"], (Json{{"power", false}})) << lg;

    // A command ends at its deadline too.
    Answer command =
        helper.call("POST", "/native/commands",
                    json::dump(Json{{"deviceId", id}, {"action", "power"}, {"value", true}}), {}, {}, kApplicationWait);
    EXPECT_EQ(command.status, 504u) << command.raw;
    EXPECT_EQ(helper.get("/health").status, 200u);
    EXPECT_EQ(helper.stop(), 0);
}

}  // namespace
