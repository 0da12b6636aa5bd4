/*
 * Follows a model from creation to teardown: what building leaves on disk and loads back, which
 * events raise onChange or queue a refresh, and how long its timers run. The fixture's build()
 * makes the model from home, so a test sets that path and stores its records first. The runtime,
 * cloud and hub then drive the model through their hooks, and the counters refreshes, changes and
 * scheduleRuns show the effect. Refreshes are queued on the executor, so a test calls drain() or
 * advance() before it counts them.
 */
#include <fstream>

#include "core/runtime/files.h"
#include "tests/app/model/model_fixture.h"

namespace modeltest {
namespace {

TEST_F(ModelTest, AMissingHomeFolderIsMadePrivateAndTheDefaultHomeStaysUnwritten) {
    // With an empty umask the modes below are the ones the code asks for. A strict umask would
    // hide a folder created too open.
    testsupport::Umask noMask(0);
    build();

    EXPECT_EQ(brindle::files::modeOf(home), 0700u);
    EXPECT_EQ(brindle::files::modeOf(home / "Providers"), 0700u);
    int storeFiles = 0;
    for (const auto& entry : fs::directory_iterator(home)) {
        // Calling rfind with position 0 tests for a prefix, so files SQLite puts beside the
        // database, such as home.sqlite-wal, must be private too.
        if (entry.path().filename().string().rfind("home.sqlite", 0) != 0) continue;
        ++storeFiles;
        EXPECT_EQ(brindle::files::modeOf(entry.path()), 0600u) << entry.path();
    }
    EXPECT_GE(storeFiles, 1);

    EXPECT_EQ(model->home(), HomeModel::defaultHome());
    EXPECT_EQ(model->home(), Json::parse(R"({"name":"My home","metadata":{},"groups":[],
        "preferences":{"appearance":"system","density":"comfortable"}})"));
    // The default home is served from memory. Building writes no record for it.
    EXPECT_FALSE(model->database()->read("home").has_value());
    EXPECT_TRUE(model->devices.empty());
    EXPECT_TRUE(model->cameras.empty());

    // Each owned object is built on its place in the home folder.
    EXPECT_EQ(runtime->directory, home / "RuntimeData");
    // Building only hands the runtime its path and does not create the folder.
    EXPECT_FALSE(fs::exists(home / "RuntimeData"));
    EXPECT_EQ(cloud->database, model->database());
    EXPECT_EQ(accounts, (std::vector<std::string>{"provider.smartlife", "provider.homeassistant", "provider.hue"}));
}

TEST_F(ModelTest, AStoredHomeIsUsedExactlyAsStored) {
    store("home", Json{{"name", "Cabin"}, {"revision", "odd"}});
    build();
    EXPECT_EQ(model->home(), (Json{{"name", "Cabin"}, {"revision", "odd"}}));
}

// The two lists are judged separately, and each stands or falls as a whole: devices of
// [{"id":"a"}, 7] load as an empty list, not as one device, while the cameras beside them still
// load. Only devices are marked unavailable, even those stored without the field. A camera keeps
// its stored "available": true.
TEST_F(ModelTest, TheCachedListsLoadWithEveryDeviceUnavailable) {
    const Json camera = Json{{"id", "cam"}, {"available", true}, {"name", "Door"}};
    struct Case {
        const char* name;
        Json snapshot;
        std::vector<Json> devices;
        std::vector<Json> cameras;
    } cases[] = {
        {"well formed",
         Json{{"devices", Json::array({Json{{"id", "a"}, {"available", true}}, Json{{"id", "b"}}})},
              {"cameras", Json::array({camera})}},
         {Json{{"id", "a"}, {"available", false}}, Json{{"id", "b"}, {"available", false}}},
         {camera}},
        {"devices not a list", Json{{"devices", "many"}, {"cameras", Json::array({camera})}}, {}, {camera}},
        {"one device not an object",
         Json{{"devices", Json::array({Json{{"id", "a"}}, 7})}, {"cameras", Json::array({camera})}},
         {},
         {camera}},
        {"cameras malformed",
         Json{{"devices", Json::array({Json{{"id", "a"}}})}, {"cameras", Json::object()}},
         {Json{{"id", "a"}, {"available", false}}},
         {}},
        {"no lists", Json::object(), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir folder;
        home = folder / "home";
        store("snapshot", c.snapshot);
        build();
        EXPECT_EQ(model->devices, c.devices);
        EXPECT_EQ(model->cameras, c.cameras);
        // The model goes before folder does at the end of the round, and drain() lets queued work
        // finish while its files still exist.
        model.reset();
        drain();
    }
}

TEST_F(ModelTest, ABuildStepThatFailsThrowsItsError) {
    // A file where the hub's folder belongs.
    fs::create_directories(home);
    { std::ofstream(home / "Providers") << "not a folder"; }
    EXPECT_THROW(build(), fs::filesystem_error);
    EXPECT_EQ(model, nullptr);

    // A file where the home folder belongs: the store cannot be opened, and
    // nothing after it is built.
    runtime.reset();
    // Clears what the first attempt recorded, so that the checks after the second one show that it
    // built neither a runtime nor any account.
    accounts.clear();
    home = temp / "plain-file";
    { std::ofstream(home) << "not a folder"; }
    EXPECT_THROW(build(), std::exception);
    EXPECT_EQ(runtime, nullptr);
    EXPECT_TRUE(accounts.empty());
}

TEST_F(ModelTest, ARuntimeChangeNotifiesAndRefreshesOnlyWhileACompanionIsExactlyReady) {
    build();
    // The steps share one model, so each status lasts until it is set again, and refreshesAfter is
    // a running total. When alexa goes to Starting, cameras is still Ready, so the total rises
    // from 2 to 3. Once cameras restarts, neither is Ready and the total stays at 3. "ready" and
    // "Ready " are changes worth a notice but do not count as Ready.
    struct Step {
        const char* component;
        const char* status;
        int refreshesAfter;
        bool change = true;
    } steps[] = {
        {"cameras", "ready", 0},
        {"cameras", "Ready ", 0},
        {"alexa", "Connecting", 0},
        {"cameras", "Ready", 1},
        {"alexa", "Ready", 2},     // both ready: one refresh per change
        {"alexa", "Starting", 3},  // cameras still ready
        // Set again unchanged, as the supervisor does at every tick for a
        // companion that is not packaged: nothing to tell, nothing to refresh.
        {"alexa", "Starting", 3, false},
        {"cameras", "Restarting shortly", 3},
        {"cameras", "Restarting shortly", 3, false},
    };
    int expectedChanges = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.component) + " " + step.status);
        int before = refreshes;
        runtime->setStatus(step.component, step.status);
        if (step.change) ++expectedChanges;
        EXPECT_EQ(changes, expectedChanges);
        EXPECT_EQ(refreshes, before);  // queued, never run inside the hook
        drain();
        EXPECT_EQ(refreshes, step.refreshesAfter);
    }
}

