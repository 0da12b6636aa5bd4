// The Fire TV and LG television routes against the fake televisions on
// loopback, in virtual time: each route ends by its one deadline however
// slowly the television answers each step, and says what happened.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <set>

#include "helper/camera_sources.h"
#include "helper/fire_tv.h"
#include "helper/lg_television.h"
#include "helper/request_error.h"
#include "helper/wiz_lights.h"
#include "tests/fakes/fake_fire_tv.h"
#include "tests/fakes/fake_lg_tv.h"
#include "tests/support/name_table.h"
#include "tests/support/test_support.h"

namespace {

using brindle::Clock;
using brindle::Json;
using brindle::Task;
using namespace orvello::helper;
using namespace std::chrono_literals;

// How one route ended, and when.
struct Ending {
    bool ended = false;
    std::optional<Json> answer;
    int status = 0;  // of a refusal
    std::string sentence;
    Clock::duration took{};
};

// Starts `route`; its ending fills in when it ends.
std::shared_ptr<Ending> startRoute(boost::asio::io_context& io, Task<Json> route) {
    auto ending = std::make_shared<Ending>();
    brindle::spawn(io.get_executor(),
                   [](Task<Json> route, std::shared_ptr<Ending> ending, Clock::time_point started) -> Task<void> {
                       try {
                           ending->answer = co_await std::move(route);
                       } catch (const RequestError& error) {
                           ending->status = error.status();
                           ending->sentence = error.what();
                       }
                       ending->took = Clock::now() - started;
                       ending->ended = true;
                   }(std::move(route), ending, Clock::now()));
    return ending;
}

// Moves virtual time on until `ending` is there (within two minutes).
Ending finish(boost::asio::io_context& io, const std::shared_ptr<Ending>& ending) {
    auto started = Clock::now();
    while (!ending->ended && Clock::now() - started < 120s) testsupport::advance(io, 50ms);
    EXPECT_TRUE(ending->ended) << "the route did not end within two minutes";
    return *ending;
}

// Runs `route` in virtual time until it ends (within two minutes of it).
Ending runRoute(boost::asio::io_context& io, Task<Json> route) { return finish(io, startRoute(io, std::move(route))); }

// The snapshot's Fire TV records as one answer: {"devices": [...]}.
Task<Json> fireTvSnapshot(FireTvDevices& devices) {
    Json list = Json::array();
    for (auto& record : co_await devices.records()) list.push_back(std::move(record));
    co_return Json{{"devices", std::move(list)}};
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A command that ended by `limit`: acknowledged (`status` 0) or refused with
// `status` and `sentence`.
void expectCommandEnding(const Ending& ending, Clock::duration limit, int status, const std::string& sentence) {
    EXPECT_LE(seconds(ending.took), seconds(limit)) << "the command ran past its deadline";
    EXPECT_EQ(ending.status, status) << ending.sentence;
    if (status != 0) {
        EXPECT_EQ(ending.sentence, sentence);
    } else if (ending.answer) {
        EXPECT_EQ((*ending.answer)["status"], "adapter_acknowledged");
    }
}

class TelevisionRoutesTest : public ::testing::Test {
protected:
    testsupport::VirtualClock clock;
    boost::asio::io_context io;
};

TEST_F(TelevisionRoutesTest, AFireTvAddWaitsForItsUserWhileItsOneDeadlineAllowsAndEndsByItThoughEachStepIsSlow) {
    const FireTvSettings limits;
    const std::string approval =
        "The Fire TV asks whether to allow this computer. Accept the prompt on the television (choose \"Always "
        "allow\"), then choose Retry.";
    struct Case {
        const char* what;
        fakes::FireTvBehaviour behaviour;
        bool connected;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"approved after 17 s, each command answered in 2.5 s",
         {.approvalDelay = 17s, .commandDelay = 2500ms},
         true,
         std::nullopt},
        // The handshake, the approval and the read share the add's 30 s:
        // approved at 24.8 s, read whole by 28.7 s.
        {"approved after 17 s, every step answered in 3.9 s",
         {.approvalDelay = 17s, .handshakeDelay = 3900ms, .commandDelay = 3900ms},
         true,
         std::nullopt},
        // The approval is waited for as long as the add's 30 s allow.
        {"approved after 25 s", {.approvalDelay = 25s}, true, std::nullopt},
        {"approved after 29.5 s, each command answered in 400 ms",
         {.approvalDelay = 29500ms, .commandDelay = 400ms},
         true,
         std::nullopt},
        {"never approved", {.mode = "ignore"}, false, approval},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeFireTvDevice television(io.get_executor(), c.behaviour);
        FireTvDevices devices(io.get_executor(), [] {});
        auto added = runRoute(io, devices.add(Json{{"ip", "127.0.0.1"}, {"port", television.port()}}));
        ASSERT_TRUE(added.answer) << added.sentence;
        EXPECT_LE(seconds(added.took), seconds(limits.pairWait)) << "the add ran past its deadline";
        EXPECT_EQ((*added.answer)["connected"], c.connected) << *added.answer;
        EXPECT_EQ(brindle::json::text(*added.answer, "message"), c.message);
        EXPECT_EQ((*added.answer)["device"]["available"], c.connected);
        if (c.connected) {
            EXPECT_EQ(television.events("auth").back(), "key-accepted") << "read over the approved connection";
            EXPECT_EQ((*added.answer)["device"]["state"]["power"], true) << "its read began";
        } else {
            EXPECT_GE(seconds(added.took), seconds(limits.pairWait) - 0.1) << "it stopped waiting for its user early";
        }
    }
}

TEST_F(TelevisionRoutesTest, AFireTvApprovedLateIsConnectedWithWhatItsReadReachedAndTheNextSnapshotReadsTheRest) {
    // The prompt is accepted at 27.8 s, when the add's time leaves its read
    // no room for its commands, which would answer at 31.7 s.
    fakes::FakeFireTvDevice television(io.get_executor(),
                                       {.approvalDelay = 20s, .handshakeDelay = 3900ms, .commandDelay = 3900ms});
    FireTvDevices devices(io.get_executor(), [] {});
    auto added = runRoute(io, devices.add(Json{{"ip", "127.0.0.1"}, {"port", television.port()}}));
    ASSERT_TRUE(added.answer) << added.sentence;
    EXPECT_LE(seconds(added.took), seconds(FireTvSettings{}.pairWait));
    EXPECT_EQ((*added.answer)["connected"], true) << *added.answer;
    Json record = (*added.answer)["device"];
    EXPECT_EQ(record["state"], Json::object()) << "nothing was read yet";
    EXPECT_EQ(record["capabilities"]["app"]["choices"], Json::array()) << "the apps were not listed yet";
    EXPECT_TRUE(record["capabilities"].contains("key"));
    EXPECT_EQ(television.events("shell").size(), 3u) << "its commands were asked side by side";

    television.behaviour().handshakeDelay = 0s;
    television.behaviour().commandDelay = 0s;
    auto snapshot = runRoute(io, fireTvSnapshot(devices));
    ASSERT_TRUE(snapshot.answer);
    ASSERT_EQ((*snapshot.answer)["devices"].size(), 1u);
    Json read = (*snapshot.answer)["devices"][0];
    EXPECT_EQ(read["available"], true);
    EXPECT_EQ(read["state"], (Json{{"power", true}, {"app", "com.amazon.tv.launcher"}}));
    EXPECT_EQ(read["capabilities"]["app"]["choices"], (Json{"com.netflix.ninja", "com.amazon.firetv.youtube"}));
}

// A Fire TV whose handshake answers at once and whose shell answers each
// command seconds late, each within its operation's time though not all of
// them one after another: connected again, read available by a snapshot
// with its state and apps, and its command acknowledged.
TEST_F(TelevisionRoutesTest, AFireTvWhoseShellAnswersEachCommandLateWithinTheDeadlineReadsConnectedAndAvailable) {
    const FireTvSettings limits;
    for (auto delay : {3s, 7s}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " s a command");
        fakes::FakeFireTvDevice television(io.get_executor(), {});
        FireTvDevices devices(io.get_executor(), [] {});
        auto added = runRoute(io, devices.add(Json{{"ip", "127.0.0.1"}, {"port", television.port()}}));
        ASSERT_TRUE(added.answer) << added.sentence;
        const std::string id = (*added.answer)["id"];
        television.behaviour().commandDelay = delay;

        auto connected = runRoute(io, devices.connect(id));
        ASSERT_TRUE(connected.answer) << connected.sentence;
        EXPECT_EQ((*connected.answer)["connected"], true) << *connected.answer;
        EXPECT_FALSE(connected.answer->contains("message")) << *connected.answer;
        EXPECT_LE(seconds(connected.took), seconds(limits.pairWait));

        auto snapshot = runRoute(io, fireTvSnapshot(devices));
        ASSERT_TRUE(snapshot.answer);
        EXPECT_LE(seconds(snapshot.took), seconds(limits.recordWait)) << "the snapshot ran past its deadline";
        ASSERT_EQ((*snapshot.answer)["devices"].size(), 1u);
        Json read = (*snapshot.answer)["devices"][0];
        EXPECT_EQ(read["available"], true) << read;
        EXPECT_FALSE(read.contains("message")) << read;
        EXPECT_EQ(read["state"], (Json{{"power", true}, {"app", "com.amazon.tv.launcher"}}));
        EXPECT_EQ(read["capabilities"]["app"]["choices"], (Json{"com.netflix.ninja", "com.amazon.firetv.youtube"}));

        auto command = runRoute(io, devices.command(id, "power", false));
        expectCommandEnding(command, limits.commandWait, 0, "");
    }
}

