// QR-code image benchmark: the time to encode a text and write its PNG at
// scale 10, for a full symbol of versions 1, 10 and 40, against libqrencode
// encoding the same bytes at level M followed by the same drawing and PNG
// writer. Prints one table row a version; the goal is a ratio (ours /
// reference) of at most 1.
#include <qrencode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/integrations/tuya/qr_code.h"

using brindle::tuya::QrCode;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kScale = 10;

std::string payload(std::size_t bytes) {
    const std::string words = "tuyaSmart--qrLogin?token=eu1a7c3f09d2b44e8f9a1 Grüße 東京 ";
    std::string out;
    while (out.size() < bytes) out += words[out.size() % words.size()];
    return out;
}

std::optional<QrCode::Symbol> referenceSymbol(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return {};
    QrCode::Symbol symbol{code->width, std::vector<std::uint8_t>(std::size_t(code->width) * code->width)};
    for (std::size_t i = 0; i < symbol.modules.size(); ++i) symbol.modules[i] = code->data[i] & 1;
    return symbol;
}

std::optional<brindle::crypto::Bytes> referencePng(const std::string& text) {
    const auto symbol = referenceSymbol(text);
    if (!symbol) return {};
    const auto bitmap = QrCode::draw(*symbol, kScale);
    if (!bitmap) return {};
    return brindle::tuya::writePng(*bitmap);
}

struct Timing {
    double ours = 0;       // microseconds a call, median
    double reference = 0;  // likewise
};

// Times both kinds of call in alternating rounds (so that a change in the
// machine's load falls on both alike), each round about 20 ms long.
Timing compare(const std::function<bool()>& ours, const std::function<bool()>& reference) {
    int perRound = 1;
    for (;;) {
        const auto start = Clock::now();
        for (int i = 0; i < perRound; ++i) ours();
        if (Clock::now() - start > std::chrono::milliseconds(20) || perRound >= 1 << 16) break;
        perRound *= 2;
    }
    auto round = [perRound](const std::function<bool()>& work) {
        const auto start = Clock::now();
        for (int i = 0; i < perRound; ++i)
            if (!work()) std::abort();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perRound;
    };
    std::vector<double> oursRounds, referenceRounds;
    for (int i = 0; i < 15; ++i) {
        oursRounds.push_back(round(ours));
        referenceRounds.push_back(round(reference));
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(oursRounds), median(referenceRounds)};
}

}  // namespace

int main() {
    struct Row {
        int version;
        std::size_t bytes;
    };
    std::printf("%-8s %6s %14s %14s %7s %16s %16s   %s\n", "version", "bytes", "ours (us)", "reference (us)", "ratio",
                "ours encode (us)", "ref encode (us)", "goal: ratio <= 1");
    bool allMet = true;
    for (const Row& row : {Row{1, 14}, Row{10, 213}, Row{40, 2331}}) {
        const std::string text = payload(row.bytes);
        const auto ours = QrCode::encode(text);
        const auto reference = referenceSymbol(text);
        if (!ours || !reference || ours->version() != row.version || reference->version() != row.version) {
            std::fprintf(stderr, "version %d: the encoders disagree on the symbol\n", row.version);
            return 2;
        }
        const Timing png = compare([&] { return QrCode::png(text, kScale).has_value(); },
                                   [&] { return referencePng(text).has_value(); });
        const Timing encode = compare([&] { return QrCode::encode(text).has_value(); },
                                      [&] { return referenceSymbol(text).has_value(); });
        const double ratio = png.ours / png.reference;
        allMet = allMet && ratio <= 1.0;
        std::printf("%-8d %6zu %14.1f %14.1f %7.2f %16.1f %16.1f   %s\n", row.version, row.bytes, png.ours,
                    png.reference, ratio, encode.ours, encode.reference, ratio <= 1.0 ? "met" : "MISSED");
    }
    return allMet ? 0 : 1;
}
