/*
 * Works out which colour choices a voice-assistant light offers and checks values against
 * capability descriptors. capabilities() builds enum descriptors from the lighting map through
 * choiceList(), and validValue() reads the same "type" and "choices" keys when it judges a value.
 * operation() turns a capability key into an operation name, with the same pairs as the table in
 * capabilities(), so the two must change together. No state passes between calls.
 */
#include "app/rules/lighting_rules.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/runtime/text.h"

namespace orvello {
namespace {

namespace json = brindle::json;
using brindle::Json;

bool holdsText(const Json& list, std::string_view wanted) {
    return list.is_array() &&
           std::any_of(list.begin(), list.end(), [&](const Json& v) { return v.is_string() && v == wanted; });
}

Json choiceList(const Json& lighting, std::string_view key) {
    Json choices = Json::array();
    const Json* names = json::member(lighting, key);
    if (!names || !json::isArrayOfTexts(*names)) return choices;
    std::set<std::string> kept;
    for (const auto& entry : *names) {
        if (choices.size() == NativeLightingRules::kMaxChoices) break;
        const auto& name = entry.get_ref<const std::string&>();
        // The set insert stands last, so only a name that passed the other tests is recorded. A
        // dropped name takes no place in the limit either: ["Red", "Red", " Blue"] gives ["Red"].
        if (name.empty() || brindle::text::graphemeCount(name) > NativeLightingRules::kMaxChoiceLength ||
            brindle::text::trimmed(name).size() != name.size() || !kept.insert(name).second)
            continue;
        choices.push_back(name);
    }
    return choices;
}

bool isColor(const std::string& text) {
    // The length test runs first, so text[0] and begin() + 1 exist even for empty text. The
    // parameter is unsigned because isxdigit is undefined for the negative values a plain char may
    // hold.
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

Json NativeLightingRules::capabilities(const Json& controls, const Json& lighting, bool isLight) {
    Json result = Json::object();
    if (!isLight) return result;
    struct Control {
        const char* operation;
        const char* list;
        const char* capability;
    };
    for (const auto& [operation, list, capability] :
         {Control{"setColor", "colorNames", "colorName"}, Control{"setColorTemperature", "whiteTones", "whiteTone"}}) {
        Json choices = choiceList(lighting, list);
        if (holdsText(controls, operation) && !choices.empty())
            result[capability] = {{"type", "enum"}, {"choices", std::move(choices)}};
    }
    return result;
}

std::optional<std::string> NativeLightingRules::operation(std::string_view action, const Json& value) {
    // A value that is not a boolean becomes "turnOff" without reaching get<bool>(), which would
    // throw on it.
    if (action == "power") return value.is_boolean() && value.get<bool>() ? "turnOn" : "turnOff";
    if (action == "brightness") return "setBrightness";
    if (action == "colorName") return "setColor";
    if (action == "whiteTone") return "setColorTemperature";
    return std::nullopt;
}

bool NativeLightingRules::validValue(const Json& descriptor, const Json& value) {
    auto type = json::text(descriptor, "type");
    if (type == "boolean") return value.is_boolean();
    if (type == "number") {
        auto number = json::numberValue(value);
        // With "min" 10 and no "max", 9 fails while 10 and 100 fit.
        return number && *number >= json::number(descriptor, "min").value_or(0) &&
               *number <= json::number(descriptor, "max").value_or(100);
    }
    if (type == "color") return value.is_string() && isColor(value.get_ref<const std::string&>());
    if (type == "enum") {
        const Json* choices = json::member(descriptor, "choices");
        return value.is_string() && choices && json::isArrayOfTexts(*choices) &&
               holdsText(*choices, value.get_ref<const std::string&>());
    }
    return false;
}

}  // namespace orvello
