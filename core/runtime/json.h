#pragma once
// JSON-shaped dictionaries and their strict readers.
//
// Json is nlohmann::json with its default sorted object map, so every record
// is written with sorted keys. Readers never throw: a missing or mistyped
// value is std::nullopt. A truth value is never a number and a number never a
// truth value; non-finite numbers count as absent.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

using Json = nlohmann::json;

namespace json {

// The deepest nesting of arrays and objects accepted from outside input.
inline constexpr int kMaxDepth = 64;

// How a reader takes a \u escape of a lone UTF-16 surrogate: a half of a
// pair without its other half (JSON.stringify writes one for a broken text,
// such as an emoji cut in two by a paste). `refuse`: the text is no JSON.
// `replace`: it reads as U+FFFD, as a web page's text is encoded to UTF-8
// wherever it leaves the page, so the reader's caller judges that text
// (a name holding one is refused by the rule of names, text.h). Every other
// escape, and a pair whose halves stand together, reads the same either way.
enum class LoneSurrogates { refuse, replace };

// Parses outside input. Invalid JSON, invalid UTF-8, a lone surrogate
// (unless `lone` replaces it) and input nested deeper than maxDepth give
// std::nullopt; nothing throws.
std::optional<Json> parse(std::string_view text, int maxDepth = kMaxDepth,
                          LoneSurrogates lone = LoneSurrogates::refuse);
// Like parse, but the top level must be an object.
std::optional<Json> parseObject(std::string_view text, int maxDepth = kMaxDepth,
                                LoneSurrogates lone = LoneSurrogates::refuse);
// Whether a value already in memory nests arrays and objects at most maxDepth
// deep, counted as parse counts them (a top-level array or object is depth 1,
// a scalar depth 0). Walks without recursion, so any value can be checked,
// also one too deep to write out or copy safely.
bool withinDepth(const Json& value, int maxDepth = kMaxDepth);

// Compact text with sorted keys; invalid UTF-8 in strings is replaced, never
// thrown, and non-finite numbers are written as null.
std::string dump(const Json& value);
// Two-space indented form, for files a person may read.
std::string dumpPretty(const Json& value);

// Member `key` of an object, or nullptr when `object` is no object or lacks it.
const Json* member(const Json& object, std::string_view key);

std::optional<std::string> text(const Json& object, std::string_view key);
std::optional<bool> truth(const Json& object, std::string_view key);
// An integral JSON number (a floating value only when it is a whole number in
// range).
std::optional<std::int64_t> integer(const Json& object, std::string_view key);
// Any finite JSON number.
std::optional<double> number(const Json& object, std::string_view key);
// The same on a value rather than an object member: a finite number, never a
// truth value or numeric text.
std::optional<double> numberValue(const Json& value);
// The dictionary number reader: a floating value, an integer or numeric text
// (the whole text must parse). Non-finite results count as absent.
std::optional<double> readDouble(const Json& object, std::string_view key);
// The same on a value rather than an object member.
std::optional<double> toDouble(const Json& value);

const Json* object(const Json& object, std::string_view key);
const Json* array(const Json& object, std::string_view key);

// Whether `value` is an array whose elements are all objects (all text); an
// empty array is both.
bool isArrayOfObjects(const Json& value);
bool isArrayOfTexts(const Json& value);

// Sets object[key] = value only when value is finite; otherwise removes key.
void setNumber(Json& object, const std::string& key, double value);

}  // namespace json
}  // namespace brindle
