#pragma once
// The words the hub and the integrations use to talk about devices: the
// device kinds, a listed device, a polled reading, and the interface every
// integration behind the hub implements.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/errors.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace brindle {

// What a device is to the application. The raw texts are "light", "ac" and
// "sensor"; equality and hashing follow them.
enum class DeviceKind { light, ac, sensor };

// The raw text of a kind: "light", "ac" or "sensor".
std::string toString(DeviceKind kind);
// The kind with exactly this raw text (case-sensitive); nothing otherwise.
std::optional<DeviceKind> deviceKindFromRaw(std::string_view raw);

// The patch to send for a light: when the patch leaves "on" alone but changes
// "brightness", "temp" or "color" of a light whose state has "on" true, the
// patch gains "on": true. Any other patch comes back unchanged.
Json withPower(const Json& patch, const Json& state);

// A closed range of floating values.
struct ValueRange {
    double min = 0;
    double max = 0;
    bool operator==(const ValueRange&) const = default;
};

// One device as an integration lists it.
struct ServiceDevice {
    ServiceDevice(std::string id, std::string name, DeviceKind kind, std::optional<std::string> room = std::nullopt);

    std::string id;
    std::string name;
    DeviceKind kind;
    std::optional<std::string> room;
    bool online = true;
    std::vector<std::string> capabilities;
    // The value range (the target range of a climate device).
    std::optional<ValueRange> range;
    // The colour-temperature range of a light, in kelvin.
    std::optional<ValueRange> kelvinRange;
    std::optional<std::string> temperatureUnit;
    std::optional<double> targetStep;
    std::string detail;

    // The device record for the application: "service", "id", "name", "kind",
    // "online", "capabilities" and "detail" always; "room", "min"/"max",
    // "kelvinMin"/"kelvinMax", "temperatureUnit" and "targetStep" only when
    // set. The record never holds a null.
    Json dictionary(const std::string& service) const;
};

// The current reading of one device. The dictionaries hold the application's
// device-state keys.
struct DeviceReading {
    std::optional<Json> light;
    std::optional<Json> ac;
    std::optional<Json> features;
    std::optional<double> temperature;
    bool online = true;
};

// An integration behind the hub (Home Assistant, Hue, the Apple Home
// catalogue). Always held as std::shared_ptr<DeviceService>; used on the main
// executor only.
class DeviceService {
public:
    virtual ~DeviceService() = default;

    // Fixed service id: "homeassistant", "hue", "homekit".
    virtual std::string id() const = 0;
    // Display title: "Home Assistant", "Philips Hue", "Apple Home".
    virtual std::string title() const = 0;
    // Whether the service holds a saved connection.
    virtual bool isConnected() const = 0;
    // The status record for the connection cards.
    virtual Json info() const = 0;

    // Set by the hub (holding the hub weakly); called on the main executor
    // when a watched device may have changed.
    std::function<void()> onChange;

    // The devices the service offers. Throws ServiceFailure.
    virtual Task<std::vector<ServiceDevice>> devices() = 0;
    // Current readings of the requested devices. Throws ServiceFailure.
    virtual Task<std::map<std::string, DeviceReading>> read(std::set<std::string> ids) = 0;
    // Applies `patch` to one device; `state` is the device's current state
    // with the patch merged in. Throws ServiceFailure.
    virtual Task<void> send(DeviceKind kind, std::string id, Json patch, Json state) = 0;
    // Replaces the set of devices whose changes fire onChange. By default the
    // service watches nothing.
    virtual void watch(std::set<std::string> /*ids*/) {}
    // Whether the hub may command and poll this service's devices.
    virtual bool controlsDevices() const { return true; }
    // Forgets the saved connection and stops listening.
    virtual void disconnect() = 0;
};

}  // namespace brindle
