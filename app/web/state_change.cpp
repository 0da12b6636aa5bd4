#include "app/web/state_change.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvello {

using brindle::Json;

namespace {

// The lists whose records are sent one by one, what changed in each.
constexpr std::string_view kRecordLists[] = {"devices", "cameras"};
// The objects whose entries are sent one by one: in the document, and in
// each record of those lists.
constexpr std::string_view kEntryObjects[] = {"sentCommands"};
// The lists whose lines are sent one by one.
constexpr std::string_view kLineLists[] = {"activity"};

template <std::size_t Count>
bool among(const std::string& key, const std::string_view (&keys)[Count]) {
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

std::optional<std::string_view> recordIdOf(const Json& record) {
    const Json* id = brindle::json::member(record, "id");
    if (!id || !id->is_string()) return std::nullopt;
    return std::string_view(id->get_ref<const std::string&>());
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

// What changed in the members of `from` to make `to` ("set", "drop" and
// "entries" of a record's change), added to `change`.
void memberChanges(const Json& from, const Json& to, Json& change) {
    Json set = Json::object();
    Json drop = Json::array();
    Json entries = Json::object();
    for (const auto& [key, value] : to.items()) {
        auto old = from.find(key);
        if (old == from.end()) {
            set[key] = value;
            continue;
        }
        if (*old == value) continue;
        // An object sent by entry is compared entry by entry.
        if (among(key, kEntryObjects))
            if (auto changes = entryChanges(*old, value)) {
                entries[key] = std::move(*changes);
                continue;
            }
        set[key] = value;
    }
    for (const auto& [key, value] : from.items())
        if (!to.contains(key)) drop.push_back(key);
    if (!set.empty()) change["set"] = std::move(set);
    if (!drop.empty()) change["drop"] = std::move(drop);
    if (!entries.empty()) change["entries"] = std::move(entries);
}

// A change for each record of `after` that differs from its own in `before`,
// or nothing when the two do not hold the same records (each id once, each
// an object) in the same order.
std::optional<Json> recordChanges(const Json& before, const Json& after) {
    if (!before.is_array() || !after.is_array() || before.size() != after.size()) return std::nullopt;
    Json changes = Json::array();
    std::unordered_set<std::string_view> ids;
    ids.reserve(after.size());
    for (std::size_t index = 0; index < after.size(); ++index) {
        const Json& old = before[index];
        const Json& now = after[index];
        auto oldId = recordIdOf(old);
        auto newId = recordIdOf(now);
        if (!oldId || !newId || *oldId != *newId || !old.is_object() || !now.is_object()) return std::nullopt;
        // A page finds a record by its id: an id held twice is no record's.
        if (!ids.insert(*newId).second) return std::nullopt;
        if (old == now) continue;
        Json change{{"id", now["id"]}};
        memberChanges(old, now, change);
        changes.push_back(std::move(change));
    }
    return changes;
}

// The lines of `list` by id, or nothing when one is no object with a text
// id or an id stands twice.
std::optional<std::unordered_map<std::string_view, const Json*>> linesById(const Json& list) {
    std::unordered_map<std::string_view, const Json*> lines;
    lines.reserve(list.size());
    for (const auto& line : list) {
        auto id = recordIdOf(line);
        if (!id || !line.is_object() || !lines.emplace(*id, &line).second) return std::nullopt;
    }
    return lines;
}

// The lines `after` lacks, those held by both that changed, and the new
// ones in runs after the line held by both before each; nothing unless both
// are lists of lines whose lines held by both stand in the same order.
std::optional<Json> lineChanges(const Json& before, const Json& after) {
    if (!before.is_array() || !after.is_array()) return std::nullopt;
    auto old = linesById(before);
    auto now = linesById(after);
    if (!old || !now) return std::nullopt;
    Json set = Json::array();
    Json add = Json::array();
    // The next line of `before` that `after` may hold, and the last line
    // held by both that `after` gave so far (null: none yet).
    std::size_t next = 0;
    Json anchor = nullptr;
    bool inRun = false;
    for (const auto& line : after) {
        std::string_view id = *recordIdOf(line);
        auto found = old->find(id);
        if (found == old->end()) {
            if (!inRun) add.push_back(Json{{"after", anchor}, {"lines", Json::array()}});
            add.back()["lines"].push_back(line);
            inRun = true;
            continue;
        }
        inRun = false;
        // The lines held by both stand in the same order: this one is the
        // next of `before` that `after` holds.
        while (next < before.size() && !now->contains(*recordIdOf(before[next]))) ++next;
        if (next == before.size() || *recordIdOf(before[next]) != id) return std::nullopt;
        ++next;
        if (*found->second != line) set.push_back(line);
        anchor = line["id"];
    }
    Json drop = Json::array();
    for (const auto& line : before)
        if (!now->contains(*recordIdOf(line))) drop.push_back(line["id"]);
    Json changes = Json::object();
    if (!drop.empty()) changes["drop"] = std::move(drop);
    if (!set.empty()) changes["set"] = std::move(set);
    if (!add.empty()) changes["add"] = std::move(add);
    return changes;
}

}  // namespace

bool sentByRecord(const std::string& key) { return among(key, kRecordLists); }
bool sentByEntry(const std::string& key) { return among(key, kEntryObjects); }

void ChangeMaker::member(const std::string& key, const Json* before, const Json* after) {
    if (!before && !after) return;
    if (!after) {
        drop_.push_back(key);
        return;
    }
    if (!before) {
        set_[key] = *after;
        return;
    }
    // A list sent by record is compared record by record; a list sent by
    // line, line by line; when they cannot be, as any other member.
    if (among(key, kRecordLists))
        if (auto changes = recordChanges(*before, *after)) {
            if (!changes->empty()) records_[key] = std::move(*changes);
            return;
        }
    if (among(key, kLineLists))
        if (auto changes = lineChanges(*before, *after)) {
            if (!changes->empty()) lines_[key] = std::move(*changes);
            return;
        }
    if (*before == *after) return;
    // An object sent by entry is compared entry by entry.
    if (among(key, kEntryObjects))
        if (auto changes = entryChanges(*before, *after)) {
            entries_[key] = std::move(*changes);
            return;
        }
    set_[key] = *after;
}

void ChangeMaker::record(const std::string& key, std::size_t place, const Json& before, const Json& after) {
    if (before == after) return;
    Json change{{"id", after["id"]}};
    memberChanges(before, after, change);
    recordChanges_[key].emplace_back(place, std::move(change));
}

void ChangeMaker::entry(const std::string& key, const std::string& id, const Json* before, const Json* after) {
    if (after && (!before || *before != *after)) entryChanges_[key].set[id] = *after;
    if (before && !after) entryChanges_[key].drop.push_back(id);
}

std::optional<Json> ChangeMaker::finish() {
    for (auto& [key, changes] : recordChanges_) {
        // In list order, as the whole comparison gives them.
        std::sort(changes.begin(), changes.end(),
                  [](const auto& one, const auto& other) { return one.first < other.first; });
        Json list = Json::array();
        for (auto& [place, change] : changes) list.push_back(std::move(change));
        records_[key] = std::move(list);
    }
    for (auto& [key, changes] : entryChanges_) {
        Json made = Json::object();
        if (!changes.set.empty()) made["set"] = std::move(changes.set);
        std::sort(changes.drop.begin(), changes.drop.end());
        if (!changes.drop.empty()) made["drop"] = changes.drop;
        if (!made.empty()) entries_[key] = std::move(made);
    }
    // In the order of the keys, as the whole comparison gives them.
    std::sort(drop_.begin(), drop_.end());
    Json change = Json::object();
    if (!set_.empty()) change["set"] = std::move(set_);
    if (!drop_.empty()) change["drop"] = drop_;
    if (!entries_.empty()) change["entries"] = std::move(entries_);
    if (!records_.empty()) change["records"] = std::move(records_);
    if (!lines_.empty()) change["lines"] = std::move(lines_);
    if (change.empty()) return std::nullopt;
    return change;
}

std::optional<Json> stateChange(const Json& before, const Json& after) {
    static const Json kNone = Json::object();
    const Json& from = before.is_object() ? before : kNone;
    const Json& to = after.is_object() ? after : kNone;
    ChangeMaker maker;
    for (const auto& [key, value] : to.items()) {
        auto old = from.find(key);
        maker.member(key, old == from.end() ? nullptr : &*old, &value);
    }
    for (const auto& [key, value] : from.items())
        if (!to.contains(key)) maker.member(key, &value, nullptr);
    return maker.finish();
}

}  // namespace orvello
