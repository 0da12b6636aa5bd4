/*
 * Checks colour, colour-temperature and fan-speed conversions, mostly through tables of inputs and
 * expected results. The colour tests go from text to channels, hue and saturation, or
 * chromaticity, and then back to text, so one conversion often serves as the check on another.
 * Parsing gives an empty optional on bad text, so the tests assert that a result exists before
 * reading it. Other checks use EXPECT, which lets a loop carry on and name every failing row
 * through its streamed message. The tests share only two constants and can run in any order.
 */
#include "core/devices/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace brindle;

namespace {

// An ordered comparison with not-a-number is false, so what a clamp makes of it depends on how the
// clamp is written. The tables below fix that result for each conversion that gets it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Blanks are allowed only outside the colour and the # is optional, but exactly six hex digits
// must remain. The sign and 0x rows matter because a general number parser such as strtol would
// accept those forms.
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
    // The quotes in the message make leading and trailing blanks visible when a row fails.
    for (const auto& c : cases) {
        EXPECT_EQ(ColorMath::rgb(c.text).has_value(), c.parses) << '"' << c.text << '"';
    }
    auto color = ColorMath::rgb("#336699");
    ASSERT_TRUE(color);
    // Each byte is divided by 255: 0x33 is 51, and 51 / 255 = 0.2. Likewise 102 gives 0.4 and 153
    // gives 0.6.
    EXPECT_DOUBLE_EQ(color->r, 0.2);
    EXPECT_DOUBLE_EQ(color->g, 0.4);
    EXPECT_DOUBLE_EQ(color->b, 0.6);
    auto upper = ColorMath::rgb(" ABCDEF ");
    ASSERT_TRUE(upper);
    // Output has one fixed form, with a # and lowercase digits, whatever form was parsed.
    EXPECT_EQ(ColorMath::hex(*upper), "#abcdef");
}

TEST(ColorMath, EveryByteSurvivesTheRgbRoundTrip) {
    // The three channels run differently, so swapped channels would show. As 7 is odd, value * 7
    // modulo 256 also takes each byte once. For value 100 the text is #649bbc: 100, 155, and 700 %
    // 256 = 188.
    for (int value = 0; value < 256; ++value) {
        // Seven characters and the terminating null fill the buffer exactly.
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

// For #336699 blue is largest at 0.6 and the spread is 0.4, so saturation is 0.4 / 0.6 and hue is
// 240 + 60 * (0.2 - 0.4) / 0.4 = 210. Greys have no spread and get hue 0; black also gets
// saturation 0, where the plain formula would divide by zero.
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
        // Hue stays in the half-open range from 0 to 360, so red has the single value 0 and never
        // 360.
        EXPECT_GE(hsv->h, 0);
        EXPECT_LT(hsv->h, 360);
    }
    EXPECT_FALSE(ColorMath::hsv("#12"));
}

// Hue wraps around the circle, saturation is clamped to 0..1, and brightness is always full. Hue
// 240 at saturation 0.5 leaves red and green at 0.5, which rounds to 80. Hue 359.9 leaves blue at
// about 0.0017, which rounds to 00.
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
        // hexFromHue takes no brightness, so only colours whose largest channel is ff can come
        // back unchanged. This check guards the list above against a darker colour being added.
        ASSERT_DOUBLE_EQ(hsv->v, 1) << text;
        EXPECT_EQ(ColorMath::hexFromHue(hsv->h, hsv->s), text);
    }
}

// Chromaticity is a ratio to the sum of the three components, and for black that sum is zero,
// hence the fixed answer.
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

// The usual conversion divides by y, so a y that is zero, negative or not a number has no colour
// and gives white.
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
        // Channels are compared instead of text because rounding moves the input slightly: pure
        // red is reported at x 0.6401, while the table above uses 0.64.
        auto back = ColorMath::rgb(ColorMath::hexFromXy(xy->x, xy->y));
        auto original = ColorMath::rgb(text);
        ASSERT_TRUE(back);
        // Four decimals of chromaticity are within a few steps of each byte.
        EXPECT_NEAR(back->r, original->r, 3 / 255.0) << text;
        EXPECT_NEAR(back->g, original->g, 3 / 255.0) << text;
        EXPECT_NEAR(back->b, original->b, 3 / 255.0) << text;
    }
}

