/*
 * Opens one folder, keeps its descriptor and does all later work relative to it with the *at
 * calls. open() is the one way to a usable object; its checks run on the descriptor already held,
 * so they concern the very folder that is used afterwards. write() builds a new file beside the
 * old one and renames it into place, so read() meets either the old content or the new.
 */
#include "helper/private_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"

namespace orvello::helper {

namespace {

// Call it directly after the call that failed, before another one can change errno.
std::error_code errnoCode() { return {errno, std::generic_category()}; }

// The folder at `path` without a link at any of its names; where the kernel
// has no openat2, without a link at its last one.
int openFolderWithoutLinks(const std::filesystem::path& path) {
    // Zeroed in full, because openat2 refuses a mode other than 0 when no file is being created.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    // A kernel, or a sandbox, that does not offer it.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Other errors, such as ELOOP for a link in the path, stay failures and are not tried again
    // with the weaker open.
    return fd;
}

}  // namespace

PrivateFolder::PrivateFolder(brindle::UniqueFd folder)
    : folder_(std::make_shared<const brindle::UniqueFd>(std::move(folder))) {}

std::optional<PrivateFolder> PrivateFolder::open(const std::filesystem::path& path) {
    brindle::UniqueFd folder(openFolderWithoutLinks(path));
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    return PrivateFolder(std::move(folder));
}

// An entry that already exists is no error for mkdirat; the open after it decides whether that
// entry is a real folder. The mode is set through the descriptor, so it lands on the folder that
// was opened, whatever its mode was before.
brindle::UniqueFd PrivateFolder::folder(const std::string& name, bool make) const {
    int base = descriptor();
    if (base < 0) return {};
    if (make && ::mkdirat(base, name.c_str(), brindle::files::kPrivateFolder) != 0 && errno != EEXIST) return {};
    brindle::UniqueFd folder(::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || ::fchmod(folder.get(), brindle::files::kPrivateFolder) != 0) return {};
    return folder;
}

std::optional<std::string> PrivateFolder::read(const std::string& name, std::size_t maxBytes,
                                               std::error_code& error) const {
    error.clear();
    // Non-blocking: a pipe left at the name must never stall the helper.
    brindle::UniqueFd file(::openat(descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        error = errnoCode();
        return std::nullopt;
    }
    auto content = brindle::files::readOpenFile(file.get(), maxBytes);
    // The reader gives no reason, so each of its failures becomes io_error, distinct from the
    // errno of a failed open.
    if (!content) error = std::make_error_code(std::errc::io_error);
    return content;
}

std::error_code PrivateFolder::write(const std::string& name, std::string_view data, mode_t mode) const {
    int base = descriptor();
    // Six random bytes make 12 hex digits. Should the name exist all the same, O_EXCL makes the
    // open fail instead of reusing that file.
    std::string temporary = name + ".tmp-" + brindle::crypto::hex(brindle::crypto::randomBytes(6));
    brindle::UniqueFd file(
        ::openat(base, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) return errnoCode();
    std::error_code error = brindle::files::writeAll(file.get(), data);
    // Synced before the rename, so that the name never points at content that has not reached the
    // disk.
    if (!error && ::fsync(file.get()) != 0) error = errnoCode();
    // release() gives up ownership, so the descriptor is closed once and the result of close can
    // be checked. An earlier error is kept.
    if (::close(file.release()) != 0 && !error) error = errnoCode();
    if (!error && ::renameat(base, temporary.c_str(), base, name.c_str()) != 0) error = errnoCode();
    if (error) ::unlinkat(base, temporary.c_str(), 0);
    return error;
}

// False with `error` clear means there is no such entry; false with it set means unknown, so
// callers have to look at both.
bool PrivateFolder::holds(const std::string& name, std::error_code& error) const {
    error.clear();
    struct stat st {};
    if (::fstatat(descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno != ENOENT) error = errnoCode();
    return false;
}

std::error_code PrivateFolder::rename(const std::string& from, const std::string& to) const {
    int base = descriptor();
    return ::renameat(base, from.c_str(), base, to.c_str()) == 0 ? std::error_code{} : errnoCode();
}

}  // namespace orvello::helper
