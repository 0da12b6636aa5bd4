/*
 * Turns a settings change into a sequence of spaced infrared key presses for one unit. apply
 * filters the change, decides from the given state whether the unit is on, and either remembers
 * setting names for later or sends the mapped keys one by one through press. The two share no data
 * but the device id: lastKey_ times the presses, deferred_ holds the remembered names, and both
 * outlive a single change.
 */
#include "core/integrations/tuya/infrared_remote.h"

#include <chrono>

#include "core/integrations/tuya/device_cloud.h"

namespace brindle {
namespace {

// The only settings a remote has keys for, in key order.
const std::vector<std::string> kFields = {"on", "mode", "target", "fan"};
constexpr const char* kNoCode = "this remote has no infrared code for that setting (Tuya code 2008)";

std::string joinedNames(const std::set<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The entries of `settings` that a remote has keys for.
Json remoteSettings(const Json& settings) {
    Json out = Json::object();
    if (!settings.is_object()) return out;
    for (const auto& field : kFields)
        if (auto it = settings.find(field); it != settings.end()) out[field] = *it;
    return out;
}

}  // namespace

std::shared_ptr<InfraredRemote> InfraredRemote::create() { return std::make_shared<InfraredKeySequencer>(); }

Task<void> InfraredKeySequencer::press(const TuyaMapper::InfraredKey& key, const std::string& deviceId,
                                       const SendKey& send) {
    if (auto last = lastKey_.find(deviceId); last != lastKey_.end()) {
        // With a spacing of 1.0 and a press that ended 0.3 seconds ago, 0.7 seconds remain; a
        // pause already used up gives zero or less and skips the sleep.
        auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(spacing)) -
                    (Clock::now() - last->second);
        if (wait > Clock::duration::zero()) {
            try {
                co_await sleepFor(wait);
            } catch (...) {
                // A cancelled wait only shortens the pause.
            }
        }
    }
    std::exception_ptr failure;
    try {
        co_await send(key.command);
    } catch (...) {
        // Held back so that the time below is recorded for a failed press too, which then counts
        // for the spacing.
        failure = std::current_exception();
    }
    lastKey_[deviceId] = Clock::now();
    if (failure) std::rethrow_exception(failure);
}

Task<void> InfraredKeySequencer::apply(Json patch, Json state, std::string deviceId, SendKey send, Note note) {
    // A state without a true "on" counts as off.
    bool wasOn = json::truth(state, "on") == true;
    Json change = remoteSettings(patch);
    if (!wasOn && !change.contains("on")) {
        if (change.empty()) co_return;
        // Only names are kept, and they add up over several changes; the values come from the
        // state passed with the switch-on.
        auto& kept = deferred_[deviceId];
        std::set<std::string> names;
        for (const auto& [name, value] : change.items()) {
            kept.insert(name);
            names.insert(name);
        }
        note("off: " + joinedNames(names) + " kept for the next switch-on");
        co_return;
    }
    if (auto on = json::truth(change, "on")) {
        auto kept = deferred_.find(deviceId);
        // Values in the change itself win over the state's, and a kept name the state lacks is
        // dropped.
        if (*on && kept != deferred_.end()) {
            for (const auto& name : kept->second)
                if (!change.contains(name) && state.is_object() && state.contains(name)) change[name] = state[name];
        }
        // Erased on a switch-off as well, so old names cannot reach a later switch-on.
        if (kept != deferred_.end()) deferred_.erase(kept);
    }

    auto keys = TuyaMapper::infraredKeys(change);
    // One retry for the whole change, not one for each key.
    bool retried = false;
    std::size_t i = 0;
    while (i < keys.size()) {
        std::exception_ptr failure;
        try {
            co_await press(keys[i], deviceId, send);
            ++i;
            continue;
        } catch (...) {
            // The handler only stores the error, because C++ forbids co_await inside a catch block
            // and the replay has to wait.
            failure = std::current_exception();
        }
        bool refused = tuyaCode(failure) == "2008";
        if (refused && !retried && wasOn && keys[i].field != "on") {
            // Replay the unit's other settings, then press the refused key
            // once more.
            Json replay = remoteSettings(state);
            // Settings this change presses itself are left out: for a change of "target" alone, at
            // most "on", "mode" and "fan" are replayed.
            for (const auto& key : keys) replay.erase(key.field);
            std::set<std::string> names;
            for (const auto& [name, value] : replay.items()) names.insert(name);
            note(keys[i].field + " refused (2008): replaying " + joinedNames(names));
            for (const auto& key : TuyaMapper::infraredKeys(replay)) {
                try {
                    co_await press(key, deviceId, send);
                } catch (...) {
                    // A replay press only helps the retry; the retry decides.
                }
            }
            retried = true;
            // The index has not moved, so the refused key is pressed again.
            continue;
        }
        std::vector<std::string> fields;
        // If the keys are mode, target and fan and target fails, this lists target and fan; mode
        // was already sent.
        for (std::size_t j = i; j < keys.size(); ++j) fields.push_back(keys[j].field);
        throw Rejection(refused ? kNoCode : sentenceOf(failure), std::move(fields));
    }
}

}  // namespace brindle
