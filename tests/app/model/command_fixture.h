#pragma once
// A home model whose companion runtime and hub record what the command road
// sends them and answer as a test says, on the virtual clock and a real
// record store; with a few enabled devices of every route.

#include <deque>
#include <exception>
#include <optional>

#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"
#include "core/runtime/errors.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/storage/store_sql.h"

namespace modeltest {

// A runtime whose request records the request and answers, fails or waits as
// told for its component.
class CommandRuntime : public FakeRuntime {
public:
    using FakeRuntime::FakeRuntime;

    struct Behaviour {
        Json answer = Json::object();
        std::optional<std::string> failure;
        brindle::Clock::duration delay{};
    };

    Task<Json> request(orvello::RuntimeRequest request) override {
        requests.push_back(request);
        Behaviour behaviour = behaviours[request.component];
        if (behaviour.delay > brindle::Clock::duration::zero()) co_await brindle::sleepFor(behaviour.delay);
        if (behaviour.failure) throw orvello::HomeError(*behaviour.failure);
        co_return behaviour.answer;
    }

    std::map<std::string, Behaviour> behaviours;
    std::vector<orvello::RuntimeRequest> requests;
};

// What a command ended with, once it has.
struct Outcome {
    bool done = false;
    std::optional<Json> result;
    std::exception_ptr error;
};

class CommandTest : public ModelTest {
protected:
    std::shared_ptr<CommandRuntime> commandRuntime;
    // Every message the hub got, and the replies not yet given.
    std::vector<Json> hubMessages;
    std::deque<brindle::DeviceHub::Reply> heldReplies;
    // The reply the hub gives at once; none: it holds the reply.
    std::optional<Json> hubAnswer = Json{{"ok", true}};
    // Leaves the model's own schedule runner in place of the counting double.
    bool standardRunner = false;
    // The store's commits of commands run on this loop, only when the test
    // runs it (commitsHeld), or on a thread of their own (standardWriter).
    boost::asio::io_context commitLoop;
    bool commitsHeld = false;
    bool standardWriter = false;

    HomeModel::Builders commandBuilders() {
        auto b = builders();
        b.runtime = [this](brindle::Executor, const fs::path& directory) {
            commandRuntime = std::make_shared<CommandRuntime>(directory);
            runtime = commandRuntime;
            return commandRuntime;
        };
        b.hubCommand = [this](const Json& message, brindle::DeviceHub::Reply reply) {
            hubMessages.push_back(message);
            if (hubAnswer)
                reply(*hubAnswer);
            else
                heldReplies.push_back(std::move(reply));
        };
        if (standardRunner) b.runSchedules = nullptr;
        if (commitsHeld)
            b.recordWriter = [this](const fs::path& store) {
                return std::make_shared<orvello::RecordWriter>(store, commitLoop.get_executor());
            };
        if (standardWriter) b.recordWriter = nullptr;
        return b;
    }

    static Json capabilityTable() {
        return Json{{"power", {{"type", "boolean"}}},
                    {"brightness", {{"type", "number"}, {"min", 0}, {"max", 100}}},
                    {"kelvin", {{"type", "number"}, {"min", 2000}, {"max", 6500}}},
                    {"level", {{"type", "number"}}}};
    }

