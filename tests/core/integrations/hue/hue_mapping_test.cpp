/*
 * Checks the pure translation between the bridge's JSON resources and the service's own devices,
 * readings and commands, with no network or clock involved. Listing joins lights and temperature
 * sensors to rooms, names and connectivity through the owning device's id; readings turn one
 * resource into a state; commands go the other way, from a patch to a request body. Many cases
 * feed malformed fields, which must drop just the value concerned and leave the rest usable.
 */
#include "core/integrations/hue/hue_mapping.h"

#include <gtest/gtest.h>

#include "core/devices/conversions.h"

namespace {

using namespace brindle;
using namespace brindle::hue;

// The extra fields are merged over the id at the top level, so a test can pass a finished request
// body as the light's state.
Json light(const std::string& id, Json extra = Json::object()) {
    Json value{{"id", id}};
    value.update(extra);
    return value;
}

std::vector<std::string> names(const std::vector<ServiceDevice>& devices) {
    std::vector<std::string> result;
    for (const auto& device : devices) result.push_back(device.name);
    return result;
}

TEST(HueListing, LightsTakeNameCapabilitiesRangeAndDetailFromTheirResource) {
    auto bare = deviceFromLight(light("L0"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, "Hue light");
    EXPECT_TRUE(bare->capabilities.empty());
    EXPECT_EQ(bare->detail, "light · on/off");
    EXPECT_EQ(bare->kelvinRange, std::nullopt);

    // Mirek is a million divided by kelvin, so the ends swap: the mirek maximum 500 gives the
    // lowest kelvin, 2000, and the minimum 153 gives the highest, about 6536. The maximum is sent
    // as text to show that numeric text is accepted, and the null dimming shows that a key's
    // presence is enough for the capability.
    auto full = deviceFromLight(
        light("L1", {{"metadata", {{"name", "Desk"}, {"archetype", "sultan_bulb"}}},
                     {"dimming", nullptr},
                     {"color_temperature", {{"mirek_schema", {{"mirek_minimum", 153}, {"mirek_maximum", "500"}}}}},
                     {"color", Json::object()}}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->name, "Desk");
    EXPECT_EQ(full->capabilities, (std::vector<std::string>{"brightness", "temp", "color"}));
    EXPECT_EQ(full->detail, "sultan bulb · brightness, temp, color");
    ASSERT_TRUE(full->kelvinRange);
    EXPECT_DOUBLE_EQ(full->kelvinRange->min, 2000);
    EXPECT_DOUBLE_EQ(full->kelvinRange->max, 1e6 / 153);

    // A zero that cannot be divided by, a minimum above the maximum and a missing end each leave
    // the range out, but the light keeps its temp capability.
    for (const Json& schema : {Json{{"mirek_minimum", 0}, {"mirek_maximum", 500}},
                               Json{{"mirek_minimum", 501}, {"mirek_maximum", 500}}, Json{{"mirek_minimum", 153}}}) {
        auto device = deviceFromLight(light("L", {{"color_temperature", {{"mirek_schema", schema}}}}));
        EXPECT_EQ(device->kelvinRange, std::nullopt) << schema;
        EXPECT_EQ(device->capabilities, std::vector<std::string>{"temp"});
    }
    EXPECT_EQ(deviceFromLight(Json{{"id", 5}}), std::nullopt);
}

TEST(HueListing, RoomsOnlineStateSensorsAndOrder) {
    Collections c;
    c.lights = {light("L-b", {{"metadata", {{"name", "bed"}}}, {"owner", {{"rid", "dev-1"}}}}),
                light("L-a", {{"metadata", {{"name", "Bed"}}}, {"owner", {{"rid", "dev-2"}}}}),
                light("L-c", {{"metadata", {{"name", "Zed"}}}, {"owner", {{"rid", "dev-3"}}}}),
                Json{{"metadata", {{"name", "no id"}}}}};
    // A disabled sensor is still listed, one whose owner is unknown falls back to the name "Hue
    // sensor", and one without an id is dropped, just like the light without an id above.
    c.temperatures = {Json{{"id", "T1"}, {"owner", {{"rid", "dev-4"}}}, {"enabled", false}},
                      Json{{"id", "T2"}, {"owner", {{"rid", "dev-none"}}}}, Json{{"owner", {{"rid", "dev-4"}}}}};
    // Two devices share an id; the first one's name is used, so the sensor is called "Hall
    // motion".
    c.devices = {Json{{"id", "dev-4"}, {"metadata", {{"name", "Hall motion"}}}},
                 Json{{"id", "dev-4"}, {"metadata", {{"name", "Second"}}}}};
    // The last room has no name, so its child dev-2 ends up with no room at all.
    c.rooms = {Json{{"metadata", {{"name", "Upstairs"}}}, {"children", Json::array({Json{{"rid", "dev-1"}}})}},
               Json{{"metadata", {{"name", "Bedroom"}}},
                    {"children", Json::array({Json{{"rid", "dev-1"}}, Json{{"rid", "dev-4"}}})}},
               Json{{"children", Json::array({Json{{"rid", "dev-2"}}})}}};
    c.connectivity = {Json{{"status", "connectivity_issue"}, {"owner", {{"rid", "dev-2"}}}},
                      Json{{"owner", {{"rid", "dev-4"}}}},
                      Json{{"status", "connected"}, {"owner", {{"rid", "dev-1"}}}}};

    auto devices = listDevices(c);
    // Lights come before sensors, and names compare case-sensitively, which puts "Zed" ahead of
    // "bed".
    EXPECT_EQ(names(devices), (std::vector<std::string>{"Bed", "Zed", "bed", "Hall motion", "Hue sensor"}));
    EXPECT_EQ(devices[0].room, std::nullopt);
    EXPECT_FALSE(devices[0].online);
    EXPECT_TRUE(devices[1].online) << "no connectivity entry: online";
    EXPECT_EQ(devices[2].room, "Bedroom") << "a child of two rooms takes the later one";
    EXPECT_TRUE(devices[2].online);
    EXPECT_EQ(devices[3].kind, DeviceKind::sensor);
    EXPECT_EQ(devices[3].id, "T1");
    EXPECT_EQ(devices[3].detail, "temperature sensor");
    EXPECT_FALSE(devices[3].online) << "a connectivity entry without status is not connected";
    EXPECT_EQ(devices[3].room, "Bedroom");
    EXPECT_TRUE(listDevices(Collections{}).empty());
}

// One entry that is not an object voids the whole children list, even for the valid entries beside
// it. An object whose rid is not text is milder: that entry alone is skipped.
TEST(HueListing, ARoomsChildrenCountOnlyWhenTheyAreAllObjects) {
    auto room = [](Json children) { return Json{{"metadata", {{"name", "Hall"}}}, {"children", std::move(children)}}; };
    const Json object1{{"rid", "dev-1"}};
    struct Case {
        const char* what;
        Json children;
        std::map<std::string, std::string> index;
    };
    const Case cases[] = {
        {"all objects", Json::array({object1, Json{{"rid", "dev-2"}}}), {{"dev-1", "Hall"}, {"dev-2", "Hall"}}},
        {"an object without a text rid", Json::array({object1, Json{{"rid", 7}}}), {{"dev-1", "Hall"}}},
        {"a text entry among objects", Json::array({object1, "dev-2"}), {}},
        {"a null entry among objects", Json::array({Json(nullptr), object1}), {}},
        {"a list inside the list", Json::array({object1, Json::array({object1})}), {}},
        {"an object instead of a list", object1, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(roomIndex({room(c.children)}), c.index) << c.what;
}

TEST(HueListing, CanonicallyEquivalentNamesKeepTheirOrder) {
    Collections c;
    // The accent is written once as a combining mark and once as a single character. Compared byte
    // by byte the order would be 1, 3, 2; treating the spellings as equal and sorting stably keeps
    // 1, 2, 3.
    c.lights = {light("1", {{"metadata", {{"name", "Cafe\u0301"}}}}),
                light("2", {{"metadata", {{"name", "Caf\u00e9"}}}}),
                light("3", {{"metadata", {{"name", "Cafe\u0301"}}}})};
    auto devices = listDevices(c);
    EXPECT_EQ(devices[0].id, "1");
    EXPECT_EQ(devices[1].id, "2");
    EXPECT_EQ(devices[2].id, "3");
}

TEST(HueReadings, LightStateFollowsTheBridgesValues) {
    // While the mirek value is valid the light is in white mode, so the xy pair is ignored and
    // color is an explicit null. The temperature is not rounded: 1e6 / 366 is about 2732.2.
    EXPECT_EQ(lightState(light("L", {{"on", {{"on", true}}},
                                     {"color_temperature", {{"mirek_valid", true}, {"mirek", 366}}},
                                     {"color", {{"xy", {{"x", 0.6}, {"y", 0.3}}}}}})),
              (Json{{"on", true}, {"temp", 1e6 / 366}, {"color", nullptr}}));
    // Valid without a mirek value gives no temp, so the colour is read instead. A y of 0 cannot be
    // divided by and yields white.
    EXPECT_EQ(lightState(light(
                  "L", {{"color_temperature", {{"mirek_valid", true}}}, {"color", {{"xy", {{"x", 0.3}, {"y", 0}}}}}})),
              (Json{{"color", "#ffffff"}}));
    // The flag must be a real boolean; the text "true" does not count, so no temp appears.
    EXPECT_EQ(lightState(light("L", {{"color_temperature", {{"mirek_valid", "true"}, {"mirek", 366}}},
                                     {"color", {{"xy", {{"x", 0.3127}, {"y", 0.329}}}}}}))
                  .count("temp"),
              0u);
    EXPECT_EQ(lightState(light("L", {{"on", {{"on", 1}}}})), Json::object());

    // The bridge's percentages become fractions held between 0.05 and 1: 3 is raised to 0.05 and
    // 120 is cut to 1. Numeric text is read as a number here, unlike in a command patch.
    const std::vector<std::pair<Json, double>> brightness{{0, 0.05}, {3, 0.05}, {50, 0.5},
                                                          {100, 1},  {120, 1},  {"50", 0.5}};
    for (const auto& [value, expected] : brightness)
        EXPECT_DOUBLE_EQ(lightState(light("L", {{"dimming", {{"brightness", value}}}}))["brightness"].get<double>(),
                         expected)
            << value;
}

TEST(HueReadings, ReadingsCoverRequestedIdsTheBridgeStillHas) {
    std::vector<Json> lights{light("L1", {{"on", {{"on", false}}}}), light("L2")};
    // T1 carries both an outer temperature and a report, and the report's 20.25 wins over 19.5. T2
    // has neither, yet stays in the answer without a value, while the unknown id "gone" is left
    // out.
    std::vector<Json> sensors{
        Json{{"id", "T1"}, {"temperature", {{"temperature", 19.5}, {"temperature_report", {{"temperature", 20.25}}}}}},
        Json{{"id", "T2"}, {"temperature", Json::object()}}};
    auto answer = readings({"L1", "T1", "T2", "gone"}, lights, sensors);
    EXPECT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer.at("L1").light, (Json{{"on", false}}));
    EXPECT_TRUE(answer.at("L1").online);
    EXPECT_EQ(answer.at("T1").temperature, 20.25);
    EXPECT_EQ(answer.at("T2").temperature, std::nullopt);
    EXPECT_EQ(answer.at("T2").light, std::nullopt);
    EXPECT_EQ(temperature(Json{{"temperature", {{"temperature", 18}}}}), 18.0);
}

TEST(HueCommands, LightBodyTranslatesEachKeyOnItsOwn) {
    struct Case {
        Json patch;
        Json body;
    };
    // Kelvin is turned into a rounded mirek: 1e6 / 2700 is 370.37, so 370, and 500 K would be 2000
    // but is capped at 1000. Black has no chromaticity of its own and is sent as the white point.
    // Brightness is scaled by 100 without a limit, so 1.5 becomes 150. Values of the wrong type
    // are left out of the body, which may leave it empty.
    const std::vector<Case> cases{
        {{{"temp", 2700}}, {{"color_temperature", {{"mirek", 370}}}}},
        {{{"temp", 4000}}, {{"color_temperature", {{"mirek", 250}}}}},
        {{{"temp", 6500}}, {{"color_temperature", {{"mirek", 154}}}}},
        {{{"temp", 500}}, {{"color_temperature", {{"mirek", 1000}}}}},
        {{{"color", "#FF0000"}}, {{"color", {{"xy", {{"x", 0.6401}, {"y", 0.33}}}}}}},
        {{{"color", " ff0000 "}}, {{"color", {{"xy", {{"x", 0.6401}, {"y", 0.33}}}}}}},
        {{{"color", "#000000"}}, {{"color", {{"xy", {{"x", 0.3127}, {"y", 0.329}}}}}}},
        {{{"color", "red"}}, Json::object()},
        {{{"color", "#ff000"}}, Json::object()},
        {{{"brightness", 0.5}}, {{"dimming", {{"brightness", 50.0}}}}},
        {{{"brightness", 0.123}}, {{"dimming", {{"brightness", 12.3}}}}},
        {{{"brightness", 0}}, {{"dimming", {{"brightness", 0.0}}}}},
        {{{"brightness", 1.5}}, {{"dimming", {{"brightness", 150.0}}}}},
        {{{"brightness", "0.5"}, {"on", "true"}, {"temp", "2700"}}, Json::object()},
        {{{"on", false}, {"brightness", 0.3}}, {{"on", {{"on", false}}}, {"dimming", {{"brightness", 30.0}}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(lightBody(c.patch), c.body) << c.patch;
}

TEST(HueCommands, AColourSentComesBackAtFullBrightnessAndCountsAsTheColourSent) {
    // What the bridge keeps of a colour is the chromaticity sent; the reading
    // writes it back with its brightest channel full.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"#804020", "#ff8649"}, {"#3366cc", "#4281ff"}, {"#ff00ff", "#ff01ff"},
        {"#ff0000", "#ff0000"}, {"#ffffff", "#ffffff"}, {"#102030", "#74baff"},
    };
    // In "#804020" red is the brightest channel, so it comes back as ff and the others grow in
    // proportion in linear light, giving "#ff8649". holdsColor must accept such a pair, and also
    // the small drift from "#ff00ff" to "#ff01ff", or a light would seem to have left the colour
    // it was given.
    for (const auto& [sent, back] : cases) {
        Json body = lightBody(Json{{"color", sent}});
        Json reported = lightState(light("L", body))["color"];
        EXPECT_EQ(reported, back) << sent;
        EXPECT_TRUE(ColorMath::holdsColor(sent, reported.get<std::string>())) << sent << " came back " << reported;
    }
}

TEST(HueCommands, IdsArePercentEncodedAsOneSegment) {
    EXPECT_EQ(pathSegment("3f2a9c1e-0b7d-4c1a-9e8f-1a2b3c4d5e6f"), "3f2a9c1e-0b7d-4c1a-9e8f-1a2b3c4d5e6f");
    // Dots are encoded as well as slashes, so an id cannot form a ".." step, while the hyphens of
    // an ordinary id stay as they are.
    EXPECT_EQ(pathSegment("../bridge"), "%2E%2E%2Fbridge");
    EXPECT_EQ(pathSegment("?x#y z"), "%3Fx%23y%20z");
}

}  // namespace
