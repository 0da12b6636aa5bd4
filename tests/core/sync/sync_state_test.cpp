/*
 * Checks how a SyncState turns into its JSON message and back. full() supplies a state with each
 * field set away from its default, so a field lost on the way shows as an inequality; the tests
 * then send it whole, vary its plan or clear its connections. The last test goes straight to the
 * reader with hand-made messages.
 */
#include "core/sync/sync_state.h"

#include <gtest/gtest.h>

namespace {

using brindle::Json;
using brindle::SyncState;

SyncState full() {
    return SyncState{"Studio", "r7", std::string(R"({"rooms":[{"name":"Küche / Bad"}]})"),
                     "EU123",  true, Json{{"ha", {{"url", "http://h:8123/"}}}}};
}

TEST(SyncStateMessage, AStateWithItsPlanReadsBackEqualInEveryField) {
    auto message = full().message(true);
    EXPECT_EQ(message["type"], "state");
    EXPECT_EQ(message["plan"], *full().plan);  // a string, not a nested object
    EXPECT_EQ(SyncState::fromMessage(message), full());
    // The dump has to keep "/" bare: the plan's room name and the connection URL both contain
    // slashes, so an escaping writer would be caught here.
    EXPECT_EQ(message.dump().find("\\/"), std::string::npos);
}

TEST(SyncStateMessage, ThePlanTravelsOnlyWhenAskedForPresentAndUtf8) {
    struct Case {
        std::optional<std::string> plan;
        bool asked;
        std::optional<std::string> sent;
    };
    // An empty plan still counts as present and is sent as "". In the last case 0xC3 opens a
    // two-byte UTF-8 sequence that 0x28 cannot finish, so the plan is left out.
    const std::vector<Case> cases = {
        {std::string("{}"), true, std::string("{}")},
        {std::string("{}"), false, std::nullopt},
        {std::nullopt, true, std::nullopt},
        {std::string(""), true, std::string("")},
        {std::string("bad \xC3\x28 bytes"), true, std::nullopt},
    };
    for (auto& c : cases) {
        auto state = full();
        state.plan = c.plan;
        auto message = state.message(c.asked);
        auto* plan = brindle::json::member(message, "plan");
        ASSERT_EQ(plan != nullptr, c.sent.has_value()) << c.plan.value_or("(none)");
        if (plan) {
            EXPECT_EQ(*plan, *c.sent);
        }
        EXPECT_EQ(SyncState::fromMessage(message)->plan, c.sent);
    }
    auto state = full();
    state.connections.reset();
    EXPECT_FALSE(state.message(true).contains("connections"));
}

TEST(SyncStateMessage, MissingOrMistypedValuesReadAsTheirDefaults) {
    EXPECT_EQ(SyncState::fromMessage(Json{{"type", "state"}}), (SyncState{"Mac", "", std::nullopt, "", false, {}}));
    auto odd = SyncState::fromMessage(Json{{"type", "state"},
                                           {"mac", 5},
                                           {"rev", nullptr},
                                           {"smartLife", "true"},
                                           {"plan", Json::object()},
                                           {"userCode", true},
                                           {"connections", Json::array({1})},
                                           {"extra", "x"}});
    // Each wrong type falls back on its own without rejecting the message: the text "true" is not
    // a boolean, and the unknown key "extra" is ignored.
    EXPECT_EQ(odd, (SyncState{"Mac", "", std::nullopt, "", false, {}}));
    for (auto& notState : {Json{{"mac", "M"}}, Json{{"type", "hello"}}, Json{{"type", 1}}, Json::array()})
        EXPECT_FALSE(SyncState::fromMessage(notState)) << notState.dump();
}

}  // namespace
