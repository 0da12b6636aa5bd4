/*
 * Turns the answers of the companion reads and the hub's poll into the records, connection cards
 * and warnings of one refresh. The companion steps edit a CompanionState in place, so what a step
 * does not write keeps its earlier value, which is how a failed read leaves older lists standing.
 * For the hub, linksDocument names the devices to poll, providerRecords joins the inventory with
 * the poll's readings, and vanishedReasons and withVanished then carry over devices that are no
 * longer listed. Links, readings and records meet through stableDeviceId, so these steps must
 * build the id in the same way. Values copied whole from an answer pass through finiteOnly first.
 */
#include "app/refresh/refresh_steps.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/model/confirmed_state.h"
#include "app/model/device_identifier.h"
#include "app/rules/lighting_rules.h"
#include "core/runtime/dates.h"

namespace orvello::refresh {

using brindle::Json;
namespace json = brindle::json;

namespace {

// A list member of objects; nothing when it is no list or holds anything
// else.
std::vector<Json> objectsOf(const Json& answer, std::string_view key) {
    std::vector<Json> items;
    const Json* list = json::array(answer, key);
    // One element that is not an object rejects the whole list, so a caller gets a complete list
    // or an empty one, not a shortened one.
    if (!list || !json::isArrayOfObjects(*list)) return items;
    items.reserve(list->size());
    for (const auto& item : *list) items.push_back(finiteOnly(item));
    return items;
}

// A flag that is absent counts as not set. Code that has to tell an explicit false from an absent
// flag compares json::truth with false itself, as applyTapo does for "accountsSupported".
bool isTrue(const Json& object, std::string_view key) { return json::truth(object, key) == true; }

// A source by its title in a sentence of one of its devices.
std::string sourceCalled(std::string_view title) { return title.empty() ? "Its source" : std::string(title); }

// A source's failed read as a device's reason: its sentence after the
// source's title, unless that sentence already opens with it ("Home
// Assistant at … did not answer: …").
std::string failedRead(std::string_view title, std::string_view failure) {
    std::string why = endedAsSentence(std::string(failure));
    // The character after the title must be a space, so that a longer word is not taken for the
    // title: with the title "Hub", "Hub did not answer." stays as it is, while "Hubs did not
    // answer." becomes "Hub: Hubs did not answer."
    if (!title.empty() && why.starts_with(title) && why.size() > title.size() && why[title.size()] == ' ') return why;
    return sourceCalled(title) + ": " + why;
}

// A list member whose elements are all texts, else an empty list.
Json textsOf(const Json& object, std::string_view key) {
    const Json* list = json::array(object, key);
    return list && json::isArrayOfTexts(*list) ? *list : Json::array();
}

// Takes a list that textsOf returned: get_ref needs every element to be a string.
bool contains(const Json& texts, std::string_view name) {
    for (const auto& item : texts)
        if (item.get_ref<const std::string&>() == name) return true;
    return false;
}

// The object under `id` in the section `name` of the poll, else {}.
const Json& readingOf(const Json& poll, std::string_view name, const std::string& id) {
    // The result is a reference either to this shared empty object or into the poll, so the poll
    // must outlive it. Callers test it with empty() to learn that there was no reading.
    static const Json empty = Json::object();
    const Json* section = json::object(poll, name);
    if (!section) return empty;
    const Json* reading = json::object(*section, id);
    return reading ? *reading : empty;
}

// state[to] = reading[from] when the reading holds a usable value.
void copy(Json& state, const std::string& to, const Json& reading, std::string_view from) {
    const Json* value = json::member(reading, from);
    if (!value) return;
    // Tested before finiteOnly, which would turn a bare non-finite number into null and so put a
    // null state on the device; this way the key stays as it was.
    if (value->is_number_float() && !std::isfinite(value->get<double>())) return;
    state[to] = finiteOnly(*value);
}

// An object from its members, each put in place: an initializer list makes
// a temporary of every pair first, which a refresh of many devices feels.
template <class... Members>
Json objectOf(Members&&... members) {
    Json result = Json::object();
    // emplace does not overwrite, so if a key were given twice its first value would stay.
    auto& fields = result.get_ref<Json::object_t&>();
    // A member's value is moved in when it was given as an rvalue.
    (fields.emplace(members.first, static_cast<decltype(members.second)>(members.second)), ...);
    return result;
}
template <class Value>
std::pair<const char*, Value&&> member(const char* key, Value&& value) {
    // The pair holds a reference to the value, not a copy, so it must be used up within the
    // expression that made it, as in the arguments of objectOf.
    return {key, std::forward<Value>(value)};
}

Json booleanDescriptor() {
    // Built once and returned as a copy, so that a caller can add "reported" to its own descriptor
    // without changing the one other devices get.
    static const Json descriptor = objectOf(member("type", "boolean"));
    return descriptor;
}
Json enumDescriptor(Json choices) { return objectOf(member("type", "enum"), member("choices", std::move(choices))); }
Json percentDescriptor() {
    static const Json descriptor = objectOf(member("type", "number"), member("min", 1), member("max", 100),
                                            member("step", 1), member("unit", "%"));
    return descriptor;
}

// Fills in an air conditioner's controls and state from three places: the inventory entry gives
// the temperature range, the features say which options exist, and the reading gives the present
// values. An option gets its descriptor and its state together, while temperatures are copied even
// when no "target" control is offered.
void climate(const Json& entry, const std::string& service, const Json& reading, const Json& features,
             Json& capabilities, Json& state) {
    // providerRecord has already given the device a power control; a Home Assistant one keeps it
    // only when its features say so.
    if (service == "homeassistant" && !isTrue(features, "power")) capabilities.erase("power");

    auto min = json::number(entry, "min");
    auto max = json::number(entry, "max");
    auto unit = json::text(entry, "temperatureUnit");
    if (min && max && *min < *max) {
        // A Home Assistant device must also name its unit and have a target in its present
        // reading, so its "target" control is absent while there is no reading.
        bool usable = service != "homeassistant" || (unit && json::number(reading, "target"));
        if (usable) {
            Json step;
            // A step given by the entry wins over the defaults. With min 16, max 30 and neither
            // step nor unit, another service's device gets 16 to 30 in steps of 0.5 with the unit
            // "°C"; with the unit "°F" the step is 1. A given step that is not finite becomes null
            // here, and then no "target" control is made.
            if (const Json* given = json::member(entry, "targetStep"); given && !given->is_null()) {
                step = finiteOnly(*given);
            } else if (unit == "°F") {
                step = 1;
            } else {
                step = 0.5;
            }
            if (!step.is_null())
                capabilities["target"] = Json{
                    {"type", "number"}, {"min", *min}, {"max", *max}, {"step", step}, {"unit", unit.value_or("°C")}};
        }
    }
    copy(state, "target", reading, "target");
    copy(state, "roomTemperature", reading, "roomTemp");
    copy(state, "targetLow", reading, "targetLow");
    copy(state, "targetHigh", reading, "targetHigh");

    // A control without a list of choices is left out together with its state, even when the
    // reading has a value for it.
    for (auto [control, list] : {std::pair{"mode", "modes"}, std::pair{"fan", "fans"}}) {
        Json choices = textsOf(features, list);
        if (choices.empty()) continue;
        capabilities[control] = enumDescriptor(std::move(choices));
        copy(state, control, reading, control);
    }
    for (const char* flag : {"eco", "sleep"}) {
        if (!isTrue(features, flag)) continue;
        capabilities[flag] = booleanDescriptor();
        copy(state, flag, reading, flag);
    }
    // A list of named swing modes wins over the plain swing flag, so a device gets "swingMode" or
    // "swing" but not both. The flag's control is an enum of "off" and "swing", not a boolean.
    if (Json swingModes = textsOf(features, "swingModes"); !swingModes.empty()) {
        capabilities["swingMode"] = enumDescriptor(std::move(swingModes));
        copy(state, "swingMode", reading, "swingMode");
    } else if (isTrue(features, "swing")) {
        capabilities["swing"] = enumDescriptor(Json::array({"off", "swing"}));
        copy(state, "swing", reading, "swing");
    }
    if (Json presets = textsOf(features, "presets"); !presets.empty()) {
        capabilities["preset"] = enumDescriptor(std::move(presets));
        copy(state, "preset", reading, "preset");
    }
}

void light(const Json& entry, const Json& reading, Json& capabilities, Json& state) {
    Json controls = textsOf(entry, "capabilities");
    if (contains(controls, "brightness")) {
        capabilities["brightness"] = percentDescriptor();
        // The reading is a fraction and the control a percentage: 0.4 becomes 40.
        if (auto brightness = json::number(reading, "brightness")) state["brightness"] = *brightness * 100.0;
    }
    auto kelvinMin = json::number(entry, "kelvinMin");
    auto kelvinMax = json::number(entry, "kelvinMax");
    // Both ends of the range are needed, for the descriptor has no default for either. The
    // reading's "temp" is stored as "kelvin", the name of the control.
    if (contains(controls, "temp") && kelvinMin && kelvinMax) {
        capabilities["kelvin"] = objectOf(member("type", "number"), member("min", *kelvinMin),
                                          member("max", *kelvinMax), member("step", 50), member("unit", "K"));
        copy(state, "kelvin", reading, "temp");
    }
    if (contains(controls, "color")) {
        static const Json colorDescriptor = objectOf(member("type", "color"));
        capabilities["color"] = colorDescriptor;
        copy(state, "color", reading, "color");
    }
}

// Marks the controls of a Smart Life device that none of its readings shows
// "reported": false, so that a command to one is settled by its answer: a
// light's colour and an air conditioner's sleep and economy options, whose
// data points are never read back, and every control of an air conditioner
// driven through an infrared remote, which keeps no state of its own. An air
// conditioner is known by its features; a poll without them (the cloud's
// status read failed) tells nothing of it, and the marks of its `last`
// record stay on the controls it still has.
void markUnreported(bool isClimate, const Json& features, const Json* last, Json& capabilities) {
    auto mark = [&capabilities](const char* control) {
        // Looks the control up instead of indexing it, so that marking an option the device lacks
        // does not create it.
        if (auto found = capabilities.find(control); found != capabilities.end()) (*found)["reported"] = false;
    };
    if (!isClimate) {
        mark("color");
    } else if (features.empty()) {
        const Json* before = last ? json::object(*last, "capabilities") : nullptr;
        if (!before) return;
        // Goes through the controls the device has now, so a mark is carried over only for a
        // control found in both records; one that is new since then stays unmarked.
        for (auto& [control, descriptor] : capabilities.items()) {
            const Json* was = json::object(*before, control);
            if (was && json::truth(*was, "reported") == false) descriptor["reported"] = false;
        }
    } else if (isTrue(features, "infrared")) {
        for (auto& descriptor : capabilities) descriptor["reported"] = false;
    } else {
        mark("sleep");
        mark("eco");
    }
}

}  // namespace

// Removes non-finite numbers at any depth. In an object the member goes, in a list the element
// goes and later ones move up, and a bare number becomes null: {"a": 1, "b": NaN, "c": [infinity,
// 2]} becomes {"a": 1, "c": [2]}. Callers that pass a single value must therefore be ready for
// null.
Json finiteOnly(Json value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (it->is_number_float() && !std::isfinite(it->get<double>())) {
                // erase returns the iterator to the next member, so only the other branch steps
                // forward.
                it = value.erase(it);
            } else {
                if (it->is_structured()) *it = finiteOnly(std::move(*it));
                ++it;
            }
        }
    } else if (value.is_array()) {
        Json kept = Json::array();
        for (auto& item : value) {
            if (item.is_number_float() && !std::isfinite(item.get<double>())) continue;
            kept.push_back(item.is_structured() ? finiteOnly(std::move(item)) : std::move(item));
        }
        value = std::move(kept);
    } else if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        value = nullptr;
    }
    return value;
}

