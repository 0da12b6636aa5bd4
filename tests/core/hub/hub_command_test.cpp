// Command routing: the service route, the cloud route, per-device chains,
// replies, log lines and the stale notice.
#include <boost/asio/thread_pool.hpp>

#include "tests/core/hub/hub_fixture.h"

namespace hubtest {
namespace {

// Sets up one table of links that covers the service route, the cloud route and the infrared
// remote, so that most tests only pick an id and send a command to it.
class CommandTest : public HubTest {
protected:
    // The base set-up runs first, because the hub and the doubles used below belong to the base
    // fixture.
    void SetUp() override {
        HubTest::SetUp();
        // lamp-1 and lamp-1-alias both name L1, and strip and strip-alias both name T1; the tests
        // of chains rest on these pairs. split-ac stands in two entries with the same id, one for
        // the cloud and one for a sensor.
        hub->setLinks(
            links(Json::array({
                      Json{{"id", "lamp-1"}, {"link", {{"service", "hue"}, {"id", "L1"}}}},
                      Json{{"id", "lamp-2"}, {"link", {{"service", "hue"}, {"id", "L2"}}}},
                      Json{{"id", "lamp-1-alias"}, {"link", {{"service", "hue"}, {"id", "L1"}}}},
                      Json{{"id", "kitchen"}, {"link", {{"service", "homekit"}, {"id", "K1"}}}},
                      Json{{"id", "strip"}, {"tuya", {{"deviceId", "T1"}}}},
                      Json{{"id", "strip-alias"}, {"tuya", {{"deviceId", "T1"}}}},
                  }),
                  Json::array({
                      Json{{"id", "ac-1"}, {"link", {{"service", "homeassistant"}, {"id", "climate.living"}}}},
                      Json{{"id", "hue-ac"}, {"link", {{"service", "hue"}, {"id", "L3"}}}},
                      Json{{"id", "cloud-ac"}, {"tuya", {{"deviceId", "T2"}}}},
                      Json{{"id", "ir-ac"}, {"tuya", {{"deviceId", "IR1"}}}},
                      // A sensor-only service link beside a cloud link for one id.
                      Json{{"id", "split-ac"}, {"tuya", {{"deviceId", "T3"}}}},
                      Json{{"id", "split-ac"}, {"sensor", {{"service", "homeassistant"}, {"id", "sensor.hall"}}}},
                  })));
        // IR1 is the one device given known codes, and ir-ac, which links to it, is the one whose
        // commands go through the infrared remote in the tests below.
        smartLife->codes["IR1"] = {"PowerOn", "PowerOff", "M", "T"};
        smartLife->ranges["T1"] = {{"bright_value_v2", ValueRange{10, 1000}}};
    }

