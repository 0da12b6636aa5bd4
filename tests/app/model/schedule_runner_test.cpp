// The switch-schedule runner: due items one after another through the
// command road, late items missed, daily items armed again, and the record
// read again around each command.
#include "app/rules/schedule_rules.h"
#include "core/runtime/dates.h"
#include "tests/app/model/command_fixture.h"
#include "tests/support/scoped_env.h"

namespace modeltest {
namespace {

using WallTime = std::chrono::system_clock::time_point;

// Without a "daily" field the item is a one-time one. The power is JSON so that a test can pass
// something other than a truth value.
Json item(const char* id, const char* deviceId, Json power, double at) {
    return Json{{"id", id}, {"deviceId", deviceId}, {"power", std::move(power)}, {"status", "scheduled"}, {"at", at}};
}

// The next daily time after `after`, in seconds since 1970.
double nextDailySeconds(const char* time, WallTime after) {
    auto next = orvello::NativeScheduleRules::nextDaily(time, after);
    // With no next time this gives -1, which matches no armed item, so a comparison fails plainly
    // instead of reading an empty optional.
    return next ? brindle::dates::unixSeconds(*next) : -1;
}

Json daily(Json entry, const char* time) {
    entry["daily"] = time;
    return entry;
}

// Runs the model's schedule runner by hand on the virtual clock. Items go straight into the
// database and are read back through the model, so a test sees what the runner wrote, not what it
// holds in memory.
class ScheduleRunner : public CommandTest {
protected:
    void SetUp() override { buildWithDevices(); }

    double now() const { return brindle::dates::unixSeconds(brindle::Clock::wallNow()); }

    void storeItems(const std::vector<Json>& items) {
        // Replaces the whole record, as a page's edit during a run would, without telling the
        // runner.
        model->database()->write("schedules", Json{{"items", Json(items)}});
    }
    Json items() const { return Json(model->scheduleItems()); }
    Json itemWithId(const std::string& id) const {
        for (const auto& entry : model->scheduleItems())
            if (entry.value("id", "") == id) return entry;
        // Null stands for "no such item", which the tests compare with directly.
        return Json();
    }

    // A static coroutine that takes its pointers by value: a run may stay suspended after the
    // function that started it has returned, and the copies in its frame keep the model and the
    // flag alive.
    static Task<void> runOnce(std::shared_ptr<HomeModel> model, std::shared_ptr<bool> done) {
        co_await model->runDueSchedules();
        *done = true;
    }
    // Starts a run and runs what is ready; whether the run has ended.
    std::shared_ptr<bool> startRun() {
        auto done = std::make_shared<bool>(false);
        brindle::spawn(io.get_executor(), runOnce(model, done));
        drain();
        // Still false when the run is held by a command without an answer; the caller keeps the
        // flag and looks again after answering.
        return done;
    }
    // For runs that must end without further help. That includes a tick beside a waiting run,
    // which has to return at once.
    void run() { ASSERT_TRUE(*startRun()); }

