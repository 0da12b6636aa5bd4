// Adding a Fire TV, connecting it again and pairing the LG television through
// their page actions, with the home refresh of a real model, on the virtual
// clock: the page reads what the camera helper said of the device ("The Fire
// TV is connected.") from the answer, so the answer comes only once the
// device list and its card hold what it tells of.
#include "app/dispatch/page_actions.h"
#include "tests/app/refresh/refresh_fixture.h"

namespace dispatchtest {
namespace {

using brindle::Json;
using brindle::Task;
using orvello::HomeModel;
using refreshtest::RuntimeDouble;
using namespace std::chrono_literals;

class AppliancePairingTest : public refreshtest::RefreshTest {};

TEST_F(AppliancePairingTest, APairingAnswersOnceTheDeviceListAndItsCardHoldWhatTheHelperSaid) {
    const std::string fireTv = "firetv_0123456789abcdef", lg = "lg_a1b2c3d4e5f6";
    auto fireTvRecord = [&](bool available) {
        return Json{{"id", fireTv}, {"provider", "firetv"}, {"name", "Den TV"}, {"available", available}};
    };
    const Json television = Json{{"id", lg}, {"provider", "lg"}, {"name", "Lounge TV"}, {"available", true}};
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
    } pairings[] = {
        {"firetv.add", Json{{"ip", "10.0.0.20"}, {"name", "Den TV"}}, "cameras /native/firetv",
         Json{{"id", fireTv}, {"connected", true}, {"device", fireTvRecord(true)}},
         Json{{"devices", Json::array()}, {"fireTvConfigured", false}},
         Json{{"devices", {fireTvRecord(true)}}, {"fireTvConfigured", true}}, fireTv, "firetv"},
        {"firetv.retry", Json{{"id", fireTv}}, "cameras /native/firetv/" + fireTv + "/connect",
         Json{{"id", fireTv}, {"connected", true}, {"device", fireTvRecord(true)}},
         Json{{"devices", {fireTvRecord(false)}}, {"fireTvConfigured", true}},
         Json{{"devices", {fireTvRecord(true)}}, {"fireTvConfigured", true}}, fireTv, "firetv"},
        {"lg.connect", Json{{"ip", "10.0.0.30"}}, "cameras /native/lg",
         Json{{"connected", true}, {"device", television}}, Json{{"devices", Json::array()}, {"lgConnected", false}},
         Json{{"devices", {television}}, {"lgConnected", true}}, lg, "lg"},
    };
    // What runs when the helper answers: nothing, or a refresh whose read of
    // the helper began before (the device answers every read 3 s late).
    struct Moment {
        const char* what;
        bool reading;
    } moments[] = {{"no refresh running", false}, {"a refresh reading", true}};

    int run = 0;
    for (const auto& pairing : pairings) {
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
            // The state the page action leaves for the page when it answers.
            std::optional<Json> answered;
            brindle::spawn(io.get_executor(),
                           [](std::shared_ptr<HomeModel> m, std::string action, Json params,
                              std::optional<Json>* state) -> Task<void> {
                               co_await orvello::handlePageAction(m, std::move(action), std::move(params));
                               *state = m->snapshot();
                           }(model, pairing.action, pairing.params, &answered));
            drain();
            advance(1s);
            // The helper has the device from its reply on.
            runtime->routes["cameras /native/snapshot"] = {pairing.after, 3s};
            for (int i = 0; i < 300 && !answered; ++i) advance(100ms);
            ASSERT_TRUE(answered) << "the action did not answer";

            const Json* device = nullptr;
            for (const auto& record : (*answered)["devices"])
                if (record.value("id", "") == pairing.id) device = &record;
            EXPECT_NE(device, nullptr) << "answered before the list holds the device";
            if (device) EXPECT_EQ(device->value("available", false), true) << *device;
            EXPECT_EQ((*answered)["connections"][pairing.card]["connected"], true)
                << (*answered)["connections"][pairing.card];
            model.reset();
        }
    }
}

}  // namespace
}  // namespace dispatchtest
