#pragma once
// Clips recorded by the helper: local recordings, kept as
// "captures/<id>.mp4" in the private folder, and cloud jobs, recorded into
// "uploads/<id>.mp4" and then uploaded to the address the application gives.
//
// A recording runs one ffmpeg that copies the camera's video (and its audio
// when that is AAC) into MP4 with the index at the front (faststart), for
// the requested seconds of the stream's own time or until it is stopped.
// The clip is written beside its final name (".<id>.partial.mp4") and takes
// that name only once ffmpeg has finished it, so a file named "<id>.mp4" is
// always whole.
//
// Every recording ends within a limit of wall-clock time, its length plus
// 15 s and one second a minute of length: a camera that sends garbage, or
// nothing that counts as video, never brings the stream's time to the
// length. At the length plus 9 s ffmpeg is asked to finish the clip with
// what it holds (SIGTERM; a local one is "stopping" meanwhile), and it is
// killed 1 s before the limit if it has not ended; the clip is checked in
// what is left and then ends as below. By the limit a local recording has
// ended and active() no longer counts it; a cloud job is then uploading,
// counted until its upload ends (within the upload's own 15 minutes).
//
// A camera has one recording ffmpeg at a time: a start of a local recording
// or a cloud job of a camera whose recording ffmpeg still runs is refused
// (409), and so is one beside a recorder an earlier helper left running
// that this one, as it starts, ended and has not gone yet (RecorderLedger:
// every recorder is noted in the private folder's "recorders").
//
// Files: the helper opens "captures" and "uploads" itself, through the
// private folder's descriptor (helper/private_folder.h), and refuses one
// that is a link (500); it creates the partial file new (an entry left at
// its name, a planted link included, is removed, never followed) and hands
// ffmpeg and ffprobe its descriptor, so no tool opens a path that something
// else could have put there (ffmpeg opens "/dev/fd/4" again to put the index
// first, which reaches that very file, not a name). A clip whose final name
// does not end up naming that very file is not kept. Uploads are read from
// the same descriptor. A private folder moved or replaced by a link after
// the start changes none of this.
//
// Local statuses: "capturing", "stopping", then "saved" or "failed". Cloud
// statuses: "capturing", "uploading", then "done" or "failed". A camera that
// stops sending before the end keeps what was recorded: the clip is saved
// (or uploaded) with "interrupted" true and a "message" that says so. A clip
// that holds nothing fails: "ffmpeg did not finish the clip when asked, so
// it was ended at the recording's limit and nothing was kept." when ffmpeg
// was killed at the limit; else "The camera sent no video, so nothing was
// recorded." when no video frame reached it (ffmpeg's progress reports
// count them), "The clip could not be written." when frames did. Every
// record carries "message" when something went wrong.
//
// Upload addresses: "https://" anywhere, or "http://" to this computer only
// (127.0.0.1, localhost, [::1]); the clip is sent with PUT as video/mp4. An
// address is a credential: it is never logged or answered back.
//
// shutdown() stops every ffmpeg (SIGTERM, which makes it finish its file),
// waits for them, and marks unfinished cloud jobs failed.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/executor.h"
#include "core/runtime/json.h"
#include "core/runtime/unique_fd.h"
#include "helper/camera_sources.h"
#include "helper/child_tool.h"
#include "helper/private_folder.h"
#include "helper/recorder_ledger.h"
#include "helper/waiting.h"

namespace orvello::helper {

class Recorder {
public:
    // `changed` runs after every change that should be saved.
    Recorder(brindle::Executor executor, MediaTools tools, PrivateFolder folder, std::function<void()> changed);
    ~Recorder();

    // Restores the records of an earlier run ("recordings", "cloudJobs" of the
    // state); unfinished ones are settled as the files on disk allow.
    void load(const brindle::Json& state);
    // The records to save in the state.
    brindle::Json savedRecordings() const;
    brindle::Json savedJobs() const;

    // POST /native/recordings: {"cameraId", "seconds" (1–3600, default 60)}.
    brindle::Json startLocal(const Camera& camera, const brindle::Json& body);
    // POST /native/recordings/<id>/stop. Throws RequestError 404 for an
    // unknown id, 409 for one that is not recording.
    brindle::Json stopLocal(const std::string& id);
    // POST /v1/recordings: {"id", "cameraId", "seconds", "uploadUrl"}; a job
    // already known by its id answers as it stands.
    brindle::Json startCloud(const Camera& camera, const brindle::Json& body);
    // GET /v1/recordings/<id>.
    brindle::Json cloudStatus(const std::string& id) const;
    // Stops the recordings of a removed camera.
    void stopCamera(const std::string& cameraId);

    // The local recordings, newest first, for "/native/snapshot".
    brindle::Json localList() const;
    // Local recordings and cloud jobs in progress.
    std::int64_t active() const;
    brindle::Task<void> shutdown();

    // Whether `url` may receive a clip.
    static bool acceptableUploadUrl(std::string_view url);

private:
    struct Job;
    std::shared_ptr<Job> begin(const Camera& camera, int seconds, bool cloud);
    // Starts the job's ffmpeg (RequestError 500 when it cannot) and keeps
    // the job, followed until it settles and held to its limit.
    void launch(const Camera& camera, const std::shared_ptr<Job>& job);
    static brindle::Task<void> run(Recorder* self, std::shared_ptr<Job> job);
    // Reads ffmpeg's progress reports to their end, then waits for it: its
    // exit status.
    static brindle::Task<int> followProgress(std::shared_ptr<Job> job);
    // Asks ffmpeg to finish when the recording's time is up, and kills one
    // that does not in time for the recording to end within its limit.
    static brindle::Task<void> keepToLimit(std::shared_ptr<Job> job);
    // The length of the open clip `file` by ffprobe (within `limit`); 0 when
    // it cannot be read.
    brindle::Task<double> clipDuration(int file, brindle::Clock::duration limit);
    brindle::Task<void> finish(std::shared_ptr<Job> job, int status);
    // Gives the finished clip its final name; false when that name does not
    // then hold the very file recorded.
    bool settle(const Job& job) const;
    // Closes the job's files and tells waiters it has settled.
    void release(Job& job);
    brindle::Task<void> upload(std::shared_ptr<Job> job);
    brindle::Json record(const Job& job) const;
    static std::string finalName(const Job& job);
    static std::string partialName(const Job& job);
    static const char* folderName(const Job& job);  // "captures" or "uploads"

    brindle::Executor executor_;
    MediaTools tools_;
    PrivateFolder folder_;
    std::function<void()> changed_;
    RecorderLedger ledger_;
    std::vector<std::shared_ptr<Job>> jobs_;  // local recordings and cloud jobs, oldest first
    bool shuttingDown_ = false;
    Notifier settled_;
};

}  // namespace orvello::helper
