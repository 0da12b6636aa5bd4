/*
 * Turns bridge resources into devices and readings, and a change back into a request body. A
 * listing joins five collections by resource id: lights and temperature sensors name their owning
 * device, and that owner's id leads to the room, the online state and, for sensors, the name.
 * Readings need no join and match on the resource's own id.
 */
#include "core/integrations/hue/hue_mapping.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/devices/conversions.h"

namespace brindle::hue {
namespace {

// The list of objects under `key`; anything else, a list holding anything
// but objects included, is an empty list.
std::vector<const Json*> objects(const Json& object, std::string_view key) {
    // The pointers lead into `object`, which must outlive the result.
    std::vector<const Json*> result;
    const Json* list = json::array(object, key);
    if (!list || !json::isArrayOfObjects(*list)) return result;
    for (const auto& entry : *list) result.push_back(&entry);
    return result;
}

std::optional<std::string> nestedText(const Json& object, std::string_view outer, std::string_view inner) {
    const Json* found = json::object(object, outer);
    return found ? json::text(*found, inner) : std::nullopt;
}

std::string ownerRid(const Json& resource) { return nestedText(resource, "owner", "rid").value_or(""); }

// The name in canonical composed form, for comparing names by code points.
std::string canonical(const std::string& name) {
    // ICU reports failure through `status`, so it is checked after each call, and on failure the
    // name is compared as it came. For example, "e" followed by U+0301 becomes the single U+00E9,
    // so both spellings get equal sort keys.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return name;
    icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status)) return name;
    std::string result;
    normal.toUTF8String(result);
    return result;
}

}  // namespace

std::map<std::string, std::string> roomIndex(const std::vector<Json>& rooms) {
    std::map<std::string, std::string> index;
    for (const auto& room : rooms) {
        auto name = nestedText(room, "metadata", "name");
        if (!name) continue;
        for (const Json* child : objects(room, "children"))
            if (auto rid = json::text(*child, "rid")) index[*rid] = *name;
    }
    return index;
}

std::optional<ServiceDevice> deviceFromLight(const Json& light) {
    auto id = json::text(light, "id");
    if (!id) return std::nullopt;
    ServiceDevice device(*id, nestedText(light, "metadata", "name").value_or("Hue light"), DeviceKind::light);
    if (json::member(light, "dimming")) device.capabilities.push_back("brightness");
    if (json::member(light, "color_temperature")) device.capabilities.push_back("temp");
    if (json::member(light, "color")) device.capabilities.push_back("color");

    if (const Json* temperature = json::object(light, "color_temperature")) {
        if (const Json* schema = json::object(*temperature, "mirek_schema")) {
            auto low = json::readDouble(*schema, "mirek_minimum");
            auto high = json::readDouble(*schema, "mirek_maximum");
            // Mirek is a million divided by kelvin, so the ends swap: 153 to 500 mirek becomes
            // about 2000 to 6536 K. A zero minimum has no kelvin counterpart and leaves the range
            // unset.
            if (low && high && *low > 0 && *low <= *high)
                device.kelvinRange = ValueRange{ColorMath::kelvin(*high), ColorMath::kelvin(*low)};
        }
    }

    std::string archetype = nestedText(light, "metadata", "archetype").value_or("light");
    std::replace(archetype.begin(), archetype.end(), '_', ' ');
    std::string features;
    for (const auto& capability : device.capabilities) features += (features.empty() ? "" : ", ") + capability;
    device.detail = archetype + " \u00b7 " + (features.empty() ? "on/off" : features);
    return device;
}

