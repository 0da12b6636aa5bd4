#include "app/web/state_change.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace orvello {

using brindle::Json;

namespace {

// The lists whose records are sent one by one.
constexpr std::string_view kRecordLists[] = {"devices", "cameras"};

const Json* recordId(const Json& record) {
    const Json* id = brindle::json::member(record, "id");
    return id && id->is_string() ? id : nullptr;
}

// The records of `after` that differ from those of `before`, or nothing
// when the two do not hold the same records (each id once) in the same order.
std::optional<Json> recordChanges(const Json& before, const Json& after) {
    if (!before.is_array() || !after.is_array() || before.size() != after.size()) return std::nullopt;
    Json changes = Json::array();
    std::unordered_set<std::string_view> ids;
    ids.reserve(after.size());
    for (std::size_t index = 0; index < after.size(); ++index) {
        const Json& old = before[index];
        const Json& now = after[index];
        const Json* oldId = recordId(old);
        const Json* newId = recordId(now);
        if (!oldId || !newId || *oldId != *newId) return std::nullopt;
        // A page finds a record by its id: an id held twice is no record's.
        if (!ids.insert(newId->get_ref<const std::string&>()).second) return std::nullopt;
        if (old != now) changes.push_back(now);
    }
    return changes;
}

// The objects whose entries are sent one by one.
constexpr std::string_view kEntryObjects[] = {"sentCommands"};

template <std::size_t Count>
bool among(const std::string& key, const std::string_view (&keys)[Count]) {
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// The entries of `after` that differ from those of `before`, and the ids
// `after` lacks; nothing unless both are objects.
std::optional<Json> entryChanges(const Json& before, const Json& after) {
    if (!before.is_object() || !after.is_object()) return std::nullopt;
    Json set = Json::object();
    Json drop = Json::array();
    for (const auto& [id, entry] : after.items())
        if (auto old = before.find(id); old == before.end() || *old != entry) set[id] = entry;
    for (const auto& [id, entry] : before.items())
        if (!after.contains(id)) drop.push_back(id);
    Json changes = Json::object();
    if (!set.empty()) changes["set"] = std::move(set);
    if (!drop.empty()) changes["drop"] = std::move(drop);
    return changes;
}

}  // namespace

std::optional<Json> stateChange(const Json& before, const Json& after) {
    static const Json kNone = Json::object();
    const Json& from = before.is_object() ? before : kNone;
    const Json& to = after.is_object() ? after : kNone;
    Json set = Json::object();
    Json drop = Json::array();
    Json records = Json::object();
    Json entries = Json::object();
    for (const auto& [key, value] : to.items()) {
        auto old = from.find(key);
        // A list sent by record is compared once, record by record; an
        // object sent by entry, entry by entry.
        if (old != from.end() && among(key, kRecordLists)) {
            if (auto changes = recordChanges(*old, value)) {
                if (!changes->empty()) records[key] = std::move(*changes);
                continue;
            }
        }
        if (old != from.end() && among(key, kEntryObjects)) {
            if (auto changes = entryChanges(*old, value)) {
                if (!changes->empty()) entries[key] = std::move(*changes);
                continue;
            }
        }
        if (old != from.end() && *old == value) continue;
        set[key] = value;
    }
    for (const auto& [key, value] : from.items())
        if (!to.contains(key)) drop.push_back(key);
    if (set.empty() && drop.empty() && records.empty() && entries.empty()) return std::nullopt;
    Json change = Json::object();
    if (!set.empty()) change["set"] = std::move(set);
    if (!drop.empty()) change["drop"] = std::move(drop);
    if (!records.empty()) change["records"] = std::move(records);
    if (!entries.empty()) change["entries"] = std::move(entries);
    return change;
}

}  // namespace orvello
