/*
 * Converts device kinds to and from their raw texts, completes light patches, and flattens a
 * listed device into the JSON record the application receives. The two kind conversions mirror
 * each other, and the record takes its "kind" text from the first of them. An optional field that
 * is unset leaves its key out of the record.
 */
#include "core/devices/device_service.h"

#include <utility>

namespace brindle {

std::string toString(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::light: return "light";
        case DeviceKind::ac: return "ac";
        case DeviceKind::sensor: return "sensor";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "light";
}

std::optional<DeviceKind> deviceKindFromRaw(std::string_view raw) {
    if (raw == "light") return DeviceKind::light;
    if (raw == "ac") return DeviceKind::ac;
    if (raw == "sensor") return DeviceKind::sensor;
    return std::nullopt;
}

Json withPower(const Json& patch, const Json& state) {
    // An "on" already in the patch wins whatever its value, so {"on": false, "brightness": 40}
    // goes out untouched.
    if (!patch.is_object() || patch.contains("on")) return patch;
    // With "on" true in the state, {"brightness": 40} becomes {"brightness": 40, "on": true};
    // otherwise it stays as it is.
    if (json::truth(state, "on") != true) return patch;
    if (!patch.contains("brightness") && !patch.contains("temp") && !patch.contains("color")) return patch;
    Json powered = patch;
    powered["on"] = true;
    return powered;
}

ServiceDevice::ServiceDevice(std::string id, std::string name, DeviceKind kind, std::optional<std::string> room)
    : id(std::move(id)), name(std::move(name)), kind(kind), room(std::move(room)) {}

Json ServiceDevice::dictionary(const std::string& service) const {
    Json record = Json::object();
    record["service"] = service;
    record["id"] = id;
    record["name"] = name;
    record["kind"] = toString(kind);
    record["online"] = online;
    record["capabilities"] = capabilities;
    record["detail"] = detail;
    if (room) record["room"] = *room;
    // setNumber leaves a non-finite value out, so the record never holds null.
    if (range) {
        json::setNumber(record, "min", range->min);
        json::setNumber(record, "max", range->max);
    }
    if (kelvinRange) {
        json::setNumber(record, "kelvinMin", kelvinRange->min);
        json::setNumber(record, "kelvinMax", kelvinRange->max);
    }
    if (temperatureUnit) record["temperatureUnit"] = *temperatureUnit;
    if (targetStep) json::setNumber(record, "targetStep", *targetStep);
    return record;
}

}  // namespace brindle
