#include "core/runtime/strict_json.h"

#include <cmath>
#include <vector>

namespace brindle::json {
namespace {

// Walks the value without recursion, so a deeply nested value cannot exhaust
// the stack here.
bool allNumbersFinite(const Json& root) {
    std::vector<const Json*> pending{&root};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_number_float()) {
            if (!std::isfinite(value->get<double>())) return false;
        } else if (value->is_structured()) {
            for (const auto& child : *value) pending.push_back(&child);
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> encodeStrict(const Json& value, int indent) {
    if (!allNumbersFinite(value)) return std::nullopt;
    try {
        // The strict handler throws on text that is not UTF-8.
        return value.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace brindle::json
