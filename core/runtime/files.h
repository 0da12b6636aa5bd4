#pragma once
// Whole-file writes that never leave a half-written file, and private folders.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace brindle::files {

namespace fs = std::filesystem;

// The mode of a file "with default permissions": 0666 less the umask.
inline constexpr mode_t kDefaultMode = 0666;
inline constexpr mode_t kPrivateFile = 0600;
inline constexpr mode_t kPrivateFolder = 0700;

// Writes `data` as the whole new content of `path`: a temporary file in the
// same folder is created with `mode` from the start (never wider, even for a
// moment), filled, synced and renamed over the target. The folder must exist.
std::error_code writeAtomic(const fs::path& path, std::string_view data, mode_t mode = kDefaultMode);

// The same with the content streamed in: `fill` writes the whole new content
// into the open temporary file (a descriptor it must not close) and answers
// its error, which ends the write with the temporary file removed and the
// target as it was. Nothing has to fit in memory.
std::error_code writeAtomicWith(const fs::path& path, const std::function<std::error_code(int fd)>& fill,
                                mode_t mode = kDefaultMode);

// Writes all of `data` to `fd`, retrying interrupted and short writes.
std::error_code writeAll(int fd, std::string_view data);

// What ensurePrivateFolder does with a folder that exists already.
enum class ExistingFolder {
    narrow,         // it is made 0700 (it is followed when it is a link)
    keep,           // its permissions stay as they are
    narrowOwn,      // it must be a real folder (no link) of this user, else operation_not_permitted and
                    // nothing changes; it is made 0700 through a descriptor opened without following a link
    mustBePrivate,  // it must be a real folder (no link) of this user that no one else can reach:
                    // otherwise operation_not_permitted and nothing changes
};
// With narrowOwn and mustBePrivate, no name of the path as written may be a
// link, the last or any before it, whatever "." or ".." follows it ("<link>/.",
// "<link>/sub", "<link>/.."), nor may a ".." follow a name that does not exist
// yet: operation_not_permitted, and nothing is made or changed. A spelling
// that reaches its folder without a link ("<dir>/./x", "<dir>/x/..") is the
// folder it names. So a folder whose path passes a linked folder above it
// (a home folder reached through a link) is refused as well.

// Creates `path` and any missing parents, every folder it creates 0700
// whatever the umask (set through a descriptor of the folder it made, never
// through a link put in its place); a folder in the way that is a file
// answers not_a_directory. The one way this code base makes a private folder.
std::error_code ensurePrivateFolder(const fs::path& path, ExistingFolder existing = ExistingFolder::narrow);

// The whole file, or nothing when it cannot be read, is no regular file (a
// pipe, a device, a folder) or is larger than maxBytes.
std::optional<std::string> readFile(const fs::path& path, std::size_t maxBytes = 64u << 20);
// The same for a file already open, read from its first byte whatever its
// offset (which stays as it was).
std::optional<std::string> readOpenFile(int fd, std::size_t maxBytes = 64u << 20);

// The permission bits of a file (for checks and tests); nothing if missing.
std::optional<mode_t> modeOf(const fs::path& path);

}  // namespace brindle::files
