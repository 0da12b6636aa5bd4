#pragma once
// The recorders (the recordings' ffmpeg processes) the helper runs, noted in
// the file "recorders" of its private folder, so that the helper that starts
// next ends one that outlived the helper that started it. A recorder gets
// SIGTERM when the helper ends (ChildTool's parent-death signal) and then
// finishes its clip; one that ignores that would run on unbounded, beside a
// second recording of its camera.
//
// The file is a JSON object: "bootId" (the kernel's boot id,
// /proc/sys/kernel/random/boot_id) and "recorders", one entry a recorder:
// {"pid", "startTime" (field 22 of /proc/<pid>/stat: clock ticks from the
// boot to the process's start), "cameraId", "folder" ("captures" or
// "uploads"), "clip" (the name of its partial clip in that folder)}. It is
// written whole (PrivateFolder::write) as a recorder starts and as one ends.
//
// A process the file names is signalled only when it is provably that
// recorder: the boot is the same; a pidfd of the pid is opened; then the
// process under the pid started at the noted time (a pid is not given to
// another process while its process lives, and the noted one started
// before the pidfd was opened, so the pidfd holds that very process), runs
// as this user, and has as its descriptor 4 the noted clip, the regular file
// of that name in the helper's own folder; its start time is read again
// after those reads, and the signal goes through the pidfd. It gets SIGKILL
// (it did not end on SIGTERM). Whatever else the file names is left alone
// and forgotten. A recorder so ended whose process has not gone yet keeps
// its camera busy (leftoverRuns()) and stays noted until it has.
//
// Every failure (no file, a file that does not read, a write that fails) is
// quiet: the helper records as before.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/unique_fd.h"
#include "helper/private_folder.h"

namespace orvello::helper {

class RecorderLedger {
public:
    // Ends the leftover recorders the file names (see above), keeps those
    // not yet gone, and writes the file anew: before any recorder of this
    // helper starts.
    explicit RecorderLedger(PrivateFolder folder);

    // Whether a leftover recorder of `cameraId` ended at the start has not
    // gone yet.
    bool leftoverRuns(const std::string& cameraId);
    // Notes a recorder that has just started: `pid` is the helper's child,
    // not yet reaped. Its clip is `clip` in the private folder's `folder`.
    void started(pid_t pid, const std::string& cameraId, const std::string& folder, const std::string& clip);
    // Forgets the recorder `pid` once it has been reaped.
    void ended(pid_t pid);

    // The start time of the process `pid` (field 22 of /proc/<pid>/stat), or
    // nothing when it cannot be read.
    static std::optional<std::uint64_t> startTimeOf(pid_t pid);
    // The kernel's boot id, or empty when it cannot be read.
    static std::string bootId();

private:
    struct Noted {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
        std::string cameraId;
        std::string folder;
        std::string clip;
    };
    struct Leftover {
        Noted noted;
        brindle::UniqueFd pidfd;
    };

    // Ends the process `noted` names when it is provably that recorder:
    // its pidfd, or an empty descriptor when it was left alone.
    brindle::UniqueFd endIfNoted(const Noted& noted) const;
    // Drops the leftovers that have gone; true when one did.
    bool dropGone();
    void write() const;

    PrivateFolder folder_;
    std::string bootId_;
    std::vector<Noted> running_;
    std::vector<Leftover> leftovers_;
};

}  // namespace orvello::helper
