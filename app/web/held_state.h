#pragma once
// HeldState: the state a page holds, as its host pushed it last, and what
// brings it to the model's state of now, made from the parts the model's
// change ledger names (app/model/state_ledger.h) rather than from a whole
// state compared with it.
//
// update() makes again each member the touches name (through
// HostModel::stateMember) and each of `own` (the host's own members,
// handed whole); then, for "devices" and "cameras" not named whole, each
// record named by id, and for "sentCommands" not named whole, each entry
// named by request id. A record is made alone only where the page holds the
// list with each record an object with its own text id, the model lists as
// many records, and the model lists the record under that id in the place
// where the page holds it (HostModel::recordPlaces) with the same id once
// decorated; otherwise the list is made whole and compared. An entry is
// made alone only while the page holds "sentCommands" as an object. The held
// document changes in place, part by part, and the change is the one
// stateChange (state_change.h) makes between the document held before and
// the one held after, given that the parts not named are the same in both:
// the model's ledger guarantees that (a part missed is a fault of whoever
// changed it; the host's checking mode finds it, native_web_host.h). Costs
// what the named parts cost to make and compare, plus, for a list made
// whole, an index of its ids.
//
// Belongs to its host's executor. Throws only for memory.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "app/model/state_ledger.h"
#include "core/runtime/json.h"

namespace orvello {

class ChangeMaker;
class HostModel;

class HeldState {
public:
    const brindle::Json& document() const { return document_; }
    // Holds `document` whole.
    void hold(brindle::Json document);
    std::optional<brindle::Json> update(const HostModel& model, const StateTouches& touches, const brindle::Json& own);

private:
    // A list of records as held: whether each record is an object with its
    // own text id, and then each id's place.
    struct HeldList {
        bool byId = false;
        std::unordered_map<std::string, std::size_t> places;
    };
    void index(const std::string& key);
    // Makes the records `ids` of the list `key` one by one; false, with
    // nothing changed, when the list must be made whole.
    bool updateRecords(const std::string& key, const std::set<std::string>& ids, const HostModel& model,
                       ChangeMaker& maker);

    brindle::Json document_ = brindle::Json::object();
    std::map<std::string, HeldList> lists_;
};

}  // namespace orvello
