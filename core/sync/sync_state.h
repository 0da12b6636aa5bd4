#pragma once
// What the Mac tells a paired phone about itself, and the "state" message
// that carries it.
//
// The message is one JSON object: "type" "state", "mac", "rev", "userCode",
// "smartLife" always; "plan" (the plan's text as a JSON string) only when the
// plan is asked for, present and valid UTF-8; "connections" only when present.
// Reading needs "type" exactly "state"; every other value that is missing or
// of the wrong JSON type takes its default ("Mac", empty text, false, no plan,
// no connections), and other keys are ignored.
#include <optional>
#include <string>

#include "core/runtime/json.h"

namespace brindle {

struct SyncState {
    std::string macName;
    std::string revision;             // only ever compared for equality
    std::optional<std::string> plan;  // the plan document's bytes (UTF-8 text)
    std::string userCode;
    bool smartLifeConnected = false;
    std::optional<Json> connections;  // an object, passed through unchanged

    bool operator==(const SyncState&) const = default;

    Json message(bool includingPlan) const;
    // The state a message holds, or nothing when it is not a state message.
    static std::optional<SyncState> fromMessage(const Json& message);
};

}  // namespace brindle