// Without an answer the last camera list stays and a warning is added. An answer that holds no
// usable "cameras" list does replace it, with an empty one.
void applyCameras(const std::optional<Json>& answer, CompanionState& state) {
    if (!answer) {
        state.warnings.push_back(kCameraWarning);
        return;
    }
    state.cameras = objectsOf(*answer, "cameras");
}

// Without an answer this adds a warning and no devices, and leaves the recordings and the two
// cards as they were.
void applyAppliances(const std::optional<Json>& answer, CompanionState& state) {
    if (!answer) {
        state.warnings.push_back(kApplianceWarning);
        return;
    }
    auto appliances = objectsOf(*answer, "devices");
    // The card counts as connected when at least one Fire TV record is available. This has to be
    // worked out before the records are moved into state.devices below.
    bool fireTvConnected = false;
    for (const auto& record : appliances)
        if (json::text(record, "provider") == "firetv" && isTrue(record, "available")) fireTvConnected = true;
    for (auto& record : appliances) state.devices.push_back(std::move(record));
    state.recordings = objectsOf(*answer, "recordings");

    bool configured = isTrue(*answer, "fireTvConfigured");
    state.connections["firetv"] = Json{{"configured", configured},
                                       {"connected", fireTvConnected},
                                       {"message", configured ? "Local remote connection" : "Local Wi-Fi connection"}};
    auto lgError = json::text(*answer, "lgError");
    // An error sentence marks the card and is also shown as a warning, whatever "lgConnected"
    // says; an empty sentence counts as no error.
    bool attention = lgError && !lgError->empty();
    state.connections["lg"] = Json{{"connected", isTrue(*answer, "lgConnected")}, {"attention", attention}};
    if (attention) state.warnings.push_back(*lgError);
}

