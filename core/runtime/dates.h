#pragma once
// ISO 8601 internet date-time text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::dates {

using WallTime = std::chrono::system_clock::time_point;

// "2024-05-01T14:03:22Z": UTC, whole seconds.
std::string iso8601(WallTime time);
// "2024-05-01T14:03:22.123Z": UTC with milliseconds.
std::string iso8601Fractional(WallTime time);
// "2024-05-01T14:03:22+02:00" in the given offset from UTC (seconds east);
// "Z" when the offset is zero.
std::string iso8601(WallTime time, long utcOffsetSeconds);
// The local time zone's offset from UTC at `time`, in seconds east.
long localUtcOffset(WallTime time);

// Parses the internet date-time forms, with or without a fraction, with "Z"
// or a "+hh:mm"/"-hh:mm" offset.
std::optional<WallTime> parseIso8601(std::string_view text);

// Milliseconds since 1970, as many wire formats carry time.
std::int64_t unixMillis(WallTime time);
// Seconds since 1970 with their fraction, as stored records carry time.
double unixSeconds(WallTime time);

}  // namespace brindle::dates
