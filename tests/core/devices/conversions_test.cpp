#include "core/devices/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace brindle;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ColorMath, ColourTextParsesLeniencyAroundButStrictWithin) {
    struct Case {
        const char* text;
        bool parses;
    } cases[] = {
        {"#336699", true},
        {"336699", true},
        {"  #336699\t", true},
        {"\t336699 ", true},
        {"#ABCDEF", true},
        {"#aBcDeF", true},
        {"not-a-colour", false},
        {"#336699\n", false},
        {"\n#336699", false},
        {"#369", false},
        {"#", false},
        {"", false},
        {"#3366999", false},
        {"##336699", false},
        {"#33669g", false},
        {"#+33669", false},
        {"#-33669", false},
        {"#33 669", false},
        {"0x3366", false},
        // Unicode space separators count as blanks (no-break, em, ideographic,
        // narrow no-break); line and paragraph separators do not, nor does a
        // lone or overlong byte sequence.
        {"\u00a0#336699\u3000", true},
        {"\u2003336699\u202f", true},
        {"\u1680\u205f#336699\u200a", true},
        {"#336699\u2028", false},
        {"\u2029#336699", false},
        {"#336699\xa0", false},
        {"\xc0\xa0#336699", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ColorMath::rgb(c.text).has_value(), c.parses) << '"' << c.text << '"';
    }
    auto color = ColorMath::rgb("#336699");
    ASSERT_TRUE(color);
    EXPECT_DOUBLE_EQ(color->r, 0.2);
    EXPECT_DOUBLE_EQ(color->g, 0.4);
    EXPECT_DOUBLE_EQ(color->b, 0.6);
    auto upper = ColorMath::rgb(" ABCDEF ");
    ASSERT_TRUE(upper);
    EXPECT_EQ(ColorMath::hex(*upper), "#abcdef");
}

TEST(ColorMath, EveryByteSurvivesTheRgbRoundTrip) {
    for (int value = 0; value < 256; ++value) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", value, 255 - value, (value * 7) % 256);
        auto color = ColorMath::rgb(text);
        ASSERT_TRUE(color) << text;
        EXPECT_EQ(ColorMath::hex(color->r, color->g, color->b), text);
    }
}

