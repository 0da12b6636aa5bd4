/*
 * Checks how a voice-assistant state report becomes a sample the app may rely on. Each test builds
 * a report as JSON with dates set relative to one fixed instant and hands that same instant to the
 * code as its clock, so no result depends on the real time. freshAlexaFeedback gives the optional
 * sample with its dates, while observedAlexaState gives only the state, as an empty object when
 * there is nothing to use; the tests hold the two answers against each other.
 */
#include <gtest/gtest.h>

#include "app/model/confirmed_state.h"
#include "core/runtime/dates.h"

namespace {

using brindle::Json;
using orvello::freshAlexaFeedback;
using orvello::observedAlexaState;
using namespace std::chrono_literals;

// Parsed during static initialisation; value() throws if the date cannot be read, so a broken
// parser stops the program before a test runs.
const orvello::WallTime kNow = brindle::dates::parseIso8601("2026-03-01T12:00:00Z").value();

// The fraction has to survive the text form: at(1ms) must differ from at(0ms), or the boundary
// cases one millisecond apart would collapse into one.
std::string at(std::chrono::milliseconds offset) { return brindle::dates::iso8601Fractional(kNow + offset); }

// A confirmed report sampled `sampled` from now, checked `checked` from now,
// expiring `expires` from now.
Json report(std::chrono::milliseconds sampled, std::chrono::milliseconds checked, std::chrono::milliseconds expires,
            Json observation = Json{{"power", "ON"}}) {
    return Json{{"status", "confirmed"},    {"source", "alexa_state"},  {"observation", std::move(observation)},
                {"sampledAt", at(sampled)}, {"checkedAt", at(checked)}, {"expiresAt", at(expires)}};
}

// The age limit is exclusive and the limit for dates ahead inclusive: 59.999 s old passes and 60 s
// fails, while 5 s ahead still passes.
TEST(ConfirmedState, EachTimeWindowHoldsAtItsBoundaryAndFailsPastIt) {
    struct Case {
        const char* name;
        std::chrono::milliseconds sampled, checked, expires;
        bool fresh;
    };
    // Offsets are relative to kNow. For "sampled 10 s ahead" the sample lies 5 s after its check
    // and expires 10 s after sampling, both allowed, so only the distance from now refuses it.
    // Order matters too: 40 s before the check passes, 6 s after it fails.
    const Case cases[] = {
        {"sampled just under 60 s ago", -59'999ms, -59'999ms, 1ms, true},
        {"sampled exactly 60 s ago", -60s, -60s, 1s, false},
        {"sampled exactly 5 s ahead", 5s, 5s, 10s, true},
        {"sampled 10 s ahead", 10s, 5s, 20s, false},
        {"checked exactly 60 s ago", -59'999ms, -60s, 1ms, false},
        {"checked 6 s ahead", 0s, 6s, 10s, false},
        {"sampled 6 s after its check", 5s, -1s, 10s, false},
        {"sampled exactly 5 s after its check", 4s, -1s, 10s, true},
        {"sampled 40 s before its check", -45s, -5s, 10s, true},
        {"expiring exactly now", -10s, -10s, 0s, false},
        {"expiring just after now", -10s, -10s, 1ms, true},
        {"expiring exactly 60 s after sampling", -10s, -10s, 50s, true},
        {"expiring 120 s after sampling", -10s, -10s, 110s, false},
    };
    for (const auto& c : cases) {
        auto sample = freshAlexaFeedback(report(c.sampled, c.checked, c.expires), kNow);
        EXPECT_EQ(sample.has_value(), c.fresh) << c.name;
        // An accepted sample must carry the report's own dates to the millisecond, not the time of
        // judging.
        if (sample) {
            EXPECT_EQ(sample->sampledAt, kNow + c.sampled) << c.name;
            EXPECT_EQ(sample->expiresAt, kNow + c.expires) << c.name;
        }
    }
}

TEST(ConfirmedState, OnlyAConfirmedReportOfTheStateSourceWithThreeZonedDatesCounts) {
    Json good = report(-30s, 0s, 30s);
    struct Case {
        const char* name;
        Json change;  // merged over the good report; null removes
    };
    const Case cases[] = {
        {"an acknowledgement", {{"status", "sent"}}},
        {"no source", {{"source", nullptr}}},
        {"a discovery source", {{"source", "discovery"}}},
        {"no timestamps", {{"sampledAt", nullptr}, {"checkedAt", nullptr}, {"expiresAt", nullptr}}},
        {"a date without zone", {{"sampledAt", "2026-03-01T11:59:30"}}},
        {"a date as seconds", {{"checkedAt", 1772366400}}},
        {"a date without seconds", {{"expiresAt", "2026-03-01T12:00Z"}}},
        {"an observation that is no object", {{"observation", "ON"}}},
    };
    // Without this, a good report that had itself become invalid would let each refusal below pass
    // for the wrong reason.
    ASSERT_TRUE(freshAlexaFeedback(good, kNow));
    for (const auto& c : cases) {
        Json changed = good;
        // A merge patch deletes a key whose patch value is null, which is how the "no source" and
        // "no timestamps" cases drop theirs.
        changed.merge_patch(c.change);
        EXPECT_FALSE(freshAlexaFeedback(changed, kNow)) << c.name;
        EXPECT_EQ(observedAlexaState(changed, kNow), Json::object()) << c.name;
    }
    // Whole seconds, a fraction and an offset are all internet dates.
    Json plain = good;
    plain["sampledAt"] = "2026-03-01T11:59:30Z";
    // 13:00:00.250 at +01:00 is 12:00:00.250 UTC, a quarter of a second after kNow and so inside
    // the 5 s allowed ahead.
    plain["checkedAt"] = "2026-03-01T13:00:00.250+01:00";
    EXPECT_TRUE(freshAlexaFeedback(plain, kNow));
}

TEST(ConfirmedState, EachObservedValueIsKeptOrDroppedOnItsOwn) {
    struct Case {
        const char* name;
        Json observation;
        Json state;
    };
    // A bad value costs only itself: truth as brightness and text as kelvin vanish while the power
    // beside them stays.
    const Case cases[] = {
        {"power and brightness", {{"power", "OFF"}, {"brightness", 42}}, {{"power", false}, {"brightness", 42.0}}},
        {"colour in lower case, whole kelvin",
         {{"color", "#AABBCC"}, {"kelvin", 2700.0}},
         {{"color", "#aabbcc"}, {"kelvin", 2700}}},
        {"brightness at its top", {{"brightness", 100}}, {{"brightness", 100.0}}},
        {"only rejected values",
         {{"power", "on"}, {"brightness", 100.5}, {"color", "#invalid"}, {"kelvin", 12000}, {"power2", "ON"}},
         Json::object()},
        {"truth as brightness, text as kelvin",
         {{"brightness", true}, {"kelvin", "2700"}, {"power", "ON"}},
         {{"power", true}}},
        {"fractional kelvin", {{"kelvin", 2700.5}}, Json::object()},
        {"unknown power", {{"power", "unknown"}}, Json::object()},
    };
    for (const auto& c : cases) {
        auto sample = freshAlexaFeedback(report(-30s, 0s, 30s, c.observation), kNow);
        EXPECT_EQ(observedAlexaState(report(-30s, 0s, 30s, c.observation), kNow), c.state) << c.name;
        // An empty state is no sample at all.
        EXPECT_EQ(sample.has_value(), !c.state.empty()) << c.name;
        if (sample) {
            // JSON equality treats 42 and 42.0 as the same number. Comparing the text also pins
            // the type: brightness is a float, kelvin an integer.
            EXPECT_EQ(sample->state.dump(), c.state.dump()) << c.name;
        }
    }
}

TEST(ConfirmedState, ASampleJudgedThirtySecondsLaterHasExpired) {
    Json fresh = report(-30s, 0s, 30s, Json{{"power", "OFF"}, {"brightness", 42}});
    EXPECT_EQ(observedAlexaState(fresh, kNow), (Json{{"power", false}, {"brightness", 42.0}}));
    // At kNow + 30s the expiry is exactly now and the sample exactly 60 s old, and each of these
    // limits already counts as past.
    EXPECT_EQ(observedAlexaState(fresh, kNow + 30s), Json::object());
}

}  // namespace
