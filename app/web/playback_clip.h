#pragma once
// What a playback window plays: a cloud clip's address, or a local clip's
// file held open.
//
// A local clip's file is the one "recording.play" opened (without following
// links) and checked; copies of the clip share that descriptor, which closes
// when the last of them goes (the playback window's player keeps one for its
// whole life). The player reads that open file and never looks the clip's
// name up again, so whatever is put in the clip's place after the check (a
// link to another file) is never read. A local clip that could not be opened
// (missing, unreadable) has neither an address nor a file: its window opens
// with an empty picture.
#include <memory>
#include <string>

#include "core/runtime/unique_fd.h"

namespace orvello {

struct PlaybackClip {
    // A remote address; empty for a local clip.
    std::string address;
    // A local clip's open file; null for a cloud clip or a local one that
    // could not be opened.
    std::shared_ptr<const brindle::UniqueFd> file;
};

}  // namespace orvello
