#pragma once
// Live view of the cameras for the application's pages, as fragmented MP4
// that a page appends to a Media Source buffer.
//
// session() starts one ffmpeg per camera that copies the camera's H.264
// video into fragmented MP4 (a camera that sends another codec is encoded to
// H.264), or reuses the one that runs, and waits (at most 15 seconds) for the
// initialisation segment. Its answer names the stream by a random 256-bit
// token: the page reads
//   GET /live/<token>/init.mp4            the initialisation segment
//   GET /live/<token>/segments/<n>.m4s    media segment n (from "firstSegment" on)
// A segment that is not there yet is waited for (at most 10 seconds); one
// that has passed (only the newest 12 segments, at most 24 MiB, are kept)
// answers 410 with "next", where to go on. Another method than GET is
// answered 405 with "Allow: GET, HEAD" (the helper hands a HEAD over as
// GET). These routes need no session credential, only the token, which only
// the application receives (over its authenticated request); a request that
// comes from a page of any origin but "orvello://app" is refused with 403,
// and only that origin is allowed to read the answers (CORS).
//
// A stream that nobody has read for a minute (no session request, no
// segment or initialisation read) is stopped; so is the stream of a camera
// that is removed. A stream whose ffmpeg ends (the camera dropped) answers
// 404 "The live view has ended." to later reads.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/gateway/http_message.h"
#include "core/runtime/executor.h"
#include "helper/camera_sources.h"
#include "helper/child_tool.h"
#include "helper/waiting.h"

namespace orvello::helper {

class LiveViews {
public:
    static constexpr const char* kOrigin = "orvello://app";
    static constexpr std::size_t kKeptSegments = 12;
    static constexpr std::size_t kKeptBytes = 24u << 20;

    LiveViews(brindle::Executor executor, MediaTools tools, std::string baseUrl);
    ~LiveViews();

    // Starts or reuses the camera's stream; the answer for the page. Throws
    // RequestError.
    brindle::Task<brindle::Json> session(const Camera& camera);
    // The "/live/..." routes.
    brindle::Task<brindle::HTTPResponse> serve(brindle::HTTPRequest request);
    void stopCamera(const std::string& cameraId);
    // Ends every stream and waits for their ffmpeg to exit.
    brindle::Task<void> shutdown();
    std::size_t running() const;

private:
    struct Stream;
    void sweep();
    static brindle::Task<void> pump(std::shared_ptr<Stream> stream);

    brindle::Executor executor_;
    MediaTools tools_;
    std::string baseUrl_;
    std::map<std::string, std::shared_ptr<Stream>> byCamera_;
    std::map<std::string, std::shared_ptr<Stream>> byToken_;  // keyed by the token's SHA-256
    brindle::RepeatingTimer sweeper_;
};

}  // namespace orvello::helper
