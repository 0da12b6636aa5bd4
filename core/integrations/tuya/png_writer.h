#pragma once
// PNG files of greyscale bitmaps.
//
// A Bitmap is its rows top to bottom, one byte a pixel from 0 (black) to 255
// (white). writePng makes one PNG of it: the signature, IHDR (greyscale, no
// interlacing), a single IDAT chunk compressed by zlib with every row
// unfiltered, and IEND, each chunk with its CRC-32. A bitmap of nothing but
// pure black and white pixels is written with one bit a pixel, any other with
// eight.
//
// Failures give nothing, never an exception: a bitmap without pixels, whose
// pixel count does not match its sides, or whose side passes PNG's limit
// (2^31 - 1), and a compression that fails or runs out of memory.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/runtime/crypto.h"

namespace brindle::tuya {

struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height, row by row

    std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t(y) * width + x]; }
    bool operator==(const Bitmap&) const = default;
};

std::optional<crypto::Bytes> writePng(const Bitmap& bitmap);

}  // namespace brindle::tuya
