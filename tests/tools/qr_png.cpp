// qr-png <text> <scale> <output file>
// Writes the QR-code image of the text (its UTF-8 bytes, level M) as a PNG
// file with `scale` pixels a module. Exits 0 on success, 1 when the text or
// scale gives no image or the file cannot be written, 2 on wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/integrations/tuya/qr_code.h"
#include "core/runtime/crypto.h"
#include "core/runtime/files.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qr-png <text> <scale> <output file>\n");
        return 2;
    }
    const std::string scaleText = argv[2];
    char* end = nullptr;
    const double scale = std::strtod(scaleText.c_str(), &end);
    if (scaleText.empty() || end != scaleText.c_str() + scaleText.size()) {
        std::fprintf(stderr, "qr-png: the scale must be a number, not \"%s\"\n", scaleText.c_str());
        return 2;
    }
    const auto png = brindle::tuya::QrCode::png(argv[1], scale);
    if (!png) {
        std::fprintf(stderr, "qr-png: no QR-code image for this text at this scale\n");
        return 1;
    }
    if (const std::error_code error = brindle::files::writeAtomic(argv[3], brindle::crypto::view(*png))) {
        std::fprintf(stderr, "qr-png: %s: %s\n", argv[3], error.message().c_str());
        return 1;
    }
    return 0;
}