// Builds the device record for one entry of the bridge's list, or nothing for a camera or a scene
// trigger. The record starts as a copy of the entry, so members not set below, such as its id,
// come through unchanged.
std::optional<Json> voiceAssistantDevice(const Json& entry, bool connected) {
    static const std::map<std::string, std::string, std::less<>> kinds = {{"LIGHT", "light"},
                                                                          {"SMARTPLUG", "switch"},
                                                                          {"SMART_PLUG", "switch"},
                                                                          {"THERMOSTAT", "climate"},
                                                                          {"WASHER", "washer"}};
    std::string category = json::text(entry, "category").value_or("");
    if (category == "CAMERA" || category == "SCENE_TRIGGER") return std::nullopt;
    Json record = finiteOnly(entry);
    // The raw feedback does not stay on the record: its reason and status are read from the entry
    // below, and applyAlexa keeps the sample itself in state.feedback.
    record.erase("feedback");
    record["provider"] = "alexa";
    auto kind = kinds.find(category);
    // A category outside the table becomes "media", and so does an entry without a category.
    record["kind"] = kind == kinds.end() ? "media" : kind->second;
    record["room"] = "Home";

    static const Json noFeedback = Json::object();
    const Json* found = json::object(entry, "feedback");
    const Json& feedback = found ? *found : noFeedback;
    const Json* reason = json::member(feedback, "reason");
    record["stateReason"] = reason ? finiteOnly(*reason) : Json("");
    bool offline = json::text(feedback, "status") == "offline";
    record["stateStatus"] = offline ? "offline" : "unknown";
    // Availability and state are separate: a device on a connected bridge that is not reported
    // offline is available although its "stateStatus" is "unknown". When the bridge is not
    // connected and the device is offline too, the message speaks of the device.
    record["available"] = connected && !offline;
    if (offline || !connected) record["message"] = offline ? kAlexaOffline : kAlexaNotConnected;

    Json controls = textsOf(entry, "controls");
    Json capabilities = Json::object();
    // Power is offered as one on/off control, so both commands must exist.
    if (contains(controls, "turnOn") && contains(controls, "turnOff")) capabilities["power"] = booleanDescriptor();
    if (contains(controls, "setBrightness")) capabilities["brightness"] = percentDescriptor();
    const Json* lighting = json::object(entry, "lighting");
    Json lights =
        NativeLightingRules::capabilities(controls, lighting ? *lighting : Json::object(), category == "LIGHT");
    // A colour name or a white tone is never what the bridge reports (it
    // tells a colour and a temperature): such a command is settled by its
    // answer.
    for (auto& [key, descriptor] : lights.items()) {
        // These are written after power and brightness, so a lighting descriptor with the same key
        // replaces the one set above.
        capabilities[key] = descriptor;
        capabilities[key]["reported"] = false;
    }
    record["capabilities"] = std::move(capabilities);
    record["state"] = Json::object();
    return record;
}

