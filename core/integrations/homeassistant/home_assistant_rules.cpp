/*
 * Translates between Home Assistant entity states and the device model. device() turns an entity
 * into a listed device, reading() turns its state into current values, and calls() goes the other
 * way, from a patch to the service calls that carry it out. Panel mode names and the server's own
 * names are linked by modeTable(): climateState() searches it backwards to name the current mode,
 * and calls() takes a table with the same keys to write one. Nothing is remembered between calls
 * beyond constant tables. Attributes that are absent or malformed mostly just leave out the field
 * they would feed.
 */
#include "core/integrations/homeassistant/home_assistant_rules.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/devices/conversions.h"
#include "core/runtime/errors.h"

namespace brindle::homeassistant {

namespace {

// Returns a reference, either into `state` or to one shared empty object, so callers need no null
// check but must keep `state` alive while they use it.
const Json& attributesOf(const Json& state) {
    static const Json empty = Json::object();
    const Json* found = json::object(state, "attributes");
    return found ? *found : empty;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += separator;
        joined += parts[i];
    }
    return joined;
}

bool isOffline(const std::string& state) { return state == "unavailable" || state == "unknown"; }

// Any unit other than these two, such as "K", counts as no unit at all.
std::optional<std::string> usableUnit(const std::optional<std::string>& unit) {
    if (unit && (*unit == "°C" || *unit == "°F")) return unit;
    return std::nullopt;
}

// The kelvin attributes win; mireds are the fallback when those are missing, not positive or out
// of order. Mireds run opposite to kelvin, so the bounds swap: 500 mireds give the lower bound of
// 2000 K and 153 mireds the upper one of about 6536 K.
std::optional<ValueRange> kelvinRange(const Json& attributes) {
    auto minKelvin = json::readDouble(attributes, "min_color_temp_kelvin");
    auto maxKelvin = json::readDouble(attributes, "max_color_temp_kelvin");
    if (minKelvin && maxKelvin && *minKelvin > 0 && *maxKelvin >= *minKelvin) return ValueRange{*minKelvin, *maxKelvin};
    auto minMireds = json::readDouble(attributes, "min_mireds");
    auto maxMireds = json::readDouble(attributes, "max_mireds");
    if (minMireds && maxMireds && *minMireds > 0 && *maxMireds >= *minMireds)
        return ValueRange{ColorMath::kelvin(*maxMireds), ColorMath::kelvin(*minMireds)};
    return std::nullopt;
}

// The NFC form of a text, for sorting; text ICU cannot take stays as it is.
std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The instance belongs to ICU and is shared, so it must not be deleted here.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// Whether a JSON value is a number object (not text, not a truth value).
bool isNumber(const Json* value) { return value && value->is_number(); }

}  // namespace

// Unset optional fields are left out of the record, and decode() reads a missing key back as
// unset.
std::string encode(const Config& config) {
    Json record{{"url", config.url}, {"token", config.token}};
    if (config.name) record["name"] = *config.name;
    if (config.version) record["version"] = *config.version;
    if (config.temperatureUnit) record["temperatureUnit"] = *config.temperatureUnit;
    return json::dump(record);
}

// Without a text url and token there is no configuration. An optional field may be absent or null,
// but one of another type, such as "name": 5, rejects the whole record.
std::optional<Config> decode(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    auto record = json::parseObject(*bytes);
    if (!record) return std::nullopt;
    auto url = json::text(*record, "url");
    auto token = json::text(*record, "token");
    if (!url || !token) return std::nullopt;
    Config config{*url, *token};
    for (auto [key, field] : {std::pair{"name", &config.name}, std::pair{"version", &config.version},
                              std::pair{"temperatureUnit", &config.temperatureUnit}}) {
        const Json* value = json::member(*record, key);
        if (!value || value->is_null()) continue;
        if (!value->is_string()) return std::nullopt;
        *field = value->get<std::string>();
    }
    return config;
}

// Expects one entity per line as id, tab, area: "light.desk\tStudy" puts "light.desk" in "Study".
// Only the first tab splits the line, and a repeated id keeps its last usable area. "None" is how
// a rendered template prints a missing value, so it counts as no area.
std::map<std::string, std::string> parseAreas(std::string_view rendered) {
    std::map<std::string, std::string> areas;
    std::size_t start = 0;
    while (start <= rendered.size()) {
        std::size_t end = rendered.find('\n', start);
        if (end == std::string_view::npos) end = rendered.size();
        std::string_view line = rendered.substr(start, end - start);
        // For the last line `end` is the text's size, so this moves `start` past it and ends the
        // loop.
        start = end + 1;
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0) continue;
        std::string_view id = line.substr(0, tab);
        std::string_view area = line.substr(tab + 1);
        if (area.empty() || area == "None") continue;
        areas[std::string(id)] = std::string(area);
    }
    return areas;
}

