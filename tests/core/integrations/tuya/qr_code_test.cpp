/*
 * Follows a text through the stages of a QR code: encode gives the modules, image or draw turns
 * them into pixels, png packs the pixels into a file and qrImageDataUrl wraps the file in Base64.
 * The stages are checked against each other, so the symbol from encode is the reference for the
 * image, and the image for the PNG. Input that a stage refuses gives an empty optional.
 */
#include "core/integrations/tuya/qr_code.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/runtime/crypto.h"
#include "tests/core/integrations/tuya/png_reader.h"

using brindle::tuya::Bitmap;
using brindle::tuya::QrCode;
using brindle::tuya::qrImageDataUrl;

namespace {

const std::string kSignIn = "tuyaSmart--qrLogin?token=eu1a7c3f09d2b44e8f9a1";

// Cycles through a to z, so 27 bytes end in a second "a". Lowercase letters are outside the QR
// alphanumeric set, so the byte-mode capacities apply.
std::string text(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += char('a' + out.size() % 26);
    return out;
}

}  // namespace

TEST(QrCodeSymbol, TakesTheSmallestVersionThatHoldsTheTextAtLevelM) {
    struct Case {
        std::size_t bytes;
        int version;
    };
    // The last length of a version and the first of the next, by byte-mode
    // capacities at level M; version 10 is where the byte count grows to 16 bits.
    for (const Case& c : std::vector<Case>{{0, 1},
                                           {14, 1},
                                           {15, 2},
                                           {26, 2},
                                           {27, 3},
                                           {180, 9},
                                           {181, 10},
                                           {213, 10},
                                           {214, 11},
                                           {2213, 39},
                                           {2214, 40},
                                           {2331, 40}}) {
        SCOPED_TRACE(c.bytes);
        const auto symbol = QrCode::encode(text(c.bytes));
        ASSERT_TRUE(symbol);
        EXPECT_EQ(symbol->version(), c.version);
        // A version adds four modules to each side: version 1 has 21 and version 10 has 57, which
        // makes 3,249 modules.
        EXPECT_EQ(symbol->size, 4 * c.version + 17);
        EXPECT_EQ(symbol->modules.size(), std::size_t(symbol->size * symbol->size));
    }
}

TEST(QrCodeSymbol, TextLongerThanTheLargestSymbolGivesNoSymbolImagePngOrDataUrl) {
    const std::string tooLong = text(QrCode::kMaxBytes + 1);
    EXPECT_FALSE(QrCode::encode(tooLong));
    EXPECT_FALSE(QrCode::image(tooLong, 1));
    EXPECT_FALSE(QrCode::png(tooLong));
    EXPECT_FALSE(qrImageDataUrl(tooLong));
    // Multi-byte characters count by their UTF-8 bytes: 777 three-byte characters fill 2,331 bytes.
    std::string wide;
    for (int i = 0; i < 777; ++i) wide += "\xE6\x9D\xB1";  // 東
    EXPECT_TRUE(QrCode::encode(wide));
    EXPECT_FALSE(QrCode::encode(wide + "a"));
}

TEST(QrCodeImage, DrawsEachModuleAsScaleByScalePixelsInsideAFourModuleLightQuietZone) {
    const auto symbol = QrCode::encode(kSignIn);
    ASSERT_TRUE(symbol);
    const std::uint32_t side = symbol->size + 8;
    const auto one = QrCode::image(kSignIn, 1);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->width, side);
    ASSERT_EQ(one->height, side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const bool inside = x >= 4 && y >= 4 && x < side - 4 && y < side - 4;
            // Symbol coordinates start after the quiet zone, so image pixel 4 is module 0. The
            // inside test comes first and keeps dark from being asked for coordinates outside the
            // symbol.
            const std::uint8_t expected = inside && symbol->dark(int(x) - 4, int(y) - 4) ? 0 : 255;
            ASSERT_EQ(one->at(x, y), expected) << x << "," << y;
        }
    // The finders' dark corners sit just inside the quiet zone.
    EXPECT_EQ(one->at(4, 4), 0);
    // side - 5 is the symbol's last column or row: the last pixel is side - 1, less four of quiet
    // zone. The fourth corner has no finder and is not checked here.
    EXPECT_EQ(one->at(side - 5, 4), 0);
    EXPECT_EQ(one->at(4, side - 5), 0);

    for (double scale : {4.0, 10.0}) {
        SCOPED_TRACE(scale);
        const auto scaled = QrCode::image(kSignIn, scale);
        ASSERT_TRUE(scaled);
        const auto factor = std::uint32_t(scale);
        ASSERT_EQ(scaled->width, factor * side);
        ASSERT_EQ(scaled->height, factor * side);
        // Integer division maps a pixel back to its module: at scale 4, pixels 4 to 7 all match
        // pixel 1 of the unscaled image.
        for (std::uint32_t y = 0; y < scaled->height; ++y)
            for (std::uint32_t x = 0; x < scaled->width; ++x)
                ASSERT_EQ(scaled->at(x, y), one->at(x / factor, y / factor)) << x << "," << y;
    }
}

