#pragma once
// The change between two state documents, as the host pushes it to a page
// that holds the first: what the page needs to hold the second, in
// proportion to what changed rather than to the home.
//
// A change is an object with up to three members:
//   "set"     {key: value}  the top-level members that are new or changed,
//                           each whole;
//   "drop"    [key...]      the top-level members the second lacks;
//   "records" {key: [[index, record]...]}
//                           for a "devices" or "cameras" list that holds the
//                           same records (by their text "id") in the same
//                           order in both: only the records that changed,
//                           each with its place in the list, in list order.
// Such a list with a record added, removed, moved or without an id goes in
// "set" whole. A page applies a change by copying its document, assigning
// "set", deleting "drop" and putting each record of "records" at its place
// in a copy of its list (web/src/state/store.ts).
//
// stateChange answers nothing when the documents are equal; a value that is
// not an object counts as an empty document. Never throws.
#include <optional>

#include "core/runtime/json.h"

namespace orvello {

std::optional<brindle::Json> stateChange(const brindle::Json& before, const brindle::Json& after);

}  // namespace orvello
