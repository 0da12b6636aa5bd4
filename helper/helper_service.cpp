/*
 * Answers the helper's HTTP requests and keeps the state behind them. A request passes the live
 * view's prefix test, then the credential check, then a chain of path patterns that hands it to
 * the cameras, device adapters, recorder or live views; refusals travel as RequestError and become
 * JSON answers in one place. The camera list is shared by requests that may interleave at each
 * co_await, so code that waits works on copies or looks its camera up again. Saved state is loaded
 * in the constructor and written back whole after a change; shutdown() must finish before the
 * object goes away, as it does the last save.
 */
#include "helper/helper_service.h"

#include <chrono>

#include "core/runtime/crypto.h"
#include "helper/request_error.h"

namespace orvello::helper {

namespace json = brindle::json;
namespace crypto = brindle::crypto;
using brindle::HTTPRequest;
using brindle::HTTPResponse;
using brindle::Json;
using brindle::Task;

namespace {

// A body of exactly 65536 bytes still passes; bodyOf() refuses the first byte beyond it.
constexpr std::size_t kMaxBody = 65536;
constexpr const char* kTapoNotSupported = "Tapo camera accounts and Tapo camera controls";

HTTPResponse refusal(int status, const std::string& sentence, const std::string& allow = {}) {
    auto response = HTTPResponse::json(Json{{"detail", sentence}}, status);
    if (!allow.empty()) response.headers.emplace("Allow", allow);
    return response;
}

// Empty segments are dropped, so "//v1/cameras/" gives "v1" and "cameras", and "/" gives none. The
// parts are views into the path, which must outlive them and stay unchanged.
std::vector<std::string_view> segmentsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        if (path.front() == '/') {
            path.remove_prefix(1);
            continue;
        }
        auto end = path.find('/');
        parts.push_back(path.substr(0, end));
        if (end == std::string_view::npos) break;
        path.remove_prefix(end);
    }
    return parts;
}

// The request's JSON object; an absent body is an empty object. A lone
// surrogate in a text reads as U+FFFD, so the route judges that text (a name
// holding one gets the rule of names' sentence) instead of the whole body
// being refused.
Json bodyOf(const HTTPRequest& request) {
    // The size is checked before parsing, so an oversized body costs no parse.
    if (request.body.size() > kMaxBody) throw RequestError(413, "The request body is larger than 64 KiB.");
    // A body of blanks alone counts as absent too. A route that needs a field then refuses with
    // its own sentence about that field, not with one about JSON.
    if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
    auto parsed = json::parseObject(request.body, json::kMaxDepth, json::LoneSurrogates::replace);
    if (!parsed) throw RequestError(400, "The request body is not a JSON object.");
    return *parsed;
}

// Refuses a request whose method is none of the route's (405, naming them,
// and in "Allow" with HEAD beside GET).
void requireMethod(const HTTPRequest& request, std::string_view method, std::string_view other = {}) {
    if (request.method == method || (!other.empty() && request.method == other)) return;
    std::string methods(method);
    if (!other.empty()) methods += " and " + std::string(other);
    throw RequestError(405, "This route takes " + methods + " requests only.",
                       other.empty() ? HTTPResponse::allowing({method}) : HTTPResponse::allowing({method, other}));
}

// The sentence continues with "are", so what must be a plural phrase. The Tapo status card uses
// the same text as the 501 refusal, which keeps the two alike.
std::string notSupportedSentence(const std::string& what) {
    return what + " are not supported by this build of the camera helper.";
}

[[noreturn]] void notSupported(const std::string& what) { throw RequestError(501, notSupportedSentence(what)); }

// A device command's refusals that leave no doubt about its outcome: a
// control or value the device does not take (400), a device not added (404),
// one switched off, not connected or that cannot be woken (409), and the
// device's own refusal (422).
bool definiteRefusal(int status) { return status == 400 || status == 404 || status == 409 || status == 422; }

}  // namespace

std::string HelperService::instanceTag(std::string_view session) {
    return crypto::hex(crypto::sha256(session)).substr(0, 16);
}

