/*
 * Turns a page's JSON into a checked camera record, converts that record to and from its stored
 * form, and runs ffprobe on it. A request passes through host, port, path and credential checks,
 * each of which ends in a RequestError 400 with a sentence for the user. The host is rewritten to
 * one canonical form, which both address builders and the stored record rely on. The probe then
 * hands the address to ffprobe over a pipe, reads its JSON and returns the codecs and picture
 * size, or throws with a status and a sentence.
 */
#include "helper/camera_sources.h"

#include <boost/asio/ip/address.hpp>
#include <chrono>

#include "core/runtime/crypto.h"
#include "helper/child_tool.h"
#include "helper/local_network.h"
#include "helper/request_error.h"

namespace orvello::helper {

namespace json = brindle::json;
namespace crypto = brindle::crypto;
using brindle::Json;
using brindle::Task;

namespace {

// Limits count bytes, not characters. Percent-encoding can triple a credential, so two of them
// take up to 1,536 bytes of the tool's input list, which ChildTool::start caps at 4,096.
constexpr std::size_t kMaxCredential = 256;
constexpr std::size_t kMaxPath = 1024;
// Tested before a piece is added, so the kept output can pass this by less than one piece.
constexpr std::size_t kMaxProbeOutput = 1u << 20;
// How long the tools wait on a camera's connection for its next bytes.
constexpr auto kToolSocketWait = std::chrono::seconds(5);
// The whole check.
constexpr auto kProbeWait = std::chrono::seconds(15);
constexpr const char* kNoAnswerInTime = "The camera did not answer in time.";

bool hasControl(std::string_view text) {
    // The bytes are read as unsigned: where char is signed, UTF-8 bytes above 0x7f would be
    // negative and count as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Letters, digits, hyphens and dots only, so a name can neither end the quoted address in the
// tool's list nor add a port or path to it.
bool validHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return host.front() != '-' && host.front() != '.';
}

// Blanks and non-ASCII bytes must arrive percent-encoded. A single quote would end the quoted file
// name in the list that toolInput writes.
bool validPath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.size() > kMaxPath) return false;
    for (unsigned char c : path)
        if (c <= 0x20 || c >= 0x7f || c == '\'' || c == '"' || c == '\\' || c == '#') return false;
    return true;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: for "%41" at i = 0 the test is 2 < 3. A sequence
        // that is cut short or not hex, such as "100%" or "%zz", stays as it was typed.
        if (text[i] == '%' && i + 2 < text.size()) {
            auto hex = crypto::fromHex(text.substr(i + 1, 2));
            if (hex && hex->size() == 1) {
                out += static_cast<char>((*hex)[0]);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string percentEncode(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Only the characters that URLs leave unreserved stay as they are; the rest are written
        // byte by byte, so "p@ss" becomes "p%40ss" and a two-byte UTF-8 letter becomes two
        // sequences.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

[[noreturn]] void refuse(const std::string& sentence) { throw RequestError(400, sentence); }

// A missing member and a null both give an empty text; a value of another type, one over the limit
// or one with control characters is refused with the caller's sentence.
std::string optionalText(const Json& body, std::string_view key, std::size_t limit, const std::string& sentence) {
    const Json* value = json::member(body, key);
    if (!value || value->is_null()) return {};
    if (!value->is_string()) refuse(sentence);
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > limit || hasControl(text)) refuse(sentence);
    return text;
}

// Stores one spelling per address: IPv6 in brackets whether or not it came with them, IPv4 plain,
// names in lowercase. "2001:DB8::1" becomes "[2001:db8::1]" and "Cam.Local" becomes "cam.local".
// The result passes through here again unchanged, which fromSaved needs.
void setHost(Camera& camera, std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        boost::system::error_code error;
        auto address = boost::asio::ip::make_address_v6(host.substr(1, host.size() - 2), error);
        if (error) refuse("Enter the camera's address as an IP address or host name.");
        camera.host = "[" + address.to_string() + "]";
        return;
    }
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(host, error);
    if (!error) {
        camera.host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
        return;
    }
    // Reached only by text that is no IP address, so stray brackets and colons are refused here.
    if (!validHostName(host)) refuse("Enter the camera's address as an IP address or host name.");
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    camera.host = std::move(host);
}

void setPort(Camera& camera, std::string_view text) {
    // At most five digits reach std::stoi, so it can neither throw nor overflow; "70000" passes
    // this test and fails the range below. A minus sign is refused here as a non-digit.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        refuse("Enter a camera port from 1 to 65535.");
    int port = std::stoi(std::string(text));
    if (port < 1 || port > 65535) refuse("Enter a camera port from 1 to 65535.");
    camera.port = port;
}

void parseUrl(Camera& camera, std::string_view url) {
    const std::string bad = "Enter the camera's stream address as rtsp://address/path.";
    if (url.size() > 2048 || hasControl(url)) refuse(bad);
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) refuse(bad);
    std::string schemeText(url.substr(0, scheme));
    for (char& c : schemeText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (schemeText != "rtsp" && schemeText != "rtsps") refuse("Only RTSP camera streams (rtsp://) are supported.");
    camera.scheme = schemeText;
    // Set before the authority is read, so that a port written in the address replaces it.
    if (schemeText == "rtsps") camera.port = 322;
    std::string_view rest = url.substr(scheme + 3);
    // The first slash ends the authority, so a slash inside a password must be written as %2F.
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    camera.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // The last @ separates the credentials from the host, and the first colon separates name from
    // password, so a password may hold both characters unencoded.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        auto colon = userinfo.find(':');
        // Decoding comes after the split; otherwise an encoded colon in the user name would be
        // taken for the separator.
        camera.username = percentDecode(userinfo.substr(0, colon));
        if (colon != std::string_view::npos) camera.password = percentDecode(userinfo.substr(colon + 1));
    }
    std::string_view host = authority;
    if (!authority.empty() && authority.front() == '[') {
        // The colons inside the brackets belong to the address, so a port is looked for only after
        // them. In "[::1]:8554" close is 4, the colon is at 5 and the port starts at 6.
        auto close = authority.find(']');
        if (close == std::string_view::npos) refuse(bad);
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') refuse(bad);
            setPort(camera, authority.substr(close + 2));
        }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        // An IPv6 address without brackets is cut at its first colon and refused for its port;
        // only the separate host field accepts that form.
        host = authority.substr(0, colon);
        setPort(camera, authority.substr(colon + 1));
    }
    setHost(camera, std::string(host));
}

}  // namespace

