#pragma once
// Confirmed voice-assistant state: whether one feedback report of the voice
// bridge is a confirmed, recent and well-formed sample of a device's state.
//
// A report counts only when its "status" is "confirmed", its "source" is
// "alexa_state", its "observation" is an object and its "sampledAt",
// "checkedAt" and "expiresAt" are internet date-times with a zone
// (fractional seconds optional). With `now` the one time of every test:
//   now - sampledAt < 60 s, sampledAt - now <= 5 s,
//   now - checkedAt < 60 s, checkedAt - now <= 5 s,
//   sampledAt - checkedAt <= 5 s (a sample taken before its check passes),
//   expiresAt > now, expiresAt - sampledAt <= 60 s.
// The state keeps, each on its own, "power" ("ON"/"OFF" exactly, as a truth
// value), "brightness" (a finite number from 0 to 100, as a floating value),
// "color" ("#" and six hex digits, in lower case) and "kelvin" (a whole
// finite number from 1000 to 10000, as an integer); any other type or range
// is dropped. A report whose state ends up empty gives no sample.
//
// Pure functions; they never throw.
#include <chrono>
#include <optional>
#include <string_view>

#include "core/runtime/json.h"

namespace orvello {

using WallTime = std::chrono::system_clock::time_point;

// The last confirmed state of one voice-assistant device, shown while it
// has not expired.
struct ConfirmedState {
    brindle::Json state = brindle::Json::object();
    WallTime sampledAt;
    WallTime expiresAt;
};

// The sample of a report, or nothing when the report does not pass.
std::optional<ConfirmedState> freshAlexaFeedback(const brindle::Json& report, WallTime now);
// The state of that sample, or an empty object.
brindle::Json observedAlexaState(const brindle::Json& report, WallTime now);
// An internet date-time (RFC 3339: date, "T", time, a required "Z" or
// "+hh:mm"/"-hh:mm"; a fraction is tried first, then none). Anything else,
// text or not, gives nothing.
std::optional<WallTime> internetDate(const brindle::Json& value);

}  // namespace orvello