// The session is read from settings_, not from the parameter, which has been moved from by then.
// This relies on settings_ being declared before expectedAuthorization_ and instance_, because
// members are initialised in the order of their declaration. The callbacks hold this, so the
// service must stay at one address while its adapters live.
HelperService::HelperService(brindle::Executor executor, ServiceSettings settings, StateStore store)
    : executor_(executor),
      settings_(std::move(settings)),
      expectedAuthorization_("Bearer " + settings_.session),
      instance_(instanceTag(settings_.session)),
      store_(std::move(store)),
      wiz_(
          executor, [this] { save(); }, settings_.wizDiscoveryWait),
      lg_(
          executor, [this] { save(); }, settings_.lg),
      fireTv_(
          executor, [this] { save(); }, settings_.fireTv),
      recorder_(executor, settings_.tools, settings_.privateFolder, [this] { save(); }),
      live_(executor, settings_.tools, settings_.baseUrl) {
    auto loaded = store_.load();
    // Kept for the life of the service: a later save that works does not clear it, unlike
    // saveProblem_.
    stateProblem_ = loaded.problem;
    if (const Json* list = json::array(loaded.state, "cameras")) {
        // A record that fromSaved() does not accept is left out of the list, and so is missing
        // from the next save as well.
        for (const Json& record : *list)
            if (auto camera = Camera::fromSaved(record)) cameras_.push_back(std::move(*camera));
    }
    if (const Json* lights = json::array(loaded.state, "wiz")) wiz_.load(*lights);
    if (const Json* lg = json::object(loaded.state, "lg")) lg_.load(*lg);
    if (const Json* fireTv = json::object(loaded.state, "firetv")) fireTv_.load(*fireTv);
    // The recorder gets the whole state rather than one member, since save() writes its data under
    // two keys, "recordings" and "cloudJobs".
    recorder_.load(loaded.state);
}

HelperService::~HelperService() = default;

// Each save writes every part, whichever one changed, so a part left out here would be lost at the
// next change of any other. The adapters and the recorder call it through the callbacks given to
// them in the constructor.
void HelperService::save() {
    Json cameras = Json::array();
    for (const auto& camera : cameras_) cameras.push_back(camera.saved());
    Json state = {{"version", 1},
                  {"cameras", cameras},
                  {"wiz", wiz_.saved()},
                  {"lg", lg_.saved()},
                  {"firetv", fireTv_.saved()},
                  {"recordings", recorder_.savedRecordings()},
                  {"cloudJobs", recorder_.savedJobs()}};
    // A result that tests true counts as a failure. The change stays in memory either way, and the
    // next save that works clears the message.
    if (store_.save(state)) {
        saveProblem_ = "The helper could not save its cameras and lights; changes last only until it stops.";
    } else {
        saveProblem_.reset();
    }
}

void HelperService::addRecordingCount(Json& answer) const {
    answer["activeRecordings"] = recorder_.active();
    // The monotonic clock does not jump when the wall time is set, so two answers can be ordered
    // by it. A reading of 2.5 seconds is sent as 2500000.
    answer["recordingsReadAt"] =
        std::chrono::duration_cast<std::chrono::microseconds>(brindle::Clock::now().time_since_epoch()).count();
}

const Camera* HelperService::camera(const std::string& id) const {
    for (const auto& camera : cameras_)
        if (camera.id == id) return &camera;
    return nullptr;
}

// The reference points into cameras_ and is good only until the list changes. Routes that go on to
// use the camera take a copy, since another request may add or remove one while they wait.
Camera& HelperService::requireCamera(const std::string& id) {
    for (auto& camera : cameras_)
        if (camera.id == id) return camera;
    throw RequestError(404, "No camera with that id is added.");
}

