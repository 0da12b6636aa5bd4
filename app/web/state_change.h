#pragma once
// The change between two state documents, as the host pushes it to a page
// that holds the first: what the page needs to hold the second, in
// proportion to what changed rather than to the home or to the commands it
// keeps.
//
// A change is an object with up to five members:
//   "set"     {key: value}  the top-level members that are new or changed,
//                           each whole;
//   "drop"    [key...]      the top-level members the second lacks;
//   "records" {key: [record change...]}
//                           for a "devices" or "cameras" list that holds the
//                           same records (by their text "id", each id once)
//                           in the same order in both: a change for each
//                           record that changed, in list order, holding its
//                           "id" and what changed in it as a document's
//                           change does: "set" (its new or changed members,
//                           each whole), "drop" (the members it no longer
//                           has) and "entries" (its "sentCommands", entry by
//                           entry, when that is an object in both), each
//                           left out when empty. A page finds each record by
//                           its "id", never by its place.
//   "entries" {key: {"set": {id: value}, "drop": [id...]}}
//                           for "sentCommands" (the commands by request id)
//                           when it is an object in both: only its entries
//                           that are new or changed, each whole, and the ids
//                           the second lacks (either member left out when
//                           empty).
//   "lines"   {key: {"drop": [id...], "set": [line...],
//                    "add": [{"after": id or null, "lines": [line...]}...]}}
//                           for "activity", a list of lines (objects with a
//                           text "id", each id once in each document) whose
//                           lines held by both stand in the same order in
//                           both: the ids of the lines the second lacks; the
//                           lines held by both that changed, each whole; and
//                           the new lines, each run of them after the line
//                           held by both that stands right before it in the
//                           second (its id; null: at the start). Each member
//                           is left out when empty. So the second's order is
//                           the first's without the lines dropped, with each
//                           run in its place: a page finds each line by its
//                           id, never by its place.
// Such a list with a record or line that is no object with a text id, an id
// twice, or (records) a record added, removed or moved, or (lines) lines
// held by both in another order goes in "set" whole, in the order the second
// document gives. A page applies a change on copies, never on what it holds
// (web/src/state/store.ts): it assigns "set" and deletes "drop"; puts each
// record change on a copy of the record with its id, in that record's place
// in a copy of its list; assigns and deletes the entries of "entries" in a
// copy of their object; and makes the lines of "lines" as above. A record,
// line or run's "after" whose id its list lacks, a new line whose id it
// already holds, or records, entries or lines of a member that is not a list
// or object as they need mean the change was not made against the document
// it holds.
//
// The host adds the order of its pushes to each change ("base" and "stamp",
// native_web_host.h); stateChange itself knows nothing of it.
//
// stateChange answers nothing when the documents are equal; a value that is
// not an object counts as an empty document. Never throws.
//
// The same change is made part by part by a ChangeMaker, for a host that
// knows which parts of the state changed (native_web_host.h, held_state.h)
// and so compares those alone, in proportion to them rather than to the
// home: it is handed members whole, records of a list sent by record one by
// one, and entries of an object sent by entry one by one, and finish() gives
// what stateChange gives for two documents that differ in nothing else. A
// record is handed only for a list that holds the same records (objects,
// each text id once) in the same order in both documents, and with the same
// id in both; an entry only for an object in both; and never a member as
// well as its records or entries. stateChange itself hands every member of
// both documents to one.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/json.h"

namespace orvello {

std::optional<brindle::Json> stateChange(const brindle::Json& before, const brindle::Json& after);

// Whether a top-level member is sent record by record ("devices",
// "cameras") or entry by entry ("sentCommands").
bool sentByRecord(const std::string& key);
bool sentByEntry(const std::string& key);

class ChangeMaker {
public:
    // A top-level member as the first document holds it (nullptr: it lacks
    // it) and as the second does.
    void member(const std::string& key, const brindle::Json* before, const brindle::Json* after);
    // The record at `place` in the list `key`, in both documents.
    void record(const std::string& key, std::size_t place, const brindle::Json& before, const brindle::Json& after);
    // The entry `id` of the object `key`, in both documents (nullptr: one
    // lacks it).
    void entry(const std::string& key, const std::string& id, const brindle::Json* before, const brindle::Json* after);
    // The change, nothing when nothing differs; the maker is spent.
    std::optional<brindle::Json> finish();

private:
    struct Entries {
        brindle::Json set = brindle::Json::object();
        std::vector<std::string> drop;
    };
    brindle::Json set_ = brindle::Json::object();
    std::vector<std::string> drop_;
    brindle::Json entries_ = brindle::Json::object();
    brindle::Json records_ = brindle::Json::object();
    brindle::Json lines_ = brindle::Json::object();
    std::map<std::string, std::vector<std::pair<std::size_t, brindle::Json>>> recordChanges_;
    std::map<std::string, Entries> entryChanges_;
};

}  // namespace orvello
