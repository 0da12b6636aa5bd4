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
