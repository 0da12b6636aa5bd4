// "home.rename" and "device.edit": the home's name and the settings the user
// keeps for one device or camera under the home document's "metadata".
//
// Both answer the state snapshot. An edit's own work costs the same in a home
// of 20 devices as in one of 2,000 (a source's devices are enabled with one
// edit each): it writes the home document once and tells of the change once;
// only its answer, the whole state, grows with the home, and a page that
// reads nothing of it asks for none (web/src/bridge/bridge.ts, send; the
// host then hands it over as null, app/web/page_bridge.h).
#include "app/dispatch/action_kit.h"
#include "app/storage/home_error.h"
#include "core/runtime/text.h"

namespace orvello::actions {

namespace {

constexpr std::size_t kHomeNameLength = 80;
constexpr const char* kTextSettings[] = {"name", "room"};
constexpr const char* kFlagSettings[] = {"enabled", "favourite", "excluded"};
constexpr const char* kClassifyRoute = "/controls/classify";
constexpr const char* kEnableRoute = "/controls/enable";

// A request to the voice-assistant bridge whose reply is not used.
Task<void> tellBridge(CompanionRuntime& runtime, const char* path, Json body) {
    RuntimeRequest request;
    request.component = "alexa";
    request.path = path;
    request.method = "POST";
    request.body = std::move(body);
    co_await runtime.request(std::move(request));
}

}  // namespace

Task<Json> renameHome(Model model, Json params) {
    auto name = ruledName(params, "name", "home name", kHomeNameLength);
    Json home = model->home();
    home["name"] = std::move(name);
    model->saveHome(std::move(home));
    co_return model->snapshot();
}

Task<Json> editDevice(Model model, Json params) {
    auto id = brindle::json::text(params, "id");
    if (!id || !(findById(model->devices, *id) || findById(model->cameras, *id))) throw HomeError("Device not found.");

    Json settings = Json::object();
    if (const Json* metadata = usableSettings(model->home()))
        if (const Json* kept = brindle::json::object(*metadata, *id)) settings = *kept;
    // A name or room by the rule of names, without its surrounding blanks; a
    // text the rule refuses is refused with its sentence, before anything
    // changes ("Enter a room; it cannot be blank."), and a value that is no
    // text is left out, the former one kept.
    for (const char* key : kTextSettings) {
        const Json* value = brindle::json::member(params, key);
        if (!value || !value->is_string()) continue;
        auto checked = brindle::text::checkName(value->get_ref<const std::string&>(), kDeviceNameLength);
        if (checked.fault != brindle::text::NameFault::none)
            throw HomeError(brindle::text::nameFaultSentence(checked.fault, key, kDeviceNameLength));
        settings[key] = std::string(checked.name);
    }
    for (const char* key : kFlagSettings)
        if (auto flag = brindle::json::truth(params, key)) settings[key] = *flag;

    // The voice-assistant bridge hears of a re-classification first, then of
    // the enabled flag; cameras are never voice-assistant devices.
    auto voiceAssistant = [&] {
        const Json* device = findById(model->devices, *id);
        return device && brindle::json::text(*device, "provider") == "alexa";
    };
    if (brindle::json::text(params, "categoryOverride") == "switch" && voiceAssistant()) {
        Json body{{"id", *id}, {"kind", "switch"}};
        co_await tellBridge(*model->runtime(), kClassifyRoute, std::move(body));
        settings["kind"] = "switch";
        settings["categoryOverride"] = "switch";
    }
    auto enabled = brindle::json::truth(params, "enabled");
    if (enabled && voiceAssistant()) {
        Json body{{"id", *id}, {"enabled", *enabled}};
        co_await tellBridge(*model->runtime(), kEnableRoute, std::move(body));
    }

    // The document as it is now, after the waits: only this device's entry is
    // replaced, so what other actions saved meanwhile stays.
    Json home = model->home();
    if (!usableSettings(home)) home["metadata"] = Json::object();
    home["metadata"][*id] = std::move(settings);
    model->saveHome(std::move(home));
    if (!params.contains("categoryOverride")) co_return model->snapshot();
    const std::uint64_t run = co_await model->refreshShowing();
    co_return awaiting(model->snapshot(), run);
}

}  // namespace orvello::actions
