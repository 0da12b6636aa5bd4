#pragma once
// A home model on a temporary home folder (see the model's fixture) whose
// companion runtime records every request, can refuse one route and can hold
// requests for a while of virtual time; and a way to run one page action to
// its end.
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/page_actions.h"
#include "app/storage/home_error.h"
#include "tests/app/model/model_fixture.h"

namespace dispatchtest {

using namespace modeltest;

class RecordingRuntime : public FakeRuntime {
public:
    using FakeRuntime::FakeRuntime;

    Task<Json> request(orvello::RuntimeRequest request) override {
        sent.push_back(request);
        if (holdFor > brindle::Clock::duration::zero()) co_await brindle::sleepFor(holdFor);
        if (request.path == refusedPath) throw orvello::CompanionRefusal(refusalStatus, refusal);
        auto reply = replies.find(request.path);
        co_return reply == replies.end() ? Json{{"ok", true}} : reply->second;
    }

    std::vector<orvello::RuntimeRequest> sent;
    // Replies by route; any other route answers {"ok": true}.
    std::map<std::string, Json> replies;
    std::string refusedPath;
    std::string refusal = "The bridge refused the request.";
    unsigned refusalStatus = 500;
    brindle::Clock::duration holdFor{};
};

// The outcome of one page action: its result, or its error's sentence.
struct Outcome {
    bool done = false;
    Json result;
    std::optional<std::string> error;
    // The "actionId" of an action the state tells under way, taken out of
    // its result (actions_under_way_test.cpp reads it).
    std::optional<std::uint64_t> actionId;
};

class DispatchTest : public ModelTest {
protected:
    std::shared_ptr<RecordingRuntime> bridge;

    void SetUp() override {
        auto standard = builders();
        standard.runtime = [this](brindle::Executor, const fs::path& directory) {
            bridge = std::make_shared<RecordingRuntime>(directory);
            runtime = bridge;
            return bridge;
        };
        adjust(standard);
        model = HomeModel::create(io.get_executor(), home, standard);
        model->onChange = [this] { ++changes; };
    }

    // Where a suite puts its own builders before the model is made.
    virtual void adjust(HomeModel::Builders&) {}

    // Starts the action; its outcome fills in when it ends.
    std::shared_ptr<Outcome> start(const std::string& name, Json params = Json::object()) {
        auto outcome = std::make_shared<Outcome>();
        brindle::spawn(io.get_executor(), run(model, name, std::move(params), outcome));
        return outcome;
    }

    // Runs the action to its end on the virtual clock.
    Outcome call(const std::string& name, Json params = Json::object()) {
        auto outcome = start(name, std::move(params));
        drain();
        EXPECT_TRUE(outcome->done) << name << " did not end";
        return *outcome;
    }

    // The action's result; fails the test when it was refused.
    Json answer(const std::string& name, Json params = Json::object()) {
        auto outcome = call(name, std::move(params));
        EXPECT_FALSE(outcome.error) << name << ": " << outcome.error.value_or("");
        return outcome.result;
    }

    // The action's refusal; fails the test when it succeeded.
    std::string refusal(const std::string& name, Json params = Json::object()) {
        auto outcome = call(name, std::move(params));
        EXPECT_TRUE(outcome.error) << name << " succeeded";
        return outcome.error.value_or("");
    }

    void setDevices(std::vector<Json> devices) { model->devices = std::move(devices); }

    // The answer of an action that asked for a refresh once it had done its
    // part: `reply` naming the run that shows it. The fixture's refresh runs
    // no run of its own, so that is always the first.
    static Json naming(Json reply) {
        reply["awaitsRun"] = 1;
        return reply;
    }

    // The state an action answered, made while it was under way as the
    // model's first action (the state lists it until its answer, or its run).
    static Json whileUnderWay(Json state, const char* action) {
        state["actionsUnderWay"] = Json::array({Json{{"id", 1}, {"action", action}}});
        return state;
    }

    // Lays user settings over one device, as "device.edit" would.
    void setSettings(const std::string& id, Json settings) {
        Json document = model->home();
        document["metadata"][id] = std::move(settings);
        model->saveHome(std::move(document));
    }

private:
    static Task<void> run(std::shared_ptr<HomeModel> model, std::string name, Json params,
                          std::shared_ptr<Outcome> outcome) {
        try {
            outcome->result = co_await orvello::handlePageAction(std::move(model), std::move(name), std::move(params));
            if (outcome->result.is_object() && outcome->result.contains("actionId")) {
                outcome->actionId = outcome->result["actionId"].get<std::uint64_t>();
                outcome->result.erase("actionId");
            }
        } catch (const brindle::SentenceError& error) {
            outcome->error = error.what();
        }
        outcome->done = true;
    }
};

}  // namespace dispatchtest
