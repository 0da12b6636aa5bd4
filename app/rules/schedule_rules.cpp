/*
 * Finds the next moment of a daily time and judges whether a schedule item is due or too late.
 * nextDaily() reads the text through readDailyTime() and readInteger(), gets a zone from
 * zoneNamed(), and lets an ICU calendar turn date and time into a moment. Each of these steps
 * answers with nothing on failure, and nextDaily() passes that on. isDue() and missed() stand
 * apart and compare an item's "at" with the caller's time.
 */
#include "app/rules/schedule_rules.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/runtime/dates.h"

namespace orvello {
namespace {

using WallTime = NativeScheduleRules::WallTime;

// A piece of a daily time as an integer: an optional sign, then ASCII digits
// only, fitting a 64-bit signed integer.
std::optional<std::int64_t> readInteger(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    // With signs and other characters already ruled out, from_chars can fail here only when the
    // digits overflow 64 unsigned bits.
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further than the positive one: 9223372036854775808 is
    // accepted after "-" and refused otherwise.
    if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // The lowest value is returned directly, because its magnitude does not fit the signed type
    // and could not be negated there.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

struct TimeOfDay {
    int hour;
    int minute;
};

std::optional<TimeOfDay> readDailyTime(std::string_view text) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // After a trailing colon start equals the text's size, where substr still gives an empty
    // piece; "7:30:" therefore reads as 7 and 30.
    while (start <= text.size()) {
        std::size_t colon = text.find(':', start);
        std::string_view piece =
            text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!piece.empty()) {
            if (auto number = readInteger(piece)) numbers.push_back(*number);
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (numbers.size() != 2) return std::nullopt;
    // The range test comes before the casts, so a large 64-bit number is refused rather than cut
    // down to an int that might look valid.
    if (numbers[0] < 0 || numbers[0] > 23 || numbers[1] < 0 || numbers[1] > 59) return std::nullopt;
    return TimeOfDay{static_cast<int>(numbers[0]), static_cast<int>(numbers[1])};
}

std::unique_ptr<icu::TimeZone> zoneNamed(std::string_view id) {
    if (id.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), id.size()))));
    // ICU answers an id it does not know with its unknown zone, which behaves like GMT, rather
    // than with null. Without this test a misspelt id would quietly give GMT times.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return zone;
}

}  // namespace

std::optional<WallTime> NativeScheduleRules::nextDaily(std::string_view time, WallTime after,
                                                       std::string_view timeZone) {
    auto wanted = readDailyTime(time);
    if (!wanted) return std::nullopt;
    auto zone = zoneNamed(timeZone);
    if (!zone) return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the zone and deletes it, hence release().
    icu::GregorianCalendar calendar(zone.release(), status);
    if (U_FAILURE(status)) return std::nullopt;
    calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);

    // Rounding down keeps the date that of `after` itself, also before 1970. The rounded value
    // serves only to find the date; the final comparison uses the full precision.
    auto afterMillis = std::chrono::floor<std::chrono::milliseconds>(after.time_since_epoch()).count();
    calendar.setTime(static_cast<UDate>(afterMillis), status);
    // The year is counted within its era, so both are kept and set again. The month is ICU's
    // zero-based one and goes back in as it came out.
    int era = calendar.get(UCAL_ERA, status);
    int year = calendar.get(UCAL_YEAR, status);
    int month = calendar.get(UCAL_MONTH, status);
    int day = calendar.get(UCAL_DATE, status);
    // ICU calls do nothing once status holds a failure, so one test covers the calls above.
    if (U_FAILURE(status)) return std::nullopt;

    // The wanted time on the day of `after`, else on the following days (a
    // few, for zones that once skipped a whole day).
    for (int offset = 0; offset < 4; ++offset) {
        // Clearing also drops the milliseconds left from `after`, which set() would leave in
        // place.
        calendar.clear();
        calendar.set(UCAL_ERA, era);
        // The calendar is lenient, so a day past the month's end rolls over: 31 January with
        // offset 1 is set as day 32 and becomes 1 February.
        calendar.set(year, month, day + offset, wanted->hour, wanted->minute, 0);
        UDate candidate = calendar.getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        WallTime moment{std::chrono::duration_cast<WallTime::duration>(
            std::chrono::milliseconds(static_cast<std::int64_t>(candidate)))};
        // Strictly later, so passing a returned moment back as `after` moves on to the next
        // occurrence. At exactly 07:30:00, "07:30" gives the following day.
        if (moment > after) return moment;
    }
    return std::nullopt;
}

bool NativeScheduleRules::isDue(const brindle::Json& item, WallTime now) {
    if (brindle::json::text(item, "status") != "scheduled") return false;
    // Infinity is later than any clock time, so an item without "at" fails the comparison below.
    double at = brindle::json::number(item, "at").value_or(std::numeric_limits<double>::infinity());
    return at <= brindle::dates::unixSeconds(now);
}

bool NativeScheduleRules::missed(const brindle::Json& item, WallTime now) {
    double at = brindle::json::number(item, "at").value_or(0);
    // With "at" 1000, a `now` of 1090 is still in time and 1091 is missed. An item in the future
    // gives a negative difference and is not missed.
    return brindle::dates::unixSeconds(now) - at > kMissedAfterSeconds;
}

}  // namespace orvello
