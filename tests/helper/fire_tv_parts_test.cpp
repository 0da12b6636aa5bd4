#include <gtest/gtest.h>

#include "core/runtime/crypto.h"
#include "helper/adb_protocol.h"
#include "helper/fire_tv.h"

namespace {

using brindle::Json;
using namespace orvello::helper;

std::array<unsigned char, adb::kHeaderSize> headerBytes(const std::string& bytes) {
    std::array<unsigned char, adb::kHeaderSize> raw{};
    std::copy(bytes.begin(), bytes.begin() + adb::kHeaderSize, raw.begin());
    return raw;
}

std::uint32_t littleEndianAt(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(AdbPackets, EncodeTheHeaderLittleEndianAndRefuseHeadersThatAreNoAdbOrTooLarge) {
    std::string bytes = adb::encode({adb::kOpen, 7, 0, std::string("shell:echo\0", 11)});
    ASSERT_EQ(bytes.size(), 24u + 11u);
    EXPECT_EQ(bytes.substr(0, 4), "OPEN");
    EXPECT_EQ(littleEndianAt(bytes, 4), 7u);
    EXPECT_EQ(littleEndianAt(bytes, 12), 11u);
    std::uint32_t sum = 0;
    for (unsigned char c : std::string("shell:echo\0", 11)) sum += c;
    EXPECT_EQ(littleEndianAt(bytes, 16), sum);
    EXPECT_EQ(littleEndianAt(bytes, 20), adb::kOpen ^ 0xffffffffu);
    auto header = adb::decodeHeader(headerBytes(bytes));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->command, adb::kOpen);
    EXPECT_EQ(header->length, 11u);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string badMagic = bytes;
    badMagic[20] ^= 1;
    std::string unknown = adb::encode({0x4b4e554a, 0, 0, {}});  // "JUNK"
    std::string largest = adb::encode({adb::kWrte, 1, 2, std::string(adb::kMaxPayload, 'x')});
    std::string oversized = largest;
    oversized[12] = 1;  // kMaxPayload + 1
    std::vector<Case> refused = {{"a magic that does not match", badMagic},
                                 {"an unknown command", unknown},
                                 {"a payload over 256 KiB", oversized},
                                 {"text", std::string(24, 'Z')}};
    for (const auto& c : refused) EXPECT_FALSE(adb::decodeHeader(headerBytes(c.bytes))) << c.what;
    EXPECT_TRUE(adb::decodeHeader(headerBytes(largest))) << "256 KiB itself is allowed";
}

TEST(AdbHostKey, IsKeptAsPemAndOffersAndroidsPublicKeyStructure) {
    auto key = adb::HostKey::generate();
    auto again = adb::HostKey::fromPem(key.pem());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKeyText("me"), key.publicKeyText("me"));
    EXPECT_FALSE(adb::HostKey::fromPem("not a key"));
    EXPECT_EQ(key.sign(std::string(20, '\x01')).size(), 256u);

    std::string text = key.publicKeyText("orvello@helper");
    ASSERT_GT(text.size(), 16u);
    EXPECT_EQ(text.substr(text.size() - 16), std::string(" orvello@helper\0", 16));
    auto structure = brindle::crypto::fromBase64(text.substr(0, text.find(' ')));
    ASSERT_TRUE(structure);
    ASSERT_EQ(structure->size(), 524u);
    std::string raw(structure->begin(), structure->end());
    EXPECT_EQ(littleEndianAt(raw, 0), 64u) << "modulus words";
    EXPECT_EQ(littleEndianAt(raw, 520), 65537u);
    // n0inv is -1/n mod 2^32.
    EXPECT_EQ(littleEndianAt(raw, 4) * littleEndianAt(raw, 8), 0xffffffffu);
}

TEST(FireTvControls, BecomeFixedShellCommandsOrNothing) {
    std::vector<std::string> apps = {"com.netflix.ninja"};
    struct Case {
        const char* action;
        Json value;
        std::optional<std::string> shell;
    };
    std::vector<Case> cases = {
        {"power", true, "input keyevent 224"},
        {"power", false, "input keyevent 223"},
        {"power", "on", std::nullopt},
        {"key", "up", "input keyevent 19"},
        {"key", "home", "input keyevent 3"},
        {"key", "reboot", std::nullopt},
        {"volume", "mute", "input keyevent 164"},
        {"volume", 30, std::nullopt},
        {"media", "fastForward", "input keyevent 90"},
        {"app", "com.netflix.ninja", "monkey -p com.netflix.ninja -c android.intent.category.LAUNCHER 1"},
        {"app", "com.netflix.ninja;reboot", std::nullopt},
        {"app", "com.other", std::nullopt},
        {"channel", "up", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.value.dump());
        EXPECT_EQ(FireTvDevices::shellFor(c.action, c.value, apps), c.shell);
    }
}

}  // namespace
