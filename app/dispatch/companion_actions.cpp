// Page actions that the companions carry out: cameras, recordings on this
// machine, Fire TVs, WiZ lights, the LG account, the voice-assistant bridge
// and the Tapo account. Each checks at most the id that goes into its route,
// makes one request with the page's parameters and, most of them, asks for
// a refresh before it answers the companion's reply, naming the run that
// shows what it did ("awaitsRun").
#include <string_view>
#include <vector>

#include "app/dispatch/action_kit.h"
#include "app/storage/home_error.h"

namespace orvello::actions {

namespace {

constexpr const char* kCameras = "cameras";
constexpr double kFeedbackTimeout = 5;
// A companion's answer for what it does not know.
constexpr unsigned kNotKnown = 404;
constexpr const char* kFireTvNotSetUp =
    "This Fire TV is no longer set up on this computer. Choose Remove to take it off the list, then add it again.";

bool hex16(std::string_view digits) {
    if (digits.size() != 16) return false;
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The whole text is `prefix` followed by 16 lower-case hexadecimal digits.
bool companionId(const std::optional<std::string>& id, std::string_view prefix) {
    return id && id->size() == prefix.size() + 16 && id->starts_with(prefix) &&
           hex16(std::string_view(*id).substr(prefix.size()));
}

// A UUID in its 8-4-4-4-12 text form, digits of either case.
bool uuidText(const std::optional<std::string>& id) {
    if (!id || id->size() != 36) return false;
    for (std::size_t i = 0; i < id->size(); ++i) {
        char c = (*id)[i];
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphen ? c != '-' : !hex) return false;
    }
    return true;
}

std::string cameraId(const Json& params) {
    auto id = brindle::json::text(params, "id");
    if (!companionId(id, "cam_")) throw HomeError("Select an enrolled camera.");
    return *id;
}

std::string fireTvId(const Json& params) {
    auto id = brindle::json::text(params, "id");
    if (!companionId(id, "firetv_")) throw HomeError("Choose an enrolled Fire TV.");
    return *id;
}

Json without(Json params, const char* key) {
    if (params.is_object()) params.erase(key);
    return params;
}

RuntimeRequest route(const char* component, const char* method, std::string path, std::optional<Json> body = {},
                     double timeout = kRuntimeTimeout) {
    RuntimeRequest request;
    request.component = component;
    request.method = method;
    request.path = std::move(path);
    request.body = std::move(body);
    request.timeout = timeout;
    return request;
}

}  // namespace

Json awaiting(Json reply, std::uint64_t run) {
    if (reply.is_object()) reply["awaitsRun"] = run;
    return reply;
}

Task<Json> refreshThenAnswer(Model model, Json reply) {
    const std::uint64_t run = co_await model->refreshShowing();
    co_return awaiting(std::move(reply), run);
}

Task<Json> ask(Model model, RuntimeRequest request, After after) {
    Json reply = co_await model->runtime()->request(std::move(request));
    if (after == After::refreshThenReply) co_return co_await refreshThenAnswer(model, std::move(reply));
    if (after == After::readThenReply) co_await model->refreshed();
    co_return reply;
}

Task<Json> forward(const Passage& passage, Model model, Json params) {
    std::string path = passage.path;
    std::optional<Json> body;
    if (passage.cameraSuffix) {
        path += cameraId(params) + passage.cameraSuffix;
        body = without(std::move(params), "id");
    } else if (std::string_view(passage.method) == "POST") {
        body = std::move(params);
    }
    return ask(std::move(model),
               route(passage.component, passage.method, std::move(path), std::move(body), passage.timeout),
               passage.after);
}

Task<Json> addCameraByAddress(Model model, Json params) {
    Json reply = co_await model->runtime()->request(route(kCameras, "POST", "/v1/cameras/from-ip", params));
    // The new camera is included (and named, when the page gave a name by
    // the rule of names, as the helper keeps it); the cameras it replaces
    // are excluded.
    const Json* camera = brindle::json::object(reply, "camera");
    auto id = camera ? brindle::json::text(*camera, "id") : std::nullopt;
    if (id) {
        Json home = model->home();
        Json metadata = brindle::json::object(home, "metadata") ? home["metadata"] : Json::object();
        auto settingsOf = [&](const std::string& key) -> Json& {
            Json& entry = metadata[key];
            if (!entry.is_object()) entry = Json::object();
            return entry;
        };
        settingsOf(*id)["excluded"] = false;
        if (auto name = givenName(params, "name")) settingsOf(*id)["name"] = *name;
        const Json* superseded = brindle::json::array(reply, "supersededCameraIds");
        if (superseded && brindle::json::isArrayOfTexts(*superseded))
            for (const auto& old : *superseded) settingsOf(old.get<std::string>())["excluded"] = true;
        home["metadata"] = std::move(metadata);
        model->saveHome(std::move(home));
    }
    co_return co_await refreshThenAnswer(model, std::move(reply));
}

Task<Json> cameraFeedback(Model model, Json params) {
    auto request = route(kCameras, "GET", "/v1/tapo/cameras/" + cameraId(params) + "/feedback");
    request.timeout = kFeedbackTimeout;
    return ask(model, std::move(request), After::reply);
}

Task<Json> removeCamera(Model model, Json params) {
    std::string id = cameraId(params);
    Json reply =
        co_await model->runtime()->request(route(kCameras, "DELETE", "/native/cameras/" + id, without(params, "id")));
    model->removeListed(id);
    co_return co_await refreshThenAnswer(model, std::move(reply));
}

// --- Recordings on this machine ---

Task<Json> stopRecording(Model model, Json params) {
    auto id = brindle::json::text(params, "id");
    if (!uuidText(id)) throw HomeError("Select an active recording.");
    return ask(model, route(kCameras, "POST", "/native/recordings/" + *id + "/stop"), After::refreshThenReply);
}

// --- Fire TV, WiZ and LG ---

Task<Json> retryFireTv(Model model, Json params) {
    std::string id = fireTvId(params);
    try {
        co_return co_await ask(
            model, route(kCameras, "POST", "/native/firetv/" + id + "/connect", std::nullopt, kPairingTimeout),
            After::readThenReply);
    } catch (const CompanionRefusal& refusal) {
        if (refusal.status() != kNotKnown) throw;
    }
    // Listed here, but the camera helper no longer has it.
    throw HomeError(kFireTvNotSetUp);
}

Task<Json> removeFireTv(Model model, Json params) {
    std::string id = fireTvId(params);
    Json reply;
    try {
        reply = co_await model->runtime()->request(route(kCameras, "DELETE", "/native/firetv/" + id));
    } catch (const CompanionRefusal& refusal) {
        // The camera helper no longer has it: only its record here is left
        // to remove.
        if (refusal.status() != kNotKnown) throw;
        reply = Json{{"removed", true}, {"id", id}};
    }
    model->removeListed(id);
    co_return co_await refreshThenAnswer(model, std::move(reply));
}

Task<Json> pairLg(Model model, Json params) {
    Json reply =
        co_await model->runtime()->request(route(kCameras, "POST", "/native/lg", std::move(params), kPairingTimeout));
    // The television has accepted: no prompt is up any longer, and what is
    // left is the run that shows it.
    model->actionReplied("lg.connect");
    co_await model->refreshed();
    co_return reply;
}

Task<Json> disconnectLg(Model model, Json) {
    co_await model->runtime()->request(route(kCameras, "DELETE", "/native/lg"));
    // The helper has forgotten the television and lists it no more: it goes
    // as a removed device does, not as one that stopped answering.
    std::vector<std::string> televisions;
    for (const auto& record : model->devices)
        if (brindle::json::text(record, "provider") == "lg")
            if (auto id = brindle::json::text(record, "id")) televisions.push_back(*id);
    for (const auto& id : televisions) model->removeListed(id);
    const std::uint64_t run = co_await model->refreshShowing();
    co_return awaiting(model->snapshot(), run);
}

// --- The voice-assistant bridge and the Tapo account ---

}  // namespace orvello::actions