// Gives the first piece between dots that is not empty: "light.desk" and ".light.desk" both give
// "light". An id without a dot is returned whole.
std::string domainOf(std::string_view entityId) {
    std::size_t start = 0;
    while (start < entityId.size()) {
        std::size_t dot = entityId.find('.', start);
        if (dot == std::string_view::npos) dot = entityId.size();
        if (dot > start) return std::string(entityId.substr(start, dot - start));
        start = dot + 1;
    }
    return {};
}

// Every mode except "onoff" is taken to include dimming, so ["color_temp"] gives "brightness" and
// "temp". Several colour modes still add "color" just once.
std::vector<std::string> lightCapabilities(const std::vector<std::string>& colorModes) {
    std::vector<std::string> capabilities;
    if (std::any_of(colorModes.begin(), colorModes.end(), [](const std::string& mode) { return mode != "onoff"; }))
        capabilities.push_back("brightness");
    if (contains(colorModes, "color_temp")) capabilities.push_back("temp");
    for (std::string_view mode : {"hs", "xy", "rgb", "rgbw", "rgbww"}) {
        if (contains(colorModes, mode)) {
            capabilities.push_back("color");
            break;
        }
    }
    return capabilities;
}

// Either sign is enough: the device class, or a temperature unit on a sensor that declares no
// class.
bool isTemperature(const Json& attributes) {
    if (json::text(attributes, "device_class") == "temperature") return true;
    auto unit = json::text(attributes, "unit_of_measurement").value_or("");
    return unit == "°C" || unit == "°F";
}

// One member that is not text empties the whole result, so callers never work with a partial list.
std::vector<std::string> textList(const Json& attributes, std::string_view key) {
    const Json* list = json::array(attributes, key);
    std::vector<std::string> texts;
    if (!list) return texts;
    for (const auto& member : *list) {
        if (!member.is_string()) return {};
        texts.push_back(member.get<std::string>());
    }
    return texts;
}

// The domain in the entity id decides the kind. Switches become lights without capabilities, and
// sensors are taken only when they measure temperature; everything else gives no device.
std::optional<ServiceDevice> device(const Json& state, const std::optional<std::string>& fallbackTemperatureUnit) {
    auto id = json::text(state, "entity_id");
    if (!id) return std::nullopt;
    const Json& attributes = attributesOf(state);
    std::string domain = domainOf(*id);
    std::string name = json::text(attributes, "friendly_name").value_or(*id);
    std::optional<ServiceDevice> found;
    if (domain == "light") {
        auto modes = textList(attributes, "supported_color_modes");
        found.emplace(*id, name, DeviceKind::light);
        found->capabilities = lightCapabilities(modes);
        found->kelvinRange = kelvinRange(attributes);
        found->detail = "light · " + (modes.empty() ? std::string("on/off") : join(modes, ", "));
    } else if (domain == "switch") {
        found.emplace(*id, name, DeviceKind::light);
        found->detail = "switch · on/off";
    } else if (domain == "climate") {
        found.emplace(*id, name, DeviceKind::ac);
        auto low = json::readDouble(attributes, "min_temp");
        auto high = json::readDouble(attributes, "max_temp");
        // Equal bounds are refused too, so 20 to 20 leaves the range unset.
        if (low && high && *high > *low) found->range = ValueRange{*low, *high};
        auto unit = json::text(attributes, "temperature_unit");
        // The entity's own unit blocks the fallback even when it is unusable: "K" with a fallback
        // of "°C" ends up with no unit.
        found->temperatureUnit = usableUnit(unit ? unit : fallbackTemperatureUnit);
        auto step = json::readDouble(attributes, "target_temp_step");
        if (step && *step > 0) found->targetStep = step;
        found->detail = "climate · " + join(textList(attributes, "hvac_modes"), ", ");
    } else if (domain == "sensor" && isTemperature(attributes)) {
        found.emplace(*id, name, DeviceKind::sensor);
        found->detail = "temperature sensor";
    } else {
        return std::nullopt;
    }
    found->online = !isOffline(json::text(state, "state").value_or(""));
    return found;
}

