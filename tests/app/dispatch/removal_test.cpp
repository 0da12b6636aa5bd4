// Removing a Fire TV or a camera through its page action, with the home
// refresh and the record store of a real model (the doubles of
// tests/app/refresh), on the virtual clock.
#include "app/dispatch/page_actions.h"
#include "tests/app/refresh/refresh_fixture.h"

namespace dispatchtest {
namespace {

using brindle::Json;
using brindle::Task;
using orvello::HomeModel;
using refreshtest::RuntimeDouble;
using namespace std::chrono_literals;

class RemovalTest : public refreshtest::RefreshTest {
protected:
    // Whether a device or camera of `state` (the pages' state or the stored
    // "snapshot" record) has the id `id`.
    static bool lists(const Json& state, const std::string& id) {
        for (const char* list : {"devices", "cameras"})
            if (const Json* records = brindle::json::array(state, list))
                for (const auto& record : *records)
                    if (brindle::json::text(record, "id") == id) return true;
        return false;
    }

    // What the Fire TV and LG cards of `state` say that its device list does
    // not ("" when they agree): a Fire TV card "configured" exactly while a
    // Fire TV is listed and "connected" while one is available, an LG card
    // "connected" only while the television is listed.
    static std::string cardsAgainstTheList(const Json& state) {
        bool fireTvListed = false, fireTvAvailable = false, televisionListed = false;
        for (const auto& record : state["devices"]) {
            if (record.value("provider", "") == "firetv") {
                fireTvListed = true;
                fireTvAvailable = fireTvAvailable || record.value("available", false);
            }
            if (record.value("provider", "") == "lg") televisionListed = true;
        }
        const Json& cards = state["connections"];
        std::string wrong;
        if (const Json* card = brindle::json::object(cards, "firetv")) {
            if (card->value("configured", false) != fireTvListed) wrong += "Fire TV configured; ";
            if (card->value("connected", false) != fireTvAvailable) wrong += "Fire TV connected; ";
        }
        if (const Json* card = brindle::json::object(cards, "lg"))
            if (card->value("connected", false) && !televisionListed) wrong += "LG connected; ";
        return wrong.empty() ? "" : wrong + cards.dump();
    }