// The request is taken by value so that it lives in this coroutine's frame: route() holds a
// reference to it, and views into its path, across its waits.
Task<HTTPResponse> HelperService::handle(HTTPRequest request) {
    // A HEAD is a GET whose content the server leaves out: it runs only what
    // a GET runs, never a route of another method.
    if (request.method == "HEAD") request.method = "GET";
    try {
        // Decided before the credential check, because live view requests do not carry the session
        // credential. The request is moved from here, so this branch must return.
        if (request.path.rfind("/live/", 0) == 0) co_return co_await live_.serve(std::move(request));
        auto authorization = request.headers.find("authorization");
        if (authorization == request.headers.end() ||
            !crypto::constantTimeEqual(authorization->second, expectedAuthorization_))
            co_return refusal(401, "This request needs the application's session credential.");
        co_return co_await route(request);
    } catch (const RequestError& error) {
        // The text of a RequestError is written for the client and is sent as it is. The text of
        // any other exception is not; the client gets a fixed sentence.
        co_return refusal(error.status(), error.what(), error.allow());
    } catch (const std::exception&) {
        co_return refusal(500, "The camera helper could not complete this request.");
    }
}

// Adds a camera or updates the one with the same stream. It works in three steps: find the match,
// probe the stream, then look the match up again and store. Nothing is changed before the probe
// returns, so a probe that throws leaves the list and the saved state as they were.
Task<Json> HelperService::addCamera(const Json& body) {
    Camera camera = cameraFromRequest(body);
    // The same stream added again keeps its id; new credentials or a new
    // name replace the old ones once the camera accepts them.
    Camera* existing = nullptr;
    for (auto& kept : cameras_)
        if (kept.scheme == camera.scheme && kept.host == camera.host && kept.port == camera.port &&
            kept.path == camera.path)
            existing = &kept;
    // The id is kept rather than the pointer, because cameras_ may grow or shrink during the probe
    // and leave the pointer dangling.
    std::string keptId = existing ? existing->id : std::string();
    auto probe = co_await probeCamera(settings_.tools, camera);
    camera.videoCodec = probe.videoCodec;
    camera.width = probe.width;
    camera.height = probe.height;
    camera.audioCodec = probe.audioCodec;
    camera.addedAt = std::chrono::duration<double>(brindle::Clock::wallNow().time_since_epoch()).count();
    existing = nullptr;
    // If the camera was removed during the probe, its id is not found again and the stream is
    // added as new, under a new id.
    for (auto& kept : cameras_)
        if (!keptId.empty() && kept.id == keptId) existing = &kept;
    if (existing) {
        // The record is replaced as a whole, so what must survive is copied over first: the id,
        // the time it was first added and, when the request gives no name, the old name.
        bool named = json::member(body, "name") != nullptr;
        camera.id = existing->id;
        camera.addedAt = existing->addedAt;
        if (!named) camera.name = existing->name;
        // Running views were started from a copy of the old record, so they are stopped before it
        // is replaced.
        live_.stopCamera(camera.id);
        *existing = camera;
    } else {
        camera.id = newCameraId();
        cameras_.push_back(camera);
    }
    save();
    co_return Json{{"camera", camera.listed()}, {"supersededCameraIds", Json::array()}};
}

