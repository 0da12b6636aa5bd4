// A stand-in for the camera helper in the pages' tests, started by the
// runtime supervisor as "Runtime/helper/orvello-helper". It answers the
// routes the pages use, with the bodies and answers of helper/ROUTES.md:
// cameras added by stream address or host (no camera is opened: every
// address is taken), live views played from a prepared fragmented MP4, local
// recordings that are saved once their seconds have passed (as the next
// snapshot finds them) by copying a prepared clip into its private folder's
// "captures", the snapshot, and the Tapo card of a helper without Tapo
// accounts.
//
// It reads its start message from standard input to the end (the session
// token for "/health" and the bearer check), then its orders from
// "fake-cameras.json" in the runtime folder (the folder of
// $ORVELLO_MEDIAMTX):
//   {"port": 18788, "live": "<fragmented MP4>", "clip": "<MP4>",
//    "recordings"?: [recording record…] (clips it keeps from before),
//    "snapshotGate"?: "<file>" (until that file exists, "/native/snapshot"
//    is refused with 503, as by a helper not able to list yet),
//    "endAtStart"?: true (it ends at once with status 1 at every start, as
//    a helper that cannot stay up, and never listens)}
// The live file is cut at its top-level boxes: what comes before the first
// "moof" is the initialisation segment, each "moof" with its "mdat" one
// media segment. Segment n of a session is served n seconds after the
// session began (a live camera's pace); past the last one the stream has
// ended (404).
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
namespace json = brindle::json;
using SteadyClock = std::chrono::steady_clock;

// The prepared stream, ready to serve: segments[n] is the body of the request for segment n. The
// codec given here stays in force when the file has no avcC record.
struct Media {
    std::string init;
    std::vector<std::string> segments;
    std::string codec = "avc1.42C01E";
};

// The caller must make sure that four bytes follow at. The bytes 0, 0, 2, 16 give 2 * 256 + 16 =
// 528.
std::uint32_t be32(const std::string& data, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Cuts a fragmented MP4 into its initialisation segment and media segments.
Media cut(const std::string& file) {
    Media media;
    std::size_t at = 0;
    // Points to where the next box goes: the init part at first, then the newest segment, or
    // nowhere after a stray box. It is taken anew after each emplace_back because growing the
    // vector moves its strings. The boxes ftyp, moov, moof, mdat, moof, mdat, mfra give an init of
    // two boxes and two segments, and mfra is dropped.
    std::string* current = &media.init;
    while (at + 8 <= file.size()) {
        std::size_t size = be32(file, at);
        std::string type = file.substr(at + 4, 4);
        // A box counts its own 8-byte header in its size, so anything smaller ends the cut; a size
        // of 0 would otherwise keep the loop in place forever. A box running past the end of the
        // file also stops it, and what was gathered so far is kept.
        if (size < 8 || at + size > file.size()) break;
        if (type == "moof") {
            media.segments.emplace_back();
            current = &media.segments.back();
        } else if (current != &media.init && type != "mdat") {
            current = nullptr;  // "mfra" and the like after the fragments
        }
        if (current) current->append(file, at, size);
        at += size;
    }
    // The codec of the stream's avcC record: profile, compatibility, level.
    if (auto avcc = media.init.find("avcC"); avcc != std::string::npos && avcc + 8 <= media.init.size()) {
        // The four letters "avcC" are followed by a version byte, hence the offset of 5. The three
        // bytes after it are written as hex digits; 4 + 1 + 3 = 8 is the room checked for above.
        media.codec = "avc1." + brindle::crypto::hex(media.init.substr(avcc + 5, 3));
    }
    return media;
}

// The start time sets the pace of the segments. A session stays in the map until the process ends,
// even when its camera is removed.
struct Session {
    std::string cameraId;
    SteadyClock::time_point began;
};

// The record is the JSON handed to clients, and its "status" also steers settle(). The start is
// kept beside it on the steady clock, so a change of the system time does not shorten or lengthen
// a recording.
struct Recording {
    Json record;
    SteadyClock::time_point began;
};

// Splits the path after its leading slash and counts from 0: in "/v1/cameras/x/session", part 2 is
// "x" and part 3 is "session". An index past the end gives an empty string, so routes can ask for
// parts without checking how many there are.
std::string pathPart(const std::string& target, std::size_t index) {
    std::vector<std::string> parts;
    std::size_t at = 1;
    while (at <= target.size()) {
        auto slash = target.find('/', at);
        if (slash == std::string::npos) slash = target.size();
        parts.push_back(target.substr(at, slash - at));
        at = slash + 1;
    }
    return index < parts.size() ? parts[index] : "";
}

// Wall-clock seconds since 1970 with their fraction, for the times shown in records; waiting and
// pacing use the steady clock instead.
double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

}  // namespace

