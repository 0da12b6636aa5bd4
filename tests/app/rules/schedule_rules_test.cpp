/*
 * Checks when a daily time comes next and when a scheduled item is due or counts as missed. at()
 * reads a moment from text and next() gives the result back as UTC text with milliseconds, so the
 * tables consist of plain dates. Most cases name UTC and do not depend on the machine's time zone.
 * The daylight-saving test sets TZ for each case and asks twice, once through the system's zone
 * and once through the zone's name.
 */
#include "app/rules/schedule_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/runtime/dates.h"
#include "tests/support/scoped_env.h"

using namespace orvello;
using brindle::Json;
using WallTime = NativeScheduleRules::WallTime;

namespace {

// A moment that cannot be read marks the test as failed but still yields a default value, so the
// remaining rows run.
WallTime at(const char* iso) {
    auto time = brindle::dates::parseIso8601(iso);
    EXPECT_TRUE(time) << iso;
    return time.value_or(WallTime{});
}

// No result stays no result, which lets a table expect std::nullopt for text that is not a daily
// time.
std::optional<std::string> next(const char* text, const char* after, const char* zone = "UTC") {
    auto time = NativeScheduleRules::nextDaily(text, at(after), zone);
    if (!time) return std::nullopt;
    return brindle::dates::iso8601Fractional(*time);
}

TEST(ScheduleRules, DailyTimesAreReadByTheirGrammar) {
    // The text is split at colons, pieces that are not 64-bit integers are dropped, and exactly
    // two must remain, an hour of 0 to 23 and a minute of 0 to 59. So "x:07:30" leaves 7 and 30,
    // while "07:30:00" leaves three and fails. 9223372036854775807 does fit 64 bits, so it stays
    // as the hour and is refused by the range. "-0:30" is 00:30, already past at 06:00, hence the
    // next day.
    struct Case {
        const char* text;
        std::optional<std::string> expected;  // after 06:00 UTC on 1 March 2024
    } cases[] = {
        {"07:30", "2024-03-01T07:30:00.000Z"},
        {"7:30", "2024-03-01T07:30:00.000Z"},
        {"7:5", "2024-03-01T07:05:00.000Z"},
        {"+7:30", "2024-03-01T07:30:00.000Z"},
        {"007:030", "2024-03-01T07:30:00.000Z"},
        {"18:30", "2024-03-01T18:30:00.000Z"},
        {"x:07:30", "2024-03-01T07:30:00.000Z"},                    // a piece that is no integer is dropped
        {"::07::30:", "2024-03-01T07:30:00.000Z"},                  // so are empty pieces
        {"-0:30", "2024-03-02T00:30:00.000Z"},                      // -0 is 0
        {"99999999999999999999:7:30", "2024-03-01T07:30:00.000Z"},  // too big for 64 bits: dropped
        {"25:00", std::nullopt},
        {"24:00", std::nullopt},
        {"7:60", std::nullopt},
        {"-1:30", std::nullopt},
        {"9223372036854775807:7", std::nullopt},
        {"7", std::nullopt},
        {"07:30:00", std::nullopt},  // three integers
        {"07.30", std::nullopt},
        {" 7:30", std::nullopt},  // the piece with the space is dropped, one integer is left
        {"7:+-5", std::nullopt},
        {"7:0x1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(next(c.text, "2024-03-01T06:00:00Z"), c.expected) << c.text;
}

TEST(ScheduleRules, NextDailyTimeLiesStrictlyAfterTheGivenMomentAtSecondZero) {
    // The result must be later than the given moment, not equal to it. At 07:04:59.999 the time
    // 7:05 is still to come today, while at 07:05:00 exactly it moves to tomorrow. The later rows
    // carry the date over the end of a year and onto 29 February.
    struct Case {
        const char* text;
        const char* after;
        const char* expected;
    } cases[] = {
        {"7:05", "2024-03-01T06:00:00Z", "2024-03-01T07:05:00.000Z"},
        {"7:05", "2024-03-01T07:04:59.999Z", "2024-03-01T07:05:00.000Z"},
        {"7:05", "2024-03-01T07:05:00Z", "2024-03-02T07:05:00.000Z"},
        {"7:05", "2024-03-01T07:05:30Z", "2024-03-02T07:05:00.000Z"},
        {"23:59", "2024-03-01T23:59:30Z", "2024-03-02T23:59:00.000Z"},
        {"23:59", "2024-12-31T23:59:30Z", "2025-01-01T23:59:00.000Z"},
        {"00:00", "2024-03-01T23:00:00Z", "2024-03-02T00:00:00.000Z"},
        {"12:00", "2024-02-28T13:00:00Z", "2024-02-29T12:00:00.000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(next(c.text, c.after), c.expected) << c.text << " after " << c.after;
}

// Daylight-saving days in the system's time zone, as TZ sets it.
TEST(ScheduleRules, SkippedTimesGiveTheFirstMomentAfterTheGapAndRepeatedTimesTheirFirstOccurrence) {
    // The moments are in UTC. Berlin's 02:30 on 31 March does not exist, so the answer is 01:00
    // UTC, when clocks show 03:00. On 27 October 02:30 happens at 00:30 and at 01:30 UTC, and the
    // first is taken. 07:30 that day is 06:30 UTC, because the offset has shrunk to one hour.
    struct Case {
        const char* zone;
        const char* text;
        const char* after;
        const char* expected;
    } cases[] = {
        // Berlin: 02:00 becomes 03:00 on 31 March, 03:00 becomes 02:00 on 27 October 2024.
        {"Europe/Berlin", "02:30", "2024-03-31T00:00:00Z", "2024-03-31T01:00:00.000Z"},  // 03:00 CEST
        {"Europe/Berlin", "02:00", "2024-03-31T00:00:00Z", "2024-03-31T01:00:00.000Z"},
        {"Europe/Berlin", "03:00", "2024-03-31T00:00:00Z", "2024-03-31T01:00:00.000Z"},
        {"Europe/Berlin", "02:30", "2024-10-26T22:00:00Z", "2024-10-27T00:30:00.000Z"},  // 02:30 CEST
        {"Europe/Berlin", "07:30", "2024-10-26T22:00:00Z", "2024-10-27T06:30:00.000Z"},  // 07:30 CET
        // New York: 02:00 becomes 03:00 on 10 March, 02:00 becomes 01:00 on 3 November 2024.
        {"America/New_York", "02:30", "2024-03-10T06:00:00Z", "2024-03-10T07:00:00.000Z"},  // 03:00 EDT
        {"America/New_York", "01:30", "2024-11-03T04:00:00Z", "2024-11-03T05:30:00.000Z"},  // 01:30 EDT
        // Once the first 01:30 has passed, the repeat is not a second run that day.
        {"America/New_York", "01:30", "2024-11-03T05:30:00Z", "2024-11-04T06:30:00.000Z"},
    };
    for (const auto& c : cases) {
        // TZ has to be set before the call below, which names no zone and so uses the system's.
        // The object lives for one round of the loop.
        testsupport::ScopedEnv zone("TZ", std::string(c.zone));
        auto time = NativeScheduleRules::nextDaily(c.text, at(c.after));
        // A fatal check, because the next statement reads the value of the optional.
        ASSERT_TRUE(time) << c.zone << " " << c.text;
        EXPECT_EQ(brindle::dates::iso8601Fractional(*time), c.expected)
            << c.zone << " " << c.text << " after " << c.after;
        // The same case by zone name must agree with the result through TZ.
        EXPECT_EQ(next(c.text, c.after, c.zone), c.expected) << "named zone " << c.zone;
    }
}

TEST(ScheduleRules, UnknownTimeZoneGivesNoDate) {
    // An unknown name gives no result instead of falling back to UTC or the system's zone.
    EXPECT_EQ(next("07:30", "2024-03-01T06:00:00Z", "Mars/Olympus_Mons"), std::nullopt);
}

TEST(ScheduleRules, OnlyScheduledItemsAtOrBeforeNowAreDue) {
    const WallTime now = at("2024-03-01T12:00:00Z");
    // These are the Unix seconds of the moment above. They are a double so that a row can add half
    // a second.
    const double seconds = 1709294400;  // now
    // An item at exactly now is due, and one half a second later is not, so nothing is rounded. A
    // false or a text "0" in "at" is not taken for the number 0, which would be due.
    struct Case {
        const char* name;
        Json item;
        bool due;
    } cases[] = {
        {"at now", {{"status", "scheduled"}, {"at", seconds}}, true},
        {"earlier", {{"status", "scheduled"}, {"at", 0}}, true},
        {"a minute later", {{"status", "scheduled"}, {"at", seconds + 60}}, false},
        {"half a second later", {{"status", "scheduled"}, {"at", seconds + 0.5}}, false},
        {"executing", {{"status", "executing"}, {"at", 0}}, false},
        {"missed", {{"status", "missed"}, {"at", 0}}, false},
        {"failed", {{"status", "failed"}, {"at", 0}}, false},
        {"no status", {{"at", 0}}, false},
        {"no at", {{"status", "scheduled"}}, false},
        {"at as text", {{"status", "scheduled"}, {"at", "0"}}, false},
        {"at as truth value", {{"status", "scheduled"}, {"at", false}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeScheduleRules::isDue(c.item, now), c.due) << c.name;
}

TEST(ScheduleRules, ItemsMoreThanNinetySecondsLateAreMissed) {
    const WallTime now = at("2024-03-01T12:00:00Z");
    const double seconds = 1709294400;
    // The limit of 90 seconds is itself still in time: 90 is not missed, 90.5 is. An item without
    // a numeric "at" counts as missed here, although isDue() never calls such an item due. No row
    // has a status, so these results rest on the time alone.
    struct Case {
        const char* name;
        Json item;
        bool missed;
    } cases[] = {
        {"at 1970", {{"at", 0}}, true},
        {"90 s late", {{"at", seconds - 90}}, false},
        {"90.5 s late", {{"at", seconds - 90.5}}, true},
        {"in the future", {{"at", seconds + 30}}, false},
        {"no at", Json::object(), true},
        {"at as text", {{"at", "1709294400"}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeScheduleRules::missed(c.item, now), c.missed) << c.name;
}

}  // namespace
