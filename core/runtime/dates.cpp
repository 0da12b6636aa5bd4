/*
 * Converts between wall-clock times and ISO 8601 text, and gives times as plain numbers since
 * 1970. The text writers share one formatter that shifts the time by the offset and then splits it
 * as if it were UTC. The parser does the reverse: it reads the fields as UTC and subtracts the
 * offset. It works strictly from left to right and returns nothing at the first mismatch.
 */
#include "core/runtime/dates.h"

#include <cstdio>
#include <ctime>

namespace brindle::dates {
namespace {

std::string format(WallTime time, long offset, bool millis) {
    using namespace std::chrono;
    auto since = time.time_since_epoch();
    // Rounding down instead of towards zero keeps the milliseconds positive before 1970: -0.25 s
    // becomes second -1 and 750 ms.
    auto secs = floor<seconds>(since);
    auto ms = duration_cast<milliseconds>(since - secs).count();
    std::time_t t = static_cast<std::time_t>(secs.count() + offset);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(buffer, static_cast<std::size_t>(n));
    if (millis) {
        std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(ms));
        out += buffer;
    }
    if (offset == 0) {
        out += 'Z';
    } else {
        // The sign is split off so that hours and minutes are both positive: -19800 gives
        // "-05:30".
        long a = offset < 0 ? -offset : offset;
        std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
        out += buffer;
    }
    return out;
}

// Reads exactly count digits and checks the bounds first. After a failure value may hold a partial
// number.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string iso8601(WallTime time) { return format(time, 0, false); }
std::string iso8601Fractional(WallTime time) { return format(time, 0, true); }
std::string iso8601(WallTime time, long utcOffsetSeconds) { return format(time, utcOffsetSeconds, false); }

long localUtcOffset(WallTime time) {
    // The offset belongs to this moment, so it follows daylight saving time.
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

std::optional<WallTime> parseIso8601(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The size test precedes the direct indexing: 19 characters of date and time plus at least one
    // for the zone.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // Second 60 admits a leap second, which timegm carries into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::size_t at = 19;
    long long nanos = 0;
    if (at < s.size() && s[at] == '.') {
        ++at;
        std::size_t start = at;
        // The first digit counts 100000000 ns, so ".25" gives 250000000. After nine digits the
        // scale is zero, and further digits are consumed without effect.
        long long scale = 100000000;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            nanos += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    long offset = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om))
            return std::nullopt;
        offset = (oh * 3600L + om * 60L) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Text after the zone makes the whole input invalid.
    if (at != s.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::time_t t = timegm(&tm);
    // With "+02:00" the offset is 7200, so 14:03:22 becomes 12:03:22 UTC.
    return WallTime(std::chrono::seconds(t - offset)) +
           std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(nanos));
}

std::int64_t unixMillis(WallTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

double unixSeconds(WallTime time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); }

}  // namespace brindle::dates
