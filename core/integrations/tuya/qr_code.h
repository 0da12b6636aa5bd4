#pragma once
// QR Code symbols of a text, drawn as bitmaps and PNG files.
//
// encode puts the text's bytes (UTF-8) into one QR Code symbol (ISO/IEC 18004)
// in byte mode at error-correction level M, in the smallest version (1 to 40)
// that holds them: at most kMaxBytes (2,331) bytes. It adds the Reed–Solomon
// codewords, interleaves the blocks, draws the finder, timing and alignment
// patterns with format and version information, and applies whichever of the
// eight masks scores the lowest penalty.
//
// image draws a symbol with a light quiet zone of kQuietZone modules around it,
// dark modules black (0) on white (255), each module `scale` × `scale` pixels:
// the side is floor((modules + 8) × scale) pixels, and a scale that is no whole
// number spreads the modules' edges over the nearest pixels. png writes that
// image as a PNG file (png_writer.h).
//
// Nothing is thrown: every failure gives nothing. A text longer than kMaxBytes,
// a scale that is not finite or below 1, and a scale that would make a side
// longer than kMaxSide pixels (so that no scale can exhaust memory) fail, as
// does running out of memory. All functions are pure and keep no state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/integrations/tuya/png_writer.h"
#include "core/runtime/crypto.h"

namespace brindle::tuya {

class QrCode {
public:
    QrCode() = delete;

    static constexpr std::size_t kMaxBytes = 2331;
    static constexpr int kQuietZone = 4;
    static constexpr std::uint32_t kMaxSide = 4096;
    static constexpr double kDefaultScale = 10;

    // One symbol: `size` × `size` modules (21 to 177), row by row, 1 = dark.
    struct Symbol {
        int size = 0;
        std::vector<std::uint8_t> modules;

        bool dark(int x, int y) const { return modules[std::size_t(y) * size + x] != 0; }
        int version() const { return (size - 17) / 4; }
    };

    static std::optional<Symbol> encode(std::string_view text);
    // A symbol (of this encoder or another) as an image with its quiet zone.
    static std::optional<Bitmap> draw(const Symbol& symbol, double scale);
    static std::optional<Bitmap> image(std::string_view text, double scale);
    static std::optional<crypto::Bytes> png(std::string_view text, double scale = kDefaultScale);
};

// "data:image/png;base64," followed by QrCode::png(text) at the default scale
// in standard base64 (with "=" padding, without line breaks); nothing when
// png gives nothing.
std::optional<std::string> qrImageDataUrl(std::string_view text);

}  // namespace brindle::tuya