std::string Camera::publicAddress() const {
    std::string port = (scheme == "rtsp" && this->port == 554) || (scheme == "rtsps" && this->port == 322)
                           ? std::string()
                           : ":" + std::to_string(this->port);
    return scheme + "://" + host + port + path;
}

std::string Camera::toolAddress() const {
    std::string userinfo;
    // A password without a user name still needs the userinfo part, as ":password@".
    if (!username.empty() || !password.empty()) {
        userinfo = percentEncode(username);
        if (!password.empty()) userinfo += ":" + percentEncode(password);
        userinfo += "@";
    }
    return scheme + "://" + userinfo + host + ":" + std::to_string(port) + path;
}

std::string Camera::toolInput() const {
    // Every part of the address was checked to hold no quote, blank or
    // line break, and the credentials are percent-encoded.
    auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(kToolSocketWait).count();
    // The timeout option is in microseconds, so five seconds is written as 5000000.
    return "ffconcat version 1.0\nfile '" + toolAddress() + "'\noption rtsp_transport tcp\noption timeout " +
           std::to_string(microseconds) + "\n";
}

// Holds the password in clear text, unlike listed(). Its keys must match those fromSaved reads;
// the codecs are stored as "video" and "audio".
Json Camera::saved() const {
    return {{"id", id},         {"name", name},         {"scheme", scheme},     {"host", host},        {"port", port},
            {"path", path},     {"username", username}, {"password", password}, {"video", videoCodec}, {"width", width},
            {"height", height}, {"audio", audioCodec},  {"addedAt", addedAt}};
}

// A record without a valid id, host, path or port gives nothing, as does an unknown scheme; the
// other fields fall back to defaults.
std::optional<Camera> Camera::fromSaved(const Json& record) {
    Camera camera;
    auto id = json::text(record, "id");
    auto host = json::text(record, "host");
    auto path = json::text(record, "path");
    auto port = json::integer(record, "port");
    if (!id || !isCameraId(*id) || !host || !path || !validPath(*path) || !port || *port < 1 || *port > 65535)
        return std::nullopt;
    camera.id = *id;
    camera.name = json::text(record, "name").value_or("Camera");
    camera.scheme = json::text(record, "scheme").value_or("rtsp");
    if (camera.scheme != "rtsp" && camera.scheme != "rtsps") return std::nullopt;
    try {
        // Runs the same host check as a request, with its refusal turned into an empty result.
        setHost(camera, *host);
    } catch (const RequestError&) {
        return std::nullopt;
    }
    camera.port = static_cast<int>(*port);
    camera.path = *path;
    camera.username = json::text(record, "username").value_or("");
    camera.password = json::text(record, "password").value_or("");
    camera.videoCodec = json::text(record, "video").value_or("");
    camera.width = static_cast<int>(json::integer(record, "width").value_or(0));
    camera.height = static_cast<int>(json::integer(record, "height").value_or(0));
    camera.audioCodec = json::text(record, "audio").value_or("");
    camera.addedAt = json::number(record, "addedAt").value_or(0);
    return camera;
}

