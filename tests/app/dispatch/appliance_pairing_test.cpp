// Adding a Fire TV, connecting it again and pairing the LG television through
// their page actions, with the home refresh of a real model, on the virtual
// clock: the page reads what the camera helper said of the device ("The Fire
// TV is connected.") from the answer, so the answer comes only once the
// device list and its card hold what it tells of, and within a bound however
// slow the refreshes beside it are.
#include "app/dispatch/page_actions.h"
#include "tests/app/refresh/refresh_fixture.h"

namespace dispatchtest {
namespace {

using brindle::Json;
using brindle::Task;
using orvello::HomeModel;
using refreshtest::RuntimeDouble;
using namespace std::chrono_literals;

const std::string kPairedFireTv = "firetv_0123456789abcdef", kPairedTelevision = "lg_a1b2c3d4e5f6";

Json pairedFireTv(bool available) {
    return Json{{"id", kPairedFireTv}, {"provider", "firetv"}, {"name", "Den TV"}, {"available", available}};
}
Json pairedTelevision() {
    return Json{{"id", kPairedTelevision}, {"provider", "lg"}, {"name", "Lounge TV"}, {"available", true}};
}

struct Pairing {
    const char* action;
    Json params;
    std::string route;
    Json reply;
    // The camera helper's snapshot before the action, and after its reply.
    Json before, after;
    // The device the reply tells of, and its card.
    std::string id;
    const char* card;
};

std::vector<Pairing> pairings() {
    return {
        {"firetv.add", Json{{"ip", "10.0.0.20"}, {"name", "Den TV"}}, "cameras /native/firetv",
         Json{{"id", kPairedFireTv}, {"connected", true}, {"device", pairedFireTv(true)}},
         Json{{"devices", Json::array()}, {"fireTvConfigured", false}},
         Json{{"devices", {pairedFireTv(true)}}, {"fireTvConfigured", true}}, kPairedFireTv, "firetv"},
        {"firetv.retry", Json{{"id", kPairedFireTv}}, "cameras /native/firetv/" + kPairedFireTv + "/connect",
         Json{{"id", kPairedFireTv}, {"connected", true}, {"device", pairedFireTv(true)}},
         Json{{"devices", {pairedFireTv(false)}}, {"fireTvConfigured", true}},
         Json{{"devices", {pairedFireTv(true)}}, {"fireTvConfigured", true}}, kPairedFireTv, "firetv"},
        {"lg.connect", Json{{"ip", "10.0.0.30"}}, "cameras /native/lg",
         Json{{"connected", true}, {"device", pairedTelevision()}},
         Json{{"devices", Json::array()}, {"lgConnected", false}},
         Json{{"devices", {pairedTelevision()}}, {"lgConnected", true}}, kPairedTelevision, "lg"},
    };
}

class AppliancePairingTest : public refreshtest::RefreshTest {
protected:
    // Starts the pairing's page action; `answered` gets the state the action
    // leaves for the page when it answers.
    void startPairing(const Pairing& pairing, std::optional<Json>& answered) {
        brindle::spawn(io.get_executor(),
                       [](std::shared_ptr<HomeModel> m, std::string action, Json params,
                          std::optional<Json>* state) -> Task<void> {
                           co_await orvello::handlePageAction(m, std::move(action), std::move(params));
                           *state = m->snapshot();
                       }(model, pairing.action, pairing.params, &answered));
        drain();
    }

