/*
 * Keeps a file of running recorder processes, so that the next start in the same boot can kill
 * those left over. The constructor reads the file, sends SIGKILL to the processes it can still
 * prove to be the noted ones and holds their pidfds until they have exited; leftoverRuns() tells
 * whether a camera still has one. started() and ended() keep the list of this run's own processes.
 * The file is rewritten whole from both lists.
 */
#include "helper/recorder_ledger.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "core/runtime/files.h"
#include "core/runtime/json.h"

namespace orvello::helper {

namespace json = brindle::json;
using brindle::Json;

namespace {

constexpr const char* kLedgerFile = "recorders";
constexpr std::size_t kMaxLedgerBytes = 65536;

std::string procPath(pid_t pid, const char* rest = "") { return "/proc/" + std::to_string(pid) + rest; }

// A clip's name as the helper gives it: one name in its folder, no path.
bool plainFileName(const std::string& name) {
    // The length 2 is given because the NUL is one of the characters looked for; without it the
    // set would end before the NUL. A slash would let a name read from the file lead out of the
    // clip folder.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Whether the process of `pidfd` has ended.
bool pidfdEnded(int pidfd) {
    // A pidfd becomes readable when its process ends. The timeout of 0 makes this a glance, not a
    // wait; 0 means still running.
    pollfd ready{pidfd, POLLIN, 0};
    return ::poll(&ready, 1, 0) != 0;
}

}  // namespace

// Pids are reused, but a pid together with its start time tells one process from a later one
// within a boot.
std::optional<std::uint64_t> RecorderLedger::startTimeOf(pid_t pid) {
    auto stat = brindle::files::readFile(procPath(pid, "/stat"), 4096);
    if (!stat) return std::nullopt;
    // "pid (name) state ppid …": the name may hold blanks and parentheses,
    // so the fields are counted from the last ')'; the start time is the
    // 22nd field, the 20th after the name.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest(*stat);
    rest.remove_prefix(close + 1);
    // For "42 (a) b) S 1 …" the text left is " S 1 …", so S is field 3 and 1 is field 4. Each
    // round skips blanks, then cuts off one field.
    for (int field = 3; field <= 22; ++field) {
        auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        auto end = std::min(rest.find(' '), rest.size());
        if (field == 22) {
            std::uint64_t ticks = 0;
            auto [last, error] = std::from_chars(rest.data(), rest.data() + end, ticks);
            // The number has to fill the whole field; a partly read one is refused.
            if (error != std::errc() || last != rest.data() + end) return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

// Empty when it cannot be read; the constructor then acts on none of the notes.
std::string RecorderLedger::bootId() {
    auto id = brindle::files::readFile("/proc/sys/kernel/random/boot_id", 128);
    if (!id) return {};
    while (!id->empty() && (id->back() == '\n' || id->back() == ' ')) id->pop_back();
    return *id;
}

RecorderLedger::RecorderLedger(PrivateFolder folder) : folder_(std::move(folder)), bootId_(bootId()) {
    std::error_code error;
    auto content = folder_.read(kLedgerFile, kMaxLedgerBytes, error);
    auto ledger = content ? json::parseObject(*content) : std::nullopt;
    const Json* list = ledger ? json::array(*ledger, "recorders") : nullptr;
    // Another boot's pids and start times name nothing of this one.
    if (list && !bootId_.empty() && json::text(*ledger, "bootId") == bootId_) {
        for (const Json& entry : *list) {
            auto pid = json::integer(entry, "pid");
            auto startTime = json::integer(entry, "startTime");
            Noted noted;
            noted.cameraId = json::text(entry, "cameraId").value_or("");
            noted.folder = json::text(entry, "folder").value_or("");
            noted.clip = json::text(entry, "clip").value_or("");
            // The entries come from a file, so each is checked before its pid is used; one bad
            // entry is skipped and the rest still count. Pid 1 and below never name a recorder.
            if (!pid || *pid <= 1 || *pid > 0x3fffffff || !startTime || *startTime < 0) continue;
            if ((noted.folder != "captures" && noted.folder != "uploads") || !plainFileName(noted.clip)) continue;
            noted.pid = static_cast<pid_t>(*pid);
            noted.startTime = static_cast<std::uint64_t>(*startTime);
            // No pidfd means the process is gone, could not be matched or could not be signalled;
            // its note is then dropped.
            if (auto pidfd = endIfNoted(noted)) leftovers_.push_back({std::move(noted), std::move(pidfd)});
        }
    }
    dropGone();
    // Replaces notes of another boot or unreadable content as well. With no file read, nothing is
    // written until started().
    if (content) write();
}

// A pidfd in the answer means SIGKILL was sent, not that the process has ended. Any check that
// fails leaves the process alone.
brindle::UniqueFd RecorderLedger::endIfNoted(const Noted& noted) const {
    // Opened before the checks: the pidfd stays with this process, so the signal cannot reach a
    // later one that gets the same pid.
    brindle::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, noted.pid, 0)));
    if (!pidfd) return {};
    // From here on the pid is the pidfd's process as long as the start time
    // read under it is the noted one.
    auto same = [&] { return startTimeOf(noted.pid) == noted.startTime; };
    if (!same()) return {};
    struct stat process {};
    if (::stat(procPath(noted.pid).c_str(), &process) != 0 || process.st_uid != ::geteuid()) return {};
    brindle::UniqueFd clips = folder_.folder(noted.folder, false);
    struct stat clip {};
    struct stat held {};
    // The process has to hold the noted clip open as descriptor 4, compared by device and inode
    // and not by name. A clip renamed or removed since then gives no match.
    if (!clips || ::fstatat(clips.get(), noted.clip.c_str(), &clip, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(clip.st_mode) || ::stat(procPath(noted.pid, "/fd/4").c_str(), &held) != 0 ||
        held.st_dev != clip.st_dev || held.st_ino != clip.st_ino)
        return {};
    // The owner and descriptor 4 were looked up by pid, so the start time is read again: equal
    // before and after, it shows that both belonged to the noted process.
    if (!same()) return {};
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0) return {};
    return pidfd;
}

bool RecorderLedger::dropGone() {
    auto gone = std::remove_if(leftovers_.begin(), leftovers_.end(),
                               [](const Leftover& leftover) { return pidfdEnded(leftover.pidfd.get()); });
    bool dropped = gone != leftovers_.end();
    leftovers_.erase(gone, leftovers_.end());
    return dropped;
}

// Counts only processes from an earlier run, not those in running_. It also drops the ones that
// have exited, so repeated calls turn to false once the camera's leftover is gone.
bool RecorderLedger::leftoverRuns(const std::string& cameraId) {
    if (leftovers_.empty()) return false;
    if (dropGone()) write();
    return std::any_of(leftovers_.begin(), leftovers_.end(),
                       [&](const Leftover& leftover) { return leftover.noted.cameraId == cameraId; });
}

// `folder` has to be "captures" or "uploads" and `clip` a plain file name, or the next start skips
// the entry. Without a start time the process could not be recognised later, so nothing is noted.
void RecorderLedger::started(pid_t pid, const std::string& cameraId, const std::string& folder,
                             const std::string& clip) {
    auto startTime = startTimeOf(pid);
    if (!startTime) return;
    running_.push_back({pid, *startTime, cameraId, folder, clip});
    write();
}

// A pid that was never noted leaves the file untouched.
void RecorderLedger::ended(pid_t pid) {
    auto gone = std::remove_if(running_.begin(), running_.end(), [&](const Noted& noted) { return noted.pid == pid; });
    if (gone == running_.end()) return;
    running_.erase(gone, running_.end());
    write();
}

// A failed write is not reported; the lists in memory stay as they are and the next change writes
// them again.
void RecorderLedger::write() const {
    Json list = Json::array();
    auto add = [&](const Noted& noted) {
        list.push_back({{"pid", noted.pid},
                        {"startTime", noted.startTime},
                        {"cameraId", noted.cameraId},
                        {"folder", noted.folder},
                        {"clip", noted.clip}});
    };
    // Leftovers that still run are noted again, so that another restart can find them too.
    for (const auto& leftover : leftovers_) add(leftover.noted);
    for (const auto& noted : running_) add(noted);
    (void)folder_.write(kLedgerFile, Json{{"bootId", bootId_}, {"recorders", list}}.dump(),
                        brindle::files::kPrivateFile);
}

}  // namespace orvello::helper
