#pragma once
// Translation between the application's device states and the cloud's data
// points. The mapper holds no state; the hub takes one so that another
// translation can stand in for the standard one.
//
// Lights: "on" (truth), "brightness" (fraction, read back no lower than
// 0.05), "temp" (kelvin, 2200 to 6500), "color" ("#rrggbb", written only).
// Air conditioners: "on", "mode" (cool, heat, dry, fan, auto), "fan" (auto,
// low, medium, high, turbo), "target" (set-point), "roomTemp" (read only),
// "sleep" and "eco" (written only). A device's code for a function is the
// link's override under "codes" when it is a non-empty text, else the first
// of the function's candidate codes the device is known to have, else the
// function's default. Integer codes span the device's known range, else
// 10-1000 (a "_v2" code with a floor) or 0-1000 (other "_v2" codes) or
// floor-255.
//
// Nothing here throws: a value of the wrong type, a data point without a
// text "code", or a list that is no list reads as absent, and a scaled value
// that is not finite or does not fit a 64-bit integer is left out of the
// commands (the other commands still apply).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/integrations/tuya/device_cloud.h"

namespace brindle {

class TuyaMapper {
public:
    virtual ~TuyaMapper() = default;

    // The standard translation.
    static std::shared_ptr<const TuyaMapper> standard();

    // One key press of an infrared remote: the setting it carries ("on",
    // "mode", "target" or "fan") and the single data point to send.
    struct InfraredKey {
        std::string field;
        Json command;
        bool operator==(const InfraredKey&) const = default;
    };

    // True when the codes hold "PowerOn" or "PowerOff" (an infrared unit).
    static bool isInfraredAC(const CodeSet& codes);
    // The first data point with code "temp_current" or "va_temperature" whose
    // value is a number, divided by 10 when its magnitude exceeds 60.
    static std::optional<double> sensorTemperature(const Json& points);
    // The remote's key presses for an air-conditioner patch, in the order
    // power ("PowerOn"/"PowerOff"), mode ("M"), set-point ("T", cut toward
    // zero), fan ("F"); a setting that has no key is left out.
    static std::vector<InfraredKey> infraredKeys(const Json& patch);
    // A raw cloud device ({"id", "name", "category", "product", "codes", …})
    // as the application's device record of `service`: its kind from the
    // category and codes ("ac", "sensor", else "light"), its capabilities
    // from the codes, a "detail" line of product and category, no "room".
    static Json deviceRecord(const Json& raw, const std::string& service);

    // The data-point commands ({"code", "value"}) for a light patch; empty
    // when nothing applies.
    virtual std::vector<Json> lightCommands(const Json& patch, const Json& state, const Json& link,
                                            const CodeSet& codes, const RangeTable& ranges) const = 0;
    // The same for an air-conditioner patch.
    virtual std::vector<Json> acCommands(const Json& patch, const Json& link, const CodeSet& codes) const = 0;
    // Data points to a light state dictionary (never absent).
    virtual Json lightState(const Json& points, const RangeTable& ranges) const = 0;
    // Data points to an air-conditioner state dictionary (never absent).
    virtual Json acState(const Json& points) const = 0;
    // The feature dictionary of an air conditioner; nothing for an empty code
    // set.
    virtual std::optional<Json> acFeatures(const CodeSet& codes, const RangeTable& ranges) const = 0;
};

}  // namespace brindle
