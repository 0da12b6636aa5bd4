/*
 * Checks the conversions between HomeKit characteristics and the app's own light and
 * air-conditioner states, mostly with tables of small cases. Identifiers first become a kind and
 * characteristic names; values keyed by those names become a state; and a patch, with the names an
 * accessory offers and their limits, becomes an ordered list of writes. The conversions take all
 * they need as arguments, so cases do not depend on each other. Most results are compared as JSON
 * text, which makes number types and the order of writes count. The last tests feed writes back
 * into the reader and try numbers that have no integer form.
 */
#include "core/integrations/applehome/homekit_mapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace brindle;
using Kind = HomeKitMapper::Kind;
using Limits = HomeKitMapper::Limits;
using Names = HomeKitMapper::Names;

namespace {

// Writes as compact JSON pairs, so a test sees integer and floating values
// apart: [["brightness",46]] is not [["brightness",46.0]].
std::string text(const HomeKitMapper::Writes& writes) {
    // The outer array keeps the order of the writes, so a test also fails when the right values
    // are sent in the wrong order.
    Json out = Json::array();
    for (const auto& w : writes) out.push_back(Json::array({w.name, w.value}));
    return out.dump();
}

// Reads a state back as a compact text with sorted keys for the same reason.
std::string text(const Json& value) { return value.dump(); }

// These sets say what an accessory offers. A case that needs a more limited accessory passes a
// shorter set, since a write for a characteristic that is not offered is left out.
const Names kFullLight{"on", "brightness", "colorTemperature", "hue", "saturation"};
const Names kHeaterCooler{"active", "targetState", "coolingThreshold", "heatingThreshold", "rotationSpeed", "swing"};

TEST(HomeKitMapperTables, ServicesAndCharacteristicsByIdentifier) {
    struct Case {
        const char* identifier;
        std::optional<Kind> kind;
    };
    // Letter case in an identifier does not matter, but the full form does: "00000043" alone
    // matches nothing. Two different services, 47 and 49, both count as outlets.
    for (const Case& c : std::vector<Case>{
             {"00000043-0000-1000-8000-0026BB765291", Kind::light},
             {"00000043-0000-1000-8000-0026bb765291", Kind::light},
             {"00000047-0000-1000-8000-0026BB765291", Kind::outlet},
             {"00000049-0000-1000-8000-0026bb765291", Kind::outlet},
             {"000000bc-0000-1000-8000-0026bb765291", Kind::heaterCooler},
             {"0000004A-0000-1000-8000-0026BB765291", Kind::thermostat},
             {"0000008A-0000-1000-8000-0026BB765291", Kind::sensor},
             {"000000B7-0000-1000-8000-0026BB765291", std::nullopt},  // Fan v2
             {"00000043", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(HomeKitMapper::kind(c.identifier), c.kind);
    }
    // Six identifiers lead to five kinds, because the outlet has two. A service added to the
    // mapper changes this number, which is a reminder to add its case above.
    EXPECT_EQ(HomeKitMapper::serviceKinds().size(), 6u);
    EXPECT_EQ(HomeKitMapper::characteristicNames().size(), 14u);
    EXPECT_EQ(HomeKitMapper::name("000000ce-0000-1000-8000-0026bb765291"), "colorTemperature");
    EXPECT_EQ(HomeKitMapper::name("00000033-0000-1000-8000-0026BB765291"), "targetHeatingCooling");
    EXPECT_EQ(HomeKitMapper::name("000000b6-0000-1000-8000-0026BB765291"), "swing");
    EXPECT_EQ(HomeKitMapper::name("00000023-0000-1000-8000-0026BB765291"), std::nullopt);  // Name

    // Each kind must survive the trip to its text form and back. Unlike identifiers, these texts
    // are matched with their exact case, so "HeaterCooler" is unknown.
    for (Kind k : {Kind::light, Kind::outlet, Kind::heaterCooler, Kind::thermostat, Kind::sensor})
        EXPECT_EQ(HomeKitMapper::kindFromRaw(HomeKitMapper::rawValue(k)), k);
    EXPECT_EQ(HomeKitMapper::rawValue(Kind::heaterCooler), "heaterCooler");
    EXPECT_EQ(HomeKitMapper::kindFromRaw("HeaterCooler"), std::nullopt);
    // An outlet is handled as a light that can only be switched, which is why the light
    // conversions below also take a kind.
    EXPECT_EQ(HomeKitMapper::device(Kind::outlet), DeviceKind::light);
    EXPECT_EQ(HomeKitMapper::device(Kind::thermostat), DeviceKind::ac);
    EXPECT_EQ(HomeKitMapper::device(Kind::heaterCooler), DeviceKind::ac);
    EXPECT_EQ(HomeKitMapper::device(Kind::sensor), DeviceKind::sensor);
}

TEST(HomeKitMapperLights, Capabilities) {
    using List = std::vector<std::string>;
    EXPECT_EQ(HomeKitMapper::capabilities({}), List{});
    // Hue without saturation is not enough for "color", and "on" adds no capability of its own.
    // The result has a fixed order, brightness, temp, color, whatever the order of the names
    // given.
    EXPECT_EQ(HomeKitMapper::capabilities({"on", "hue"}), List{});
    EXPECT_EQ(HomeKitMapper::capabilities({"saturation", "hue", "colorTemperature"}), (List{"temp", "color"}));
    EXPECT_EQ(HomeKitMapper::capabilities(kFullLight), (List{"brightness", "temp", "color"}));
}

TEST(HomeKitMapperLights, StateFromCharacteristicValues) {
    struct Case {
        const char* values;
        // When empty, the values themselves decide between white and colour. True asks for white
        // and false for colour.
        std::optional<bool> whiteMode;
        const char* expected;
    };
    // Brightness is a percentage turned into a fraction and kept within 0.05 and 1. Colour
    // temperature is 1,000,000 divided by the mired value, kept within 2200 and 6500: 250 gives
    // 4000, while 500 gives 2000 and is raised to 2200. White sets "color" to null so that an
    // earlier colour is cleared. From a saturation of 15 upwards the lamp counts as coloured: hue
    // 200 at 15 gives #d9f2ff.
    for (const Case& c : std::vector<Case>{
             {R"({"on": true, "brightness": 0})", {}, R"({"brightness":0.05,"on":true})"},
             {R"({"on": 0, "brightness": 100})", {}, R"({"brightness":1.0,"on":false})"},
             {R"({"on": 1, "brightness": 150})", {}, R"({"brightness":1.0,"on":true})"},
             {R"({"on": "1", "brightness": "50"})", {}, R"({"brightness":0.5,"on":true})"},
             {R"({"on": null})", {}, R"({})"},
             {R"({"colorTemperature": 500})", {}, R"({"color":null,"temp":2200.0})"},
             {R"({"colorTemperature": 140})", {}, R"({"color":null,"temp":6500.0})"},
             {R"({"colorTemperature": 250})", {}, R"({"color":null,"temp":4000.0})"},
             // Both present: the saturation decides.
             {R"({"colorTemperature": 250, "hue": 200, "saturation": 14.9})", {}, R"({"color":null,"temp":4000.0})"},
             {R"({"colorTemperature": 250, "hue": 200, "saturation": 15})", {}, R"({"color":"#d9f2ff"})"},
             {R"({"hue": 0, "saturation": 100})", {}, R"({"color":"#ff0000"})"},
             {R"({"hue": 120})", {}, R"({})"},
             // An explicit mode wins, but white needs a colour temperature.
             {R"({"colorTemperature": 250, "hue": 0, "saturation": 100})", true, R"({"color":null,"temp":4000.0})"},
             {R"({"colorTemperature": 250, "hue": 0, "saturation": 5})", false, R"({"color":"#fff2f2"})"},
             {R"({"hue": 240, "saturation": 50})", true, R"({"color":"#8080ff"})"},
         }) {
        SCOPED_TRACE(c.values);
        // Comparing texts also checks that absent or unusable values add no key, which a lookup of
        // single keys would miss.
        EXPECT_EQ(text(HomeKitMapper::lightState(Json::parse(c.values), c.whiteMode)), c.expected);
    }
}

TEST(HomeKitMapperLights, WritesForAPatch) {
    struct Case {
        const char* what;
        const char* patch;
        Kind kind;
        Names has;
        // A characteristic without an entry here is written unclamped. The bounds are in the
        // characteristic's own unit, such as percent or mired, not in the app's.
        Limits limits;
        const char* expected;
    };
    // Values are converted, then clamped, and brightness and temperature end as integers: 0.456
    // becomes 45.6 and is sent as 46, and 2700 K is 370.4 mired, sent as 370. Hue and saturation
    // keep one decimal: #336699 gives 210.0 and 66.7. A patch is read more strictly than a state:
    // the text "0.5" is ignored here, whereas "50" is accepted as a reported brightness.
    for (const Case& c : std::vector<Case>{
             {"outlet writes only on",
              R"({"on": true, "brightness": 0.5})",
              Kind::outlet,
              kFullLight,
              {},
              R"([["on",true]])"},
             {"brightness rounded and clamped",
              R"({"brightness": 0.456})",
              Kind::light,
              kFullLight,
              {{"brightness", {1, 100}}},
              R"([["brightness",46]])"},
             {"brightness under the lower limit",
              R"({"brightness": 0.001})",
              Kind::light,
              kFullLight,
              {{"brightness", {1, 100}}},
              R"([["brightness",1]])"},
             {"brightness given as text", R"({"brightness": "0.5"})", Kind::light, kFullLight, {}, R"([])"},
             {"brightness not offered", R"({"brightness": 0.5})", Kind::light, {"on"}, {}, R"([])"},
             {"temperature in mired",
              R"({"temp": 2700.0})",
              Kind::light,
              kFullLight,
              {},
              R"([["colorTemperature",370]])"},
             {"temperature clamped",
              R"({"temp": 2000.0})",
              Kind::light,
              kFullLight,
              {{"colorTemperature", {140, 450}}},
              R"([["colorTemperature",450]])"},
             {"on text is not a truth value", R"({"on": "true"})", Kind::light, kFullLight, {}, R"([])"},
             {"order: on, brightness, temperature, colour",
              R"({"color": "#336699", "temp": 6500.0, "brightness": 1.0, "on": false})",
              Kind::light,
              kFullLight,
              {},
              R"([["on",false],["brightness",100],["colorTemperature",154],["hue",210.0],["saturation",66.7]])"},
             {"colour needs only hue offered",
              R"({"color": "#ff00ff"})",
              Kind::light,
              {"hue"},
              {},
              R"([["hue",300.0],["saturation",100.0]])"},
             {"colour that is not a colour", R"({"color": "purple"})", Kind::light, kFullLight, {}, R"([])"},
             {"colour hue not offered", R"({"color": "#ff0000"})", Kind::light, {"saturation"}, {}, R"([])"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text(HomeKitMapper::lightWrites(Json::parse(c.patch), c.kind, c.has, c.limits)), c.expected);
    }
}

TEST(HomeKitMapperClimate, StateFromCharacteristicValues) {
    struct Case {
        const char* values;
        Kind kind;
        const char* expected;
    };
    // A thermostat's single value holds both power and mode: 0 is off, an unknown 7 is on without
    // a mode, and 1.9 is cut to 1, heat. A heater-cooler falls back to "cool" and reports "on"
    // only when "active" is there. In auto its target is the middle of both thresholds, so 25 and
    // 20 give 22.5, rounded to 23. Fan speeds up to 34 are low, up to 67 medium, and above that
    // high. Room temperature keeps one decimal, with halves rounded away from zero: -3.25 gives
    // -3.3.
    for (const Case& c : std::vector<Case>{
             {R"({"targetHeatingCooling": 0, "targetTemperature": 21.5})", Kind::thermostat,
              R"({"on":false,"target":22.0})"},
             {R"({"targetHeatingCooling": 3, "currentTemperature": 21.44})", Kind::thermostat,
              R"({"mode":"auto","on":true,"roomTemp":21.4})"},
             {R"({"targetHeatingCooling": 1.9})", Kind::thermostat, R"({"mode":"heat","on":true})"},
             {R"({"targetHeatingCooling": 7})", Kind::thermostat, R"({"on":true})"},
             {R"({"rotationSpeed": 100, "active": 1})", Kind::thermostat, R"({"on":false})"},
             {R"({})", Kind::heaterCooler, R"({"mode":"cool"})"},
             {R"({"targetState": 5, "active": 1})", Kind::heaterCooler, R"({"mode":"cool","on":true})"},
             {R"({"targetState": 0, "coolingThreshold": 25, "heatingThreshold": 20})", Kind::heaterCooler,
              R"({"mode":"auto","target":23.0})"},
             {R"({"targetState": 0, "heatingThreshold": 20.4})", Kind::heaterCooler,
              R"({"mode":"auto","target":20.0})"},
             {R"({"targetState": 1, "coolingThreshold": 25, "heatingThreshold": 20})", Kind::heaterCooler,
              R"({"mode":"heat","target":20.0})"},
             {R"({"targetState": 1, "coolingThreshold": 25})", Kind::heaterCooler, R"({"mode":"heat","target":25.0})"},
             {R"({"targetState": 2, "coolingThreshold": 24.5, "heatingThreshold": 20})", Kind::heaterCooler,
              R"({"mode":"cool","target":25.0})"},
             {R"({"active": false, "rotationSpeed": 34, "swing": 1})", Kind::heaterCooler,
              R"({"fan":"low","mode":"cool","on":false,"swing":"swing"})"},
             {R"({"active": true, "rotationSpeed": 34.5, "swing": 0})", Kind::heaterCooler,
              R"({"fan":"medium","mode":"cool","on":true,"swing":"off"})"},
             {R"({"active": 2, "rotationSpeed": 67})", Kind::heaterCooler,
              R"({"fan":"medium","mode":"cool","on":false})"},
             {R"({"rotationSpeed": 68})", Kind::heaterCooler, R"({"fan":"high","mode":"cool"})"},
             // A sensor or anything else is read as a heater-cooler.
             {R"({"currentTemperature": -3.25})", Kind::sensor, R"({"mode":"cool","roomTemp":-3.3})"},
         }) {
        SCOPED_TRACE(c.values);
        EXPECT_EQ(text(HomeKitMapper::acState(Json::parse(c.values), c.kind)), c.expected);
    }
}

TEST(HomeKitMapperClimate, Features) {
    // The list holds the raw values the accessory accepts, here 1 for heat and 2 for cool. The
    // modes still come out in the fixed order, cool before heat. Fans and swing depend on the
    // offered names instead.
    EXPECT_EQ(text(HomeKitMapper::acFeatures(Kind::heaterCooler, kHeaterCooler, std::vector<int>{1, 2})),
              R"({"eco":false,"fans":["low","medium","high"],"modes":["cool","heat"],"sleep":false,"swing":true})");
    // No list at all means the accessory sets no restriction, so all three modes are offered. The
    // empty list checked last is different: it allows no mode.
    EXPECT_EQ(text(HomeKitMapper::acFeatures(Kind::thermostat, {"targetTemperature"}, std::nullopt)),
              R"({"eco":false,"fans":[],"modes":["cool","heat","auto"],"sleep":false,"swing":false})");
    // 0 is auto for a heater-cooler but off for a thermostat.
    EXPECT_EQ(HomeKitMapper::acFeatures(Kind::heaterCooler, {}, std::vector<int>{0})["modes"], Json({"auto"}));
    // Off is not a mode, so of 0 and 3 only the 3 adds an entry.
    EXPECT_EQ(HomeKitMapper::acFeatures(Kind::thermostat, {}, std::vector<int>{0, 3})["modes"], Json({"auto"}));
    EXPECT_EQ(HomeKitMapper::acFeatures(Kind::heaterCooler, {}, std::vector<int>{})["modes"], Json::array());
}

TEST(HomeKitMapperClimate, WritesForAPatch) {
    struct Case {
        const char* what;
        const char* patch;
        // The last known state fills in what the patch leaves out, such as the mode that a
        // thermostat needs when it is only switched on.
        const char* state;
        Kind kind;
        Names has;
        Limits limits;
        const char* expected;
    };
    // A thermostat has no separate power characteristic. Switching it on therefore has to write a
    // mode, and cool, 2, is used when neither the patch nor the state has one.
    const Names thermostat{"targetHeatingCooling", "targetTemperature"};
    // Off on a thermostat drops the rest of the patch, because a mode written after it would
    // switch the device on again. On a heater-cooler the target goes to the threshold of the mode
    // in force. Auto spreads it by one degree each way, so 24 becomes 23 and 25. A mode change
    // sends the state's target again because the new mode reads another threshold: from cool to
    // heat, 22 has to reach "heatingThreshold". Targets are clamped but not rounded, and 21.25 is
    // sent as it is.
    for (const Case& c : std::vector<Case>{
             {"thermostat off",
              R"({"on": false, "target": 20.0, "mode": "heat"})",
              "{}",
              Kind::thermostat,
              thermostat,
              {},
              R"([["targetHeatingCooling",0]])"},
             {"thermostat on, no mode anywhere",
              R"({"on": true})",
              "{}",
              Kind::thermostat,
              thermostat,
              {},
              R"([["targetHeatingCooling",2]])"},
             {"thermostat on keeps the state's mode",
              R"({"on": true})",
              R"({"mode": "auto"})",
              Kind::thermostat,
              thermostat,
              {},
              R"([["targetHeatingCooling",3]])"},
             {"thermostat mode it has no value for",
              R"({"mode": "dry", "target": 35.5})",
              "{}",
              Kind::thermostat,
              thermostat,
              {{"targetTemperature", {10, 30}}},
              R"([["targetTemperature",30.0]])"},
             {"thermostat target alone",
              R"({"target": 21.25})",
              R"({"mode": "heat"})",
              Kind::thermostat,
              thermostat,
              {},
              R"([["targetTemperature",21.25]])"},
             {"heater-cooler auto with both thresholds",
              R"({"mode": "auto", "target": 24.0})",
              "{}",
              Kind::heaterCooler,
              kHeaterCooler,
              {},
              R"([["targetState",0],["heatingThreshold",23.0],["coolingThreshold",25.0]])"},
             {"auto writes only the thresholds offered",
              R"({"target": 24.0})",
              R"({"mode": "auto"})",
              Kind::heaterCooler,
              {"coolingThreshold"},
              {},
              R"([["coolingThreshold",25.0]])"},
             {"mode change re-sends the state's target",
              R"({"mode": "heat"})",
              R"({"target": 22.0, "mode": "cool"})",
              Kind::heaterCooler,
              kHeaterCooler,
              {},
              R"([["targetState",1],["heatingThreshold",22.0]])"},
             {"no mode change: the state's target stays",
              R"({"on": true})",
              R"({"target": 22.0})",
              Kind::heaterCooler,
              kHeaterCooler,
              {},
              R"([["active",1]])"},
             {"mode null still counts as a change",
              R"({"mode": null})",
              R"({"target": 19.0})",
              Kind::heaterCooler,
              kHeaterCooler,
              {},
              R"([["targetState",2],["coolingThreshold",19.0]])"},
             {"cool target clamped",
              R"({"on": false, "target": 40.0})",
              "{}",
              Kind::heaterCooler,
              kHeaterCooler,
              {{"coolingThreshold", {10, 35}}},
              R"([["active",0],["coolingThreshold",35.0]])"},
             {"fan turbo",
              R"({"fan": "turbo"})",
              "{}",
              Kind::heaterCooler,
              kHeaterCooler,
              {},
              R"([["rotationSpeed",100.0]])"},
             {"fan quiet",
              R"({"fan": "quiet"})",
              "{}",
              Kind::heaterCooler,
              kHeaterCooler,
              {},
              R"([["rotationSpeed",66.0]])"},
             {"fan limited",
              R"({"fan": "high"})",
              "{}",
              Kind::heaterCooler,
              kHeaterCooler,
              {{"rotationSpeed", {0, 50}}},
              R"([["rotationSpeed",50.0]])"},
             {"fan not offered", R"({"fan": "low"})", "{}", Kind::heaterCooler, {"active"}, {}, R"([])"},
             {"swing",
              R"({"swing": "vertical", "fan": "low"})",
              "{}",
              Kind::heaterCooler,
              kHeaterCooler,
              {},
              R"([["rotationSpeed",33.0],["swing",1]])"},
             {"swing off", R"({"swing": "off"})", "{}", Kind::heaterCooler, kHeaterCooler, {}, R"([["swing",0]])"},
             {"target as text is ignored", R"({"target": "24"})", "{}", Kind::heaterCooler, kHeaterCooler, {}, R"([])"},
         }) {
        SCOPED_TRACE(c.what);
        // The patch and the state are separate arguments, as only keys in the patch cause a write
        // of their own. A target found only in the state is sent when the mode changes and
        // otherwise stays where it is.
        EXPECT_EQ(text(HomeKitMapper::acWrites(Json::parse(c.patch), Json::parse(c.state), c.kind, c.has, c.limits)),
                  c.expected);
    }
}

TEST(HomeKitMapperClimate, WritesReadBackAsTheSameValues) {
    // "turbo" and "quiet" are left out because they do not read back as themselves: they are
    // written as 100 and 66, which the reader calls high and medium.
    for (const char* fan : {"low", "medium", "high"}) {
        auto writes =
            HomeKitMapper::acWrites(Json{{"fan", fan}}, Json::object(), Kind::heaterCooler, kHeaterCooler, {});
        // The assertion stops the test before the first element is used, in case a fan name gives
        // no write.
        ASSERT_EQ(writes.size(), 1u);
        Json values = Json::object();
        values[writes[0].name] = writes[0].value;
        EXPECT_EQ(HomeKitMapper::acState(values, Kind::heaterCooler)["fan"], fan);
    }
    // The spread of one degree each way has to cancel out when read: 23 is written as 22 and 24,
    // whose middle is 23 again. Whole degrees are used because the reader rounds the target.
    for (double target : {18.0, 23.0, 26.0}) {
        Json values = Json{{"targetState", 0}};
        for (const auto& w : HomeKitMapper::acWrites(Json{{"mode", "auto"}, {"target", target}}, Json::object(),
                                                     Kind::heaterCooler, kHeaterCooler, {}))
            values[w.name] = w.value;
        EXPECT_EQ(HomeKitMapper::acState(values, Kind::heaterCooler)["target"], target);
        EXPECT_EQ(HomeKitMapper::acState(values, Kind::heaterCooler)["mode"], "auto");
    }
}

// Values that have no integer form (not finite, or past the integer range)
// count as absent instead of being converted.
TEST(HomeKitMapperNumbers, NumbersWithoutAnIntegerFormCountAsAbsent) {
    // Neither value can be written in JSON text, so the cases below build their objects directly
    // instead of parsing them as the tables do.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The results are the same as for an empty object of each kind: a thermostat is off and a
    // heater-cooler is in cool mode.
    EXPECT_EQ(text(HomeKitMapper::acState(Json{{"targetHeatingCooling", 1e300}}, Kind::thermostat)), R"({"on":false})");
    EXPECT_EQ(text(HomeKitMapper::acState(Json{{"targetState", -1e300}}, Kind::heaterCooler)), R"({"mode":"cool"})");
    // Numbers given as text take the same path. "1e999" is beyond the range of a double, and "nan"
    // is no usable temperature, so no "roomTemp" appears.
    EXPECT_EQ(
        text(HomeKitMapper::acState(Json{{"targetState", "1e999"}, {"currentTemperature", "nan"}}, Kind::heaterCooler)),
        R"({"mode":"cool"})");
    // An infinite colour temperature must not count as present. Otherwise the lamp would be taken
    // as white and "color" would be set to null.
    EXPECT_EQ(text(HomeKitMapper::lightState(Json{{"brightness", nan}, {"colorTemperature", inf}})), R"({})");

    EXPECT_EQ(text(HomeKitMapper::lightWrites(Json{{"brightness", 1e300}, {"temp", nan}}, Kind::light, kFullLight, {})),
              R"([])");
    // With a limit the same brightness is sent as 100, while without one it was dropped just
    // above. Clamping therefore comes before the check for an integer form.
    EXPECT_EQ(text(HomeKitMapper::lightWrites(Json{{"brightness", 1e300}}, Kind::light, kFullLight,
                                              {{"brightness", {0, 100}}})),
              R"([["brightness",100]])");
    // Dividing by infinity gives 0, which has an integer form. The temperature itself has to be
    // checked before it is converted to mired.
    EXPECT_EQ(text(HomeKitMapper::lightWrites(Json{{"temp", inf}}, Kind::light, kFullLight, {})), R"([])");
    // The mode change would send a target again, but neither the patch nor the state has a usable
    // one. The mode is still written, so one bad number does not cancel the rest of the patch.
    EXPECT_EQ(text(HomeKitMapper::acWrites(Json{{"target", nan}, {"mode", "heat"}}, Json{{"target", inf}},
                                           Kind::heaterCooler, kHeaterCooler, {})),
              R"([["targetState",1]])");
    EXPECT_EQ(text(HomeKitMapper::acWrites(Json{{"target", inf}}, Json::object(), Kind::thermostat,
                                           {"targetTemperature"}, {})),
              R"([])");
}

}  // namespace