TEST_F(ModelTest, HooksFiredInsideTheLoopQueueTheirRefreshForAfterTheyReturn) {
    // The supervisor and the hub raise their hooks from work already running
    // on the main executor (a status change, the end of the debounce).
    build();
    struct Case {
        const char* what;
        std::function<void()> fire;
    } cases[] = {
        {"a companion becomes Ready", [this] { runtime->setStatus("cameras", "Ready"); }},
        {"the hub reports a change", [this] { model->hub()->onStale(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int before = refreshes;
        // Stays -1 if the posted handler never ran, which keeps that apart from a hook that ran
        // without refreshing.
        int duringHook = -1;
        // Posting makes the hook fire from inside a running handler. There, work handed over with
        // dispatch could run at once, while posted work has to wait for the handler to return.
        boost::asio::post(io, [&] {
            c.fire();
            duringHook = refreshes - before;
        });
        drain();
        EXPECT_EQ(duringHook, 0) << "the refresh ran inside the hook";
        EXPECT_EQ(refreshes - before, 1);
    }
}

TEST_F(ModelTest, ACloudChangeNotifiesAndNeverRefreshes) {
    build();
    cloud->change();
    cloud->change();
    drain();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(refreshes, 0);
}

// The hub's hook does not depend on the timers: it works before start() and still after stop(). It
// queues a refresh without raising onChange itself.
TEST_F(ModelTest, AHubChangeQueuesARefreshBeforeStartAndAfterStop) {
    build();
    model->hub()->onStale();
    EXPECT_EQ(refreshes, 0);
    drain();
    EXPECT_EQ(refreshes, 1);

    model->stop();
    model->hub()->onStale();
    drain();
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(changes, 0);
}

// The schedule runs every 5 s, and the model and cloud refreshes every 12 s. After 12 s the
// schedule has run at 5 and 10. After 24 s it has run at 5, 10, 15 and 20, and there have been
// three refreshes: the one at start, then 12 and 24.
TEST_F(ModelTest, TheTimersTickEveryFiveAndTwelveSecondsUntilStop) {
    build();
    model->start();
    EXPECT_EQ(runtime->starts, 1);
    drain();
    EXPECT_EQ(refreshes, 1);  // the first refresh

    advance(4900ms);
    EXPECT_EQ(scheduleRuns, 0);
    advance(100ms);
    EXPECT_EQ(scheduleRuns, 1);
    advance(6900ms);
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(cloud->refreshes.empty());
    advance(100ms);  // 12 s
    EXPECT_EQ(refreshes, 2);
    ASSERT_EQ(cloud->refreshes.size(), 1u);
    EXPECT_FALSE(cloud->refreshes[0].force);
    EXPECT_EQ(cloud->refreshes[0].runtime, model->runtime());
    EXPECT_EQ(scheduleRuns, 2);

    advance(12s);  // 24 s
    EXPECT_EQ(refreshes, 3);
    EXPECT_EQ(cloud->refreshes.size(), 2u);
    EXPECT_EQ(scheduleRuns, 4);

    model->stop();
    EXPECT_EQ(runtime->stops, 1);
    // Timers that outlived stop() would add twelve schedule runs and five refreshes in this
    // minute.
    advance(60s);
    EXPECT_EQ(refreshes, 3);
    EXPECT_EQ(cloud->refreshes.size(), 2u);
    EXPECT_EQ(scheduleRuns, 4);
}

// The second start() does nothing. A second set of timers would give four schedule runs in 12 s
// instead of two.
TEST_F(ModelTest, StartingTwiceKeepsOneSetOfTimers) {
    build();
    model->start();
    model->start();
    drain();
    EXPECT_EQ(runtime->starts, 1);
    EXPECT_EQ(refreshes, 1);
    advance(12s);
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(scheduleRuns, 2);
    EXPECT_EQ(cloud->refreshes.size(), 1u);
}

// Each stop() reaches the runtime, even when nothing was started. Stopping is final: a later
// start() leaves the runtime, the first refresh and the timers alone.
TEST_F(ModelTest, StopBeforeStartStopsTheRuntimeAndNothingStartsAfterwards) {
    build();
    model->stop();
    model->stop();
    EXPECT_EQ(runtime->stops, 2);
    model->start();
    advance(30s);
    EXPECT_EQ(runtime->starts, 0);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(scheduleRuns, 0);
    // Still readable.
    EXPECT_EQ(model->snapshot()["home"], HomeModel::defaultHome());
}

TEST_F(ModelTest, TheFirstRefreshKeepsTheModelAliveUntilItEnds) {
    HomeModel::Builders b = builders();
    bool alive = false;
    b.refresh = [&](HomeModel&) -> Task<void> {
        co_await brindle::sleepFor(1s);
        alive = true;
    };
    model = HomeModel::create(io.get_executor(), home, std::move(b));
    std::weak_ptr<HomeModel> weak = model;
    model->start();
    // Drops the fixture's reference while the refresh sleeps, so only the running work can keep
    // the model alive. The timers must not: the model is gone after 1 s, well before the first 5 s
    // tick.
    model.reset();
    EXPECT_FALSE(weak.expired());
    advance(1s);
    EXPECT_TRUE(alive);
    drain();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ModelTest, AModelThatIsGoneEndsItsTimersAndIgnoresItsHooks) {
    build();
    model->start();
    drain();
    // Taken while the model exists, so that the hub's hook can be fired after it has gone.
    auto hub = model->hub();
    std::weak_ptr<HomeModel> weak = model;
    model.reset();
    drain();
    ASSERT_TRUE(weak.expired());
    // Teardown ended the started runtime as well.
    EXPECT_EQ(runtime->stops, 1);

    runtime->setStatus("cameras", "Ready");
    cloud->change();
    hub->onStale();
    advance(30s);
    // The one refresh is the first, from before the reset. The three hooks fired since then found
    // no model and added nothing.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(scheduleRuns, 0);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(cloud->refreshes.empty());
    // No timer is left waiting on the executor.
    io.restart();
    // run_for() returns early, with the context stopped, once no work is left. A timer still
    // waiting would hold it for the full two seconds and leave stopped() false. The restart() is
    // needed because a context that has already stopped would return at once.
    io.run_for(2s);
    EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace modeltest
