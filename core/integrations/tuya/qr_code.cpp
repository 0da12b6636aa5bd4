#include "core/integrations/tuya/qr_code.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace brindle::tuya {
namespace {

constexpr int kMaxVersion = 40;

// Level M, by version: the error-correction codewords of each block, and the
// number of blocks.
constexpr std::array<int, kMaxVersion + 1> kEccPerBlock = {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22,
                                                           24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28, 28, 28,
                                                           28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, kMaxVersion + 1> kBlocks = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                                      9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                                      26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

constexpr int sideOf(int version) { return 4 * version + 17; }

// The modules a version leaves for codewords (and remainder bits) once its
// finder, timing and alignment patterns and its format and version
// information are drawn.
constexpr int rawDataModules(int version) {
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int alignments = version / 7 + 2;
        modules -= (25 * alignments - 10) * alignments - 55;
        if (version >= 7) modules -= 36;
    }
    return modules;
}
constexpr int totalCodewords(int version) { return rawDataModules(version) / 8; }
constexpr int dataCodewords(int version) { return totalCodewords(version) - kEccPerBlock[version] * kBlocks[version]; }
constexpr int countBits(int version) { return version < 10 ? 8 : 16; }
// The bytes a version holds in byte mode: the mode indicator (4 bits) and the
// byte count come first.
constexpr std::size_t capacity(int version) {
    return std::size_t(dataCodewords(version) * 8 - 4 - countBits(version)) / 8;
}
static_assert(capacity(1) == 14 && capacity(10) == 213 && capacity(40) == QrCode::kMaxBytes);

// GF(256) with the QR Code's polynomial x^8 + x^4 + x^3 + x^2 + 1.
struct Field {
    std::array<std::uint8_t, 510> exp{};
    std::array<int, 256> log{};
    constexpr Field() {
        int value = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = std::uint8_t(value);
            exp[i + 255] = std::uint8_t(value);
            log[value] = i;
            value <<= 1;
            if (value & 0x100) value ^= 0x11D;
        }
    }
    constexpr std::uint8_t multiply(std::uint8_t a, std::uint8_t b) const {
        return a == 0 || b == 0 ? 0 : exp[log[a] + log[b]];
    }
};
constexpr Field kField;

// The generator polynomial (x - α^0)(x - α^1)…(x - α^(degree-1)), its
// coefficients from the highest power down, the leading 1 left out.
std::vector<std::uint8_t> generator(int degree) {
    std::vector<std::uint8_t> coefficients(degree, 0);
    coefficients[degree - 1] = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (int j = 0; j < degree; ++j) {
            coefficients[j] = kField.multiply(coefficients[j], root);
            if (j + 1 < degree) coefficients[j] ^= coefficients[j + 1];
        }
        root = kField.multiply(root, 2);
    }
    return coefficients;
}

// The Reed–Solomon codewords of a block: the remainder of data × x^degree
// divided by the generator.
std::vector<std::uint8_t> errorCorrection(const std::uint8_t* data, int length,
                                          const std::vector<std::uint8_t>& divisor) {
    std::vector<std::uint8_t> remainder(divisor.size(), 0);
    for (int i = 0; i < length; ++i) {
        const std::uint8_t factor = data[i] ^ remainder.front();
        std::copy(remainder.begin() + 1, remainder.end(), remainder.begin());
        remainder.back() = 0;
        if (factor == 0) continue;
        for (std::size_t j = 0; j < divisor.size(); ++j) remainder[j] ^= kField.multiply(divisor[j], factor);
    }
    return remainder;
}