    // Builds a light command in the form the hub takes; the state is an empty object unless a test
    // gives one.
    static Json lamp(const std::string& id, Json patch, Json state = Json::object()) {
        return Json{{"id", id}, {"kind", "light"}, {"patch", std::move(patch)}, {"state", std::move(state)}};
    }
};

// A send takes one second in the double, so start times show the order. L1 and L2 start at 0 s,
// the alias's command for L1 follows at 1 s and the last one at 2 s.
TEST_F(CommandTest, CommandsForOneDeviceRunOneAfterAnotherInOrderWhileOthersOverlap) {
    auto first = command(lamp("lamp-1", {{"on", true}}));
    auto second = command(lamp("lamp-1-alias", {{"brightness", 0.5}}));  // the same bridge light
    auto third = command(lamp("lamp-1", {{"on", false}}));
    auto other = command(lamp("lamp-2", {{"on", true}}));
    EXPECT_TRUE(first->received.empty());  // routed commands never reply at once

    // The longest chain is three sends of one second each, so it ends at 3 s and the rest is
    // margin.
    testsupport::advance(io, 3500ms);
    ASSERT_EQ(hue->sends.size(), 4u);
    // The first and the other light started together; the same light's
    // commands each started only after the previous one had replied.
    EXPECT_EQ(hue->sends[0].target, "L1");
    // The command for L2 was given last but is sent second, as it has no other command to wait
    // for.
    EXPECT_EQ(hue->sends[1].target, "L2");
    EXPECT_EQ(hue->sends[0].started, hue->sends[1].started);
    // Four commands were waiting, but only the two different lights ever overlapped.
    EXPECT_EQ(hue->mostAtOnce, 2);
    EXPECT_EQ(hue->sends[2].body["patch"], (Json{{"brightness", 0.5}}));
    EXPECT_EQ(hue->sends[3].body["patch"], (Json{{"on", false}}));
    ASSERT_EQ(first->at.size(), 1u);
    // At most, not less than: the reply and the start of the next send may fall on the same clock
    // reading.
    EXPECT_LE(first->at[0], hue->sends[2].started);
    ASSERT_EQ(second->at.size(), 1u);
    EXPECT_LE(second->at[0], hue->sends[3].started);
    // Two sends of one second each lie between the first and the last start on L1.
    EXPECT_EQ(hue->sends[3].started - hue->sends[0].started, 2s);

    for (const auto& replies : {first, second, third, other}) {
        EXPECT_EQ(replies->received, std::vector<Json>{kOk});
        EXPECT_TRUE(replies->onMainExecutor);
    }
    EXPECT_EQ(staleCount, 0);
}

TEST_F(CommandTest, TheServiceRouteLogsEachCallWithTheServiceTitleAndSortedPatchKeys) {
    command(Json{{"id", "ac-1"}, {"kind", "ac"}, {"patch", {{"mode", "cool"}}}, {"state", {{"mode", "cool"}}}});
    command(lamp("lamp-2", {{"on", true}, {"brightness", 40}}, {{"on", true}}));
    // The two sends go to different services and overlap, so both are over after one second.
    testsupport::advance(io, 1500ms);
    // The second patch was given with on first, but the log puts brightness before it.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"ac-1 [Home Assistant] mode=cool → ok",
                                                    "lamp-2 [Philips Hue] brightness=40 on=true → ok"}));
    // The patch and state reach the service unchanged, with the link's kind.
    ASSERT_EQ(homeAssistant->sends.size(), 1u);
    EXPECT_EQ(homeAssistant->sends[0].body,
              (Json{{"kind", "ac"}, {"patch", {{"mode", "cool"}}}, {"state", {{"mode", "cool"}}}}));
    EXPECT_EQ(homeAssistant->sends[0].target, "climate.living");
}

// Both commands go to L3 and so share one chain; the failure of the first must not hold up the
// second.
TEST_F(CommandTest, AFailedServiceCallIsLoggedAnsweredAndRaisesStaleAndReleasesTheNextCommand) {
    hue->failing["L3"] = "Hue has no air conditioners";
    // Starts at -1 so that a callback that never ran can be told from one that saw a count of 0.
    int staleAtReply = -1;
    std::vector<Json> replies;
    hub->command(Json{{"id", "hue-ac"}, {"patch", {{"mode", "cool"}}}}, [&](Json reply) {
        staleAtReply = staleCount;
        replies.push_back(std::move(reply));
    });
    auto next = command(Json{{"id", "hue-ac"}, {"patch", {{"on", true}}}});
    // Long enough for the first send to fail at 1 s, while the second has only just begun.
    testsupport::advance(io, 1100ms);
    EXPECT_EQ(replies, std::vector<Json>{(Json{{"error", "Hue has no air conditioners"}})});
    EXPECT_EQ(staleAtReply, 0);  // the stale notice comes after the reply
    EXPECT_EQ(staleCount, 1);
    // The message carried no kind; it follows from the link standing in the list of air
    // conditioners.
    EXPECT_EQ(hue->sends[0].body["kind"], "ac");
    // The second send began at about 1 s and fails at about 2 s, within the 2.2 s now passed, and
    // raises a notice of its own.
    testsupport::advance(io, 1100ms);
    EXPECT_EQ(next->received.size(), 1u);
    EXPECT_EQ(staleCount, 2);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"hue-ac [Philips Hue] mode=cool → Hue has no air conditioners",
                                                    "hue-ac [Philips Hue] on=true → Hue has no air conditioners"}));
}

TEST_F(CommandTest, ADeviceNothingCanCarryACommandToIsToldSoAtOnce) {
    // Makes ac-1 unreachable even though its link is sound.
    homeAssistant->connected = false;
    const Json cases[] = {
        Json{{"patch", {{"on", true}}}},                      // no id
        Json{{"id", 12}, {"patch", {{"on", true}}}},          // id not text
        Json{{"id", "unknown"}, {"patch", {{"on", true}}}},   // no link
        Json{{"id", "ac-1"}, {"patch", {{"on", true}}}},      // service not connected
        Json{{"id", "kitchen"}, {"patch", {{"on", true}}}},   // read-only catalogue
        Json{{"id", "strip"}, {"patch", {{"on", true}}}},     // no active cloud
        Json{{"id", "split-ac"}, {"patch", {{"on", true}}}},  // sensor link, no cloud
    };
    // The flag is set only after command() returns, so a reply that came later through the loop
    // would be caught inside the callback.
    for (const auto& message : cases) {
        bool returned = false;
        std::vector<Json> replies;
        hub->command(message, [&](Json reply) {
            EXPECT_FALSE(returned) << json::dump(message);  // answered before command() returns
            replies.push_back(std::move(reply));
        });
        returned = true;
        EXPECT_EQ(replies, std::vector<Json>{kNotConnected}) << json::dump(message);
    }
    // Lets time pass to show that the refusal left no work queued behind it: no send, no log line
    // and no stale notice.
    testsupport::advance(io, 2s);
    EXPECT_TRUE(homeAssistant->sends.empty());
    EXPECT_TRUE(hue->sends.empty());
    EXPECT_TRUE(catalogue->sends.empty());
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(staleCount, 0);
}