std::vector<ServiceDevice> listDevices(const Collections& collections) {
    std::map<std::string, std::string> deviceNames;
    for (const auto& device : collections.devices) {
        auto id = json::text(device, "id");
        auto name = nestedText(device, "metadata", "name");
        if (id && name) deviceNames.emplace(*id, *name);  // the first of an id wins
    }
    auto rooms = roomIndex(collections.rooms);
    std::set<std::string> offline;
    for (const auto& entry : collections.connectivity) {
        auto owner = nestedText(entry, "owner", "rid");
        // A missing or non-text status counts as offline, since an empty optional differs from
        // "connected", and one such entry is enough for its owner. An owner without any
        // connectivity entry stays online.
        if (owner && json::text(entry, "status") != std::optional<std::string>("connected")) offline.insert(*owner);
    }
    // `owner` is the owning device's resource id, the key of both the room index and the offline
    // set. An owner found in no room leaves the device's room as it was.
    auto place = [&](ServiceDevice& device, const std::string& owner) {
        if (auto room = rooms.find(owner); room != rooms.end()) device.room = room->second;
        device.online = !offline.contains(owner);
    };

    std::vector<ServiceDevice> devices;
    for (const auto& light : collections.lights) {
        auto device = deviceFromLight(light);
        if (!device) continue;
        place(*device, ownerRid(light));
        devices.push_back(std::move(*device));
    }
    for (const auto& sensor : collections.temperatures) {
        auto id = json::text(sensor, "id");
        if (!id) continue;
        std::string owner = ownerRid(sensor);
        auto name = deviceNames.find(owner);
        ServiceDevice device(*id, name != deviceNames.end() ? name->second : "Hue sensor", DeviceKind::sensor);
        device.detail = "temperature sensor";
        place(device, owner);
        devices.push_back(std::move(device));
    }

    std::vector<std::pair<std::string, std::size_t>> keys;
    // The kind text leads the key, so it decides before the name. Strings compare byte by byte as
    // unsigned values, which for UTF-8 is code-point order.
    for (std::size_t i = 0; i < devices.size(); ++i)
        keys.emplace_back(toString(devices[i].kind) + '\0' + canonical(devices[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ServiceDevice> sorted;
    sorted.reserve(devices.size());
    // Each index occurs once in the keys, so no device is moved from twice.
    for (const auto& [key, index] : keys) sorted.push_back(std::move(devices[index]));
    return sorted;
}

Json lightState(const Json& light) {
    Json state = Json::object();
    if (const Json* on = json::object(light, "on"))
        if (auto value = json::truth(*on, "on")) state["on"] = *value;
    // Percent to fraction, then clamped: 50 gives 0.5, 150 gives 1.0 and 0 gives 0.05, so a
    // dimmed-out light still reads above zero.
    if (const Json* dimming = json::object(light, "dimming"))
        if (auto value = json::readDouble(*dimming, "brightness"))
            state["brightness"] = std::max(std::min(*value / 100.0, 1.0), 0.05);
    if (const Json* temperature = json::object(light, "color_temperature")) {
        auto mirek = json::readDouble(*temperature, "mirek");
        // Both a true flag and a number are needed; otherwise the xy colour below is tried. The
        // early return keeps that colour from overwriting the null.
        if (json::truth(*temperature, "mirek_valid") == std::optional<bool>(true) && mirek) {
            state["temp"] = ColorMath::kelvin(*mirek);
            state["color"] = nullptr;
            return state;
        }
    }
    if (const Json* color = json::object(light, "color")) {
        if (const Json* xy = json::object(*color, "xy")) {
            auto x = json::readDouble(*xy, "x");
            auto y = json::readDouble(*xy, "y");
            if (x && y) state["color"] = ColorMath::hexFromXy(*x, *y);
        }
    }
    return state;
}

std::optional<double> temperature(const Json& resource) {
    const Json* temperature = json::object(resource, "temperature");
    if (!temperature) return std::nullopt;
    // The nested report goes first; one without a usable number falls through to the plain field.
    if (const Json* report = json::object(*temperature, "temperature_report"))
        if (auto value = json::readDouble(*report, "temperature")) return value;
    return json::readDouble(*temperature, "temperature");
}

std::map<std::string, DeviceReading> readings(const std::set<std::string>& ids, const std::vector<Json>& lights,
                                              const std::vector<Json>& temperatures) {
    std::map<std::string, DeviceReading> answer;
    for (const auto& light : lights) {
        auto id = json::text(light, "id");
        // Ids not asked for are dropped before any conversion. A requested id that neither list
        // holds simply has no entry in the answer.
        if (!id || !ids.contains(*id)) continue;
        DeviceReading reading;
        reading.light = lightState(light);
        answer[*id] = std::move(reading);
    }
    for (const auto& sensor : temperatures) {
        auto id = json::text(sensor, "id");
        if (!id || !ids.contains(*id)) continue;
        DeviceReading reading;
        reading.temperature = temperature(sensor);
        answer[*id] = std::move(reading);
    }
    return answer;
}

Json lightBody(const Json& patch) {
    Json body = Json::object();
    if (auto on = json::truth(patch, "on")) body["on"] = {{"on", *on}};
    // Fraction to percent, rounded to one decimal by way of tenths: 0.4567 gives 456.7, rounds to
    // 457 and is sent as 45.7.
    if (auto brightness = json::number(patch, "brightness"))
        body["dimming"] = {{"brightness", std::round(*brightness * 1000.0) / 10.0}};
    // Rounded to a whole mirek: 2700 K is about 370.37 and is sent as 370.
    if (auto kelvin = json::number(patch, "temp"))
        body["color_temperature"] = {{"mirek", static_cast<std::int64_t>(std::llround(ColorMath::mired(*kelvin)))}};
    if (auto text = json::text(patch, "color"))
        if (auto xy = ColorMath::xy(*text)) body["color"] = {{"xy", {{"x", xy->x}, {"y", xy->y}}}};
    return body;
}

std::string pathSegment(std::string_view id) {
    std::string segment;
    // Read as unsigned, so byte 0xC3 formats as "%C3"; a negative value would widen to eight
    // digits and be cut off by the buffer, which holds "%", two digits and the terminator. "/"
    // becomes "%2F" and "." becomes "%2E", so "../x" stays one segment.
    for (unsigned char c : id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || c == '-' || c == '_' || c == '~') {
            segment.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            segment += escaped;
        }
    }
    return segment;
}

}  // namespace brindle::hue