TEST_F(TelevisionRoutesTest, AFireTvIsListedOnlyWhileEnrolledNotDuringAFailingAddNorOnceRemovedWhileRead) {
    // Every answer of its handshake comes 16 s late: its second comes past
    // the add's 30 s, so the add fails; a snapshot taken meanwhile does not
    // list it.
    fakes::FakeFireTvDevice sluggish(io.get_executor(), {.handshakeDelay = 16s});
    FireTvDevices devices(io.get_executor(), [] {});
    const Json body = {{"ip", "127.0.0.1"}, {"port", sluggish.port()}};  // read once the add runs
    auto adding = startRoute(io, devices.add(body));
    testsupport::advance(io, 3s);
    ASSERT_FALSE(adding->ended);
    EXPECT_FALSE(devices.configured()) << "enrolled before its handshake ended";
    auto during = runRoute(io, fireTvSnapshot(devices));
    ASSERT_TRUE(during.answer);
    EXPECT_EQ((*during.answer)["devices"], Json::array()) << "listed during its handshake";
    auto failed = finish(io, adding);
    EXPECT_EQ(failed.status, 504);
    EXPECT_EQ(failed.sentence, "The Fire TV did not answer in time.");
    EXPECT_FALSE(devices.configured());
    EXPECT_EQ(devices.saved()["devices"], Json::array());

    // A device removed while a snapshot reads it is not in that snapshot.
    fakes::FakeFireTvDevice television(io.get_executor(), {});
    auto added = runRoute(io, devices.add(Json{{"ip", "127.0.0.1"}, {"port", television.port()}}));
    ASSERT_TRUE(added.answer) << added.sentence;
    std::string id = (*added.answer)["id"];
    television.behaviour().commandDelay = 2s;
    auto reading = startRoute(io, fireTvSnapshot(devices));
    testsupport::advance(io, 1s);
    ASSERT_FALSE(reading->ended);
    EXPECT_EQ(devices.remove(id)["removed"], true);
    auto read = finish(io, reading);
    ASSERT_TRUE(read.answer);
    EXPECT_EQ((*read.answer)["devices"], Json::array()) << "a removed device was listed again";
}

