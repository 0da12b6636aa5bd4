#pragma once
// The times of switch schedules: when a daily time of day next occurs, whether
// a schedule item is due, and whether a due item is too late to run.
//
// Pure functions: they read no clock (the caller passes the current time),
// keep no state, never throw and may run on any thread.
//
// A daily time is "hour:minute". The text is cut at every ":" and empty
// pieces are dropped; each piece must be a base-10 integer (an optional sign,
// then ASCII digits, leading zeros allowed, fitting 64 bits) or it is dropped
// too. Exactly two integers must remain, an hour of 0 to 23 and a minute of 0
// to 59: "07:30", "7:5", "+7:30", "x:07:30" and "-0:30" are read, "24:00",
// "7", "07:30:00", "07.30" and " 7:30" are not.
//
// Calendar arithmetic runs in a time zone through ICU: a time of day that a
// daylight-saving change skips gives the first moment after the gap (02:30 on
// a day that jumps from 02:00 to 03:00 gives 03:00), and a time that occurs
// twice gives its first occurrence.
//
// A schedule item is a JSON object; the rules read its "status" (text) and
// "at" (a number of seconds since 1970, fraction allowed). A value of another
// type counts as missing.
#include <chrono>
#include <optional>
#include <string_view>

#include "core/runtime/json.h"

namespace orvello {

class NativeScheduleRules {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // The most a due item may be late and still run, in seconds.
    static constexpr double kMissedAfterSeconds = 90;

    // The first moment strictly after `after` at which the daily time `time`
    // occurs, at second 0 of its minute, in the time zone `timeZone` (an IANA
    // id such as "Europe/Berlin"; empty for the system's zone as it is at this
    // call, which follows TZ). Nothing when the text is not a daily time or
    // the zone id is unknown.
    static std::optional<WallTime> nextDaily(std::string_view time, WallTime after, std::string_view timeZone = {});

    // Whether the item must run now: its "status" is "scheduled" and its "at"
    // is at or before `now` (a missing "at" is never due).
    static bool isDue(const brindle::Json& item, WallTime now);

    // Whether the item is more than 90 seconds late at `now` (a missing "at"
    // counts as 1970). Does not look at "status".
    static bool missed(const brindle::Json& item, WallTime now);
};

}  // namespace orvello