// The first colour is the one asked for, the second the one reported. Brightness is left out:
// #804020 is 128, 64, 32, and scaling its largest channel to 255 gives about 255, 128, 64, or
// #ff8040. The accepted rows further off show the drift that must be tolerated, the refused ones
// how near another colour may come. Black, like grey, has saturation 0 and so matches white, but a
// colour reported as black is refused. Text that doesn't parse on either side gives false.
TEST(ColorMath, ALightHoldsTheColourAskedWhateverBrightnessItReportsItAtButNoOtherColour) {
    struct Case {
        const char* what;
        const char* asked;
        const char* reported;
        bool holds;
    } cases[] = {
        {"as asked", "#804020", "#804020", true},
        {"in the other letter case", "#804020", "#FF8040", true},
        {"hue and saturation at full value", "#804020", "#ff8040", true},
        {"hue and saturation at full value", "#3366cc", "#407fff", true},
        {"a Hue light's chromaticity at full", "#804020", "#ff8649", true},
        {"a Hue light's chromaticity at full", "#3366cc", "#4281ff", true},
        {"a Hue light's chromaticity at full", "#ff00ff", "#ff01ff", true},
        {"Home Assistant's xy light, from beyond full", "#804020", "#ff874b", true},
        {"Home Assistant's xy light, from beyond full", "#3366cc", "#4784ff", true},
        {"Home Assistant's xy light, three decimals", "#ff00ff", "#fe0bff", true},
        {"a grey held as white", "#808080", "#ffffff", true},
        {"black held as white", "#000000", "#ffffff", true},
        {"black as asked", "#000000", "#000000", true},
        {"another hue", "#804020", "#ff0000", false},
        {"a hue 4 degrees on", "#804020", "#ff9040", false},
        {"a hue 3 degrees back", "#804020", "#ff7a40", false},
        {"a deeper orange", "#804020", "#ff6020", false},
        {"a paler orange", "#804020", "#ffa080", false},
        {"white for a colour", "#804020", "#ffffff", false},
        {"the opposite hue", "#804020", "#4080ff", false},
        {"black for a colour", "#804020", "#000000", false},
        {"a deeper blue", "#3366cc", "#3366ff", false},
        {"a paler blue", "#3366cc", "#6699ff", false},
        {"a red with a touch of orange", "#ff0000", "#ff1000", false},
        {"a warm white for white", "#ffffff", "#fffaf0", false},
        {"a colour for white", "#ffffff", "#ff8040", false},
        {"a magenta towards purple", "#ff00ff", "#ff00e0", false},
        {"a green towards yellow", "#00ff00", "#40ff00", false},
        {"a report that is no colour", "#804020", "ff804", false},
        {"an ask that is no colour", "orange", "#ff8040", false},
    };
    // Several rows share a description, so the message prints both colours too.
    for (const auto& c : cases)
        EXPECT_EQ(ColorMath::holdsColor(c.asked, c.reported), c.holds)
            << c.what << ": " << c.asked << " as " << c.reported;
}

TEST(ColorMath, EveryColourIsHeldAsTheLightsOfEitherKindReportItAndNotWithAnotherHueOrSaturation) {
    // Steps of 51 give six levels per channel, 0 to 255, so 216 colours are tried, greys and black
    // among them.
    for (int r = 0; r < 256; r += 51) {
        for (int g = 0; g < 256; g += 51) {
            for (int b = 0; b < 256; b += 51) {
                std::string asked = ColorMath::hex(r / 255.0, g / 255.0, b / 255.0);
                // Read without a check because hex wrote the text, so it parses.
                auto hsv = *ColorMath::hsv(asked);
                auto xy = *ColorMath::xy(asked);
                EXPECT_TRUE(ColorMath::holdsColor(asked, ColorMath::hexFromHue(hsv.h, hsv.s))) << asked;
                EXPECT_TRUE(ColorMath::holdsColor(asked, ColorMath::hexFromXy(xy.x, xy.y))) << asked;
                // Pale colours can't serve for the refusals below. At saturation 0 every hue gives
                // white, so a turned grey would still be held.
                if (hsv.s < 0.25) continue;
                // The turn may leave the range, as red at hue 0 does with -10, and relies on
                // hexFromHue wrapping it to 350.
                for (double turn : {-10, 10})
                    EXPECT_FALSE(ColorMath::holdsColor(asked, ColorMath::hexFromHue(hsv.h + turn, hsv.s)))
                        << asked << " turned " << turn;
                EXPECT_FALSE(ColorMath::holdsColor(asked, ColorMath::hexFromHue(hsv.h, hsv.s - 0.15)))
                    << asked << " paler";
                // Saturation is clamped at 1, so a full colour raised to 1.15 would come back as
                // itself and rightly be held.
                if (hsv.s <= 0.8)
                    EXPECT_FALSE(ColorMath::holdsColor(asked, ColorMath::hexFromHue(hsv.h, hsv.s + 0.15)))
                        << asked << " deeper";
            }
        }
    }
}

// Both functions divide a million by their input and differ in its lower bound: mired raises it to
// 1000, kelvin to 1. The same input column is read as kelvin by one and as mired by the other.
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
    // Within the bounds each undoes the other: 2700 gives about 370.37, which gives 2700 again.
    EXPECT_DOUBLE_EQ(ColorMath::kelvin(ColorMath::mired(2700)), 2700);
}

// Matching ignores case, and a name that fits several speeds shows which wins: "very high" is
// turbo, not high, "High Medium" is high, and "Auto Low" is low, not auto.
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
        // A null expectation takes its own branch, since comparing a string with a null pointer is
        // undefined.
        if (c.speed) {
            EXPECT_EQ(speed, c.speed) << c.name;
        } else {
            EXPECT_EQ(speed, std::nullopt) << c.name;
        }
    }
}

// Keys are panel speeds and values are the device's names in their own spelling. "quiet" is
// dropped because "low" already took that speed, and "Very High" because "Max" came first. Names
// without a speed, such as "off" and "level", add no entry.
TEST(FanNames, TableKeepsTheFirstDeviceNameOfEachSpeed) {
    EXPECT_EQ(FanNames::table({"off", "low", "quiet", "high", "auto"}),
              (std::map<std::string, std::string>{{"low", "low"}, {"high", "high"}, {"auto", "auto"}}));
    EXPECT_EQ(FanNames::table({"OFF", "Auto", "LOW", "Middle", "HIGH", "Max", "Very High", "level"}),
              (std::map<std::string, std::string>{
                  {"auto", "Auto"}, {"low", "LOW"}, {"medium", "Middle"}, {"high", "HIGH"}, {"turbo", "Max"}}));
    EXPECT_TRUE(FanNames::table({}).empty());
    EXPECT_TRUE(FanNames::table({"off", "Off"}).empty());
}

// A std::map sorts its keys as text, putting high before low, so the table can't supply this order
// itself.
TEST(FanNames, OrderIsThePanelDisplayOrder) {
    std::vector<std::string> order(FanNames::order.begin(), FanNames::order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"auto", "low", "medium", "high", "turbo"}));
}

}  // namespace