class BitBuffer {
public:
    explicit BitBuffer(std::size_t bytes) { bytes_.reserve(bytes); }
    void append(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (length_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= std::uint8_t(0x80 >> (length_ % 8));
            ++length_;
        }
    }
    std::size_t length() const { return length_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t length_ = 0;
};

// The data codewords, then the error-correction codewords, blocks interleaved.
std::vector<std::uint8_t> codewords(std::string_view text, int version) {
    const int dataLength = dataCodewords(version);
    BitBuffer bits(totalCodewords(version));
    bits.append(0b0100, 4);  // byte mode
    bits.append(std::uint32_t(text.size()), countBits(version));
    for (char c : text) bits.append(std::uint8_t(c), 8);
    const std::size_t capacityBits = std::size_t(dataLength) * 8;
    bits.append(0, int(std::min<std::size_t>(4, capacityBits - bits.length())));  // terminator
    if (bits.length() % 8) bits.append(0, int(8 - bits.length() % 8));
    std::vector<std::uint8_t>& data = bits.bytes();
    for (std::uint8_t pad = 0xEC; data.size() < std::size_t(dataLength); pad ^= 0xEC ^ 0x11) data.push_back(pad);

    const int blocks = kBlocks[version];
    const int eccLength = kEccPerBlock[version];
    const int total = totalCodewords(version);
    const int shortBlocks = blocks - total % blocks;
    const int shortData = total / blocks - eccLength;
    const std::vector<std::uint8_t> divisor = generator(eccLength);

    std::vector<int> starts(blocks);
    std::vector<std::vector<std::uint8_t>> ecc(blocks);
    for (int b = 0, at = 0; b < blocks; ++b) {
        const int length = shortData + (b < shortBlocks ? 0 : 1);
        starts[b] = at;
        ecc[b] = errorCorrection(data.data() + at, length, divisor);
        at += length;
    }
    std::vector<std::uint8_t> result;
    result.reserve(total);
    for (int i = 0; i <= shortData; ++i)
        for (int b = 0; b < blocks; ++b)
            if (i < shortData || b >= shortBlocks) result.push_back(data[starts[b] + i]);
    for (int i = 0; i < eccLength; ++i)
        for (int b = 0; b < blocks; ++b) result.push_back(ecc[b][i]);
    return result;
}

// The centres of the alignment patterns along either axis.
std::vector<int> alignmentCentres(int version) {
    if (version == 1) return {};
    const int count = version / 7 + 2;
    const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> centres(count);
    centres[0] = 6;
    for (int i = count - 1, at = sideOf(version) - 7; i >= 1; --i, at -= step) centres[i] = at;
    return centres;
}

// The eight mask patterns at once: bit k of a module's byte is set where mask
// k inverts it. Remainders come from small tables, not divisions, since this
// runs for every module.
std::vector<std::uint8_t> maskPatterns(int size) {
    static constexpr std::uint8_t kMod3[3][3] = {{0, 0, 0}, {0, 1, 2}, {0, 2, 1}};  // (a × b) % 3
    std::vector<std::uint8_t> patterns(std::size_t(size) * size);
    std::vector<std::uint8_t> xMod3(size), xThirdOdd(size);
    for (int x = 0; x < size; ++x) {
        xMod3[x] = std::uint8_t(x % 3);
        xThirdOdd[x] = std::uint8_t((x / 3) & 1);
    }
    for (int y = 0; y < size; ++y) {
        const int yMod3 = y % 3, yHalfOdd = (y / 2) & 1;
        std::uint8_t* row = patterns.data() + std::size_t(y) * size;
        for (int x = 0; x < size; ++x) {
            const int sumOdd = (x + y) & 1;
            const int productMod2 = x & y & 1;
            const int productMod3 = kMod3[xMod3[x]][yMod3];
            const int sumMod3 = (xMod3[x] + yMod3) % 3;
            row[x] =
                std::uint8_t((sumOdd == 0) << 0 | ((y & 1) == 0) << 1 | (xMod3[x] == 0) << 2 | (sumMod3 == 0) << 3 |
                             ((xThirdOdd[x] ^ yHalfOdd) == 0) << 4 | (productMod2 + productMod3 == 0) << 5 |
                             (((productMod2 + productMod3) & 1) == 0) << 6 | (((sumOdd + productMod3) & 1) == 0) << 7);
        }
    }
    return patterns;
}

// One row or column of at most 177 modules as bits, module i in bit i.
struct Line {
    std::array<std::uint64_t, 3> words{};