    // The device list: hub lights and a climate device, a native appliance
    // (its power needs confirmation), a voice-assistant light, and devices
    // that fail one check each.
    static std::vector<Json> deviceList() {
        auto record = [](const char* id, const char* provider, const char* kind, Json capabilities, Json state) {
            return Json{{"id", id},
                        {"provider", provider},
                        {"kind", kind},
                        {"name", id},
                        {"available", true},
                        {"capabilities", std::move(capabilities)},
                        {"state", std::move(state)}};
        };
        std::vector<Json> list{
            record("light-1", "hue", "light", capabilityTable(),
                   Json{{"power", true}, {"brightness", 80.0}, {"kelvin", 2700}}),
            record("ac-1", "homeassistant", "climate",
                   Json{{"power", {{"type", "boolean"}}}, {"target", {{"type", "number"}, {"min", 16}, {"max", 30}}}},
                   Json{{"power", false}, {"on", true}, {"target", 21}}),
            record("switch-1", "homeassistant", "switch", Json{{"power", {{"type", "boolean"}}}}, Json::object()),
            record("tv-1", "lg", "media", Json{{"power", {{"type", "boolean"}, {"requiresConfirmation", true}}}},
                   Json::object()),
            record("echo-1", "alexa", "light", capabilityTable(), Json::object()),
            record("gone-1", "hue", "light", capabilityTable(), Json::object()),
            record("plain-1", "hue", "light", capabilityTable(), Json::object()),
            record("hidden-1", "hue", "light", capabilityTable(), Json::object()),
            record("odd-1", "hue", "light", Json{{"power", {{"type", "boolean"}}}, {"brightness", 5}}, Json::object()),
        };
        list[5]["available"] = false;
        list[8].erase("name");
        return list;
    }

    // Builds the model with the device list; every device but "plain-1" is
    // enabled (it has "enabled" as text), "hidden-1" is excluded.
    void buildWithDevices() {
        Json metadata = Json::object();
        for (const auto& device : deviceList()) metadata[device["id"].get<std::string>()] = {{"enabled", true}};
        metadata["plain-1"] = {{"enabled", "true"}};
        metadata["hidden-1"]["excluded"] = true;
        Json document = HomeModel::defaultHome();
        document["metadata"] = metadata;
        store("home", document);
        model = HomeModel::create(io.get_executor(), home, commandBuilders());
        model->devices = deviceList();
        model->onChange = [this] { ++changes; };
    }

    static Json request(const char* deviceId, const char* action, Json value) {
        return Json{{"deviceId", deviceId},
                    {"action", action},
                    {"value", std::move(value)},
                    {"requestId", brindle::crypto::uuid4()}};
    }

    static Task<void> runCommand(std::shared_ptr<HomeModel> model, Json request, std::shared_ptr<Outcome> outcome) {
        try {
            outcome->result = co_await model->command(std::move(request));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
    }

    // Starts a command and runs what is ready.
    std::shared_ptr<Outcome> begin(const Json& request) {
        auto outcome = std::make_shared<Outcome>();
        brindle::spawn(io.get_executor(), runCommand(model, request, outcome));
        drain();
        return outcome;
    }

    // A command that ends without waiting on the clock: its result.
    Json send(const Json& request) {
        auto outcome = begin(request);
        EXPECT_TRUE(outcome->done) << request.dump();
        if (outcome->error) ADD_FAILURE() << brindle::sentenceOf(outcome->error);
        return outcome->result.value_or(Json());
    }

    // A command that fails: its sentence.
    std::string refusal(const Json& request) {
        auto outcome = begin(request);
        EXPECT_TRUE(outcome->done) << request.dump();
        if (!outcome->error) return "no error: " + outcome->result.value_or(Json()).dump();
        return brindle::sentenceOf(outcome->error);
    }

    Json journal(const std::string& requestId) {
        return model->database()->read("command." + requestId).value_or(Json());
    }
    Json activityItems() {
        auto record = model->database()->read("activity");
        return record ? record->value("items", Json::array()) : Json::array();
    }

    // Runs SQL on the store through a second connection (triggers that
    // refuse chosen writes).
    void execute(const std::string& sql) { storagetest::executeOnStore(home / HomeModel::kStoreFile, sql); }

    // Answers the oldest held hub reply.
    void answerHub(const Json& reply) {
        ASSERT_FALSE(heldReplies.empty());
        auto next = std::move(heldReplies.front());
        heldReplies.pop_front();
        next(reply);
        drain();
    }
};

}  // namespace modeltest
