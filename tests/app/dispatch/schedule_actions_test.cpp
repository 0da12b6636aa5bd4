/*
 * Runs schedules.list, schedules.add and schedules.remove through the dispatcher, with answer for
 * a request that must succeed and refusal for one that must fail with an exact sentence. SetUp
 * gives each test the same five devices and four settings. Tests that need existing items write
 * the record "schedules" straight into the model's database, and the others let the add action
 * create it. What an action leaves behind is read back from that record, so the reply and the
 * stored state are checked separately.
 */
#include "tests/app/dispatch/dispatch_fixture.h"

namespace dispatchtest {
namespace {

// One sentence covers every unusable target and every unusable power value, so the cases that
// expect it must be valid in all other respects.
constexpr const char* kNotASwitch = "Choose an enabled smart switch with on/off controls.";
constexpr const char* kBadTime = "Choose a daily time or a timer from 1 to 1440 minutes.";

Json switchDevice(const std::string& id, const std::string& kind) {
    return Json{{"id", id}, {"name", id}, {"kind", kind}, {"capabilities", Json{{"power", true}}}};
}

// The due time is one second after the epoch, long past. The tests below still count such items as
// active, so the status decides and not the time.
Json item(const std::string& id, const std::string& deviceId, const std::string& status) {
    return Json{{"id", id}, {"deviceId", deviceId}, {"power", true}, {"status", status}, {"at", 1.0}};
}

// Seconds with fractions from the program's own clock, on the same scale as the "at" of an item,
// so the two can be compared directly.
double nowSeconds() { return std::chrono::duration<double>(brindle::Clock::wallNow().time_since_epoch()).count(); }

class ScheduleActions : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // Only "plug" meets every condition for a schedule. Each other device misses one: "lamp"
        // is a light, "idle" gets no settings, "hidden" is excluded and "bare" has no
        // capabilities.
        setDevices({switchDevice("plug", "switch"), switchDevice("lamp", "light"), switchDevice("idle", "switch"),
                    switchDevice("hidden", "switch"), Json{{"id", "bare"}, {"kind", "switch"}}});
        setSettings("plug", Json{{"enabled", true}});
        setSettings("lamp", Json{{"enabled", true}});
        setSettings("hidden", Json{{"enabled", true}, {"excluded", true}});
        setSettings("bare", Json{{"enabled", true}});
    }

    // A missing record and an empty one both give an empty vector. A test that must tell them
    // apart reads the database itself.
    std::vector<Json> stored() {
        auto record = model->database()->read("schedules");
        return record ? (*record)["items"].get<std::vector<Json>>() : std::vector<Json>{};
    }
};

TEST_F(ScheduleActions, ListingFiltersByDeviceOnlyWhenTheKeyIsThere) {
    model->database()->write("schedules", Json{{"items",
                                                {item("a", "plug", "scheduled"), item("b", "lamp", "missed"),
                                                 Json{{"id", "c"}, {"status", "scheduled"}}}}});
    struct Case {
        Json params;
        std::vector<std::string> ids;
    } cases[] = {
        {Json::object(), {"a", "b", "c"}},
        {Json{{"deviceId", "plug"}}, {"a"}},
        {Json{{"deviceId", "nothing"}}, {}},
        // A device id that is no text matches only items without one.
        {Json{{"deviceId", nullptr}}, {"c"}},
        {Json{{"deviceId", 3}}, {"c"}},
    };
    // The ids are compared as a list, so the listing must also keep the order of the record.
    for (const auto& c : cases) {
        Json listed = answer("schedules.list", c.params);
        std::vector<std::string> ids;
        for (const auto& entry : listed["items"]) ids.push_back(entry["id"]);
        EXPECT_EQ(ids, c.ids) << c.params.dump();
    }
}

TEST_F(ScheduleActions, AnUnusableRecordListsNothing) {
    // The items are in turn a text, a list of numbers instead of objects, and absent. Each must
    // give an empty array, not null or an error.
    for (const Json& record : {Json{{"items", "none"}}, Json{{"items", {1, 2}}}, Json::object()}) {
        model->database()->write("schedules", record);
        EXPECT_EQ(answer("schedules.list")["items"], Json::array()) << record.dump();
    }
}

TEST_F(ScheduleActions, OnlyAnEnabledIncludedSwitchWithPowerAndAPowerValueCanBeScheduled) {
    struct Case {
        const char* name;
        Json params;
    } cases[] = {
        {"no device id", Json{{"power", true}, {"minutes", 5}}},
        {"a device id that is no text", Json{{"deviceId", 1}, {"power", true}, {"minutes", 5}}},
        {"an unknown device", Json{{"deviceId", "ghost"}, {"power", true}, {"minutes", 5}}},
        {"a light", Json{{"deviceId", "lamp"}, {"power", true}, {"minutes", 5}}},
        {"a switch never enabled", Json{{"deviceId", "idle"}, {"power", true}, {"minutes", 5}}},
        {"an excluded switch", Json{{"deviceId", "hidden"}, {"power", true}, {"minutes", 5}}},
        {"a switch without power control", Json{{"deviceId", "bare"}, {"power", true}, {"minutes", 5}}},
        {"no power value", Json{{"deviceId", "plug"}, {"minutes", 5}}},
        {"power as text", Json{{"deviceId", "plug"}, {"power", "true"}, {"minutes", 5}}},
    };
    // Every case carries 5 minutes, a valid timer, so the refusal cannot come from the time.
    for (const auto& c : cases) EXPECT_EQ(refusal("schedules.add", c.params), kNotASwitch) << c.name;
    // A refused request does not even create the record, which stored could not show.
    EXPECT_FALSE(model->database()->read("schedules"));
}

