/*
 * Turns a camera's video into fragmented MP4 with one ffmpeg process per camera and serves the
 * pieces over HTTP under a random token. session() starts or reuses a stream and waits for its
 * init segment, while pump() moves ffmpeg's output through the splitter into a bounded window of
 * numbered segments. serve() hands these out and waits on the stream's notifier for one that is
 * not there yet. Streams sit in two maps, by camera and by hashed token, which have to change
 * together. A timer drops streams nobody reads.
 */
#include "helper/live_view.h"

#include "core/runtime/crypto.h"
#include "helper/fragmented_mp4.h"
#include "helper/request_error.h"

namespace orvello::helper {

namespace crypto = brindle::crypto;
using brindle::Clock;
using brindle::HTTPRequest;
using brindle::HTTPResponse;
using brindle::Json;
using brindle::Task;
using namespace std::chrono_literals;

namespace {

// session() reports this limit to the client as "idleSeconds", written there as a plain 60, so
// both have to change together.
constexpr auto kIdleLimit = 60s;
constexpr auto kInitWait = 15s;
constexpr auto kSegmentWait = 10s;

std::string tokenKey(std::string_view token) { return crypto::hex(crypto::sha256(token)); }

HTTPResponse detail(int status, const std::string& sentence, Json extra = Json::object()) {
    extra["detail"] = sentence;
    return HTTPResponse::json(extra, status);
}

}  // namespace

// Shared by the maps, the pump and the requests under way, so a stream taken out of the maps lives
// on until its pump has finished.
struct LiveViews::Stream {
    explicit Stream(brindle::Executor executor) : changed(executor) {}
    std::string cameraId;
    std::string token;
    std::unique_ptr<ChildTool> tool;
    std::optional<std::string> init;
    std::string codec;
    // Holds the numbers from firstSeq up to, but not including, nextSeq: with firstSeq 4 and
    // nextSeq 7 these are 4, 5 and 6.
    std::deque<std::string> segments;
    std::size_t keptBytes = 0;
    std::uint64_t firstSeq = 0;  // the number of segments.front()
    std::uint64_t nextSeq = 0;   // the number the next segment gets
    Clock::time_point lastRead = Clock::now();
    // Set by pump() once the wait for ffmpeg has returned; until then the process may still be
    // told to terminate.
    bool ended = false;
    bool stopping = false;
    Notifier changed;
    brindle::TaskHandle pump;
};

LiveViews::LiveViews(brindle::Executor executor, MediaTools tools, std::string baseUrl)
    : executor_(executor), tools_(std::move(tools)), baseUrl_(std::move(baseUrl)), sweeper_(executor) {
    sweeper_.start(5s, [this] { sweep(); });
}

LiveViews::~LiveViews() {
    sweeper_.stop();
    for (auto& [key, stream] : byToken_) {
        stream->pump.cancel();
        if (stream->tool) stream->tool->kill();
    }
}

std::size_t LiveViews::running() const { return byCamera_.size(); }

void LiveViews::sweep() {
    auto now = Clock::now();
    for (auto it = byToken_.begin(); it != byToken_.end();) {
        auto& stream = it->second;
        if (now - stream->lastRead >= kIdleLimit) {
            if (!stream->ended) {
                stream->stopping = true;
                stream->tool->terminate();
            }
            // Erases the camera's entry only while it points at this very stream, so a newer
            // stream of the same camera would stay.
            if (auto found = byCamera_.find(stream->cameraId); found != byCamera_.end() && found->second == stream)
                byCamera_.erase(found);
            // The pump goes on until ffmpeg has exited and reaps it.
            it = byToken_.erase(it);
        } else {
            ++it;
        }
    }
}

void LiveViews::stopCamera(const std::string& cameraId) {
    auto found = byCamera_.find(cameraId);
    if (found == byCamera_.end()) return;
    // The copy keeps the stream alive past the two erases, which drop the maps' references.
    auto stream = found->second;
    byCamera_.erase(found);
    byToken_.erase(tokenKey(stream->token));
    stream->stopping = true;
    if (!stream->ended) stream->tool->terminate();
}

Task<void> LiveViews::shutdown() {
    sweeper_.stop();
    std::vector<std::shared_ptr<Stream>> all;
    for (auto& [key, stream] : byToken_) all.push_back(stream);
    byToken_.clear();
    byCamera_.clear();
    // Every ffmpeg is told to stop before the first wait, so their exits overlap instead of adding
    // up.
    for (auto& stream : all) {
        stream->stopping = true;
        if (!stream->ended) stream->tool->terminate();
    }
    for (auto& stream : all) {
        while (!stream->ended) co_await stream->changed.wait(1s);
    }
}

// Takes the pointer by value so that the coroutine itself keeps the stream alive after the maps
// have dropped it.
Task<void> LiveViews::pump(std::shared_ptr<Stream> stream) {
    FragmentedMp4Splitter splitter;
    for (;;) {
        std::string bytes = co_await stream->tool->readOutput();
        if (bytes.empty()) break;
        auto out = splitter.push(bytes);
        if (out.init) {
            // The codec is set before the init segment because session() waits for the latter and
            // then reads both.
            stream->codec = h264Codec(*out.init).value_or("avc1.42e01e");
            stream->init = std::move(out.init);
        }
        for (auto& segment : out.segments) {
            stream->keptBytes += segment.size();
            stream->segments.push_back(std::move(segment));
            ++stream->nextSeq;
            // Drops the oldest segments until both limits hold, but the byte limit never removes
            // the last one, so a single segment larger than kKeptBytes can still be served.
            while (stream->segments.size() > kKeptSegments ||
                   (stream->segments.size() > 1 && stream->keptBytes > kKeptBytes)) {
                stream->keptBytes -= stream->segments.front().size();
                stream->segments.pop_front();
                ++stream->firstSeq;
            }
        }
        // Moving the string out leaves the optional engaged, so out.init still tells whether this
        // push brought the init segment.
        if (out.init || !out.segments.empty()) stream->changed.notifyAll();
        if (splitter.failed()) {
            // Nobody reads the pipe after this, so an ffmpeg left running could block on writing
            // and the wait below would not return.
            stream->tool->kill();
            break;
        }
    }
    co_await stream->tool->wait();
    stream->ended = true;
    stream->changed.notifyAll();
}

// `camera` is a reference used again after the waits, so the caller has to keep it alive until the
// task is done. A stream that has ended is replaced under a new token, and its old addresses then
// answer 404.
Task<Json> LiveViews::session(const Camera& camera) {
    std::shared_ptr<Stream> stream;
    if (auto found = byCamera_.find(camera.id); found != byCamera_.end() && !found->second->ended) {
        stream = found->second;
    } else {
        if (found != byCamera_.end()) {
            byToken_.erase(tokenKey(found->second->token));
            byCamera_.erase(found);
        }
        stream = std::make_shared<Stream>(executor_);
        stream->cameraId = camera.id;
        // base64url has no "/", which matters because serve() takes the token to end at the first
        // slash.
        stream->token = crypto::base64Url(crypto::randomBytes(32));
        ToolSpec spec;
        spec.program = tools_.ffmpeg;
        spec.arguments = {"-nostdin",         "-v",      "error",      "-fflags", "+nobuffer",
                          "-analyzeduration", "1000000", "-probesize", "500000"};
        for (auto& argument : MediaTools::inputArguments()) spec.arguments.push_back(argument);
        for (const char* argument : {"-i", "pipe:3", "-map", "0:v:0", "-an"}) spec.arguments.push_back(argument);
        if (camera.videoCodec == "h264") {
            for (const char* argument : {"-c:v", "copy"}) spec.arguments.push_back(argument);
        } else {
            // Fragments are cut at keyframes, so "-g 30" limits one to about 30 frames, or 2 s at
            // 15 frames per second. Copied H.264 keeps the camera's own keyframe spacing instead.
            for (const char* argument :
                 {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-g", "30", "-pix_fmt", "yuv420p"})
                spec.arguments.push_back(argument);
        }
        // empty_moov puts the header out first, without samples, so that the output can go to a
        // pipe, where ffmpeg cannot seek back.
        for (const char* argument : {"-f", "mp4", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "pipe:1"})
            spec.arguments.push_back(argument);
        spec.input = camera.toolInput();
        spec.captureOutput = true;
        try {
            stream->tool = ChildTool::start(executor_, spec);
        } catch (const std::exception&) {
            throw RequestError(500, "The live view could not start ffmpeg.");
        }
        // No co_await lies between the lookup above and these inserts; one added there would let a
        // second session() for this camera start another ffmpeg.
        byCamera_[camera.id] = stream;
        byToken_[tokenKey(stream->token)] = stream;
        stream->pump = brindle::spawn(executor_, pump(stream));
    }
    stream->lastRead = Clock::now();
    auto deadline = Clock::now() + kInitWait;
    // Each wake-up waits only for what is left: one after 4 s leaves 11 s.
    while (!stream->init && !stream->ended && Clock::now() < deadline)
        co_await stream->changed.wait(deadline - Clock::now());
    if (!stream->init) {
        stopCamera(camera.id);
        if (stream->stopping && !stream->ended) stream->tool->kill();
        throw RequestError(502, stream->ended ? "The camera did not send video for the live view."
                                              : "The camera did not start its video in time.");
    }
    std::string base = baseUrl_ + "/live/" + stream->token + "/";
    // Starts the player at the newest kept segment, 6 when nextSeq is 7, or at the first one to
    // come when there is none yet.
    std::uint64_t first = stream->segments.empty() ? stream->nextSeq : stream->nextSeq - 1;
    co_return Json{{"session",
                    {{"cameraId", camera.id},
                     {"transport", "fmp4"},
                     {"url", base},
                     {"init", base + "init.mp4"},
                     {"segments", base + "segments/"},
                     {"mimeType", "video/mp4; codecs=\"" + stream->codec + "\""},
                     {"firstSegment", first},
                     {"idleSeconds", 60}}}};
}

Task<HTTPResponse> LiveViews::serve(HTTPRequest request) {
    // A request without an Origin header is let through but gets no CORS headers; one with a
    // foreign origin is refused before its token is looked up.
    auto origin = request.headers.find("origin");
    bool fromApp = origin != request.headers.end() && origin->second == kOrigin;
    if (origin != request.headers.end() && !fromApp)
        co_return detail(403, "Only Orvello's own pages can open the live view.");
    auto withCors = [&](HTTPResponse response) {
        if (fromApp) {
            response.headers["Access-Control-Allow-Origin"] = kOrigin;
            response.headers["Vary"] = "Origin";
        }
        return response;
    };
    if (request.method != "GET") {
        auto refusal = detail(405, "The live view is read with GET.");
        refusal.headers["Allow"] = HTTPResponse::allowing({"GET"});
        co_return withCors(std::move(refusal));
    }

    // "/live/<token>/init.mp4" or "/live/<token>/segments/<n>.m4s"
    std::string_view path = request.path;
    // Needs a path that begins with "/live/", which the caller has to ensure. The view stays valid
    // across the waits because `request` is held by value.
    path.remove_prefix(std::string_view("/live/").size());
    auto slash = path.find('/');
    if (slash == std::string_view::npos) co_return withCors(detail(404, "There is no such live view."));
    auto found = byToken_.find(tokenKey(path.substr(0, slash)));
    if (found == byToken_.end()) co_return withCors(detail(404, "There is no such live view."));
    auto stream = found->second;
    std::string_view rest = path.substr(slash + 1);
    stream->lastRead = Clock::now();

    if (rest == "init.mp4") {
        if (!stream->init) co_return withCors(detail(404, "The live view has ended."));
        HTTPResponse response(200);
        response.headers["Content-Type"] = "video/mp4";
        response.body = *stream->init;
        co_return withCors(std::move(response));
    }
    constexpr std::string_view prefix = "segments/", suffix = ".m4s";
    // "<=" asks for at least one character between prefix and suffix, so "segments/.m4s" is
    // refused.
    if (rest.size() <= prefix.size() + suffix.size() || rest.substr(0, prefix.size()) != prefix ||
        rest.substr(rest.size() - suffix.size()) != suffix)
        co_return withCors(detail(404, "There is no such live view."));
    std::string_view number = rest.substr(prefix.size(), rest.size() - prefix.size() - suffix.size());
    // Eighteen digits always fit in 64 bits, so stoull cannot throw for range.
    if (number.size() > 18 || number.find_first_not_of("0123456789") != std::string_view::npos)
        co_return withCors(detail(404, "There is no such segment."));
    std::uint64_t n = std::stoull(std::string(number));
    if (n < stream->firstSeq)
        co_return withCors(detail(410, "That part of the live view has passed.",
                                  {{"next", stream->nextSeq ? stream->nextSeq - 1 : 0}}));
    // With nextSeq 7, requests for 7 and 8 wait below, while 9 is refused at once.
    if (n > stream->nextSeq + 1) co_return withCors(detail(404, "That segment is not part of this live view yet."));
    auto deadline = Clock::now() + kSegmentWait;
    while (n >= stream->nextSeq && !stream->ended && Clock::now() < deadline)
        co_await stream->changed.wait(deadline - Clock::now());
    stream->lastRead = Clock::now();
    // The window may have moved past n during the wait; without this second check the index below
    // would wrap around.
    if (n < stream->firstSeq)
        co_return withCors(detail(410, "That part of the live view has passed.", {{"next", stream->nextSeq - 1}}));
    if (n >= stream->nextSeq) {
        if (stream->ended) co_return withCors(detail(404, "The live view has ended."));
        co_return withCors(detail(504, "The camera sent no video in time."));
    }
    HTTPResponse response(200);
    response.headers["Content-Type"] = "video/mp4";
    response.body = stream->segments[n - stream->firstSeq];
    co_return withCors(std::move(response));
}

}  // namespace orvello::helper
