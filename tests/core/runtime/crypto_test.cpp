/*
 * Checks digests, AES-GCM sealing, text encodings, random values, UUID text and secret comparison,
 * by fixed vectors and by round trips. Opening and decoding give an optional-like result: a
 * refusal tests as false, and the code dereferences with * where the input is well formed. The
 * tests share no state.
 */
#include "core/runtime/crypto.h"

#include <gtest/gtest.h>

#include <set>

using namespace brindle::crypto;

namespace {

TEST(Crypto, DigestsMatchKnownVectors) {
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // RFC 4231, test case 2.
    EXPECT_EQ(hex(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, AesGcmRoundTripsAndRefusesTampering) {
    Bytes key = randomBytes(32), nonce = randomBytes(12);
    Bytes sealed = aesGcmSeal(key, nonce, "secret text", "aad");
    // The ciphertext is as long as the 11-byte text, since GCM pads nothing, and the 16-byte tag
    // follows it.
    EXPECT_EQ(sealed.size(), 11u + 16u);
    auto opened = aesGcmOpen(key, nonce, view(sealed), "aad");
    ASSERT_TRUE(opened);
    EXPECT_EQ(view(*opened), "secret text");
    // The tag binds ciphertext, additional data and key, so changing any one of them, even by a
    // single bit, must make opening fail.
    Bytes flipped = sealed;
    flipped[0] ^= 1;
    EXPECT_FALSE(aesGcmOpen(key, nonce, view(flipped), "aad"));
    EXPECT_FALSE(aesGcmOpen(key, nonce, view(sealed), "other"));
    EXPECT_FALSE(aesGcmOpen(randomBytes(32), nonce, view(sealed), "aad"));
    // Five bytes cannot even hold the 16-byte tag.
    EXPECT_FALSE(aesGcmOpen(key, nonce, "short"));
    // NIST GCM test case 3 (AES-128).
    auto k = *fromHex("feffe9928665731c6d6a8f9467308308");
    auto iv = *fromHex("cafebabefacedbaddecaf888");
    auto pt = *fromHex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
        "5"
        "7ba637b391aafd255");
    EXPECT_EQ(
        hex(aesGcmSeal(k, iv, view(pt))),
        "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aa"
        "c973d58e091473f59854d5c2af327cd64a62cf35abd2ba6fab4");
}

TEST(Crypto, EncodingsAreStrict) {
    EXPECT_EQ(base64(std::string_view("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64(std::string_view("fo")), "Zm8=");
    EXPECT_EQ(view(*fromBase64("Zm9vYg==")), "foob");
    // In order: one pad missing, a space inside, leftover bits that are not zero ('h' is 33,
    // binary 100001, where 'g' is 100000), a pad too early, pads alone, data after the padding,
    // and one character, which carries only 6 of the 8 bits of a byte.
    for (const char* bad : {"Zm9vYg=", "Zm9v Yg==", "Zm9vYh==", "Zm=vYg==", "====", "Zm9vYg==Zm9v", "Z"})
        EXPECT_FALSE(fromBase64(bad)) << bad;
    // These 24 bits split into 62, 63, 63, 62, the two values whose characters differ between the
    // alphabets: "+//+" becomes "-__-".
    Bytes b{0xfb, 0xff, 0xfe};
    EXPECT_EQ(base64Url(b), "-__-");
    EXPECT_EQ(base64Url(Bytes{0xfb}), "-w");
    EXPECT_EQ(*fromBase64Url("-w"), Bytes{0xfb});
    EXPECT_FALSE(fromBase64Url("+w"));
    EXPECT_EQ(hex(Bytes{0x00, 0xab}), "00ab");
    EXPECT_FALSE(fromHex("abc"));
    EXPECT_FALSE(fromHex("zz"));
}

TEST(Crypto, RandomValuesAndUuids) {
    EXPECT_EQ(randomBytes(0).size(), 0u);
    EXPECT_NE(randomBytes(16), randomBytes(16));
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto u = uuid4();
        ASSERT_EQ(u.size(), 36u);
        // Index 14 holds the version digit, and index 19 the variant, whose top bits 10 leave 8,
        // 9, A or B.
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos);
        EXPECT_TRUE(isUuidText(u));
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_TRUE(isUuidText("0a1b2c3d-4e5f-6A7B-8C9D-aabbccddeeff"));
    // The misplaced hyphen and the braces keep the length at 36, so a length check alone would
    // accept them.
    for (std::string bad : {"", "0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeef", "0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff0",
                            "0a1b2c3d4e5f-6a7b-8c9d-aabbccddeeff-", "0a1b2c3g-4e5f-6a7b-8c9d-aabbccddeeff",
                            "../../../../../../../../etc/passwd.mp4", "{0a1b2c3d-4e5f-6a7b-8c9d-aabbccddee}"})
        EXPECT_FALSE(isUuidText(bad)) << bad;
    EXPECT_TRUE(constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(constantTimeEqual("abc", "abd"));
    EXPECT_FALSE(constantTimeEqual("abc", "ab"));
}

}  // namespace
