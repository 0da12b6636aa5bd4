/*
 * Checks the json helpers at their edges: typed reading, parsing within a nesting limit, measuring
 * depth in memory and writing records. Nearly every test turns literal JSON text into a value,
 * hands it to one helper and compares the answer. A helper that can't give what was asked answers
 * with an empty optional, so the tests expect nullopt where a conversion or an exception might be
 * feared. The tests share no state; the depth test builds its values with a small helper, because
 * its deepest ones can't go through the parser.
 */
#include "core/runtime/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace brindle;

namespace {

TEST(Json, TypedReadersAreStrict) {
    Json o = Json::parse(R"({"t":"x","b":true,"i":5,"f":2.5,"w":3.0,"n":null,"s":"2.5","big":1e300})");
    EXPECT_EQ(json::text(o, "t"), "x");
    EXPECT_EQ(json::text(o, "i"), std::nullopt);
    EXPECT_EQ(json::truth(o, "b"), true);
    EXPECT_EQ(json::truth(o, "i"), std::nullopt);    // a number is never a truth value
    EXPECT_EQ(json::integer(o, "b"), std::nullopt);  // a truth value is never a number
    EXPECT_EQ(json::number(o, "b"), std::nullopt);
    EXPECT_EQ(json::integer(o, "i"), 5);
    // Being whole decides, not how the number is written: 3.0 reads as 3, while 2.5 has a fraction
    // and 1e300 is whole but far outside 64 bits.
    EXPECT_EQ(json::integer(o, "w"), 3);
    EXPECT_EQ(json::integer(o, "f"), std::nullopt);
    EXPECT_EQ(json::integer(o, "big"), std::nullopt);
    // Whole numbers past the 64-bit signed range are no integers, never wrapped.
    Json edges = Json::parse(R"({"max":9223372036854775807,"over":9223372036854775808,"top":18446744073709551615})");
    // The first value is 2^63 - 1, the largest that fits. The second is one more, and the third is
    // 2^64 - 1, which a plain cast to a signed 64-bit integer would turn into -1.
    EXPECT_EQ(json::integer(edges, "max"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(json::integer(edges, "over"), std::nullopt);
    EXPECT_EQ(json::integer(edges, "top"), std::nullopt);
    EXPECT_EQ(json::number(o, "i"), 5.0);
    EXPECT_EQ(json::number(o, "s"), std::nullopt);
    EXPECT_EQ(json::text(o, "missing"), std::nullopt);
    // An array has no keys, so a keyed reader must treat it like an object without the key.
    EXPECT_EQ(json::text(Json::array(), "t"), std::nullopt);
    EXPECT_EQ(json::numberValue(o["f"]), 2.5);
    EXPECT_EQ(json::numberValue(o["b"]), std::nullopt);
    EXPECT_EQ(json::numberValue(o["s"]), std::nullopt);
    // No JSON text can spell infinity, so this value has to be built directly in memory.
    EXPECT_EQ(json::numberValue(Json(INFINITY)), std::nullopt);
}

TEST(Json, ArraysOfOneKindAreRecognised) {
    // An empty array passes both checks, so a caller can't tell its kind from them. Otherwise a
    // single element of another kind is enough to fail, and a bare object or text isn't an array
    // at all.
    struct Case {
        const char* value;
        bool objects;
        bool texts;
    } cases[] = {
        {"[]", true, true},
        {"[{}, {\"a\": 1}]", true, false},
        {"[\"a\", \"b\"]", false, true},
        {"[{}, \"a\"]", false, false},
        {"[null]", false, false},
        {"{}", false, false},
        {"\"a\"", false, false},
    };
    for (const auto& c : cases) {
        Json value = Json::parse(c.value);
        EXPECT_EQ(json::isArrayOfObjects(value), c.objects) << c.value;
        EXPECT_EQ(json::isArrayOfTexts(value), c.texts) << c.value;
    }
}

TEST(Json, DictionaryNumberReaderTakesEveryNumericForm) {
    // The value is JSON text, so a row with inner quotes holds a text and one without holds a bare
    // number, and {} as the expected result means nothing is read. For the hexadecimal rows, 0x1A
    // is 16 + 10 = 26 and -0x1p4 is -(1 * 2^4) = -16. Too small a number falls to 0, but too large
    // a one is refused.
    struct Case {
        const char* value;
        std::optional<double> expected;
    } cases[] = {
        {"5", 5.0},
        {"2.5", 2.5},
        {"\"2.5\"", 2.5},
        {"\"-7\"", -7.0},
        {"\"1e3\"", 1000.0},
        {"\"abc\"", {}},
        {"\"2.5x\"", {}},
        {"\"\"", {}},
        {"\" 2\"", {}},
        {"\"nan\"", {}},
        {"\"inf\"", {}},
        {"\"-infinity\"", {}},
        {"null", {}},
        {"true", {}},
        {"[1]", {}},
        {"{}", {}},
        // A sign, hexadecimal text and numbers beyond the double's range read
        // as the C library always read them; a decimal comma never does.
        {"\"+2.5\"", 2.5},
        {"\"0x1A\"", 26.0},
        {"\"-0x1p4\"", -16.0},
        {"\"+-5\"", {}},
        {"\"0x\"", {}},
        {"\"1e-400\"", 0.0},
        {"\"1e400\"", {}},
        {"\"10,5\"", {}},
        {"\"2 \"", {}},
    };
    for (const auto& c : cases) {
        // Parsing the row before storing it keeps 2.5 and "2.5" apart: the first arrives as a
        // number, the second as a text, and both must read as 2.5.
        Json o = {{"k", Json::parse(c.value)}};
        EXPECT_EQ(json::readDouble(o, "k"), c.expected) << c.value;
    }
    EXPECT_EQ(json::readDouble(Json::object(), "k"), std::nullopt);
}

TEST(Json, HostileNestingIsRefusedNotCrashed) {
    // A parser that recursed once per bracket could run out of stack here, so the limit has to
    // stop it on the way down.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_EQ(json::parse(deep), std::nullopt);
    // 64 levels are the most that parse; 65 are the first to be refused.
    std::string ok = std::string(64, '[') + std::string(64, ']');
    EXPECT_TRUE(json::parse(ok).has_value());
    EXPECT_FALSE(json::parse(std::string(65, '[') + std::string(65, ']')).has_value());
    // Brackets inside strings do not count.
    EXPECT_TRUE(json::parse("{\"a\":\"" + std::string(1000, '[') + "\"}").has_value());
    EXPECT_FALSE(json::parse("{\"a\":").has_value());
    EXPECT_FALSE(json::parse("\"\xff\"").has_value());  // invalid UTF-8
    // This is valid JSON, but parseObject also requires the outermost value to be an object.
    EXPECT_FALSE(json::parseObject("[1]").has_value());
}

TEST(Json, ALoneSurrogateReadsAsTheReplacementCharacterOnlyWhenAskedAndNothingElseReadsOtherwise) {
    using enum json::LoneSurrogates;
    const std::string fffd = "\uFFFD";
    // A row with `lone` set must parse with `replace` and be refused without it. Rows that are
    // refused either way leave it false, since their expected value is already empty.
    struct Case {
        const char* what;
        std::string text;              // a JSON text
        std::optional<Json> replaced;  // as read with `replace`; nothing: refused
        bool lone = false;             // whether it holds a lone half, so strict reading refuses it
    };
    const Case cases[] = {
        {"a lone high half", R"({"name":"a\ud800b"})", Json{{"name", "a" + fffd + "b"}}, true},
        {"a lone low half, in capitals", R"(["\uDC00"])", Json::array({fffd}), true},
        {"a first half before a whole pair", R"("\ud83d\ud83d\ude00")", Json(fffd + "\U0001F600"), true},
        {"a first half at the end", R"("Lamp \ud83d")", Json("Lamp " + fffd), true},
        {"a first half before another escape", R"("\ud83d\n")", Json(fffd + "\n"), true},
        {"a lone half in a key", R"({"\udfff":1})", Json{{fffd, 1}}, true},
        {"escaped backslashes before u", R"("C:\\ud800\\\ud800")", Json("C:\\ud800\\" + fffd), true},
        {"a whole pair", R"("\ud83d\ude00")", Json("\U0001F600")},
        {"the replacement character itself", R"("\ufffd")", Json(fffd)},
        {"other escapes", R"("\"\/\b\f\n\r\t\u00e9")", Json("\"/\b\f\n\r\t\u00e9")},
        // No JSON, whatever its escapes read as.
        {"an escape cut short", R"("\ud80")", std::nullopt},
        {"an unterminated text", R"({"name":"\ud800)", std::nullopt},
        {"a backslash outside a text", R"(\ud800)", std::nullopt},
        {"a bad byte beside a lone half", "\"\\ud800\xff\"", std::nullopt},
        {"nesting past the limit", std::string(65, '[') + "\"\\ud800\"" + std::string(65, ']'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json::parse(c.text, json::kMaxDepth, replace), c.replaced);
        // Read strictly, as every other reader does.
        EXPECT_EQ(json::parse(c.text), c.lone ? std::nullopt : c.replaced);
        // Passing `refuse` explicitly must match leaving the argument out, which pins the default.
        EXPECT_EQ(json::parse(c.text, json::kMaxDepth, refuse), json::parse(c.text));
    }
    EXPECT_EQ(json::parseObject(R"(["\ud800"])", json::kMaxDepth, replace), std::nullopt);
    // The outer parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(json::parseObject(R"({"a":"\ud800"})", json::kMaxDepth, replace), (Json{{"a", fffd}}));
}

// Arrays and objects alternating, `depth` deep, built without recursion.
Json nested(int depth) {
    // Wraps from the inside out, starting with an object, so depth 3 gives {"k":[{"k":"leaf"}]}.
    // The leaf is no container and adds no level.
    Json value = "leaf";
    for (int level = 0; level < depth; ++level) {
        Json outer = level % 2 ? Json::array() : Json::object();
        if (outer.is_array()) {
            // Moving hands the inner value over without walking its levels again; `value` is
            // assigned afresh at the end of each round.
            outer.push_back(std::move(value));
        } else {
            outer["k"] = std::move(value);
        }
        value = std::move(outer);
    }
    return value;
}

TEST(Json, DepthOfValuesInMemoryIsCountedAsTheParserCountsIt) {
    // 0 is a bare leaf, and 63 to 65 straddle the limit.
    for (int depth : {0, 1, 63, 64, 65}) {
        Json value = nested(depth);
        // Writing the value out and parsing it again ties the two counts together; the next check
        // ties them to kMaxDepth, since both could agree on a wrong limit.
        EXPECT_EQ(json::withinDepth(value), json::parse(json::dump(value)).has_value()) << depth;
        EXPECT_EQ(json::withinDepth(value), depth <= json::kMaxDepth) << depth;
    }
    // Far too deep to write out or copy by recursion; still checked.
    EXPECT_FALSE(json::withinDepth(nested(10000)));
    // The same depth passes under a higher limit, so the refusal above comes from the limit and
    // not from the walk failing.
    EXPECT_TRUE(json::withinDepth(nested(10000), 100000));
}

TEST(Json, RecordsAreWrittenSortedAndCompactWithoutNonFiniteValues) {
    Json o = {{"b", 1}, {"a", {{"z", true}, {"c", "x"}}}};
    // Neither NaN nor infinity has a JSON form. Their keys must be missing from the output below,
    // not written as null.
    json::setNumber(o, "nan", std::nan(""));
    json::setNumber(o, "inf", INFINITY);
    json::setNumber(o, "half", 0.5);
    EXPECT_EQ(json::dump(o), R"({"a":{"c":"x","z":true},"b":1,"half":0.5})");
    Json bad = {{"s", std::string("\xff")}};
    // Only the absence of an exception is checked; what is written for the bad byte is left open.
    EXPECT_NO_THROW(json::dump(bad));
}

}  // namespace
