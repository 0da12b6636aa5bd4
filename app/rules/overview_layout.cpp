/*
 * Checks a tile layout and hands it back unchanged, or throws HomeError at the first broken rule.
 * validate() makes one pass over the items: checkIdentity() tests keys, identifier, size and
 * visibility, then the geometry table and the window flags are applied. Two things carry over from
 * item to item, the set of identifiers seen and the count of maximised tiles.
 */
#include "app/rules/overview_layout.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "app/storage/home_error.h"
#include "core/runtime/text.h"

namespace orvello {
namespace {

namespace json = brindle::json;
using brindle::Json;

constexpr std::size_t kMaxItems = 400;
constexpr std::size_t kMaxLayoutIdLength = 120;

constexpr const char* kItemCount = "Choose at most 400 overview items.";
constexpr const char* kItemIdentity =
    "Each overview item needs a unique identifier, a supported size and a visibility choice.";
constexpr const char* kDimensions = "Invalid widget dimensions.";
constexpr const char* kWindowState = "Invalid widget window state.";
constexpr const char* kOneMaximized = "Maximize one widget at a time.";

constexpr std::array<std::string_view, 9> kKeys{"id", "size",   "hidden",    "x",        "width",
                                                "y",  "height", "minimized", "maximized"};
constexpr std::array<std::string_view, 3> kSizes{"small", "medium", "large"};

// Both bounds belong to the range, so an "x" of 0 or 1 passes and 1.1 does not.
struct Range {
    const char* key;
    double lowest;
    double highest;
};
constexpr std::array<Range, 4> kGeometry{{
    {"x", 0, 1},
    {"width", 0.000001, 1},
    {"y", 0, 100000},
    {"height", 120, 1600},
}};

bool contains(auto choices, std::string_view value) {
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

void checkIdentity(const Json& item, std::set<std::string>& ids) {
    for (const auto& [key, value] : item.items()) {
        if (!contains(kKeys, key)) throw HomeError(kItemIdentity);
    }
    auto id = json::text(item, "id");
    // The missing-text test must come first, since the others dereference the optional. Trimming
    // serves only the blank test: the set holds the text as written, so "a" and "a " count as two
    // identifiers.
    if (!id || brindle::text::trimmed(*id).empty() || brindle::text::graphemeCount(*id) > kMaxLayoutIdLength ||
        !ids.insert(*id).second)
        throw HomeError(kItemIdentity);
    auto size = json::text(item, "size");
    // For "hidden" only the presence of a truth value is tested, so false passes as well as true.
    if (!size || !contains(kSizes, *size) || !json::truth(item, "hidden")) throw HomeError(kItemIdentity);
}

}  // namespace

Json OverviewLayoutValidation::validate(const Json& layout) {
    if (!json::isArrayOfObjects(layout) || layout.size() > kMaxItems) throw HomeError(kItemCount);
    std::set<std::string> ids;
    std::size_t maximized = 0;
    for (const auto& item : layout) {
        checkIdentity(item, ids);
        for (const auto& [key, lowest, highest] : kGeometry) {
            const Json* value = json::member(item, key);
            // Geometry is optional: an absent key is skipped, while a present one must be a number
            // within its range.
            if (!value) continue;
            auto number = json::numberValue(*value);
            if (!number || *number < lowest || *number > highest) throw HomeError(kDimensions);
        }
        for (const char* key : {"minimized", "maximized"}) {
            const Json* value = json::member(item, key);
            if (value && !value->is_boolean()) throw HomeError(kWindowState);
        }
        // The comparison with true is needed because truth() gives an optional: tested bare, a
        // stored false would count as maximised too.
        if (json::truth(item, "maximized") == true) ++maximized;
    }
    // Counted over the whole list first, so two maximised items followed by one with a bad width
    // report the width.
    if (maximized > 1) throw HomeError(kOneMaximized);
    return layout;
}

}  // namespace orvello
