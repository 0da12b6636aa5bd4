/*
 * Converts the state to and from the JSON message that carries it between the two ends.
 */
#include "core/sync/sync_state.h"

namespace brindle {
namespace {

// Tries to write the bytes as JSON and takes the writer's type_error as the answer.
bool isUtf8(const std::string& bytes) {
    try {
        (void)Json(bytes).dump();  // the writer checks UTF-8 strictly
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

}  // namespace

Json SyncState::message(bool includingPlan) const {
    Json out{{"type", "state"},
             {"mac", macName},
             {"rev", revision},
             {"userCode", userCode},
             {"smartLife", smartLifeConnected}};
    // A plan that is not UTF-8 is left out, because writing the whole message would throw on it.
    if (includingPlan && plan && isUtf8(*plan)) out["plan"] = *plan;
    if (connections) out["connections"] = *connections;
    return out;
}

std::optional<SyncState> SyncState::fromMessage(const Json& message) {
    if (json::text(message, "type") != "state") return std::nullopt;
    SyncState state;
    state.macName = json::text(message, "mac").value_or("Mac");
    state.revision = json::text(message, "rev").value_or("");
    // Stays empty when the message has no plan, so the receiver can tell that from an empty plan
    // text.
    state.plan = json::text(message, "plan");
    state.userCode = json::text(message, "userCode").value_or("");
    state.smartLifeConnected = json::truth(message, "smartLife").value_or(false);
    if (auto* connections = json::object(message, "connections")) state.connections = *connections;
    return state;
}

}  // namespace brindle
