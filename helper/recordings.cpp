#include "helper/recordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "core/net/http_client.h"
#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/text.h"
#include "helper/request_error.h"

namespace orvello::helper {

namespace json = brindle::json;
namespace crypto = brindle::crypto;
namespace net = brindle::net;
using brindle::Clock;
using brindle::Json;
using brindle::Task;
using namespace std::chrono_literals;

namespace {

constexpr int kDefaultSeconds = 60;
constexpr int kMaxSeconds = 3600;
constexpr std::size_t kKeptRecords = 500;
constexpr std::uintmax_t kMaxUpload = 2ull << 30;
// A recording that ends this much before its time without being stopped
// lost its camera.
constexpr double kEarlyEnd = 2.0;
// ffprobe reading a finished clip's length.
constexpr auto kClipProbeWait = 20s;
// A recording whose ffmpeg was killed at its limit.
constexpr const char* kKilledSentence =
    "ffmpeg did not finish the clip when asked, so it was ended at the recording's limit and nothing was kept.";

// A recording ends within its limit, its length plus 15 s and one second a
// minute of length, which holds every step of its end:
//  - the camera's answers before its stream starts (each within the tools'
//    5-second socket wait) and ffmpeg's one-second look at it: past the
//    length plus kStartMargin the camera is not sending what counts as
//    video, and ffmpeg is asked to finish its clip;
//  - ffmpeg finishing it (one blocked in a read notices only when the read
//    gives up, after the socket wait), and for a long clip one second a
//    minute to move its index to the front: then it is killed;
//  - the clip's check (ffprobe), in what is left.
constexpr auto kStartMargin = 9s;
constexpr auto kFinishGrace = 5s;
constexpr auto kCheckReserve = 1s;

Clock::duration recordingLimit(int seconds) {
    return std::chrono::seconds(seconds) + kStartMargin + kFinishGrace + std::chrono::seconds(seconds / 60) +
           kCheckReserve;
}
static_assert(kStartMargin + kFinishGrace + kCheckReserve == 15s, "the limit the routes' list states");

// A new file `name` in `folder` for the helper alone, never one that was
// there and never through a link: an entry left in the way (a leftover, or
// a planted link) is removed itself first.
brindle::UniqueFd createClipFile(int folder, const std::string& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        brindle::UniqueFd file(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        brindle::files::kPrivateFile));
        if (file || errno != EEXIST) return file;
        ::unlinkat(folder, name.c_str(), 0);
    }
    return {};
}

// The size of an open file, or nothing.
std::optional<std::int64_t> openFileSize(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::string wholeSeconds(double seconds) {
    long rounded = std::lround(seconds);
    return std::to_string(rounded) + (rounded == 1 ? " second" : " seconds");
}

}  // namespace

struct Recorder::Job {
    std::string id;
    bool cloud = false;
    std::string cameraId;
    std::string name;
    int seconds = 0;
    double at = 0;
    std::string status;
    std::int64_t bytes = 0;
    double duration = 0;
    bool interrupted = false;
    std::string message;
    std::string uploadUrl;
    // While it records and until it settles: its folder and the clip, both
    // opened by the helper, so no later look-up of a name can be redirected.
    brindle::UniqueFd folder;
    brindle::UniqueFd file;
    Clock::time_point started;
    bool stopRequested = false;
    // ffmpeg was asked to finish at the recording's limit.
    bool overran = false;
    // ffmpeg did not finish when asked and was killed in time for the limit.
    bool killed = false;
    // The video frames ffmpeg has written, as its progress reports say.
    std::int64_t frames = 0;
    std::unique_ptr<ChildTool> tool;
    brindle::TaskHandle limit;
    bool settled = true;
};

Recorder::Recorder(brindle::Executor executor, MediaTools tools, PrivateFolder folder, std::function<void()> changed)
    : executor_(executor),
      tools_(std::move(tools)),
      folder_(std::move(folder)),
      changed_(std::move(changed)),
      ledger_(folder_),
      settled_(executor) {}

Recorder::~Recorder() {
    for (auto& job : jobs_) {
        job->limit.cancel();
        if (job->tool) job->tool->kill();
    }
}

std::string Recorder::finalName(const Job& job) { return job.id + ".mp4"; }

std::string Recorder::partialName(const Job& job) { return "." + job.id + ".partial.mp4"; }

const char* Recorder::folderName(const Job& job) { return job.cloud ? "uploads" : "captures"; }

bool Recorder::acceptableUploadUrl(std::string_view url) {
    if (url.size() > 8192) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f) return false;
    if (url.substr(0, 8) == "https://") return url.size() > 8;
    if (url.substr(0, 7) != "http://") return false;
    std::string_view rest = url.substr(7);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

