#pragma once
// Writing JSON that files keep: a value that JSON cannot
// represent faithfully (text that is not UTF-8, a number that is not finite)
// is refused rather than quietly altered.
#include <optional>
#include <string>

#include "core/runtime/json.h"

namespace brindle::json {

// The JSON text of `value` (compact when indent is negative, else indented by
// that many spaces), or nothing when the value cannot be written.
std::optional<std::string> encodeStrict(const Json& value, int indent);

}  // namespace brindle::json