TEST_F(CommandTest, ALinkToAServiceTheHubDoesNotHaveIsNotConnected) {
    hub->setLinks(
        links(Json::array({Json{{"id", "z"}, {"link", {{"service", "zigbee"}, {"id", "Z1"}}}}}), Json::array()));
    // The reply is checked without moving the clock, so this refusal too is given at once.
    auto replies = command(lamp("z", {{"on", true}}));
    EXPECT_EQ(replies->received, std::vector<Json>{kNotConnected});
}

TEST_F(CommandTest, TheReplyComesOnTheMainExecutorWhenTheIntegrationFinishesElsewhere) {
    // An integration whose work completes on another thread.
    struct Threaded : FakeHue {
        // A real thread, which the driven clock has no hold on.
        asio::thread_pool pool{1};
        Task<void> send(DeviceKind, std::string, Json, Json) override {
            co_await asio::post(pool.get_executor(), asio::use_awaitable);
        }
        // Waits for the pool's posted work to run out before the members are destroyed.
        ~Threaded() override { pool.join(); }
    };
    auto threaded = std::make_shared<Threaded>();
    auto b = builders();
    // Hands back the double made above, so the second hub gets this very object in place of the
    // fixture's Hue double.
    b.hue = [&](Executor, std::shared_ptr<SecretStore>) { return threaded; };
    // A second hub on the same loop is needed because the fixture's own hub was already built with
    // the ordinary doubles.
    auto other = DeviceHub::create(io.get_executor(), directory(), nullptr, catalogue, b);
    other->setLinks(
        links(Json::array({Json{{"id", "lamp"}, {"link", {{"service", "hue"}, {"id", "L1"}}}}}), Json::array()));
    int calls = 0;
    bool onMain = false;
    // Counts the calls instead of setting a flag, so that a reply given twice would show.
    other->command(lamp("lamp", {{"on", true}}), [&](Json reply) {
        ++calls;
        onMain = io.get_executor().running_in_this_thread();
        EXPECT_EQ(reply, kOk);
    });
    // Advancing the clock would not wait for the other thread, so the loop is run until the reply
    // is there.
    EXPECT_TRUE(testsupport::runUntil(io, [&] { return calls > 0; }));
    // Runs what is left on the loop, so that a second reply would arrive before the count is
    // checked.
    testsupport::drain(io);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
}

// The fake mapper turns every patch key into a data point of the same name, so the posts can be
// read straight off the patches.
TEST_F(CommandTest, TheCloudRoutePreparesMapsPostsAndLogsEachPost) {
    smartLife->configured = true;
    auto light = command(lamp("strip", {{"switch_led", true}, {"bright_value_v2", 500}}));
    auto ac = command(Json{{"id", "cloud-ac"}, {"patch", {{"mode", "cool"}}}});
    // The two commands go to different cloud devices and overlap, so one second serves both.
    testsupport::advance(io, 1100ms);
    EXPECT_EQ(light->received, std::vector<Json>{kOk});
    EXPECT_EQ(ac->received, std::vector<Json>{kOk});
    // Both devices are prepared, in the order in which their commands were given.
    EXPECT_EQ(smartLife->prepared, (std::vector<std::string>{"T1", "T2"}));
    ASSERT_EQ(smartLife->sends.size(), 2u);
    EXPECT_EQ(smartLife->sends[0].target, "T1");
    // The whole patch goes out as a single post, with the codes in alphabetical order although
    // switch_led was given first.
    EXPECT_EQ(smartLife->sends[0].body, Json::parse(R"([{"code":"bright_value_v2","value":500},
                                                        {"code":"switch_led","value":true}])"));
    // Unlike lines of the service route, these carry no title in brackets.
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"strip bright_value_v2=500 switch_led=true → ok", "cloud-ac mode=cool → ok"}));
    // A service link that only names a sensor does not stop the cloud route.
    auto split = command(Json{{"id", "split-ac"}, {"patch", {{"on", true}}}});
    testsupport::advance(io, 1100ms);
    EXPECT_EQ(split->received, std::vector<Json>{kOk});
    // The post goes to T3, the device of the cloud entry, and not to the sensor.
    EXPECT_EQ(smartLife->sends.back().target, "T3");
    EXPECT_EQ(staleCount, 0);
}

