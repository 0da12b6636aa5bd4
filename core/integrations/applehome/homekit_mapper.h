#pragma once
// Translation between HomeKit accessories (HAP services made of
// characteristics) and the device model: which services become devices of
// which kind, the short names of the characteristics, device states read from
// characteristic values, and the ordered characteristic writes for a patch.
//
// Pure functions over constant tables; callable from any thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/devices/device_service.h"
#include "core/runtime/json.h"

namespace brindle {

struct HomeKitMapper {
    HomeKitMapper() = delete;

    // What a HAP service becomes. Outlets and switches are listed as lights
    // whose only write is the on state.
    enum class Kind { light, outlet, heaterCooler, thermostat, sensor };

    // "light", "outlet", "heaterCooler", "thermostat", "sensor".
    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(std::string_view raw);
    // The device kind a service of this kind is listed as.
    static DeviceKind device(Kind kind);

    // An allowed characteristic range.
    struct Limit {
        double lower = 0;
        double upper = 0;
    };
    // Characteristic name to its allowed range.
    using Limits = std::map<std::string, Limit>;
    // The characteristic names a service offers.
    using Names = std::set<std::string>;

    // One characteristic write: a truth value, an integer or a floating value.
    struct Write {
        std::string name;
        Json value;
        bool operator==(const Write&) const = default;
    };
    using Writes = std::vector<Write>;

    // HAP service type (full 36-character form, upper case) to kind.
    static const std::map<std::string, Kind>& serviceKinds();
    // HAP characteristic type (upper case) to its short name.
    static const std::map<std::string, std::string>& characteristicNames();
    // "targetState" value to mode: 0 auto, 1 heat, 2 cool.
    static const std::map<int, std::string>& heaterCoolerModes();
    // "targetHeatingCooling" value to mode: 1 heat, 2 cool, 3 auto.
    static const std::map<int, std::string>& thermostatModes();

    // The tables, looked up with the identifier in upper case.
    static std::optional<Kind> kind(std::string_view serviceType);
    static std::optional<std::string> name(std::string_view characteristicType);

    // "brightness", "temp", "color" (in that order) as the service offers them.
    static std::vector<std::string> capabilities(const Names& has);

    // Light state from characteristic values (brightness and saturation in
    // percent, colour temperature in mired, hue in degrees). Without
    // `whiteMode` the mode follows the characteristics present.
    static Json lightState(const Json& values, std::optional<bool> whiteMode = std::nullopt);
    static Writes lightWrites(const Json& patch, Kind kind, const Names& has, const Limits& limits);

    static Json acState(const Json& values, Kind kind);
    static Json acFeatures(Kind kind, const Names& has, const std::optional<std::vector<int>>& validModes);
    static Writes acWrites(const Json& patch, const Json& state, Kind kind, const Names& has, const Limits& limits);
};

}  // namespace brindle
