/*
 * Checks that the PNG writer loses nothing: a bitmap goes through writePng, the bytes go through
 * the strict reader in png_reader.h, and the result must equal the bitmap. The cases cover both
 * depths, one bit for pure black and white and eight bits once other greys occur, and the bitmaps
 * that are refused.
 */
#include "core/integrations/tuya/png_writer.h"

#include <gtest/gtest.h>

#include "tests/core/integrations/tuya/png_reader.h"

using brindle::tuya::Bitmap;
using brindle::tuya::writePng;

namespace {

Bitmap pattern(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> levels) {
    Bitmap bitmap{width, height, {}};
    // The i / 3 term shifts the cycle every third pixel: with three levels, pixels 0 to 5 take
    // indices 0, 1, 2, 1, 2, 0.
    for (std::uint32_t i = 0; i < width * height; ++i) bitmap.pixels.push_back(levels[(i * 7 + i / 3) % levels.size()]);
    return bitmap;
}

}  // namespace

TEST(PngWriter, BlackAndWhiteBitmapsTakeOneBitAPixelAndReadBackExactly) {
    // Widths that leave part of the last byte of a row unused, and one that does not.
    for (const auto& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {13, 3}, {16, 2}}) {
        SCOPED_TRACE(width);
        const Bitmap bitmap = pattern(width, height, {0, 255, 255});
        const auto png = writePng(bitmap);
        ASSERT_TRUE(png);
        const auto read = pngtest::readPng(*png);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->depth, 1);
        EXPECT_EQ(read->chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        EXPECT_EQ(read->bitmap, bitmap);
    }
}

TEST(PngWriter, BitmapsWithGreyLevelsTakeEightBitsAPixelAndReadBackExactly) {
    const Bitmap bitmap = pattern(11, 5, {0, 1, 128, 254, 255});
    const auto png = writePng(bitmap);
    ASSERT_TRUE(png);
    const auto read = pngtest::readPng(*png);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->depth, 8);
    EXPECT_EQ(read->bitmap, bitmap);
}

TEST(PngWriter, BitmapsWithoutPixelsOrWithPixelsThatDoNotFitTheirSidesGiveNothing) {
    // Two by two needs exactly four pixels, so both three and five are refused.
    for (const Bitmap& bitmap : std::vector<Bitmap>{
             {0, 0, {}},
             {0, 3, {}},
             {3, 0, {}},
             {2, 2, {0, 0, 0}},
             {2, 2, {0, 0, 0, 0, 0}},
             {0x80000000u, 1, {0}},
         }) {
        SCOPED_TRACE(std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height));
        EXPECT_FALSE(writePng(bitmap));
    }
}
