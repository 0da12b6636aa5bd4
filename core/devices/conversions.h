#pragma once
// Translations between the device model's vocabulary and the integrations':
// colour text, colour spaces and colour temperature (ColorMath), and fan-mode
// names (FanNames). Numbers out of dictionaries are read with
// brindle::json::readDouble (core/runtime/json.h). Nothing here keeps state
// or throws; a value that cannot be converted gives nothing.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

// Colour fractions, each 0 to 1.
struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

// Hue in degrees (0 up to 360), saturation and value 0 to 1.
struct Hsv {
    double h = 0;
    double s = 0;
    double v = 0;
};

// CIE 1931 chromaticity.
struct Xy {
    double x = 0;
    double y = 0;
};

// The colour text is "#" and six hexadecimal digits: written in lower case,
// read in either case.
namespace ColorMath {

// The fractions of a colour text; spaces and tabs around it and the "#" are
// optional. Anything but six hexadecimal digits gives nothing.
std::optional<Rgb> rgb(std::string_view text);
// The colour text of three fractions; each is clamped to 0...1 (a fraction
// that is not a number counts as 1) and rounded to a byte, halves up.
std::string hex(double r, double g, double b);
std::string hex(const Rgb& color);

std::optional<Hsv> hsv(std::string_view text);
// The colour text of a hue in degrees (any turn) and a saturation, at full
// value. A hue that is not finite counts as 0.
std::string hexFromHue(double hue, double saturation);

// The sRGB (D65) chromaticity of a colour text, each rounded to 4 decimals;
// black gives the white point (0.3127, 0.329).
std::optional<Xy> xy(std::string_view text);
// The colour text of a chromaticity at full luminance; a y of 0 or less gives
// "#ffffff".
std::string hexFromXy(double x, double y);

// Whether a light that was sent the colour `asked` and reports `reported`
// holds that colour, its brightness aside: the same hue and saturation
// within what the light's rounding can change. A light keeps a colour in
// one of two ways, and both count:
// - as hue and saturation (Home Assistant's "hs" lights, and the "rgb" ones
//   that keep it at full value): the report is the colour with its channels
//   raised alike, "#804020" reported as "#ff8040";
// - as a chromaticity (a Hue light, Home Assistant's "xy" lights): the report
//   is the colour's light scaled, written back with its brightest channel
//   full: "#804020" as "#ff8649" from a Hue light; Home Assistant writes it
//   back from up to 21 times full light, as "#ff874b".
// So the report, its channels multiplied by one factor from the asked
// colour's brightest channel up to 4 (21 times full light, encoded) and made
// linear, must be the asked colour's linear light at some brightness. What
// rounding can change is allowed: each reported channel one step of 255
// either way (a light may cut a channel rather than round it), and the
// asked chromaticity 0.0005 either way in x and y (the three decimals a
// light keeps it to at the coarsest). Black, which has no hue, is held as
// white, as lights take it; a report of black holds black alone. Either
// text that is no colour text holds nothing.
bool holdsColor(std::string_view asked, std::string_view reported);

// Colour temperature: mired = 1,000,000 / kelvin, with kelvin at least 1,000
// and mired at least 1 (a value that is not a number counts as that bound).
// Not rounded.
double mired(double kelvin);
double kelvin(double mired);

}  // namespace ColorMath

// The five fan speeds the panels show, and the mapping of any device's
// fan-mode names onto them.
namespace FanNames {

inline constexpr std::array<std::string_view, 5> order{"auto", "low", "medium", "high", "turbo"};

// The panel speed a device's fan-mode name stands for ("Very High" gives
// "turbo", "mid" gives "medium", ...), or nothing.
std::optional<std::string> panel(std::string_view name);
// Panel speed to the device's own fan-mode name: the first name of each speed
// wins, names are kept as the device wrote them, and "off" is skipped.
std::map<std::string, std::string> table(const std::vector<std::string>& names);

}  // namespace FanNames

}  // namespace brindle
