#pragma once
// A home model with the home refresh (refreshHome) running against the
// doubles of refresh_doubles.h, on the virtual clock.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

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
};

}  // namespace refreshtest
