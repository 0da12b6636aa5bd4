#pragma once
// The helper's private folder, opened once when it starts and from then on
// reached only through that descriptor: every file and folder in it
// ("state", "state.unreadable", "captures", "uploads", the temporary file of
// a save) is opened, made, renamed and removed relative to it, each step
// without following a link. So a folder put in its place after the start, or
// a link to another folder, changes nothing: what the helper writes still
// lands in the folder it opened.
//
// open() refuses a folder reached through a link at any name of its path
// (openat2 with RESOLVE_NO_SYMLINKS; on a kernel without it, a link at the
// last name) and one that is not the user's own. Copies share the one
// descriptor, closed with the last of them. A default PrivateFolder holds
// none: every operation on it fails.
//
// Failures are answered, never thrown: an empty descriptor, nothing, or an
// error code.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/runtime/unique_fd.h"

namespace orvello::helper {

class PrivateFolder {
public:
    PrivateFolder() = default;
    // The folder at `path`, as the helper found it at its start (already
    // checked and narrowed by ensurePrivateFolder); nothing when it cannot
    // be opened so.
    static std::optional<PrivateFolder> open(const std::filesystem::path& path);

    int descriptor() const { return folder_ ? folder_->get() : -1; }

    // The folder `name` in it, made 0700 when missing and `make` is set,
    // narrowed to 0700; empty when it is a link or no folder, or cannot be
    // made or opened.
    brindle::UniqueFd folder(const std::string& name, bool make) const;
    // The whole regular file `name` (not a link, a pipe or a device), at
    // most `maxBytes`; nothing with `error` set when it cannot be read
    // (no_such_file_or_directory when there is no entry of that name).
    std::optional<std::string> read(const std::string& name, std::size_t maxBytes, std::error_code& error) const;
    // Writes `data` as the whole new content of `name`: a temporary file
    // beside it, made new with `mode` from the start, filled, synced and
    // renamed over it (a link at `name` is replaced, never followed).
    std::error_code write(const std::string& name, std::string_view data, mode_t mode) const;
    // Whether an entry `name` is there, whatever it is (a link is looked at
    // itself); `error` set when that cannot be told.
    bool holds(const std::string& name, std::error_code& error) const;
    // Renames the entry `from` (a link is moved itself) to `to`.
    std::error_code rename(const std::string& from, const std::string& to) const;

private:
    explicit PrivateFolder(brindle::UniqueFd folder);

    std::shared_ptr<const brindle::UniqueFd> folder_;
};

}  // namespace orvello::helper