    // Runs `model`'s refresh to its end.
    void refreshToEnd(const std::shared_ptr<HomeModel>& target) {
        brindle::spawn(io.get_executor(),
                       [](std::shared_ptr<HomeModel> m) -> Task<void> { co_await m->refresh(); }(target));
        drain();
        for (int i = 0; i < 600 && target->refreshing; ++i) advance(100ms);
        ASSERT_FALSE(target->refreshing) << "the refresh did not end";
    }
};

TEST_F(RemovalTest, ARemovedFireTvCameraOrTelevisionIsGoneAtOnceWithItsCardForThePagesAndForEveryLaterStart) {
    const std::string fireTv = "firetv_0123456789abcdef", camera = "cam_0123456789abcdef", lg = "lg_a1b2c3d4e5f6";
    const std::vector<Json> appliances = {
        Json{{"id", fireTv}, {"provider", "firetv"}, {"name", "Den TV"}, {"available", true}},
        Json{{"id", lg}, {"provider", "lg"}, {"name", "Lounge TV"}, {"available", true}}};
    const std::vector<Json> cameras = {Json{{"id", camera}, {"name", "Porch"}}};
    struct Removal {
        const char* action;
        const std::string& id;
        std::string route;
    } removals[] = {
        {"firetv.remove", fireTv, "cameras /native/firetv/" + fireTv},
        {"camera.remove", camera, "cameras /native/cameras/" + camera},
        // Disconnecting the television forgets it: the helper lists it no more.
        {"lg.disconnect", lg, "cameras /native/lg"},
    };
    // What runs when the removal comes: a refresh whose reads, or whose
    // hub poll, still list it.
    struct Moment {
        const char* what;
        brindle::Clock::duration readDelay, pollDelay;
    } moments[] = {{"no refresh running", 0s, 0s},
                   {"a refresh reading", 3s, 0s},
                   {"a refresh waiting for the hub's poll", 0s, 3s}};
    // The helper's lists without `id`.
    auto without = [](const std::vector<Json>& records, const std::string& id) {
        Json kept = Json::array();
        for (const auto& record : records)
            if (record["id"] != id) kept.push_back(record);
        return kept;
    };
    auto others = [&](const std::string& id) {
        std::vector<std::string> ids;
        for (const auto& other : {fireTv, camera, lg})
            if (other != id) ids.push_back(other);
        return ids;
    };
    int run = 0;
    for (const auto& removal : removals) {
        for (const auto& moment : moments) {
            SCOPED_TRACE(std::string(removal.action) + ", " + moment.what);
            home = temp / ("home-" + std::to_string(++run));
            runtime = std::make_shared<RuntimeDouble>();
            runtime->answerAll(Json::object());
            runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", cameras}}};
            runtime->routes["cameras /native/snapshot"] = {
                Json{{"devices", appliances}, {"fireTvConfigured", true}, {"lgConnected", true}}};
            hue->connected = true;
            hue->listed = {brindle::ServiceDevice("1", "Lamp", brindle::DeviceKind::light)};
            hue->readDelay = 0s;
            build();
            refreshOnce();
            for (const auto& id : {fireTv, camera, lg}) ASSERT_TRUE(lists(model->snapshot(), id)) << id;
            ASSERT_EQ(model->snapshot()["connections"]["firetv"]["connected"], true);
            ASSERT_EQ(model->snapshot()["connections"]["lg"]["connected"], true);

            if (moment.readDelay > 0s || moment.pollDelay > 0s) {
                runtime->routes["cameras /v1/cameras"].delay = moment.readDelay;
                runtime->routes["cameras /native/snapshot"].delay = moment.readDelay;
                hue->readDelay = moment.pollDelay;
                request();
                drain();
                advance(1s);
                ASSERT_TRUE(model->refreshing);
            }
            // The helper lets it go; from now on its reads no longer list it,
            // and its snapshot takes a while (it reads its devices).
            runtime->routes["cameras /v1/cameras"] = {Json{{"cameras", without(cameras, removal.id)}}};
            runtime->routes["cameras /native/snapshot"] = {Json{{"devices", without(appliances, removal.id)},
                                                                {"fireTvConfigured", removal.id != fireTv},
                                                                {"lgConnected", removal.id != lg}},
                                                           3s};
            runtime->routes[removal.route] = {Json{{"removed", true}, {"id", removal.id}}};
            hue->readDelay = 0s;
            std::vector<Json> shown;
            model->onChange = [&] { shown.push_back(model->snapshot()); };
            bool done = false;
            brindle::spawn(
                io.get_executor(),
                [](std::shared_ptr<HomeModel> m, Json params, const char* action, bool* ended) -> Task<void> {
                    co_await orvello::handlePageAction(std::move(m), action, std::move(params));
                    *ended = true;
                }(model, Json{{"id", removal.id}}, removal.action, &done));
            drain();
            // First the removal under way, as its request began.
            ASSERT_FALSE(shown.empty());
            EXPECT_TRUE(lists(shown.front(), removal.id));
            EXPECT_EQ(shown.front()["actionsUnderWay"][0]["action"], removal.action);
            shown.erase(shown.begin());

            // At once, while a refresh still reads: the pages are told, its
            // card with it, and the record that the next start reads no
            // longer holds it.
            EXPECT_FALSE(shown.empty()) << "the pages were not told of the removal";
            if (!shown.empty()) {
                EXPECT_FALSE(lists(shown.front(), removal.id));
                EXPECT_EQ(cardsAgainstTheList(shown.front()), "");
                for (const auto& other : others(removal.id)) EXPECT_TRUE(lists(shown.front(), other)) << other;
            }
            EXPECT_FALSE(lists(*stored("snapshot"), removal.id));

            // The application quits now; the next start shows what the record
            // holds, and its own first refresh keeps it gone.
            {
                auto next = HomeModel::create(io.get_executor(), home, refreshtest::refreshBuilders(runtime, *this));
                EXPECT_FALSE(lists(next->snapshot(), removal.id)) << "the next start shows it";
                refreshToEnd(next);
                EXPECT_FALSE(lists(next->snapshot(), removal.id)) << "the next start's refresh brings it back";
            }

            // This run: the action and every refresh after it never show it again.
            for (int i = 0; i < 600 && (!done || model->refreshing); ++i) advance(100ms);
            ASSERT_TRUE(done) << "the removal did not end";
            refreshToEnd(model);
            // Nor does a refresh that read the helper before the removal
            // bring its card back.
            for (const auto& state : shown) {
                EXPECT_FALSE(lists(state, removal.id)) << "shown again";
                EXPECT_EQ(cardsAgainstTheList(state), "");
            }
            EXPECT_FALSE(lists(*stored("snapshot"), removal.id));
            for (const auto& other : others(removal.id)) EXPECT_TRUE(lists(model->snapshot(), other)) << other;
            model.reset();
        }
    }
}

}  // namespace
}  // namespace dispatchtest
