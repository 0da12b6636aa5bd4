/*
 * Turns an action's name and parameters from a page into a call of the matching handler, run on
 * the model's executor. The name is looked up in one table of handlers; a second table says which
 * actions are also tracked as under way. A tracked action gets a ticket before its handler starts,
 * and its answer carries the ticket's id. The ticket is then told which refresh run the answer
 * awaits and, for some actions, a test that can find the effect in the model's lists earlier.
 * Helpers shared by the handlers, for names, settings and finding records, close the file.
 */
#include "app/dispatch/page_actions.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <optional>

#include "app/dispatch/action_kit.h"
#include "app/storage/home_error.h"
#include "core/runtime/text.h"

namespace orvello {

namespace {

using actions::Action;
using brindle::Json;
using brindle::Task;

// The names are views of string literals, so they stay valid for the whole run of the program.
struct Entry {
    std::string_view name;
    Action run;
};

// Every page action, in dispatch order.
constexpr std::array kActions{
    Entry{"snapshot", actions::snapshot},
    Entry{"schedules.list", actions::listSchedules},
    Entry{"schedules.add", actions::addSchedule},
    Entry{"schedules.remove", actions::removeSchedule},
    Entry{"firetv.add", actions::pass<actions::kAddFireTv>},
    Entry{"firetv.retry", actions::retryFireTv},
    Entry{"firetv.remove", actions::removeFireTv},
    Entry{"refresh", actions::refresh},
    Entry{"connections.unlock", actions::unlockConnections},
    Entry{"cloud.connect", actions::connectCloud},
    Entry{"cloud.disconnect", actions::disconnectCloud},
    Entry{"cloud.upload", actions::uploadHome},
    Entry{"cloud.download", actions::downloadHome},
    Entry{"preferences.save", actions::savePreferences},
    Entry{"home.rename", actions::renameHome},
    Entry{"device.edit", actions::editDevice},
    Entry{"command", actions::command},
    Entry{"camera.add", actions::pass<actions::kAddCamera>},
    Entry{"camera.addIP", actions::addCameraByAddress},
    Entry{"camera.feedback", actions::cameraFeedback},
    Entry{"camera.session", actions::pass<actions::kCameraSession>},
    Entry{"camera.check", actions::pass<actions::kCheckCamera>},
    Entry{"camera.enable", actions::pass<actions::kEnableCamera>},
    Entry{"camera.command", actions::pass<actions::kCommandCamera>},
    Entry{"camera.remove", actions::removeCamera},
    Entry{"recording.start", actions::startRecording},
    Entry{"recording.stop", actions::stopRecording},
    Entry{"wiz.discover", actions::pass<actions::kDiscoverWiz>},
    Entry{"wiz.add", actions::pass<actions::kAddWiz>},
    Entry{"wiz.link", actions::linkWiz},
    Entry{"lg.connect", actions::pairLg},
    Entry{"lg.disconnect", actions::disconnectLg},
    Entry{"alexa.status", actions::pass<actions::kAlexaStatus>},
    Entry{"alexa.discover", actions::pass<actions::kAlexaDiscover>},
    Entry{"alexa.login", actions::pass<actions::kAlexaLogin>},
    Entry{"alexa.disconnect", actions::pass<actions::kAlexaDisconnect>},
    Entry{"alexa.speakers", actions::pass<actions::kAlexaSpeakers>},
    Entry{"alexa.speaker", actions::pass<actions::kAlexaSpeaker>},
    Entry{"tapo.connect", actions::pass<actions::kConnectTapo>},
    Entry{"tapo.disconnect", actions::pass<actions::kDisconnectTapo>},
    Entry{"homeassistant.connect", actions::connectHomeAssistant},
    Entry{"hue.pair", actions::pairHue},
    Entry{"services.discover", actions::discoverServices},
    Entry{"services.info", actions::connectionCards},
    Entry{"service.disconnect", actions::disconnectService},
    Entry{"devices.all", actions::listDevices},
    Entry{"smartlife.begin", actions::beginSmartLife},
    Entry{"smartlife.poll", actions::pollSmartLife},
    Entry{"smartlife.signOut", actions::signOutSmartLife},
    Entry{"groups.save", actions::saveGroup},
    Entry{"scenes.save", actions::saveScene},
    Entry{"scenes.remove", actions::removeScene},
    Entry{"scenes.run", actions::runScene},
    Entry{"groups.remove", actions::removeGroup},
    Entry{"groups.run", actions::runGroup},
};

// What finds an action's effect in the model's lists sooner than the run
// its answer names, from its parameters and its answer.
using Shows = std::function<bool(const HomeModel&)>;

// A missing id counts as not listed. A test for something added then never succeeds, while a test
// for something gone succeeds at once.
bool listedIn(const std::vector<Json>& list, const std::optional<std::string>& id) {
    return id && actions::findById(list, *id) != nullptr;
}

// The text `key` of the object `object` of `answer`, or of `answer` itself
// when it has no such object.
std::optional<std::string> answered(const Json& answer, const char* object, const char* key) {
    // Both {"camera": {"id": "a"}} and {"id": "a"} give "a" for the object "camera". If the inner
    // object exists but lacks the key, the result is empty: the outer object is not tried as well.
    const Json* inner = brindle::json::object(answer, object);
    return brindle::json::text(inner ? *inner : answer, key);
}

// The id is copied into the returned function, which outlives both parameters. The search covers
// allRecordings(), as the new recording may be local or in the cloud.
Shows recordingListed(const Json&, const Json& answer) {
    return [id = answered(answer, "recording", "id")](const HomeModel& model) {
        return listedIn(model.allRecordings(), id);
    };
}

Shows recordingNoLongerCapturing(const Json& params, const Json&) {
    return [id = brindle::json::text(params, "id")](const HomeModel& model) {
        // A recording that has left the list counts as stopped, as does a request without an id.
        // Only the model's own recordings list is searched, since recording.stop acts on this
        // machine's recordings.
        const Json* recording = id ? actions::findById(model.recordings, *id) : nullptr;
        return !recording || brindle::json::text(*recording, "status") != "capturing";
    };
}

Shows cameraListed(const Json&, const Json& answer) {
    return [id = answered(answer, "camera", "id")](const HomeModel& model) { return listedIn(model.cameras, id); };
}

// The id comes from the request, because the companion's answer to a removal need not repeat it.
Shows cameraGone(const Json& params, const Json&) {
    return [id = brindle::json::text(params, "id")](const HomeModel& model) { return !listedIn(model.cameras, id); };
}

Shows deviceGone(const Json& params, const Json&) {
    return [id = brindle::json::text(params, "id")](const HomeModel& model) { return !listedIn(model.devices, id); };
}

Shows wizLightAdded(const Json&, const Json& answer) {
    return [id = brindle::json::text(answer, "id")](const HomeModel& model) { return listedIn(model.devices, id); };
}

// linkWiz answers the new light's id as "deviceId" and has already put that light into the device
// list before it asks for its refresh.
Shows wizLightLinked(const Json&, const Json& answer) {
    return
        [id = brindle::json::text(answer, "deviceId")](const HomeModel& model) { return listedIn(model.devices, id); };
}

// The actions a page shows under way until their effect shows (the state's
// "actionsUnderWay": HomeModel::beginAction): what each acts on (the
// parameter that names it), the sentence that refuses a second request of
// the same action on the same target while one is under way (none: each
// request its own), and what finds its effect sooner than its run.
struct Tracked {
    std::string_view name;
    // Null when the action has no target. With "id", removing camera A does not stand in the way
    // of removing camera B.
    const char* target;
    const char* refusal;
    // Rows that leave this out get null, and their actions then wait for the awaited run alone.
    Shows (*shows)(const Json& params, const Json& answer) = nullptr;
};

// Each name must be spelt as in kActions. An action without a row here, such as "command", still
// runs, but gets no ticket and no "actionId".
const Tracked kTracked[] = {
    {"refresh", nullptr, "A refresh is already under way."},
    {"connections.unlock", nullptr, "Saved access is already being unlocked."},
    {"firetv.add", nullptr, "A Fire TV is already being added."},
    {"firetv.retry", "id", "This Fire TV is already connecting."},
    {"firetv.remove", "id", "This Fire TV is already being removed.", deviceGone},
    {"camera.add", nullptr, "A camera is already being added.", cameraListed},
    {"camera.addIP", nullptr, "A camera is already being added.", cameraListed},
    {"camera.remove", "id", "This camera is already being removed.", cameraGone},
    {"recording.start", "cameraId", "This camera is already starting a recording.", recordingListed},
    {"recording.stop", "id", "This recording is already stopping.", recordingNoLongerCapturing},
    {"wiz.add", nullptr, "A WiZ light is already being added.", wizLightAdded},
    {"wiz.link", nullptr, "A WiZ light is already being linked.", wizLightLinked},
    {"lg.connect", nullptr, "The television is already pairing."},
    {"lg.disconnect", nullptr, "The television is already being disconnected."},
    {"alexa.status", nullptr, "Alexa is already being checked."},
    {"alexa.discover", nullptr, "Alexa devices are already being looked for."},
    {"alexa.disconnect", nullptr, "Alexa is already disconnecting."},
    {"alexa.speakers", nullptr, "The speakers are already being read."},
    {"alexa.speaker", nullptr, "A speaker is already being chosen."},
    {"tapo.connect", nullptr, "The Tapo account is already connecting."},
    {"tapo.disconnect", nullptr, "The Tapo account is already disconnecting."},
    {"homeassistant.connect", nullptr, "Home Assistant is already connecting."},
    {"hue.pair", nullptr, "A Hue Bridge is already pairing."},
    {"service.disconnect", "service", "This connection is already disconnecting."},
    // The sign-in asks every few seconds, each question its own; the one
    // that finds the account linked waits for the refresh that reads it.
    {"smartlife.poll", nullptr, nullptr},
    {"smartlife.signOut", nullptr, "Smart Life is already signing out."},
};

// The result points into a static table, so it stays valid while the action is suspended.
const Tracked* tracked(std::string_view name) {
    for (const auto& entry : kTracked)
        if (entry.name == name) return &entry;
    return nullptr;
}

// The run an answer names ("awaitsRun"), or 0.
std::uint64_t awaitedRunOf(const Json& answer) {
    const Json* run = brindle::json::member(answer, "awaitsRun");
    // awaiting() stores an unsigned 64-bit number; a value of another type, such as a text or a
    // negative number, is read as 0, which means no run.
    return run && run->is_number_unsigned() ? run->get<std::uint64_t>() : 0;
}

// Runs `run` as an action under way: begun before it, its answer given the
// action's id ("actionId"), kept under way until its effect shows, ended by
// its failure.
Task<Json> underWay(const Tracked& action, Action run, std::shared_ptr<HomeModel> model, Json params) {
    std::optional<std::string> target;
    // Must be read before the parameters are moved into the handler below.
    if (action.target) target = brindle::json::text(params, action.target);
    // Comes before the handler starts, so a refused second request never reaches a companion. The
    // ticket lives in this coroutine: if the handler throws, it is destroyed without answered()
    // having been called.
    auto ticket = model->beginAction(std::string(action.name), std::move(target), action.refusal);
    // The handler takes the parameters over, so a copy is kept, but only for the actions whose
    // test needs them.
    Json kept = action.shows ? params : Json();
    Json answer = co_await run(model, std::move(params));
    const std::uint64_t awaited = awaitedRunOf(answer);
    // An answer that is not an object cannot carry the id; its ticket is still told of the answer.
    if (answer.is_object()) answer["actionId"] = ticket.id();
    // With "awaitsRun" 42 and a test in the row, the ticket gets 42 and the test. With no run
    // named it gets 0 and an empty function, even if the row has a test.
    ticket.answered(awaited, action.shows && awaited != 0 ? action.shows(kept, answer) : Shows());
    co_return answer;
}

// The parameters are taken by value because the coroutine may be suspended long after the caller's
// own variables have gone.
Task<Json> dispatch(std::shared_ptr<HomeModel> model, std::string name, Json params) {
    for (const auto& entry : kActions) {
        if (entry.name != name) continue;
        if (const Tracked* action = tracked(name))
            co_return co_await underWay(*action, entry.run, std::move(model), std::move(params));
        co_return co_await entry.run(std::move(model), std::move(params));
    }
    // Reached only when no entry has the name, so nothing in the model has been changed.
    throw HomeError("This action is not available in the Mac app.");
}

}  // namespace

Task<Json> handlePageAction(std::shared_ptr<HomeModel> model, std::string name, Json params) {
    // Read before the call below: there the model is moved from within the argument list, and the
    // order in which arguments are evaluated is not fixed.
    auto executor = model->executor();
    // The handler runs on the model's executor, whichever one the caller is on. Its answer or its
    // exception comes back to the caller through the await.
    co_return co_await boost::asio::co_spawn(executor, dispatch(std::move(model), std::move(name), std::move(params)),
                                             boost::asio::use_awaitable);
}

// The retry and the television's pairing await model->refreshed() before they reply, and add no
// "awaitsRun" to the reply.
bool answerTellsOfState(std::string_view name) {
    return name == "firetv.add" || name == "firetv.retry" || name == "lg.connect";
}

std::vector<std::string_view> pageActionNames() {
    std::vector<std::string_view> names;
    for (const auto& entry : kActions) names.push_back(entry.name);
    return names;
}

namespace actions {

// The first match wins, and a record without a text id never matches. The pointer leads into the
// list itself: copy the record before anything changes the list, which may happen across a
// co_await.
const Json* findById(const std::vector<Json>& list, const std::string& id) {
    for (const auto& record : list)
        if (brindle::json::text(record, "id") == id) return &record;
    return nullptr;
}

std::string ruledName(const Json& params, const char* key, std::string_view what, std::size_t most) {
    auto text = brindle::json::text(params, key);
    // A missing name is checked as an empty text, so it goes through the same rule as one left
    // blank.
    auto checked = brindle::text::checkName(text ? std::string_view(*text) : std::string_view(), most);
    if (checked.fault != brindle::text::NameFault::none)
        throw HomeError(brindle::text::nameFaultSentence(checked.fault, what, most));
    // Callers get the name as the check gives it back, not the page's raw text.
    return std::string(checked.name);
}

// The lenient counterpart of ruledName: a missing or faulty name gives no value instead of an
// error. linkWiz then falls back to "WiZ light", and addCameraByAddress leaves the name unset.
std::optional<std::string> givenName(const Json& params, const char* key) {
    auto text = brindle::json::text(params, key);
    if (!text) return std::nullopt;
    auto checked = brindle::text::checkName(*text, kDeviceNameLength);
    if (checked.fault != brindle::text::NameFault::none) return std::nullopt;
    return std::string(checked.name);
}

// One bad entry spoils the whole: {"a": {}, "b": 3} gives null, while an empty object is usable.
// The pointer leads into `home`, which must outlive it.
const Json* usableSettings(const Json& home) {
    const Json* metadata = brindle::json::object(home, "metadata");
    if (!metadata) return nullptr;
    for (const auto& [key, value] : metadata->items())
        if (!value.is_object()) return nullptr;
    return metadata;
}

// Gives a copy, independent of `home`; settings that are missing or unusable come back as an empty
// object.
Json settingsByDevice(const Json& home) {
    const Json* metadata = usableSettings(home);
    return metadata ? *metadata : Json::object();
}

Task<Json> snapshot(Model model, Json) { co_return model->snapshot(); }

Task<Json> refresh(Model model, Json) {
    const std::uint64_t run = co_await model->refreshShowing();
    // The cloud is read before the snapshot is taken, and an error from it ends the action without
    // an answer, although the home's refresh has already been asked for.
    co_await model->cloud()->refresh(model->runtime(), true);
    co_return awaiting(model->snapshot(), run);
}

}  // namespace actions

}  // namespace orvello