    void set(int i) { words[i >> 6] |= std::uint64_t(1) << (i & 63); }
    // Bit i of the result is bit i + n of the line (n < 64).
    Line after(int n) const {
        if (n == 0) return *this;
        Line out;
        for (int i = 0; i < 3; ++i) out.words[i] = (words[i] >> n) | (i + 1 < 3 ? words[i + 1] << (64 - n) : 0);
        return out;
    }
    // Bit i of the result is bit i - 1 of the line.
    Line before() const {
        Line out;
        for (int i = 0; i < 3; ++i) out.words[i] = (words[i] << 1) | (i > 0 ? words[i - 1] >> 63 : 0);
        return out;
    }
    Line operator&(const Line& other) const {
        Line out;
        for (int i = 0; i < 3; ++i) out.words[i] = words[i] & other.words[i];
        return out;
    }
    Line operator^(const Line& other) const {
        Line out;
        for (int i = 0; i < 3; ++i) out.words[i] = words[i] ^ other.words[i];
        return out;
    }
    Line operator~() const {
        Line out;
        for (int i = 0; i < 3; ++i) out.words[i] = ~words[i];
        return out;
    }
    int count() const { return std::popcount(words[0]) + std::popcount(words[1]) + std::popcount(words[2]); }
};

// The standard's penalty of a finished symbol: runs of five or more in a line,
// 2 × 2 blocks of one colour, finder-like 1:1:3:1:1 patterns beside four light
// modules, and the departure of the dark share from one half. Every line is
// handled as bits, many modules at once.
class Penalty {
public:
    explicit Penalty(int size) : size_(size), rows_(size), columns_(size) {
        for (int i = 0; i < size; ++i) firsts_[0].set(i);
        for (int n = 1; n < 11; ++n) firsts_[n] = firsts_[0].after(n);  // the first size - n bits
    }

    long of(const std::vector<std::uint8_t>& modules) {
        std::fill(rows_.begin(), rows_.end(), Line{});
        std::fill(columns_.begin(), columns_.end(), Line{});
        for (int y = 0; y < size_; ++y) {
            const std::uint8_t* row = modules.data() + std::size_t(y) * size_;
            for (int x = 0; x < size_; ++x)
                if (row[x]) {
                    rows_[y].set(x);
                    columns_[x].set(y);
                }
        }
        long score = 0;
        long dark = 0;
        for (int i = 0; i < size_; ++i) {
            score += line(rows_[i]) + line(columns_[i]);
            dark += rows_[i].count();
            if (i + 1 < size_) {
                const Line& a = rows_[i];
                const Line& b = rows_[i + 1];
                const Line sameBelow = ~(a ^ b);
                score += 3 * (sameBelow & sameBelow.after(1) & ~(a ^ a.after(1)) & firsts_[1]).count();
            }
        }
        const long total = long(size_) * size_;
        return score + std::labs(dark * 20 - total * 10) / total * 10;
    }

private:
    long line(const Line& dark) const {
        // Runs: bit i of `five` is set where modules i to i + 4 are alike. A
        // run of n ≥ 5 has n - 4 such bits and scores n - 2.
        const Line same = ~(dark ^ dark.after(1)) & firsts_[1];
        const Line five = same & same.after(1) & same.after(2) & same.after(3);
        long score = five.count() + 2 * (five & ~five.before()).count();  // plus 2 where a run starts

        // Finder-like patterns: dark, light, dark × 3, light, dark, light × 4, or the reverse.
        std::array<Line, 11> d, l;
        const Line light = ~dark & firsts_[0];
        for (int n = 0; n < 11; ++n) {
            d[n] = dark.after(n);
            l[n] = light.after(n);
        }
        const Line forward = d[0] & l[1] & d[2] & d[3] & d[4] & l[5] & d[6] & l[7] & l[8] & l[9] & l[10];
        const Line backward = l[0] & l[1] & l[2] & l[3] & d[4] & l[5] & d[6] & d[7] & d[8] & l[9] & d[10];
        score += 40 * ((forward & firsts_[10]).count() + (backward & firsts_[10]).count());
        return score;
    }

