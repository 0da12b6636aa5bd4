/*
 * Translates between Apple Home characteristics and the application's light and air conditioner
 * records. The UUID tables turn service and characteristic types into kinds and short names; those
 * names are the keys that the state functions read and the write functions emit. Reading turns a
 * set of values into a state, writing turns a patch into an ordered list of name and value pairs,
 * with numeric settings fitted to the accessory's limits where these are applied. Nothing is kept
 * between calls except constant tables, and input that cannot be read is left out or given a
 * default rather than raising an error.
 */
#include "core/integrations/applehome/homekit_mapper.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "core/devices/conversions.h"

namespace brindle {
namespace {

using Kind = HomeKitMapper::Kind;

// The UUID tables are written in capitals, so types are raised to capitals before lookup and match
// in either case.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The whole part of a finite value inside the integer range; anything else
// has no integer form and counts as absent.
std::optional<std::int64_t> wholePart(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    double whole = std::trunc(value);
    // Casting a double outside the integer range is undefined. The upper test includes equality
    // because 2^63 is exact as a double but one more than the largest integer, while -2^63 itself
    // still fits.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// A name without limits passes unchanged. With limits of 16 to 30, a value of 31 becomes 30.
// Should the limits be reversed, the lower one wins, where std::clamp would be undefined.
double clampTo(const HomeKitMapper::Limits& limits, const std::string& name, double value) {
    auto it = limits.find(name);
    if (it == limits.end()) return value;
    return std::max(it->second.lower, std::min(it->second.upper, value));
}

bool offers(const HomeKitMapper::Names& has, const char* name) { return has.count(name) != 0; }

// A characteristic value read as an integer by dropping its fraction.
std::optional<std::int64_t> wholeValue(const Json& values, std::string_view key) {
    // For example, 2.9 reads as 2.
    auto value = json::readDouble(values, key);
    return value ? wholePart(*value) : std::nullopt;
}

std::optional<std::string> modeName(const std::map<int, std::string>& table, std::int64_t value) {
    // The range is checked before narrowing to int; otherwise a value such as 4294967297 could
    // wrap to 1 and pass for a real mode.
    if (value < 0 || value > 0xffff) return std::nullopt;
    auto it = table.find(static_cast<int>(value));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// The reverse lookup, by scanning. Names are unique within each mode table, so there is at most
// one match; a mode the table lacks, such as "dry", gives nothing.
std::optional<int> modeValue(const std::map<int, std::string>& table, const std::string& name) {
    for (const auto& [value, mode] : table)
        if (mode == name) return value;
    return std::nullopt;
}

// A patch or state member taken strictly: any finite JSON number. JSON has one
// number type, so a whole number written without a fraction counts too; text
// and truth values do not.
std::optional<double> strictNumber(const Json& object, std::string_view key) { return json::number(object, key); }

// Rounds, clamps and writes a value that the accessory takes as an integer.
void writeWhole(HomeKitMapper::Writes& writes, const HomeKitMapper::Limits& limits, const std::string& name,
                double value) {
    // Rounding has to come before wholePart, which would drop the fraction: a brightness of 45.6
    // is written as 46, not 45. A result with no integer form writes nothing.
    if (auto whole = wholePart(clampTo(limits, name, std::round(value)))) writes.push_back({name, *whole});
}

}  // namespace

// These texts are what kindFromRaw reads back, so changing one makes values saved under the old
// text unreadable. The return after the switch serves values outside the enumeration.
std::string HomeKitMapper::rawValue(Kind kind) {
    switch (kind) {
        case Kind::light: return "light";
        case Kind::outlet: return "outlet";
        case Kind::heaterCooler: return "heaterCooler";
        case Kind::thermostat: return "thermostat";
        case Kind::sensor: return "sensor";
    }
    return "light";
}

std::optional<HomeKitMapper::Kind> HomeKitMapper::kindFromRaw(std::string_view raw) {
    // Compares through rawValue, so both directions share one spelling. A new kind has to be added
    // to this list as well, or its text will not be recognised. The comparison is case-sensitive.
    for (Kind kind : {Kind::light, Kind::outlet, Kind::heaterCooler, Kind::thermostat, Kind::sensor})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

// Outlets and switches become lights, of which lightWrites then sets nothing but the power. Both
// climate kinds become air conditioners.
DeviceKind HomeKitMapper::device(Kind kind) {
    switch (kind) {
        case Kind::light:
        case Kind::outlet: return DeviceKind::light;
        case Kind::heaterCooler:
        case Kind::thermostat: return DeviceKind::ac;
        case Kind::sensor: return DeviceKind::sensor;
    }
    return DeviceKind::light;
}

// Keys must be in capitals and in the full 128-bit form, since kind() changes nothing but the case
// before looking up.
const std::map<std::string, Kind>& HomeKitMapper::serviceKinds() {
    static const std::map<std::string, Kind> table{
        {"00000043-0000-1000-8000-0026BB765291", Kind::light},         // Lightbulb
        {"00000047-0000-1000-8000-0026BB765291", Kind::outlet},        // Outlet
        {"00000049-0000-1000-8000-0026BB765291", Kind::outlet},        // Switch
        {"000000BC-0000-1000-8000-0026BB765291", Kind::heaterCooler},  // Heater Cooler
        {"0000004A-0000-1000-8000-0026BB765291", Kind::thermostat},    // Thermostat
        {"0000008A-0000-1000-8000-0026BB765291", Kind::sensor},        // Temperature Sensor
    };
    return table;
}

// The names on the right are a contract with the functions below: renaming one here without
// changing them makes that characteristic silently disappear from states and writes.
const std::map<std::string, std::string>& HomeKitMapper::characteristicNames() {
    static const std::map<std::string, std::string> table{
        {"00000025-0000-1000-8000-0026BB765291", "on"},
        {"00000008-0000-1000-8000-0026BB765291", "brightness"},
        {"000000CE-0000-1000-8000-0026BB765291", "colorTemperature"},
        {"00000013-0000-1000-8000-0026BB765291", "hue"},
        {"0000002F-0000-1000-8000-0026BB765291", "saturation"},
        {"000000B0-0000-1000-8000-0026BB765291", "active"},
        {"000000B2-0000-1000-8000-0026BB765291", "targetState"},
        {"00000033-0000-1000-8000-0026BB765291", "targetHeatingCooling"},
        {"0000000D-0000-1000-8000-0026BB765291", "coolingThreshold"},
        {"00000012-0000-1000-8000-0026BB765291", "heatingThreshold"},
        {"00000029-0000-1000-8000-0026BB765291", "rotationSpeed"},
        {"000000B6-0000-1000-8000-0026BB765291", "swing"},
        {"00000011-0000-1000-8000-0026BB765291", "currentTemperature"},
        {"00000035-0000-1000-8000-0026BB765291", "targetTemperature"},
    };
    return table;
}

// Here 0 is a running mode, auto, whereas for a thermostat 0 means off; the two tables cannot be
// merged.
const std::map<int, std::string>& HomeKitMapper::heaterCoolerModes() {
    static const std::map<int, std::string> table{{0, "auto"}, {1, "heat"}, {2, "cool"}};
    return table;
}

// 0 is left out because it means off and is no mode; acState and acWrites handle it themselves.
const std::map<int, std::string>& HomeKitMapper::thermostatModes() {
    static const std::map<int, std::string> table{{1, "heat"}, {2, "cool"}, {3, "auto"}};
    return table;
}

std::optional<Kind> HomeKitMapper::kind(std::string_view serviceType) {
    const auto& table = serviceKinds();
    auto it = table.find(upper(serviceType));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> HomeKitMapper::name(std::string_view characteristicType) {
    const auto& table = characteristicNames();
    auto it = table.find(upper(characteristicType));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Colour needs both hue and saturation, just as lightState needs both to report one.
std::vector<std::string> HomeKitMapper::capabilities(const Names& has) {
    std::vector<std::string> out;
    if (offers(has, "brightness")) out.push_back("brightness");
    if (offers(has, "colorTemperature")) out.push_back("temp");
    if (offers(has, "hue") && offers(has, "saturation")) out.push_back("color");
    return out;
}

Json HomeKitMapper::lightState(const Json& values, std::optional<bool> whiteMode) {
    Json state = Json::object();
    // The power value may be a truth value or a number, where anything but 0 is on. If neither can
    // be read, the state has no "on" at all.
    if (auto on = json::truth(values, "on")) {
        state["on"] = *on;
    } else if (auto number = json::readDouble(values, "on")) {
        state["on"] = *number != 0;
    }
    // Percent becomes a fraction held between 0.05 and 1: 50 gives 0.5, and 0 gives 0.05, so a
    // reported brightness is never zero.
    if (auto brightness = json::readDouble(values, "brightness"))
        state["brightness"] = std::max(0.05, std::min(1.0, *brightness / 100));

    auto mired = json::readDouble(values, "colorTemperature");
    auto hue = json::readDouble(values, "hue");
    auto saturation = json::readDouble(values, "saturation");
    bool hasColor = hue && saturation;
    bool white;
    // The caller's knowledge of the mode comes first. Without it, a lamp reporting both a colour
    // temperature and a colour counts as white below 15 percent saturation: 10 is white, 40 is
    // coloured. With just one of the two, that one decides.
    if (whiteMode) {
        white = *whiteMode;
    } else if (mired && hasColor) {
        white = *saturation < 15;
    } else {
        white = mired.has_value();
    }
    if (white && mired) {
        // The temperature is held to 2200 to 6500 K, so 100 mired, which is 10000 K, is reported
        // as 6500. The explicit null below states that there is no colour, which a missing member
        // would not.
        state["temp"] = std::clamp(std::round(ColorMath::kelvin(*mired)), 2200.0, 6500.0);
        state["color"] = nullptr;
    } else if (hasColor) {
        // Also reached when the lamp is said to be white but reports no colour temperature; its
        // colour is then the best information available.
        state["color"] = ColorMath::hexFromHue(*hue, *saturation / 100);
    }
    return state;
}

HomeKitMapper::Writes HomeKitMapper::lightWrites(const Json& patch, Kind kind, const Names& has, const Limits& limits) {
    Writes writes;
    // Power goes first in the list, and for an outlet it is the only write.
    if (auto on = json::truth(patch, "on")) writes.push_back({"on", *on});
    if (kind != Kind::light) return writes;

    if (auto brightness = strictNumber(patch, "brightness"); brightness && offers(has, "brightness"))
        writeWhole(writes, limits, "brightness", *brightness * 100);
    // The limits apply after the conversion, so they must be in mired. The scale is inverted: a
    // higher kelvin value gives a lower number.
    if (auto kelvin = strictNumber(patch, "temp"); kelvin && offers(has, "colorTemperature"))
        writeWhole(writes, limits, "colorTemperature", ColorMath::mired(*kelvin));
    if (auto color = json::text(patch, "color"); color && offers(has, "hue")) {
        // A text that is not a readable colour adds no writes. Hue and saturation keep one
        // decimal: a saturation of 0.4567 is written as 45.7 percent.
        if (auto hsv = ColorMath::hsv(*color)) {
            writes.push_back({"hue", std::round(hsv->h * 10) / 10});
            writes.push_back({"saturation", std::round(hsv->s * 1000) / 10});
        }
    }
    return writes;
}

Json HomeKitMapper::acState(const Json& values, Kind kind) {
    Json state = Json::object();
    // Kept to a tenth of a degree, so 21.46 becomes 21.5, while set-points below are rounded to
    // whole degrees.
    if (auto room = json::readDouble(values, "currentTemperature")) state["roomTemp"] = std::round(*room * 10) / 10;

    if (kind == Kind::thermostat) {
        // One characteristic carries both power and mode. 3 gives on with "auto"; 0 or no value
        // gives off without a mode, leaving the caller without a mode to show.
        std::int64_t target = wholeValue(values, "targetHeatingCooling").value_or(0);
        state["on"] = target != 0;
        if (auto mode = modeName(thermostatModes(), target)) state["mode"] = *mode;
        if (auto temperature = json::readDouble(values, "targetTemperature"))
            state["target"] = std::round(*temperature);
        return state;
    }

    std::optional<double> active = json::readDouble(values, "active");
    if (!active) {
        if (auto flag = json::truth(values, "active")) active = *flag ? 1.0 : 0.0;
    }
    // Exactly 1 is on. If the value cannot be read as a number or a truth value, "on" is left out
    // rather than reported as off.
    if (active) state["on"] = *active == 1;

    // A missing target state counts as 2, and an unknown number such as 7 also ends as "cool", so
    // unlike a thermostat this kind has a mode in every state.
    std::int64_t targetState = wholeValue(values, "targetState").value_or(2);
    std::string mode = modeName(heaterCoolerModes(), targetState).value_or("cool");
    state["mode"] = mode;

    auto cooling = json::readDouble(values, "coolingThreshold");
    auto heating = json::readDouble(values, "heatingThreshold");
    std::optional<double> target;
    // The threshold belonging to the mode is preferred and the other one is the fallback. Auto
    // takes the midpoint: heating 23 and cooling 25 give 24, undoing the one-degree spread
    // acWrites applies.
    if (mode == "heat") {
        target = heating ? heating : cooling;
    } else if (mode == "auto") {
        target = cooling && heating ? std::optional<double>((*cooling + *heating) / 2) : cooling ? cooling : heating;
    } else {
        target = cooling ? cooling : heating;
    }
    if (target) state["target"] = std::round(*target);

    // The bounds lie one above the 33 and 66 that acWrites sends, so those steps read back as low
    // and medium. Turbo is sent as 100 and reads back as "high".
    if (auto speed = json::readDouble(values, "rotationSpeed"))
        state["fan"] = *speed <= 34 ? "low" : *speed <= 67 ? "medium" : "high";
    if (auto swing = json::readDouble(values, "swing")) state["swing"] = *swing == 1 ? "swing" : "off";
    return state;
}

Json HomeKitMapper::acFeatures(Kind kind, const Names& has, const std::optional<std::vector<int>>& validModes) {
    const auto& table = kind == Kind::thermostat ? thermostatModes() : heaterCoolerModes();
    auto valid = [&](int value) {
        // The accessory's own list, when known, replaces the table as the test. A thermostat
        // listing 0 and 1 offers just "heat", since 0 has no mode name.
        if (!validModes) return table.count(value) != 0;
        return std::find(validModes->begin(), validModes->end(), value) != validModes->end();
    };
    Json modes = Json::array();
    // This loop fixes the order of the modes, which would otherwise follow the numeric order of
    // each table.
    for (const char* mode : {"cool", "heat", "auto"}) {
        auto value = modeValue(table, mode);
        if (value && valid(*value)) modes.push_back(mode);
    }
    Json features = Json::object();
    features["modes"] = std::move(modes);
    features["fans"] = offers(has, "rotationSpeed") ? Json{"low", "medium", "high"} : Json::array();
    features["swing"] = offers(has, "swing");
    // No characteristic in the table stands for sleep or eco, so both are reported as absent.
    features["sleep"] = false;
    features["eco"] = false;
    return features;
}

HomeKitMapper::Writes HomeKitMapper::acWrites(const Json& patch, const Json& state, Kind kind, const Names& has,
                                              const Limits& limits) {
    Writes writes;
    // The mode is needed even when the patch does not change it, because it decides which
    // threshold a new target goes to. The patch comes before the state, and "cool" is the last
    // resort.
    std::string mode = json::text(patch, "mode").value_or(json::text(state, "mode").value_or("cool"));
    bool modeChange = json::member(patch, "mode") != nullptr;
    auto on = json::truth(patch, "on");

    if (kind == Kind::thermostat) {
        // An absent "on" equals neither false nor true, so this branch needs an explicit false.
        // Off is a value of the mode characteristic and is sent alone: {"on": false, "target": 22}
        // writes just the 0.
        if (on == false) return {{"targetHeatingCooling", std::int64_t{0}}};
        // Switching on means writing a mode again, since off replaced it: with "heat" in the
        // state, {"on": true} writes 1. A mode change without "on" takes the same path and so
        // starts a thermostat that was off.
        if (on == true || modeChange) {
            if (auto value = modeValue(thermostatModes(), mode))
                writes.push_back({"targetHeatingCooling", std::int64_t{*value}});
        }
        if (auto target = strictNumber(patch, "target"))
            writes.push_back({"targetTemperature", clampTo(limits, "targetTemperature", *target)});
        return writes;
    }

    // Power has a characteristic of its own here, so switching off does not hold back the other
    // settings in the patch.
    if (on) writes.push_back({"active", std::int64_t{*on ? 1 : 0}});
    if (modeChange) {
        if (auto value = modeValue(heaterCoolerModes(), mode)) writes.push_back({"targetState", std::int64_t{*value}});
    }
    std::optional<double> target = strictNumber(patch, "target");
    // Each mode has its own threshold, so the known target is sent again after a mode change. With
    // a target of 22, {"mode": "heat"} writes target state 1 and then a heating threshold of 22.
    if (!target && modeChange) target = strictNumber(state, "target");
    if (target) {
        auto write = [&](const char* name, double value) { writes.push_back({name, clampTo(limits, name, value)}); };
        if (mode == "heat") {
            write("heatingThreshold", *target);
        } else if (mode == "auto") {
            // Auto works between two thresholds, so a target of 24 becomes heating 23 and cooling
            // 25, each clamped on its own and sent only if the accessory has it.
            if (offers(has, "heatingThreshold")) write("heatingThreshold", *target - 1);
            if (offers(has, "coolingThreshold")) write("coolingThreshold", *target + 1);
        } else {
            write("coolingThreshold", *target);
        }
    }
    if (auto fan = json::text(patch, "fan"); fan && offers(has, "rotationSpeed")) {
        // Named steps become percentages. Turbo shares 100 with high, and a name not listed here,
        // such as "auto", gets the middle step of 66.
        double speed = *fan == "low" ? 33 : *fan == "medium" ? 66 : (*fan == "high" || *fan == "turbo") ? 100 : 66;
        writes.push_back({"rotationSpeed", clampTo(limits, "rotationSpeed", speed)});
    }
    // Any text other than "off" switches the swing on.
    if (auto swing = json::text(patch, "swing"); swing && offers(has, "swing"))
        writes.push_back({"swing", std::int64_t{*swing == "off" ? 0 : 1}});
    return writes;
}

}  // namespace brindle
