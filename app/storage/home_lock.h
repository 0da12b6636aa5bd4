#pragma once
// One running copy of the application per home folder.
//
// A HomeLock holds an exclusive lock (flock) on "home.lock" in the home
// folder for as long as it lives; the application takes it before it opens
// anything else in the folder and keeps it until it ends, so a second copy
// on the same home (one that could not reach the running copy over the
// session bus) stops before it reads or writes a record.
//
// Taking it creates the folder (and missing parents) owner-only when it is
// missing, and the lock file owner-only (0600) when it is missing; nothing
// else is written, and an existing lock file is left as it is. The descriptor
// is close-on-exec, so companion processes never inherit the lock, and the
// kernel lets go of it when the process ends, however it ends.
//
// Failures: HomeError kAlreadyOpen when another open of the lock file holds it
// (another process, or another HomeLock of this one), with nothing created;
// std::filesystem::filesystem_error (the path and the system's error) when the
// folder cannot be made or the file cannot be opened or locked. A lock file
// that is a symbolic link is refused (ELOOP).
#include <filesystem>

namespace orvello {

class HomeLock {
public:
    static constexpr const char* kLockFile = "home.lock";
    static constexpr const char* kAlreadyOpen =
        "Orvello is already open for this home. Use the open window, or quit that copy before starting another.";

    explicit HomeLock(const std::filesystem::path& folder);
    ~HomeLock();
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace orvello
