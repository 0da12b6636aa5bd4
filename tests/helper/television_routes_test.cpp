// The Fire TV and LG television routes against the fake televisions on
// loopback, in virtual time: each route ends by its one deadline however
// slowly the television answers each step, and says what happened.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "helper/fire_tv.h"
#include "helper/lg_television.h"
#include "helper/request_error.h"
#include "tests/fakes/fake_fire_tv.h"
#include "tests/fakes/fake_lg_tv.h"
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

// Runs `route` in virtual time until it ends (within two minutes of it).
Ending runRoute(boost::asio::io_context& io, Task<Json> route) {
    auto ending = std::make_shared<Ending>();
    auto started = Clock::now();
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
                   }(std::move(route), ending, started));
    while (!ending->ended && Clock::now() - started < 120s) testsupport::advance(io, 50ms);
    EXPECT_TRUE(ending->ended) << "the route did not end within two minutes";
    return *ending;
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

TEST_F(TelevisionRoutesTest, AFireTvAddEndsByItsOneDeadlineThoughItsUserApprovesLateAndEachStepIsSlow) {
    const FireTvSettings limits;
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
        // The handshake, the approval and the read each stay within their
        // own limits; together they run past the add's deadline.
        {"approved after 17 s, every step answered in 3.9 s",
         {.approvalDelay = 17s, .handshakeDelay = 3900ms, .commandDelay = 3900ms},
         false,
         "The Fire TV did not answer in time."},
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
        EXPECT_EQ(television.events("auth").back(), "key-accepted") << "read over the approved connection";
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
