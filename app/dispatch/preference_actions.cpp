// "preferences.save": any number of the home's preferences in one call. A
// value outside its accepted set is left out without a word; only the two
// tile layouts refuse the whole call. The document is saved (and pushed)
// also when nothing changed.
#include <algorithm>
#include <array>
#include <initializer_list>

#include "app/dispatch/action_kit.h"
#include "app/rules/overview_layout.h"
#include "core/runtime/text.h"

namespace orvello::actions {

namespace {

struct TextChoice {
    const char* key;
    std::initializer_list<const char*> accepted;
};

struct IntegerChoice {
    const char* key;
    std::initializer_list<std::int64_t> accepted;
};

constexpr std::size_t kWallpaperLength = 80;
constexpr double kNarrowestCanvas = 120;
constexpr double kWidestCanvas = 10000;

void takeText(Json& preferences, const Json& params, const TextChoice& choice) {
    auto value = brindle::json::text(params, choice.key);
    if (value && std::any_of(choice.accepted.begin(), choice.accepted.end(),
                             [&](const char* accepted) { return *value == accepted; }))
        preferences[choice.key] = *value;
}

void takeInteger(Json& preferences, const Json& params, const IntegerChoice& choice) {
    auto value = brindle::json::integer(params, choice.key);
    if (value && std::find(choice.accepted.begin(), choice.accepted.end(), *value) != choice.accepted.end())
        preferences[choice.key] = *value;
}

}  // namespace

namespace {

Json savePreferencesNow(HomeModel& model, const Json& params) {
    Json home = model.home();
    Json preferences = Json::object();
    if (const Json* stored = brindle::json::object(home, "preferences")) preferences = *stored;

    takeText(preferences, params, {"appearance", {"system", "light", "dark"}});
    takeText(preferences, params, {"surfaceStyle", {"normal", "glass", "liquid"}});
    takeInteger(preferences, params, {"overviewLayoutVersion", {2}});
    takeInteger(preferences, params, {"menuLayoutVersion", {2}});
    takeText(preferences, params, {"density", {"comfortable", "compact"}});
    takeText(preferences, params, {"cameraLayout", {"wall", "focus", "compact"}});
    takeText(preferences, params, {"cameraImageFit", {"fill", "fit"}});
    takeText(preferences, params, {"recordingStorage", {"local", "cloud"}});
    takeInteger(preferences, params, {"recordingSeconds", {15, 30, 60, 120, 300, 600}});
    if (auto wallpaper = brindle::json::text(params, "wallpaper");
        wallpaper && brindle::text::graphemeCount(*wallpaper) <= kWallpaperLength)
        preferences["wallpaper"] = *wallpaper;
    takeInteger(preferences, params, {"wallpaperStrength", {15, 25, 40, 55}});
    takeInteger(preferences, params, {"wallpaperBlur", {0, 8, 16}});
    // A layout refuses the whole call, before anything is saved.
    for (const char* key : {"overviewLayout", "menuLayout"})
        if (const Json* layout = brindle::json::member(params, key))
            preferences[key] = OverviewLayoutValidation::validate(*layout);
    for (const char* key : {"overviewLayoutCanvasWidth", "menuLayoutCanvasWidth"})
        if (auto width = brindle::json::number(params, key);
            width && *width >= kNarrowestCanvas && *width <= kWidestCanvas)
            preferences[key] = *width;
    if (auto camera = brindle::json::text(params, "selectedCamera"); camera && findById(model.cameras, *camera))
        preferences["selectedCamera"] = *camera;
    for (const char* key : {"sidebarCollapsed", "cameraControls", "ambientMotion"})
        if (auto flag = brindle::json::truth(params, key)) preferences[key] = *flag;

    home["preferences"] = std::move(preferences);
    model.saveHome(std::move(home));
    return model.snapshot();
}

}  // namespace

Task<Json> savePreferences(Model model, Json params) { co_return savePreferencesNow(*model, params); }

}  // namespace orvello::actions
