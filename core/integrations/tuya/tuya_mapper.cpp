/*
 * Translates between the application's device fields and Tuya data points, in both directions.
 * deviceRecord classifies a device from its category and codes. The command methods turn a patch
 * into a list of code and value pairs, and the state methods turn reported points back into
 * fields. Both directions use the same name tables, range function and kelvin constants, so a
 * change to one of these affects what is sent as well as what is shown. Air conditioners behind an
 * infrared remote take their own path through infraredKeys.
 */
#include "core/integrations/tuya/tuya_mapper.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>

namespace brindle {

// Either code alone is enough. The answer decides the command format in acCommands and the feature
// list in acFeatures.
bool TuyaMapper::isInfraredAC(const CodeSet& codes) { return codes.count("PowerOn") || codes.count("PowerOff"); }

Json TuyaMapper::deviceRecord(const Json& raw, const std::string& service) {
    CodeSet codes;
    if (const Json* list = json::array(raw, "codes"))
        for (const auto& code : *list)
            if (code.is_string()) codes.insert(code.get<std::string>());
    std::string category = json::text(raw, "category").value_or("");
    auto has = [&](const char* code) { return codes.count(code) > 0; };

    std::string kind = "light";
    // The order of the tests matters: a "wk" device with "temp_set" becomes "ac" and one without
    // it "sensor". A device matching neither test stays a "light".
    if (category == "kt" || category == "ktkzq" || category == "infrared_ac" || isInfraredAC(codes) ||
        has("temp_set")) {
        kind = "ac";
    } else if (category == "wsdcg" || category == "wk" || category == "wnykq" ||
               (has("temp_current") && !has("switch_led"))) {
        kind = "sensor";
    }
    Json capabilities = Json::array();
    if (has("bright_value") || has("bright_value_v2")) capabilities.push_back("brightness");
    if (has("temp_value") || has("temp_value_v2")) capabilities.push_back("temp");
    if (has("colour_data") || has("colour_data_v2")) capabilities.push_back("color");

    std::vector<std::string> detail;
    for (const char* key : {"product", "category"}) {
        auto text = json::text(raw, key);
        if (text && !text->empty()) detail.push_back(*text);
    }

    // Starts from a copy, so fields not named here pass through. The values set below replace any
    // of the same name in the input.
    Json record = raw.is_object() ? raw : Json::object();
    record["service"] = service;
    record["kind"] = kind;
    record["capabilities"] = std::move(capabilities);
    record.erase("room");
    // The separator appears only when both parts are present; with one part that part stands
    // alone.
    record["detail"] = detail.size() == 2 ? detail[0] + " · " + detail[1] : detail.empty() ? "" : detail[0];
    return record;
}

// Returns the first point in list order that has a fitting code and a numeric value; a fitting
// code without a number does not end the search.
std::optional<double> TuyaMapper::sensorTemperature(const Json& points) {
    if (!points.is_array()) return std::nullopt;
    for (const auto& point : points) {
        auto code = json::text(point, "code");
        if (code != "temp_current" && code != "va_temperature") continue;
        auto value = json::number(point, "value");
        if (!value) continue;
        // A magnitude above 60 is taken as tenths of a degree: 235 gives 23.5 and -105 gives
        // -10.5, while 23 stays 23.
        return std::fabs(*value) > 60 ? *value / 10 : *value;
    }
    return std::nullopt;
}

namespace {

using Candidates = std::initializer_list<const char*>;

// The application's names and the data-point texts of air conditioners.
const std::vector<std::pair<std::string, std::string>> kAcModes = {
    {"cool", "cold"}, {"heat", "hot"}, {"dry", "wet"}, {"fan", "wind"}, {"auto", "auto"}};
// Read in both directions, by lookUp when sending and by nameOf when reading, so the texts on the
// right must stay distinct.
const std::vector<std::pair<std::string, std::string>> kAcFans = {
    {"auto", "auto"}, {"low", "low"}, {"medium", "mid"}, {"high", "high"}, {"turbo", "strong"}};
// The same names as infrared remote values ("turbo" is the remote's top
// speed, the same key as "high").
const std::vector<std::pair<std::string, int>> kIrModes = {
    {"cool", 0}, {"heat", 1}, {"auto", 2}, {"fan", 3}, {"dry", 4}};
const std::vector<std::pair<std::string, int>> kIrFans = {
    {"auto", 0}, {"low", 1}, {"medium", 2}, {"high", 3}, {"turbo", 3}};

// Start and width span 2200 to 6500 kelvin. lightCommands and lightState both use them, which
// keeps the two conversions inverse to each other.
constexpr double kKelvinStart = 2200;
constexpr double kKelvinWidth = 4300;
constexpr double kBrightnessFloor = 0.05;
constexpr double kColourValueFloor = 0.01;

// The result points into the table, so the table must outlive it. Null means the name is not
// listed, and callers then leave the command out.
template <class V>
const V* lookUp(const std::vector<std::pair<std::string, V>>& table, const std::string& name) {
    for (const auto& [key, value] : table)
        if (key == name) return &value;
    return nullptr;
}

const std::string* nameOf(const std::vector<std::pair<std::string, std::string>>& table, const std::string& text) {
    for (const auto& [name, value] : table)
        if (value == text) return &name;
    return nullptr;
}

double limit(double x, double low, double high) { return std::max(low, std::min(high, x)); }

// A 64-bit integer for a scaled value; nothing when it is not finite or
// does not fit (such a data point is left out rather than sent wrong).
std::optional<std::int64_t> integral(double x) {
    // The upper bound is excluded because 2^63 itself does not fit, while -2^63 does. Casting a
    // value outside the range would be undefined.
    if (!std::isfinite(x) || x < -9223372036854775808.0 || x >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(x);
}
// Halves round away from zero, so 2.5 gives 3. towardZero drops the fraction instead: 2.9 gives 2
// and -2.9 gives -2.
std::optional<std::int64_t> nearest(double x) { return integral(std::round(x)); }
std::optional<std::int64_t> towardZero(double x) { return integral(std::trunc(x)); }

Json point(const std::string& code, Json value) { return Json{{"code", code}, {"value", std::move(value)}}; }

// The link's override for a function, else the first candidate the device
// has.
std::optional<std::string> pick(Candidates candidates, const CodeSet& codes, const Json* override = nullptr) {
    // An override is used even when the device does not list that code. One that is empty or not
    // text is ignored.
    if (override && override->is_string() && !override->get_ref<const std::string&>().empty())
        return override->get<std::string>();
    // The candidates are in order of preference, so a "_v2" code listed first wins when the device
    // has both.
    for (const char* code : candidates)
        if (codes.count(code)) return std::string(code);
    return std::nullopt;
}

// Null when the link has no "codes" object or no such entry; pick then goes on to its candidates.
const Json* overrideFor(const Json& link, const char* name) {
    const Json* codes = json::object(link, "codes");
    return codes ? json::member(*codes, name) : nullptr;
}

// Gives the limits a value is scaled between. With a floor of 25, "bright_value_v2" defaults to 10
// to 1000 and "bright_value" to 25 to 255; with no floor they start at 0.
ValueRange range(const std::string& code, const RangeTable& ranges, double floor = 0) {
    auto known = ranges.find(code);
    // A learned range is taken only when it has a width, because lightState divides by max minus
    // min.
    if (known != ranges.end() && known->second.min < known->second.max) return known->second;
    if (code.size() >= 3 && code.compare(code.size() - 3, 3, "_v2") == 0) return {floor > 0 ? 10.0 : 0.0, 1000.0};
    return {floor, 255.0};
}

struct Hsv {
    double hue, saturation, value;
};

// "#rrggbb" (the "#" optional, spaces and tabs around ignored) as hue in
// degrees, saturation and value from 0 to 1.
std::optional<Hsv> hsv(std::string text) {
    auto first = text.find_first_not_of(" \t");
    auto last = text.find_last_not_of(" \t");
    // Text made up of blanks becomes empty and then fails the length check.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (!text.empty() && text.front() == '#') text.erase(0, 1);
    // Six hexadecimal digits are guaranteed after this, so std::stoul cannot throw on the text or
    // overflow.
    if (text.size() != 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    unsigned long rgb = std::stoul(text, nullptr, 16);
    double r = ((rgb >> 16) & 0xff) / 255.0, g = ((rgb >> 8) & 0xff) / 255.0, b = (rgb & 0xff) / 255.0;
    double max = std::max({r, g, b}), min = std::min({r, g, b}), d = max - min;
    double hue = 0;
    // Greys have equal channels: the hue stays 0 and the division by d is avoided.
    if (d != 0) {
        if (max == r)
            hue = std::fmod((g - b) / d, 6);
        else if (max == g)
            hue = (b - r) / d + 2;
        else
            hue = (r - g) / d + 4;
        hue *= 60;
        // std::fmod keeps the sign, so reds leaning to blue come out negative: "#ff0080" gives
        // about -30, which becomes 330. "#ff8000" gives about 30 directly.
        if (hue < 0) hue += 360;
    }
    // Black has no largest channel to divide by, so its saturation is 0.
    return Hsv{hue, max == 0 ? 0 : d / max, max};
}

// Calls `each(code, value)` for every data point with a text "code" and a
// "value", in list order.
template <class F>
void forEachPoint(const Json& points, F each) {
    // Anything other than a list counts as no points, so the state methods return an empty object
    // for it.
    if (!points.is_array()) return;
    for (const auto& p : points) {
        auto code = json::text(p, "code");
        const Json* value = json::member(p, "value");
        if (code && value) each(*code, *value);
    }
}

// Holds no data of its own: codes, ranges and links come in with each call, which lets standard()
// share one instance.
class StandardMapper final : public TuyaMapper {
public:
    std::vector<Json> lightCommands(const Json& patch, const Json& state, const Json& link, const CodeSet& codes,
                                    const RangeTable& ranges) const override {
        std::vector<Json> out;
        if (auto on = json::truth(patch, "on")) {
            auto code = pick({"switch_led", "switch_1", "switch"}, codes, overrideFor(link, "switch"));
            // On and off is sent even when no switch code is known, with "switch_1" as the last
            // resort. Brightness, temperature and colour are left out when the device lists no
            // code for them.
            out.push_back(point(code.value_or("switch_1"), *on));
        }
        if (auto brightness = json::number(patch, "brightness")) {
            if (auto code = pick({"bright_value_v2", "bright_value"}, codes)) {
                auto [lo, hi] = range(*code, ranges, 25);
                // On the default range of 10 to 1000, a brightness of 0.5 gives 10 + 0.5 * 990 =
                // 505.
                if (auto value = nearest(lo + *brightness * (hi - lo))) out.push_back(point(*code, *value));
            }
        }
        if (auto kelvin = json::number(patch, "temp")) {
            if (auto code = pick({"temp_value_v2", "temp_value"}, codes)) {
                // Temperatures outside the span are held to its ends. 4350 kelvin gives 0.5, which
                // is 500 on a range of 0 to 1000.
                double f = limit((*kelvin - kKelvinStart) / kKelvinWidth, 0, 1);
                auto [lo, hi] = range(*code, ranges);
                if (auto value = nearest(lo + f * (hi - lo))) {
                    // The mode goes into the list ahead of the value, and just when the value can
                    // be sent, so there is no mode change on its own.
                    if (codes.count("work_mode")) out.push_back(point("work_mode", "white"));
                    out.push_back(point(*code, *value));
                }
            }
        }
        auto colour = json::text(patch, "color");
        // Colour text that cannot be parsed leads to no command and no error.
        auto parsed = colour ? hsv(*colour) : std::nullopt;
        if (parsed) {
            if (auto code = pick({"colour_data_v2", "colour_data"}, codes)) {
                // The colour scale is inferred from the range of the matching brightness code. The
                // upper end alone matters here.
                auto [lo, hi] = range(*code == "colour_data_v2" ? "bright_value_v2" : "bright_value", ranges);
                (void)lo;
                double scale = hi > 255 ? 1000 : 255;
                // The v part comes from the light's current brightness, not from the picked
                // colour, so choosing a dark colour does not dim the light. An unknown brightness
                // counts as full, and the floor keeps v above 0: at least 2 of 255 or 10 of 1000.
                double value = std::max(json::number(state, "brightness").value_or(1), kColourValueFloor);
                auto h = towardZero(parsed->hue);
                auto s = towardZero(parsed->saturation * scale);
                auto v = towardZero(value * scale);
                if (h && s && v) {
                    if (codes.count("work_mode")) out.push_back(point("work_mode", "colour"));
                    // The value is a text holding JSON, not a JSON object. "#ff8000" at brightness
                    // 0.5 on the 1000 scale gives {"h":30,"s":1000,"v":500}.
                    out.push_back(point(*code, "{\"h\":" + std::to_string(*h) + ",\"s\":" + std::to_string(*s) +
                                                   ",\"v\":" + std::to_string(*v) + "}"));
                }
            }
        }
        return out;
    }

    std::vector<Json> acCommands(const Json& patch, const Json& link, const CodeSet& codes) const override {
        std::vector<Json> out;
        // Infrared devices get the commands of infraredKeys alone; the link's overrides and the
        // sleep and eco options below do not apply to them.
        if (isInfraredAC(codes)) {
            for (auto& key : infraredKeys(patch)) out.push_back(std::move(key.command));
            return out;
        }
        if (auto on = json::truth(patch, "on"))
            out.push_back(point(
                pick({"switch", "power", "switch_1"}, codes, overrideFor(link, "switch")).value_or("switch"), *on));
        if (auto target = json::number(patch, "target")) {
            // The fraction is dropped, so a target of 24.9 is sent as 24.
            if (auto value = towardZero(*target))
                out.push_back(
                    point(pick({"temp_set"}, codes, overrideFor(link, "target")).value_or("temp_set"), *value));
        }
        if (auto mode = json::text(patch, "mode")) {
            // A mode name missing from the table sends nothing, while a missing code falls back to
            // "mode".
            if (auto text = lookUp(kAcModes, *mode))
                out.push_back(point(pick({"mode"}, codes, overrideFor(link, "mode")).value_or("mode"), *text));
        }
        if (auto fan = json::text(patch, "fan")) {
            auto text = lookUp(kAcFans, *fan);
            auto code = pick({"fan_speed_enum", "windspeed"}, codes, overrideFor(link, "fan"));
            // Unlike the mode, the fan has no fallback code: the device must list one of the two
            // or the link must name one.
            if (text && code) out.push_back(point(*code, *text));
        }
        for (const char* option : {"sleep", "eco"}) {
            auto value = json::truth(patch, option);
            // These options have no override and no fallback, so the device itself must list them.
            if (value && codes.count(option)) out.push_back(point(option, *value));
        }
        return out;
    }

    Json lightState(const Json& points, const RangeTable& ranges) const override {
        Json state = Json::object();
        forEachPoint(points, [&](const std::string& code, const Json& value) {
            if (code == "switch_led" || code == "switch_1" || code == "switch") {
                // The first switch point with a boolean value wins; later ones do not overwrite
                // it.
                if (!state.contains("on") && value.is_boolean()) state["on"] = value;
            } else if (code == "bright_value_v2" || code == "bright_value") {
                if (!value.is_number()) return;
                // Must use the same floor of 25 as lightCommands, or a brightness would not read
                // back as it was set: 505 on 10 to 1000 gives 0.5 again. The lowest raw value
                // reads as 0.05, not 0.
                auto [lo, hi] = range(code, ranges, 25);
                json::setNumber(state, "brightness",
                                limit((value.get<double>() - lo) / (hi - lo), kBrightnessFloor, 1));
            } else if (code == "temp_value_v2" || code == "temp_value") {
                if (!value.is_number()) return;
                auto [lo, hi] = range(code, ranges);
                // The reverse of the step in lightCommands: 500 on 0 to 1000 gives 4350 kelvin.
                json::setNumber(state, "temp",
                                kKelvinStart + kKelvinWidth * limit((value.get<double>() - lo) / (hi - lo), 0, 1));
            }
        });
        return state;
    }

    Json acState(const Json& points) const override {
        Json state = Json::object();
        forEachPoint(points, [&](const std::string& code, const Json& value) {
            // Here a later point overwrites an earlier one, so with both "switch" and "power"
            // reported the last in the list counts.
            if ((code == "switch" || code == "power") && value.is_boolean()) {
                state["on"] = value;
            } else if (code == "temp_set" && value.is_number()) {
                state["target"] = value;
            } else if (code == "temp_current" && value.is_number()) {
                state["roomTemp"] = value;
            } else if (code == "mode" && value.is_string()) {
                // A text the table does not know leaves the field out, so the raw text does not
                // reach the state.
                if (auto name = nameOf(kAcModes, value.get<std::string>())) state["mode"] = *name;
            } else if ((code == "fan_speed_enum" || code == "windspeed") && value.is_string()) {
                if (auto name = nameOf(kAcFans, value.get<std::string>())) state["fan"] = *name;
            }
        });
        return state;
    }

    std::optional<Json> acFeatures(const CodeSet& codes, const RangeTable& ranges) const override {
        // No codes means the features are unknown, which is different from a record with empty
        // lists.
        if (codes.empty()) return std::nullopt;
        Json modes = Json::array(), fans = Json::array();
        bool infrared = isInfraredAC(codes);
        if (infrared) {
            // Uses the learned range under the same codes that infraredKeys sends; the fallback
            // covers every value in the tables.
            auto spanOf = [&](const char* code, ValueRange fallback) {
                auto known = ranges.find(code);
                return known != ranges.end() ? known->second : fallback;
            };
            ValueRange modeSpan = spanOf("M", {0, 4}), fanSpan = spanOf("F", {0, 3});
            for (const char* name : {"cool", "heat", "dry", "fan", "auto"}) {
                // The pointer is used unchecked, so each name in this loop must also be in
                // kIrModes.
                int value = *lookUp(kIrModes, name);
                // A learned span of 0 to 2 keeps cool, heat and auto, and drops dry (4) and fan
                // (3).
                if (value >= modeSpan.min && value <= modeSpan.max) modes.push_back(name);
            }
            // "turbo" is not offered, since it would send the same 3 as "high".
            for (const char* name : {"auto", "low", "medium", "high"}) {
                int value = *lookUp(kIrFans, name);
                if (value >= fanSpan.min && value <= fanSpan.max) fans.push_back(name);
            }
        } else {
            if (codes.count("mode"))
                for (const char* name : {"cool", "heat", "dry", "fan", "auto"}) modes.push_back(name);
            if (codes.count("fan_speed_enum") || codes.count("windspeed"))
                for (const char* name : {"auto", "low", "medium", "high", "turbo"}) fans.push_back(name);
        }
        // Sleep and eco are withheld from infrared devices because acCommands sends nothing for
        // them there.
        return Json{{"infrared", infrared},
                    {"modes", std::move(modes)},
                    {"fans", std::move(fans)},
                    {"sleep", !infrared && codes.count("sleep") > 0},
                    {"eco", !infrared && codes.count("eco") > 0},
                    {"swing", false}};
    }
};

}  // namespace

// Pairs each command with the patch field it came from. The order is power, mode, target, fan,
// whatever the order in the patch, and unknown names are left out.
std::vector<TuyaMapper::InfraredKey> TuyaMapper::infraredKeys(const Json& patch) {
    std::vector<InfraredKey> keys;
    if (auto on = json::truth(patch, "on")) {
        // The key's name serves as both the code and the value of the command.
        std::string key = *on ? "PowerOn" : "PowerOff";
        keys.push_back({"on", point(key, key)});
    }
    if (auto mode = json::text(patch, "mode")) {
        if (auto value = lookUp(kIrModes, *mode)) keys.push_back({"mode", point("M", *value)});
    }
    if (auto target = json::number(patch, "target")) {
        if (auto value = towardZero(*target)) keys.push_back({"target", point("T", *value)});
    }
    if (auto fan = json::text(patch, "fan")) {
        if (auto value = lookUp(kIrFans, *fan)) keys.push_back({"fan", point("F", *value)});
    }
    return keys;
}

std::shared_ptr<const TuyaMapper> TuyaMapper::standard() {
    // Created on the first call, and C++ makes that initialisation thread-safe. Later calls share
    // the same constant object.
    static const auto mapper = std::make_shared<const StandardMapper>();
    return mapper;
}

}  // namespace brindle