// An empty patch gives the fake mapper nothing to translate, so the list of commands is empty and
// there is nothing to post.
TEST_F(CommandTest, ACloudChangeThatMapsToNothingIsAcknowledgedWithoutAPost) {
    // Uses the Tuya cloud here, where the other cloud tests use Smart Life.
    tuya->configured = true;
    auto replies = command(lamp("strip", Json::object()));
    // A post would take a second, so a reply within 100 ms also shows that none was waited for.
    testsupport::advance(io, 100ms);
    EXPECT_EQ(replies->received, std::vector<Json>{kOk});
    EXPECT_TRUE(tuya->sends.empty());
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(staleCount, 0);
}

TEST_F(CommandTest, AFailedCloudPostIsLoggedAnsweredAndRaisesStale) {
    smartLife->configured = true;
    // The double fails a post that holds the code mode, and does so after its one-second delay.
    smartLife->failingCodes["mode"] = "The device is offline.";
    auto replies = command(Json{{"id", "cloud-ac"}, {"patch", {{"mode", "dry"}}}});
    testsupport::advance(io, 1100ms);
    EXPECT_EQ(replies->received, std::vector<Json>{(Json{{"error", "The device is offline."}})});
    EXPECT_EQ(logLines(), std::vector<std::string>{"cloud-ac mode=dry → The device is offline."});
    EXPECT_EQ(staleCount, 1);
}

// T1 and T2 start together at 0 s. The alias's command waits for T1 and starts at 1 s, so
// everything is over by 2 s.
TEST_F(CommandTest, DevicesOnOneCloudDeviceShareAChain) {
    smartLife->configured = true;
    auto first = command(lamp("strip", {{"on", true}}));
    auto second = command(lamp("strip-alias", {{"on", false}}));
    auto other = command(Json{{"id", "cloud-ac"}, {"patch", {{"on", true}}}});
    testsupport::advance(io, 2500ms);
    ASSERT_EQ(smartLife->sends.size(), 3u);
    // The sends stand in order of their start, so cloud-ac, given last, comes before the alias's
    // command.
    EXPECT_EQ(smartLife->sends[0].target, "T1");
    EXPECT_EQ(smartLife->sends[1].target, "T2");
    EXPECT_EQ(smartLife->sends[2].target, "T1");
    EXPECT_EQ(smartLife->sends[0].started, smartLife->sends[1].started);
    EXPECT_EQ(smartLife->sends[2].started - smartLife->sends[0].started, 1s);
    EXPECT_LE(first->at.at(0), smartLife->sends[2].started);
    for (const auto& replies : {first, second, other}) EXPECT_EQ(replies->received, std::vector<Json>{kOk});
}

// The fake remote sends on and then mode. As mode fails, fan is not tried, yet the reply names it
// as refused along with mode.
TEST_F(CommandTest, AnInfraredRejectionIsAnsweredWithTheRefusedSettingsAndRaisesNoStaleNotice) {
    smartLife->configured = true;
    smartLife->failingCodes["mode"] = "code 2008";
    auto replies = command(Json{{"id", "ir-ac"}, {"patch", {{"on", true}, {"mode", "heat"}, {"fan", "low"}}}});
    testsupport::advance(io, 3s);
    // The sentence in the reply is the remote's own; the cloud's, code 2008, appears only in the
    // log.
    EXPECT_EQ(replies->received,
              std::vector<Json>{(Json{{"error", "this remote has no infrared code for that setting (Tuya code 2008)"},
                                      {"failed", {"mode", "fan"}}})});
    EXPECT_EQ(staleCount, 0);
    // One line per key posted, the failed one included, then the note.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"ir-ac on=true → ok", "ir-ac mode=heat → code 2008",
                                                    "ir-ac refused mode on IR1"}));
    // Only on and mode were posted.
    ASSERT_EQ(smartLife->sends.size(), 2u);
    EXPECT_EQ(smartLife->sends[0].body.size(), 1u);  // one key a post

    // Any other failure on the infrared path raises the notice.
    remote->brokenWith = "The remote is busy.";
    // The fake remote throws before its first key, so 100 ms is enough for the reply to come.
    auto broken = command(Json{{"id", "ir-ac"}, {"patch", {{"on", false}}}});
    testsupport::advance(io, 100ms);
    EXPECT_EQ(broken->received, std::vector<Json>{(Json{{"error", "The remote is busy."}})});
    EXPECT_EQ(staleCount, 1);
}

