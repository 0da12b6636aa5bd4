#include "core/integrations/tuya/tuya_mapper.h"

#include <cmath>

namespace brindle {

bool TuyaMapper::isInfraredAC(const CodeSet& codes) { return codes.count("PowerOn") || codes.count("PowerOff"); }

std::optional<double> TuyaMapper::sensorTemperature(const Json& points) {
    if (!points.is_array()) return std::nullopt;
    for (const auto& point : points) {
        auto code = json::text(point, "code");
        if (code != "temp_current" && code != "va_temperature") continue;
        auto value = json::number(point, "value");
        if (!value) continue;
        return std::fabs(*value) > 60 ? *value / 10 : *value;
    }
    return std::nullopt;
}

namespace {

// The translation until the data-point tables are built in: it maps no patch
// to a command and reads no state from data points.
class EmptyMapper final : public TuyaMapper {
public:
    std::vector<Json> lightCommands(const Json&, const Json&, const Json&, const CodeSet&,
                                    const RangeTable&) const override {
        return {};
    }
    std::vector<Json> acCommands(const Json&, const Json&, const CodeSet&) const override { return {}; }
    Json lightState(const Json&, const RangeTable&) const override { return Json::object(); }
    Json acState(const Json&) const override { return Json::object(); }
    std::optional<Json> acFeatures(const CodeSet&, const RangeTable&) const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<const TuyaMapper> TuyaMapper::standard() {
    static const auto mapper = std::make_shared<const EmptyMapper>();
    return mapper;
}

}  // namespace brindle