Task<HTTPResponse> HelperService::route(HTTPRequest& request) {
    auto parts = segmentsOf(request.path);
    // Matches the whole path, segment by segment: "*" takes any one segment, and the number of
    // segments must be equal. {"v1", "recordings", "*"} takes "/v1/recordings/x", but neither
    // "/v1/recordings" nor "/v1/recordings/x/stop".
    auto is = [&](std::initializer_list<std::string_view> expected) {
        if (parts.size() != expected.size()) return false;
        std::size_t i = 0;
        for (auto want : expected) {
            if (want != "*" && parts[i] != want) return false;
            ++i;
        }
        return true;
    };

    if (is({"health"})) {
        requireMethod(request, "GET");
        Json answer = {{"nativeInstance", instance_}, {"liveViews", live_.running()}};
        addRecordingCount(answer);
        if (stateProblem_) answer["stateProblem"] = *stateProblem_;
        if (saveProblem_) answer["saveProblem"] = *saveProblem_;
        co_return HTTPResponse::json(answer);
    }
    if (is({"v1", "cameras"})) {
        if (request.method == "GET") {
            Json list = Json::array();
            for (const auto& camera : cameras_) list.push_back(camera.listed());
            Json answer = {{"cameras", list}};
            if (stateProblem_) answer["message"] = *stateProblem_;
            co_return HTTPResponse::json(answer);
        }
        // GET has returned above, so a request that passes here is a POST.
        requireMethod(request, "GET", "POST");
        Json body = bodyOf(request);
        co_return HTTPResponse::json(co_await addCamera(body));
    }
    if (is({"v1", "cameras", "from-ip"})) {
        requireMethod(request, "POST");
        Json body = bodyOf(request);
        co_return HTTPResponse::json(co_await addCamera(body));
    }
    if (is({"v1", "cameras", "*", "session"})) {
        requireMethod(request, "POST");
        // The fields are not used; the call is there to refuse a body that is too large or not a
        // JSON object.
        bodyOf(request);
        // A copy, since the camera may be replaced or removed while the session is being prepared.
        Camera copy = requireCamera(std::string(parts[2]));
        co_return HTTPResponse::json(co_await live_.session(copy));
    }
    if (is({"native", "cameras", "*"})) {
        requireMethod(request, "DELETE");
        bodyOf(request);
        std::string id(parts[2]);
        // Called for its 404 alone: an unknown id must be refused before anything is stopped or
        // saved.
        requireCamera(id);
        // Views and recordings of the camera are stopped while it is still listed; only then is it
        // taken out and the shorter list saved.
        live_.stopCamera(id);
        recorder_.stopCamera(id);
        std::erase_if(cameras_, [&](const Camera& camera) { return camera.id == id; });
        save();
        co_return HTTPResponse::json(Json{{"removed", true}, {"id", id}});
    }
    if (is({"native", "snapshot"})) {
        requireMethod(request, "GET");
        // Every device is read at once, each within its own deadline, so
        // the slowest delays the answer by its deadline at most.
        std::vector<Task<std::vector<Json>>> reads;
        reads.push_back(wiz_.records());
        reads.push_back(lg_.records());
        reads.push_back(fireTv_.records());
        auto gathered = co_await brindle::allOf(std::move(reads));
        std::vector<Json> devices;
        for (auto& kind : gathered)
            for (auto& record : kind) devices.push_back(std::move(record));
        // The list and the count in one step, after the devices' waits.
        Json answer = {{"devices", devices},
                       {"recordings", recorder_.localList()},
                       {"fireTvConfigured", fireTv_.configured()},
                       {"lgConnected", lg_.paired()}};
        addRecordingCount(answer);
        // Read after the wait, because reading the television can itself set or clear this
        // problem.
        if (lg_.problem()) answer["lgError"] = *lg_.problem();
        co_return HTTPResponse::json(answer);
    }
    if (is({"native", "commands"})) {
        requireMethod(request, "POST");
        Json body = bodyOf(request);
        auto deviceId = json::text(body, "deviceId");
        auto action = json::text(body, "action");
        // A pointer, so that the check below tests whether the member is there and not what it
        // holds: a value of false, which switches a device off, is accepted.
        const Json* value = json::member(body, "value");
        if (!deviceId || !action || !value)
            throw RequestError(400, "A command needs a device id, an action and a value.");
        Json answer;
        try {
            // The prefix of the id chooses the adapter, and an id with neither prefix goes to the
            // lights. A new kind of device needs a prefix of its own and a branch before the last
            // one.
            if (deviceId->rfind("lg_", 0) == 0) {
                answer = co_await lg_.command(*deviceId, *action, *value);
            } else if (deviceId->rfind("firetv_", 0) == 0) {
                answer = co_await fireTv_.command(*deviceId, *action, *value);
            } else {
                answer = co_await wiz_.command(*deviceId, *action, *value);
            }
        } catch (const RequestError& error) {
            // A definite refusal (nothing reached the device, or the device
            // said no) is the command's outcome; a device that did not answer
            // or broke off leaves it unknown, and stays the route's refusal.
            if (!definiteRefusal(error.status())) throw;
            // The answer is then an ordinary 200 with the status "failed". A 409 for a television
            // that is switched off ends here, while a 504 is thrown on and becomes the HTTP
            // status.
            answer = Json{{"status", "failed"}, {"message", error.what()}};
        }
        // Added after the try block, so a refused command carries its request id back just as an
        // accepted one does.
        if (auto requestId = json::text(body, "requestId")) answer["requestId"] = *requestId;
        answer["deviceId"] = *deviceId;
        co_return HTTPResponse::json(answer);
    }
    if (is({"native", "recordings"})) {
        requireMethod(request, "POST");
        Json body = bodyOf(request);
        auto cameraId = json::text(body, "cameraId");
        if (!cameraId) throw RequestError(400, "Choose a camera to record.");
        Camera copy = requireCamera(*cameraId);
        co_return HTTPResponse::json(recorder_.startLocal(copy, body));
    }
    if (is({"native", "recordings", "*", "stop"})) {
        requireMethod(request, "POST");
        std::string id(parts[2]);
        // Text that is no UUID cannot name a recording, so it gets a 404 and never reaches the
        // recorder.
        if (!crypto::isUuidText(id)) throw RequestError(404, "No recording with that id is known to this helper.");
        co_return HTTPResponse::json(recorder_.stopLocal(id));
    }
    if (is({"v1", "recordings"})) {
        requireMethod(request, "POST");
        Json body = bodyOf(request);
        auto cameraId = json::text(body, "cameraId");
        if (!cameraId) throw RequestError(400, "Choose a camera to record.");
        Camera copy = requireCamera(*cameraId);
        // 202 says that the job was accepted, not that it is done; its progress is read from the
        // route below, by id.
        co_return HTTPResponse::json(recorder_.startCloud(copy, body), 202);
    }
    if (is({"v1", "recordings", "*"})) {
        requireMethod(request, "GET");
        std::string id(parts[2]);
        if (!crypto::isUuidText(id))
            throw RequestError(404, "No cloud recording with that id is known to this helper.");
        co_return HTTPResponse::json(recorder_.cloudStatus(id));
    }
    if (is({"native", "wiz", "discover"})) {
        requireMethod(request, "GET");
        co_return HTTPResponse::json(co_await wiz_.discover());
    }
    if (is({"native", "wiz"})) {
        requireMethod(request, "POST");
        Json body = bodyOf(request);
        co_return HTTPResponse::json(co_await wiz_.add(body));
    }
    if (is({"v1", "tapo", "status"})) {
        requireMethod(request, "GET");
        // The Tapo card reads "accountSaved" and the verified cameras: with
        // no account support it is the card of an account not connected,
        // which says so and why.
        co_return HTTPResponse::json(Json{{"accountSaved", false},
                                          {"accountsSupported", false},
                                          {"cameras", Json::array()},
                                          {"message", notSupportedSentence(kTapoNotSupported)}});
    }
    // This must stay after the status route, which would otherwise be caught here. It takes
    // "/v1/tapo" and everything under it with any method, so these paths give 501 and not 405 or
    // 404.
    if (!parts.empty() && parts[0] == "v1" && parts.size() >= 2 && parts[1] == "tapo") notSupported(kTapoNotSupported);
    if (is({"native", "firetv"})) {
        requireMethod(request, "POST");
        Json body = bodyOf(request);
        co_return HTTPResponse::json(co_await fireTv_.add(body));
    }
    if (is({"native", "firetv", "*", "connect"})) {
        requireMethod(request, "POST");
        bodyOf(request);
        co_return HTTPResponse::json(co_await fireTv_.connect(std::string(parts[2])));
    }
    if (is({"native", "firetv", "*"})) {
        requireMethod(request, "DELETE");
        bodyOf(request);
        co_return HTTPResponse::json(fireTv_.remove(std::string(parts[2])));
    }
    if (is({"native", "lg"})) {
        // DELETE is handled first, so past requireMethod() only POST is left. The check still
        // names both methods, for the sentence and the "Allow" header.
        if (request.method == "DELETE") {
            bodyOf(request);
            lg_.disconnect();
            co_return HTTPResponse::json(Json{{"connected", false}});
        }
        requireMethod(request, "POST", "DELETE");
        Json body = bodyOf(request);
        co_return HTTPResponse::json(co_await lg_.connect(body));
    }
    throw RequestError(404, "The camera helper has no such route.");
}

// The order matters: the state is saved last, so that it holds what the recorder changed while its
// recordings were being finished.
Task<void> HelperService::shutdown() {
    co_await live_.shutdown();
    co_await recorder_.shutdown();
    save();
}

}  // namespace orvello::helper