// The four kinds whose add takes a name, each against its fake device on
// loopback.
class DeviceNamesTest : public TelevisionRoutesTest {
protected:
    struct Kind {
        const char* what;
        std::string noun;                      // of its sentences: "Enter a <noun> name …"
        std::optional<std::string> blankName;  // what a blank name becomes; none: refused
        std::function<Task<Json>(Json)> add;   // with this "name"
        std::function<std::size_t()> heard;    // how much its device has heard so far
        bool asksDevice = true;                // once the name passes
    };

    DeviceNamesTest() {
        lgSettings.plainPort = lgTelevision.plainPort();
        lgSettings.securePort = lgTelevision.securePort();
    }

    std::vector<Kind> kinds() {
        return {
            {"a Fire TV", "device", std::nullopt,
             [this](Json name) -> Task<Json> {
                 FireTvDevices devices(io.get_executor(), [] {});
                 co_return co_await devices.add(Json{{"ip", "127.0.0.1"}, {"port", fireTv.port()}, {"name", name}});
             },
             [this] { return fireTv.events("auth").size() + fireTv.events("shell").size(); }},
            {"an LG television", "television", std::nullopt,
             [this](Json name) -> Task<Json> {
                 LgTelevision lg(
                     io.get_executor(), [] {}, lgSettings);
                 co_return co_await lg.connect(Json{{"ip", "127.0.0.1"}, {"name", name}});
             },
             [this] { return lgTelevision.messages().size(); }},
            // No light answers there: a name that passes is followed by
            // asking the light, which ends in its own sentence.
            {"a WiZ light", "light", std::string(),
             [this](Json name) -> Task<Json> {
                 WizLights lights(io.get_executor(), [] {});
                 co_return co_await lights.add(Json{{"ip", "127.0.0.1"}, {"name", name}});
             },
             [] { return std::size_t{0}; }},
            // The camera as its add reads it, before the camera is asked.
            {"a camera", "camera", "Camera 127.0.0.1",
             [](Json name) -> Task<Json> {
                 Camera camera = cameraFromRequest(Json{{"ip", "127.0.0.1"}, {"name", name}});
                 co_return Json{{"device", {{"name", camera.name}}}};
             },
             [] { return std::size_t{0}; }, false},
        };
    }

