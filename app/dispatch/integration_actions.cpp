// Page actions of the integrations: connecting Home Assistant, pairing a Hue
// bridge, finding both on the network, the connection cards, disconnecting
// one integration, the compact device list and the Smart Life sign-in.
#include "app/dispatch/action_kit.h"
#include "core/integrations/tuya/qr_code.h"

namespace orvello::actions {

namespace {

// An absent parameter is passed on as an empty string, so the sign-in and pairing calls below do
// their own refusing.
std::string textOrEmpty(const Json& params, const char* key) { return brindle::json::text(params, key).value_or(""); }

// The compact row of one decorated device.
Json deviceRow(const Json& device) {
    // The fallback serves only a missing key: a value that is there goes into the row in whatever
    // JSON type it has.
    auto valueOr = [&](const char* key, Json fallback) {
        const Json* found = brindle::json::member(device, key);
        return found ? *found : fallback;
    };
    auto kind = brindle::json::text(device, "kind");
    Json capabilities = Json::array();
    const Json* controls = brindle::json::object(device, "capabilities");
    if (controls) {
        if (controls->contains("brightness")) capabilities.push_back("brightness");
        if (controls->contains("color")) capabilities.push_back("color");
        // Here the names part ways: a "kelvin" control is listed as "temp".
        if (controls->contains("kelvin")) capabilities.push_back("temp");
    }
    // Every kind but "climate" and "sensor" becomes "light", so a switch, a media player or a
    // device with no kind is listed as a light too.
    Json row{{"service", "orvello"},
             {"id", valueOr("id", "")},
             {"name", valueOr("name", "Device")},
             {"room", valueOr("room", "Home")},
             {"online", valueOr("available", false)},
             {"kind", kind == "climate"  ? "ac"
                      : kind == "sensor" ? "sensor"
                                         : "light"},
             {"capabilities", std::move(capabilities)},
             {"detail", Json{{"provider", valueOr("provider", "Orvello")}}}};
    // The two limits are copied independently, so a row may carry both, one or neither.
    if (const Json* target = controls ? brindle::json::object(*controls, "target") : nullptr) {
        if (const Json* min = brindle::json::member(*target, "min")) row["min"] = *min;
        if (const Json* max = brindle::json::member(*target, "max")) row["max"] = *max;
    }
    return row;
}

}  // namespace

Task<Json> connectHomeAssistant(Model model, Json params) {
    // A connection that throws leaves here at once: the card is not touched and no refresh is
    // asked for.
    co_await model->hub()->homeAssistant()->connect(textOrEmpty(params, "url"), textOrEmpty(params, "token"));
    model->touch("connections");
    const std::uint64_t run = co_await model->refreshShowing();
    co_return awaiting(model->snapshot(), run);
}

Task<Json> pairHue(Model model, Json params) {
    co_await model->hub()->hue()->pair(textOrEmpty(params, "host"), brindle::json::text(params, "bridgeId"),
                                       brindle::json::text(params, "name"));
    model->touch("connections");
    const std::uint64_t run = co_await model->refreshShowing();
    co_return awaiting(model->snapshot(), run);
}

Task<Json> discoverServices(Model model, Json params) {
    // Any value but "hue", a missing one included, passes false to the search.
    bool hue = brindle::json::text(params, "service") == "hue";
    auto found = co_await model->discover(hue);
    co_return Json{{"found", Json(std::move(found))}};
}

Task<Json> connectionCards(Model model, Json) { co_return model->connectionInfo(); }

Task<Json> disconnectService(Model model, Json params) {
    auto wanted = brindle::json::text(params, "service");
    // Stops at the first service with the wanted id. When none matches, nothing is disconnected or
    // touched, yet the refresh below still runs and the page gets an ordinary snapshot.
    for (const auto& service : model->hub()->services())
        if (service && service->id() == wanted) {
            service->disconnect();
            model->touch("connections");
            break;
        }
    const std::uint64_t run = co_await model->refreshShowing();
    co_return awaiting(model->snapshot(), run);
}

Task<Json> listDevices(Model model, Json) {
    Json rows = Json::array();
    for (const auto& record : model->devices) {
        Json device = model->decorate(record);
        // The flag is read from the decorated record, not from the stored one.
        if (brindle::json::truth(device, "excluded") == true) continue;
        rows.push_back(deviceRow(device));
    }
    co_return Json{{"devices", std::move(rows)}, {"errors", Json::object()}};
}

Task<Json> beginSmartLife(Model model, Json params) {
    auto start = co_await model->hub()->beginLogin(textOrEmpty(params, "userCode"));
    model->touch("connections");
    // When no image can be made from the content, "qr" is an empty string and the token is still
    // answered.
    co_return Json{{"token", start.token}, {"qr", brindle::tuya::qrImageDataUrl(start.qrContent).value_or("")}};
}

Task<Json> pollSmartLife(Model model, Json params) {
    bool connected = co_await model->hub()->finishLogin(textOrEmpty(params, "token"), textOrEmpty(params, "userCode"));
    model->touch("connections");
    // Not linked yet: the answer names no run, because no refresh was asked for. The card was
    // touched all the same.
    if (!connected) co_return Json{{"connected", false}, {"info", model->hub()->smartLifeInfo()}};
    const std::uint64_t run = co_await model->refreshShowing();
    // The account's info is read after the refresh call has returned, not before it.
    co_return awaiting(Json{{"connected", true}, {"info", model->hub()->smartLifeInfo()}}, run);
}

Task<Json> signOutSmartLife(Model model, Json) {
    model->hub()->signOut();
    model->touch("connections");
    const std::uint64_t run = co_await model->refreshShowing();
    // Answers the account's card rather than a whole snapshot, unlike the other disconnecting
    // actions here.
    co_return awaiting(model->hub()->smartLifeInfo(), run);
}

}  // namespace orvello::actions
