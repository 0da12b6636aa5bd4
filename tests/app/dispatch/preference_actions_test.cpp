/*
 * Saves page preferences through the dispatcher and reads them back from the model's home. An
 * unsuitable plain value is dropped on its own and the rest of the call is kept, while an
 * unsuitable layout refuses the whole call, valid values included. A call that is not refused
 * saves the home once, even when it changes nothing.
 */
#include "tests/app/dispatch/dispatch_fixture.h"

namespace dispatchtest {
namespace {

Json preferences(const HomeModel& model) { return model.home()["preferences"]; }

TEST_F(DispatchTest, PreferencesInsideTheirSetsAreStoredAndOthersKeepTheirFormerValue) {
    // A camera can be selected only while the model lists it, so the accepted id must exist before
    // the cases run.
    model->cameras = {Json{{"id", "cam_1"}}};
    // The order of `stored` matters: its last value is the one that the ignored values must leave
    // in place. Limits are tried from both sides: widths 120 and 10000 are kept, 119.5 and 10000.5
    // are not. The wallpaper's limit counts characters, not bytes, as 80 times "é" is 160 bytes in
    // UTF-8 and is kept, while 81 times "a" is not.
    struct Case {
        const char* key;
        std::vector<Json> stored;
        std::vector<Json> ignored;
    } cases[] = {
        {"appearance", {"light", "dark", "system"}, {"Dark", "blue", 1}},
        {"surfaceStyle", {"glass", "liquid", "normal"}, {"frosted"}},
        {"overviewLayoutVersion", {2}, {1, 3, "2"}},
        {"menuLayoutVersion", {2}, {1, 3}},
        {"density", {"compact", "comfortable"}, {"dense"}},
        {"cameraLayout", {"wall", "focus", "compact"}, {"grid"}},
        {"cameraImageFit", {"fill", "fit"}, {"stretch"}},
        {"recordingStorage", {"local", "cloud"}, {"nas"}},
        {"recordingSeconds", {15, 600, 60}, {45, "60", 0}},
        {"wallpaper", {"", testsupport::repeated("é", 80), "dunes"}, {testsupport::repeated("a", 81), 5}},
        {"wallpaperStrength", {15, 55}, {30, 100}},
        {"wallpaperBlur", {0, 16}, {4, 8.5}},
        {"overviewLayoutCanvasWidth", {120, 10000, 1200}, {119.5, 10000.5, "800"}},
        {"menuLayoutCanvasWidth", {120.0, 640.5}, {-1, 20000}},
        {"selectedCamera", {"cam_1"}, {"cam_gone", 1}},
        {"sidebarCollapsed", {true, false}, {"true", 0}},
        {"cameraControls", {false, true}, {nullptr}},
        {"ambientMotion", {false}, {1}},
    };
    for (const auto& c : cases) {
        for (const auto& value : c.stored) {
            answer("preferences.save", Json{{c.key, value}});
            EXPECT_EQ(preferences(*model)[c.key], value) << c.key << " " << value.dump();
        }
        Json last = c.stored.back();
        for (const auto& value : c.ignored) {
            answer("preferences.save", Json{{c.key, value}});
            EXPECT_EQ(preferences(*model)[c.key], last) << c.key << " " << value.dump();
        }
    }
}

TEST_F(DispatchTest, OneCallTakesItsValidPreferencesAndIgnoresTheRest) {
    Json snapshot = answer("preferences.save", Json{{"appearance", "dark"},
                                                    {"density", "airy"},
                                                    {"preferences", Json{{"appearance", "light"}}},
                                                    {"unknown", 1}});
    // The whole object is compared, so neither the unknown key nor the nested "preferences" left a
    // trace, and the density kept its default.
    EXPECT_EQ(preferences(*model), (Json{{"appearance", "dark"}, {"density", "comfortable"}}));
    EXPECT_EQ(snapshot["home"]["preferences"]["appearance"], "dark");
}

TEST_F(DispatchTest, EvenAnEmptyCallSavesTheHomeOnceAndPushes) {
    auto revision = model->home().value("revision", 0);
    int before = changes;
    answer("preferences.save");
    EXPECT_EQ(model->home().value("revision", 0), revision + 1);
    EXPECT_EQ(changes, before + 1);
}

TEST_F(DispatchTest, AnInvalidLayoutRefusesTheWholeCall) {
    Json tile{{"id", "device:lamp"}, {"size", "small"}, {"hidden", false}};
    // The tile is accepted here on its own, so the refusal of the same tile given twice below is
    // due to its repeated id.
    answer("preferences.save", Json{{"overviewLayout", Json::array({tile})}});
    EXPECT_EQ(preferences(*model)["overviewLayout"], Json::array({tile}));
    auto revision = model->home().value("revision", 0);

    // One more than the limit, with each item valid and its id unique, so only the count can be
    // the reason.
    Json tooMany = Json::array();
    for (int i = 0; i < 401; ++i)
        tooMany.push_back(Json{{"id", std::to_string(i)}, {"size", "small"}, {"hidden", false}});
    for (const Json& layout : {Json(nullptr), Json::object(), tooMany})
        EXPECT_EQ(refusal("preferences.save", Json{{"appearance", "dark"}, {"menuLayout", layout}}),
                  "Choose at most 400 overview items.")
            << layout.dump().substr(0, 40);
    EXPECT_EQ(refusal("preferences.save", Json{{"overviewLayout", Json::array({tile, tile})}}),
              "Each overview item needs a unique identifier, a supported size and a visibility choice.");
    EXPECT_EQ(model->home().value("revision", 0), revision);
    // "dark" was valid and came in the refused calls, yet the default stands: the layout is
    // checked before anything is stored.
    EXPECT_EQ(preferences(*model)["appearance"], "system");
    EXPECT_FALSE(preferences(*model).contains("menuLayout"));
}

}  // namespace
}  // namespace dispatchtest
