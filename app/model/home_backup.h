#pragma once
// The home document as a whole: its limits, the backup copy that leaves the
// Mac (HomeModel::backup) and the settings backup that replaces it
// (HomeModel::restoreHome).
//
// The home document (the record "home") is an object:
//   "name"         text, 1 to 80 characters
//   "metadata"     per-device settings by device or camera id (ids of at most
//                  100 characters, at most 1,000 entries); an entry holds
//                  "name" and "room" (texts of 1 to 80 characters), "enabled",
//                  "favourite", "excluded" (truth values) and, together or
//                  not at all, "categoryOverride" and "kind", both "switch"
//   "groups"       at most 100 power groups: "id" (a UUID text), "name" (1 to
//                  50 characters), "members" (2 to 23 distinct device ids of
//                  at most 100 characters)
//   "scenes"       at most 100 scenes: "id" (a UUID text), "name" (1 to 50
//                  characters), "steps" (1 to 150 objects with "deviceId" and
//                  "action", texts of at most 100 characters, empty allowed,
//                  and "value", a text, a finite number or a truth value)
//   "preferences"  the page preferences of restorePreferences below
//   "revision"     raised by one by every save and every restore
// Characters are counted as the user sees them (grapheme clusters); names
// are not trimmed. A UUID text is 8-4-4-4-12 hexadecimal digits in either
// letter case.
//
// A settings backup, the input of a restore, is an object with "version"
// (the integer 1), "home" (a home document) and "floorPlan" (a floor plan);
// other keys are ignored. It is outside input: a structural fault refuses it
// whole with a sentence, a single unusable setting is dropped without one
// (restoredHome below says which is which).
//
// Integers: a JSON number counts as an integer when it is whole (30.0 is 30,
// and is stored as 30); a truth value never counts, nor does numeric text.
// This one rule (brindle::json::integer) reads "version", "revision" and the
// integer preferences.
#include <cstddef>
#include <cstdint>

#include "core/runtime/json.h"

namespace orvello {

inline constexpr const char* kHomeRecord = "home";

struct HomeLimits {
    static constexpr std::size_t homeName = 80;
    static constexpr std::size_t deviceId = 100;
    static constexpr std::size_t devices = 1'000;
    static constexpr std::size_t deviceName = 80;
    static constexpr std::size_t groups = 100;
    static constexpr std::size_t groupName = 50;
    static constexpr std::size_t groupMembersMin = 2;
    static constexpr std::size_t groupMembersMax = 23;
    static constexpr std::size_t scenes = 100;
    static constexpr std::size_t sceneName = 50;
    static constexpr std::size_t sceneStepsMax = 150;
    static constexpr std::size_t stepText = 100;
    static constexpr std::size_t preferenceText = 80;
    static constexpr double canvasWidthMin = 120;
    static constexpr double canvasWidthMax = 10'000;
};

// The revision that follows `home`'s: its integer "revision" plus one, or 1
// when it has none, has one that is no integer, or one at the top of the
// range.
std::int64_t nextHomeRevision(const brindle::Json& home);

// The preferences a restore keeps of `given` (any value; one that is no
// object keeps nothing), read in this order; a value outside its allowed set
// is left out without a message, and so is every key not listed:
//   "appearance"            "system", "light", "dark"
//   "surfaceStyle"          "normal", "glass", "liquid"
//   "density"               "comfortable", "compact"
//   "cameraLayout"          "wall", "focus", "compact"
//   "recordingStorage"      "local", "cloud"
//   "overviewLayoutVersion" the integer 2
//   "menuLayoutVersion"     the integer 2
//   "cameraImageFit"        "fill", "fit"
//   "recordingSeconds"      the integers 15, 30, 60, 120, 300, 600
//   "sidebarCollapsed", "cameraControls", "ambientMotion"   truth values
//   "wallpaperStrength"     the integers 15, 25, 40, 55
//   "wallpaperBlur"         the integers 0, 8, 16
//   "selectedCamera", "wallpaper"   texts of at most 80 characters
//   "overviewLayout", "menuLayout"  when present (null too), whatever
//                           OverviewLayoutValidation accepts; a layout it
//                           refuses throws its HomeError ("overviewLayout"
//                           is checked first)
//   "overviewLayoutCanvasWidth", "menuLayoutCanvasWidth"   finite numbers
//                           from 120 to 10,000, stored as floating numbers
brindle::Json restorePreferences(const brindle::Json& given);

// The home document a restore of `backup` makes on a Mac whose current
// document is `current`. Pure: stores nothing. Checks, in this order, and
// throws the first failure:
//  1. A backup nested deeper than the JSON nesting limit, "version" not the
//     integer 1, "home" not an object, its "name" not a text of 1 to 80
//     characters, or "floorPlan" not an object: HomeError "This is not a
//     Orvello settings backup."
//  2. PlanValidation's error for the floor plan, unchanged (a room's name
//     checked by its length alone: a plan saved before the rule of names
//     held is restored, and its rooms renamed in the editor).
//  3. "metadata" (counted as empty unless an object of objects) with more
//     than 1,000 entries, counted before any is dropped: "This backup
//     contains too many devices."
//  4. "groups" (empty unless a list of objects): more than 100, or one that
//     breaks a group rule: "The backup contains an invalid group."
//  5. "scenes" (empty unless a list of objects): more than 100, or one that
//     breaks a scene rule: "This backup has an invalid scene list."
//  6. A refused layout preference: OverviewLayoutValidation's HomeError.
// Dropped without a message: entries with an over-long id and every setting
// of an entry that breaks its rule or is not listed above (the entry itself
// stays, empty if need be). Every entry's "enabled" is the one `current`
// holds for the same id, or false: a backup never enables a device. Groups
// and scenes are kept as they came. The result holds "name", "metadata",
// "groups", "scenes", "preferences" and "revision" (nextHomeRevision of
// `current`); nothing else of the backup's home.
brindle::Json restoredHome(const brindle::Json& backup, const brindle::Json& current);

}  // namespace orvello
