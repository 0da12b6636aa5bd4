#include "app/web/recording_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <vector>

#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"
#include "core/runtime/files.h"

namespace orvello {

namespace fs = std::filesystem;
using brindle::Json;

namespace {

struct Clip {
    std::string id;
    Json record;
    bool cloud = false;
};

std::optional<Clip> findClip(const ClipLibrary& clips, const Json& params) {
    auto id = brindle::json::text(params, "id");
    if (!id || !brindle::crypto::isUuidText(*id)) return std::nullopt;
    for (const Json& record : clips.recordings()) {
        if (brindle::json::text(record, "id") == *id && brindle::json::text(record, "status") == "saved")
            return Clip{*id, record, brindle::json::text(record, "storage") == "cloud"};
    }
    return std::nullopt;
}

// Copies `source` into `destination` through a temporary file beside it,
// a buffer at a time.
void copyClipFile(const fs::path& source, const fs::path& destination) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) throw HomeError(kClipUnreadable);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        throw HomeError(kClipUnreadable);
    }
    bool readFailed = false;
    std::vector<char> buffer(1 << 20);
    std::error_code error = brindle::files::writeAtomicWith(destination, [&](int out) -> std::error_code {
        for (;;) {
            ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                readFailed = true;
                return {errno, std::generic_category()};
            }
            if (n == 0) return {};
            if (auto failed = brindle::files::writeAll(out, {buffer.data(), static_cast<std::size_t>(n)}))
                return failed;
        }
    });
    ::close(in);
    if (readFailed) throw HomeError(kClipUnreadable);
    if (error) throw HomeError(kUnwritableFile);
}

}  // namespace

fs::path HomeModelClips::runtimeDirectory() const { return model_->directory() / HomeModel::kRuntimeFolder; }

brindle::Task<std::string> HomeModelClips::playback(std::string id) {
    auto cloud = model_->cloud();
    co_return co_await cloud->playback(std::move(id));
}

brindle::Task<void> HomeModelClips::download(std::string id, fs::path destination) {
    auto cloud = model_->cloud();
    co_await cloud->download(std::move(id), std::move(destination));
}

fs::path localClipFile(const fs::path& runtimeDirectory, const std::string& id) {
    return runtimeDirectory / "cameras" / "captures" / (id + ".mp4");
}

std::string fileUrl(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : fs::absolute(path).string()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xF];
        }
    }
    return url;
}

brindle::Task<void> playRecording(ClipLibrary& clips, NativeWebHost& host, Json params) {
    auto clip = findClip(clips, params);
    if (!clip) throw HomeError(kSelectSavedClip);
    std::string url;
    if (clip->cloud)
        url = co_await clips.playback(clip->id);
    else
        url = fileUrl(localClipFile(clips.runtimeDirectory(), clip->id));
    std::string title = brindle::json::text(clip->record, "name").value_or(kRecordingTitle);
    if (host.onPlayRecording) host.onPlayRecording(url, title);
}

brindle::Task<Json> exportRecording(ClipLibrary& clips, FilePanels& panels, Json params) {
    auto clip = findClip(clips, params);
    if (!clip) throw HomeError(kSelectCompletedRecording);
    fs::path source = localClipFile(clips.runtimeDirectory(), clip->id);
    auto destination = co_await panels.chooseSave(FileKind::movie, "Orvello-" + clip->id.substr(0, 8) + ".mp4");
    if (!destination) co_return Json{{"cancelled", true}};
    if (clip->cloud) {
        bool unwritable = false;
        try {
            co_await clips.download(clip->id, *destination);
        } catch (const fs::filesystem_error&) {
            // The cloud names the file system's own failure; the page gets
            // the sentence every export gives for a place it cannot write.
            unwritable = true;
        }
        if (unwritable) throw HomeError(kUnwritableFile);
    } else {
        copyClipFile(source, *destination);
    }
    co_return savedAt(*destination);
}

void useRecordingFiles(WindowServices& services, std::shared_ptr<ClipLibrary> clips,
                       std::shared_ptr<FilePanels> panels) {
    services.playRecording = [clips](NativeWebHost& host, Json params) {
        return playRecording(*clips, host, std::move(params));
    };
    services.exportRecording = [clips, panels](NativeWebHost&, Json params) {
        return exportRecording(*clips, *panels, std::move(params));
    };
}

}  // namespace orvello
