/*
 * Gives the tests of this folder a model whose surroundings they can set and count. store() writes
 * records into the home's database file, and build() then creates the model with builders whose
 * lambdas capture the fixture, so what the model asks for ends up in the fixture's own members.
 * From there a test changes the fakes' public fields, runs the loop with drain() or advance(), and
 * reads the model and the counters. The runtime pointer is null until the model asks for a
 * runtime, whereas the cloud fake exists from the start and can be prepared before build().
 */
#pragma once
// A home model on a temporary home folder, with doubles for the companion
// runtime, the cloud client and the vault, on the virtual clock. The device
// hub is the real one; its integrations find nothing saved in their stores.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/home_model.h"
#include "app/storage/home_error.h"
#include "core/platform/secrets/secret_store.h"
#include "tests/support/test_support.h"

namespace modeltest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindle::Json;
using brindle::Task;
using orvello::HomeModel;

// Answers without starting any process: starts, stops and retries are counted, and a request gets
// an empty object whatever it asks.
class FakeRuntime : public orvello::CompanionRuntime {
public:
    explicit FakeRuntime(fs::path directory) : directory(std::move(directory)) {}

    // Returns the map itself, so a text changed by a test is seen by the next reader without any
    // notice.
    const std::map<std::string, std::string>& statuses() const override { return texts; }

    Task<void> retrySavedAccess() override {
        ++retries;

        co_return;
    }

    int retries = 0;
    void start() override { ++starts; }
    void stop() override { ++stops; }
    Task<Json> request(orvello::RuntimeRequest) override { co_return Json::object(); }

    // Changes one status as the supervisor does: text first, then onChange.
    void setStatus(const std::string& component, const std::string& text) {
        texts[component] = text;
        // A listener may call statuses() from inside this callback, which is why the text is
        // stored first. With nobody listening the empty callback is skipped.
        if (onChange) onChange();
    }

    fs::path directory;
    std::map<std::string, std::string> texts{{"alexa", "Starting"}, {"cameras", "Starting"}};
    int starts = 0;
    int stops = 0;
};

// Records what the model asks of the cloud account. Where an operation can be refused, the refusal
// is checked before anything is counted or logged, so after a refused call the counters and lists
// are as they were. refresh() and retrySavedAccess() do not look at it.
class FakeCloud : public orvello::CloudClient {
public:
    Json info() const override { return card; }
    std::vector<Json> recordings() const override { return list; }
    Task<void> refresh(std::shared_ptr<orvello::CompanionRuntime> runtime, bool force) override {
        // Keeps the runtime pointer too, so a test can check which runtime was passed; the entry
        // holds that runtime alive.
        refreshes.push_back({std::move(runtime), force});
        co_return;
    }
    Task<void> retrySavedAccess() override {
        ++retries;
        co_return;
    }
    // A plain function, not a coroutine, so a refusal is thrown out of the call itself.
    void connect() override {
        if (refusal) throw orvello::HomeError(*refusal);
        ++connects;
        // Stays in the card afterwards; disconnect() counts its call and leaves the card alone.
        card["linking"] = true;
    }
    Task<void> disconnect() override {
        if (refusal) throw orvello::HomeError(*refusal);
        ++disconnects;
        co_return;
    }
    Task<Json> startRecording(std::string cameraId, std::int64_t seconds, std::vector<Json> cameras,
                              std::shared_ptr<orvello::CompanionRuntime>) override {
        if (refusal) throw orvello::HomeError(*refusal);
        started.push_back(Json{{"cameraId", cameraId}, {"seconds", seconds}, {"cameras", cameras}});
        co_return Json{{"recording", "cloud"}};
    }
    // Logs the backup without putting it in `stored`, so load() does not give back what was saved.
    // The revision answered is the same each time.
    Task<Json> save(Json backup, bool replace) override {
        if (refusal) throw orvello::HomeError(*refusal);
        saved.push_back(Json{{"backup", backup}, {"replace", replace}});
        co_return Json{{"revision", "r2"}};
    }
    Task<Json> load() override {
        if (refusal) throw orvello::HomeError(*refusal);
        co_return stored;
    }
    Task<std::string> playback(std::string id) override {
        if (refusal) throw orvello::HomeError(*refusal);
        clips.push_back("play " + id);
        co_return "https://clips.example/" + id;
    }
    // Nothing is written at the destination. The call is logged in the list playback() uses too,
    // so the order of the two can be checked.
    Task<void> download(std::string id, fs::path destination) override {
        if (refusal) throw orvello::HomeError(*refusal);
        clips.push_back("download " + id + " to " + destination.string());
        co_return;
    }
    void change() {
        if (onChange) onChange();
    }