TEST(QrCodeImage, AScaleThatIsNoWholeNumberSpreadsModulesOverTheNearestPixels) {
    const auto symbol = QrCode::encode(kSignIn);
    const auto one = QrCode::image(kSignIn, 1);
    const auto scaled = QrCode::image(kSignIn, 2.5);
    ASSERT_TRUE(symbol && one && scaled);
    // kSignIn has 46 bytes and takes version 4, so 33 modules plus 8 make 41; 41 * 2.5 is 102.5,
    // cut to 102 pixels.
    const auto side = std::uint32_t(std::floor((symbol->size + 8) * 2.5));
    ASSERT_EQ(scaled->width, side);
    ASSERT_EQ(scaled->height, side);
    // Dividing by 2.5 and cutting makes modules three and two pixels wide by turns: pixels 0 to 2
    // fall in module 0, 3 and 4 in module 1.
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            ASSERT_EQ(scaled->at(x, y), one->at(std::uint32_t(x / 2.5), std::uint32_t(y / 2.5))) << x << "," << y;
}

TEST(QrCodeImage, ScalesThatAreNotFiniteBelowOneOrMakeTheImageTooLargeGiveNothing) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a plain scale < 1 test would let it through. At 1e9
    // the side would be 41,000,000,000 pixels, more than 32 bits hold.
    for (double scale : {std::nan(""), inf, -inf, 0.0, 0.99, -1.0, std::numeric_limits<double>::max(), 1e9}) {
        SCOPED_TRACE(scale);
        EXPECT_FALSE(QrCode::image(kSignIn, scale));
        EXPECT_FALSE(QrCode::png(kSignIn, scale));
    }
    // "A" takes version 1: 29 modules with the quiet zone, 4,089 pixels at
    // scale 141, and 4,118 (past the 4,096 limit) at scale 142.
    const auto largest = QrCode::image("A", 141);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->width, 4089u);
    EXPECT_FALSE(QrCode::image("A", 142));
    const auto symbol = QrCode::encode("A");
    ASSERT_TRUE(symbol);
    // draw keeps the size limit too, for a symbol the caller already has.
    EXPECT_FALSE(QrCode::draw(*symbol, 142));
    // A side of 21 needs 441 modules, so a symbol with 20 is refused.
    EXPECT_FALSE(QrCode::draw(QrCode::Symbol{21, std::vector<std::uint8_t>(20)}, 1));
}

TEST(QrCodePng, IsTheImageAtTheDefaultScaleOfTen) {
    const auto png = QrCode::png(kSignIn);
    const auto image = QrCode::image(kSignIn, 10);
    const auto symbol = QrCode::encode(kSignIn);
    ASSERT_TRUE(png && image && symbol);
    const auto read = pngtest::readPng(*png);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bitmap.width, 10u * (symbol->size + 8));
    EXPECT_EQ(read->bitmap, *image);
}

TEST(QrCodeDataUrl, IsTheBase64OfThePngAtTheDefaultScale) {
    const auto url = qrImageDataUrl(kSignIn);
    ASSERT_TRUE(url);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url->substr(0, prefix.size()), prefix);
    const auto bytes = brindle::crypto::fromBase64(url->substr(prefix.size()));
    ASSERT_TRUE(bytes);
    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // std::equal reads as many bytes as the signature has, so the length must be checked first.
    ASSERT_GE(bytes->size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes->begin()));
    EXPECT_EQ(*bytes, *QrCode::png(kSignIn));
}
