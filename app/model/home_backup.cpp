// The backup copy of the home and the restore of a settings backup.
#include "app/model/home_backup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/home_model.h"
#include "app/rules/floor_plan.h"
#include "app/rules/overview_layout.h"
#include "app/storage/home_error.h"
#include "core/runtime/text.h"

namespace orvello {
namespace {

namespace json = brindle::json;
using brindle::Json;

constexpr const char* kNotABackup = "This is not a Orvello settings backup.";
constexpr const char* kTooManyDevices = "This backup contains too many devices.";
constexpr const char* kInvalidGroup = "The backup contains an invalid group.";
constexpr const char* kInvalidScenes = "This backup has an invalid scene list.";

// Limits count graphemes, not bytes, so a letter with a combining accent uses up one character of
// a name's allowance.
std::size_t characters(const std::string& value) { return brindle::text::graphemeCount(value); }

// A text of `min` to `max` characters.
bool isText(const Json* value, std::size_t min, std::size_t max) {
    if (!value || !value->is_string()) return false;
    std::size_t count = characters(value->get_ref<const std::string&>());
    return count >= min && count <= max;
}

// Checks only the 8-4-4-4-12 shape in hex digits of either case; the version and variant digits of
// the UUID are not examined.
bool isUuidText(const Json* value) {
    if (!value || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// The list under `key` when it is a list of objects, else an empty list.
Json objectListOrEmpty(const Json& home, const char* key) {
    const Json* value = json::member(home, key);
    return value && json::isArrayOfObjects(*value) ? *value : Json::array();
}

// Builds the device settings from the backup's entries alone: a device known only to the current
// home gets no entry. Unusable fields are dropped one at a time, while too many entries refuse the
// whole backup.
Json restoredMetadata(const Json& home, const Json& current) {
    const Json* given = json::object(home, "metadata");
    // One entry that is not an object discards the whole metadata map, and the restore goes on
    // with an empty one.
    if (given && !std::all_of(given->begin(), given->end(), [](const Json& entry) { return entry.is_object(); }))
        given = nullptr;
    // The count includes entries whose id is too long, although the loop below would skip them.
    if (given && given->size() > HomeLimits::devices) throw HomeError(kTooManyDevices);

    const Json* currentMetadata = json::object(current, "metadata");
    Json metadata = Json::object();
    if (!given) return metadata;
    for (const auto& [id, entry] : given->items()) {
        if (characters(id) > HomeLimits::deviceId) continue;
        Json kept = Json::object();
        for (const char* key : {"name", "room"}) {
            const Json* value = json::member(entry, key);
            if (isText(value, 1, HomeLimits::deviceName)) kept[key] = *value;
        }
        for (const char* key : {"favourite", "excluded"}) {
            if (auto value = json::truth(entry, key)) kept[key] = *value;
        }
        // This is the one override carried over, and `kind` is set along with it so the two agree;
        // a `kind` given in the backup is not copied.
        if (json::text(entry, "categoryOverride") == "switch") {
            kept["categoryOverride"] = "switch";
            kept["kind"] = "switch";
        }
        // Only this Mac decides which devices are enabled on it.
        const Json* mine = currentMetadata ? json::member(*currentMetadata, id) : nullptr;
        // The backup's own flag is ignored: a device it marks enabled but unknown here becomes
        // false, and one enabled here stays true even if the backup says false.
        kept["enabled"] = (mine ? json::truth(*mine, "enabled") : std::nullopt).value_or(false);
        metadata[id] = std::move(kept);
    }
    return metadata;
}

// A group needs a UUID-shaped id, a name that is not empty and a member list within both size
// limits; one failing group makes checkedList refuse the backup.
bool isValidGroup(const Json& group) {
    if (!isUuidText(json::member(group, "id")) || !isText(json::member(group, "name"), 1, HomeLimits::groupName))
        return false;
    const Json* members = json::array(group, "members");
    if (!members || !json::isArrayOfTexts(*members) || members->size() < HomeLimits::groupMembersMin ||
        members->size() > HomeLimits::groupMembersMax)
        return false;
    std::set<std::string> seen;
    for (const auto& member : *members) {
        // insert() reports false for an id already seen, so a list such as a, b, a is invalid
        // rather than quietly shortened.
        if (!isText(&member, 0, HomeLimits::deviceId) || !seen.insert(member.get<std::string>()).second) return false;
    }
    return true;
}

// Checks the form of a scene only: whether its devices exist or understand the action is not
// looked at, and an empty device id or action text passes.
bool isValidScene(const Json& scene) {
    if (!isUuidText(json::member(scene, "id")) || !isText(json::member(scene, "name"), 1, HomeLimits::sceneName))
        return false;
    const Json* steps = json::array(scene, "steps");
    if (!steps || !json::isArrayOfObjects(*steps) || steps->empty() || steps->size() > HomeLimits::sceneStepsMax)
        return false;
    return std::all_of(steps->begin(), steps->end(), [](const Json& step) {
        const Json* value = json::member(step, "value");
        // A step's value may be a text, a truth value or a number; null, lists, objects and a
        // missing value fail the scene.
        bool usableValue = value && (value->is_string() || value->is_boolean() || json::numberValue(*value));
        return usableValue && isText(json::member(step, "deviceId"), 0, HomeLimits::stepText) &&
               isText(json::member(step, "action"), 0, HomeLimits::stepText);
    });
}

// The list under `key`, when no more than `limit` entries long and every
// entry passes `valid`; otherwise `sentence` is thrown.
Json checkedList(const Json& home, const char* key, std::size_t limit, bool (*valid)(const Json&),
                 const char* sentence) {
    // A missing list, or one holding something other than objects, arrives here as empty and
    // passes. Only a list of objects can lead to the exception, by its length or by an entry that
    // fails.
    Json list = objectListOrEmpty(home, key);
    if (list.size() > limit || !std::all_of(list.begin(), list.end(), valid)) throw HomeError(sentence);
    return list;
}

// The kind selects the check in restoredPreference and decides which of a rule's two value lists
// is read; only choice and integer use one.
enum class Kind { choice, integer, truth, text, layout, canvasWidth };

struct Preference {
    const char* key;
    Kind kind;
    std::vector<std::string_view> texts = {};
    std::vector<std::int64_t> integers = {};
};

// The array size must match the number of rows. A row left out would leave a rule with a null key,
// which restorePreferences would then look up.
const std::array<Preference, 20>& preferenceTable() {
    static const std::array<Preference, 20> table{{
        {"appearance", Kind::choice, {"system", "light", "dark"}},
        {"surfaceStyle", Kind::choice, {"normal", "glass", "liquid"}},
        {"density", Kind::choice, {"comfortable", "compact"}},
        {"cameraLayout", Kind::choice, {"wall", "focus", "compact"}},
        {"recordingStorage", Kind::choice, {"local", "cloud"}},
        {"overviewLayoutVersion", Kind::integer, {}, {2}},
        {"menuLayoutVersion", Kind::integer, {}, {2}},
        {"cameraImageFit", Kind::choice, {"fill", "fit"}},
        {"recordingSeconds", Kind::integer, {}, {15, 30, 60, 120, 300, 600}},
        {"sidebarCollapsed", Kind::truth},
        {"cameraControls", Kind::truth},
        {"ambientMotion", Kind::truth},
        {"wallpaperStrength", Kind::integer, {}, {15, 25, 40, 55}},
        {"wallpaperBlur", Kind::integer, {}, {0, 8, 16}},
        {"selectedCamera", Kind::text},
        {"wallpaper", Kind::text},
        {"overviewLayout", Kind::layout},
        {"menuLayout", Kind::layout},
        {"overviewLayoutCanvasWidth", Kind::canvasWidth},
        {"menuLayoutCanvasWidth", Kind::canvasWidth},
    }};
    return table;
}

template <typename T>
bool contains(const std::vector<T>& allowed, const T& value) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The stored form of one preference, or nothing when its value is not
// allowed. Throws only for a refused layout.
std::optional<Json> restoredPreference(const Preference& rule, const Json& preferences) {
    const Json* given = json::member(preferences, rule.key);
    if (!given) return std::nullopt;
    switch (rule.kind) {
        case Kind::choice: {
            auto value = json::text(preferences, rule.key);
            // The element type is spelled out because the list holds string views and the value is
            // a string, so deduction from both arguments would disagree.
            if (value && contains<std::string_view>(rule.texts, *value)) return Json(*value);
            return std::nullopt;
        }
        case Kind::integer: {
            auto value = json::integer(preferences, rule.key);
            if (value && contains(rule.integers, *value)) return Json(*value);
            return std::nullopt;
        }
        case Kind::truth:
            if (auto value = json::truth(preferences, rule.key)) return Json(*value);
            return std::nullopt;
        case Kind::text:
            if (isText(given, 0, HomeLimits::preferenceText)) return *given;
            return std::nullopt;
        // Unlike the other kinds, a layout that validation refuses is not dropped: the exception
        // leaves through restorePreferences and stops the whole restore.
        case Kind::layout: return OverviewLayoutValidation::validate(*given);
        case Kind::canvasWidth: {
            auto value = json::number(preferences, rule.key);
            if (value && *value >= HomeLimits::canvasWidthMin && *value <= HomeLimits::canvasWidthMax)
                return Json(*value);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// Revision 41 gives 42. A missing revision gives 1, and so does the largest 64-bit value, because
// adding one to it would overflow.
std::int64_t nextHomeRevision(const Json& home) {
    auto current = json::integer(home, "revision");
    if (current && *current < std::numeric_limits<std::int64_t>::max()) return *current + 1;
    return 1;
}

// Only keys in the table survive, so a new preference needs a row there or a restore loses it.
// Input that is not an object gives an empty result.
Json restorePreferences(const Json& given) {
    Json preferences = Json::object();
    if (!given.is_object()) return preferences;
    for (const auto& rule : preferenceTable()) {
        if (auto value = restoredPreference(rule, given)) preferences[rule.key] = std::move(*value);
    }
    return preferences;
}

// Computes the home to store without changing anything, so a refusal leaves the current home as it
// was. Identity, plan and lists are checked strictly and throw, while single device fields and
// most preferences are dropped when unusable.
Json restoredHome(const Json& backup, const Json& current) {
    // A backup read from outside never nests deeper than the reader allows;
    // one built deeper in memory is refused before anything walks it.
    if (!json::withinDepth(backup)) throw HomeError(kNotABackup);
    const Json* home = json::object(backup, "home");
    const Json* plan = json::object(backup, "floorPlan");
    // The null test of `home` comes before its name is read, and a missing version compares
    // unequal to 1 and is refused like a wrong one.
    if (json::integer(backup, "version") != 1 || !home ||
        !isText(json::member(*home, "name"), 1, HomeLimits::homeName) || !plan)
        throw HomeError(kNotABackup);

    // A backup may hold a room named before the rule of names held: it is
    // restored, and shows and is renamed as it would have been.
    PlanValidation::validate(*plan, plan);
    Json metadata = restoredMetadata(*home, current);
    Json groups = checkedList(*home, "groups", HomeLimits::groups, isValidGroup, kInvalidGroup);
    Json scenes = checkedList(*home, "scenes", HomeLimits::scenes, isValidScene, kInvalidScenes);
    const Json* preferences = json::member(*home, "preferences");

    // The result holds just these six keys; anything else in the backup's home is left behind. The
    // revision continues from the current home: with 7 here and 40 in the backup, the result is 8.
    return Json{{"name", *json::member(*home, "name")},
                {"metadata", std::move(metadata)},
                {"groups", std::move(groups)},
                {"scenes", std::move(scenes)},
                {"preferences", restorePreferences(preferences ? *preferences : Json())},
                {"revision", nextHomeRevision(current)}};
}

// Works on a copy, so the gaps filled in below appear in the backup but not in the home held in
// memory.
Json HomeModel::backup() const {
    Json copy = home_;
    if (!copy.is_object()) copy = Json::object();
    for (const char* key : {"metadata", "preferences"})
        if (!copy.contains(key)) copy[key] = Json::object();
    for (const char* key : {"groups", "scenes"})
        if (!copy.contains(key)) copy[key] = Json::array();

    Json list = Json::array();
    for (const auto& camera : cameras) {
        Json decorated = decorate(camera);
        // Comparing with true keeps a camera that has no `excluded` value; only an explicit true
        // leaves it out.
        if (json::truth(decorated, "excluded") == true) continue;
        const Json* id = json::member(decorated, "id");
        const Json* name = json::member(decorated, "name");
        list.push_back(Json{{"id", id ? *id : Json("")}, {"name", name ? *name : Json("Camera")}});
    }
    return Json{{"home", std::move(copy)}, {"floorPlan", floorPlan(*database_)}, {"cameras", std::move(list)}};
}

// Validation, storage and memory follow in that order, so an exception from an earlier stage
// leaves the later ones untouched.
void HomeModel::restoreHome(const Json& backup) {
    Json restored = restoredHome(backup, home_);
    // The dereference relies on restoredHome having refused a backup without a floor plan object.
    // The plan is stored as the backup gives it.
    const Json& plan = *json::object(backup, "floorPlan");
    // Home and plan are written in one transaction because they belong together: a new home beside
    // the old plan would mix two states.
    database_->transaction([&] {
        database_->write(kHomeRecord, restored);
        database_->write(kFloorPlanRecord, plan);
    });
    // The move has to come after the write above, which still reads `restored`. Listeners are told
    // last, when both the home and the plan are in place.
    replaceHome(std::move(restored));
    touch("floorPlan");
    notifyChange();
}

}  // namespace orvello
