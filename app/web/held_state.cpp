#include "app/web/held_state.h"

#include <utility>
#include <vector>

#include "app/web/native_web_host.h"
#include "app/web/state_change.h"

namespace orvello {

using brindle::Json;

namespace {

constexpr const char* kHeldRecordLists[] = {"devices", "cameras"};
constexpr const char* kHeldEntryObject = "sentCommands";

}  // namespace

void HeldState::hold(Json document) {
    document_ = document.is_object() ? std::move(document) : Json::object();
    for (const char* key : kHeldRecordLists) index(key);
}

void HeldState::index(const std::string& key) {
    HeldList& list = lists_[key];
    list.byId = false;
    list.places.clear();
    auto held = document_.find(key);
    if (held == document_.end() || !held->is_array()) return;
    for (std::size_t place = 0; place < held->size(); ++place) {
        auto id = brindle::json::text((*held)[place], "id");
        if (!(*held)[place].is_object() || !id || !list.places.emplace(std::move(*id), place).second) {
            list.places.clear();
            return;
        }
    }
    list.byId = true;
}

bool HeldState::updateRecords(const std::string& key, const std::set<std::string>& ids, const HostModel& model,
                              ChangeMaker& maker) {
    auto held = document_.find(key);
    const HeldList& list = lists_[key];
    if (held == document_.end() || !held->is_array() || !list.byId || model.recordCount(key) != held->size())
        return false;
    std::vector<std::pair<std::size_t, Json>> made;
    for (const auto& id : ids) {
        auto places = model.recordPlaces(key, id);
        if (!places) return false;
        auto heldPlace = list.places.find(id);
        // Listed nowhere, and held nowhere: not a record of this list.
        if (places->empty() && heldPlace == list.places.end()) continue;
        // Listed in another place than the page holds it (or only on one
        // side): records came, went or moved.
        if (places->size() != 1 || heldPlace == list.places.end() || heldPlace->second != places->front()) return false;
        Json now = model.record(key, heldPlace->second);
        if (!now.is_object() || brindle::json::text(now, "id") != id) return false;
        made.emplace_back(heldPlace->second, std::move(now));
    }
    for (auto& [place, now] : made) {
        maker.record(key, place, (*held)[place], now);
        (*held)[place] = std::move(now);
    }
    return true;
}

std::optional<Json> HeldState::update(const HostModel& model, const StateTouches& touches, const Json& own) {
    ChangeMaker maker;
    auto replace = [&](const std::string& key, std::optional<Json> now) {
        auto held = document_.find(key);
        maker.member(key, held == document_.end() ? nullptr : &*held, now ? &*now : nullptr);
        if (now)
            document_[key] = std::move(*now);
        else if (held != document_.end())
            document_.erase(held);
        if (sentByRecord(key)) index(key);
    };
    for (const auto& key : touches.members)
        // The stored floor plan is the host's to make ("roomPlan" of `own`).
        if (key != "floorPlan") replace(key, model.stateMember(key));
    if (own.is_object())
        for (const auto& [key, value] : own.items()) replace(key, value);
    if (!touches.records.empty())
        for (const char* key : kHeldRecordLists)
            if (!touches.members.contains(key) && !updateRecords(key, touches.records, model, maker))
                replace(key, model.stateMember(key));
    if (!touches.entries.empty() && !touches.members.contains(kHeldEntryObject)) {
        auto held = document_.find(kHeldEntryObject);
        if (held == document_.end() || !held->is_object()) {
            replace(kHeldEntryObject, model.stateMember(kHeldEntryObject));
        } else {
            for (const auto& id : touches.entries) {
                auto now = model.sentCommand(id);
                auto old = held->find(id);
                maker.entry(kHeldEntryObject, id, old == held->end() ? nullptr : &*old, now ? &*now : nullptr);
                if (now)
                    (*held)[id] = std::move(*now);
                else if (old != held->end())
                    held->erase(old);
            }
        }
    }
    return maker.finish();
}

}  // namespace orvello