// Runs the hub with the real infrared remote and the real mapper, so the keys, their order and the
// pause between them come from that code and not from the doubles.
TEST_F(CommandTest, TheStandardRemoteAndMapperAnswerARefusedKeyWithTheFailedSettingsAndNoStaleNotice) {
    auto b = builders();
    b.infrared = InfraredRemote::create;
    b.mapper = TuyaMapper::standard();
    auto real = DeviceHub::create(io.get_executor(), temp / "real", nullptr, catalogue, b);
    // This hub needs its own callback; it feeds the same counter as the fixture's.
    real->onStale = [this] { ++staleCount; };
    real->setLinks(links(Json::array(), Json::array({Json{{"id", "ir-ac"}, {"tuya", {{"deviceId", "IR1"}}}}})));
    smartLife->configured = true;
    smartLife->failingCodes["T"] = "The remote has no such key.";  // answered with code 2008
    std::vector<Json> replies;
    // The state says that the unit is off while the patch turns it on, and the three settings lead
    // to three posts: power, mode and then temperature.
    real->command(
        Json{{"id", "ir-ac"}, {"patch", {{"on", true}, {"target", 25}, {"mode", "heat"}}}, {"state", {{"on", false}}}},
        [&](Json reply) { replies.push_back(std::move(reply)); });
    // Leaves ample room for three sends of one second each and the pauses between them.
    testsupport::advance(io, 10s);
    // Only target is listed, because power and mode had already gone through when the temperature
    // key was refused.
    EXPECT_EQ(replies,
              std::vector<Json>{(Json{{"error", "this remote has no infrared code for that setting (Tuya code 2008)"},
                                      {"failed", {"target"}}})});
    EXPECT_EQ(staleCount, 0);
    ASSERT_EQ(smartLife->sends.size(), 3u);
    // The extra braces make a list with one object in it, which is how the cloud double records a
    // post.
    EXPECT_EQ(smartLife->sends[0].body, (Json{{{"code", "PowerOn"}, {"value", "PowerOn"}}}));
    // The mode heat goes out under the code M as the number 1.
    EXPECT_EQ(smartLife->sends[1].body, (Json{{{"code", "M"}, {"value", 1}}}));
    // Measured from the end of the second send, so the second here is a pause and not the time the
    // send itself took.
    EXPECT_EQ(smartLife->sends[2].started - *smartLife->sends[1].ended, 1s);
}

TEST_F(CommandTest, CommandTasksDoNotKeepTheHubAliveAndFinishWithoutIt) {
    smartLife->configured = true;
    auto first = command(lamp("lamp-1", {{"on", true}}));
    auto second = command(lamp("lamp-1", {{"on", false}}));
    auto cloud = command(lamp("strip", {{"on", true}}));
    // Set after the commands were given but before the clock moves. The double looks the failure
    // up only after its delay, so both sends to L1 fail.
    hue->failing["L1"] = "Pair a Hue Bridge first";
    // Lets the first send to L1 and the cloud post begin, so the hub goes away while they are
    // under way.
    testsupport::advance(io, 100ms);
    std::weak_ptr<DeviceHub> weak = hub;
    hub.reset();
    // Nothing else owned the hub, so neither the running commands nor the waiting one hold a
    // strong reference to it.
    EXPECT_TRUE(weak.expired());
    // The sends to L1 end at about 1 s and 2 s, so the waiting command must start and finish after
    // the hub is gone.
    testsupport::advance(io, 3s);
    // Each command still answers exactly once, in order; the stale notice
    // has no one to reach.
    EXPECT_EQ(first->received, std::vector<Json>{(Json{{"error", "Pair a Hue Bridge first"}})});
    EXPECT_EQ(second->received, std::vector<Json>{(Json{{"error", "Pair a Hue Bridge first"}})});
    EXPECT_EQ(cloud->received, std::vector<Json>{kOk});
    // Strictly less, since the second send lasts a full second after the first reply.
    EXPECT_LT(first->at[0], second->at[0]);
    EXPECT_EQ(staleCount, 0);
}

}  // namespace
}  // namespace hubtest