void applyAlexa(const std::optional<Json>& answer, CompanionState& state, WallTime now) {
    if (!answer) {
        state.warnings.push_back(kAlexaWarning);
        // Old samples are dropped when the bridge did not answer, while the "alexa" card keeps its
        // last value.
        state.feedback.clear();
        return;
    }
    // The samples are rebuilt from this answer, with the old ones at hand for comparison. A device
    // that is no longer listed, or any device while the bridge is not connected, thus ends up
    // without one.
    auto previous = std::exchange(state.feedback, {});

    const Json* phase = json::member(*answer, "phase");
    std::string phaseText = phase && phase->is_string() ? phase->get<std::string>() : "";
    bool connected = phaseText == "connected";
    bool saved = isTrue(*answer, "sessionSaved");
    state.connections["alexa"] =
        Json{{"connected", connected}, {"saved", saved}, {"phase", phase ? finiteOnly(*phase) : Json("not_connected")}};
    // A saved session that is neither connected nor signing in needs a new sign-in. Without a
    // saved session there is no warning, only the card's state.
    if (saved && phaseText != "connected" && phaseText != "signing_in") state.warnings.push_back(kSignInWarning);

    const Json* list = json::array(*answer, "devices");
    if (!list || !json::isArrayOfObjects(*list)) return;
    for (const auto& entry : *list) {
        auto record = voiceAssistantDevice(entry, connected);
        if (!record) continue;
        if (connected) {
            const Json* feedback = json::object(entry, "feedback");
            auto sample = feedback ? freshAlexaFeedback(*feedback, now) : std::nullopt;
            auto id = json::text(entry, "id");
            if (sample && id) {
                auto kept = previous.find(*id);
                // A sample already held wins if it is still valid and was taken later than the one
                // in the answer. At 12:06, a held sample from 12:05 that expires at 12:10 beats an
                // answer's sample from 12:03; with equal times the answer's is taken.
                if (kept != previous.end() && kept->second.expiresAt > now &&
                    kept->second.sampledAt > sample->sampledAt) {
                    state.feedback[*id] = kept->second;
                } else {
                    state.feedback[*id] = std::move(*sample);
                }
            }
        }
        state.devices.push_back(std::move(*record));
    }
}

