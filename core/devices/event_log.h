#pragma once
// The hub's command log "events.log": one time-stamped line per command sent
// to a device, for a person who looks into the hub's folder. Nothing reads it
// back. Once the file is above 256 KiB, the next write keeps only about the
// newest 128 KiB. Writing never fails towards the caller.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/runtime/json.h"

namespace brindle {

class EventLog {
public:
    // The log file is `directory`/"events.log". Touches no file; the folder
    // is the hub's to create.
    explicit EventLog(const std::filesystem::path& directory);

    const std::filesystem::path& path() const { return path_; }

    // Appends "<time stamp> <line>\n", the stamp as in
    // 2024-05-01T14:03:22+02:00: local time with the offset the process's
    // time zone has at the moment of the write (it follows daylight saving).
    // A missing file is created; a file that cannot be written keeps its
    // content and the line is lost.
    void write(std::string_view line) noexcept;

    // "code=value code=value" for a list of data-point commands (objects
    // with "code" and "value"); a missing part is written "?".
    static std::string describe(const Json& commands);

private:
    std::filesystem::path path_;
};

}  // namespace brindle
