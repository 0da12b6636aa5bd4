#pragma once
// The home's floor plan: the record "floorPlan" of the home's record store,
// a JSON object whose "rooms" list the floor-plan editor, the room view and
// the quick panel draw, with "lights", "acs" (climate units), "furniture",
// "openings" and "scenes" placed in them. Every key is stored as given; the
// rules below decide which plans may be stored.
//
// Until a plan is first saved, reading gives the default plan (one
// "Unconfigured room"), which is never written by reading.
//
// PlanValidation::validate checks a plan against these rules, in this order,
// and fails with the first one broken (a HomeError with its sentence):
//  1. No key of any object at any depth contains "password", "token",
//     "secret", "credential", "cookie" or "rtspurl" in any letter case.
//     Values are not looked at. A plan nested deeper than the JSON nesting
//     limit is refused before this, with the floor-plan store's error for
//     input that is not JSON, so a hostile plan cannot exhaust the stack.
//  2. "rooms" is a list of 1 to 80 objects.
//  3. "rooms" (at most 80), "lights" (250), "acs" (100), "furniture" (1000),
//     "openings" (500) and "scenes" (100) are each missing or a list of
//     objects; every room, light, climate unit and scene has a text "id" of 1
//     to 100 characters, unique among all of them; a text "name" of a room
//     follows the one rule of names (brindle::text::checkName: not blank, no
//     control character, at most 100 characters once trimmed, refused with
//     the rule's sentence for "room name"; it is checked, not trimmed: the
//     editor trims what it is given), unless the plan it replaces gave that
//     room that name, and one anywhere else in these lists has at most 100
//     characters; a room's "rect" is 4 numbers
//     with a positive width and height; a light or climate unit names a room
//     of the plan in "room" and has 2 numbers in "pos"; a light's "type" and
//     a climate unit's "wall" are one of their supported values. Numbers are
//     finite, not truth values, and at most 500 from 0.
// Characters are counted as the user sees them (grapheme clusters).
#include <cstddef>
#include <functional>

#include "app/storage/home_database.h"
#include "core/runtime/json.h"

namespace orvello {

inline constexpr const char* kFloorPlanRecord = "floorPlan";
// A plan whose compact JSON has this many bytes or more is not stored.
inline constexpr std::size_t kFloorPlanByteLimit = 524'288;

class PlanValidation {
public:
    // Throws HomeError with the sentence of the first rule broken, or the
    // floor-plan store's PlanError for a plan nested too deep. A room whose
    // name is the one its id has in `kept` (the plan stored before, which
    // may have been written before the rule of names held) keeps it: that
    // name is checked by its length alone, as the other names are.
    static void validate(const brindle::Json& plan, const brindle::Json* kept = nullptr);
};

// The plan shown while none is stored.
brindle::Json defaultFloorPlan();

// The stored plan as it is (not validated), or the default plan when none
// can be read. Never throws.
brindle::Json floorPlan(const HomeDatabase& store);

// Stores `plan` as the record "floorPlan", then calls `onChange` when it is
// set. In order, the first failure ends it and nothing is stored or called:
// a plan nested deeper than the JSON nesting limit fails with the floor-plan
// store's error for input that is not JSON; a plan that cannot be written as
// JSON fails with the JSON writer's error; compact JSON of 524,288 bytes or
// more fails with "The floor plan is too large."; the floor-plan store's
// check (a "rooms" list) and PlanValidation (the stored plan's room names
// kept) pass their errors on; then the
// record store's write may fail with its own HomeError.
void saveFloorPlan(HomeDatabase& store, const brindle::Json& plan, const std::function<void()>& onChange);

}  // namespace orvello
