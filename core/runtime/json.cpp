#include "core/runtime/json.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace brindle::json {
namespace {

// Nesting depth of the brackets outside strings; stops early past the limit.
bool withinDepth(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > maxDepth) return false;
                break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
    return true;
}

// The whole text as a number, the same in every process locale (a decimal
// point, never a comma): an optional sign, then a decimal number with an
// optional exponent, or "0x" and a hexadecimal one. Nothing when any
// character is left over.
std::optional<double> numberFromText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    auto format = std::chars_format::general;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
        if (text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    const char* end = text.data() + text.size();
    double value = 0;
    auto [stop, error] = std::from_chars(text.data(), end, value, format);
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: read it wider, so that a tiny
        // value becomes 0 (or the nearest tiny double) and a huge one infinite.
        long double wide = 0;
        auto [wideStop, wideError] = std::from_chars(text.data(), end, wide, format);
        if (wideError != std::errc() || wideStop != end) return std::nullopt;
        value = static_cast<double>(wide);
        stop = wideStop;
        error = std::errc();
    }
    if (error != std::errc() || stop != end) return std::nullopt;
    return negative ? -value : value;
}

// The value of the four hexadecimal digits of a \u escape at `at` (its
// backslash), or -1 when there is none there.
long escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// `text` with each \u escape of a lone surrogate written \ufffd (the same
// length, so nothing else moves); nothing when it has none. In JSON a
// backslash stands only inside a text, each one the start of an escape, so a
// walk that steps over whole escapes meets every escape at its start; a text
// that is no JSON stays no JSON.
std::optional<std::string> loneSurrogatesReplaced(std::string_view text) {
    std::optional<std::string> replaced;
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        long unit = escapedUnit(text, at);
        if (unit < 0) {
            at += 2;  // another escape, or none that reads
            continue;
        }
        bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high) {
            long next = escapedUnit(text, at + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                at += 12;  // a whole pair
                continue;
            }
        }
        if (high || low) {
            if (!replaced) replaced.emplace(text);
            replaced->replace(at + 2, 4, "fffd");
        }
        at += 6;
    }
    return replaced;
}

}  // namespace

std::optional<Json> parse(std::string_view text, int maxDepth, LoneSurrogates lone) {
    std::optional<std::string> replaced;
    if (lone == LoneSurrogates::replace) replaced = loneSurrogatesReplaced(text);
    if (replaced) text = *replaced;
    if (!withinDepth(text, maxDepth)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Json> parseObject(std::string_view text, int maxDepth, LoneSurrogates lone) {
    auto value = parse(text, maxDepth, lone);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

bool withinDepth(const Json& value, int maxDepth) {
    std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        if (depth > maxDepth) return false;
        for (const auto& child : *current) {
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dumpPretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> truth(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    if (!v) return std::nullopt;
    // Unsigned first: is_number_integer() holds for unsigned values too.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // 2^63 is the first double past the int64 range.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> toDouble(const Json& value) {
    double d;
    if (value.is_number()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        auto parsed = numberFromText(value.get_ref<const std::string&>());
        if (!parsed) return std::nullopt;
        d = *parsed;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<double> numberValue(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return toDouble(value);
}

std::optional<double> number(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    return v ? numberValue(*v) : std::nullopt;
}

std::optional<double> readDouble(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    if (!v) return std::nullopt;
    return toDouble(*v);
}

const Json* object(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* array(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

bool isArrayOfObjects(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_object(); });
}

bool isArrayOfTexts(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

void setNumber(Json& object, const std::string& key, double value) {
    if (std::isfinite(value)) {
        object[key] = value;
    } else if (object.is_object()) {
        object.erase(key);
    }
}

}  // namespace brindle::json