// Orders by kind text and then by name. Names are compared in NFC so that a letter with an accent
// sorts the same whether it is stored as one code point or two; the device keeps its own spelling.
void sortDevices(std::vector<ServiceDevice>& devices) {
    struct Keyed {
        std::string kind;
        std::string name;
        ServiceDevice* device;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(devices.size());
    // The keys hold pointers into `devices`, so that vector must not grow or be reordered until
    // the elements have been moved out below.
    for (auto& device : devices) keyed.push_back({toString(device.kind), nfc(device.name), &device});
    // UTF-8 compared byte by byte (as unsigned) orders by scalar value.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.name < b.name;
    });
    // The sort moved only the keys, so each pointer still names its original element and every
    // device is moved exactly once.
    std::vector<ServiceDevice> sorted;
    sorted.reserve(devices.size());
    for (auto& entry : keyed) sorted.push_back(std::move(*entry.device));
    devices = std::move(sorted);
}

// Maps panel modes to the names this entity uses and leaves out those it lacks. The inner lists
// are in order of preference: an entity with both "auto" and "heat_cool" gets "auto", one with
// just "heat_cool" gets that for the panel's "auto".
std::map<std::string, std::string> modeTable(const std::vector<std::string>& hvacModes) {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> candidates{
        {"cool", {"cool"}},
        {"heat", {"heat"}},
        {"dry", {"dry"}},
        {"fan", {"fan_only"}},
        {"auto", {"auto", "heat_cool"}}};
    std::map<std::string, std::string> table;
    for (const auto& [panel, names] : candidates) {
        for (const auto& name : names) {
            if (contains(hvacModes, name)) {
                table[panel] = name;
                break;
            }
        }
    }
    return table;
}

