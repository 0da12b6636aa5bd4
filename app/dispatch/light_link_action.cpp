// "wiz.link": moves a voice-assistant light's place in the home (its
// settings, layout tiles, group memberships, scene steps and floor-plan
// links) onto a WiZ light found on the network. Nothing is written until
// every check has passed; the three records are written in one transaction.
#include <limits>

#include "app/dispatch/action_kit.h"
#include "app/rules/lighting_rules.h"
#include "app/storage/home_error.h"

namespace orvello::actions {

namespace {

constexpr const char* kDiscoverRoute = "/native/wiz/discover";
constexpr const char* kEnrolRoute = "/native/wiz";

// The decorated device `id` when it is an enabled, included Alexa light.
std::optional<Json> linkableLight(const HomeModel& model, const std::string& id) {
    const Json* record = findById(model.devices, id);
    if (!record) return std::nullopt;
    Json light = model.decorate(*record);
    if (brindle::json::text(light, "provider") != "alexa" || brindle::json::text(light, "kind") != "light" ||
        brindle::json::truth(light, "enabled") != true || brindle::json::truth(light, "excluded") == true)
        return std::nullopt;
    return light;
}

RuntimeRequest cameraHelper(const char* method, const char* path, std::optional<Json> body = {}) {
    RuntimeRequest request;
    request.component = "cameras";
    request.method = method;
    request.path = path;
    request.body = std::move(body);
    return request;
}

}  // namespace

Task<Json> linkWiz(Model model, Json params) {
    auto sourceId = brindle::json::text(params, "sourceId");
    auto ip = brindle::json::text(params, "ip");
    auto source = sourceId && ip ? linkableLight(*model, *sourceId) : std::nullopt;
    if (!source) throw HomeError("Choose an enabled Alexa light to link.");

    Json scan = co_await model->runtime()->request(cameraHelper("GET", kDiscoverRoute));
    const Json* found = nullptr;
    if (const Json* scanned = brindle::json::array(scan, "devices"))
        for (const auto& entry : *scanned)
            if (entry.is_object() && brindle::json::text(entry, "ip") == *ip) {
                found = &entry;
                break;
            }
    if (!found || brindle::json::text(*found, "kind") != "light" || brindle::json::truth(*found, "available") != true)
        throw HomeError("That WiZ light is no longer reachable. Scan again while it is powered on.");

    // A relink that would be refused is refused before the light is enrolled.
    NativeLightingRules::relink(model->home(), *source, *found);

    // The source's name when the helper takes it as a name, else "WiZ light".
    Json body{{"ip", *ip}, {"name", givenName(*source, "name").value_or("WiZ light")}, {"expectedKind", "light"}};
    Json light = co_await model->runtime()->request(cameraHelper("POST", kEnrolRoute, std::move(body)));
    auto lightId = brindle::json::text(light, "id");
    source = linkableLight(*model, *sourceId);
    if (brindle::json::text(light, "kind") != "light" || !lightId || !source)
        throw HomeError("The source light changed while connecting. Refresh and try again.");

    Json home = NativeLightingRules::relink(model->home(), *source, light);
    auto revision = brindle::json::integer(model->home(), "revision").value_or(0);
    home["revision"] = revision < std::numeric_limits<std::int64_t>::max() ? revision + 1 : 1;
    std::optional<Json> plan = model->database()->read("floorPlan");
    if (plan) plan = NativeLightingRules::relinkPlan(*plan, *sourceId, *lightId);
    std::vector<Json> devices;
    // Neither the source nor an older record of the new light stays listed
    // beside it.
    for (const auto& record : model->devices) {
        auto id = brindle::json::text(record, "id");
        if (id != lightId && id != sourceId) devices.push_back(record);
    }
    devices.push_back(light);

    model->snapshotReplaced();
    model->database()->transaction([&] {
        model->database()->write("home", home);
        if (plan) model->database()->write("floorPlan", *plan);
        model->database()->write("snapshot", Json{{"devices", Json(devices)}, {"cameras", Json(model->cameras)}});
    });
    model->adoptStoredHome(std::move(home));
    model->devices = std::move(devices);
    model->touch("devices");
    model->touch("connections");
    if (plan) model->touch("floorPlan");
    ++model->inventoryRevision;
    model->notifyChange();
    co_return co_await refreshThenAnswer(model, Json{{"deviceId", *lightId}});
}

}  // namespace orvello::actions