Json Recorder::record(const Job& job) const {
    Json record = {{"id", job.id},
                   {"cameraId", job.cameraId},
                   {"name", job.name},
                   {"seconds", job.seconds},
                   {"at", job.at},
                   {"status", job.status},
                   {"storage", job.cloud ? "cloud" : "local"},
                   {"bytes", job.bytes}};
    if (job.status == "capturing" || job.status == "stopping") {
        // While it records: what the clip holds so far.
        if (auto size = openFileSize(job.file.get())) record["bytes"] = *size;
    }
    if (job.duration > 0) record["duration"] = std::round(job.duration * 10) / 10;
    if (job.interrupted) record["interrupted"] = true;
    if (!job.message.empty()) record["message"] = job.message;
    return record;
}

void Recorder::load(const Json& state) {
    jobs_.clear();
    auto restore = [&](const Json* list, bool cloud) {
        if (!list || !list->is_array()) return;
        // Its clips' folder as it is, not made: a link there is no folder.
        brindle::UniqueFd clips = folder_.folder(cloud ? "uploads" : "captures", false);
        for (const Json& item : *list) {
            auto id = json::text(item, "id");
            auto status = json::text(item, "status");
            if (!id || !crypto::isUuidText(*id) || !status) continue;
            auto job = std::make_shared<Job>();
            job->id = brindle::text::asciiLowercase(*id);
            job->cloud = cloud;
            job->cameraId = json::text(item, "cameraId").value_or("");
            job->name = json::text(item, "name").value_or("Camera");
            job->seconds = static_cast<int>(json::integer(item, "seconds").value_or(0));
            job->at = json::number(item, "at").value_or(0);
            job->status = *status;
            job->bytes = json::integer(item, "bytes").value_or(0);
            job->duration = json::number(item, "duration").value_or(0);
            job->interrupted = json::truth(item, "interrupted").value_or(false);
            job->message = json::text(item, "message").value_or("");
            if (!cloud && (job->status == "capturing" || job->status == "stopping")) {
                // Only a clip of its own: a link or anything but a file is none.
                struct stat clip {};
                if (clips && ::fstatat(clips.get(), finalName(*job).c_str(), &clip, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(clip.st_mode)) {
                    job->status = "saved";
                    job->bytes = static_cast<std::int64_t>(clip.st_size);
                } else {
                    job->status = "failed";
                    job->message = "The helper stopped before this clip was finished.";
                }
            }
            if (cloud && (job->status == "capturing" || job->status == "uploading")) {
                job->status = "failed";
                job->message = "The helper stopped before this clip was uploaded.";
            }
            if (clips) ::unlinkat(clips.get(), partialName(*job).c_str(), 0);
            if (clips && cloud && job->status == "failed") ::unlinkat(clips.get(), finalName(*job).c_str(), 0);
            jobs_.push_back(std::move(job));
        }
    };
    restore(json::array(state, "recordings"), false);
    restore(json::array(state, "cloudJobs"), true);
}

Json Recorder::savedRecordings() const {
    Json list = Json::array();
    for (const auto& job : jobs_)
        if (!job->cloud) list.push_back(record(*job));
    while (list.size() > kKeptRecords) list.erase(list.begin());
    return list;
}

Json Recorder::savedJobs() const {
    Json list = Json::array();
    for (const auto& job : jobs_)
        if (job->cloud) list.push_back(record(*job));
    while (list.size() > kKeptRecords) list.erase(list.begin());
    return list;
}

Json Recorder::localList() const {
    Json list = Json::array();
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
        if (!(*it)->cloud) list.push_back(record(**it));
    return list;
}

std::int64_t Recorder::active() const {
    std::int64_t count = 0;
    for (const auto& job : jobs_)
        if (job->status == "capturing" || job->status == "stopping" || job->status == "uploading") ++count;
    return count;
}

std::shared_ptr<Recorder::Job> Recorder::begin(const Camera& camera, int seconds, bool cloud) {
    if (shuttingDown_) throw RequestError(503, "The helper is stopping and records nothing more.");
    // One ffmpeg per camera: retries while it runs would only add more.
    // Nor beside a recorder an earlier helper left running that has not
    // gone yet.
    bool recording = ledger_.leftoverRuns(camera.id);
    for (const auto& other : jobs_)
        if (other->cameraId == camera.id && other->tool) recording = true;
    if (recording) throw RequestError(409, "This camera is already recording; try again once its clip has ended.");
    auto job = std::make_shared<Job>();
    job->cloud = cloud;
    job->cameraId = camera.id;
    job->name = camera.name;
    job->seconds = seconds;
    job->at = std::chrono::duration<double>(Clock::wallNow().time_since_epoch()).count();
    job->status = "capturing";
    job->started = Clock::now();
    return job;
}

Json Recorder::startLocal(const Camera& camera, const Json& body) {
    int seconds = kDefaultSeconds;
    if (const Json* value = json::member(body, "seconds"); value && !value->is_null()) {
        auto number = json::integer(body, "seconds");
        if (!number || *number < 1 || *number > kMaxSeconds)
            throw RequestError(400, "Choose a recording length from 1 to 3600 seconds.");
        seconds = static_cast<int>(*number);
    }
    auto job = begin(camera, seconds, false);
    job->id = brindle::text::asciiLowercase(crypto::uuid4());
    launch(camera, job);
    changed_();
    return {{"recording", record(*job)}};
}

Json Recorder::stopLocal(const std::string& id) {
    for (auto& job : jobs_) {
        if (job->cloud || job->id != brindle::text::asciiLowercase(id)) continue;
        if (job->status != "capturing" && job->status != "stopping")
            throw RequestError(409, "That recording is not in progress.");
        job->stopRequested = true;
        if (job->status == "capturing") {
            job->status = "stopping";
            if (job->tool) job->tool->terminate();
            changed_();
        }
        return {{"recording", record(*job)}};
    }
    throw RequestError(404, "No recording with that id is known to this helper.");
}

Json Recorder::startCloud(const Camera& camera, const Json& body) {
    auto id = json::text(body, "id");
    if (!id || !crypto::isUuidText(*id)) throw RequestError(400, "Give the cloud recording's id as a UUID.");
    for (auto& job : jobs_)
        if (job->cloud && job->id == brindle::text::asciiLowercase(*id)) return record(*job);
    auto seconds = json::integer(body, "seconds");
    if (!seconds || *seconds < 1 || *seconds > kMaxSeconds)
        throw RequestError(400, "Choose a recording length from 1 to 3600 seconds.");
    auto url = json::text(body, "uploadUrl");
    if (!url || !acceptableUploadUrl(*url)) throw RequestError(400, "The upload address must be an https address.");
    auto job = begin(camera, static_cast<int>(*seconds), true);
    job->id = brindle::text::asciiLowercase(*id);
    job->uploadUrl = *url;
    launch(camera, job);
    changed_();
    return record(*job);
}

Json Recorder::cloudStatus(const std::string& id) const {
    for (const auto& job : jobs_)
        if (job->cloud && job->id == brindle::text::asciiLowercase(id)) return record(*job);
    throw RequestError(404, "No cloud recording with that id is known to this helper.");
}

void Recorder::stopCamera(const std::string& cameraId) {
    for (auto& job : jobs_) {
        if (job->cameraId != cameraId || job->status != "capturing") continue;
        job->stopRequested = true;
        if (!job->cloud) job->status = "stopping";
        if (job->tool) job->tool->terminate();
    }
}

void Recorder::launch(const Camera& camera, const std::shared_ptr<Job>& job) {
    job->folder = folder_.folder(folderName(*job), true);
    if (!job->folder) throw RequestError(500, "The recording folder could not be made.");
    job->file = createClipFile(job->folder.get(), partialName(*job));
    if (!job->file) throw RequestError(500, "The recording file could not be made.");
    ToolSpec spec;
    spec.program = tools_.ffmpeg;
    // A second of the stream is enough to know its codecs: the clip starts
    // at once rather than after ffmpeg's default five-second look. Its
    // progress reports, on standard output, count the frames the clip took.
    spec.arguments = {"-nostdin",         "-v",      "error",      "-y",    "-progress", "pipe:1",
                      "-analyzeduration", "1000000", "-probesize", "500000"};
    for (auto& argument : MediaTools::inputArguments()) spec.arguments.push_back(argument);
    for (const char* argument : {"-i", "pipe:3", "-map", "0:v:0"}) spec.arguments.push_back(argument);
    if (camera.audioCodec == "aac") {
        for (const char* argument : {"-map", "0:a:0?"}) spec.arguments.push_back(argument);
    }
    spec.arguments.push_back("-c:v");
    spec.arguments.push_back(camera.videoCodec == "h264" || camera.videoCodec == "hevc" ? "copy" : "libx264");
    if (camera.audioCodec == "aac") {
        spec.arguments.push_back("-c:a");
        spec.arguments.push_back("copy");
    }
    spec.arguments.push_back("-t");
    spec.arguments.push_back(std::to_string(job->seconds));
    // ffmpeg writes the file the helper made, through its descriptor; it
    // opens it again by that name to put the index first.
    for (const char* argument : {"-movflags", "+faststart", "-f", "mp4", "/dev/fd/4"})
        spec.arguments.push_back(argument);
    spec.file = job->file.get();
    spec.input = camera.toolInput();
    spec.captureOutput = true;
    try {
        job->tool = ChildTool::start(executor_, spec);
    } catch (const std::exception&) {
        ::unlinkat(job->folder.get(), partialName(*job).c_str(), 0);
        throw RequestError(500, "The recording could not start ffmpeg.");
    }
    ledger_.started(job->tool->pid(), camera.id, folderName(*job), partialName(*job));
    job->settled = false;
    jobs_.push_back(job);
    brindle::spawn(executor_, run(this, job));
    job->limit = brindle::spawn(executor_, keepToLimit(job));
}

Task<void> Recorder::run(Recorder* self, std::shared_ptr<Job> job) {
    const pid_t pid = job->tool->pid();
    int status = co_await followProgress(job);
    self->ledger_.ended(pid);
    job->limit.cancel();
    co_await self->finish(job, status);
}

Task<int> Recorder::followProgress(std::shared_ptr<Job> job) {
    std::string line;
    for (;;) {
        std::string piece = co_await job->tool->readOutput();
        if (piece.empty()) break;
        for (char c : piece) {
            if (c != '\n') {
                // Reports are short lines "key=value"; a longer one is cut.
                if (line.size() < 256) line += c;
                continue;
            }
            if (line.rfind("frame=", 0) == 0) {
                std::int64_t frames = 0;
                const char* last = line.data() + line.size();
                auto [end, error] = std::from_chars(line.data() + 6, last, frames);
                if (error == std::errc() && end == last) job->frames = frames;
            }
            line.clear();
        }
    }
    co_return co_await job->tool->wait();
}

Task<void> Recorder::keepToLimit(std::shared_ptr<Job> job) {
    co_await brindle::sleepUntil(job->started + std::chrono::seconds(job->seconds) + kStartMargin);
    if (!job->tool) co_return;
    // Past its time the camera is not sending what counts as video (ffmpeg
    // counts the stream's own time): the clip ends with what it holds.
    job->overran = true;
    if (!job->cloud && job->status == "capturing") job->status = "stopping";
    job->tool->terminate();
    co_await brindle::sleepUntil(job->started + recordingLimit(job->seconds) - kCheckReserve);
    if (!job->tool) co_return;
    job->tool->kill();
    // Killed, unless it had ended just before.
    job->killed = !job->tool->exited();
}

Task<double> Recorder::clipDuration(int file, Clock::duration limit) {
    auto executor = co_await boost::asio::this_coro::executor;
    ToolSpec spec;
    spec.program = tools_.ffprobe;
    spec.arguments = {"-v", "error", "-show_entries", "format=duration", "-of", "json", "/dev/fd/4"};
    spec.file = file;
    spec.captureOutput = true;
    std::unique_ptr<ChildTool> tool;
    try {
        tool = ChildTool::start(executor, spec);
    } catch (const std::exception&) {
        co_return 0;
    }
    std::string output;
    auto read = [](ChildTool& tool, std::string& output) -> Task<int> {
        for (;;) {
            std::string piece = co_await tool.readOutput();
            if (piece.empty() || output.size() > 65536) break;
            output += piece;
        }
        co_return co_await tool.wait();
    };
    // A tool that does not end in time is killed and reaped with its object.
    auto ended = co_await brindle::withinLimit(read(*tool, output), limit);
    if (!ended || *ended != 0) co_return 0;
    auto parsed = json::parseObject(output);
    const Json* format = parsed ? json::object(*parsed, "format") : nullptr;
    co_return format ? json::readDouble(*format, "duration").value_or(0) : 0;
}

bool Recorder::settle(const Job& job) const {
    int folder = job.folder.get();
    std::string partial = partialName(job), final = finalName(job);
    // The clip takes its name; whatever was at that name goes (renaming
    // never follows a link there). The name must then hold this very file.
    bool named = ::renameat(folder, partial.c_str(), folder, final.c_str()) == 0;
    struct stat ours {};
    struct stat there {};
    bool same = named && ::fstat(job.file.get(), &ours) == 0 &&
                ::fstatat(folder, final.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
                there.st_dev == ours.st_dev && there.st_ino == ours.st_ino;
    if (named && !same) ::unlinkat(folder, final.c_str(), 0);
    ::unlinkat(folder, partial.c_str(), 0);
    return same;
}

void Recorder::release(Job& job) {
    job.file.reset();
    job.folder.reset();
    job.settled = true;
    changed_();
    settled_.notifyAll();
}

Task<void> Recorder::finish(std::shared_ptr<Job> job, int status) {
    (void)status;
    job->tool.reset();
    double elapsed = std::chrono::duration<double>(Clock::now() - job->started).count();
    // The check takes what is left of the recording's limit.
    auto left = std::clamp<Clock::duration>(job->started + recordingLimit(job->seconds) - Clock::now(),
                                            Clock::duration::zero(), kClipProbeWait);
    double duration = job->file ? co_await clipDuration(job->file.get(), left) : 0;
    bool usable = duration > 0 && settle(*job);
    if (!usable) ::unlinkat(job->folder.get(), partialName(*job).c_str(), 0);
    job->duration = duration;
    if (usable) job->bytes = openFileSize(job->file.get()).value_or(0);
    // Ended neither by a stop nor by the helper's end: the camera ended it
    // early, before the clip's time had passed, or sent too little for it
    // within the recording's limit.
    bool early =
        !job->stopRequested && !shuttingDown_ && (job->overran ? duration : elapsed) + kEarlyEnd < job->seconds;
    if (!usable) {
        job->status = "failed";
        // Killed at the limit, ffmpeg left no clip whatever the camera sent.
        // Else: no frame reached the clip: the camera did not answer, or
        // sent nothing ffmpeg could take as video; frames that left no clip
        // were not written.
        if (job->killed)
            job->message = kKilledSentence;
        else if (job->frames > 0)
            job->message = "The clip could not be written.";
        else
            job->message = "The camera sent no video, so nothing was recorded.";
    } else if (early) {
        job->interrupted = true;
        job->message =
            "The camera stopped sending video after " + wholeSeconds(duration) + "; the clip keeps what was recorded.";
    }
    if (!job->cloud) {
        if (usable) job->status = "saved";
        release(*job);
        co_return;
    }
    if (usable && shuttingDown_) {
        job->status = "failed";
        job->message = "The helper was stopped before this clip was uploaded.";
    }
    if (usable && !shuttingDown_) {
        job->status = "uploading";
        changed_();
        co_await upload(job);
    }
    // The uploaded (or failed) copy is not kept.
    if (usable) ::unlinkat(job->folder.get(), finalName(*job).c_str(), 0);
    release(*job);
}

Task<void> Recorder::upload(std::shared_ptr<Job> job) {
    auto size = openFileSize(job->file.get());
    if (!size || static_cast<std::uintmax_t>(*size) > kMaxUpload) {
        job->status = "failed";
        job->message = "The clip is too large to upload.";
        co_return;
    }
    auto body = brindle::files::readOpenFile(job->file.get(), kMaxUpload);
    if (!body) {
        job->status = "failed";
        job->message = "The clip could not be read for its upload.";
        co_return;
    }
    net::HttpRequest request;
    request.method = "PUT";
    request.url = job->uploadUrl;
    request.headers = {{"Content-Type", "video/mp4"}};
    request.body = std::move(*body);
    request.timeout = std::chrono::minutes(15);
    request.maxBodyBytes = 65536;
    try {
        auto response = co_await net::request(std::move(request));
        if (response.ok()) {
            job->status = "done";
        } else {
            job->status = "failed";
            job->message = "The cloud storage refused the clip (status " + std::to_string(response.status) + ").";
        }
    } catch (const net::HttpError& failure) {
        job->status = "failed";
        job->message = "The clip could not be uploaded: " + std::string(failure.what());
    }
}

Task<void> Recorder::shutdown() {
    shuttingDown_ = true;
    for (auto& job : jobs_) {
        if (job->tool) {
            job->stopRequested = true;
            job->tool->terminate();
        }
    }
    // ffmpeg finishes its file on SIGTERM; one that is still busy after 15
    // seconds is killed (its unfinished clip is then dropped).
    auto deadline = Clock::now() + 15s;
    auto unsettled = [&] {
        for (auto& job : jobs_)
            if (!job->settled && job->status != "uploading") return true;
        return false;
    };
    while (unsettled() && Clock::now() < deadline) co_await settled_.wait(1s);
    for (auto& job : jobs_) {
        if (job->tool) job->tool->kill();
        if (job->cloud && (job->status == "capturing" || job->status == "uploading")) {
            job->status = "failed";
            job->message = "The helper was stopped before this clip was uploaded.";
        }
    }
    deadline = Clock::now() + 5s;
    while (unsettled() && Clock::now() < deadline) co_await settled_.wait(1s);
}

}  // namespace orvello::helper
