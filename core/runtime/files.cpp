#include "core/runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/runtime/crypto.h"

namespace brindle::files {
namespace {
std::error_code lastError() { return {errno, std::generic_category()}; }

// Makes the folder at `path` 0700 without following a link: a link, or a
// folder of another user, is operation_not_permitted and stays as it is.
std::error_code narrowOwnFolder(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? std::make_error_code(std::errc::operation_not_permitted) : lastError();
    struct stat st {};
    std::error_code error;
    if (::fstat(fd, &st) != 0)
        error = lastError();
    else if (st.st_uid != ::geteuid())
        error = std::make_error_code(std::errc::operation_not_permitted);
    else if (::fchmod(fd, kPrivateFolder) != 0)
        error = lastError();
    ::close(fd);
    return error;
}

// Whether the path reaches its folder without a link: every name in it, not
// only the last, is looked at as written ("<link>/." and "<link>/sub" lead
// through the link as surely as "<link>" is one). A name that does not exist
// ends the look, since what follows is made as real folders; a ".." after
// it would climb out of a folder not yet made, and is refused too.
std::error_code linkOnTheWay(const fs::path& path) {
    fs::path reached;
    bool missing = false;
    for (const fs::path& name : path) {
        if (name.empty()) continue;
        reached /= name;
        if (missing) {
            if (name == "..") return std::make_error_code(std::errc::operation_not_permitted);
            continue;
        }
        struct stat st {};
        if (::lstat(reached.c_str(), &st) != 0) {
            if (errno != ENOENT) return lastError();
            missing = true;
        } else if (S_ISLNK(st.st_mode)) {
            return std::make_error_code(std::errc::operation_not_permitted);
        }
    }
    return {};
}
}  // namespace

std::error_code writeAll(int fd, std::string_view data) {
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code writeAtomicWith(const fs::path& path, const std::function<std::error_code(int fd)>& fill, mode_t mode) {
    fs::path temp = path;
    temp += ".tmp-" + crypto::hex(crypto::randomBytes(6));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return lastError();
    std::error_code error = fill(fd);
    if (!error && ::fsync(fd) != 0) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = lastError();
    if (error) ::unlink(temp.c_str());
    return error;
}

std::error_code writeAtomic(const fs::path& path, std::string_view data, mode_t mode) {
    return writeAtomicWith(
        path, [data](int fd) { return writeAll(fd, data); }, mode);
}

std::error_code ensurePrivateFolder(const fs::path& path, ExistingFolder existing) {
    if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
    bool noLink = existing == ExistingFolder::mustBePrivate || existing == ExistingFolder::narrowOwn;
    if (noLink)
        if (auto error = linkOnTheWay(path)) return error;
    // A trailing "/" would have a link at the last name followed.
    if (!path.has_filename() && path != path.root_path()) return ensurePrivateFolder(path.parent_path(), existing);
    auto look = [&](struct stat& st) { return noLink ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st); };
    struct stat st {};
    if (look(st) != 0) {
        if (errno != ENOENT) return lastError();
        fs::path parent = path.parent_path();
        if (!parent.empty() && parent != path) {
            struct stat above {};
            if (::stat(parent.c_str(), &above) != 0) {
                if (auto e = ensurePrivateFolder(parent, ExistingFolder::narrow)) return e;
            }
        }
        // mkdir's mode passed through the umask.
        if (::mkdir(path.c_str(), kPrivateFolder) == 0) return narrowOwnFolder(path);
        if (errno != EEXIST) return lastError();
        // Made by someone else meanwhile: judged like any folder that exists.
        if (look(st) != 0) return lastError();
    }
    switch (existing) {
        case ExistingFolder::narrow:
            if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
            return ::chmod(path.c_str(), kPrivateFolder) == 0 ? std::error_code{} : lastError();
        case ExistingFolder::keep:
            if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
            return {};
        case ExistingFolder::narrowOwn:
            if (S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::operation_not_permitted);
            if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
            return narrowOwnFolder(path);
        case ExistingFolder::mustBePrivate:
            // Never a link, and never a folder someone else owns or can reach
            // into (a shared /tmp is the case that matters).
            if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
                return std::make_error_code(std::errc::operation_not_permitted);
            }
            return {};
    }
    return {};
}

std::optional<std::string> readFile(const fs::path& path, std::size_t maxBytes) {
    // Non-blocking open, regular files only: a pipe or device left at a path
    // we read must never stall the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    auto out = readOpenFile(fd, maxBytes);
    ::close(fd);
    return out;
}

std::optional<std::string> readOpenFile(int fd, std::size_t maxBytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<mode_t> modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

}  // namespace brindle::files