namespace {

Json lightState(const std::string& state, const Json& attributes) {
    Json light{{"on", state == "on"}};
    if (state == "on") {
        // The server counts brightness from 0 to 255 and the panel as a fraction: 128 becomes
        // about 0.5. The floor of 0.05 keeps a lit lamp from showing as zero, so 1 becomes 0.05.
        if (auto brightness = json::readDouble(attributes, "brightness"))
            light["brightness"] = std::clamp(*brightness / 255, 0.05, 1.0);
    }
    auto colorMode = json::text(attributes, "color_mode").value_or("");
    // The active colour mode decides what is read, so an rgb_color reported alongside a colour
    // temperature is ignored.
    if (colorMode == "color_temp") {
        if (auto kelvin = json::readDouble(attributes, "color_temp_kelvin")) {
            light["temp"] = *kelvin;
            // Written as null and not left out, so white light differs from a light whose colour
            // is simply not known, where the key is absent.
            light["color"] = nullptr;
        }
    } else if (colorMode == "hs" || colorMode == "xy" || colorMode == "rgb" || colorMode == "rgbw" ||
               colorMode == "rgbww") {
        // One attribute serves all five colour modes. Unless it holds exactly three numbers the
        // colour is left out; the channels are scaled from 0 to 255 down to 0 to 1.
        const Json* rgb = json::array(attributes, "rgb_color");
        if (rgb && rgb->size() == 3 &&
            std::all_of(rgb->begin(), rgb->end(), [](const Json& v) { return isNumber(&v); }))
            light["color"] = ColorMath::hex((*rgb)[0].get<double>() / 255, (*rgb)[1].get<double>() / 255,
                                            (*rgb)[2].get<double>() / 255);
    }
    return light;
}

// Fills both the current values and the features of a climate entity, and checks the values
// against the lists it offers, so that the fan shown, for example, is also one that can be chosen.
void climateState(const std::string& state, const Json& attributes, DeviceReading& reading) {
    auto hvacModes = textList(attributes, "hvac_modes");
    auto modes = modeTable(hvacModes);
    auto fans = FanNames::table(textList(attributes, "fan_modes"));
    auto swingModes = textList(attributes, "swing_modes");
    auto presetModes = textList(attributes, "preset_modes");

    // A climate entity's state is its mode, so anything but "off" means on, and the same text is
    // looked up below to find the panel mode. A state that is not in the table leaves "mode" out.
    Json ac{{"on", state != "off"}};
    for (const auto& [panel, own] : modes) {
        if (own == state) {
            ac["mode"] = panel;
            break;
        }
    }
    // A single target wins. The low and high pair is used without one, and then only when both
    // ends are present.
    if (auto target = json::readDouble(attributes, "temperature")) {
        ac["target"] = *target;
    } else {
        auto low = json::readDouble(attributes, "target_temp_low");
        auto high = json::readDouble(attributes, "target_temp_high");
        if (low && high) {
            ac["targetLow"] = *low;
            ac["targetHigh"] = *high;
        }
    }
    if (auto room = json::readDouble(attributes, "current_temperature")) ac["roomTemp"] = *room;
    if (auto fanMode = json::text(attributes, "fan_mode")) {
        if (auto panel = FanNames::panel(*fanMode); panel && fans.count(*panel)) ac["fan"] = *panel;
    }
    auto swingMode = json::text(attributes, "swing_mode");
    if (swingMode && !swingModes.empty()) {
        // The panel's swing is two-valued, so a state of "vertical" gives "swing" here while
        // "swingMode" keeps the exact name.
        ac["swing"] = *swingMode == "off" ? "off" : "swing";
        ac["swingMode"] = *swingMode;
    }
    std::string preset = json::text(attributes, "preset_mode").value_or("");
    if (!presetModes.empty()) ac["preset"] = preset;
    if (contains(presetModes, "sleep")) ac["sleep"] = preset == "sleep";
    if (contains(presetModes, "eco")) ac["eco"] = preset == "eco";

    Json modeList = Json::array();
    // Listed in a fixed display order, since iterating the map would give alphabetical order, with
    // "auto" first.
    for (std::string_view panel : {"cool", "heat", "dry", "fan", "auto"})
        if (modes.count(std::string(panel))) modeList.push_back(panel);
    Json fanList = Json::array();
    for (std::string_view panel : FanNames::order)
        if (fans.count(std::string(panel))) fanList.push_back(panel);
    // A toggle is offered only when both values that calls() would send for it exist: "sleep"
    // needs the presets "sleep" and "none", and "swing" needs "off" and "on". "power" needs "off"
    // plus at least one mode to switch on to.
    Json features{
        {"modes", modeList},
        {"fans", fanList},
        {"power", contains(hvacModes, "off") && !modes.empty()},
        {"swing", contains(swingModes, "off") && contains(swingModes, "on")},
        {"swingModes", swingModes},
        {"presets", presetModes},
        {"sleep", contains(presetModes, "sleep") && contains(presetModes, "none")},
        {"eco", contains(presetModes, "eco") && contains(presetModes, "none")},
    };
    reading.ac = std::move(ac);
    reading.features = std::move(features);
}

// std::from_chars ignores the locale but refuses a leading plus, which is why one is removed
// first. The whole text must be consumed: "+21.5" gives 21.5, while "21.5 C" gives nothing.
std::optional<double> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

DeviceReading reading(const Json& state) {
    DeviceReading reading;
    std::string id = json::text(state, "entity_id").value_or("");
    std::string stateText = json::text(state, "state").value_or("");
    const Json& attributes = attributesOf(state);
    // Must come before the kinds are told apart: climateState() takes any state but "off" as on,
    // so an unavailable unit would otherwise be shown as running.
    if (isOffline(stateText)) {
        reading.online = false;
        return reading;
    }
    if (id.starts_with("light.") || id.starts_with("switch.")) {
        reading.light = lightState(stateText, attributes);
    } else if (id.starts_with("climate.")) {
        climateState(stateText, attributes, reading);
    } else if (id.starts_with("sensor.")) {
        auto value = parseDecimal(stateText);
        // std::from_chars also accepts "inf" and "nan", which are no temperatures.
        if (value && std::isfinite(*value)) {
            // Readings are kept in Celsius: 68 °F becomes 20. A number with any other unit, or
            // none, passes unchanged.
            bool fahrenheit = json::text(attributes, "unit_of_measurement") == "°F";
            reading.temperature = fahrenheit ? (*value - 32) * 5 / 9 : *value;
        }
    }
    return reading;
}

namespace {

// A whole number for the server, or a refusal: a value that is not finite or
// lies beyond a signed 64-bit integer has no such number.
std::int64_t wholeNumber(double value, const char* refusal) {
    // The upper test includes its bound because 2^63 does not fit while -2^63 does. Casting a
    // double outside the range would be undefined behaviour, so the test has to precede the cast.
    if (!std::isfinite(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
        throw ServiceFailure(refusal);
    return static_cast<std::int64_t>(value);
}

// Text and truth values count as absent, so a patch with "brightness": "50" changes no brightness.
std::optional<double> patchNumber(const Json& patch, std::string_view key) {
    const Json* value = json::member(patch, key);
    if (!isNumber(value)) return std::nullopt;
    return value->get<double>();
}

}  // namespace

// Lists the service calls for a patch, in the order they are added. `fans` and `modes` map panel
// names to the entity's own names. A domain other than switch, light or climate gives no calls,
// and a brightness or colour temperature that has no whole number throws ServiceFailure.
std::vector<Call> calls(const std::string& entityId, const Json& patch, const Json& state,
                        const std::map<std::string, std::string>& fans,
                        const std::map<std::string, std::string>& modes) {
    std::string domain = domainOf(entityId);
    std::vector<Call> result;
    auto add = [&](std::string service, Json data = Json::object()) {
        data["entity_id"] = entityId;
        result.push_back({domain, std::move(service), std::move(data)});
    };
    auto on = json::truth(patch, "on");
    if (domain == "switch") {
        if (on) add(*on ? "turn_on" : "turn_off");
    } else if (domain == "light") {
        // `on` is optional, and an absent value equals neither false nor true. Switching off ends
        // here, so other values in the same patch are dropped; sending them would turn the light
        // on again.
        if (on == false) {
            add("turn_off");
            return result;
        }
        // All light values travel in a single turn_on, so {"brightness": 0.5} sends brightness_pct
        // 50 and lights a lamp that was off.
        Json data = Json::object();
        if (auto brightness = patchNumber(patch, "brightness"))
            data["brightness_pct"] = wholeNumber(std::round(*brightness * 100), kBrightnessRefused);
        // Truncated, whereas brightness is rounded: 2702.7 becomes 2702.
        if (auto temp = patchNumber(patch, "temp"))
            data["color_temp_kelvin"] = wholeNumber(std::trunc(*temp), kTemperatureRefused);
        // The null that lightState() uses for white light is not text, so it passes here without
        // effect.
        if (auto color = json::text(patch, "color")) {
            if (auto rgb = ColorMath::rgb(*color)) {
                data["rgb_color"] =
                    Json::array({static_cast<int>(std::round(rgb->r * 255)), static_cast<int>(std::round(rgb->g * 255)),
                                 static_cast<int>(std::round(rgb->b * 255))});
            }
        }
        // With no usable value and no "on": true there is nothing to send, so such a patch makes
        // no call.
        if (!data.empty() || on == true) add("turn_on", std::move(data));
    } else if (domain == "climate") {
        if (on == false) {
            add("set_hvac_mode", Json{{"hvac_mode", "off"}});
            return result;
        }
        // Switching on means choosing a mode, since "off" is itself a mode on the server. The
        // patch's mode comes first, then the one in `state`, then "cool".
        if (on == true || json::member(patch, "mode")) {
            std::string panel = json::text(patch, "mode").value_or(json::text(state, "mode").value_or("cool"));
            auto found = modes.find(panel);
            // A mode the entity lacks falls back to the table's first key in alphabetical order:
            // "dry" on a unit with "cool" and "heat" sends "cool". An empty table sends nothing.
            if (found == modes.end()) found = modes.begin();
            if (found != modes.end()) add("set_hvac_mode", Json{{"hvac_mode", found->second}});
        }
        if (const Json* target = json::member(patch, "target"); isNumber(target))
            add("set_temperature", Json{{"temperature", *target}});
        if (auto fan = json::text(patch, "fan")) {
            if (auto own = fans.find(*fan); own != fans.end()) add("set_fan_mode", Json{{"fan_mode", own->second}});
        }
        if (auto swing = json::text(patch, "swing"))
            add("set_swing_mode", Json{{"swing_mode", *swing == "off" ? "off" : "on"}});
        // Added after the two-valued swing, so when a patch holds both, the exact mode is the
        // later call.
        if (auto swingMode = json::text(patch, "swingMode")) add("set_swing_mode", Json{{"swing_mode", *swingMode}});
        if (auto preset = json::text(patch, "preset")) add("set_preset_mode", Json{{"preset_mode", *preset}});
        if (auto sleep = json::truth(patch, "sleep"))
            add("set_preset_mode", Json{{"preset_mode", *sleep ? "sleep" : "none"}});
        if (auto eco = json::truth(patch, "eco")) add("set_preset_mode", Json{{"preset_mode", *eco ? "eco" : "none"}});
    }
    return result;
}

// Cuts after a number of code points, not bytes: two characters of "añb" are the three bytes of
// "añ". The text beyond the cut is decoded too, so malformed UTF-8 anywhere gives nullopt.
std::optional<std::string> utf8Prefix(std::string_view bytes, std::size_t characters) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    int32_t offset = 0;
    std::size_t counted = 0;
    std::size_t cut = bytes.size();
    while (offset < length) {
        // A cut equal to the full size means none has been set yet, which is also the right answer
        // for text that is short enough. It is taken before the next character is decoded, so it
        // falls on a character boundary.
        if (counted == characters && cut == bytes.size()) cut = static_cast<std::size_t>(offset);
        UChar32 c = 0;
        // U8_NEXT moves `offset` past the sequence and sets `c` negative when it is ill-formed.
        U8_NEXT(data, offset, length, c);
        if (c < 0) return std::nullopt;
        ++counted;
    }
    return std::string(bytes.substr(0, cut));
}

}  // namespace brindle::homeassistant
