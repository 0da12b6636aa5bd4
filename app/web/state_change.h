#pragma once
// The change between two state documents, as the host pushes it to a page
// that holds the first: what the page needs to hold the second, in
// proportion to what changed rather than to the home.
//
// A change is an object with up to four members:
//   "set"     {key: value}  the top-level members that are new or changed,
//                           each whole;
//   "drop"    [key...]      the top-level members the second lacks;
//   "records" {key: [record...]}
//                           for a "devices" or "cameras" list that holds the
//                           same records (by their text "id", each id once)
//                           in the same order in both: only the records that
//                           changed, each whole, in list order. A page finds
//                           each by its "id", never by its place.
//   "entries" {key: {"set": {id: value}, "drop": [id...]}}
//                           for "sentCommands" (the commands by request id)
//                           when it is an object in both: only its entries
//                           that are new or changed, each whole, and the ids
//                           the second lacks (either member left out when
//                           empty).
// Such a list with a record added, removed, moved, without an id or with an
// id twice goes in "set" whole, in the order the second document gives. A
// page applies a change by copying its document, assigning "set", deleting
// "drop", putting each record of "records" in the place of the record with
// its id in a copy of its list, and assigning and deleting the entries of
// "entries" in a copy of their object; a record whose id its list lacks, or
// entries of a member it holds no object under, mean the change was not made
// against the document it holds (web/src/state/store.ts).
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