    // The answered state lists the device available, and its card connected.
    static void expectShown(const Pairing& pairing, const Json& answered) {
        const Json* device = nullptr;
        for (const auto& record : answered["devices"])
            if (record.value("id", "") == pairing.id) device = &record;
        EXPECT_NE(device, nullptr) << "answered before the list holds the device";
        if (device) EXPECT_EQ(device->value("available", false), true) << *device;
        EXPECT_EQ(answered["connections"][pairing.card]["connected"], true) << answered["connections"][pairing.card];
    }
};

TEST_F(AppliancePairingTest, APairingAnswersOnceTheDeviceListAndItsCardHoldWhatTheHelperSaid) {
    // What runs when the helper answers: nothing, or a refresh whose read of
    // the helper began before (the device answers every read 3 s late).
    struct Moment {
        const char* what;
        bool reading;
    } moments[] = {{"no refresh running", false}, {"a refresh reading", true}};

    int run = 0;
    for (const auto& pairing : pairings()) {
        for (const auto& moment : moments) {
            SCOPED_TRACE(std::string(pairing.action) + ", " + moment.what);
            home = temp / ("home-" + std::to_string(++run));
            runtime = std::make_shared<RuntimeDouble>();
            runtime->answerAll(Json::object());
            runtime->routes["cameras /native/snapshot"] = {pairing.before};
            build();
            refreshOnce();

            runtime->routes["cameras /native/snapshot"] = {pairing.before, 3s};
            runtime->routes[pairing.route] = {pairing.reply, 2s};
            if (moment.reading) {
                request();
                drain();
                ASSERT_TRUE(model->refreshing);
            }
            std::optional<Json> answered;
            startPairing(pairing, answered);
            advance(1s);
            // The helper has the device from its reply on.
            runtime->routes["cameras /native/snapshot"] = {pairing.after, 3s};
            for (int i = 0; i < 300 && !answered; ++i) advance(100ms);
            ASSERT_TRUE(answered) << "the action did not answer";
            expectShown(pairing, *answered);
            model.reset();
        }
    }
}

// A Home Assistant whose device list and readings each take 7 s makes every
// refresh last 14 s, longer than the 12 s between timed refreshes, so a
// refresh is always queued when one ends. A pairing still answers within the
// helper's reply, the rest of the refresh under way and one whole refresh.
TEST_F(AppliancePairingTest, APairingBesideASourceSlowerThanTheTimedRefreshAnswersWithinItsBound) {
    const auto reply = 2s, refreshLength = 14s;
    homeAssistant->connected = true;
    homeAssistant->listed = {brindle::ServiceDevice("light.den", "Den lamp", brindle::DeviceKind::light)};
    homeAssistant->listDelay = 7s;
    homeAssistant->readDelay = 7s;

    int run = 0;
    for (const auto& pairing : pairings()) {
        SCOPED_TRACE(pairing.action);
        home = temp / ("slow-" + std::to_string(++run));
        runtime = std::make_shared<RuntimeDouble>();
        runtime->answerAll(Json::object());
        runtime->routes["cameras /native/snapshot"] = {pairing.before};
        runtime->routes[pairing.route] = {pairing.reply, reply};
        build();
        model->start();
        // Well into the timed refreshes: the first ran from 0 s, the next
        // from 14 s; the action comes as that one reads, with the timer's of
        // 24 s queued behind it.
        advance(25s);
        ASSERT_TRUE(model->refreshing);
        ASSERT_TRUE(model->refreshAgain) << "no timed refresh is queued";

        std::optional<Json> answered;
        const auto begun = brindle::Clock::now();
        startPairing(pairing, answered);
        advance(1s);
        runtime->routes["cameras /native/snapshot"] = {pairing.after};
        const auto bound = reply + 2 * refreshLength;
        while (!answered && brindle::Clock::now() - begun < bound + 60s) advance(100ms);
        ASSERT_TRUE(answered) << "the action did not answer within a minute past its bound";
        EXPECT_LE(brindle::Clock::now() - begun, bound);
        expectShown(pairing, *answered);
        // The refresh under way ends, unheard.
        model->stop();
        model->onChange = nullptr;
        model.reset();
        advance(30s);
    }
}

// The LG television beside a Home Assistant whose reads each take 9 s: the
// helper's reply (the television accepted) comes long before the refresh
// that reads the television ends. The action under way says it is asking
// the television only until that reply; from the reply on, in the state of
// that moment (told at once), it says the television replied, until the
// state shows the television paired.
TEST_F(AppliancePairingTest, ATelevisionsPairingSaysItWasAcceptedFromTheHelpersReplyUntilTheTelevisionShows) {
    const Pairing pairing = pairings()[2];
    ASSERT_EQ(std::string(pairing.action), "lg.connect");
    homeAssistant->connected = true;
    homeAssistant->listed = {brindle::ServiceDevice("light.den", "Den lamp", brindle::DeviceKind::light)};
    homeAssistant->listDelay = 9s;
    homeAssistant->readDelay = 9s;
    runtime = std::make_shared<RuntimeDouble>();
    runtime->answerAll(Json::object());
    runtime->routes["cameras /native/snapshot"] = {pairing.before};
    runtime->routes[pairing.route] = {pairing.reply, 1s};
    build();
    model->start();
    advance(2s);
    ASSERT_TRUE(model->refreshing);

    // The entry of the pairing in the state of now.
    auto listed = [&]() -> Json {
        const Json state = model->snapshot();
        for (const auto& entry : state["actionsUnderWay"])
            if (entry.value("action", "") == "lg.connect") return entry;
        return nullptr;
    };
    // Whether the state of now shows the television paired.
    auto shown = [&] {
        const Json state = model->snapshot();
        const Json* card = brindle::json::object(state["connections"], "lg");
        return card && card->value("connected", false);
    };
    std::optional<Json> answered;
    startPairing(pairing, answered);
    ASSERT_TRUE(listed().is_object()) << model->snapshot()["actionsUnderWay"];
    EXPECT_FALSE(listed().contains("replied")) << "told replied while the television is asked: " << listed();
    advance(900ms);
    EXPECT_FALSE(listed().contains("replied")) << listed();

    const int before = changes;
    advance(200ms);  // the reply
    runtime->routes["cameras /native/snapshot"] = {pairing.after};
    EXPECT_TRUE(listed().is_object() && listed().value("replied", false)) << listed();
    EXPECT_GT(changes, before) << "the state that says so was not told";
    EXPECT_FALSE(answered);
    EXPECT_FALSE(shown()) << "the television already showed: nothing left to wait for";

    // It stays so until the state shows the television; then the action
    // answers and is no longer under way.
    for (int i = 0; i < 300 && !answered; ++i) {
        advance(500ms);
        if (shown()) continue;
        const Json entry = listed();
        EXPECT_TRUE(entry.is_object() && entry.value("replied", false)) << entry;
    }
    ASSERT_TRUE(answered) << "the pairing did not answer";
    expectShown(pairing, *answered);
    EXPECT_TRUE(listed().is_null()) << listed();
    model->stop();
    model->onChange = nullptr;
    model.reset();
    advance(30s);
}

}  // namespace
}  // namespace dispatchtest