// A failed read adds no warning and leaves the last card in place.
void applyTapo(const std::optional<Json>& answer, CompanionState& state, WallTime now) {
    if (!answer) return;
    bool verified = false;
    if (const Json* cameras = json::array(*answer, "cameras")) {
        double current = brindle::dates::unixSeconds(now);
        for (const auto& camera : *cameras) {
            if (json::text(camera, "route") != "account") continue;
            double checkedAt = json::number(camera, "checkedAt").value_or(0);
            // One camera reached by the account route and checked less than 300 seconds ago is
            // enough. With a check at 1000, the card is verified at 1299 and no longer at 1300. A
            // camera without "checkedAt" counts as checked at 0, so it does not verify the card.
            if (current - checkedAt < 300) {
                verified = true;
                break;
            }
        }
    }
    bool configured = isTrue(*answer, "accountSaved");
    Json card = Json{{"connected", verified},
                     {"configured", configured},
                     {"message", verified     ? "Local settings verified"
                                 : configured ? "Account saved · verify camera access"
                                              : "Account connection"}};
    // Written only for an explicit false, so a helper that says nothing about accounts leaves the
    // key out of the card.
    if (json::truth(*answer, "accountsSupported") == false) card["accountsSupported"] = false;
    if (auto sentence = json::text(*answer, "message"); sentence && !sentence->empty())
        card["helperMessage"] = *sentence;
    state.connections["tapo"] = std::move(card);
}

// Adds the hub's errors as warnings, in the order of the source keys because the map is sorted.
void applyInventoryErrors(const std::map<std::string, std::string>& errors, CompanionState& state) {
    for (const auto& [source, sentence] : errors) state.warnings.push_back(source + ": " + sentence);
}