TEST_F(ScheduleActions, TimersRunFromOneTo1440Minutes) {
    for (std::int64_t minutes : {1, 1440}) {
        // Taken before the request, so the due time lies 60 or 86400 seconds later, with one
        // second allowed for the time the request takes.
        double before = nowSeconds();
        Json added = answer("schedules.add", Json{{"deviceId", "plug"}, {"power", false}, {"minutes", minutes}});
        EXPECT_EQ(added["status"], "scheduled");
        EXPECT_EQ(added["power"], false);
        EXPECT_FALSE(added.contains("daily"));
        EXPECT_NEAR(added["at"].get<double>(), before + static_cast<double>(minutes) * 60, 1.0);
        EXPECT_EQ(added["id"].get<std::string>().size(), 36u);
    }
    // Just outside both limits, negative, and of the wrong type: the text "10" is not converted
    // and 2.5 is not rounded. The last case has neither a timer nor a daily time.
    for (const Json& params : {Json{{"minutes", 0}}, Json{{"minutes", 1441}}, Json{{"minutes", -5}},
                               Json{{"minutes", "10"}}, Json{{"minutes", 2.5}}, Json::object()}) {
        Json request = params;
        request["deviceId"] = "plug";
        request["power"] = true;
        EXPECT_EQ(refusal("schedules.add", request), kBadTime) << params.dump();
    }
    // Only the two accepted timers are stored; the six refused requests added nothing.
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(ScheduleActions, AValidDailyTimeWinsAndAnInvalidOneFallsBackToTheTimer) {
    double before = nowSeconds();
    Json daily =
        answer("schedules.add", Json{{"deviceId", "plug"}, {"power", true}, {"daily", "07:30"}, {"minutes", 10}});
    EXPECT_EQ(daily["daily"], "07:30");
    EXPECT_GT(daily["at"].get<double>(), before);
    // The next 07:30 is at most a day away by the wall clock. The extra hour allows for a day of
    // 25 hours when summer time ends.
    EXPECT_LE(daily["at"].get<double>(), before + 24 * 3600 + 3600);

    Json timer =
        answer("schedules.add", Json{{"deviceId", "plug"}, {"power", true}, {"daily", "25:00"}, {"minutes", 10}});
    EXPECT_FALSE(timer.contains("daily"));
    // "25:00" is no time of day, so the 10 minutes count: 600 seconds after the start of the test.
    EXPECT_NEAR(timer["at"].get<double>(), before + 600, 1.0);
}

TEST_F(ScheduleActions, AtMostOneHundredActiveItemsAndAddingDropsTheInactiveOnes) {
    std::vector<Json> items;
    // Even numbers are executing and odd ones scheduled. Both count as active, which makes 99 and
    // leaves room for one more.
    for (int i = 0; i < 99; ++i)
        items.push_back(item("s" + std::to_string(i), "plug", i % 2 ? "scheduled" : "executing"));
    for (const char* status : {"missed", "failed", "ok"}) items.push_back(item(status, "plug", status));
    items.push_back(Json{{"id", "no status"}, {"deviceId", "plug"}});
    model->database()->write("schedules", Json{{"items", items}});

    Json added = answer("schedules.add", Json{{"deviceId", "plug"}, {"power", true}, {"minutes", 5}});
    auto now = stored();
    // Of the 103 stored items the three ended ones and the one without a status go. The 99 active
    // ones and the new one make 100, in their old order with the new one last.
    ASSERT_EQ(now.size(), 100u);
    EXPECT_EQ(now.front()["id"], "s0");
    EXPECT_EQ(now.back(), added);

    EXPECT_EQ(refusal("schedules.add", Json{{"deviceId", "plug"}, {"power", true}, {"minutes", 5}}),
              "At most 100 switch schedules can be active.");
    // The refusal comes with all 100 items active, so there was nothing to drop, and the record
    // stays as it was.
    EXPECT_EQ(stored().size(), 100u);
}

TEST_F(ScheduleActions, RemovingKeepsEveryOtherItemAndAlwaysRewritesTheRecord) {
    model->database()->write(
        "schedules",
        Json{{"items", {item("a", "plug", "scheduled"), item("b", "plug", "missed"), Json{{"deviceId", "plug"}}}}});
    const Json saved{{"saved", true}};
    EXPECT_EQ(answer("schedules.remove", Json{{"id", "b"}}), saved);
    EXPECT_EQ(stored().size(), 2u);
    // An id that matches nothing is answered like a successful removal, so removing twice does no
    // harm.
    EXPECT_EQ(answer("schedules.remove", Json{{"id", "unknown"}}), saved);
    EXPECT_EQ(stored().size(), 2u);
    // Without a text id only the items that lack one go.
    answer("schedules.remove", Json{{"id", 4}});
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]["id"], "a");
    EXPECT_EQ(changes, 4);  // the four settings of SetUp; the schedule actions push nothing
    EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace dispatchtest
