#include "core/integrations/tuya/tuya_mapper.h"

#include <cmath>

namespace brindle {

bool TuyaMapper::isInfraredAC(const CodeSet& codes) { return codes.count("PowerOn") || codes.count("PowerOff"); }

Json TuyaMapper::deviceRecord(const Json& raw, const std::string& service) {
    CodeSet codes;
    if (const Json* list = json::array(raw, "codes"))
        for (const auto& code : *list)
            if (code.is_string()) codes.insert(code.get<std::string>());
    std::string category = json::text(raw, "category").value_or("");
    auto has = [&](const char* code) { return codes.count(code) > 0; };

    std::string kind = "light";
    if (category == "kt" || category == "ktkzq" || category == "infrared_ac" || isInfraredAC(codes) ||
        has("temp_set")) {
        kind = "ac";
    } else if (category == "wsdcg" || category == "wk" || category == "wnykq" ||
               (has("temp_current") && !has("switch_led"))) {
        kind = "sensor";
    }
    Json capabilities = Json::array();
    if (has("bright_value") || has("bright_value_v2")) capabilities.push_back("brightness");
    if (has("temp_value") || has("temp_value_v2")) capabilities.push_back("temp");
    if (has("colour_data") || has("colour_data_v2")) capabilities.push_back("color");

    std::vector<std::string> detail;
    for (const char* key : {"product", "category"}) {
        auto text = json::text(raw, key);
        if (text && !text->empty()) detail.push_back(*text);
    }

    Json record = raw.is_object() ? raw : Json::object();
    record["service"] = service;
    record["kind"] = kind;
    record["capabilities"] = std::move(capabilities);
    record.erase("room");
    record["detail"] = detail.size() == 2 ? detail[0] + " · " + detail[1] : detail.empty() ? "" : detail[0];
    return record;
}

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