// The parent-death signal makes the kernel kill this process when the thread that started it ends,
// so no stray helper keeps the port. After that the start message, the orders and the media are
// read, and the server comes last, when everything its handler refers to exists. The exit status
// is 6 without the two environment variables, 1 when ordered to end at the start, and 4 when the
// server throws.
int main() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Blocks until the writer closes the pipe. Input that is not a JSON object counts as an empty
    // one.
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    Json message = json::parseObject(input).value_or(Json::object());
    const char* mediamtx = std::getenv("ORVELLO_MEDIAMTX");
    const char* privateDir = std::getenv("ORVELLO_PRIVATE_DIR");
    if (!mediamtx || !privateDir) return 6;
    Json orders =
        json::parseObject(brindle::files::readFile(fs::path(mediamtx).parent_path() / "fake-cameras.json").value_or(""))
            .value_or(Json::object());
    // Checked after the input has been read, so whoever starts the helper can still write its
    // whole message before the process ends.
    if (json::truth(orders, "endAtStart") == true) return 1;
    const std::string session = json::text(message, "session").value_or("");
    // The first 16 hex digits of the token's SHA-256. "/health" returns them, so a caller can tell
    // that this instance got its token without the token being sent back.
    const std::string tag = brindle::crypto::hex(brindle::crypto::sha256(session)).substr(0, 16);
    const auto port = static_cast<std::uint16_t>(json::integer(orders, "port").value_or(18788));
    // An unreadable live file gives no segments; sessions can still be opened, but each segment
    // request is then answered as ended.
    const Media media = cut(brindle::files::readFile(json::text(orders, "live").value_or("")).value_or(""));
    const fs::path clip = json::text(orders, "clip").value_or("");
    const fs::path captures = fs::path(privateDir) / "captures";
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    // Guards the three containers below. The lambdas withRecordingCount and settle use them
    // without locking, so their callers must already hold it; the mutex is not recursive. The
    // orders, media and paths do not change after the start and are read without it.
    std::mutex mutex;
    std::vector<Json> cameras;
    std::map<std::string, Session> sessions;
    std::vector<Recording> recordings;
    // Kept recordings follow in the order given. Each needs a "status", and one marked "capturing"
    // also needs a number in "seconds", with its time counted from this start.
    if (const Json* kept = json::array(orders, "recordings"))
        for (const auto& record : *kept) recordings.push_back({record, SteadyClock::now()});
    const fs::path snapshotGate = json::text(orders, "snapshotGate").value_or("");

    // The count of recordings in progress, read now, as the helper adds it.
    auto withRecordingCount = [&](Json answer) {
        std::int64_t active = 0;
        // The comparison adds 1 for a recording in progress and 0 for any other.
        for (const auto& recording : recordings) active += recording.record["status"] == "capturing";
        answer["activeRecordings"] = active;
        // Microseconds on the steady clock: they order two answers in time but cannot be compared
        // with the wall-clock "at" of a record.
        answer["recordingsReadAt"] =
            std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
        return answer;
    };

    // Local recordings whose time has come are saved with the prepared clip.
    auto settle = [&] {
        // There is no timer behind this: a recording stays "capturing" until a health, snapshot or
        // stop request comes in after its time.
        for (auto& recording : recordings) {
            Json& record = recording.record;
            if (record["status"] != "capturing") continue;
            double seconds = record["seconds"].get<double>();
            // With 60 seconds asked for, a recording begun 59.5 seconds ago is left alone, and one
            // begun 60 seconds ago is saved.
            if (std::chrono::duration<double>(SteadyClock::now() - recording.began).count() < seconds) continue;
            // The overloads taking an error_code do not throw on file errors. If the folder cannot
            // be made, the copy fails as well and sets the error that decides the status.
            std::error_code error;
            fs::create_directories(captures, error);
            fs::copy_file(clip, captures / (record["id"].get<std::string>() + ".mp4"),
                          fs::copy_options::overwrite_existing, error);
            record["status"] = error ? "failed" : "saved";
            // The duration is the time asked for or reached at a stop, not the length of the
            // prepared clip.
            record["duration"] = seconds;
            record["bytes"] = error ? 0 : static_cast<std::int64_t>(fs::file_size(clip, error));
            if (record["status"] == "failed") record["message"] = "The camera sent no video, so nothing was recorded.";
        }
    };

    // Live views are dealt with first and apart: the random token in their path stands in for the
    // bearer header, and they may wait. The remaining requests pass the bearer check, then the
    // body check, then take the lock, and the first route that matches answers.
    auto handler = [&](const fakes::Received& request, fakes::Reply& reply) {
        const std::string& target = request.target;
        const std::string& method = request.method;
        if (target.rfind("/live/", 0) == 0) {
            // Content-Type must stay the first entry, since refuse() replaces it by position.
            std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "video/mp4"}};
            // A page of this origin can read the response across origins only with this header.
            // Refusals copy the list, so the page sees their status and detail too.
            if (request.header("Origin") == "orvello://app")
                headers.emplace_back("Access-Control-Allow-Origin", "orvello://app");
            auto refuse = [&](unsigned status, const std::string& detail) {
                auto with = headers;
                with[0].second = "application/json";
                reply.send(status, json::dump(Json{{"detail", detail}}), with);
            };
            // The path is "/live/<token>/init.mp4" or "/live/<token>/segments/<n>.m4s", so the
            // file name is part 3.
            std::string token = pathPart(target, 1), rest = pathPart(target, 2);
            SteadyClock::time_point began;
            {
                // Held just long enough to copy the start time. Keeping it during the pause below
                // would block the other requests until the segment is due.
                std::lock_guard lock(mutex);
                auto found = sessions.find(token);
                if (found == sessions.end()) return refuse(404, "There is no such live view.");
                began = found->second.began;
            }
            if (rest == "init.mp4") return reply.send(200, media.init, headers);
            std::string file = pathPart(target, 3);
            // The length is tested before the substr, whose start would wrap around for a name
            // shorter than the ending; 5 also asks for at least one character before ".m4s".
            if (rest != "segments" || file.size() < 5 || file.substr(file.size() - 4) != ".m4s")
                return refuse(404, "There is no such live view.");
            // Reads the leading digits and stops at the dot, so "12.m4s" gives 12.
            std::size_t n = std::strtoul(file.c_str(), nullptr, 10);
            if (n >= media.segments.size()) return refuse(404, "The live view has ended.");
            auto due = began + std::chrono::seconds(n);
            // Segment 3 asked for 1.2 seconds after the start waits 1.8 seconds, and a segment
            // already due goes out at once. When pause() returns false, the handler leaves without
            // a reply.
            if (auto wait = due - SteadyClock::now(); wait > SteadyClock::duration::zero())
                if (!reply.pause(std::chrono::duration_cast<std::chrono::milliseconds>(wait))) return;
            return reply.send(200, media.segments[n], headers);
        }
        if (request.header("Authorization") != "Bearer " + session)
            return fakes::sendJson(reply, 401,
                                   R"({"detail":"This request needs the application's session credential."})");
        // An empty body counts as an empty object, so GET requests pass. A body that does not
        // parse becomes null and is refused by the next check.
        Json body = json::parseObject(request.body.empty() ? "{}" : request.body).value_or(Json());
        if (!body.is_object())
            return fakes::sendJson(reply, 400, R"({"detail":"The request body is not a JSON object."})");
        // Held from here to the end of the request, including the file copy in settle(), so each
        // route sees and changes the lists as one step.
        std::lock_guard lock(mutex);
        if (target == "/health") {
            // Runs before the count is taken, so a recording whose time has passed is no longer
            // reported as active.
            settle();
            return fakes::sendJson(reply, 200, json::dump(withRecordingCount(Json{{"nativeInstance", tag}})));
        }
        if (target == "/v1/cameras" && method == "GET")
            return fakes::sendJson(reply, 200, json::dump(Json{{"cameras", cameras}}));
        if ((target == "/v1/cameras" || target == "/v1/cameras/from-ip") && method == "POST") {
            // A given "url" wins. Otherwise the address is built from "host", or "ip" when there
            // is no host, with port 554 and the path "/" as defaults. With none of them it stays
            // empty and is refused by the scheme check.
            std::string address = json::text(body, "url").value_or("");
            if (address.empty()) {
                auto host = json::text(body, "host").value_or(json::text(body, "ip").value_or(""));
                if (!host.empty())
                    address = "rtsp://" + host + ":" + std::to_string(json::integer(body, "port").value_or(554)) +
                              json::text(body, "path").value_or("/");
            }
            if (address.rfind("rtsp://", 0) != 0 && address.rfind("rtsps://", 0) != 0)
                return fakes::sendJson(reply, 400, R"({"detail":"Enter an rtsp:// or rtsps:// camera address."})");
            // The id follows from the address alone, so adding the same address again gives the
            // same id, also after a removal.
            std::string id = "cam_" + brindle::crypto::hex(brindle::crypto::sha256(address)).substr(0, 16);
            Json camera = {{"id", id},
                           {"name", json::text(body, "name").value_or("Camera")},
                           {"kind", "rtsp"},
                           {"address", address},
                           {"hasCredentials", body.contains("username")},
                           {"video", {{"codec", "h264"}, {"width", 320}, {"height", 240}}},
                           {"audio", nullptr},
                           {"addedAt", now()}};
            // Replaces an earlier entry of the same address instead of listing it twice; the
            // camera moves to the end with its new name.
            std::erase_if(cameras, [&](const Json& c) { return c["id"] == id; });
            cameras.push_back(camera);
            return fakes::sendJson(reply, 200,
                                   json::dump(Json{{"camera", camera}, {"supersededCameraIds", Json::array()}}));
        }
        if (target.rfind("/v1/cameras/", 0) == 0 && pathPart(target, 3) == "session" && method == "POST") {
            std::string id = pathPart(target, 2);
            if (std::none_of(cameras.begin(), cameras.end(), [&](const Json& c) { return c["id"] == id; }))
                return fakes::sendJson(reply, 404, R"({"detail":"There is no such camera."})");
            std::string token = brindle::crypto::hex(brindle::crypto::randomBytes(16));
            // The pace starts when the session is made, not at the first fetch: segment 0 is due
            // at once and segment 5 five seconds later.
            sessions[token] = {id, SteadyClock::now()};
            // The addresses in the answer are absolute, and "segments" ends in a slash so that a
            // client can append the number and ".m4s".
            std::string base = origin + "/live/" + token + "/";
            Json answer = {{"session",
                            {{"cameraId", id},
                             {"transport", "fmp4"},
                             {"url", base},
                             {"init", base + "init.mp4"},
                             {"segments", base + "segments/"},
                             {"mimeType", "video/mp4; codecs=\"" + media.codec + "\""},
                             {"firstSegment", 0},
                             {"idleSeconds", 60}}}};
            return fakes::sendJson(reply, 200, json::dump(answer));
        }
        if (target.rfind("/native/cameras/", 0) == 0 && method == "DELETE") {
            std::string id = pathPart(target, 2);
            // An unknown id removes nothing and gets the same answer, so a delete can be repeated.
            // Recordings of the camera stay listed.
            std::erase_if(cameras, [&](const Json& c) { return c["id"] == id; });
            return fakes::sendJson(reply, 200, json::dump(Json{{"removed", true}, {"id", id}}));
        }
        if (target == "/native/recordings" && method == "POST") {
            std::string cameraId = json::text(body, "cameraId").value_or("");
            auto camera =
                std::find_if(cameras.begin(), cameras.end(), [&](const Json& c) { return c["id"] == cameraId; });
            if (camera == cameras.end()) return fakes::sendJson(reply, 404, R"({"detail":"There is no such camera."})");
            std::string id = brindle::crypto::uuid4();
            // The lambda takes an unsigned char because tolower is undefined for negative values
            // other than EOF. The id also names the saved file.
            std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
            // The camera's name is copied into the record, so the recording keeps it after the
            // camera is renamed or removed.
            Json record = {{"id", id},
                           {"cameraId", cameraId},
                           {"name", (*camera)["name"]},
                           {"seconds", json::integer(body, "seconds").value_or(60)},
                           {"at", now()},
                           {"status", "capturing"},
                           {"storage", "local"},
                           {"bytes", 0}};
            // New recordings go to the front, which makes the snapshot list them newest first,
            // ahead of the kept ones.
            recordings.insert(recordings.begin(), {record, SteadyClock::now()});
            return fakes::sendJson(reply, 200, json::dump(Json{{"recording", record}}));
        }
        if (target.rfind("/native/recordings/", 0) == 0 && pathPart(target, 3) == "stop" && method == "POST") {
            for (auto& recording : recordings)
                if (recording.record["id"] == pathPart(target, 2)) {
                    // A recording already saved or failed cannot be stopped again, which also
                    // protects its "seconds" from being overwritten.
                    if (recording.record["status"] != "capturing")
                        return fakes::sendJson(reply, 409, R"({"detail":"That recording is not in progress."})");
                    // Shortening the wanted time to the time elapsed makes the recording due at
                    // once. Stopped after 12.4 of 60 seconds, it gets 12.4, and settle() then
                    // measures at least that much and saves it with that duration.
                    recording.record["seconds"] =
                        std::chrono::duration<double>(SteadyClock::now() - recording.began).count();
                    // May finish other due recordings too, but it neither adds nor removes
                    // entries, so the reference stays valid and the answer carries the final
                    // status.
                    settle();
                    return fakes::sendJson(reply, 200, json::dump(Json{{"recording", recording.record}}));
                }
            return fakes::sendJson(reply, 404, R"({"detail":"There is no such recording."})");
        }
        if (target == "/native/snapshot" && method == "GET") {
            // Looked up on each request, so a test can let the snapshot through by creating the
            // file while the helper runs.
            if (!snapshotGate.empty() && !fs::exists(snapshotGate))
                return fakes::sendJson(reply, 503, R"({"detail":"The helper cannot list its devices yet."})");
            settle();
            Json list = Json::array();
            for (const auto& recording : recordings) list.push_back(recording.record);
            return fakes::sendJson(reply, 200,
                                   json::dump(withRecordingCount(Json{{"devices", Json::array()},
                                                                      {"recordings", list},
                                                                      {"fireTvConfigured", false},
                                                                      {"lgConnected", false}})));
        }
        const std::string tapoSentence =
            "Tapo camera accounts and Tapo camera controls are not supported by this build of the camera helper.";
        // Must come before the prefix test below, which would otherwise answer this route with 501
        // as well.
        if (target == "/v1/tapo/status" && method == "GET")
            return fakes::sendJson(reply, 200,
                                   json::dump(Json{{"accountSaved", false},
                                                   {"accountsSupported", false},
                                                   {"cameras", Json::array()},
                                                   {"message", tapoSentence}}));
        if (target.rfind("/v1/tapo/", 0) == 0)
            return fakes::sendJson(reply, 501, json::dump(Json{{"detail", tapoSentence}}));
        return fakes::sendJson(reply, 404, R"({"detail":"Not found."})");
    };

    try {
        // The handler refers to main's variables. The server is declared after them and inside the
        // try, so it is destroyed before them.
        fakes::FakeHttpServer server(handler, {.port = port, .tls = std::nullopt});
        // Keeps the server and its variables alive; the process leaves this loop by being killed.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (const std::exception&) {
        return 4;
    }
}