    fakes::FakeFireTvDevice fireTv{io.get_executor(), {}};
    fakes::FakeLgTelevision lgTelevision{io.get_executor(), {.pairing = "accept"}};
    LgSettings lgSettings;
};

// The shared table of names (lengths counted as a person counts characters,
// whatever their bytes) and the one name that is no text. A device is asked
// only for a name that passes, so every row goes through the camera's add,
// which asks none; each kind that asks its device takes every name refused
// and those kept without their blanks around.
TEST_F(DeviceNamesTest, ANameIsTrimmedAndOneTheRuleRefusesGetsItsSentenceBeforeTheDeviceIsAsked) {
    const auto table = testsupport::nameTable();
    ASSERT_GE(table.rows.size(), 77u) << "the table of names was not read";
    for (const auto& kind : kinds()) {
        for (const auto& row : table.rows) {
            if (kind.asksDevice && row.kept == row.text) continue;
            SCOPED_TRACE(std::string(kind.what) + ", " + row.what);
            const std::size_t heard = kind.heard();
            auto ending = runRoute(io, kind.add(row.text));
            std::string refusal;
            if (!row.kept && (row.fault != "blank" || !kind.blankName))
                refusal = table.sentence(row.fault, kind.noun + " name");
            if (!refusal.empty()) {
                EXPECT_EQ(ending.status, 400);
                EXPECT_EQ(ending.sentence, refusal);
                EXPECT_EQ(kind.heard(), heard) << "the device was asked";
                continue;
            }
            EXPECT_NE(ending.status, 400) << ending.sentence;
            std::string name = row.kept ? *row.kept : *kind.blankName;
            if (ending.answer) EXPECT_EQ((*ending.answer)["device"]["name"], name) << *ending.answer;
        }
        SCOPED_TRACE(std::string(kind.what) + ", a number");
        const std::size_t heard = kind.heard();
        auto ending = runRoute(io, kind.add(7));
        EXPECT_EQ(ending.status, 400);
        EXPECT_EQ(ending.sentence, "Enter the " + kind.noun + " name as text.");
        EXPECT_EQ(kind.heard(), heard) << "the device was asked";
    }
}

TEST_F(TelevisionRoutesTest, AFireTvCommandEndsByItsOneDeadlineHoweverSlowlyEachStepIsAnswered) {
    const FireTvSettings limits;
    fakes::FakeFireTvDevice television(io.get_executor(), {});
    FireTvDevices devices(io.get_executor(), [] {});
    auto added = runRoute(io, devices.add(Json{{"ip", "127.0.0.1"}, {"port", television.port()}}));
    ASSERT_TRUE(added.answer) << added.sentence;
    ASSERT_EQ((*added.answer)["connected"], true) << *added.answer;
    std::string id = (*added.answer)["id"];
    // After a restart the device's apps are not known yet: launching one
    // lists them first, on the same connection.
    FireTvDevices restarted(io.get_executor(), [] {});
    restarted.load(devices.saved());

    struct Case {
        const char* what;
        FireTvDevices& devices;
        const char* action;
        Json value;
        Clock::duration delay;  // before each answer of the handshake and each command
        int status;             // 0: acknowledged
    };
    const Case cases[] = {
        {"power, answered in time", devices, "power", true, 2s, 0},
        // Handshake (two answers) and command each within 8 s; together
        // past the command's deadline.
        {"power, each step late", devices, "power", false, 3900ms, 504},
        {"an app whose list is read first, each step late", restarted, "app", "com.netflix.ninja", 3900ms, 504},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        television.behaviour().handshakeDelay = c.delay;
        television.behaviour().commandDelay = c.delay;
        expectCommandEnding(runRoute(io, c.devices.command(id, c.action, c.value)), limits.commandWait, c.status,
                            "The Fire TV did not answer in time.");
    }
}