Json Camera::listed() const {
    Json record = {{"id", id},
                   {"name", name},
                   {"kind", "rtsp"},
                   {"address", publicAddress()},
                   {"hasCredentials", !username.empty() || !password.empty()},
                   {"video", {{"codec", videoCodec}, {"width", width}, {"height", height}}},
                   {"addedAt", addedAt}};
    // An empty codec means the camera has no audio, which the page receives as null.
    record["audio"] = audioCodec.empty() ? Json(nullptr) : Json(audioCodec);
    return record;
}

Camera cameraFromRequest(const Json& body) {
    if (!body.is_object()) refuse("Send the camera as a JSON object.");
    Camera camera;
    // An address in "url" takes precedence: "ip", "host", "port" and "path" are then not read.
    if (const Json* url = json::member(body, "url"); url && !url->is_null()) {
        if (!url->is_string()) refuse("Enter the camera's stream address as rtsp://address/path.");
        parseUrl(camera, url->get_ref<const std::string&>());
    } else {
        std::string host = optionalText(body, "ip", 260, "Enter the camera's address as an IP address or host name.");
        if (host.empty())
            host = optionalText(body, "host", 260, "Enter the camera's address as an IP address or host name.");
        if (host.empty()) refuse("Enter the camera's address.");
        setHost(camera, host);
        if (const Json* port = json::member(body, "port"); port && !port->is_null()) {
            if (port->is_number_integer() || port->is_number_unsigned()) {
                // A number goes through the same digit and range checks as text. An unsigned value
                // too large for 64 signed bits turns negative and is refused for its minus sign.
                setPort(camera, std::to_string(port->get<std::int64_t>()));
            } else if (port->is_string()) {
                setPort(camera, port->get_ref<const std::string&>());
            } else {
                refuse("Enter a camera port from 1 to 65535.");
            }
        }
        std::string path = optionalText(body, "path", kMaxPath, "Enter the camera's stream path, such as /stream1.");
        if (!path.empty()) camera.path = path.front() == '/' ? path : "/" + path;
    }
    if (!validPath(camera.path)) refuse("Enter the camera's stream path, such as /stream1.");
    std::string sentence = "Enter a user name and password of at most 256 characters.";
    // A separate member replaces what the address held, even when it is null or empty, which
    // clears it.
    if (json::member(body, "username")) camera.username = optionalText(body, "username", kMaxCredential, sentence);
    if (json::member(body, "password")) camera.password = optionalText(body, "password", kMaxCredential, sentence);
    // Credentials taken from the address have not been checked yet, and decoding can bring in
    // control characters, such as a line break from %0A.
    if (camera.username.size() > kMaxCredential || camera.password.size() > kMaxCredential ||
        hasControl(camera.username) || hasControl(camera.password))
        refuse(sentence);
    // The one rule of every device's name; a blank one takes the default.
    std::string name = deviceNameOf(body, true, "camera").value_or(std::string());
    camera.name = name.empty() ? "Camera " + camera.host : name;
    return camera;
}

std::string newCameraId() { return "cam_" + crypto::hex(crypto::randomBytes(8)); }

