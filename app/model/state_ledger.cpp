/*
 * Logs touches in a bounded queue and answers since() from its tail, where sets merge repeated
 * keys.
 */
#include "app/model/state_ledger.h"

namespace orvello {

void StateLedger::mark(Part part, std::string_view key) {
    marks_.push_back(Mark{part, std::string(key)});
    ++version_;
    if (marks_.size() > kKept) {
        marks_.pop_front();
        // Moves with the dropped mark, or since() would compute a wrong starting index.
        ++first_;
    }
}

std::optional<StateTouches> StateLedger::since(std::uint64_t version) const {
    // The marks after `version` must all be kept: the first of them took
    // version + 1.
    if (version > version_ || version + 1 < first_) return std::nullopt;
    StateTouches touches;
    touches.version = version_;
    // With first_ 5 and version_ 9, version 7 starts at index 3, the mark of 8; version 9 starts
    // at the end and gives empty sets.
    for (auto mark = marks_.begin() + static_cast<std::ptrdiff_t>(version + 1 - first_); mark != marks_.end(); ++mark) {
        auto& into = mark->part == Part::member   ? touches.members
                     : mark->part == Part::record ? touches.records
                                                  : touches.entries;
        into.insert(mark->key);
    }
    return touches;
}

}  // namespace orvello
