#pragma once
// What the page actions share: their signature and the lookups several of
// them make. Internal to the dispatcher.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/companions/companion_runtime.h"
#include "app/model/home_model.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello::actions {

using Model = std::shared_ptr<HomeModel>;
using brindle::Json;
using brindle::Task;

// One page action: the model and the page's parameter object in, the result
// dictionary out.
using Action = Task<Json> (*)(Model, Json);

// The first record of `list` whose text "id" equals `id`, or nullptr.
const Json* findById(const std::vector<Json>& list, const std::string& id);

// The text `key` of `params` as a name of `what` ("group name", "home
// name" …) of at most `most` user-perceived characters, by the one rule of
// names (brindle::text::checkName): without the blanks at both ends. Throws
// HomeError with the rule's sentence of what is wrong
// (brindle::text::nameFaultSentence); a name that is missing or not a text
// is blank.
std::string ruledName(const Json& params, const char* key, std::string_view what, std::size_t most);

// The longest name a person gives a device, a camera or a room, in
// user-perceived characters.
inline constexpr std::size_t kDeviceNameLength = 80;

// The text `key` of `params` as a name a person gave a device, a camera or
// a room, by the rule the camera helper and the pages hold too
// (brindle::text::checkName, at most kDeviceNameLength characters): without
// the blanks at both ends; nothing when it is missing, not a text, blank,
// holds a control character or is too long. (For a name already checked, or
// one with a default of its own: "device.edit" refuses a name the rule
// refuses with the rule's sentence.)
std::optional<std::string> givenName(const Json& params, const char* key);

// The home document's "metadata" when it is an object of objects, otherwise
// an empty object.
Json settingsByDevice(const Json& home);
// The same without a copy: the "metadata" itself, or nullptr.
const Json* usableSettings(const Json& home);

// The answer of an action that asks for a refresh once it has done its
// part, and may answer before that refresh has run: `reply` with, when it
// is an object, "awaitsRun", the run whose state shows what the action did
// (HomeModel::refreshShowing). Until a state shows that, the state shows
// the action under way (HomeModel::beginAction).
Json awaiting(Json reply, std::uint64_t run);
// Asks for that refresh (HomeModel::refreshShowing: one whole run, or none
// while a run is under way, which returns at once) and answers
// awaiting(reply, its run).
Task<Json> refreshThenAnswer(Model model, Json reply);

// Sends one companion request and answers its reply, after a model refresh
// when asked: refreshThenReply asks for one as refreshThenAnswer does;
// readThenReply waits for the first run that began after the reply and kept
// its results (HomeModel::refreshed: at most the rest of the run under way
// and one whole run, one more after a run whose results were dropped), so
// the lists hold what the reply tells of (a device added or connected) when
// the page reads it, whatever runs are queued behind that one.
enum class After { reply, refreshThenReply, readThenReply };
Task<Json> ask(Model model, RuntimeRequest request, After after);

// How long a page action waits for one of the camera helper's pairing
// routes (adding or retrying a Fire TV, pairing the LG television), in
// seconds; they wait for a person's approval on the television. The helper
// ends each of them within 30 s (helper/ROUTES.md), so its answer always
// comes before this wait runs out. Every other route waits kRuntimeTimeout.
inline constexpr double kPairingTimeout = 45;

// A companion route of a page action. Without `cameraSuffix` it names
// nothing of the page's: a "POST" carries the page's parameters, unchanged, as
// its body, other methods send none. With it, it names the camera of the
// page's "id" (refused with "Select an enrolled camera." unless that is a
// whole camera id): the path is `path` + id + `cameraSuffix`, and the body the
// page's parameters without "id", whatever the method.
struct Passage {
    const char* component;
    const char* method;
    const char* path;
    After after;
    const char* cameraSuffix = nullptr;
    double timeout = kRuntimeTimeout;
};
Task<Json> forward(const Passage& passage, Model model, Json params);
template <const Passage& route>
Task<Json> pass(Model model, Json params) {
    return forward(route, std::move(model), std::move(params));
}

inline constexpr Passage kAddCamera{"cameras", "POST", "/v1/cameras", After::refreshThenReply};
inline constexpr Passage kCameraSession{"cameras", "POST", "/v1/cameras/", After::reply, "/session"};
inline constexpr Passage kCheckCamera{"cameras", "POST", "/v1/tapo/cameras/", After::reply, "/check"};
inline constexpr Passage kEnableCamera{"cameras", "POST", "/v1/tapo/cameras/", After::reply, "/enable"};
inline constexpr Passage kCommandCamera{"cameras", "POST", "/v1/tapo/cameras/", After::reply, "/commands"};
inline constexpr Passage kAddFireTv{"cameras", "POST",         "/native/firetv", After::readThenReply,
                                    nullptr,   kPairingTimeout};
