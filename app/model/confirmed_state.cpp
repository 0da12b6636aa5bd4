/*
 * Turns a feedback report into a device state with its times, or into nothing at the first test
 * that fails. Status and source are checked first, then the three dates are parsed and compared
 * with the caller's single `now`, and only then are the observed values filtered. Nothing is
 * stored between calls, so a report that passes now can fail later.
 */
#include "app/model/confirmed_state.h"

#include <cmath>

#include "core/runtime/dates.h"

namespace orvello {

using brindle::Json;
using namespace std::chrono_literals;

namespace {

// The length is settled first, so #fff and #aabbccdd fail before any digit is read.
bool isHexColour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

Json observedState(const Json& observation) {
    Json state = Json::object();
    if (auto power = brindle::json::text(observation, "power"); power == "ON" || power == "OFF")
        state["power"] = *power == "ON";
    // Both bounds are included: 0 and 100 are kept, while 100.5 is dropped without affecting the
    // other values.
    if (auto brightness = brindle::json::number(observation, "brightness");
        brightness && *brightness >= 0 && *brightness <= 100)
        state["brightness"] = *brightness;
    if (auto color = brindle::json::text(observation, "color"); color && isHexColour(*color)) {
        std::string lower = *color;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        state["color"] = lower;
    }
    if (auto kelvin = brindle::json::number(observation, "kelvin");
        kelvin && std::round(*kelvin) == *kelvin && *kelvin >= 1000 && *kelvin <= 10000)
        state["kelvin"] = static_cast<std::int64_t>(*kelvin);
    return state;
}

}  // namespace

std::optional<WallTime> internetDate(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return brindle::dates::parseIso8601(value.get_ref<const std::string&>());
}

std::optional<ConfirmedState> freshAlexaFeedback(const Json& report, WallTime now) {
    if (brindle::json::text(report, "status") != "confirmed") return std::nullopt;
    if (brindle::json::text(report, "source") != "alexa_state") return std::nullopt;
    const Json* observation = brindle::json::object(report, "observation");
    if (!observation) return std::nullopt;
    auto date = [&](std::string_view key) -> std::optional<WallTime> {
        const Json* value = brindle::json::member(report, key);
        return value ? internetDate(*value) : std::nullopt;
    };
    auto sampledAt = date("sampledAt");
    if (!sampledAt) return std::nullopt;
    auto checkedAt = date("checkedAt");
    if (!checkedAt) return std::nullopt;
    auto expiresAt = date("expiresAt");
    if (!expiresAt) return std::nullopt;

    // A sample dated ahead has a negative age and passes this test, which is why the next line
    // bounds the future side separately.
    if (!(now - *sampledAt < 60s)) return std::nullopt;
    if (!(*sampledAt - now <= 5s)) return std::nullopt;
    if (!(now - *checkedAt < 60s)) return std::nullopt;
    if (!(*checkedAt - now <= 5s)) return std::nullopt;
    if (!(*sampledAt - *checkedAt <= 5s)) return std::nullopt;
    // Expiry can end a sample before its age does: sampled at 10:00:00 and expiring at 10:00:40,
    // it is refused from 10:00:40 on, although it is then only 40 seconds old.
    if (!(*expiresAt > now)) return std::nullopt;
    if (!(*expiresAt - *sampledAt <= 60s)) return std::nullopt;

    Json state = observedState(*observation);
    if (state.empty()) return std::nullopt;
    return ConfirmedState{std::move(state), *sampledAt, *expiresAt};
}

// An accepted sample is never empty, so an empty object here means the report was refused.
Json observedAlexaState(const Json& report, WallTime now) {
    auto sample = freshAlexaFeedback(report, now);
    return sample ? sample->state : Json::object();
}

}  // namespace orvello
