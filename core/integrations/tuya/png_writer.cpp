/*
 * Encodes a greyscale bitmap as a PNG held in memory. writePng checks the sides, picks a bit depth
 * from the pixel values, has scanlines lay out the rows, compresses them and lets putChunk frame
 * each part. The depth given to scanlines and the one in the header must agree, since a reader
 * works out the row length from it.
 */
#include "core/integrations/tuya/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>

namespace brindle::tuya {
namespace {

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxSide = std::numeric_limits<std::int32_t>::max();

void putUint32(crypto::Bytes& out, std::uint32_t value) {
    // Highest byte first, the order PNG uses for its integers.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

void putChunk(crypto::Bytes& out, std::string_view type, const std::uint8_t* data, std::size_t size) {
    putUint32(out, std::uint32_t(size));
    // The checksum starts here, at the type: it covers type and data but not the length, so IHDR
    // has length 13 and a CRC over 17 bytes.
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data, data + size);
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at a time.
    for (std::size_t at = start; at < out.size();) {
        const std::size_t step = std::min<std::size_t>(out.size() - at, std::numeric_limits<uInt>::max());
        crc = crc32(crc, out.data() + at, uInt(step));
        at += step;
    }
    putUint32(out, std::uint32_t(crc));
}

// Rows as PNG wants them before compression: each one led by its filter type
// (0, none), its pixels packed to `depth` bits, the first pixel in the high bits.
crypto::Bytes scanlines(const Bitmap& bitmap, int depth) {
    // Rounded up to whole bytes: 10 pixels at one bit take 2 bytes, and 3 with the filter byte.
    const std::size_t rowBytes = depth == 8 ? bitmap.width : (std::size_t(bitmap.width) + 7) / 8;
    // The zero fill already supplies each row's filter byte, the black pixels and the unused bits
    // at a row's end.
    crypto::Bytes raw((rowBytes + 1) * bitmap.height, 0);
    for (std::uint32_t y = 0; y < bitmap.height; ++y) {
        std::uint8_t* row = raw.data() + y * (rowBytes + 1) + 1;
        const std::uint8_t* source = bitmap.pixels.data() + std::size_t(y) * bitmap.width;
        if (depth == 8) {
            std::copy(source, source + bitmap.width, row);
            continue;
        }
        // Pixel 10 sets bit 0x20 of byte 1; a set bit is white.
        for (std::uint32_t x = 0; x < bitmap.width; ++x)
            if (source[x] != 0) row[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
    }
    return raw;
}

}  // namespace

std::optional<crypto::Bytes> writePng(const Bitmap& bitmap) {
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.width > kMaxSide || bitmap.height > kMaxSide) return {};
    // Relies on the zero check above, as it divides by the width. Dividing avoids a product of the
    // sides that could overflow, and the remainder catches a partial row: 12 pixels at width 5
    // fail even for height 2.
    if (bitmap.pixels.size() / bitmap.width != bitmap.height || bitmap.pixels.size() % bitmap.width != 0) return {};
    try {
        // A single grey pixel, such as 128, puts the whole image at eight bits.
        const bool bilevel =
            std::all_of(bitmap.pixels.begin(), bitmap.pixels.end(), [](std::uint8_t p) { return p == 0 || p == 255; });
        const int depth = bilevel ? 1 : 8;
        const crypto::Bytes raw = scanlines(bitmap, depth);

        // Goes in as the worst-case size and comes back from compress2 as the real one, to which
        // the buffer is then cut.
        uLongf packedSize = compressBound(uLong(raw.size()));
        crypto::Bytes packed(packedSize);
        if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
            return {};
        packed.resize(packedSize);
        if (packed.size() > kMaxSide) return {};  // a chunk's length has 31 bits

        crypto::Bytes out(std::begin(kSignature), std::end(kSignature));
        // Each of the three chunks adds 12 bytes of length, type and CRC; 13 is the IHDR data.
        out.reserve(out.size() + 3 * 12 + 13 + packed.size());
        crypto::Bytes header;
        putUint32(header, bitmap.width);
        putUint32(header, bitmap.height);
        header.insert(header.end(), {std::uint8_t(depth), 0 /* greyscale */, 0 /* deflate */, 0 /* adaptive filters */,
                                     0 /* not interlaced */});
        putChunk(out, "IHDR", header.data(), header.size());
        putChunk(out, "IDAT", packed.data(), packed.size());
        putChunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        // Covers the buffers allocated here; zlib reports its own lack of memory through the
        // compress2 result.
        return {};
    }
}

}  // namespace brindle::tuya