    // Moves the wall clock forward to `at`, with nothing waiting on the way.
    void jumpTo(WallTime at) {
        auto by = at - brindle::Clock::wallNow();
        ASSERT_GE(by.count(), 0);
        // Moves the clock without running the loop, so nothing is handled on the way. The distance
        // must not be negative, as checked above.
        brindle::Clock::advance(std::chrono::duration_cast<brindle::Clock::duration>(by));
    }
};

TEST_F(ScheduleRunner, DueItemsRunOneAfterAnotherWithOneRunTimeAndATickMeanwhileDoesNothing) {
    // With no answer prepared, the first command stays open until answerHub(), which gives the
    // test time to look at the run halfway.
    hubAnswer.reset();
    double runTime = now();
    storeItems({item("A", "switch-1", true, runTime - 10), item("B", "light-1", false, runTime - 5)});

    auto done = startRun();
    ASSERT_EQ(hubMessages.size(), 1u);
    EXPECT_EQ(hubMessages[0]["id"], "switch-1");
    // The mark is written before the answer arrives, and just for the item being sent; the second
    // is still untouched.
    EXPECT_EQ(itemWithId("A")["status"], "executing");
    EXPECT_EQ(itemWithId("B")["status"], "scheduled");

    Json before = items();
    int changesBefore = changes;
    run();  // a tick while the run waits
    EXPECT_EQ(hubMessages.size(), 1u);
    EXPECT_EQ(items(), before);
    EXPECT_EQ(changes, changesBefore);

    // Time passes while A waits, so B is sent 3 s after the run began. Both must still carry
    // runTime as lastAt below: the time is taken once for the whole run.
    advance(3s);
    answerHub(Json{{"ok", true}});
    ASSERT_EQ(hubMessages.size(), 2u);
    EXPECT_EQ(hubMessages[1]["id"], "light-1");
    EXPECT_FALSE(*done);
    // An error from the hub ends this item as failed, and the run itself still finishes.
    answerHub(Json{{"error", "The bridge refused."}});
    ASSERT_TRUE(*done);

    auto a = itemWithId("A");
    auto b = itemWithId("B");
    EXPECT_EQ(a["status"], "adapter_acknowledged");
    EXPECT_EQ(a["lastResult"], "adapter_acknowledged");
    EXPECT_EQ(b["status"], "failed");
    EXPECT_EQ(b["lastResult"], "failed");
    EXPECT_DOUBLE_EQ(a["lastAt"].get<double>(), runTime);
    EXPECT_DOUBLE_EQ(b["lastAt"].get<double>(), runTime);

    // Each run sent a new upper-case request id of its own.
    auto activity = activityItems();
    ASSERT_EQ(activity.size(), 2u);
    std::string first = activity[0]["id"], second = activity[1]["id"];
    EXPECT_NE(first, second);
    for (const auto& id : {first, second}) {
        std::string upper = id;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(id, upper);
        EXPECT_EQ(id.size(), 36u);
        // The request id is also the key of the command's journal record, so a scheduled command
        // leaves the same trace there as one from a page.
        EXPECT_TRUE(model->database()->read("command." + id));
    }
}

TEST_F(ScheduleRunner, AnItemUpTo90SecondsLateRunsAndOneLaterIsMissedWithoutSending) {
    double runTime = now();
    auto nextHalfPast7 = nextDailySeconds("07:30", brindle::Clock::wallNow());
    // The limit is inclusive: 90 s late is sent, 91 s late is not. The daily item is 5400 s late,
    // so it is missed as well.
    storeItems({item("on-time", "switch-1", true, runTime - 90), item("late", "light-1", true, runTime - 91),
                daily(item("late-daily", "ac-1", true, runTime - 5400), "07:30")});

    run();

    ASSERT_EQ(hubMessages.size(), 1u);
    EXPECT_EQ(hubMessages[0]["id"], "switch-1");
    EXPECT_EQ(itemWithId("on-time")["status"], "adapter_acknowledged");
    auto late = itemWithId("late");
    EXPECT_EQ(late["status"], "missed");
    EXPECT_EQ(late["lastResult"], "missed");
    auto lateDaily = itemWithId("late-daily");
    // A daily item shows the miss in lastResult alone. Its status goes back to "scheduled" and its
    // time comes from "07:30" counted from now, not from adding a day to the old time.
    EXPECT_EQ(lateDaily["status"], "scheduled");
    EXPECT_EQ(lateDaily["lastResult"], "missed");
    EXPECT_DOUBLE_EQ(lateDaily["at"].get<double>(), nextHalfPast7);
    EXPECT_DOUBLE_EQ(lateDaily["lastAt"].get<double>(), runTime);
}

TEST_F(ScheduleRunner, ADailyItemIsArmedForTheNextDayAcrossADaylightSavingChangeWithANewRequestIdEachRun) {
    // The next daily time is worked out in local time, so the zone must be set before the runner
    // computes it. It lasts as long as this object.
    testsupport::ScopedEnv zone("TZ", std::string("Europe/Berlin"));
    // 07:30:03 on the Saturday before the clocks go forward (07:30 CET is
    // 06:30Z; the next day 07:30 CEST is 05:30Z, 23 hours later).
    std::optional<WallTime> saturday;
    for (const char* day : {"2027-03-27", "2028-03-25", "2029-03-24", "2030-03-30", "2031-03-29", "2032-03-27"}) {
        auto at = brindle::dates::parseIso8601(std::string(day) + "T06:30:03Z");
        // jumpTo() goes forward only, so the first listed Saturday still ahead of the virtual
        // clock is taken.
        if (at && *at > brindle::Clock::wallNow()) {
            saturday = at;
            break;
        }
    }
    ASSERT_TRUE(saturday);
    jumpTo(*saturday);
    double runTime = now();
    // Three seconds before the run is 07:30:00 exactly, well inside the 90 s.
    storeItems({daily(item("D", "switch-1", true, runTime - 3), "07:30")});

    run();

    auto armed = itemWithId("D");
    EXPECT_EQ(armed["status"], "scheduled");
    EXPECT_EQ(armed["lastResult"], "adapter_acknowledged");
    EXPECT_DOUBLE_EQ(armed["lastAt"].get<double>(), runTime);
    // 23 hours are 82800 s. Adding a fixed 86400 s would arm the item for 08:30 local time.
    EXPECT_DOUBLE_EQ(armed["at"].get<double>(), runTime - 3 + 23 * 3600);

    // 05:30:03Z on Sunday, which is 07:30:03 in summer time, so the item is due again by 3 s.
    jumpTo(*saturday + std::chrono::hours(23));
    run();
    // 23 hours to Sunday plus an ordinary 24 to Monday make 47.
    EXPECT_DOUBLE_EQ(itemWithId("D")["at"].get<double>(), runTime - 3 + 47 * 3600);
    EXPECT_EQ(hubMessages.size(), 2u);
    auto activity = activityItems();
    ASSERT_EQ(activity.size(), 2u);
    EXPECT_NE(activity[0]["id"], activity[1]["id"]);
}

TEST_F(ScheduleRunner, TheRecordIsReadAgainSoRemovedItemsStayGoneAndAddedOnesSurvive) {
    hubAnswer.reset();
    double runTime = now();
    Json added = item("added", "light-1", true, runTime + 600);
    // Both are due now, but the second waits for the first one's answer, which leaves room to
    // change the record between them.
    storeItems({item("removed", "switch-1", true, runTime), item("kept", "ac-1", true, runTime)});

    auto done = startRun();
    ASSERT_EQ(hubMessages.size(), 1u);
    // The run began with a list that still held "removed". Writing that list back would restore
    // the deleted item and lose the added one.
    storeItems({item("kept", "ac-1", true, runTime), added});  // "removed" deleted by the page
    int changesBefore = changes;
    answerHub(Json{{"ok", true}});
    // The command's last two calls and the next command's busy mark; none
    // for the removed item.
    ASSERT_EQ(hubMessages.size(), 2u);
    EXPECT_EQ(changes, changesBefore + 3);
    EXPECT_EQ(itemWithId("removed"), Json());

    // "kept" is written back as it stands, in the middle of its command, so what changes is the
    // list around it.
    storeItems({itemWithId("kept"), added, item("later", "light-1", false, runTime + 900)});
    answerHub(Json{{"ok", true}});
    ASSERT_TRUE(*done);
    EXPECT_EQ(itemWithId("kept")["status"], "adapter_acknowledged");
    EXPECT_EQ(itemWithId("added"), added);
    EXPECT_EQ(itemWithId("later")["status"], "scheduled");
    // The outcome went into its own item, and the two that came during the run are still there.
    EXPECT_EQ(items().size(), 3u);
}

TEST_F(ScheduleRunner, OneTimeItemsEndWithTheirCommandsOutcome) {
    double runTime = now();
    // A number where a status text belongs: the answer came, but it tells nothing of the result,
    // so that item ends as outcome_unknown and not as failed.
    commandRuntime->behaviours["alexa"].answer = Json{{"status", 5}};
    storeItems({item("hub-failed", "switch-1", true, runTime), item("refused", "gone-1", true, runTime),
                item("unconfirmed", "tv-1", true, runTime), item("no-status", "echo-1", true, runTime)});
    // Prepared before the run, so each command is answered at once and all four items finish in
    // one drain.
    hubAnswer = Json{{"error", "This device is not connected right now."}};

    run();

    EXPECT_EQ(itemWithId("hub-failed")["status"], "failed");
    EXPECT_EQ(itemWithId("refused")["status"], "failed");
    EXPECT_EQ(itemWithId("unconfirmed")["status"], "failed");
    EXPECT_EQ(itemWithId("no-status")["status"], "outcome_unknown");
    EXPECT_EQ(itemWithId("no-status")["lastResult"], "outcome_unknown");
}

TEST_F(ScheduleRunner, ItemsThatCannotRunAreNeverSentAndStayAsTheyAre) {
    double runTime = now();
    // Each item here breaks one condition for running: no id, a device id that is a number, a
    // power that is text, a status other than "scheduled", or a time one second ahead.
    Json noId = item("x", "switch-1", true, runTime);
    noId.erase("id");
    Json numericDevice = item("numeric", "switch-1", true, runTime);
    numericDevice["deviceId"] = 7;
    Json missed = item("missed", "switch-1", true, runTime);
    missed["status"] = "missed";
    Json oneTimeExecuting = item("executing", "switch-1", true, runTime);
    // A one-time item left executing may already have reached its device, so it is not sent again.
    oneTimeExecuting["status"] = "executing";
    storeItems({item("text-power", "switch-1", "true", runTime), noId, numericDevice, missed, oneTimeExecuting,
                item("future", "switch-1", true, runTime + 1)});
    Json before = items();

    run();

    EXPECT_TRUE(hubMessages.empty());
    EXPECT_EQ(items(), before);
    // Nothing was written, so nobody is told; a tick with no work must not wake the pages.
    EXPECT_EQ(changes, 0);
}

TEST_F(ScheduleRunner, ADailyItemLeftExecutingIsArmedAgainWithoutSending) {
    double runTime = now();
    // A day late and still marked executing, as a run that was cut off would leave it.
    Json orphan = daily(item("orphan", "switch-1", true, runTime - 86400), "07:30");
    orphan["status"] = "executing";
    storeItems({orphan});

    run();

    auto armed = itemWithId("orphan");
    EXPECT_EQ(armed["status"], "scheduled");
    // Not "missed", though it is far beyond 90 s: its command may have been sent, and the mark is
    // all that is known.
    EXPECT_EQ(armed["lastResult"], "outcome_unknown");
    EXPECT_DOUBLE_EQ(armed["at"].get<double>(), nextDailySeconds("07:30", brindle::Clock::wallNow()));
    EXPECT_GT(armed["at"].get<double>(), runTime);
    EXPECT_TRUE(hubMessages.empty());
    EXPECT_EQ(changes, 1);
}

TEST_F(ScheduleRunner, ADailyItemWhoseFinalWriteFailedRunsAgainOnlyAtItsNextTime) {
    double runTime = now();
    storeItems({daily(item("D", "switch-1", true, runTime), "07:30")});
    // Refuses just the update that carries lastAt, the one with the outcome. The earlier update
    // that marks the item executing has no lastAt and goes through.
    execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON records WHEN CAST(new.body AS TEXT) LIKE '%lastAt%' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    run();
    EXPECT_EQ(itemWithId("D")["status"], "executing");
    EXPECT_EQ(changes, 3 + 1);  // the command's three and the runner's

    execute("DROP TRIGGER refuse;");
    // The item is now 5 s late, still within the 90 s. Only the executing mark keeps it from being
    // sent twice, so that mark has to be saved before the command goes out.
    advance(5s);
    run();
    auto armed = itemWithId("D");
    EXPECT_EQ(armed["status"], "scheduled");
    EXPECT_EQ(armed["lastResult"], "outcome_unknown");
    EXPECT_GT(armed["at"].get<double>(), runTime);
    // One message over both runs: the second armed the item for its next time without sending.
    EXPECT_EQ(hubMessages.size(), 1u);
}

class StandardScheduleRunner : public ScheduleRunner {
protected:
    void SetUp() override {
        // Has to be set before the model is built, since the choice of runner is made with its
        // builders.
        standardRunner = true;
        buildWithDevices();
    }
};

TEST_F(StandardScheduleRunner, TheScheduleTimerRunsDueItems) {
    storeItems({item("A", "switch-1", true, now() + 2)});
    model->start();
    // The item falls due 2 s in, and the timer's first tick finds it.
    advance(HomeModel::kScheduleInterval);
    EXPECT_EQ(scheduleRuns, 0);
    ASSERT_EQ(hubMessages.size(), 1u);
    EXPECT_EQ(itemWithId("A")["status"], "adapter_acknowledged");
    model->stop();
}

}  // namespace
}  // namespace modeltest
