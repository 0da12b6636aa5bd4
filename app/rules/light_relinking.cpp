// Relinking a voice-assistant light to the WiZ light that replaces it
// (declared in lighting_rules.h).
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/rules/lighting_rules.h"
#include "app/rules/overview_layout.h"
#include "app/storage/home_error.h"

namespace orvello {
namespace {

namespace json = brindle::json;
using brindle::Json;

constexpr const char* kChooseLight = "Choose a discovered WiZ light.";
constexpr const char* kDuplicateGroup = "Remove this light\u2019s duplicate group entry before linking it.";
constexpr const char* kUnsupportedScene =
    "A saved scene uses a control that this WiZ connection does not support. Edit that scene before linking.";

// Holds references, so both strings must outlive it; relink keeps them in locals until it returns.
struct Relink {
    const std::string& source;
    const std::string& target;
};

bool isObjectOrMissing(const Json& document, std::string_view key) {
    const Json* value = json::member(document, key);
    return !value || value->is_object();
}

// Gives a copy that callers can edit; a missing entry, or one that is not an object, starts as an
// empty object.
Json entryOf(const Json& metadata, const std::string& id) {
    const Json* entry = json::object(metadata, id);
    return entry ? *entry : Json::object();
}

// The target keeps its own entry and has four keys overwritten from the source's device record,
// each only when that record has it: a target with "room" "Hall" keeps it if the source has no
// "room". The source's entry keeps its other settings and is marked excluded, while an earlier
// exclusion of the target is cleared.
Json relinkedMetadata(const Json& home, const Json& sourceRecord, const Relink& ids) {
    const Json* existing = json::object(home, "metadata");
    Json metadata = existing ? *existing : Json::object();
    Json targetEntry = entryOf(metadata, ids.target);
    for (const char* key : {"name", "room", "favourite", "enabled"}) {
        if (const Json* value = json::member(sourceRecord, key)) targetEntry[key] = *value;
    }
    targetEntry["excluded"] = false;
    Json sourceEntry = entryOf(metadata, ids.source);
    sourceEntry["excluded"] = true;
    metadata[ids.target] = std::move(targetEntry);
    metadata[ids.source] = std::move(sourceEntry);
    return metadata;
}

// A layout that shows the source's tile, with the target's tile dropped and
// the source's renamed in its place; nothing when it does not show the source.
std::optional<Json> relinkedLayout(const Json& layout, const Relink& ids) {
    if (!json::isArrayOfObjects(layout)) return std::nullopt;
    const std::string sourceTile = "device:" + ids.source;
    const std::string targetTile = "device:" + ids.target;
    auto showsSource = [&](const Json& item) { return json::text(item, "id") == sourceTile; };
    // A layout without the source stays exactly as stored and does not go through the validation
    // below.
    if (std::none_of(layout.begin(), layout.end(), showsSource)) return std::nullopt;
    Json rewritten = Json::array();
    for (const auto& item : layout) {
        // Dropping the target's own tile keeps its id from appearing beside the renamed one: the
        // tiles source, x, target become target, x.
        if (json::text(item, "id") == targetTile) continue;
        rewritten.push_back(item);
        if (showsSource(item)) rewritten.back()["id"] = targetTile;
    }
    return OverviewLayoutValidation::validate(rewritten);
}

Json relinkedPreferences(const Json& home, const Relink& ids) {
    const Json* existing = json::object(home, "preferences");
    Json preferences = existing ? *existing : Json::object();
    for (const char* key : {"overviewLayout", "menuLayout"}) {
        auto layout = preferences.find(key);
        if (layout == preferences.end()) continue;
        if (auto rewritten = relinkedLayout(*layout, ids)) *layout = std::move(*rewritten);
    }
    // A missing selection compares unequal, so none is added.
    if (json::text(preferences, "selectedDevice") == ids.source) preferences["selectedDevice"] = ids.target;
    return preferences;
}

// Edits in place and may throw after some groups are already rewritten; relink passes its own
// copy, so the caller's document stays as it was.
void relinkGroups(Json& groups, const Relink& ids) {
    if (!json::isArrayOfObjects(groups)) return;
    for (auto& group : groups) {
        const Json* members = json::member(group, "members");
        if (!members || !json::isArrayOfTexts(*members) ||
            std::find(members->begin(), members->end(), ids.source) == members->end())
            continue;
        std::vector<std::string> rewritten;
        std::set<std::string> seen;
        for (const auto& member : *members) {
            const std::string& id = member == ids.source ? ids.target : member.get_ref<const std::string&>();
            // The set drops repeats while the vector keeps first-seen order. Members source,
            // target, x become target, x; source and target alone shrink to one member, which the
            // size check refuses.
            if (seen.insert(id).second) rewritten.push_back(id);
        }
        if (rewritten.size() < 2) throw HomeError(kDuplicateGroup);
        group["members"] = rewritten;
    }
}

void relinkScenes(Json& scenes, const Json& capabilities, const Relink& ids) {
    if (!json::isArrayOfObjects(scenes)) return;
    for (auto& scene : scenes) {
        auto steps = scene.find("steps");
        if (steps == scene.end() || !json::isArrayOfObjects(*steps)) continue;
        for (auto& step : *steps) {
            if (json::text(step, "deviceId") != ids.source) continue;
            auto action = json::text(step, "action");
            const Json* descriptor = action ? json::object(capabilities, *action) : nullptr;
            const Json* value = json::member(step, "value");
            // The action's name is the key of the target's capability, so a step without an action
            // or value, with an action the target lacks, or with a value its descriptor rejects
            // stops the whole relink. Steps of other devices were skipped above.
            if (!descriptor || !value || !NativeLightingRules::validValue(*descriptor, *value))
                throw HomeError(kUnsupportedScene);
            step["deviceId"] = ids.target;
        }
    }
}

}  // namespace

// Works on a copy, so a refusal at any stage leaves `home` untouched. Metadata and preferences are
// in the result even when `home` lacked them; groups and scenes are rewritten only where they
// exist. Links in a floor plan are left to relinkPlan.
Json NativeLightingRules::relink(const Json& home, const Json& source, const Json& target) {
    auto sourceId = json::text(source, "id");
    auto targetId = json::text(target, "id");
    if (!sourceId || !targetId || *sourceId == *targetId || json::text(target, "kind") != "light")
        throw HomeError(kChooseLight);
    // Settings of other devices and other preferences live in these two maps;
    // a document where they have another shape is refused rather than rebuilt.
    if (!home.is_object() || !isObjectOrMissing(home, "metadata") || !isObjectOrMissing(home, "preferences"))
        throw HomeError(kChooseLight);
    const Relink ids{*sourceId, *targetId};
    const Json* capabilities = json::object(target, "capabilities");

    Json result = home;
    result["metadata"] = relinkedMetadata(home, source, ids);
    result["preferences"] = relinkedPreferences(home, ids);
    if (auto groups = result.find("groups"); groups != result.end()) relinkGroups(*groups, ids);
    // A target without capabilities counts as supporting nothing, so one scene step of the source
    // is enough to refuse.
    if (auto scenes = result.find("scenes"); scenes != result.end())
        relinkScenes(*scenes, capabilities ? *capabilities : Json::object(), ids);
    return result;
}

// Passes over shapes it does not expect instead of refusing them: a plan that is not an object
// comes back unchanged, and a malformed list is skipped.
Json NativeLightingRules::relinkPlan(const Json& plan, std::string_view sourceID, std::string_view targetID) {
    Json result = plan;
    if (!result.is_object()) return result;
    for (const char* key : {"lights", "acs"}) {
        auto entries = result.find(key);
        if (entries == result.end() || !json::isArrayOfObjects(*entries)) continue;
        for (auto& entry : *entries) {
            auto link = entry.find("link");
            if (link == entry.end() || !link->is_object()) continue;
            // Both must match, so a link with the same id under another service stays as it is.
            if (json::text(*link, "service") == "orvello" && json::text(*link, "id") == sourceID)
                (*link)["id"] = std::string(targetID);
        }
    }
    return result;
}

}  // namespace orvello
