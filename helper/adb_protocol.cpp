/*
 * Packs and checks ADB packets, and holds the RSA key with which a host identifies itself.
 * encode() writes six little-endian words and the payload, and decodeHeader() accepts such a
 * header only if it is consistent. A HostKey comes from generate() or from stored PEM text; it
 * then signs tokens and writes its public half in ADB's own binary layout.
 */
#include "helper/adb_protocol.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "core/runtime/crypto.h"

namespace orvello::helper::adb {

namespace {

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
void putWord(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

// Each byte is widened to unsigned before shifting, since a byte of 0x80 or more moved up 24 bits
// would reach the sign bit of an int.
std::uint32_t wordAt(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool knownCommand(std::uint32_t command) {
    for (std::uint32_t known : {kCnxn, kAuth, kOpen, kOkay, kWrte, kClse})
        if (command == known) return true;
    return false;
}

struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

}  // namespace

struct HostKey::Key {
    EVP_PKEY* pkey = nullptr;
    // EVP_PKEY_free accepts null, so a Key whose generation failed is destroyed without trouble.
    ~Key() { EVP_PKEY_free(pkey); }
};

std::string encode(const Packet& packet) {
    std::string out;
    std::uint32_t sum = 0;
    // The payload sum adds bytes as unsigned values and wraps at 32 bits: "AB" gives 65 + 66 =
    // 131.
    for (unsigned char c : packet.payload) sum += c;
    putWord(out, packet.command);
    putWord(out, packet.arg0);
    putWord(out, packet.arg1);
    putWord(out, static_cast<std::uint32_t>(packet.payload.size()));
    putWord(out, sum);
    putWord(out, packet.command ^ 0xffffffffu);
    return out + packet.payload;
}

std::optional<Header> decodeHeader(const std::array<unsigned char, kHeaderSize>& bytes) {
    Header header{wordAt(&bytes[0]), wordAt(&bytes[4]), wordAt(&bytes[8]), wordAt(&bytes[12])};
    // The last word must be the bitwise complement of the command, which catches a reader that has
    // lost its place in the stream.
    if (!knownCommand(header.command) || wordAt(&bytes[20]) != (header.command ^ 0xffffffffu)) return std::nullopt;
    if (header.length > kMaxPayload) return std::nullopt;
    return header;
}

HostKey HostKey::generate() {
    auto key = std::make_shared<Key>();
    key->pkey = EVP_RSA_gen(2048);
    if (!key->pkey) throw std::runtime_error("RSA key generation failed");
    return HostKey(std::move(key));
}

std::optional<HostKey> HostKey::fromPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return std::nullopt;
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!pkey) return std::nullopt;
    // The key is handed to its owner before the checks, so a rejected one is freed on return. The
    // size must be 2048 bits because publicKeyText writes fixed 256-byte fields.
    auto key = std::make_shared<Key>();
    key->pkey = pkey;
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey) != 2048) return std::nullopt;
    return HostKey(std::move(key));
}

std::string HostKey::pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key_->pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory inside the BIO, so the text is copied before the BIO is
    // freed.
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// EVP_PKEY_sign does not hash: the token is signed as a finished SHA-1 digest and must therefore
// be 20 bytes long. The first call asks for the size and the second writes the signature. A
// failure at any step gives an empty string.
std::string HostKey::sign(const std::string& token) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_->pkey, nullptr);
    std::string signature;
    std::size_t length = 0;
    if (ctx && EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) > 0 &&
        EVP_PKEY_sign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(token.data()), token.size()) > 0) {
        signature.resize(length);
        if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(token.data()), token.size()) > 0)
            signature.resize(length);
        else
            signature.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return signature;
}

std::string HostKey::publicKeyText(const std::string& name) const {
    BIGNUM* modulus = nullptr;
    EVP_PKEY_get_bn_param(key_->pkey, OSSL_PKEY_PARAM_RSA_N, &modulus);
    // The call above allocates the number, and Bn takes over freeing it.
    Bn n(modulus);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    // n0inv = -1 / n mod 2^32; rr = 2^4096 mod n (Montgomery constants).
    Bn r32(BN_new()), n0(BN_new()), inverse(BN_new()), rr(BN_new());
    BN_set_bit(r32.get(), 32);
    BN_nnmod(n0.get(), n.get(), r32.get(), ctx.get());
    BN_mod_inverse(inverse.get(), n0.get(), r32.get(), ctx.get());
    // Unsigned subtraction negates modulo 2^32. If n were 3, the inverse would be 0xAAAAAAAB and
    // the result 0x55555555, and 3 times that is 0xFFFFFFFF, which is -1.
    std::uint32_t n0inv = 0u - static_cast<std::uint32_t>(BN_get_word(inverse.get()));
    BN_set_bit(rr.get(), 4096);
    BN_nnmod(rr.get(), rr.get(), n.get(), ctx.get());

    std::string structure;
    // The modulus length counted in 32-bit words: 64 * 4 = 256 bytes. The whole structure is 4 + 4
    // + 256 + 256 + 4 = 524 bytes.
    putWord(structure, 64);
    putWord(structure, n0inv);
    std::string words(256, '\0');
    BN_bn2lebinpad(n.get(), reinterpret_cast<unsigned char*>(words.data()), 256);
    structure += words;
    // Padding to 256 bytes matters here, since the remainder can be shorter than the modulus and
    // the fields have fixed places.
    BN_bn2lebinpad(rr.get(), reinterpret_cast<unsigned char*>(words.data()), 256);
    structure += words;
    putWord(structure, 65537);
    // The closing NUL is part of the returned string and counts in its size.
    return brindle::crypto::base64(structure) + " " + name + std::string(1, '\0');
}

}  // namespace orvello::helper::adb
