/*
 * Wraps OpenSSL's digests, HMAC, AES-GCM and random source, and converts bytes to and from hex,
 * base64 and UUID text. The digest functions share one helper, and both AES-GCM directions pick
 * their cipher by key length. Sealing throws on failure while opening and decoding return nothing,
 * so callers handle bad input as an ordinary result. The URL-safe base64 pair only translates
 * characters and padding around the standard pair, which does the bit work.
 */
#include "core/runtime/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace brindle::crypto {
namespace {

// The digest algorithms, fetched from the provider once: the implicit
// fetch of EVP_sha256() and its kind on every call costs several times the
// digest of a short text. They live as long as the process.
const EVP_MD* fetched(EVP_MD* md, const EVP_MD* fallback) { return md ? md : fallback; }

// The buffer has room for the largest digest and is then cut to the length OpenSSL reports: 32
// bytes for SHA-256, 20 for SHA-1, 16 for MD5.
Bytes digest(const EVP_MD* md, std::string_view data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
        throw std::runtime_error("The digest could not be computed.");
    out.resize(length);
    return out;
}

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// The key length alone selects the cipher. Null marks an unsupported length, which aesGcmSeal
// turns into an exception and aesGcmOpen into an empty result.
const EVP_CIPHER* gcmFor(std::size_t keySize) {
    switch (keySize) {
        case 16: return EVP_aes_128_gcm();
        case 24: return EVP_aes_192_gcm();
        case 32: return EVP_aes_256_gcm();
        default: return nullptr;
    }
}

constexpr std::size_t kTag = 16;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

Bytes sha256(std::string_view data) {
    // A local static is set up once even when threads make the first call together. If the fetch
    // gives null, the built-in object takes its place.
    static const EVP_MD* md = fetched(EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_sha256());
    return digest(md, data);
}
Bytes sha1(std::string_view data) {
    static const EVP_MD* md = fetched(EVP_MD_fetch(nullptr, "SHA1", nullptr), EVP_sha1());
    return digest(md, data);
}
Bytes md5(std::string_view data) {
    static const EVP_MD* md = fetched(EVP_MD_fetch(nullptr, "MD5", nullptr), EVP_md5());
    return digest(md, data);
}

Bytes hmacSha256(std::string_view key, std::string_view data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &length))
        throw std::runtime_error("The signature could not be computed.");
    out.resize(length);
    return out;
}

// The result is the ciphertext, as long as the plaintext, with the tag behind it: 5 bytes of text
// give 21. A nonce must not be used twice with the same key, since GCM then loses its protection;
// the caller has to see to that.
Bytes aesGcmSeal(const Bytes& key, const Bytes& nonce, std::string_view plaintext, std::string_view aad) {
    const EVP_CIPHER* cipher = gcmFor(key.size());
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx || nonce.empty()) throw std::invalid_argument("Invalid AES-GCM key or nonce.");
    int length = 0;
    Bytes out(plaintext.size() + kTag);
    // The order matters: the cipher is set first, then the nonce length, and only then the key and
    // nonce, because the nonce is read with the length in force at that moment. Additional data
    // goes in before the text with a null output, so it is authenticated but not encrypted. The
    // first failing step skips the rest.
    bool ok =
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
        (aad.empty() ||
         EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                           static_cast<int>(aad.size())) == 1) &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &length, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) == 1;
    int total = length;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &length) == 1;
    total += length;
    // The tag exists only after the final step has run, and it is written directly behind the
    // ciphertext.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out.data() + total) == 1;
    if (!ok) throw std::runtime_error("The data could not be encrypted.");
    out.resize(total + kTag);
    return out;
}