    struct Refresh {
        std::shared_ptr<orvello::CompanionRuntime> runtime;
        bool force;
    };
    Json card = Json{{"connected", true}, {"name", "Test account"}};
    std::vector<Json> list;
    std::vector<Refresh> refreshes;
    // The sentence every account operation fails with; none: they succeed.
    std::optional<std::string> refusal;
    int retries = 0;
    int connects = 0;
    int disconnects = 0;
    std::vector<Json> started;
    std::vector<Json> saved;
    std::vector<std::string> clips;  // the clips played and downloaded
    Json stored = Json::object();    // what load() answers
    std::shared_ptr<orvello::HomeDatabase> database;
};

class ModelTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: `home` needs `temp`, and the
    // model, declared last, lets go before the loop, the fakes and the folder do.
    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    testsupport::TempDir temp;
    fs::path home = temp / "home";

    std::shared_ptr<FakeRuntime> runtime;
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>();
    std::vector<std::string> accounts;
    bool needsApproval = false;
    int refreshes = 0;
    // Called as each refresh begins, after it is counted.
    std::function<void()> atRefresh;
    int scheduleRuns = 0;
    int changes = 0;
    std::shared_ptr<HomeModel> model;

    // The lambdas hold a pointer to the fixture, so neither they nor a model using them may
    // outlive the test.
    HomeModel::Builders builders() {
        HomeModel::Builders b;
        // Makes a new fake for each call, so after a model is built again `runtime` is the latest
        // one, while the cloud below is the same object with its old logs.
        b.runtime = [this](brindle::Executor, const fs::path& directory) {
            runtime = std::make_shared<FakeRuntime>(directory);
            return runtime;
        };
        b.cloud = [this](brindle::Executor, std::shared_ptr<orvello::HomeDatabase> database) {
            cloud->database = std::move(database);
            return cloud;
        };
        b.vault = [this](const std::string& account) {
            accounts.push_back(account);
            return std::make_shared<brindle::MemorySecretStore>(std::nullopt);
        };
        b.savedAccessNeedsApproval = [this] { return needsApproval; };
        // Reads no device: what the model knows changes during a refresh only if atRefresh changes
        // it.
        b.refresh = [this](HomeModel&) -> Task<void> {
            ++refreshes;
            if (atRefresh) atRefresh();
            co_return;
        };
        // Counts the run and leaves stored schedule items untouched.
        b.runSchedules = [this](HomeModel&) -> Task<void> {
            ++scheduleRuns;
            co_return;
        };
        // The commits of commands run as handlers of the test's loop, so
        // drain() sees a command through.
        b.recordWriter = [this](const fs::path& store) {
            return std::make_shared<orvello::RecordWriter>(store, io.get_executor());
        };
        return b;
    }

    // Builds the model on the home folder and counts its change calls.
    void build() {
        model = HomeModel::create(io.get_executor(), home, builders());
        // Set after create(), so calls made while the model is being built are not counted.
        model->onChange = [this] { ++changes; };
    }

    // Stores records before the model is built.
    void store(const std::string& id, const Json& body) {
        // A local object, gone when this returns, before the model opens the same file.
        orvello::HomeDatabase database(home / HomeModel::kStoreFile);
        database.write(id, body);
    }

    void drain() { testsupport::drain(io); }
    void advance(brindle::Clock::duration by) { testsupport::advance(io, by); }
};

}  // namespace modeltest