TEST(ColorMath, HexClampsAndRoundsHalvesUp) {
    struct Case {
        double r, g, b;
        const char* expected;
    } cases[] = {
        {0.5, 1.5, -1, "#80ff00"},  // 127.5 goes up to 128; out of range is clamped
        {0, 0, 0, "#000000"},          {1, 1, 1, "#ffffff"},       {kNaN, 0, 0, "#ff0000"},  // not a number counts as 1
        {kInf, -kInf, 0.2, "#ff0033"}, {0.2, 0.4, 0.6, "#336699"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ColorMath::hex(c.r, c.g, c.b), c.expected) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(ColorMath, HsvOfColourText) {
    struct Case {
        const char* text;
        double h, s, v;
    } cases[] = {
        {"#336699", 210, 2.0 / 3, 0.6}, {"#ff00ff", 300, 1, 1},
        {"#ff0000", 0, 1, 1},           {"#00ff00", 120, 1, 1},
        {"#0000ff", 240, 1, 1},         {"#ff0080", 360 - 60 * 128.0 / 255, 1, 1},  // negative hue turned positive
        {"#808080", 0, 0, 128.0 / 255}, {"#ffffff", 0, 0, 1},
        {"#000000", 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto hsv = ColorMath::hsv(c.text);
        ASSERT_TRUE(hsv) << c.text;
        EXPECT_NEAR(hsv->h, c.h, 1e-9) << c.text;
        EXPECT_NEAR(hsv->s, c.s, 1e-9) << c.text;
        EXPECT_NEAR(hsv->v, c.v, 1e-9) << c.text;
        EXPECT_GE(hsv->h, 0);
        EXPECT_LT(hsv->h, 360);
    }
    EXPECT_FALSE(ColorMath::hsv("#12"));
}

TEST(ColorMath, HexFromHueAndSaturation) {
    struct Case {
        double hue, saturation;
        const char* expected;
    } cases[] = {
        {0, 1, "#ff0000"},  {120, 1, "#00ff00"},  {240, 0.5, "#8080ff"}, {-60, 1, "#ff00ff"},  {720, 1, "#ff0000"},
        {30, 2, "#ff8000"}, {60, 1, "#ffff00"},   {180, 1, "#00ffff"},   {300, 1, "#ff00ff"},  {359.9, 1, "#ff0000"},
        {0, 0, "#ffffff"},  {200, -1, "#ffffff"}, {-720, 1, "#ff0000"},  {kNaN, 1, "#ff0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ColorMath::hexFromHue(c.hue, c.saturation), c.expected) << c.hue << "/" << c.saturation;
    }
}

TEST(ColorMath, HueRoundTripsThroughHsv) {
    for (const char* text : {"#ff0000", "#ff8000", "#00ff80", "#8000ff", "#ff00ff", "#80ffff"}) {
        auto hsv = ColorMath::hsv(text);
        ASSERT_TRUE(hsv);
        ASSERT_DOUBLE_EQ(hsv->v, 1) << text;
        EXPECT_EQ(ColorMath::hexFromHue(hsv->h, hsv->s), text);
    }
}

TEST(ColorMath, ChromaticityOfColourText) {
    struct Case {
        const char* text;
        double x, y;
    } cases[] = {
        {"#ff0000", 0.6401, 0.33},  {"#00ff00", 0.3, 0.6},      {"#0000ff", 0.15, 0.06},
        {"#ffffff", 0.3127, 0.329}, {"#000000", 0.3127, 0.329},  // black: the white point
    };
    for (const auto& c : cases) {
        auto xy = ColorMath::xy(c.text);
        ASSERT_TRUE(xy) << c.text;
        EXPECT_DOUBLE_EQ(xy->x, c.x) << c.text;
        EXPECT_DOUBLE_EQ(xy->y, c.y) << c.text;
    }
    auto grey = ColorMath::xy("#336699");
    ASSERT_TRUE(grey);
    // Rounded to four decimals.
    EXPECT_DOUBLE_EQ(grey->x, std::round(grey->x * 10000) / 10000);
    EXPECT_FALSE(ColorMath::xy("red"));
}

TEST(ColorMath, HexFromChromaticity) {
    struct Case {
        double x, y;
        const char* expected;
    } cases[] = {
        {0.3127, 0.329, "#ffffff"}, {0.64, 0.33, "#ff0000"}, {0.15, 0.06, "#0000ff"},
        {0.5, 0, "#ffffff"},        {0.5, -0.2, "#ffffff"},  {0.5, kNaN, "#ffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ColorMath::hexFromXy(c.x, c.y), c.expected) << c.x << "," << c.y;
    }
}

TEST(ColorMath, SaturatedColoursRoundTripThroughChromaticity) {
    for (const char* text : {"#ff0000", "#00ff00", "#0000ff", "#ffffff", "#ffff00", "#ff00ff", "#00ffff"}) {
        auto xy = ColorMath::xy(text);
        ASSERT_TRUE(xy);
        auto back = ColorMath::rgb(ColorMath::hexFromXy(xy->x, xy->y));
        auto original = ColorMath::rgb(text);
        ASSERT_TRUE(back);
        // Four decimals of chromaticity are within a few steps of each byte.
        EXPECT_NEAR(back->r, original->r, 3 / 255.0) << text;
        EXPECT_NEAR(back->g, original->g, 3 / 255.0) << text;
        EXPECT_NEAR(back->b, original->b, 3 / 255.0) << text;
    }
}

TEST(ColorMath, MiredAndKelvin) {
    struct Case {
        double in, mired, kelvin;
    } cases[] = {
        {6500, 1'000'000 / 6500.0, 1'000'000 / 6500.0},
        {2000, 500, 500},
        {1000, 1000, 1000},
        {500, 1000, 2000},     // kelvin raised to 1,000; mired 500 is 2,000 K
        {0, 1000, 1'000'000},  // mired raised to 1
        {-5, 1000, 1'000'000},
        {0.5, 1000, 1'000'000},
        {kNaN, 1000, 1'000'000},  // not a number counts as the bound
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ColorMath::mired(c.in), c.mired) << c.in;
        EXPECT_DOUBLE_EQ(ColorMath::kelvin(c.in), c.kelvin) << c.in;
    }
    EXPECT_NEAR(ColorMath::mired(6500), 153.846, 0.001);
    EXPECT_DOUBLE_EQ(ColorMath::kelvin(ColorMath::mired(2700)), 2700);
}

TEST(FanNames, PanelSpeedOfDeviceNames) {
    struct Case {
        const char* name;
        const char* speed;  // nullptr: none
    } cases[] = {
        {"very high", "turbo"},  {"Very HIGH", "turbo"}, {"highest", "turbo"}, {"Turbo", "turbo"}, {"max", "turbo"},
        {"Strong", "turbo"},     {"powerful", "turbo"},  {"boost", "turbo"},   {"high", "high"},   {"med-high", "high"},
        {"High Medium", "high"}, {"medium", "medium"},   {"mid", "medium"},    {"Med", "medium"},  {"low", "low"},
        {"quiet", "low"},        {"Silent", "low"},      {"auto", "auto"},     {"AUTO", "auto"},   {"Auto Low", "low"},
        {"off", nullptr},        {"OFF", nullptr},       {"level 3", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        auto speed = FanNames::panel(c.name);
        if (c.speed) {
            EXPECT_EQ(speed, c.speed) << c.name;
        } else {
            EXPECT_EQ(speed, std::nullopt) << c.name;
        }
    }
}

TEST(FanNames, TableKeepsTheFirstDeviceNameOfEachSpeed) {
    EXPECT_EQ(FanNames::table({"off", "low", "quiet", "high", "auto"}),
              (std::map<std::string, std::string>{{"low", "low"}, {"high", "high"}, {"auto", "auto"}}));
    EXPECT_EQ(FanNames::table({"OFF", "Auto", "LOW", "Middle", "HIGH", "Max", "Very High", "level"}),
              (std::map<std::string, std::string>{
                  {"auto", "Auto"}, {"low", "LOW"}, {"medium", "Middle"}, {"high", "HIGH"}, {"turbo", "Max"}}));
    EXPECT_TRUE(FanNames::table({}).empty());
    EXPECT_TRUE(FanNames::table({"off", "Off"}).empty());
}

TEST(FanNames, OrderIsThePanelDisplayOrder) {
    std::vector<std::string> order(FanNames::order.begin(), FanNames::order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"auto", "low", "medium", "high", "turbo"}));
}

}  // namespace
