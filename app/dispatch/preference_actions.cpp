// "preferences.save": any number of the home's preferences in one call, read
// by the same table a restored backup uses (home_backup.h). A value outside
// its accepted set is left out without a word; only the two tile layouts
// refuse the whole call. "selectedCamera" must also name a camera the model
// lists now. The document is saved (and pushed) also when nothing changed.
#include "app/dispatch/action_kit.h"
#include "app/model/home_backup.h"

namespace orvello::actions {

namespace {

Json savePreferencesNow(HomeModel& model, const Json& params) {
    // A refused layout throws here, before anything is saved.
    Json accepted = restorePreferences(params);
    if (auto camera = brindle::json::text(accepted, "selectedCamera"); camera && !findById(model.cameras, *camera))
        accepted.erase("selectedCamera");

    Json home = model.home();
    Json preferences = Json::object();
    if (const Json* stored = brindle::json::object(home, "preferences")) preferences = *stored;
    for (auto& [key, value] : accepted.items()) preferences[key] = std::move(value);
    home["preferences"] = std::move(preferences);
    model.saveHome(std::move(home));
    return model.snapshot();
}

}  // namespace

Task<Json> savePreferences(Model model, Json params) { co_return savePreferencesNow(*model, params); }

}  // namespace orvello::actions
