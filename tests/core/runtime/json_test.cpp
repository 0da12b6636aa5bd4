#include "core/runtime/json.h"

#include <gtest/gtest.h>

#include <cmath>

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
    EXPECT_EQ(json::integer(o, "w"), 3);
    EXPECT_EQ(json::integer(o, "f"), std::nullopt);
    EXPECT_EQ(json::integer(o, "big"), std::nullopt);
    EXPECT_EQ(json::number(o, "i"), 5.0);
    EXPECT_EQ(json::number(o, "s"), std::nullopt);
    EXPECT_EQ(json::text(o, "missing"), std::nullopt);
    EXPECT_EQ(json::text(Json::array(), "t"), std::nullopt);
}

TEST(Json, DictionaryNumberReaderTakesEveryNumericForm) {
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
        Json o = {{"k", Json::parse(c.value)}};
        EXPECT_EQ(json::readDouble(o, "k"), c.expected) << c.value;
    }
    EXPECT_EQ(json::readDouble(Json::object(), "k"), std::nullopt);
}

TEST(Json, HostileNestingIsRefusedNotCrashed) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_EQ(json::parse(deep), std::nullopt);
    std::string ok = std::string(64, '[') + std::string(64, ']');
    EXPECT_TRUE(json::parse(ok).has_value());
    EXPECT_FALSE(json::parse(std::string(65, '[') + std::string(65, ']')).has_value());
    // Brackets inside strings do not count.
    EXPECT_TRUE(json::parse("{\"a\":\"" + std::string(1000, '[') + "\"}").has_value());
    EXPECT_FALSE(json::parse("{\"a\":").has_value());
    EXPECT_FALSE(json::parse("\"\xff\"").has_value());  // invalid UTF-8
    EXPECT_FALSE(json::parseObject("[1]").has_value());
}

TEST(Json, RecordsAreWrittenSortedAndCompactWithoutNonFiniteValues) {
    Json o = {{"b", 1}, {"a", {{"z", true}, {"c", "x"}}}};
    json::setNumber(o, "nan", std::nan(""));
    json::setNumber(o, "inf", INFINITY);
    json::setNumber(o, "half", 0.5);
    EXPECT_EQ(json::dump(o), R"({"a":{"c":"x","z":true},"b":1,"half":0.5})");
    Json bad = {{"s", std::string("\xff")}};
    EXPECT_NO_THROW(json::dump(bad));
}

}  // namespace
