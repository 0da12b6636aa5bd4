// The freshness rule of the voice-assistant bridge's state reports: only a
// confirmed, recent and well-formed sample counts as the device's state.
#include <chrono>
#include <cmath>
#include <regex>

#include "app/model/home_model.h"
#include "core/runtime/dates.h"

namespace orvello {

using brindle::Json;
namespace json = brindle::json;

namespace {

using WallTime = std::chrono::system_clock::time_point;

// No text under the key and text that fails to parse both end as nothing, so the caller needs one
// test per date.
std::optional<WallTime> dateAt(const Json& report, const char* key) {
    auto text = json::text(report, key);
    if (!text) return std::nullopt;
    return brindle::dates::parseIso8601(*text);
}

// The result is signed: it is negative when `later` is in fact the earlier time, which the checks
// below rely on.
double secondsBetween(WallTime later, WallTime earlier) {
    return std::chrono::duration<double>(later - earlier).count();
}

// The observed values that pass, each on its own.
Json observedState(const Json& observation) {
    Json state = Json::object();
    // An absent optional compares unequal to both words, so the dereference happens only with a
    // value.
    if (auto power = json::text(observation, "power"); power == "ON" || power == "OFF") state["power"] = *power == "ON";
    if (auto brightness = json::number(observation, "brightness"); brightness && *brightness >= 0 && *brightness <= 100)
        state["brightness"] = *brightness;
    if (auto color = json::text(observation, "color")) {
        static const std::regex hex("^#[a-fA-F0-9]{6}$");
        if (std::regex_match(*color, hex)) {
            std::string lower = *color;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            state["color"] = lower;
        }
    }
    // Rounding must leave the number unchanged: 2700 is kept as an integer and 2700.5 is dropped.
    if (auto kelvin = json::number(observation, "kelvin");
        kelvin && std::round(*kelvin) == *kelvin && *kelvin >= 1000 && *kelvin <= 10000)
        state["kelvin"] = static_cast<std::int64_t>(*kelvin);
    return state;
}

}  // namespace

std::optional<ConfirmedState> HomeModel::freshAlexaFeedback(const Json& report, WallTime now) {
    if (json::text(report, "status") != "confirmed" || json::text(report, "source") != "alexa_state")
        return std::nullopt;
    const Json* observation = json::object(report, "observation");
    if (!observation) return std::nullopt;
    auto sampledAt = dateAt(report, "sampledAt");
    auto checkedAt = dateAt(report, "checkedAt");
    auto expiresAt = dateAt(report, "expiresAt");
    if (!sampledAt || !checkedAt || !expiresAt) return std::nullopt;
    // With now at 12:00:00, a sample from 11:59:01 passes and one from 11:59:00 fails, being
    // exactly 60 seconds old; a date up to 12:00:05 still passes.
    if (!(secondsBetween(now, *sampledAt) < 60) || secondsBetween(*sampledAt, now) > 5) return std::nullopt;
    if (!(secondsBetween(now, *checkedAt) < 60) || secondsBetween(*checkedAt, now) > 5) return std::nullopt;
    if (secondsBetween(*sampledAt, *checkedAt) > 5) return std::nullopt;
    // The lifetime is measured from the sample, not from now: sampled at 12:00:00, an expiry of
    // 12:01:00 is accepted and 12:01:01 is refused.
    if (!(*expiresAt > now) || secondsBetween(*expiresAt, *sampledAt) > 60) return std::nullopt;
    Json state = observedState(*observation);
    // Bad values were dropped one by one, so a report fails here only when none survived.
    if (state.empty()) return std::nullopt;
    return ConfirmedState{std::move(state), *sampledAt, *expiresAt};
}

}  // namespace orvello
