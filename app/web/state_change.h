#pragma once
// The change between two state documents, as the host pushes it to a page
// that holds the first: what the page needs to hold the second, in
// proportion to what changed rather than to the home.
//
// A change is an object with up to three members:
//   "set"     {key: value}  the top-level members that are new or changed,
//                           each whole;
//   "drop"    [key...]      the top-level members the second lacks;
//   "records" {key: [record...]}
//                           for a "devices" or "cameras" list that holds the
//                           same records (by their text "id", each id once)
//                           in the same order in both: only the records that
//                           changed, each whole, in list order. A page finds
//                           each by its "id", never by its place.
// Such a list with a record added, removed, moved, without an id or with an
// id twice goes in "set" whole, in the order the second document gives. A
// page applies a change by copying its document, assigning "set", deleting
// "drop" and putting each record of "records" in the place of the record
// with its id in a copy of its list; a record whose id its list lacks means
// the change was not made against the document it holds
// (web/src/state/store.ts).
//
// The host adds the order of its pushes to each change ("base" and "stamp",
// native_web_host.h); stateChange itself knows nothing of it.
//
// stateChange answers nothing when the documents are equal; a value that is
// not an object counts as an empty document. Never throws.
#include <optional>

#include "core/runtime/json.h"

namespace orvello {

std::optional<brindle::Json> stateChange(const brindle::Json& before, const brindle::Json& after);

}  // namespace orvello