class LgRoutesTest : public TelevisionRoutesTest {
protected:
    LgSettings settingsFor(const fakes::FakeLgTelevision& television) {
        LgSettings settings;
        settings.plainPort = television.plainPort();
        settings.securePort = television.securePort();
        return settings;
    }
    static Task<Json> pair(LgTelevision& lg) { co_return co_await lg.connect(Json{{"ip", "127.0.0.1"}}); }
};

TEST_F(LgRoutesTest, APairingEndsByItsOneDeadlineThoughItsPromptIsAcceptedLateAndEachAnswerIsSlow) {
    const LgSettings limits;
    struct Case {
        const char* what;
        Clock::duration answerDelay;
        Json state;  // of the paired television's record
    };
    const Case cases[] = {
        {"each answer in 1.5 s", 1500ms, Json{{"power", true}, {"volume", 12}, {"mute", false}}},
        // Paired, but its read runs into the pairing's deadline: listed
        // switched off.
        {"each answer in 7.9 s", 7900ms, Json{{"power", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeLgTelevision television(io.get_executor(),
                                           {.pairing = "accept", .promptDelay = 17s, .answerDelay = c.answerDelay});
        LgTelevision lg(
            io.get_executor(), [] {}, settingsFor(television));
        auto paired = runRoute(io, pair(lg));
        ASSERT_TRUE(paired.answer) << paired.sentence;
        EXPECT_LE(seconds(paired.took), seconds(limits.pairWait)) << "the pairing ran past its deadline";
        EXPECT_EQ((*paired.answer)["connected"], true);
        Json state = (*paired.answer)["device"]["state"];
        for (const auto& [key, value] : c.state.items()) EXPECT_EQ(state[key], value) << key << " in " << state;
        EXPECT_TRUE(lg.paired());
    }
}

TEST_F(LgRoutesTest, ACommandEndsByItsOneDeadlineHoweverSlowlyEachRequestIsAnswered) {
    const LgSettings limits;
    fakes::FakeLgTelevision television(io.get_executor(), {.pairing = "accept"});
    LgTelevision lg(
        io.get_executor(), [] {}, settingsFor(television));
    auto paired = runRoute(io, pair(lg));
    ASSERT_TRUE(paired.answer) << paired.sentence;
    std::string id = (*paired.answer)["device"]["id"];
    // After a restart the inputs are not known yet: switching one lists
    // them first, on the same connection.
    LgTelevision restarted(
        io.get_executor(), [] {}, settingsFor(television));
    restarted.load(lg.saved());

    struct Case {
        const char* what;
        LgTelevision& television;
        const char* action;
        Json value;
        int status;  // 0: acknowledged
    };
    const Case cases[] = {
        {"the volume, one request", lg, "volume", 30, 0},
        // Three requests, each within 8 s; together past the command's
        // deadline.
        {"an input whose list is read first", restarted, "input", "HDMI_2", 504},
    };
    television.options().answerDelay = 3900ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectCommandEnding(runRoute(io, c.television.command(id, c.action, c.value)), limits.commandWait, c.status,
                            "The LG television did not answer in time.");
    }
}

TEST_F(LgRoutesTest, TheControlsATelevisionNeverReportsAreMarkedSoInItsRecordAndNoOthers) {
    fakes::FakeFireTvDevice fireTv(io.get_executor(), {});
    FireTvDevices fireTvs(io.get_executor(), [] {});
    auto added = runRoute(io, fireTvs.add(Json{{"ip", "127.0.0.1"}, {"port", fireTv.port()}}));
    ASSERT_TRUE(added.answer) << added.sentence;
    fakes::FakeLgTelevision television(io.get_executor(), {.pairing = "accept"});
    LgTelevision lg(
        io.get_executor(), [] {}, settingsFor(television));
    auto paired = runRoute(io, pair(lg));
    ASSERT_TRUE(paired.answer) << paired.sentence;

    // A press leaves nothing in the state to read back; the rest can be
    // reported, though at times they are not (an input, an app).
    struct Case {
        const char* television;
        Json capabilities;
        std::set<std::string> presses;
    };
    const Case cases[] = {
        {"Fire TV", (*added.answer)["device"]["capabilities"], {"key", "volume", "media"}},
        {"LG", (*paired.answer)["device"]["capabilities"], {"media"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.television);
        ASSERT_TRUE(c.capabilities.is_object());
        EXPECT_TRUE(c.capabilities.contains("power"));
        EXPECT_TRUE(c.capabilities.contains("app"));
        for (const auto& [action, descriptor] : c.capabilities.items()) {
            if (c.presses.count(action))
                EXPECT_EQ(descriptor.value("reported", Json()), false) << action;
            else
                EXPECT_FALSE(descriptor.contains("reported")) << action;
        }
        for (const auto& press : c.presses) EXPECT_TRUE(c.capabilities.contains(press)) << press;
    }
}

TEST_F(LgRoutesTest, ATelevisionShowingAnotherCertificateIsRefusedUntilThePersonPairsItAgainThroughItsPrompt) {
    const std::string otherCertificate =
        "The LG television at that address shows another certificate than when it was paired. If the television was "
        "replaced or reset, enter its address on the LG television card in Connections and choose Pair.";
    const std::string refusedPairing =
        "The LG television refused the pairing. Try again and accept the prompt on the television.";
    auto read = [](LgTelevision& lg) -> Task<Json> { co_return (co_await lg.records()).at(0); };
    auto offeredKey = [](const fakes::FakeLgTelevision& television) {
        Json last;
        for (const Json& message : television.messages())
            if (message["type"] == "register") last = message["payload"]["client-key"];
        return last;
    };
    struct Case {
        const char* what;
        bool forgetKeys;  // a set that no longer knows the key it gave
    };
    const Case cases[] = {{"a renewed certificate", false}, {"a reset or replaced television", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeLgTelevision television(io.get_executor(), {.pairing = "accept"});
        LgTelevision lg(
            io.get_executor(), [] {}, settingsFor(television));
        auto paired = runRoute(io, pair(lg));
        ASSERT_TRUE(paired.answer) << paired.sentence;
        std::string id = (*paired.answer)["device"]["id"];
        const Json pinned = lg.saved();
        EXPECT_EQ(pinned["certificate"], television.certificateSha256());

        television.renewCertificate(c.forgetKeys);
        // Reconnections refuse it, naming the step that works: the read
        // lists it as not available (it answers: it is not switched off)
        // and says why, a command is refused.
        auto snapshot = runRoute(io, read(lg));
        ASSERT_TRUE(snapshot.answer) << snapshot.sentence;
        EXPECT_EQ((*snapshot.answer)["available"], false);
        EXPECT_EQ((*snapshot.answer)["message"], otherCertificate);
        EXPECT_EQ((*snapshot.answer)["state"], Json::object());
        EXPECT_EQ(lg.problem(), otherCertificate);
        auto refusedCommand = runRoute(io, lg.command(id, "volume", 30));
        EXPECT_EQ(refusedCommand.status, 422);
        EXPECT_EQ(refusedCommand.sentence, otherCertificate);

        // A pairing its viewer refuses keeps the pairing as it was; the kept
        // key is never offered to a set with another certificate (one that
        // still knows it would take it without a prompt).
        television.options().pairing = "refuse";
        auto refused = runRoute(io, pair(lg));
        EXPECT_EQ(refused.status, 422);
        EXPECT_EQ(refused.sentence, refusedPairing);
        EXPECT_EQ(offeredKey(television), false);
        EXPECT_EQ(lg.saved(), pinned);
        EXPECT_EQ(lg.problem(), otherCertificate);

        // Accepted: its certificate and new key replace the kept ones.
        television.options().pairing = "accept";
        auto again = runRoute(io, pair(lg));
        ASSERT_TRUE(again.answer) << again.sentence;
        EXPECT_EQ((*again.answer)["device"]["state"]["power"], true);
        EXPECT_EQ(offeredKey(television), false);
        EXPECT_EQ(lg.saved()["certificate"], television.certificateSha256());
        EXPECT_NE(lg.saved()["clientKey"], pinned["clientKey"]);
        EXPECT_FALSE(lg.problem());
        expectCommandEnding(runRoute(io, lg.command(id, "volume", 30)), LgSettings{}.commandWait, 0, "");
        // The same television paired again offers the key it gave.
        auto repeated = runRoute(io, pair(lg));
        ASSERT_TRUE(repeated.answer) << repeated.sentence;
        EXPECT_EQ(offeredKey(television), true);
    }
}

// A television that does not answer is switched off, and its power switch
// wakes it; one that answers but refuses this computer is on, and cannot be
// used: it is listed as not available with why, never as switched off.
TEST_F(LgRoutesTest, ATelevisionThatAnswersButRefusesIsListedUnavailableWithWhyAndOneThatIsSilentSwitchedOff) {
    const std::string keyRefused =
        "The LG television no longer accepts this computer's pairing. Pair it again from the connections page.";
    // What a snapshot lists of it: its availability, why, its state and its
    // controls.
    auto listed = [&](LgTelevision& lg) {
        auto read = [](LgTelevision& lg) -> Task<Json> { co_return (co_await lg.records()).at(0); };
        auto ending = runRoute(io, read(lg));
        EXPECT_TRUE(ending.answer) << ending.sentence;
        Json record = ending.answer.value_or(Json::object());
        const Json capabilities = record.value("capabilities", Json::object());
        Json controls = Json::array();
        for (const auto& [control, descriptor] : capabilities.items()) controls.push_back(control);
        return Json{{"available", record.value("available", Json())},
                    {"message", record.value("message", Json())},
                    {"state", record.value("state", Json())},
                    {"controls", controls}};
    };
    std::optional<fakes::FakeLgTelevision> television;
    television.emplace(io.get_executor(), fakes::LgTelevisionOptions{.pairing = "accept"});
    const LgSettings settings = settingsFor(*television);
    LgTelevision lg(
        io.get_executor(), [] {}, settings);
    auto paired = runRoute(io, pair(lg));
    ASSERT_TRUE(paired.answer) << paired.sentence;
    EXPECT_EQ(listed(lg)["available"], true);
    EXPECT_EQ(listed(lg)["state"]["power"], true);

    // The set no longer knows the key kept for it: it shows its prompt.
    Json forgotten = lg.saved();
    forgotten["clientKey"] = "a key it never gave";
    LgTelevision stale(
        io.get_executor(), [] {}, settings);
    stale.load(forgotten);
    EXPECT_EQ(
        listed(stale),
        (Json{{"available", false}, {"message", keyRefused}, {"state", Json::object()}, {"controls", {"power"}}}));
    EXPECT_EQ(stale.problem(), keyRefused);

    // Switched off: nothing answers at its address.
    television.reset();
    EXPECT_EQ(
        listed(lg),
        (Json{{"available", true}, {"message", nullptr}, {"state", {{"power", false}}}, {"controls", {"power"}}}));
}

TEST_F(LgRoutesTest, AFailedPairingSaysWhatTheTelevisionDid) {
    struct Case {
        const char* pairing;
        int status;
        std::string sentence;
    };
    const std::string noAnswer =
        "The LG television did not answer the pairing request in time. Check that it is switched on and try again.";
    const Case cases[] = {
        // No prompt ever came up.
        {"silent", 504, noAnswer},
        {"flood", 504, noAnswer},
        {"trickle", 504, noAnswer},
        // The prompt came up and stayed.
        {"nag", 504,
         "The pairing prompt on the LG television was not accepted in time. Try again and accept it on the "
         "television."},
        // The helper closed the connection, not the television.
        {"badutf8", 502, "The LG television sent something that is not its API's."},
        {"close", 422,
         "The LG television closed the connection before the pairing was finished. Try again and accept the prompt "
         "on the television."},
        {"refuse", 422, "The LG television refused the pairing. Try again and accept the prompt on the television."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pairing);
        fakes::FakeLgTelevision television(io.get_executor(), {.pairing = c.pairing});
        LgTelevision lg(
            io.get_executor(), [] {}, settingsFor(television));
        auto paired = runRoute(io, pair(lg));
        EXPECT_FALSE(paired.answer);
        EXPECT_EQ(paired.status, c.status);
        EXPECT_EQ(paired.sentence, c.sentence);
        EXPECT_FALSE(lg.paired());
    }
}

}  // namespace