    int size_;
    std::array<Line, 11> firsts_;  // firsts_[n]: the first size - n positions
    std::vector<Line> rows_;
    std::vector<Line> columns_;
};

class Builder {
public:
    explicit Builder(int version)
        : version_(version),
          size_(sideOf(version)),
          modules_(std::size_t(size_) * size_, 0),
          function_(modules_.size(), 0) {}

    QrCode::Symbol build(std::string_view text) {
        drawFunctionPatterns();
        placeCodewords(codewords(text, version_));
        std::vector<std::uint8_t> flips = maskPatterns(size_);
        for (std::size_t i = 0; i < flips.size(); ++i)
            if (function_[i]) flips[i] = 0;
        Penalty penalty(size_);
        std::vector<std::uint8_t> candidate(modules_.size());
        int best = 0;
        long lowest = -1;
        for (int mask = 0; mask < 8; ++mask) {
            applyMask(flips, mask, candidate);
            const long score = penalty.of(candidate);
            if (lowest < 0 || score < lowest) {
                lowest = score;
                best = mask;
            }
        }
        applyMask(flips, best, candidate);
        return QrCode::Symbol{size_, std::move(candidate)};
    }

private:
    std::size_t index(int x, int y) const { return std::size_t(y) * size_ + x; }
    void setFunction(int x, int y, bool dark) {
        modules_[index(x, y)] = dark;
        function_[index(x, y)] = 1;
    }

    void drawFunctionPatterns() {
        for (int i = 0; i < size_; ++i) {
            setFunction(6, i, i % 2 == 0);
            setFunction(i, 6, i % 2 == 0);
        }
        drawFinder(3, 3);
        drawFinder(size_ - 4, 3);
        drawFinder(3, size_ - 4);
        const std::vector<int> centres = alignmentCentres(version_);
        const std::size_t last = centres.size() - 1;
        for (std::size_t i = 0; i < centres.size(); ++i)
            for (std::size_t j = 0; j < centres.size(); ++j)
                if (!((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)))
                    drawAlignment(centres[i], centres[j]);
        drawFormat(0, modules_);  // reserves the area; drawn again once the mask is chosen
        drawVersion();
    }

    // The finder with its light separator, as far as it lies inside.
    void drawFinder(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= size_ || y >= size_) continue;
                const int ring = std::max(std::abs(dx), std::abs(dy));
                setFunction(x, y, ring != 2 && ring != 4);
            }
    }

    void drawAlignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) setFunction(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }

    // Both copies of the 15 format bits (level M, the mask, BCH code) and the
    // dark module, into the modules or a masked copy of them.
    void drawFormat(int mask, std::vector<std::uint8_t>& into) {
        auto put = [&](int x, int y, bool dark) {
            into[index(x, y)] = dark;
            function_[index(x, y)] = 1;
        };
        const int data = (0b00 << 3) | mask;  // 00: level M
        int remainder = data;
        for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
        const int bits = ((data << 10) | remainder) ^ 0x5412;
        auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
        for (int i = 0; i <= 5; ++i) put(8, i, bit(i));
        put(8, 7, bit(6));
        put(8, 8, bit(7));
        put(7, 8, bit(8));
        for (int i = 9; i < 15; ++i) put(14 - i, 8, bit(i));
        for (int i = 0; i < 8; ++i) put(size_ - 1 - i, 8, bit(i));
        for (int i = 8; i < 15; ++i) put(8, size_ - 15 + i, bit(i));
        put(8, size_ - 8, true);
    }

    // Both copies of the 18 version bits (version 7 and up).
    void drawVersion() {
        if (version_ < 7) return;
        int remainder = version_;
        for (int i = 0; i < 12; ++i) remainder = (remainder << 1) ^ ((remainder >> 11) * 0x1F25);
        const long bits = (long(version_) << 12) | remainder;
        for (int i = 0; i < 18; ++i) {
            const bool dark = ((bits >> i) & 1) != 0;
            const int a = size_ - 11 + i % 3, b = i / 3;
            setFunction(a, b, dark);
            setFunction(b, a, dark);
        }
    }

    // Codeword bits, most significant first, in two-module columns from the
    // right, upwards and downwards in turn, around the function patterns; the
    // remainder bits stay light.
    void placeCodewords(const std::vector<std::uint8_t>& data) {
        const std::size_t totalBits = data.size() * 8;
        std::size_t i = 0;
        for (int right = size_ - 1; right >= 1; right -= 2) {
            if (right == 6) right = 5;  // the vertical timing pattern
            const bool upward = ((right + 1) & 2) == 0;
            for (int step = 0; step < size_; ++step) {
                const int y = upward ? size_ - 1 - step : step;
                for (int x = right; x >= right - 1; --x) {
                    if (function_[index(x, y)] || i >= totalBits) continue;
                    modules_[index(x, y)] = (data[i >> 3] >> (7 - (i & 7))) & 1;
                    ++i;
                }
            }
        }
    }

    // The modules with a mask applied and its format information drawn.
    void applyMask(const std::vector<std::uint8_t>& flips, int mask, std::vector<std::uint8_t>& out) {
        for (std::size_t i = 0; i < modules_.size(); ++i) out[i] = modules_[i] ^ ((flips[i] >> mask) & 1);
        drawFormat(mask, out);
    }

    int version_;
    int size_;
    std::vector<std::uint8_t> modules_;
    std::vector<std::uint8_t> function_;
};

