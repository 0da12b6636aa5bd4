/*
 * Decides whether a floor plan may be stored, and reads and writes the one record that holds it. A
 * save goes from checks on the whole document to checks on single entries and writes only after
 * all have passed, so a refused plan leaves the old record in place. Refusals are exceptions.
 * Validation makes separate passes: a scan of the keys, a collection of room ids, then a walk over
 * the lists that shares one set of used ids.
 */
#include "app/rules/floor_plan.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/home_error.h"
#include "core/floorplan/plan_store.h"
#include "core/runtime/text.h"

namespace orvello {
namespace {

namespace json = brindle::json;
using brindle::Json;

constexpr const char* kCredentials = "Floor plans cannot contain account credentials or camera stream addresses.";
constexpr const char* kRoomCount = "A floor plan needs 1\u201380 rooms.";
constexpr const char* kIdentifier = "Every room, light, climate unit and scene needs a unique identifier.";
constexpr const char* kNameLength = "Floor-plan names must be at most 100 characters.";
constexpr const char* kRoomRect = "A room has invalid dimensions.";
constexpr const char* kPlacement = "Every light and climate unit needs a room and a valid position.";
constexpr const char* kFixture = "Choose a supported light fixture.";
constexpr const char* kWall = "Choose a wall for each climate unit.";

constexpr std::size_t kMaxPlanIdLength = 100;
constexpr std::size_t kMaxNameLength = 100;
constexpr double kMaxCoordinate = 500;

struct PlanList {
    const char* key;
    std::size_t limit;
};
// Rooms must stay first, because validate takes the room limit from kLists[0]. The order also
// decides which broken entry is reported first and, when two lists share an id, that the later
// list's entry is refused.
constexpr std::array<PlanList, 6> kLists{{
    {"rooms", 80},
    {"lights", 250},
    {"acs", 100},
    {"furniture", 1000},
    {"openings", 500},
    {"scenes", 100},
}};

constexpr std::array<std::string_view, 6> kFixtureTypes{"ceiling", "pendant", "spots", "floor", "table", "strip"};
constexpr std::array<std::string_view, 4> kWalls{"north", "south", "east", "west"};

bool isOneOf(const std::optional<std::string>& value, auto choices) {
    return value && std::find(choices.begin(), choices.end(), *value) != choices.end();
}

// Keys are searched with ICU's case-insensitive matching, so letters that
// only fold to these words (the Kelvin sign for "k", say) match too.
void requireNoCredentialKeys(const Json& plan) {
    UErrorCode status = U_ZERO_ERROR;
    // The pattern is unanchored and used with find, so a key that merely contains one of the words
    // is refused, such as "apiTokenId".
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString(u"password|token|secret|credential|cookie|rtspurl"), UREGEX_CASE_INSENSITIVE, status));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern ? pattern->matcher(status) : nullptr);
    if (U_FAILURE(status) || !matcher) throw HomeError(kCredentials);  // refuse rather than pass unchecked

    // An explicit stack replaces recursion. Its pointers into the plan stay valid because nothing
    // changes the plan during the scan.
    std::vector<const Json*> pending{&plan};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_object()) {
            for (const auto& [key, child] : value->items()) {
                // The matcher refers to this string instead of copying it, so the string has to
                // live until find has run.
                icu::UnicodeString name = icu::UnicodeString::fromUTF8(key);
                matcher->reset(name);
                if (matcher->find(status) || U_FAILURE(status)) throw HomeError(kCredentials);
                if (child.is_structured()) pending.push_back(&child);
            }
        } else if (value->is_array()) {
            for (const auto& child : *value) {
                if (child.is_structured()) pending.push_back(&child);
            }
        }
    }
}

