/*
 * Claims a home folder for one running copy by locking a file in it. The constructor makes the
 * folder, opens the file and tries the lock without waiting. The open descriptor carries the lock,
 * so closing it in the destructor gives the home up.
 */
#include "app/storage/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/storage/home_error.h"
#include "core/runtime/files.h"

namespace orvello {
namespace fs = std::filesystem;
namespace files = brindle::files;

HomeLock::HomeLock(const fs::path& folder) : path_(folder / kLockFile) {
    if (auto error = files::ensurePrivateFolder(folder, files::ExistingFolder::keep)) {
        throw fs::filesystem_error("create home folder", folder, error);
    }
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, files::kPrivateFile);
    if (fd_ < 0)
        throw fs::filesystem_error("open the home's lock file", path_, std::error_code(errno, std::generic_category()));
    int result = 0;
    do {
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return;
    // close() may change errno, so it is saved first. The destructor does not run after a throwing
    // constructor, so the descriptor is closed here.
    int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) throw HomeError(kAlreadyOpen);
    throw fs::filesystem_error("lock the home", path_, std::error_code(error, std::generic_category()));
}

HomeLock::~HomeLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvello
