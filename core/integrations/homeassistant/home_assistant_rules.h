#pragma once
// The stateless half of the Home Assistant client: the saved connection
// record and its stored form, the mapping of entity states to listed devices
// and readings, the per-entity mode table, the area template and its answer,
// and the service calls a device change turns into. Nothing here keeps state,
// touches the network or fails, except calls() (see there).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/devices/device_service.h"
#include "core/runtime/json.h"

namespace brindle::homeassistant {

// The saved connection. `url` is a base address as
// HomeAssistantService::normalize() gives it; `token` the long-lived access
// token (a credential: it goes only into the Authorization header, the
// WebSocket authentication, the stored record and the shared record).
struct Config {
    std::string url;
    std::string token;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> temperatureUnit;
    bool operator==(const Config&) const = default;
};

// The stored form: one JSON object with "url" and "token" and, when present,
// "name", "version" and "temperatureUnit" (all texts).
std::string encode(const Config& config);
// A record needs "url" and "token" texts; the optional keys may be missing,
// null or text; other keys are ignored. Anything else is no record.
std::optional<Config> decode(const std::optional<std::string>& bytes);

// The Jinja template that lists every entity's area: one line per entity, the
// entity id, a tab and the area name (or nothing). 86 characters.
inline constexpr std::string_view kAreaTemplate =
    "{% for e in states %}{{ e.entity_id }}\t{{ area_name(e.entity_id) or '' }}\n{% endfor %}";
// The area map of the rendered template: lines split at the first tab; an
// empty area or "None" gives no entry; a later line for an id wins.
std::map<std::string, std::string> parseAreas(std::string_view rendered);

// The first non-empty dot-separated piece of an entity id ("" when none).
std::string domainOf(std::string_view entityId);

// "brightness" for any mode but "onoff", "temp" for "color_temp", "color"
// for "hs", "xy", "rgb", "rgbw" or "rgbww", in this order.
std::vector<std::string> lightCapabilities(const std::vector<std::string>& colorModes);
// A "device_class" of "temperature", or a "unit_of_measurement" of "°C" or "°F".
bool isTemperature(const Json& attributes);
// The device of one state object of "/api/states": lights, switches (as
// lights), climate entities (as ac) and temperature sensors; nothing for any
// other entity or an object without an "entity_id" text. `room` is left empty.
std::optional<ServiceDevice> device(const Json& state, const std::optional<std::string>& fallbackTemperatureUnit);
// Sorts by kind text, then name, comparing the NFC forms of the texts by
// their Unicode scalar values (no case folding, no locale); stable.
void sortDevices(std::vector<ServiceDevice>& devices);

// Panel mode to the entity's HVAC mode: "cool", "heat", "dry", "fan"
// ("fan_only") and "auto" ("auto", else "heat_cool"), each only when the
// entity offers it.
std::map<std::string, std::string> modeTable(const std::vector<std::string>& hvacModes);
// The members of a list attribute when every member is text; else empty.
std::vector<std::string> textList(const Json& attributes, std::string_view key);
// The reading of one state object: offline and empty for "unavailable" or
// "unknown"; a light dictionary for lights and switches; ac and features
// for climate entities; a temperature in degrees Celsius for sensors. The
// ac dictionary speaks as every source's does: "on" (false only in the
// state "off"), "mode", "target" or "targetLow"/"targetHigh", "roomTemp",
// "fan", "swing"/"swingMode", "preset", "sleep", "eco", each when known.
DeviceReading reading(const Json& state);

// One Home Assistant service call: POST /api/services/<domain>/<service>
// with `data`, which always holds "entity_id".
struct Call {
    std::string domain;
    std::string service;
    Json data;
    bool operator==(const Call&) const = default;
};

// The calls of one device change, in the order they are to be posted; only
// "switch", "light" and "climate" entities take calls. `fans` and `modes`
// map panel names to the entity's own fan-mode and HVAC-mode names. Throws
// ServiceFailure only for a brightness or colour temperature that cannot
// become a whole number (not finite, or beyond 64 bits).
std::vector<Call> calls(const std::string& entityId, const Json& patch, const Json& state,
                        const std::map<std::string, std::string>& fans,
                        const std::map<std::string, std::string>& modes);
inline constexpr const char* kBrightnessRefused = "This brightness cannot be sent to Home Assistant.";
inline constexpr const char* kTemperatureRefused = "This colour temperature cannot be sent to Home Assistant.";

// The text of `bytes` cut after `characters` Unicode characters, or nothing
// when `bytes` is not valid UTF-8.
std::optional<std::string> utf8Prefix(std::string_view bytes, std::size_t characters);

}  // namespace brindle::homeassistant
