#pragma once
// A strict reader of the greyscale PNG files the writer makes, for checking
// them pixel by pixel: every chunk's CRC-32 is verified and the image data is
// inflated and unpacked independently of the writer.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/integrations/tuya/png_writer.h"

namespace pngtest {

struct Decoded {
    brindle::tuya::Bitmap bitmap;
    int depth = 0;
    std::vector<std::string> chunks;  // chunk types in order
};

inline std::uint32_t readUint32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Nothing when the file is not a well-formed greyscale, unfiltered,
// non-interlaced PNG of bit depth 1 or 8.
inline std::optional<Decoded> readPng(const std::vector<std::uint8_t>& png) {
    static const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin())) return {};
    Decoded out;
    std::vector<std::uint8_t> compressed;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = readUint32(png, at);
        if (at + 12 + length > png.size()) return {};
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        const uLong crc = crc32(0L, png.data() + at + 4, uInt(length + 4));
        if (crc != readUint32(png, at + 8 + length)) return {};
        const auto data = png.begin() + at + 8;
        if (type == "IHDR") {
            if (length != 13) return {};
            out.bitmap.width = readUint32(png, at + 8);
            out.bitmap.height = readUint32(png, at + 12);
            out.depth = data[8];
            if (data[9] != 0 || data[10] != 0 || data[11] != 0 || data[12] != 0) return {};
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        }
        out.chunks.push_back(type);
        at += 12 + length;
    }
    if (at != png.size() || out.chunks.empty() || out.chunks.front() != "IHDR" || out.chunks.back() != "IEND")
        return {};
    if (out.depth != 1 && out.depth != 8) return {};
    const std::size_t width = out.bitmap.width, height = out.bitmap.height;
    const std::size_t rowBytes = out.depth == 8 ? width : (width + 7) / 8;
    std::vector<std::uint8_t> raw((rowBytes + 1) * height + 1);  // one spare byte: a longer stream shows
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, compressed.data(), uLong(compressed.size())) != Z_OK) return {};
    if (rawSize != raw.size() - 1) return {};
    out.bitmap.pixels.resize(width * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = raw.data() + y * (rowBytes + 1);
        if (row[0] != 0) return {};
        for (std::size_t x = 0; x < width; ++x)
            out.bitmap.pixels[y * width + x] =
                out.depth == 8 ? row[1 + x] : ((row[1 + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
    }
    return out;
}

}  // namespace pngtest