// Runs the steps in a fixed order, which is also the order of the warnings: cameras, appliances,
// voice bridge, hub sources. The appliance and Tapo reads share camerasAsked with the camera read,
// so when it is false their lists, cards and failure sentence stay untouched.
void applyCompanionAnswers(const CompanionAnswers& answers, const std::map<std::string, std::string>& inventoryErrors,
                           CompanionState& state, WallTime now) {
    if (answers.camerasAsked) {
        applyCameras(answers.cameras, state);
        applyAppliances(answers.appliances, state);
        // Cleared first, so that a successful read also removes the sentence of an earlier
        // failure.
        state.applianceFailure.clear();
        if (!answers.appliances)
            state.applianceFailure = answers.appliancesFailure.empty() ? kNotRead : answers.appliancesFailure;
    }
    if (answers.alexaAsked) {
        applyAlexa(answers.alexa, state, now);
    } else {
        // Samples are not carried through a run that did not ask the bridge, although its card is.
        state.feedback.clear();
    }
    if (answers.camerasAsked) applyTapo(answers.tapo, state, now);
    applyInventoryErrors(inventoryErrors, state);
}

// Tells the hub what to poll. An entry of the service "smartlife" with the id "x1" and the kind
// "ac" goes into "acs" as {"id": its stable id, "tuya": {"deviceId": "x1"}}. Other services are
// linked by "link" with their service and id. HomeKit entries and those without a service or id
// are left out, as providerRecord leaves them out.
Json linksDocument(const std::vector<Json>& inventory) {
    Json lights = Json::array();
    Json acs = Json::array();
    for (const auto& entry : inventory) {
        auto service = json::text(entry, "service");
        if (!service || *service == "homekit") continue;
        auto id = json::text(entry, "id");
        if (!id) continue;
        Json link = objectOf(member("id", stableDeviceId(*service, *id)));
        auto kind = json::text(entry, "kind");
        // Sensors share the "acs" section with the air conditioners, and providerRecord looks for
        // their readings there; the two places must agree. A kind that is neither "sensor" nor
        // "ac" goes to the lights.
        if (kind == "sensor") {
            link["sensor"] = objectOf(member("service", *service), member("id", *id));
            acs.push_back(std::move(link));
            continue;
        }
        if (*service == "smartlife") {
            link["tuya"] = objectOf(member("deviceId", *id));
        } else {
            link["link"] = objectOf(member("service", *service), member("id", *id));
        }
        (kind == "ac" ? acs : lights).push_back(std::move(link));
    }
    return Json{{"lights", std::move(lights)}, {"acs", std::move(acs)}};
}

std::string reportsUnavailable(std::string_view title) { return sourceCalled(title) + " reports it unavailable."; }

std::string gaveNoReading(std::string_view title) { return sourceCalled(title) + " gave no reading of it."; }

