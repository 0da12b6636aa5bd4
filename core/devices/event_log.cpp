#include "core/devices/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <optional>

#include "core/runtime/clock.h"
#include "core/runtime/dates.h"
#include "core/runtime/files.h"

namespace brindle {
namespace {

// Above this size before a write, the file is cut back.
constexpr off_t kLimit = 262'144;
// How much of the newest end a cut keeps (before aligning to a line start).
constexpr off_t kKept = kLimit / 2;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void appendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The bytes of the file from `offset` to its end, or nothing when it cannot
// be read.
std::optional<std::string> readFrom(const std::filesystem::path& path, off_t offset) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::pread(file.get(), buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

std::string valueText(const Json* value) {
    if (!value) return "?";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_float()) {
        double d = value->get<double>();
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    }
    // Integers in decimal, truth values as true/false, floating values in
    // their shortest exact form (21.5), anything else as compact JSON.
    return json::dump(*value);
}

}  // namespace

EventLog::EventLog(const std::filesystem::path& directory) : path_(directory / "events.log") {}

void EventLog::write(std::string_view line) noexcept {
    try {
        // The offset the local zone's rules give for this very moment, so a
        // log begun in winter writes summer time in summer.
        auto now = Clock::wallNow();
        std::string entry = dates::iso8601(now, dates::localUtcOffset(now));
        entry += ' ';
        entry += line;
        entry += '\n';

        // O_NONBLOCK only matters if something other than a plain file sits
        // there: a pipe without a reader must not hang the hub.
        FileDescriptor file(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0) {
            // Only a missing log is started anew. An existing log that cannot
            // be opened is left as it is, and this entry is lost.
            if (errno == ENOENT) (void)files::writeAtomic(path_, entry);
            return;
        }
        off_t size = ::lseek(file.get(), 0, SEEK_END);
        if (size < 0 || size <= kLimit) {
            appendAll(file.get(), entry);
            return;
        }
        // Only the newest part survives the cut, so only that part is read.
        auto tail = readFrom(path_, size - kKept);
        if (!tail) {
            appendAll(file.get(), entry);
            return;
        }
        std::string_view kept(*tail);
        if (kept.size() > static_cast<std::size_t>(kKept)) kept.remove_prefix(kept.size() - kKept);
        if (auto lineFeed = kept.find('\n'); lineFeed != std::string_view::npos) kept.remove_prefix(lineFeed + 1);
        std::string content(kept);
        content += entry;
        (void)files::writeAtomic(path_, content);
    } catch (...) {
        // The entry is lost; the caller is never told.
    }
}

std::string EventLog::describe(const Json& commands) {
    std::string text;
    if (!commands.is_array()) return text;
    for (const auto& command : commands) {
        if (!text.empty()) text += ' ';
        text += valueText(json::member(command, "code"));
        text += '=';
        text += valueText(json::member(command, "value"));
    }
    return text;
}

}  // namespace brindle
