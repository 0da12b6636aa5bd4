#pragma once
// The translations between the bridge's CLIP v2 resources and the device
// vocabulary: the device listing, readings and the light body of a command.
// Pure functions: nothing here keeps state, makes a request or throws.
// Missing or mistyped fields never fail; they leave values out or fall back as
// each function says. "A number" is what json::readDouble accepts in the
// listing and readings (numeric text included), a finite JSON number in a
// command.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/devices/device_service.h"
#include "core/runtime/json.h"

namespace brindle::hue {

// The five resource collections a listing reads, each the "data" list of
// "/clip/v2/resource/<name>".
struct Collections {
    std::vector<Json> lights;        // "light"
    std::vector<Json> rooms;         // "room"
    std::vector<Json> temperatures;  // "temperature"
    std::vector<Json> devices;       // "device"
    std::vector<Json> connectivity;  // "zigbee_connectivity"
};

// Resource id of a room's child → the room's name. Rooms without a text name
// are skipped; a room's "children" count only as a list of objects (a list
// with any other entry counts as empty); a child of several rooms takes the
// last one's name.
std::map<std::string, std::string> roomIndex(const std::vector<Json>& rooms);

// A light resource as a device of kind light (no room, online), or nothing
// without a text "id". Name: "metadata"."name", else "Hue light".
// Capabilities, in this order: "brightness" ("dimming" present), "temp"
// ("color_temperature" present), "color" ("color" present). Kelvin range
// from a mirek schema with 0 < minimum <= maximum. Detail: the archetype
// (default "light", "_" as spaces), " · ", then the capabilities joined with
// ", " or "on/off".
std::optional<ServiceDevice> deviceFromLight(const Json& light);

// Every light, then every temperature sensor (named after its owning device,
// else "Hue sensor"; detail "temperature sensor"), with rooms and online
// state from their owning device; sorted stably by kind text, then by name
// in code-point order with canonically equivalent names equal.
std::vector<ServiceDevice> listDevices(const Collections& collections);

// A light's reading: "on"; "brightness" (the bridge's percentage as a
// fraction, at most 1 and at least 0.05); with a valid mirek "temp" in
// kelvin and "color" null, else "color" from the "xy" coordinates.
Json lightState(const Json& light);
// A temperature resource's report value, else its plain value, else nothing.
std::optional<double> temperature(const Json& resource);
// Readings of the requested ids among the lights, then the temperature
// resources (a later one replaces an earlier one of the same id); every
// reading is online.
std::map<std::string, DeviceReading> readings(const std::set<std::string>& ids, const std::vector<Json>& lights,
                                              const std::vector<Json>& temperatures);

// The CLIP v2 light body of a change: "on" {"on"}, "dimming" {"brightness":
// percentage with one decimal}, "color_temperature" {"mirek": integer} and
// "color" {"xy": {"x", "y"}}, each only when its source key ("on",
// "brightness", "temp", "color") holds a value of its type.
Json lightBody(const Json& patch);

// An id as one path segment: every byte but letters, digits, "-", "_" and
// "~" percent-encoded, so that no id can change the resource addressed.
std::string pathSegment(std::string_view id);

}  // namespace brindle::hue