// Joins one inventory entry with its reading and features into a device record; `last` serves only
// to carry over the "reported" marks. An entry gets a record even when the poll has nothing for
// it: it is then unavailable, with a message that says why.
std::optional<Json> providerRecord(const Json& entry, const Json& poll, const Json* last, std::string_view title,
                                   const brindle::DeviceHub::Unread& unread) {
    auto service = json::text(entry, "service");
    if (!service || *service == "homekit") return std::nullopt;
    auto externalId = json::text(entry, "id");
    if (!externalId) return std::nullopt;
    std::string id = stableDeviceId(*service, *externalId);
    auto kindText = json::text(entry, "kind");
    bool isClimate = kindText == "ac";
    bool isSensor = kindText == "sensor";

    const Json& reading = readingOf(poll, isClimate || isSensor ? "acs" : "lights", id);
    const Json& features = readingOf(poll, "features", id);

    Json capabilities = Json::object();
    if (!isSensor) capabilities["power"] = booleanDescriptor();
    Json state = Json::object();
    copy(state, "power", reading, "on");
    if (isSensor) {
        copy(state, "temperature", reading, "roomTemp");
        state["temperatureUnit"] = "°C";
    } else if (isClimate) {
        climate(entry, *service, reading, features, capabilities, state);
    } else {
        light(entry, reading, capabilities, state);
    }
    // Runs after climate or light, since it marks descriptors that must already be in the
    // capabilities.
    if (*service == "smartlife" && !isSensor) markUnreported(isClimate, features, last, capabilities);

    const Json* name = json::member(entry, "name");
    const Json* room = json::member(entry, "room");
    // The reading alone decides this: a device for which the poll gave only features is
    // unavailable, and so is one whose reading has no members.
    const bool available = !reading.empty();
    Json record =
        objectOf(member("id", std::move(id)), member("externalId", std::move(*externalId)),
                 member("provider", std::move(*service)), member("name", name ? finiteOnly(*name) : Json("Device")),
                 member("room", room ? finiteOnly(*room) : Json("Home")),
                 member("kind", isSensor    ? "sensor"
                                : isClimate ? "climate"
                                            : "light"),
                 member("available", available), member("capabilities", std::move(capabilities)),
                 member("state", std::move(state)));
    if (!available) {
        // The id and the service were moved into the record above, so they are read back from it
        // here.
        const auto& recordId = record["id"].get_ref<const std::string&>();
        const auto& source = record["provider"].get_ref<const std::string&>();
        // The most specific reason comes first: the device itself is reported offline, then its
        // whole source failed to be read, and last, the source answered without this device.
        if (json::truth(entry, "online") == false || unread.offline.count(recordId))
            record["message"] = reportsUnavailable(title);
        else if (auto failed = unread.failures.find(source); failed != unread.failures.end())
            record["message"] = failedRead(title, failed->second);
        else
            record["message"] = gaveNoReading(title);
    }
    return record;
}

// Makes the records in inventory order, skipping the entries providerRecord refuses. Without a
// poll every reading is empty, so the devices are still listed but unavailable.
std::vector<Json> providerRecords(const std::vector<Json>& inventory, const std::optional<Json>& poll,
                                  const std::vector<Json>& previous,
                                  const std::map<std::string, brindle::DeviceHub::Source>& sources,
                                  const brindle::DeviceHub::Unread& unread) {
    static const Json empty = Json::object();
    const Json& readings = poll && poll->is_object() ? *poll : empty;
    // The last records of the Smart Life air conditioners, by id: only their
    // marks may outlive a read.
    std::unordered_map<std::string_view, const Json*> last;
    for (const auto& record : previous) {
        if (json::text(record, "provider") != "smartlife" || json::text(record, "kind") != "climate") continue;
        const Json* id = json::member(record, "id");
        // The keys are views into the records of `previous`, which must stay unchanged while the
        // map is used. For an id found twice, the first record counts.
        if (id && id->is_string()) last.try_emplace(id->get_ref<const std::string&>(), &record);
    }
    std::vector<Json> records;
    records.reserve(inventory.size());
    for (const auto& entry : inventory) {
        const Json* before = nullptr;
        // Tested first so that the stable id is built only for an entry that can have a record in
        // the map.
        if (!last.empty() && json::text(entry, "service") == "smartlife") {
            auto externalId = json::text(entry, "id");
            auto found = externalId ? last.find(stableDeviceId("smartlife", *externalId)) : last.end();
            if (found != last.end()) before = found->second;
        }
        std::string_view title;
        if (const Json* service = json::member(entry, "service"); service && service->is_string())
            if (auto source = sources.find(service->get_ref<const std::string&>()); source != sources.end())
                title = source->second.title;
        if (auto record = providerRecord(entry, readings, before, title, unread)) records.push_back(std::move(*record));
    }
    return records;
}

