#include "core/devices/conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace brindle {
namespace ColorMath {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A fraction as a channel byte: clamped to 0...1 (not a number counts as 1),
// scaled and rounded with halves away from zero.
int byte(double fraction) {
    if (std::isnan(fraction)) fraction = 1;
    fraction = std::clamp(fraction, 0.0, 1.0);
    return static_cast<int>(std::round(fraction * 255));
}

double linear(double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; }

double gamma(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

double roundTo4(double value) { return std::round(value * 10000) / 10000; }

// The linear sRGB light of a chromaticity at luminance 1: negative in a
// channel where the chromaticity lies outside what sRGB can show.
std::array<double, 3> linearOfXy(double x, double y) {
    double X = (1 / y) * x;
    double Z = (1 / y) * ((1 - x) - y);
    return {3.2406 * X - 1.5372 - 0.4986 * Z, -0.9689 * X + 1.8758 + 0.0415 * Z, 0.0557 * X - 0.204 + 1.057 * Z};
}

// What the rounding of a light and of its report can change of a colour (see
// holdsColor).
constexpr double kChannelStep = 1.0 / 255;
constexpr double kXyRounding = 0.0005;
// The most a report's channels are multiplied by to give the light it stands
// for, encoded: a report written back from 21 times full light.
constexpr double kMostRaised = 4;

// The blanks trimmed around a colour text: tab and every Unicode space
// separator (U+0020, U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F,
// U+3000), as UTF-8. Line breaks are not blanks.
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point of the UTF-8 sequence of `length` bytes at `at`, or nothing
// when those bytes are no such sequence.
std::optional<char32_t> codePoint(std::string_view text, std::size_t at, std::size_t length) {
    if (at + length > text.size()) return std::nullopt;
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F};
    static constexpr unsigned char kLeadBits[] = {0, 0x00, 0xC0, 0xE0};
    if (length < 1 || length > 3 || (byteAt(0) & ~kLeadMask[length]) != kLeadBits[length]) return std::nullopt;
    char32_t c = byteAt(0) & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
        if ((byteAt(i) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byteAt(i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800};
    if (c < kSmallest[length]) return std::nullopt;  // an overlong form
    return c;
}

// The number of bytes of the blank at the front (or, with `atEnd`, at the
// end) of the text; 0 when there is none. Every blank takes 1 to 3 bytes.
std::size_t blankLength(std::string_view text, bool atEnd) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        auto c = codePoint(text, atEnd ? text.size() - length : 0, length);
        if (c && isBlank(*c)) return length;
    }
    return 0;
}

}  // namespace

std::optional<Rgb> rgb(std::string_view text) {
    while (std::size_t length = blankLength(text, false)) text.remove_prefix(length);
    while (std::size_t length = blankLength(text, true)) text.remove_suffix(length);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        int digit = hexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return Rgb{((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

std::string hex(double r, double g, double b) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(r), byte(g), byte(b));
    return text;
}

std::string hex(const Rgb& color) { return hex(color.r, color.g, color.b); }

std::optional<Hsv> hsv(std::string_view text) {
    auto color = rgb(text);
    if (!color) return std::nullopt;
    auto [r, g, b] = *color;
    double max = std::max({r, g, b});
    double min = std::min({r, g, b});
    double delta = max - min;
    double hue = 0;
    if (delta > 0) {
        if (max == r) {
            hue = 60 * std::fmod((g - b) / delta, 6);
        } else if (max == g) {
            hue = 60 * ((b - r) / delta + 2);
        } else {
            hue = 60 * ((r - g) / delta + 4);
        }
    }
    if (hue < 0) hue += 360;
    return Hsv{hue, max == 0 ? 0 : delta / max, max};
}

std::string hexFromHue(double hue, double saturation) {
    double h = std::isfinite(hue) ? std::fmod(std::fmod(hue, 360) + 360, 360) : 0;
    double hp = h / 60;
    double s = std::clamp(saturation, 0.0, 1.0);
    double x = s * (1 - std::fabs(std::fmod(hp, 2) - 1));
    double m = 1 - s;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hp)) {
        case 0: r = s, g = x, b = 0; break;
        case 1: r = x, g = s, b = 0; break;
        case 2: r = 0, g = s, b = x; break;
        case 3: r = 0, g = x, b = s; break;
        case 4: r = x, g = 0, b = s; break;
        default: r = s, g = 0, b = x; break;
    }
    return hex(r + m, g + m, b + m);
}

std::optional<Xy> xy(std::string_view text) {
    auto color = rgb(text);
    if (!color) return std::nullopt;
    double r = linear(color->r), g = linear(color->g), b = linear(color->b);
    double X = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    double Z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    double sum = X + Y + Z;
    if (!(sum > 0)) return Xy{0.3127, 0.329};
    return Xy{roundTo4(X / sum), roundTo4(Y / sum)};
}