std::optional<Bytes> aesGcmOpen(const Bytes& key, const Bytes& nonce, std::string_view sealed, std::string_view aad) {
    const EVP_CIPHER* cipher = gcmFor(key.size());
    // The length check must come before the subtraction below, which would wrap around for input
    // shorter than a tag. Exactly 16 bytes is valid and means an empty text.
    if (!cipher || nonce.empty() || sealed.size() < kTag) return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    std::size_t bodySize = sealed.size() - kTag;
    // The spare byte keeps the output pointer non-null for an empty body; EVP takes a null output
    // to mean additional data.
    Bytes out(bodySize + 1);
    Bytes tag(sealed.end() - kTag, sealed.end());
    int length = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              (aad.empty() ||
               EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                                 static_cast<int>(aad.size())) == 1) &&
              EVP_DecryptUpdate(ctx.get(), out.data(), &length, reinterpret_cast<const unsigned char*>(sealed.data()),
                                static_cast<int>(bodySize)) == 1;
    int total = length;
    // The final step compares the tag, so the tag must be set before it. Until that succeeds the
    // decrypted bytes in out are unverified, and on a mismatch they are dropped without reaching
    // the caller.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &length) == 1;
    if (!ok) return std::nullopt;
    out.resize(total + length);
    return out;
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        std::fputs("orvello: the system could not supply secure random bytes\n", stderr);
        std::abort();
    }
    return out;
}

std::string hex(std::string_view data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    // Reading as unsigned char keeps the table index from going negative for bytes of 0x80 and
    // above; 0xAF gives "af".
    for (unsigned char c : data) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

std::string hex(const Bytes& data) { return hex(view(data)); }

std::optional<Bytes> fromHex(std::string_view text) {
    // An even length guarantees that the second digit of each pair exists in the loop below.
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "4f" gives 4 * 16 + 15 = 79.
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string base64(std::string_view data) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes form 24 bits that are cut into four 6-bit indexes: "Man" gives 19, 22, 5 and
        // 46, hence "TWFu".
        unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], kAlphabet[v & 63]};
    }
    if (data.size() - i == 1) {
        // A single leftover byte fills two characters, the second with four zero bits at its end:
        // "M" becomes "TQ==".
        unsigned v = at(i) << 16;
        out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], '=', '='};
    } else if (data.size() - i == 2) {
        unsigned v = at(i) << 16 | at(i + 1) << 8;
        out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], '='};
    }
    return out;
}

std::string base64(const Bytes& data) { return base64(view(data)); }

std::optional<Bytes> fromBase64(std::string_view text) {
    // Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding counts only at the end of the last group. An "=" anywhere else, as in "TQ=A",
        // reaches sextet and is refused.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        int s[4];
        for (int k = 0; k < 4; ++k) {
            if (k >= 4 - pad) {
                s[k] = 0;
                continue;
            }
            s[k] = sextet(text[i + k]);
            if (s[k] < 0) return std::nullopt;
        }
        // Padded places count as zero. "TQ==" gives 0x4D0000 and one byte, 0x4D; "TR==" gives
        // 0x4D1000, whose leftover bit makes it invalid.
        unsigned v = s[0] << 18 | s[1] << 12 | s[2] << 6 | s[3];
        // Unused bits of a padded group must be zero (canonical form).
        if ((pad == 1 && (v & 0xff)) || (pad == 2 && (v & 0xffff))) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8 & 0xff));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xff));
    }
    return out;
}

std::string base64Url(const Bytes& data) {
    // For the single byte 0xFB the standard text is "+w==" and the result "-w".
    std::string out = base64(data);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

// Maps the two URL-safe characters back and restores the padding for fromBase64. The standard "+",
// "/" and "=" are refused, so a value has one accepted spelling.
std::optional<Bytes> fromBase64Url(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
    }
    // One leftover character carries 6 bits, too few for a byte. Two leftovers get "==" and three
    // get "=".
    if (standard.size() % 4 == 1) return std::nullopt;
    while (standard.size() % 4 != 0) standard.push_back('=');
    return fromBase64(standard);
}

std::string uuid4() {
    Bytes b = randomBytes(16);
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
    // variant, 10. So 0xAB turns into 0x4B, and 0xFF in byte 8 into 0xBF; the other 122 bits stay
    // random.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    std::string h = hex(b);
    for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The dashes sit after 8, 12, 16 and 20 digits, each shifted by the dashes before it.
        // Version and variant digits are not checked.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes one length for both sides, so sizes are compared first. For equal sizes
    // the time does not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brindle::crypto
