#pragma once
// Recorded clips for the pages: "recording.play" opens one in a playback
// window, "recording.export" saves a copy where the user chooses.
//
// Finding a clip (both methods): "id" must be text in the UUID form (so it
// never holds a path separator or a dot-segment), and the clip is the first
// of ClipLibrary::recordings() (local ones first, then the cloud's) whose
// "id" equals it exactly and whose "status" is exactly "saved"; else play
// refuses with kSelectSavedClip and export with kSelectCompletedRecording. A
// clip whose "storage" is exactly "cloud" is a cloud clip; any other is a
// local clip, the file "cameras/captures/<id>.mp4" in the companion runtime's
// folder, the id used as the page sent it.
//
// A local clip's file is opened without following links: when "cameras",
// "captures" or the clip is a link, or the clip is no regular file, both
// methods refuse with kClipNotAFile and nothing is played or written.
//
// playRecording: a cloud clip's address comes from the cloud (its error is
// the method's); a local clip is the file it opened and checked, held open
// for the player (a PlaybackClip: never its name, which is not looked up
// again), or nothing when the file could not be opened (missing,
// unreadable). The host's onPlayRecording (the shell's playback window),
// when set, gets the clip and the title: the clip's "name" as a stored name
// shows (brindle::text::shownName: without control characters), else, and
// when that shows nothing, "Orvello recording".
//
// exportRecording: the save dialog for a movie, suggesting "Orvello-", the
// id's first 8 characters and ".mp4" (dismissed: {"cancelled": true},
// nothing written). A cloud clip is downloaded by the cloud into the chosen
// file; a local clip is streamed, never held whole in memory, into a
// temporary file beside the chosen one that then replaces it. The answer is
// {"saved": true, "path"}. A local clip is opened before the dialog; one
// that cannot be read fails with kClipUnreadable, a place that cannot be
// written with kUnwritableFile; the chosen file then stays as it was and no
// temporary file is left.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/model/home_model.h"
#include "app/web/file_panels.h"
#include "app/web/native_web_host.h"
#include "app/web/window_methods.h"

namespace orvello {

inline constexpr const char* kSelectSavedClip = "Select a saved clip.";
inline constexpr const char* kSelectCompletedRecording = "Select a completed recording.";
inline constexpr const char* kClipUnreadable = "The recording file could not be read.";
inline constexpr const char* kClipNotAFile =
    "The recording's file is not a regular file in the camera helper's captures folder, so it is not opened.";
inline constexpr const char* kRecordingTitle = "Orvello recording";

// Where clips are listed and fetched.
class ClipLibrary {
public:
    virtual ~ClipLibrary() = default;
    // Every known recording: the local ones, then the cloud's.
    virtual std::vector<brindle::Json> recordings() const = 0;
    // The companion runtime's folder.
    virtual std::filesystem::path runtimeDirectory() const = 0;
    // A cloud clip's private playback address; throws its sentence.
    virtual brindle::Task<std::string> playback(std::string id) = 0;
    // Saves a cloud clip to `destination` (replaced whole or left alone).
    virtual brindle::Task<void> download(std::string id, std::filesystem::path destination) = 0;
};

// The home model's recordings, its runtime folder and its cloud client.
class HomeModelClips final : public ClipLibrary {
public:
    explicit HomeModelClips(std::shared_ptr<HomeModel> model) : model_(std::move(model)) {}
    std::vector<brindle::Json> recordings() const override { return model_->allRecordings(); }
    std::filesystem::path runtimeDirectory() const override;
    brindle::Task<std::string> playback(std::string id) override;
    brindle::Task<void> download(std::string id, std::filesystem::path destination) override;

private:
    std::shared_ptr<HomeModel> model_;
};

// The file of the local clip `id`.
std::filesystem::path localClipFile(const std::filesystem::path& runtimeDirectory, const std::string& id);

brindle::Task<void> playRecording(ClipLibrary& clips, NativeWebHost& host, brindle::Json params);
brindle::Task<brindle::Json> exportRecording(ClipLibrary& clips, FilePanels& panels, brindle::Json params);

// Sets the services' "recording.play" and "recording.export" to the two above.
void useRecordingFiles(WindowServices& services, std::shared_ptr<ClipLibrary> clips,
                       std::shared_ptr<FilePanels> panels);

}  // namespace orvello