// The length is 4 + 16, since newCameraId writes 8 random bytes as hex; both must change together.
bool isCameraId(std::string_view text) {
    return text.size() == 20 && text.substr(0, 4) == "cam_" &&
           text.substr(4).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::vector<std::string> MediaTools::inputArguments() {
    // The whitelist covers the list's pipe as well as the protocols RTSP needs. The concat
    // reader's safe mode refuses file names with a protocol, so it is switched off for the
    // camera's address.
    return {"-protocol_whitelist", "file,pipe,rtsp,rtsps,rtp,srtp,tcp,udp,tls", "-f", "concat", "-safe", "0"};
}

// The first match wins, so a text holding both "401" and "timed out" is reported as refused
// credentials.
std::string probeFailureSentence(std::string_view errors) {
    auto has = [&](std::string_view text) { return errors.find(text) != std::string_view::npos; };
    if (has("401") || has("Unauthorized") || has("authorization failed"))
        return "The camera refused the user name or password.";
    if (has("404") || has("Not Found")) return "The camera has no stream at that path.";
    if (has("Connection refused")) return "Nothing answered at that camera address and port.";
    if (has("timed out") || has("Timeout") || has("timeout")) return kNoAnswerInTime;
    if (has("No route to host") || has("Network is unreachable") || has("not known") || has("resolve"))
        return "That camera address cannot be reached from this computer.";
    return "The camera could not be opened as an RTSP stream.";
}

Task<ProbeResult> probeCamera(const MediaTools& tools, const Camera& camera) {
    auto executor = co_await boost::asio::this_coro::executor;
    ToolSpec spec;
    spec.program = tools.ffprobe;
    spec.arguments = {"-v", "error"};
    for (auto& argument : MediaTools::inputArguments()) spec.arguments.push_back(argument);
    // "pipe:3" is the descriptor on which ChildTool::start places spec.input.
    for (const char* argument : {"-i", "pipe:3", "-show_streams", "-of", "json"}) spec.arguments.push_back(argument);
    spec.input = camera.toolInput();
    spec.captureOutput = true;
    spec.captureErrors = true;
    std::unique_ptr<ChildTool> tool;
    try {
        tool = ChildTool::start(executor, spec);
    } catch (const std::exception&) {
        throw RequestError(500, "The camera check could not start ffprobe.");
    }

    auto started = brindle::Clock::now();
    std::string output, errors;
    // Output and errors are read at the same time, because ffprobe would block on a full pipe that
    // nobody reads. The exit status is collected once both have ended. The references point into
    // probeCamera's frame, which stays alive while it awaits this.
    auto run = [](ChildTool& tool, std::string& output, std::string& errors) -> Task<int> {
        auto readAll = [](ChildTool& tool, std::string& into) -> Task<int> {
            for (;;) {
                std::string piece = co_await tool.readOutput();
                if (piece.empty()) co_return 0;
                // Bytes past the cap are dropped but still read, so the tool can finish writing
                // and exit.
                if (into.size() < kMaxProbeOutput) into += piece;
            }
        };
        auto both = co_await brindle::both(readAll(tool, output), tool.readErrors());
        errors = std::move(both.second);
        co_return co_await tool.wait();
    };
    // The whole check has a time limit: a camera that accepts the connection
    // and then says nothing must not hold the request. The tool is killed
    // and reaped with its object.
    auto ended = co_await brindle::withinLimit(run(*tool, output, errors), kProbeWait);
    if (!ended) throw RequestError(504, kNoAnswerInTime);
    // With "Invalid data found" in the errors, a failure after 5.2 seconds gives 504, while one
    // after 1 second goes to probeFailureSentence and gives 422.
    if (int status = *ended; status != 0) {
        // ffprobe reports a camera that took the connection and then said
        // nothing as data it could not read, once its socket wait is over.
        bool silent = brindle::Clock::now() - started >= kToolSocketWait &&
                      errors.find("Invalid data found") != std::string::npos;
        throw RequestError(silent ? 504 : 422, silent ? std::string(kNoAnswerInTime) : probeFailureSentence(errors));
    }
    auto parsed = json::parseObject(output);
    // Points into parsed, which must outlive the loop. Output that does not parse or has no
    // "streams" ends at the refusal for a camera without video.
    const Json* streams = parsed ? json::array(*parsed, "streams") : nullptr;
    ProbeResult result;
    if (streams) {
        for (const Json& stream : *streams) {
            auto type = json::text(stream, "codec_type");
            auto codec = json::text(stream, "codec_name").value_or("");
            // The first video and the first audio stream with a codec name are kept; later ones
            // are ignored.
            if (type == "video" && result.videoCodec.empty()) {
                result.videoCodec = codec;
                result.width = static_cast<int>(json::integer(stream, "width").value_or(0));
                result.height = static_cast<int>(json::integer(stream, "height").value_or(0));
            } else if (type == "audio" && result.audioCodec.empty()) {
                result.audioCodec = codec;
            }
        }
    }
    if (result.videoCodec.empty()) throw RequestError(422, "The camera answered but sends no video.");
    co_return result;
}

}  // namespace orvello::helper
