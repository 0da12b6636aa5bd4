#pragma once
// Tile layouts of the main window's overview and of the quick panel (the
// preferences "overviewLayout" and "menuLayout"): lists of at most 400 items,
// each an object of these keys only:
//   "id"         text, required: not blank once Unicode white space and line
//                breaks are trimmed, at most 120 characters (grapheme
//                clusters), unique in the list (exact comparison); a device's
//                tile is "device:" followed by the device id
//   "size"       text, required: "small", "medium" or "large"
//   "hidden"     truth value, required
//   "x"          number from 0 to 1          "width"   number from 0.000001 to 1
//   "y"          number from 0 to 100000     "height"  number from 120 to 1600
//   "minimized"  truth value                 "maximized" truth value, true on
//                                            one item at most
// Numbers are finite and never truth values; truth values are never numbers.
#include "core/runtime/json.h"

namespace orvello {

class OverviewLayoutValidation {
public:
    // Returns `layout` unchanged when it is a valid layout; otherwise throws
    // HomeError with the first rule broken, checked in this order: the list
    // itself, then item by item its keys, identifier, size and visibility,
    // its geometry, its window state; last the number of maximised items.
    static brindle::Json validate(const brindle::Json& layout);
};

}  // namespace orvello
