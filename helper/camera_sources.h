#pragma once
// The helper's IP cameras: what a camera record holds, how an address the
// page sends is checked, how the media tools are told to open a camera, and
// the ffprobe check that a camera must pass before it is kept.
//
// Addresses: "rtsp://" or "rtsps://", a host (IPv4, a bracketed IPv6 address
// or a DNS name), an optional port (554 by default) and a path of visible
// ASCII without quotes, backslashes or blanks; the user name and password may
// come inside the address or apart ("username", "password"), at most 256
// characters each, no control characters. The credentials live only in the
// encrypted state and in the tools' input list (descriptor 3, never the
// argument list); no answer or log carries them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello::helper {

struct Camera {
    std::string id;  // "cam_" and 16 lowercase hex digits
    std::string name;
    std::string scheme = "rtsp";
    std::string host;
    int port = 554;
    std::string path = "/";
    std::string username;
    std::string password;
    // What the check found.
    std::string videoCodec;
    int width = 0;
    int height = 0;
    std::string audioCodec;
    double addedAt = 0;

    // The address without credentials, for people.
    std::string publicAddress() const;
    // The address with the credentials percent-encoded, for the tools only.
    std::string toolAddress() const;
    // The tools' input list: an ffconcat list naming the camera, with its
    // transport (RTSP over TCP) and a 5-second socket time limit.
    std::string toolInput() const;

    brindle::Json saved() const;  // the state record (with credentials)
    static std::optional<Camera> fromSaved(const brindle::Json& record);
    // The record the camera list answers: no credentials.
    brindle::Json listed() const;
};

// A camera as the page describes it: {"url"} or {"ip"|"host", "port",
// "path"}, with "username", "password" and "name" optional (a camera name by
// the rule of deviceNameOf; blank: "Camera " and its host). Throws
// RequestError (400) with a sentence when it is not acceptable.
Camera cameraFromRequest(const brindle::Json& body);

// A new random camera id.
std::string newCameraId();
bool isCameraId(std::string_view text);

// The media tools of the runtime folder.
struct MediaTools {
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    // The arguments before the input's "-i" that open a camera through its
    // input list on descriptor 3.
    static std::vector<std::string> inputArguments();
};

// What ffprobe found of a camera's streams.
struct ProbeResult {
    std::string videoCodec;
    int width = 0;
    int height = 0;
    std::string audioCodec;
};

// Opens the camera with ffprobe (at most 15 seconds). Throws RequestError
// (422, or 504 for a camera that does not answer in time) with a sentence
// that says what went wrong, never the tool's own text.
brindle::Task<ProbeResult> probeCamera(const MediaTools& tools, const Camera& camera);

// ffprobe's error text turned into a sentence for the user.
std::string probeFailureSentence(std::string_view errors);

}  // namespace orvello::helper