// `count` numbers under `key`, each finite, no truth value, at most 500 from 0.
std::optional<std::vector<double>> coordinates(const Json& entry, const char* key, std::size_t count) {
    const Json* list = json::array(entry, key);
    if (!list || list->size() != count) return std::nullopt;
    std::vector<double> numbers;
    for (const auto& item : *list) {
        auto number = json::numberValue(item);
        if (!number || std::abs(*number) > kMaxCoordinate) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

// The name of each room of `plan` with a text id and name, by id.
std::map<std::string, std::string> roomNamesOf(const Json* plan) {
    std::map<std::string, std::string> names;
    const Json* rooms = plan ? json::array(*plan, "rooms") : nullptr;
    if (!rooms) return names;
    for (const auto& room : *rooms)
        if (auto id = json::text(room, "id"))
            if (auto name = json::text(room, "name")) names.emplace(*id, *name);
    return names;
}

// Needs a complete roomIds and the same usedIds for every list of a plan. Furniture and openings
// get only the name check here.
void checkEntry(std::string_view list, const Json& entry, const std::set<std::string>& roomIds,
                std::set<std::string>& usedIds, const std::map<std::string, std::string>& keptNames) {
    bool identified = list == "rooms" || list == "lights" || list == "acs" || list == "scenes";
    bool placed = list == "lights" || list == "acs";
    if (identified) {
        auto id = json::text(entry, "id");
        // The insert comes last because it both tests and records: an id enters the set only after
        // its other checks, and a failed insert means a duplicate. A light with the id "room1" is
        // refused when a room already took it.
        if (!id || id->empty() || brindle::text::graphemeCount(*id) > kMaxPlanIdLength || !usedIds.insert(*id).second)
            throw HomeError(kIdentifier);
    }
    if (auto name = json::text(entry, "name")) {
        auto kept = keptNames.find(json::text(entry, "id").value_or(""));
        // A room's id has passed the check above, so the lookup uses a real id. A blank name
        // stored earlier for that id passes again through the length branch, while the same blank
        // name on a new id goes to checkName and is refused.
        if (list == "rooms" && (kept == keptNames.end() || kept->second != *name)) {
            auto fault = brindle::text::checkName(*name, kMaxNameLength).fault;
            if (fault != brindle::text::NameFault::none)
                throw HomeError(brindle::text::nameFaultSentence(fault, "room name", kMaxNameLength));
        } else if (brindle::text::graphemeCount(*name) > kMaxNameLength) {
            throw HomeError(kNameLength);
        }
    }
    if (list == "rooms") {
        auto rect = coordinates(entry, "rect", 4);
        // Only the last two numbers must be positive: {-3, 0, 4, 4} passes, {0, 0, 0, 4} does not.
        if (!rect || (*rect)[2] <= 0 || (*rect)[3] <= 0) throw HomeError(kRoomRect);
    }
    if (placed) {
        auto room = json::text(entry, "room");
        if (!room || !roomIds.count(*room) || !coordinates(entry, "pos", 2)) throw HomeError(kPlacement);
    }
    if (list == "lights" && !isOneOf(json::text(entry, "type"), kFixtureTypes)) throw HomeError(kFixture);
    if (list == "acs" && !isOneOf(json::text(entry, "wall"), kWalls)) throw HomeError(kWall);
}

}  // namespace

void PlanValidation::validate(const Json& plan, const Json* kept) {
    if (!json::withinDepth(plan)) throw brindle::PlanStore::notJsonError();
    requireNoCredentialKeys(plan);

    const Json* rooms = json::array(plan, "rooms");
    // Rooms are required here, whereas the loop below skips a missing list. A list of 81 rooms
    // also ends here, with the sentence about the room count.
    if (!rooms || !json::isArrayOfObjects(*rooms) || rooms->empty() || rooms->size() > kLists[0].limit)
        throw HomeError(kRoomCount);
    // Gathered before any entry is validated, so repeated ids merge in this set and are caught
    // later through usedIds.
    std::set<std::string> roomIds;
    for (const auto& room : *rooms) {
        if (auto id = json::text(room, "id")) roomIds.insert(*id);
    }

    const auto keptNames = roomNamesOf(kept);
    std::set<std::string> usedIds;
    for (const auto& [key, limit] : kLists) {
        const Json* list = json::member(plan, key);
        if (!list) continue;
        if (!json::isArrayOfObjects(*list) || list->size() > limit)
            throw HomeError(std::string("The floor plan has an invalid ") + key + " list.");
        for (const auto& entry : *list) checkEntry(key, entry, roomIds, usedIds, keptNames);
    }
}

Json defaultFloorPlan() {
    return {
        {"name", "My home \u00b7 arrange your rooms"},
        {"rooms",
         Json::array({{{"id", "room1"}, {"name", "Unconfigured room"}, {"rect", {0, 0, 4, 4}}, {"floor", "oak"}}})},
        {"lights", Json::array()},
        {"acs", Json::array()},
        {"furniture", Json::array()},
        {"openings", Json::array()},
        {"scenes", Json::array()},
    };
}

Json floorPlan(const HomeDatabase& store) {
    if (auto plan = store.read(kFloorPlanRecord)) return std::move(*plan);
    return defaultFloorPlan();
}

void saveFloorPlan(HomeDatabase& store, const Json& plan, const std::function<void()>& onChange) {
    // Checked first: writing the plan out walks it by recursion.
    if (!json::withinDepth(plan)) throw brindle::PlanStore::notJsonError();
    std::string bytes = HomeDatabase::encode(plan);
    if (bytes.size() >= kFloorPlanByteLimit) throw HomeError("The floor plan is too large.");
    (void)brindle::PlanStore::validate(bytes);
    // Read before the write, so names are compared with the plan about to be replaced. With
    // nothing stored the pointer is null and every room name meets the full rule.
    const auto stored = store.read(kFloorPlanRecord);
    PlanValidation::validate(plan, stored ? &*stored : nullptr);
    store.write(kFloorPlanRecord, plan);
    // Runs after the write, so an exception from it reaches the caller with the new plan already
    // stored.
    if (onChange) onChange();
}

}  // namespace orvello