inline constexpr Passage kDiscoverWiz{"cameras", "GET", "/native/wiz/discover", After::reply};
inline constexpr Passage kAddWiz{"cameras", "POST", "/native/wiz", After::refreshThenReply};
inline constexpr Passage kAlexaStatus{"alexa", "GET", "/status", After::refreshThenReply};
inline constexpr Passage kAlexaDiscover{"alexa", "POST", "/devices", After::refreshThenReply};
inline constexpr Passage kAlexaLogin{"alexa", "POST", "/login", After::reply};
inline constexpr Passage kAlexaDisconnect{"alexa", "DELETE", "/session", After::refreshThenReply};
inline constexpr Passage kAlexaSpeakers{"alexa", "GET", "/voice-devices", After::refreshThenReply};
inline constexpr Passage kAlexaSpeaker{"alexa", "POST", "/voice-target", After::refreshThenReply};
inline constexpr Passage kConnectTapo{"cameras", "POST", "/v1/tapo/account", After::refreshThenReply};
inline constexpr Passage kDisconnectTapo{"cameras", "DELETE", "/v1/tapo/account", After::refreshThenReply};

// The page actions of this program, by name; each lives with its kind.
Task<Json> snapshot(Model model, Json params);
Task<Json> refresh(Model model, Json params);
Task<Json> listSchedules(Model model, Json params);
Task<Json> addSchedule(Model model, Json params);
Task<Json> removeSchedule(Model model, Json params);
Task<Json> savePreferences(Model model, Json params);
Task<Json> renameHome(Model model, Json params);
Task<Json> editDevice(Model model, Json params);
Task<Json> unlockConnections(Model model, Json params);
Task<Json> connectCloud(Model model, Json params);
Task<Json> disconnectCloud(Model model, Json params);
Task<Json> uploadHome(Model model, Json params);
Task<Json> downloadHome(Model model, Json params);
Task<Json> command(Model model, Json params);
Task<Json> startRecording(Model model, Json params);
Task<Json> addCameraByAddress(Model model, Json params);
Task<Json> cameraFeedback(Model model, Json params);
// A camera's or Fire TV's removal takes effect at once, once the camera
// helper has let it go (HomeModel::removeListed), before the refresh that
// follows it.
Task<Json> removeCamera(Model model, Json params);
Task<Json> stopRecording(Model model, Json params);
// Retry and Remove of a Fire TV the page lists: a Fire TV the camera helper
// does not know (it answers 404) is retried with the sentence that it is no
// longer set up and that Remove takes it off the list, and removed from the
// model's list all the same.
Task<Json> retryFireTv(Model model, Json params);
Task<Json> removeFireTv(Model model, Json params);
Task<Json> linkWiz(Model model, Json params);
Task<Json> connectHomeAssistant(Model model, Json params);
Task<Json> pairHue(Model model, Json params);
Task<Json> discoverServices(Model model, Json params);
Task<Json> connectionCards(Model model, Json params);
Task<Json> disconnectService(Model model, Json params);
Task<Json> listDevices(Model model, Json params);
Task<Json> beginSmartLife(Model model, Json params);
Task<Json> pollSmartLife(Model model, Json params);
Task<Json> signOutSmartLife(Model model, Json params);
Task<Json> saveGroup(Model model, Json params);
Task<Json> removeGroup(Model model, Json params);
// A run's "results" hold each member's (or step's) command result with its
// "requestId" added, or a failure entry without one; the model keeps telling
// each of those commands until kFeedbackLimit after the run answered
// (HomeModel::holdSent).
Task<Json> runGroup(Model model, Json params);
Task<Json> saveScene(Model model, Json params);
Task<Json> removeScene(Model model, Json params);
Task<Json> runScene(Model model, Json params);
// Pairs the LG television (the camera helper's "/native/lg", the page's
// parameters as its body), and answers as a readThenReply passage does
// (ask()). The helper replies once the television has accepted the
// pairing; from then on the action under way says so
// (HomeModel::actionReplied) while the run that reads the television is
// awaited.
Task<Json> pairLg(Model model, Json params);
// Forgets the LG television's pairing; its records leave the lists at once,
// as a removal's do.
Task<Json> disconnectLg(Model model, Json params);

}  // namespace orvello::actions
