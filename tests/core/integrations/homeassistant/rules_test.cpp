// The stateless rules of the Home Assistant client: address normalisation,
// the stored record, the device mapping, the readings and the service calls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/integrations/homeassistant/home_assistant_rules.h"
#include "core/integrations/homeassistant/home_assistant_service.h"

namespace {

using namespace brindle;
using namespace brindle::homeassistant;

std::string normalizeOrSentence(const std::string& typed) {
    try {
        return HomeAssistantService::normalize(typed);
    } catch (const ServiceFailure& failure) {
        return std::string("! ") + failure.what();
    }
}

TEST(HomeAssistantNormalize, TurnsWhatWasTypedIntoTheBaseAddress) {
    const std::string notAddress = " is not a web address";
    struct Case {
        std::string typed;
        std::string expected;
    } cases[] = {
        {" \n\t ", "! Enter the address of your Home Assistant, for example http://homeassistant.local:8123"},
        {"homeassistant.local", "http://homeassistant.local:8123"},
        {"  homeassistant.local//\n", "http://homeassistant.local:8123"},
        {"https://homeassistant.local", "https://homeassistant.local"},
        {"homeassistant.local:9000/", "http://homeassistant.local:9000"},
        {"homeassistant", "http://homeassistant:8123"},
        {"192.168.1.20", "http://192.168.1.20"},
        {"ha.example.com", "http://ha.example.com"},
        {"house.local/ha/?x=1", "http://house.local:8123/ha/?x=1"},
        {"house.local/ha", "http://house.local:8123/ha"},
        {"HTTP://House.local", "HTTP://House.local:8123"},
        {"[::1]:8123", "http://[::1]:8123"},
        {"homeassistant.local:65535", "http://homeassistant.local:65535"},
        // A port no connection can go to is refused in words.
        {"homeassistant.local:65536", "! Enter a port from 1 to 65535 in the address, or leave it out."},
        {"https://192.168.1.20:0/", "! Enter a port from 1 to 65535 in the address, or leave it out."},
        {"[::1]:123456", "! Enter a port from 1 to 65535 in the address, or leave it out."},
        {"ftp://files.local", "! “ftp://files.local”" + notAddress},
        {"  ftp://files.local ", "! “  ftp://files.local ”" + notAddress},
        {"http://", "! “http://”" + notAddress},
        {"http://exa mple.com", "! “http://exa mple.com”" + notAddress},
        // A user name or password never becomes part of the kept address.
        {"http://user:secret@house.local", "! “http://user:secret@house.local”" + notAddress},
        {"user@house.local", "! “user@house.local”" + notAddress},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeOrSentence(c.typed), c.expected) << "typed: " << c.typed;
}

TEST(HomeAssistantRecord, DecodesOnlyWholeRecordsAndWritesOptionalKeysWhenPresent) {
    EXPECT_FALSE(decode(std::nullopt));
    EXPECT_FALSE(decode(std::string()));
    EXPECT_FALSE(decode(std::string("[]")));
    EXPECT_FALSE(decode(std::string(R"({"url": "http://a", "token": 5})")));
    EXPECT_FALSE(decode(std::string(R"({"url": "http://a"})")));
    EXPECT_FALSE(decode(std::string(R"({"url": "http://a", "token": "t", "name": 3})")));
    auto record = decode(std::string(R"({"url": "http://a", "token": "t", "name": null, "version": "1", "x": 2})"));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (Config{"http://a", "t", std::nullopt, "1", std::nullopt}));

    EXPECT_EQ(Json::parse(encode(Config{"http://a", "t"})), (Json{{"url", "http://a"}, {"token", "t"}}));
    Config full{"http://a", "t", "Home", "2024.1", "°F"};
    EXPECT_EQ(decode(encode(full)), full);
}

TEST(HomeAssistantAreas, TheTemplateIsPinnedAndItsAnswerGivesRooms) {
    EXPECT_EQ(kAreaTemplate.size(), 86u);
    EXPECT_EQ(kAreaTemplate,
              "{% for e in states %}{{ e.entity_id }}\t{{ area_name(e.entity_id) or '' }}\n{% endfor %}");
    auto areas = parseAreas("light.a\tKitchen\nlight.b\t\nlight.c\tNone\n\nlight.d\tHall\tEast\nlight.a\tDen\n\tx\n");
    EXPECT_EQ(areas, (std::map<std::string, std::string>{{"light.a", "Den"}, {"light.d", "Hall\tEast"}}));
}

Json state(const std::string& id, const std::string& stateText, Json attributes) {
    return Json{{"entity_id", id}, {"state", stateText}, {"attributes", std::move(attributes)}};
}

TEST(HomeAssistantDevices, EachDomainMapsToItsKindCapabilitiesAndDetail) {
    auto light = device(state("light.desk", "on",
                              {{"friendly_name", "Desk"},
                               {"supported_color_modes", {"color_temp", "hs"}},
                               {"min_color_temp_kelvin", 0},
                               {"min_mireds", 153},
                               {"max_mireds", 500}}),
                        std::nullopt);
    ASSERT_TRUE(light);
    EXPECT_EQ(light->kind, DeviceKind::light);
    EXPECT_EQ(light->name, "Desk");
    EXPECT_EQ(light->capabilities, (std::vector<std::string>{"brightness", "temp", "color"}));
    EXPECT_EQ(light->detail, "light · color_temp, hs");
    ASSERT_TRUE(light->kelvinRange);
    EXPECT_DOUBLE_EQ(light->kelvinRange->min, 2000);
    EXPECT_NEAR(light->kelvinRange->max, 6535.95, 0.01);

    auto onoff = device(state("light.a", "unavailable", {{"supported_color_modes", {"onoff"}}}), std::nullopt);
    EXPECT_TRUE(onoff->capabilities.empty());
    EXPECT_EQ(onoff->detail, "light · onoff");
    EXPECT_FALSE(onoff->online);
    EXPECT_EQ(onoff->name, "light.a");
    auto plain = device(Json{{"entity_id", "light.b"}}, std::nullopt);
    EXPECT_EQ(plain->detail, "light · on/off");
    EXPECT_TRUE(plain->online);
    EXPECT_FALSE(plain->kelvinRange);
    EXPECT_EQ(device(state("light.w", "on", {{"supported_color_modes", {"white"}}}), std::nullopt)->capabilities,
              std::vector<std::string>{"brightness"});
    auto backwards = device(state("light.c", "on", {{"min_color_temp_kelvin", 6000}, {"max_color_temp_kelvin", 2000}}),
                            std::nullopt);
    EXPECT_FALSE(backwards->kelvinRange);

    auto outlet = device(state("switch.plug", "off", Json::object()), std::nullopt);
    EXPECT_EQ(outlet->kind, DeviceKind::light);
    EXPECT_TRUE(outlet->capabilities.empty());
    EXPECT_EQ(outlet->detail, "switch · on/off");

    auto climate = device(
        state("climate.hall", "cool",
              {{"min_temp", 16}, {"max_temp", "30"}, {"target_temp_step", 0.5}, {"hvac_modes", {"off", "cool"}}}),
        "°F");
    EXPECT_EQ(climate->kind, DeviceKind::ac);
    EXPECT_EQ(climate->range, (ValueRange{16, 30}));
    EXPECT_EQ(climate->temperatureUnit, "°F");
    EXPECT_EQ(climate->targetStep, 0.5);
    EXPECT_EQ(climate->detail, "climate · off, cool");
    auto flat = device(state("climate.x", "off",
                             {{"min_temp", 16}, {"max_temp", 16}, {"target_temp_step", 0}, {"temperature_unit", "C"}}),
                       "°C");
    EXPECT_FALSE(flat->range);
    EXPECT_FALSE(flat->targetStep);
    EXPECT_FALSE(flat->temperatureUnit);  // an unusable unit of its own does not fall back
    EXPECT_EQ(flat->detail, "climate · ");

    auto sensor = device(state("sensor.attic", "20", {{"unit_of_measurement", "°C"}}), std::nullopt);
    EXPECT_EQ(sensor->kind, DeviceKind::sensor);
    EXPECT_EQ(sensor->detail, "temperature sensor");
    EXPECT_FALSE(sensor->temperatureUnit);
    EXPECT_FALSE(
        device(state("sensor.h", "40", {{"device_class", "humidity"}, {"unit_of_measurement", "%"}}), std::nullopt));
    for (std::string other : {"binary_sensor.door", "fan.ceiling", "cover.blind", "media_player.tv"})
        EXPECT_FALSE(device(state(other, "on", Json::object()), std::nullopt)) << other;
    EXPECT_FALSE(device(Json{{"entity_id", 5}}, std::nullopt));
    EXPECT_EQ(device(state(".light.odd", "on", Json::object()), std::nullopt)->kind, DeviceKind::light);
}

TEST(HomeAssistantDevices, SortByKindThenNfcNameWithUpperCaseFirst) {
    std::vector<ServiceDevice> devices{
        ServiceDevice("sensor.attic", "Attic", DeviceKind::sensor),
        ServiceDevice("light.arc", "Arc", DeviceKind::light), ServiceDevice("light.b2", "bath", DeviceKind::light),
        ServiceDevice("light.b1", "Bed", DeviceKind::light),
        // "é" written as e and a combining accent sorts as the composed
        // letter, after "z".
        ServiceDevice("light.e2", "Cafe\u0301 b", DeviceKind::light),
        ServiceDevice("light.e1", "Caf\u00e9 a", DeviceKind::light),
        ServiceDevice("light.e0", "Cafez", DeviceKind::light), ServiceDevice("climate.zone", "Zone", DeviceKind::ac)};
    sortDevices(devices);
    std::vector<std::string> order;
    for (const auto& d : devices) order.push_back(d.id);
    EXPECT_EQ(order, (std::vector<std::string>{"climate.zone", "light.arc", "light.b1", "light.e0", "light.e1",
                                               "light.e2", "light.b2", "sensor.attic"}));
}

TEST(HomeAssistantReadings, LightsAndSwitches) {
    auto full =
        reading(state("light.a", "on", {{"brightness", 255}, {"color_mode", "hs"}, {"rgb_color", {255, 128, 0}}}));
    EXPECT_EQ(*full.light, (Json{{"on", true}, {"brightness", 1.0}, {"color", "#ff8000"}}));
    EXPECT_EQ((*reading(state("light.a", "on", {{"brightness", 3}})).light)["brightness"], 0.05);
    EXPECT_EQ((*reading(state("light.a", "on", {{"brightness", 510}})).light)["brightness"], 1.0);
    auto warmOff = reading(
        state("light.a", "off", {{"brightness", 100}, {"color_mode", "color_temp"}, {"color_temp_kelvin", 2700}}));
    EXPECT_EQ(*warmOff.light, (Json{{"on", false}, {"temp", 2700.0}, {"color", nullptr}}));
    EXPECT_EQ(*reading(state("light.a", "on", {{"color_mode", "color_temp"}})).light, (Json{{"on", true}}));
    EXPECT_EQ(*reading(state("light.a", "on", {{"color_mode", "white"}, {"rgb_color", {1, 2, 3}}})).light,
              (Json{{"on", true}}));
    EXPECT_EQ(*reading(state("light.a", "on", {{"color_mode", "xy"}, {"rgb_color", {1, 2}}})).light,
              (Json{{"on", true}}));
    EXPECT_EQ(*reading(state("light.a", "on", {{"color_mode", "rgb"}, {"rgb_color", {1, "2", 3}}})).light,
              (Json{{"on", true}}));
    EXPECT_EQ(*reading(state("switch.a", "on", Json::object())).light, (Json{{"on", true}}));
    auto gone = reading(state("light.a", "unavailable", {{"brightness", 255}}));
    EXPECT_FALSE(gone.online);
    EXPECT_FALSE(gone.light);
}

TEST(HomeAssistantReadings, ClimateModesFansSwingAndPresets) {
    Json attributes{{"hvac_modes", {"off", "heat_cool", "cool"}},
                    {"temperature", nullptr},
                    {"target_temp_low", 20},
                    {"target_temp_high", 24},
                    {"current_temperature", "23.5"},
                    {"fan_modes", {"Auto", "Low", "Medium", "High"}},
                    {"fan_mode", "Medium"},
                    {"swing_modes", {"off", "vertical"}},
                    {"swing_mode", "vertical"},
                    {"preset_modes", {"none", "eco", "sleep"}},
                    {"preset_mode", "eco"}};
    auto on = reading(state("climate.a", "heat_cool", attributes));
    EXPECT_EQ(*on.ac, (Json{{"on", true},
                            {"mode", "auto"},
                            {"targetLow", 20.0},
                            {"targetHigh", 24.0},
                            {"roomTemp", 23.5},
                            {"fan", "medium"},
                            {"swing", "swing"},
                            {"swingMode", "vertical"},
                            {"preset", "eco"},
                            {"sleep", false},
                            {"eco", true}}));
    EXPECT_EQ(*on.features, (Json{{"modes", {"cool", "auto"}},
                                  {"fans", {"auto", "low", "medium", "high"}},
                                  {"power", true},
                                  {"swing", false},
                                  {"swingModes", {"off", "vertical"}},
                                  {"presets", {"none", "eco", "sleep"}},
                                  {"sleep", true},
                                  {"eco", true}}));
    attributes["temperature"] = 22;
    attributes["fan_mode"] = "Turbo";
    attributes["preset_modes"] = {"eco"};
    attributes["swing_modes"] = {"off", "on"};
    auto off = reading(state("climate.a", "off", attributes));
    EXPECT_EQ((*off.ac)["on"], false);
    EXPECT_FALSE(off.ac->contains("mode"));
    EXPECT_EQ((*off.ac)["target"], 22.0);
    EXPECT_FALSE(off.ac->contains("targetLow"));
    EXPECT_FALSE(off.ac->contains("fan"));
    EXPECT_EQ((*off.features)["swing"], true);
    EXPECT_EQ((*off.features)["eco"], false);

    EXPECT_EQ(modeTable({"off", "heat_cool", "cool"}),
              (std::map<std::string, std::string>{{"cool", "cool"}, {"auto", "heat_cool"}}));
    EXPECT_EQ(
        modeTable({"auto", "heat_cool", "fan_only", "dry", "heat"}),
        (std::map<std::string, std::string>{{"auto", "auto"}, {"fan", "fan_only"}, {"dry", "dry"}, {"heat", "heat"}}));
}

TEST(HomeAssistantReadings, SensorsReadCelsius) {
    EXPECT_NEAR(*reading(state("sensor.t", "71.6", {{"unit_of_measurement", "°F"}})).temperature, 22, 1e-9);
    EXPECT_EQ(*reading(state("sensor.t", "21.5", {{"unit_of_measurement", "°C"}})).temperature, 21.5);
    EXPECT_FALSE(reading(state("sensor.t", "unknown", Json::object())).online);
    auto text = reading(state("sensor.t", "n/a", Json::object()));
    EXPECT_TRUE(text.online);
    EXPECT_FALSE(text.temperature);
    EXPECT_FALSE(reading(state("sensor.t", "inf", Json::object())).temperature);
}

std::vector<Json> callList(const std::string& id, Json patch, Json currentState = Json::object(),
                           std::map<std::string, std::string> fans = {},
                           std::map<std::string, std::string> modes = {}) {
    std::vector<Json> list;
    for (const auto& call : calls(id, patch, currentState, fans, modes))
        list.push_back(Json{{"path", call.domain + "/" + call.service}, {"data", call.data}});
    return list;
}

Json call(const std::string& path, Json data) { return Json{{"path", path}, {"data", std::move(data)}}; }

TEST(HomeAssistantCalls, ChangesBecomeServiceCallsInOrder) {
    EXPECT_TRUE(callList("switch.a", Json::object()).empty());
    EXPECT_TRUE(callList("switch.a", {{"on", "yes"}}).empty());
    EXPECT_EQ(callList("switch.a", {{"on", true}}),
              std::vector<Json>{call("switch/turn_on", {{"entity_id", "switch.a"}})});

    EXPECT_EQ(callList("light.a", {{"on", false}, {"brightness", 0.5}}),
              std::vector<Json>{call("light/turn_off", {{"entity_id", "light.a"}})});
    EXPECT_EQ(callList("light.a", {{"on", true}}),
              std::vector<Json>{call("light/turn_on", {{"entity_id", "light.a"}})});
    EXPECT_TRUE(callList("light.a", Json::object()).empty());
    EXPECT_TRUE(callList("light.a", {{"color", "#ff800"}}).empty());
    EXPECT_EQ(callList("light.a", {{"brightness", 0.125}, {"temp", 2700.9}, {"color", " #ff8000 "}}),
              std::vector<Json>{call("light/turn_on", {{"entity_id", "light.a"},
                                                       {"brightness_pct", 13},
                                                       {"color_temp_kelvin", 2700},
                                                       {"rgb_color", {255, 128, 0}}})});
    EXPECT_EQ(callList("light.a", {{"brightness", 0.004}}),
              std::vector<Json>{call("light/turn_on", {{"entity_id", "light.a"}, {"brightness_pct", 0}})});

    std::map<std::string, std::string> modes{{"dry", "dry"}, {"heat", "heat"}};
    EXPECT_EQ(callList("climate.a", {{"on", true}}, {{"mode", "dry"}}, {}, modes),
              std::vector<Json>{call("climate/set_hvac_mode", {{"entity_id", "climate.a"}, {"hvac_mode", "dry"}})});
    // "cool" is asked for and missing: one of the entity's modes goes instead.
    auto fallback = callList("climate.a", {{"mode", 3}}, Json::object(), {}, modes);
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_TRUE(modes.count(fallback[0]["data"]["hvac_mode"].get<std::string>()));
    EXPECT_TRUE(callList("climate.a", {{"on", true}}).empty());
    EXPECT_EQ(callList("climate.a", {{"on", false}, {"target", 22}}, Json::object(), {}, modes),
              std::vector<Json>{call("climate/set_hvac_mode", {{"entity_id", "climate.a"}, {"hvac_mode", "off"}})});
    EXPECT_EQ(
        callList("climate.a", {{"on", true}, {"mode", "heat"}, {"target", 21.5}, {"fan", "low"}, {"eco", true}},
                 Json::object(), {{"low", "Low"}}, {{"heat", "heat"}}),
        (std::vector<Json>{call("climate/set_hvac_mode", {{"entity_id", "climate.a"}, {"hvac_mode", "heat"}}),
                           call("climate/set_temperature", {{"entity_id", "climate.a"}, {"temperature", 21.5}}),
                           call("climate/set_fan_mode", {{"entity_id", "climate.a"}, {"fan_mode", "Low"}}),
                           call("climate/set_preset_mode", {{"entity_id", "climate.a"}, {"preset_mode", "eco"}})}));
    EXPECT_EQ(
        callList("climate.a", {{"swing", "both"}, {"swingMode", "vertical"}, {"fan", "turbo"}}),
        (std::vector<Json>{call("climate/set_swing_mode", {{"entity_id", "climate.a"}, {"swing_mode", "on"}}),
                           call("climate/set_swing_mode", {{"entity_id", "climate.a"}, {"swing_mode", "vertical"}})}));
    EXPECT_EQ(
        callList("climate.a", {{"preset", "away"}, {"sleep", false}, {"eco", false}}),
        (std::vector<Json>{call("climate/set_preset_mode", {{"entity_id", "climate.a"}, {"preset_mode", "away"}}),
                           call("climate/set_preset_mode", {{"entity_id", "climate.a"}, {"preset_mode", "none"}}),
                           call("climate/set_preset_mode", {{"entity_id", "climate.a"}, {"preset_mode", "none"}})}));

    for (std::string other : {"sensor.a", "fan.a", "Light.a", "lights.a", "x.light"})
        EXPECT_TRUE(callList(other, {{"on", true}}).empty()) << other;
    EXPECT_EQ(callList(".light.a", {{"on", true}}).at(0)["path"], "light/turn_on");
}

TEST(HomeAssistantCalls, ABrightnessOrTemperatureWithoutAWholeNumberRefusesTheCommand) {
    EXPECT_THROW(calls("light.a", {{"brightness", 1e300}}, Json::object(), {}, {}), ServiceFailure);
    EXPECT_THROW(calls("light.a", {{"temp", 1e19}}, Json::object(), {}, {}), ServiceFailure);
    EXPECT_THROW(calls("light.a", {{"temp", std::numeric_limits<double>::quiet_NaN()}}, Json::object(), {}, {}),
                 ServiceFailure);
    try {
        calls("light.a", {{"brightness", -1e300}}, Json::object(), {}, {});
        FAIL() << "no refusal";
    } catch (const ServiceFailure& failure) {
        EXPECT_STREQ(failure.what(), kBrightnessRefused);
    }
    // Turning off needs no number.
    EXPECT_EQ(calls("light.a", {{"on", false}, {"brightness", 1e300}}, Json::object(), {}, {}).size(), 1u);
}

TEST(HomeAssistantText, Utf8PrefixCountsCharactersAndRefusesInvalidBytes) {
    EXPECT_EQ(utf8Prefix("h\u00e9llo", 2), "h\u00e9");
    EXPECT_EQ(utf8Prefix("abc", 200), "abc");
    EXPECT_EQ(utf8Prefix("", 200), "");
    EXPECT_FALSE(utf8Prefix("ab\xff", 1));
}

}  // namespace
