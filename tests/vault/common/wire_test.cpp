// The vault protocol's messages: what round-trips, and what is refused.
#include <gtest/gtest.h>

#include "vault/common/vault_wire.h"

namespace {

using namespace vaultipc::wire;

// Has exactly the length the encoder demands, so it can also be joined as it is into the
// hand-built messages below.
const std::string kNonce(kNonceBytes, '\x5a');

// Writes the highest byte first, the order the protocol uses for its four-byte numbers: be32(100)
// gives the bytes 00 00 00 64. It lets a test announce a length that does not fit the bytes that
// follow.
std::string be32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}

// Each decoded message is asserted before its fields are read, because an empty optional must not
// be dereferenced.
TEST(VaultWire, RequestsAndRepliesRoundTrip) {
    Request read{Operation::read, kNonce, "provider.hue", true, std::nullopt};
    auto decodedRead = decodeRequest(*encodeRequest(read));
    ASSERT_TRUE(decodedRead);
    EXPECT_EQ(decodedRead->operation, Operation::read);
    EXPECT_EQ(decodedRead->account, "provider.hue");
    EXPECT_TRUE(decodedRead->interactive);
    EXPECT_EQ(decodedRead->nonce, kNonce);

    // The explicit length is needed because the text starts with a NUL, at which a plain C string
    // would end: three control bytes, a space and the six letters of "secret" make 10.
    std::string binary("\0\x01\xff secret", 10);
    // The awkward values: bytes with a NUL, an empty string, the longest value allowed, and no
    // value at all, which means a removal. The second and the last differ only in whether the
    // optional is set.
    for (const auto& value :
         {std::optional<std::string>(binary), std::optional<std::string>(""),
          std::optional<std::string>(std::string(kMaxValueBytes, 'v')), std::optional<std::string>()}) {
        Request write{Operation::write, kNonce, "cloud.account", false, value};
        auto decoded = decodeRequest(*encodeRequest(write));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->operation, Operation::write);
        EXPECT_EQ(decoded->value, value) << "a removal stays a removal, an empty value stays a value";
    }

    auto readReply = decodeReply(Operation::read, *encodeReply(Operation::read, Reply{0, binary}));
    ASSERT_TRUE(readReply);
    EXPECT_EQ(readReply->value, binary);
    // A failed call carries its status and no value; the negative number must come back with its
    // sign.
    auto missing = decodeReply(Operation::read, *encodeReply(Operation::read, Reply{-25300, std::nullopt}));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, -25300);
    EXPECT_FALSE(missing->value);
    auto written = decodeReply(Operation::write, *encodeReply(Operation::write, Reply{-50, std::nullopt}));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, -50);

    auto hello = decodeHello(encodeHello(Hello{kNonce}));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->nonce, kNonce);
}

// The encoder gives nothing instead of shortening a field. The long inputs are one byte over their
// limits; a value of exactly kMaxValueBytes passes in the round trip above.
TEST(VaultWire, WhatCannotTravelIsNotEncoded) {
    EXPECT_FALSE(
        encodeRequest(Request{Operation::write, kNonce, "cloud.account", false, std::string(kMaxValueBytes + 1, 'v')}));
    EXPECT_FALSE(encodeRequest(Request{Operation::read, kNonce, "", false, std::nullopt}));
    EXPECT_FALSE(
        encodeRequest(Request{Operation::read, kNonce, std::string(kMaxAccountBytes + 1, 'a'), false, std::nullopt}));
    EXPECT_FALSE(encodeRequest(Request{Operation::read, "short", "cloud.account", false, std::nullopt}));
    EXPECT_FALSE(encodeReply(Operation::read, Reply{0, std::string(kMaxValueBytes + 1, 'v')}));
}

TEST(VaultWire, MalformedRequestsAreRefused) {
    auto good = *encodeRequest(Request{Operation::write, kNonce, "cloud.account", false, std::string("abc")});
    // An account travels behind a two-byte length: 0x000d is 13, the length of "cloud.account".
    // The first length byte is a NUL, hence the explicit 2.
    auto account = std::string("\x00\x0d", 2) + "cloud.account";
    struct Case {
        const char* what;
        std::string payload;
    };
    // Built by hand, a request is a kind byte (2 for a read, 3 for a write), the nonce, a flag
    // byte, the account with its length and, for a write, a four-byte value length and the value.
    // Announced lengths must be checked against the bytes left: 100 is announced where 3 follow,
    // and 0x40 (64) where 13 follow. Near 4 GiB, adding an offset in 32 bits would wrap round to a
    // small number.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"unknown kind", std::string(1, '\x09') + good.substr(1)},
        {"a reply sent as a request", *encodeReply(Operation::write, Reply{0, std::nullopt})},
        {"a hello sent as a request", encodeHello(Hello{kNonce})},
        {"trailing byte", good + "x"},
        {"cut short", good.substr(0, good.size() - 1)},
        {"flag other than 0 or 1", std::string(1, '\x02') + kNonce + std::string(1, '\x02') + account},
        {"empty account", std::string(1, '\x02') + kNonce + std::string(1, '\0') + std::string(2, '\0')},
        {"account past the end",
         std::string(1, '\x02') + kNonce + std::string(1, '\0') + std::string("\x00\x40", 2) + "cloud.account"},
        {"value length past the end",
         std::string(1, '\x03') + kNonce + std::string(1, '\x01') + account + be32(100) + "abc"},
        {"value over the limit", std::string(1, '\x03') + kNonce + std::string(1, '\x01') + account +
                                     be32(kMaxValueBytes + 1) + std::string(kMaxValueBytes + 1, 'v')},
        {"value length near 4 GiB",
         std::string(1, '\x03') + kNonce + std::string(1, '\x01') + account + be32(0xfffffff0u)},
    };
    for (const auto& c : cases) EXPECT_FALSE(decodeRequest(c.payload)) << c.what;
    // The message that several cases were cut from does decode, so those refusals come from the
    // damage and not from the message itself.
    EXPECT_TRUE(decodeRequest(good));
}

// The decoder is told which operation it expects a reply to, so a well-formed reply to the other
// operation must fail too.
TEST(VaultWire, MalformedRepliesAndHellosAreRefused) {
    auto readReply = *encodeReply(Operation::read, Reply{0, std::string("abc")});
    EXPECT_FALSE(decodeReply(Operation::write, readReply)) << "a reply of the other kind";
    EXPECT_FALSE(decodeReply(Operation::read, readReply + "x"));
    EXPECT_FALSE(decodeReply(Operation::read, readReply.substr(0, readReply.size() - 1)));
    EXPECT_FALSE(decodeReply(Operation::read, std::string(1, '\x04') + be32(0) + std::string(1, '\x07')));
    auto hello = encodeHello(Hello{kNonce});
    EXPECT_FALSE(decodeHello(hello.substr(0, hello.size() - 1)));
    EXPECT_FALSE(decodeHello(hello + "x"));
    // The second byte of a hello is the version. The length stays right, so nothing but the
    // version can cause this refusal.
    hello[1] = 2;
    EXPECT_FALSE(decodeHello(hello)) << "another protocol version";
}

}  // namespace
