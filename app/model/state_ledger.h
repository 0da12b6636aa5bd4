#pragma once
// StateLedger: which parts of the pages' state (HomeModel::snapshot) changed
// since a moment, so that a web host that holds the state of that moment
// makes only those parts again and sends what changed in them
// (app/web/native_web_host.h), at a cost in proportion to the change rather
// than to the home.
//
// The ledger counts versions: every touch takes the next one. A part is
// touched by whatever changes what it is made from (HomeModel's contract
// says who touches what); a touch that finds nothing changed costs the
// making of that part again and nothing else, a touch missed is a part the
// pages never hear of, so a change touches at least what it changed.
// Parts:
//  - a member of the snapshot, whole, by its key ("devices" and "cameras":
//    the list whole, for records added, removed or moved, or all of them
//    changed; "sentCommands": every entry; "activity": its lines), or
//    "floorPlan", the stored floor plan (no member of the snapshot: the
//    quick panel's "roomPlan");
//  - a record of "devices" and "cameras", by the id it is touched under
//    (the id the pages see, or the id of the record as listed; in either
//    list);
//  - an entry of "sentCommands", by its request id.
// since(version) gives every part touched after `version` (each once), and
// nothing at all once the marks that old have been let go (the ledger keeps
// the latest kKept touches): the host then makes the state whole. A version
// later than the ledger's own gives nothing too.
//
// Belongs to the model's executor; nothing here takes a lock. Never throws
// but for memory.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvello {

// The parts touched since a version (StateLedger::since).
struct StateTouches {
    // The version they bring the state to.
    std::uint64_t version = 0;
    std::set<std::string> members;
    std::set<std::string> records;
    std::set<std::string> entries;
};

class StateLedger {
public:
    static constexpr std::size_t kKept = 8192;

    std::uint64_t version() const { return version_; }
    void touch(std::string_view member) { mark(Part::member, member); }
    void touchRecord(std::string_view id) { mark(Part::record, id); }
    void touchEntry(std::string_view requestId) { mark(Part::entry, requestId); }
    std::optional<StateTouches> since(std::uint64_t version) const;

private:
    enum class Part : std::uint8_t { member, record, entry };
    struct Mark {
        Part part;
        std::string key;
    };
    void mark(Part part, std::string_view key);

    // The marks kept, oldest first: the one at index i took the version
    // first_ + i.
    std::deque<Mark> marks_;
    std::uint64_t first_ = 1;
    std::uint64_t version_ = 0;
};

}  // namespace orvello