bool usableScale(double scale) { return std::isfinite(scale) && scale >= 1; }

}  // namespace

std::optional<QrCode::Symbol> QrCode::encode(std::string_view text) {
    for (int version = 1; version <= kMaxVersion; ++version) {
        if (text.size() > capacity(version)) continue;
        try {
            return Builder(version).build(text);
        } catch (const std::bad_alloc&) {
            return {};
        }
    }
    return {};
}

std::optional<Bitmap> QrCode::draw(const Symbol& symbol, double scale) {
    if (!usableScale(scale) || symbol.size <= 0 || symbol.modules.size() != std::size_t(symbol.size) * symbol.size)
        return {};
    const int modules = symbol.size + 2 * kQuietZone;
    const double side = std::floor(modules * scale);
    if (side > kMaxSide) return {};
    const auto width = std::uint32_t(side);
    // The symbol's module under a pixel column or row, -1 in the quiet zone.
    auto moduleAt = [&](std::uint32_t pixel) {
        const int m = std::min(modules - 1, int(pixel / scale)) - kQuietZone;
        return m >= 0 && m < symbol.size ? m : -1;
    };
    try {
        Bitmap bitmap{width, width, std::vector<std::uint8_t>(std::size_t(width) * width, 255)};
        std::vector<int> columns(width);
        for (std::uint32_t px = 0; px < width; ++px) columns[px] = moduleAt(px);
        int previous = -1;
        for (std::uint32_t py = 0; py < width; ++py) {
            const int y = moduleAt(py);
            if (y < 0) continue;
            std::uint8_t* row = bitmap.pixels.data() + std::size_t(py) * width;
            if (y == previous) {
                std::memcpy(row, row - width, width);
                continue;
            }
            for (std::uint32_t px = 0; px < width; ++px)
                if (columns[px] >= 0 && symbol.dark(columns[px], y)) row[px] = 0;
            previous = y;
        }
        return bitmap;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::optional<Bitmap> QrCode::image(std::string_view text, double scale) {
    if (!usableScale(scale)) return {};
    const std::optional<Symbol> symbol = encode(text);
    if (!symbol) return {};
    return draw(*symbol, scale);
}

std::optional<crypto::Bytes> QrCode::png(std::string_view text, double scale) {
    const std::optional<Bitmap> bitmap = image(text, scale);
    if (!bitmap) return {};
    return writePng(*bitmap);
}

std::optional<std::string> qrImageDataUrl(std::string_view text) {
    const std::optional<crypto::Bytes> bytes = QrCode::png(text);
    if (!bytes) return {};
    try {
        return "data:image/png;base64," + crypto::base64(*bytes);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace brindle::tuya