std::string hexFromXy(double x, double y) {
    if (!(y > 0)) return "#ffffff";
    auto [r, g, b] = linearOfXy(x, y);
    double m = 1e-9;
    for (double c : {r, g, b})
        if (c > m) m = c;
    auto scale = [m](double c) { return c / m < 0 ? 0.0 : c / m; };
    return hex(gamma(scale(r)), gamma(scale(g)), gamma(scale(b)));
}

bool holdsColor(std::string_view asked, std::string_view reported) {
    auto wanted = rgb(asked);
    auto got = rgb(reported);
    if (!wanted || !got) return false;
    const std::array<double, 3> want{wanted->r, wanted->g, wanted->b};
    const std::array<double, 3> report{got->r, got->g, got->b};
    if (want == report) return true;
    if (*std::max_element(report.begin(), report.end()) == 0) return false;

    // The light of every chromaticity the asked one may be rounded to, at
    // one luminance: each channel's least and most (the corners of that
    // square hold them; no light is negative).
    auto centre = *xy(asked);
    constexpr double kNone = std::numeric_limits<double>::infinity();
    std::array<double, 3> least{kNone, kNone, kNone};
    std::array<double, 3> most{0, 0, 0};
    for (double dx : {-kXyRounding, kXyRounding}) {
        for (double dy : {-kXyRounding, kXyRounding}) {
            auto light = linearOfXy(centre.x + dx, centre.y + dy);
            for (std::size_t i = 0; i < 3; ++i) {
                double c = std::max(light[i], 0.0);
                least[i] = std::min(least[i], c);
                most[i] = std::max(most[i], c);
            }
        }
    }
    // Each reported channel as it was before its rounding.
    std::array<double, 3> low{}, high{};
    for (std::size_t i = 0; i < 3; ++i) {
        low[i] = std::max(report[i] - kChannelStep, 0.0);
        high[i] = report[i] + kChannelStep;
    }
    // The report's channels multiplied by q and made linear must hold the
    // asked light times some s: for every channel, s * least[i] at most
    // linear(q * high[i]) and s * most[i] at least linear(q * low[i]). Such an
    // s is there when, for every two channels i and j,
    // linear(q * low[i]) / most[i] <= linear(q * high[j]) / least[j]:
    auto fits = [&](std::size_t i, std::size_t j, double q) {
        if (low[i] == 0 || least[j] == 0) return true;
        return linear(q * low[i]) * least[j] <= linear(q * high[j]) * most[i];
    };
    // A pair whose low[i] is below high[j] fits from some q on, any other up
    // to some q (the sRGB curve grows steeper the higher it goes), so the
    // factors that fit form one range, found by halving for the least q the
    // first kind of pair allows.
    auto allFit = [&](double q, bool risingPairsOnly) {
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                if (i != j && (!risingPairsOnly || low[i] < high[j]) && !fits(i, j, q)) return false;
        return true;
    };
    // The least factor: a light of hue and saturation raises the asked
    // colour's brightest channel to full (black counts as one step).
    double from = std::max(*std::max_element(want.begin(), want.end()), kChannelStep);
    double q = from;
    if (!allFit(from, true)) {
        if (!allFit(kMostRaised, true)) return false;
        double below = std::log(from), above = std::log(kMostRaised);
        for (int step = 0; step < 60; ++step) {
            double middle = (below + above) / 2;
            (allFit(std::exp(middle), true) ? above : below) = middle;
        }
        q = std::exp(above);
    }
    return allFit(q, false);
}

double mired(double kelvin) { return 1'000'000 / (std::isnan(kelvin) ? 1000 : std::max(1000.0, kelvin)); }

double kelvin(double mired) { return 1'000'000 / (std::isnan(mired) ? 1 : std::max(1.0, mired)); }

}  // namespace ColorMath

namespace FanNames {
namespace {

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&text](std::string_view word) { return text.find(word) != std::string::npos; });
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

std::optional<std::string> panel(std::string_view name) {
    std::string lower = lowerCase(name);
    if (containsAny(lower, {"turbo", "max", "strong", "highest", "powerful", "boost", "very high"})) return "turbo";
    if (containsAny(lower, {"high"})) return "high";
    if (containsAny(lower, {"med", "mid"})) return "medium";
    if (containsAny(lower, {"low", "quiet", "silent"})) return "low";
    if (containsAny(lower, {"auto"})) return "auto";
    return std::nullopt;
}

std::map<std::string, std::string> table(const std::vector<std::string>& names) {
    std::map<std::string, std::string> speeds;
    for (const auto& name : names) {
        if (lowerCase(name) == "off") continue;
        if (auto speed = panel(name)) speeds.emplace(*speed, name);
    }
    return speeds;
}

}  // namespace FanNames
}  // namespace brindle
