// Symbols checked by other programs (Debian's zbar-tools and qrencode, which
// scripts/setup.sh installs): zbarimg decodes them, qrencode (the reference
// encoder) must pick the same symbol size for the same bytes at level M, and
// the qr-png tool writes the library's PNG.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/integrations/tuya/qr_code.h"
#include "core/runtime/files.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using brindle::tuya::QrCode;
using testsupport::runProcess;
using testsupport::TempDir;

namespace {

// The byte-mode capacity of each version at level M, from the standard's table.
const int kCapacity[41] = {0,    14,   26,   42,   62,   84,   106,  122,  152,  180,  213,  251,  287,  331,
                           362,  412,  450,  504,  560,  624,  666,  711,  779,  857,  911,  997,  1059, 1125,
                           1190, 1264, 1370, 1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};

// Exactly `bytes` bytes of mixed text: ASCII, accented Latin, CJK and emoji,
// always whole UTF-8 characters.
std::string mixedText(std::size_t bytes, unsigned seed) {
    static const std::vector<std::string> pieces = {"tuyaSmart--qrLogin?token=",
                                                    "Grüße ",
                                                    "東京 ",
                                                    "🙂",
                                                    "ñ",
                                                    "0123456789",
                                                    "€",
                                                    "Ω",
                                                    " – ",
                                                    "{\"a\":1}",
                                                    "/?&=+"};
    std::string out;
    for (unsigned i = seed; out.size() < bytes; i = i * 1103515245u + 12345u) {
        const std::string& piece = pieces[(i >> 16) % pieces.size()];
        if (out.size() + piece.size() <= bytes)
            out += piece;
        else
            out += std::string(1, char('a' + out.size() % 26));
    }
    return out;
}

std::string writeFile(const TempDir& dir, const std::string& name, std::string_view data) {
    const auto path = dir / name;
    EXPECT_FALSE(brindle::files::writeAtomic(path, data));
    return path.string();
}

// What zbarimg reads from a PNG file: the symbol's raw bytes, no charset guessed.
testsupport::ProcessResult zbar(const std::string& file) {
    return runProcess({"/usr/bin/zbarimg", "--quiet", "--raw", "--nodbus", "-Sbinary", file});
}

std::string decodeWithZbar(const TempDir& dir, std::string_view text, double scale) {
    const auto png = QrCode::png(text, scale);
    if (!png) return "(no PNG)";
    const auto result = zbar(writeFile(dir, "symbol.png", brindle::crypto::view(*png)));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The side in modules of qrencode's symbol for the bytes (byte mode, level M,
// no quiet zone), or nothing when qrencode finds none.
std::optional<int> qrencodeSize(const TempDir& dir, std::string_view text) {
    const auto input = writeFile(dir, "input.txt", text);
    const auto result =
        runProcess({"/usr/bin/qrencode", "-8", "-l", "M", "-m", "0", "-t", "ASCII", "-r", input, "-o", "-"});
    if (result.exitCode != 0) return {};
    return int(std::count(result.out.begin(), result.out.end(), '\n'));
}

}  // namespace

TEST(QrCodeDecoding, ZbarReadsBackTheExactTextOfFullSymbolsOfEveryVersion) {
    TempDir dir;
    for (int version = 1; version <= 40; ++version) {
        const std::string text = mixedText(kCapacity[version], unsigned(version));
        SCOPED_TRACE("version " + std::to_string(version) + ": " + text.substr(0, 40));
        const auto symbol = QrCode::encode(text);
        ASSERT_TRUE(symbol);
        EXPECT_EQ(symbol->version(), version);
        EXPECT_EQ(decodeWithZbar(dir, text, 3), text);
    }
}

// zbar wants about two pixels a module; images at scale 1 are checked module
// by module in the unit tests instead.
TEST(QrCodeDecoding, ZbarReadsShortAndUnevenlyScaledSymbols) {
    TempDir dir;
    for (const auto& [text, scale] : std::vector<std::pair<std::string, double>>{
             {"", 4},
             {"A", 2},
             {"Grüße aus 東京 🙂", 2.5},
             {"tuyaSmart--qrLogin?token=eu1a7c3f09d2b44e8f9a1", 10},
             {mixedText(500, 7), 2.3},
         }) {
        SCOPED_TRACE(text.substr(0, 40) + " @" + std::to_string(scale));
        if (text.empty()) {
            // zbar reports no symbol at all for an empty one; the image must still be well formed.
            EXPECT_TRUE(QrCode::png(text, scale));
            continue;
        }
        EXPECT_EQ(decodeWithZbar(dir, text, scale), text);
    }
}

TEST(QrCodeReference, SymbolSizesAndTheLargestPayloadMatchQrencodeAtLevelM) {
    TempDir dir;
    for (int version = 1; version <= 40; ++version) {
        for (std::size_t length : {std::size_t(kCapacity[version]), std::size_t(kCapacity[version] + 1),
                                   std::size_t(kCapacity[version - 1] + kCapacity[version]) / 2}) {
            SCOPED_TRACE(std::to_string(length) + " bytes");
            const std::string text = mixedText(length, unsigned(length));
            const auto ours = QrCode::encode(text);
            const auto reference = qrencodeSize(dir, text);
            ASSERT_EQ(ours.has_value(), reference.has_value());
            if (ours) {
                EXPECT_EQ(ours->size, *reference);
            }
        }
    }
    // 2,332 bytes fit no symbol for either.
    EXPECT_FALSE(qrencodeSize(dir, std::string(2332, 'x')));
    EXPECT_FALSE(QrCode::encode(std::string(2332, 'x')));
}

TEST(QrPngTool, WritesTheLibrarysPngAndRefusesWhatGivesNoImage) {
    TempDir dir;
    const std::string text = "tuyaSmart--qrLogin?token=eu1a7c3f09d2b44e8f9a1";
    const auto out = (dir / "out.png").string();
    const auto written = runProcess({ORVELLO_QR_PNG, text, "4", out});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const auto bytes = brindle::files::readFile(out);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(brindle::crypto::bytes(*bytes), *QrCode::png(text, 4));
    EXPECT_EQ(zbar(out).out, text);

    EXPECT_EQ(runProcess({ORVELLO_QR_PNG, std::string(2332, 'x'), "4", out}).exitCode, 1);
    EXPECT_EQ(runProcess({ORVELLO_QR_PNG, text, "0.5", out}).exitCode, 1);
    EXPECT_EQ(runProcess({ORVELLO_QR_PNG, text, "ten", out}).exitCode, 2);
    EXPECT_EQ(runProcess({ORVELLO_QR_PNG, text, "4"}).exitCode, 2);
}
