#pragma once
// Translation between the application's device states and the cloud's data
// points. The mapper holds no state; the hub takes one so that another
// translation can stand in for the standard one.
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

    // True when the codes hold "PowerOn" or "PowerOff" (an infrared unit).
    static bool isInfraredAC(const CodeSet& codes);
    // The first data point with code "temp_current" or "va_temperature" whose
    // value is a number, divided by 10 when its magnitude exceeds 60.
    static std::optional<double> sensorTemperature(const Json& points);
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