// Gives a reason for each source, under the key withVanished looks up from a record's "provider".
// A failed read comes before "not connected", and only a source that was asked and gave no error
// is said to no longer list the device.
std::map<std::string, std::string> vanishedReasons(const CompanionAnswers& answers,
                                                   const brindle::DeviceHub::DeviceList& inventory) {
    std::map<std::string, std::string> reasons;
    for (const auto& [id, source] : inventory.sources) {
        if (auto error = inventory.errors.find(id); error != inventory.errors.end())
            reasons[id] = failedRead(source.title, error->second);
        else if (!source.asked)
            reasons[id] = source.title + " is not connected.";
        else
            reasons[id] = source.title + " no longer lists this device.";
    }
    if (answers.camerasAsked) {
        std::string why =
            answers.appliances
                ? "The camera helper no longer lists this device."
                : "The camera helper's devices could not be read. " +
                      endedAsSentence(answers.appliancesFailure.empty() ? kNotRead : answers.appliancesFailure);
        // These providers' devices come from the camera helper's snapshot, so one read explains
        // all three; an entry already set for one of them is replaced.
        for (const char* provider : {"wiz", "lg", "firetv"}) reasons[provider] = why;
    }
    // When the bridge was not asked it gets no reason here, and withVanished then removes the
    // message instead of guessing one.
    if (answers.alexaAsked)
        reasons["alexa"] = answers.alexa
                               ? "The Alexa bridge no longer lists this device."
                               : "The Alexa bridge's devices could not be read. " +
                                     endedAsSentence(answers.alexaFailure.empty() ? "The Alexa bridge did not answer."
                                                                                  : answers.alexaFailure);
    return reasons;
}

// Appends to the fresh records those of the last run whose id is missing from them, marked
// unavailable. With A and B before and only B and C now, the result is B, C, A. If the result is
// passed as `previous` to the next run, A is carried on until it is listed again.
std::vector<Json> withVanished(std::vector<Json> fresh, const std::vector<Json>& previous,
                               const std::map<std::string, std::string>& reasons) {
    // The ids are looked at where they are, not copied: a large home's
    // refresh compares thousands.
    auto idOf = [](const Json& record) -> const std::string* {
        const Json* id = json::member(record, "id");
        return id && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
    };
    std::unordered_set<std::string_view> ids;
    ids.reserve(fresh.size());
    for (const auto& record : fresh)
        if (const std::string* id = idOf(record)) ids.insert(*id);
    std::vector<Json> vanished;
    for (const auto& record : previous) {
        const std::string* id = idOf(record);
        // A record without a text id cannot be compared, so it is not carried over.
        if (!id || ids.count(*id)) continue;
        // The copy keeps the last known name, controls and state; only availability and the
        // message change.
        Json kept = record;
        kept["available"] = false;
        const Json* provider = json::member(record, "provider");
        auto reason =
            provider && provider->is_string() ? reasons.find(provider->get_ref<const std::string&>()) : reasons.end();
        if (reason != reasons.end())
            kept["message"] = reason->second;
        else
            kept.erase("message");
        vanished.push_back(std::move(kept));
    }
    // Appended once the ids are no longer read.
    for (auto& record : vanished) fresh.push_back(std::move(record));
    return fresh;
}

// Copies both lists, so the record does not depend on them afterwards.
Json snapshotRecord(const std::vector<Json>& devices, const std::vector<Json>& cameras) {
    return Json{{"devices", devices}, {"cameras", cameras}};
}

// Encodes the same two members as snapshotRecord. Both lists are empty while the record is
// encoded, so nothing else may read them until this returns.
std::string encodedSnapshotRecord(std::vector<Json>& devices, std::vector<Json>& cameras) {
    // The lists are lent to the record for its one dump and given back, so
    // nothing is copied (a Json list is a std::vector<Json>).
    Json record = Json::object();
    // This reference is taken before "cameras" is added and used afterwards, so adding a key must
    // not move the values already in the object.
    Json& devicesValue = record["devices"] = Json::array();
    Json& camerasValue = record["cameras"] = Json::array();
    struct Lent {
        std::vector<Json>& list;
        Json::array_t& value;
        Lent(std::vector<Json>& list, Json& value) : list(list), value(value.get_ref<Json::array_t&>()) {
            this->value.swap(list);
        }
        // The swap back happens in the destructor, so the caller gets its lists again even when
        // encode throws. Both loans are declared after the record and therefore end before it is
        // destroyed.
        ~Lent() { value.swap(list); }
    } lentDevices{devices, devicesValue}, lentCameras{cameras, camerasValue};
    return HomeDatabase::encode(record);
}

}  // namespace orvello::refresh
