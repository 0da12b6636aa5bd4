#include "app/web/recording_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/text.h"
#include "core/runtime/unique_fd.h"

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

// The local clip `id`, opened without following any link: the folders
// "cameras" and "captures" of the runtime folder must be folders and the clip
// a regular file, else kClipNotAFile. Nothing when it cannot be opened for
// another reason (missing, unreadable).
brindle::UniqueFd openLocalClip(const fs::path& runtimeDirectory, const std::string& id) {
    auto refusedOr = [](int error) {
        if (error == ELOOP || error == ENOTDIR) throw HomeError(kClipNotAFile);
        return brindle::UniqueFd();
    };
    brindle::UniqueFd folder(::open(runtimeDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return {};
    for (const char* name : {"cameras", "captures"}) {
        brindle::UniqueFd inner(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) return refusedOr(errno);
        folder = std::move(inner);
    }
    // Non-blocking: a pipe in the clip's place must not stall the open.
    std::string name = id + ".mp4";
    brindle::UniqueFd clip(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!clip) return refusedOr(errno);
    struct stat st {};
    if (::fstat(clip.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) throw HomeError(kClipNotAFile);
    return clip;
}

// Copies the open clip into `destination` through a temporary file beside
// it, a buffer at a time.
void copyClipFile(int in, const fs::path& destination) {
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

brindle::Task<void> playRecording(ClipLibrary& clips, NativeWebHost& host, Json params) {
    auto clip = findClip(clips, params);
    if (!clip) throw HomeError(kSelectSavedClip);
    PlaybackClip playback;
    if (clip->cloud) {
        playback.address = co_await clips.playback(clip->id);
    } else if (auto file = openLocalClip(clips.runtimeDirectory(), clip->id)) {
        // The player reads the file checked here, as export does; a missing
        // one still gets its window, for it to show it cannot play.
        playback.file = std::make_shared<const brindle::UniqueFd>(std::move(file));
    }
    std::string title =
        brindle::text::shownName(brindle::json::text(clip->record, "name").value_or(""), kRecordingTitle);
    if (host.onPlayRecording) host.onPlayRecording(playback, title);
}

brindle::Task<Json> exportRecording(ClipLibrary& clips, FilePanels& panels, Json params) {
    auto clip = findClip(clips, params);
    if (!clip) throw HomeError(kSelectCompletedRecording);
    // A local clip is opened before the user is asked where it goes.
    brindle::UniqueFd source;
    if (!clip->cloud) {
        source = openLocalClip(clips.runtimeDirectory(), clip->id);
        if (!source) throw HomeError(kClipUnreadable);
    }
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
        copyClipFile(source.get(), *destination);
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
