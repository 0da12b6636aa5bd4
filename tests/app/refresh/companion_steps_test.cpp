/*
 * Checks how the answers of the companion services become the state that a refresh shows. The
 * steps under test change a CompanionState in place: applyCompanionAnswers takes the whole set of
 * answers, while applyAppliances, applyAlexa and applyTapo are also called one at a time with a
 * single answer. A separate group checks voiceAssistantDevice, which turns one listed entry into a
 * device record or into nothing. Time is an argument and not read from a clock, so ages and
 * expiries are exact and no test has to wait.
 */
#include <gtest/gtest.h>

#include "app/refresh/refresh_steps.h"
#include "core/runtime/dates.h"

namespace {

using brindle::Json;
using orvello::CompanionAnswers;
using orvello::CompanionState;
using orvello::ConfirmedState;
using namespace orvello::refresh;
using namespace std::chrono_literals;

// The "now" of the tests. Samples, expiries and camera checks are written as offsets from it,
// which makes limits such as exactly 300 seconds testable.
const orvello::WallTime kRefreshTime = brindle::dates::parseIso8601("2026-03-01T12:00:00Z").value();

// Gives a time as a number of seconds since the epoch, the form of a Tapo camera's checkedAt. The
// feedback samples below carry ISO 8601 text instead.
double seconds(orvello::WallTime at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

// Builds a confirmed sample as an Alexa entry carries it. The offset counts from kRefreshTime and
// is negative for the past; the sample expires 40 seconds after it was taken. So feedback(-10s) is
// good for another 30 seconds, while feedback(-70s) ran out 30 seconds ago.
Json feedback(std::chrono::seconds sampled, Json observation = Json{{"power", "ON"}}) {
    auto at = [](std::chrono::seconds offset) { return brindle::dates::iso8601(kRefreshTime + offset); };
    return Json{{"status", "confirmed"},    {"source", "alexa_state"}, {"observation", std::move(observation)},
                {"sampledAt", at(sampled)}, {"checkedAt", at(0s)},     {"expiresAt", at(sampled + 40s)}};
}

// A state as a previous run left it.
CompanionState previous() {
    CompanionState state;
    state.cameras = {Json{{"id", "cam-1"}}};
    state.recordings = {Json{{"id", "rec-1"}}};
    // The "old" marks belong to no real card, so a comparison shows at once whether a step
    // replaced a card or left it alone.
    state.connections = Json{
        {"firetv", {{"old", true}}}, {"lg", {{"old", true}}}, {"alexa", {{"old", true}}}, {"tapo", {{"old", true}}}};
    // Still has 20 seconds to live at kRefreshTime, so when a test finds it gone, expiry is not
    // the cause.
    state.feedback["echo-1"] = ConfirmedState{Json{{"power", true}}, kRefreshTime - 10s, kRefreshTime + 20s};
    return state;
}

TEST(CompanionSteps, EveryFailedReadKeepsItsValuesAndWarnsInOrder) {
    CompanionState state = previous();
    CompanionState before = state;
    // A default CompanionAnswers stands for four reads that brought nothing. The pair is a
    // service's name with its error text, which ends up in one warning as "hue: ...".
    applyCompanionAnswers(CompanionAnswers{}, {{"hue", "The bridge did not answer."}}, state, kRefreshTime);

    // Comparing whole vectors fixes the order as well: the three constant warnings come first,
    // then the named service. The missing Tapo answer adds no warning of its own.
    EXPECT_EQ(state.warnings, (std::vector<std::string>{kCameraWarning, kApplianceWarning, kAlexaWarning,
                                                        "hue: The bridge did not answer."}));
    EXPECT_EQ(state.cameras, before.cameras);
    EXPECT_EQ(state.recordings, before.recordings);
    EXPECT_EQ(state.connections, before.connections);
    // Confirmed samples are not retained like cameras and cards: without an Alexa answer even an
    // unexpired one is dropped.
    EXPECT_TRUE(state.feedback.empty());
    EXPECT_TRUE(state.devices.empty());
}

TEST(CompanionSteps, AnAnswerWithoutItsListEmptiesIt) {
    CompanionState state = previous();
    // An empty object is an answer, unlike the missing ones of the test above. It therefore
    // replaces the old values with empty lists and default cards instead of keeping them.
    applyCompanionAnswers(CompanionAnswers{Json::object(), Json::object(), Json::object(), Json::object()}, {}, state,
                          kRefreshTime);
    EXPECT_TRUE(state.cameras.empty());
    EXPECT_TRUE(state.recordings.empty());
    EXPECT_TRUE(state.devices.empty());
    // An absent phase alone does not ask for a sign-in: no session is reported as saved here, so
    // the Alexa step stays silent too.
    EXPECT_TRUE(state.warnings.empty());
    // The whole card is compared, so this also proves that the "old" mark is gone and that the new
    // card was not merged into it.
    EXPECT_EQ(state.connections["firetv"],
              (Json{{"configured", false}, {"connected", false}, {"message", "Local Wi-Fi connection"}}));
    EXPECT_EQ(state.connections["lg"], (Json{{"connected", false}, {"attention", false}}));
    EXPECT_EQ(state.connections["alexa"], (Json{{"connected", false}, {"saved", false}, {"phase", "not_connected"}}));
    EXPECT_EQ(state.connections["tapo"],
              (Json{{"connected", false}, {"configured", false}, {"message", "Account connection"}}));

    // A list that holds anything but records counts as absent too.
    CompanionState mixed = previous();
    // One wrong element spoils its whole list: cam-2 is a proper record, yet the 5 beside it
    // leaves no cameras at all.
    Json answer = {{"cameras", {Json{{"id", "cam-2"}}, 5}},
                   {"devices", {Json{{"id", "tv"}}, "tv"}},
                   {"recordings", {nullptr}},
                   {"phase", "connected"}};
    // The same answer serves all four reads, so the rule is checked for the appliance devices and
    // the Alexa devices together. The connected phase keeps the sign-in warning out of it.
    applyCompanionAnswers(CompanionAnswers{answer, answer, answer, answer}, {}, mixed, kRefreshTime);
    EXPECT_TRUE(mixed.cameras.empty());
    EXPECT_TRUE(mixed.recordings.empty());
    EXPECT_TRUE(mixed.devices.empty());
}

TEST(CompanionSteps, AppliancesLeadTheDeviceListAndMakeTheFireTvAndLgCards) {
    struct Case {
        const char* name;
        Json answer;
        Json firetv;
        Json lg;
        std::vector<std::string> warnings;
    };
    // Json::array is spelled out because nested braces of key and value pairs would otherwise be
    // read as an object and not as a list with one record.
    Json onlineFireTv = Json::array({Json{{"id", "tv"}, {"provider", "firetv"}, {"available", true}}});
    // The two Fire TV flags are independent: "configured" needs a real boolean true and also picks
    // the message, while "connected" needs an available device whose provider is exactly "firetv".
    // That is why the text "true" gives configured false beside connected true. An LG error counts
    // only when it is not empty; it then sets "attention" and becomes a warning word for word.
    const Case cases[] = {
        {"configured, nothing available",
         {{"fireTvConfigured", true}, {"devices", Json::array({{{"provider", "firetv"}, {"available", false}}})}},
         {{"configured", true}, {"connected", false}, {"message", "Local remote connection"}},
         {{"connected", false}, {"attention", false}},
         {}},
        {"configured as text, one available",
         {{"fireTvConfigured", "true"}, {"devices", onlineFireTv}},
         {{"configured", false}, {"connected", true}, {"message", "Local Wi-Fi connection"}},
         {{"connected", false}, {"attention", false}},
         {}},
        {"provider in other letter case",
         {{"devices", Json::array({{{"provider", "FireTV"}, {"available", true}}})}},
         {{"configured", false}, {"connected", false}, {"message", "Local Wi-Fi connection"}},
         {{"connected", false}, {"attention", false}},
         {}},
        {"an LG error",
         {{"lgConnected", true}, {"lgError", "The TV refused pairing."}},
         {{"configured", false}, {"connected", false}, {"message", "Local Wi-Fi connection"}},
         {{"connected", true}, {"attention", true}},
         {"The TV refused pairing."}},
        {"an empty LG error",
         {{"lgConnected", "yes"}, {"lgError", ""}},
         {{"configured", false}, {"connected", false}, {"message", "Local Wi-Fi connection"}},
         {{"connected", false}, {"attention", false}},
         {}},
    };
    for (const auto& c : cases) {
        // A new state for each case, so that the warnings compared are those of this case alone.
        CompanionState state;
        applyAppliances(c.answer, state);
        // Indexing a card that was not made yields null, so a missing card fails the comparison
        // instead of passing unnoticed.
        EXPECT_EQ(state.connections["firetv"], c.firetv) << c.name;
        EXPECT_EQ(state.connections["lg"], c.lg) << c.name;
        EXPECT_EQ(state.warnings, c.warnings) << c.name;
    }

    // The records pass unchanged, in order, and the recordings replace the old.
    CompanionState state = previous();
    // The "extra" field means nothing to the cards and has to survive. Record b has no provider
    // and must still be listed.
    Json answer = {{"devices", Json::array({Json{{"id", "a"}, {"extra", {1, 2}}}, Json{{"id", "b"}}})},
                   {"recordings", Json::array({Json{{"id", "rec-2"}}})}};
    applyAppliances(answer, state);
    EXPECT_EQ(state.devices, (std::vector<Json>{answer["devices"][0], answer["devices"][1]}));
    // rec-1 from previous() is gone: the new list takes its place and is not appended to it.
    EXPECT_EQ(state.recordings, (std::vector<Json>{Json{{"id", "rec-2"}}}));
}

TEST(CompanionSteps, TheAlexaCardAndTheSignInWarningFollowThePhase) {
    struct Case {
        const char* name;
        Json answer;
        Json card;
        bool signIn;
    };
    // The warning needs a saved session and a phase that is neither "connected" nor "signing_in".
    // A phase of 3 is shown on the card as it came but counts as neither, so it warns. An expired
    // phase with nothing saved does not.
    const Case cases[] = {
        {"connected",
         {{"phase", "connected"}, {"sessionSaved", true}},
         {{"connected", true}, {"saved", true}, {"phase", "connected"}},
         false},
        {"signing in",
         {{"phase", "signing_in"}, {"sessionSaved", true}},
         {{"connected", false}, {"saved", true}, {"phase", "signing_in"}},
         false},
        {"no phase, session saved",
         {{"sessionSaved", true}},
         {{"connected", false}, {"saved", true}, {"phase", "not_connected"}},
         true},
        {"a phase that is no text",
         {{"phase", 3}, {"sessionSaved", true}},
         {{"connected", false}, {"saved", true}, {"phase", 3}},
         true},
        {"expired, nothing saved",
         {{"phase", "expired"}},
         {{"connected", false}, {"saved", false}, {"phase", "expired"}},
         false},
    };
    for (const auto& c : cases) {
        CompanionState state;
        applyAlexa(c.answer, state, kRefreshTime);
        EXPECT_EQ(state.connections["alexa"], c.card) << c.name;
        EXPECT_EQ(state.warnings, c.signIn ? std::vector<std::string>{kSignInWarning} : std::vector<std::string>{})
            << c.name;
    }
}

TEST(CompanionSteps, ATapoCameraIsVerifiedForLessThanThreeHundredSeconds) {
    struct Case {
        const char* name;
        Json camera;
        bool saved;
        Json card;
    };
    double now = seconds(kRefreshTime);
    // A camera counts as verified when its route is "account" and now minus checkedAt is below
    // 300: 299 passes, 300 does not, and a time 50 seconds ahead gives -50 and passes. The text
    // "inf" would look endlessly recent if it were converted to a number, so only a real number
    // may count. When nothing is verified, the message depends on whether an account is saved.
    const Case cases[] = {
        {"checked 299 s ago",
         {{"route", "account"}, {"checkedAt", now - 299}},
         false,
         {{"connected", true}, {"configured", false}, {"message", "Local settings verified"}}},
        {"checked 300 s ago, account saved",
         {{"route", "account"}, {"checkedAt", now - 300}},
         true,
         {{"connected", false}, {"configured", true}, {"message", "Account saved · verify camera access"}}},
        {"checked in the future",
         {{"route", "account"}, {"checkedAt", now + 50}},
         false,
         {{"connected", true}, {"configured", false}, {"message", "Local settings verified"}}},
        {"another route",
         {{"route", "local"}, {"checkedAt", now}},
         false,
         {{"connected", false}, {"configured", false}, {"message", "Account connection"}}},
        {"a time as text",
         {{"route", "account"}, {"checkedAt", "inf"}},
         false,
         {{"connected", false}, {"configured", false}, {"message", "Account connection"}}},
    };
    for (const auto& c : cases) {
        CompanionState state;
        // The camera with route "x" comes first, so a step that looked only at the first camera
        // would fail the verified cases.
        applyTapo(Json{{"accountSaved", c.saved}, {"cameras", Json::array({Json{{"route", "x"}}, c.camera})}}, state,
                  kRefreshTime);
        EXPECT_EQ(state.connections["tapo"], c.card) << c.name;
    }
    CompanionState state = previous();
    // A missing Tapo answer keeps the old card and gives no warning, unlike the other three reads.
    applyTapo(std::nullopt, state, kRefreshTime);
    EXPECT_EQ(state.connections["tapo"], (Json{{"old", true}}));
    EXPECT_TRUE(state.warnings.empty());

    // A helper without Tapo accounts says so, and the card carries its words.
    const std::string unsupported =
        "Tapo camera accounts and Tapo camera controls are not supported by this build of the camera helper.";
    applyTapo(Json{{"accountSaved", false},
                   {"accountsSupported", false},
                   {"cameras", Json::array()},
                   {"message", unsupported}},
              state, kRefreshTime);
    // The helper's sentence goes into a field of its own and leaves "message" as it was. The cards
    // in the table above have neither extra field, because their answers do not mention
    // accountsSupported.
    EXPECT_EQ(state.connections["tapo"], (Json{{"connected", false},
                                               {"configured", false},
                                               {"message", "Account connection"},
                                               {"accountsSupported", false},
                                               {"helperMessage", unsupported}}));
}

TEST(VoiceAssistantDevices, TheCategoryGivesTheKindAndTwoCategoriesGiveNoRecord) {
    // A null kind on the right means that no record is expected; a null category on the left means
    // that the entry has no such field. Matching is by exact upper case, so "light" falls to
    // "media" like an unknown, absent or non-text category.
    const std::pair<Json, const char*> cases[] = {
        {"LIGHT", "light"},   {"SMARTPLUG", "switch"}, {"SMART_PLUG", "switch"},   {"THERMOSTAT", "climate"},
        {"WASHER", "washer"}, {"light", "media"},      {"SPEAKER", "media"},       {nullptr, "media"},
        {7, "media"},         {"CAMERA", nullptr},     {"SCENE_TRIGGER", nullptr},
    };
    for (const auto& [category, kind] : cases) {
        // Room, availability and kind hold values that must not get through: the record says
        // "Home", takes its availability from the second argument, and derives the kind from the
        // category. Only the name is kept.
        Json entry = {{"id", "d"}, {"name", "Lamp"}, {"room", "Attic"}, {"available", "maybe"}, {"kind", "x"}};
        if (!category.is_null()) entry["category"] = category;
        auto record = orvello::refresh::voiceAssistantDevice(entry, true);
        // An assertion and not an expectation, so the test ends here on a mismatch and does not go
        // on to read a record that is not there.
        ASSERT_EQ(record.has_value(), kind != nullptr) << category;
        if (!record) continue;
        EXPECT_EQ((*record)["kind"], kind) << category;
        EXPECT_EQ((*record)["room"], "Home");
        EXPECT_EQ((*record)["name"], "Lamp");
        EXPECT_EQ((*record)["available"], true);
    }
}

TEST(VoiceAssistantDevices, ALightRecordCarriesItsControlsAndNoFeedback) {
    Json entry = {{"id", "echo-1"},
                  {"category", "LIGHT"},
                  {"controls", {"turnOn", "turnOff", "setBrightness", "setColor", "setColorTemperature"}},
                  {"lighting", {{"colorNames", {"red", "red", "blue"}}, {"whiteTones", {"warm_white"}}}},
                  {"feedback", {{"status", "sent"}}}};
    auto record = orvello::refresh::voiceAssistantDevice(entry, true).value();
    // Starting from the entry itself shows that id, category, controls and lighting pass through
    // unchanged. Only the feedback is removed, and the update adds what the step derives, with the
    // repeated "red" listed once among the choices.
    Json expected = entry;
    expected.erase("feedback");
    expected.update(Json{{"provider", "alexa"},
                         {"kind", "light"},
                         {"room", "Home"},
                         {"stateReason", ""},
                         {"stateStatus", "unknown"},
                         {"available", true},
                         {"state", Json::object()},
                         {"capabilities",
                          {{"power", {{"type", "boolean"}}},
                           {"brightness", {{"type", "number"}, {"min", 1}, {"max", 100}, {"step", 1}, {"unit", "%"}}},
                           // The bridge reports a colour and a temperature,
                           // never a name or a tone.
                           {"colorName", {{"type", "enum"}, {"choices", {"red", "blue"}}, {"reported", false}}},
                           {"whiteTone", {{"type", "enum"}, {"choices", {"warm_white"}}, {"reported", false}}}}}});
    EXPECT_EQ(record, expected);
    // Json equality treats 1 and 1.0 as equal, so the text is compared as well to make sure the
    // limits are written as whole numbers.
    EXPECT_EQ(record["capabilities"]["brightness"].dump(),
              R"({"max":100,"min":1,"step":1,"type":"number","unit":"%"})");

    // One of the two power controls is not enough; offline feedback wins
    // over a connected bridge.
    Json plug = {{"category", "SMART_PLUG"},
                 {"controls", {"turnOn"}},
                 {"feedback", {{"status", "offline"}, {"reason", "Unplugged"}}}};
    // The second argument says that the bridge is connected, so the unavailable record below can
    // only come from the offline feedback.
    auto offline = orvello::refresh::voiceAssistantDevice(plug, true).value();
    EXPECT_EQ(offline["capabilities"], Json::object());
    EXPECT_EQ(offline["stateStatus"], "offline");
    EXPECT_EQ(offline["stateReason"], "Unplugged");
    EXPECT_EQ(offline["available"], false);
}

TEST(VoiceAssistantDevices, TheCacheHoldsExactlyThisAnswersFreshSamplesPreferringALaterUnexpiredOne) {
    CompanionState state;
    // Cached: echo-1 sampled 5 s ago (later than its new sample), echo-2
    // sampled 20 s ago (earlier), echo-3 expired, echo-4 not listed again.
    state.feedback["echo-1"] = ConfirmedState{Json{{"power", true}}, kRefreshTime - 5s, kRefreshTime + 20s};
    state.feedback["echo-2"] = ConfirmedState{Json{{"power", true}}, kRefreshTime - 20s, kRefreshTime + 20s};
    // Sampled later than the new answer's sample but expiring exactly at kRefreshTime, which
    // already counts as expired.
    state.feedback["echo-3"] = ConfirmedState{Json{{"power", true}}, kRefreshTime - 1s, kRefreshTime};
    state.feedback["echo-4"] = ConfirmedState{Json{{"power", true}}, kRefreshTime - 1s, kRefreshTime + 20s};
    state.feedback["echo-5"] = ConfirmedState{Json{{"power", true}}, kRefreshTime - 10s, kRefreshTime + 20s};
    // Each new sample says OFF where the cached one says true, so the stored value tells which of
    // the two won. The last three entries must leave nothing in the cache: one sample has expired,
    // one entry is a camera, and one has no id to store it under.
    Json devices = Json::array({
        {{"id", "echo-1"}, {"category", "LIGHT"}, {"feedback", feedback(-10s, {{"power", "OFF"}})}},
        {{"id", "echo-2"}, {"category", "LIGHT"}, {"feedback", feedback(-10s, {{"power", "OFF"}})}},
        {{"id", "echo-3"}, {"category", "LIGHT"}, {"feedback", feedback(-10s, {{"power", "OFF"}})}},
        {{"id", "echo-5"}, {"category", "LIGHT"}, {"feedback", feedback(-10s, {{"power", "OFF"}})}},
        {{"id", "stale"}, {"feedback", feedback(-70s)}},
        {{"id", "cam"}, {"category", "CAMERA"}, {"feedback", feedback(-1s)}},
        {{"category", "LIGHT"}, {"feedback", feedback(-1s)}},
    });
    applyAlexa(Json{{"phase", "connected"}, {"devices", devices}}, state, kRefreshTime);

    // Seven entries give six records, since only the camera is left out. An expired sample or a
    // missing id costs an entry its cached state, not its place in the list.
    EXPECT_EQ(state.devices.size(), 6u);
    std::vector<std::string> cached;
    for (const auto& [id, sample] : state.feedback) cached.push_back(id);
    EXPECT_EQ(cached, (std::vector<std::string>{"echo-1", "echo-2", "echo-3", "echo-5"}));
    // Cached 5 seconds ago against 10 for the new sample, and not expired, so the cached one
    // stays. The observation's "ON" and "OFF" are stored as booleans.
    EXPECT_EQ(state.feedback["echo-1"].state, (Json{{"power", true}}));   // the later cached one
    EXPECT_EQ(state.feedback["echo-2"].state, (Json{{"power", false}}));  // the new one
    EXPECT_EQ(state.feedback["echo-3"].state, (Json{{"power", false}}));  // the cached one expired
    // Both were taken 10 seconds ago; a cached sample must be strictly later to be kept.
    EXPECT_EQ(state.feedback["echo-5"].state, (Json{{"power", false}}));  // sampled at the same moment

    // Not connected: records unavailable, the cache empty.
    CompanionState signingIn;
    // Starts with the four live samples from above, so an empty cache afterwards shows that they
    // were cleared and not merely that none were added.
    signingIn.feedback = state.feedback;
    applyAlexa(Json{{"phase", "signing_in"}, {"devices", devices}}, signingIn, kRefreshTime);
    EXPECT_TRUE(signingIn.feedback.empty());
    EXPECT_EQ(signingIn.devices.size(), 6u);
    for (const auto& record : signingIn.devices) EXPECT_EQ(record["available"], false);
}

}  // namespace
