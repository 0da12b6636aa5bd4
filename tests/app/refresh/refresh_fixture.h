#pragma once
// A home model with the home refresh (refreshHome) running against the
// doubles of refresh_doubles.h, on the virtual clock.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/runtime/crypto.h"
#include "tests/app/refresh/refresh_doubles.h"
#include "tests/support/test_support.h"

namespace refreshtest {

class RefreshTest : public ::testing::Test, protected HubDoubles {
protected:
    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    testsupport::TempDir temp;
    fs::path home = temp / "home";

    std::shared_ptr<RuntimeDouble> runtime = std::make_shared<RuntimeDouble>();
    std::shared_ptr<HomeModel> model;
    int changes = 0;
    // The warnings at each onChange.
    std::vector<std::vector<std::string>> seen;

    void SetUp() override { runtime->answerAll(Json::object()); }

    void build() {
        model = HomeModel::create(io.get_executor(), home, refreshBuilders(runtime, *this));
        model->onChange = [this] {
            ++changes;
            seen.push_back(model->warnings);
        };
    }

    // Builds the model on a store whose "snapshot" record holds `devices`
    // and `cameras`: a start after one that saw them.
    void buildWithCached(const Json& devices, const Json& cameras = Json::array()) {
        build();
        model->database()->write("snapshot", Json{{"devices", devices}, {"cameras", cameras}});
        model.reset();
        build();
    }

    // Starts a refresh as the model's hooks do: a task of its own.
    void request() {
        brindle::spawn(io.get_executor(),
                       [](std::shared_ptr<HomeModel> m) -> Task<void> { co_await m->refresh(); }(model));
    }

    void drain() { testsupport::drain(io); }
    void advance(brindle::Clock::duration by) { testsupport::advance(io, by); }
    // One refresh from start to end (the doubles' delays included).
    void refreshOnce() {
        request();
        drain();
        for (int i = 0; i < 600 && model->refreshing; ++i) advance(100ms);
        ASSERT_FALSE(model->refreshing) << "the refresh did not end";
    }

    std::optional<Json> stored(const std::string& id) { return model->database()->read(id); }

    // The companion routes asked since the last clear, as "<component> <path>".
    std::vector<std::string> askedRoutes() const {
        std::vector<std::string> routes;
        for (const auto& request : runtime->asked) routes.push_back(request.component + " " + request.path);
        return routes;
    }

    // Builds the model with the devices `ids` enabled (their commands'
    // commits on the test's loop) and refreshes once.
    void buildWithEnabled(const std::vector<std::string>& ids) {
        auto builders = refreshBuilders(runtime, *this);
        builders.recordWriter = [this](const fs::path& store) {
            return std::make_shared<orvello::RecordWriter>(store, io.get_executor());
        };
        model = HomeModel::create(io.get_executor(), home, builders);
        Json document = HomeModel::defaultHome();
        for (const auto& id : ids) document["metadata"][id] = {{"enabled", true}};
        model->saveHome(document);
        refreshOnce();
    }
    void buildWithEnabled(const std::string& id) { buildWithEnabled(std::vector<std::string>{id}); }
    // Starts a command to `deviceId`, runs what is ready, and gives its
    // request id.
    std::string command(const std::string& deviceId, const std::string& action, Json value) {
        std::string requestId = brindle::crypto::uuid4();
        Json request{{"deviceId", deviceId}, {"action", action}, {"value", std::move(value)}, {"requestId", requestId}};
        brindle::spawn(io.get_executor(), [](std::shared_ptr<HomeModel> m, Json r) -> Task<void> {
            co_await m->command(std::move(r));
        }(model, std::move(request)));
        drain();
        return requestId;
    }
    // How the model tells the command `requestId` settled ("" when unknown).
    std::string outcome(const std::string& requestId) {
        Json state = model->snapshot();
        return state["sentCommands"].value(requestId, Json()).value("outcome", "");
    }
};

}  // namespace refreshtest
