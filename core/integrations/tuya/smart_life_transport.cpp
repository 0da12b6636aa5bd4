/*
 * Turns JSON into sealed and signed text, and sealed answers back into plain text, on top of the
 * crypto module's byte functions. A caller draws an id with makeRequestId, derives the hash key
 * and the secret from it, and passes the secret to encrypt and later to decrypt. sign takes the
 * encrypted texts as they are before any URL or JSON escaping. The functions share no changing
 * state; the alphabet is built once and then just read.
 */
#include "core/integrations/tuya/smart_life_transport.h"

#include <algorithm>
#include <cctype>

#include "core/integrations/tuya/smart_life_service.h"
#include "core/runtime/crypto.h"

namespace brindle::smartlife {

namespace {

constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;

// The 48 nonce characters: capitals without I, L, O, U, V; small letters
// without g, l, o, q, u, v; the digits 2 to 8.
const std::string& alphabet() {
    // Built on first use: 21 capitals, 20 small letters and 7 digits. makeNonce takes its limit
    // from this size.
    static const std::string letters = [] {
        std::string all;
        for (char c = 'A'; c <= 'Z'; ++c)
            if (std::string_view("ILOUV").find(c) == std::string_view::npos) all += c;
        for (char c = 'a'; c <= 'z'; ++c)
            if (std::string_view("glouqv").find(c) == std::string_view::npos) all += c;
        for (char c = '2'; c <= '8'; ++c) all += c;
        return all;
    }();
    return letters;
}

// The characters of the secret are themselves the key bytes; the hexadecimal is not decoded.
crypto::Bytes keyOf(std::string_view secret) { return crypto::bytes(secret); }

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char above 127 can be.
bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

}  // namespace

std::string md5Hex(std::string_view text) { return crypto::hex(crypto::md5(text)); }

std::string secret(std::string_view requestId, std::string_view hashKey) {
    // The request id is the HMAC key and the hash key is the message. Swapping them gives another
    // secret.
    return crypto::hex(crypto::hmacSha256(requestId, hashKey)).substr(0, 16);
}

std::string compactJSON(const Json& object) {
    try {
        // The -1 leaves out all whitespace and the false keeps non-ASCII characters as UTF-8.
        // Strict handling throws on malformed text, which the catch turns into "{}".
        return object.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        return "{}";
    }
}

std::string makeNonce() {
    const std::string& letters = alphabet();
    // With 48 letters this is 240, so each letter comes from exactly five byte values. Without the
    // limit, the first 16 letters would come up more often than the rest.
    const unsigned limit = 256 - 256 % letters.size();
    std::string nonce;
    // Dropped bytes can leave the nonce short, so another batch is drawn until it is full; surplus
    // bytes of the last batch are skipped.
    while (nonce.size() < kNonceLength) {
        for (auto byte : crypto::randomBytes(kNonceLength)) {
            if (byte >= limit || nonce.size() == kNonceLength) continue;
            nonce += letters[byte % letters.size()];
        }
    }
    return nonce;
}

std::string makeRequestId() {
    std::string id = crypto::uuid4();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return id;
}

std::string encrypt(std::string_view plain, std::string_view secret, std::optional<std::string_view> nonce) {
    // A nonce passed in is used as it is. The same nonce must not be used twice with one secret,
    // since that breaks AES-GCM.
    std::string chosen = nonce ? std::string(*nonce) : makeNonce();
    crypto::Bytes sealed = crypto::aesGcmSeal(keyOf(secret), crypto::bytes(chosen), plain);
    // Twelve bytes make exactly 16 base64 characters without padding, so the joined text equals
    // the base64 of nonce and sealed bytes together, the form decrypt reads. A nonce length that
    // is not a multiple of three would put padding in the middle.
    return crypto::base64(chosen) + crypto::base64(sealed);
}

std::string decrypt(std::string_view text, std::string_view secret) {
    auto data = crypto::fromBase64(text);
    // At least one byte of content is required, so a sealed empty text of 28 bytes is refused.
    if (!data || data->size() < kNonceLength + 1 + kTagLength) throw SmartLifeService::Failure(kUndecodable);
    crypto::Bytes nonce(data->begin(), data->begin() + kNonceLength);
    std::string_view sealed = crypto::view(*data).substr(kNonceLength);
    auto plain = crypto::aesGcmOpen(keyOf(secret), nonce, sealed);
    if (!plain) throw SentenceError(kIntegrityFailure);
    std::string_view bytes = crypto::view(*plain);
    return isUtf8(bytes) ? std::string(bytes) : std::string();
}

std::string sign(std::string_view hashKey, const HeaderList& headers, std::string_view query, std::string_view body) {
    std::string signed_;
    for (const auto& [name, value] : headers) {
        // Headers a=1, b empty and c=3 give "a=1||c=3". The query and the body follow with no
        // separator.
        if (value.empty()) continue;
        if (!signed_.empty()) signed_ += "||";
        signed_ += name + "=" + value;
    }
    signed_ += query;
    signed_ += body;
    return crypto::hex(crypto::hmacSha256(hashKey, signed_));
}

std::string percentEncode(std::string_view text, bool keepMarks) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // "a-b/" becomes "a-b%2F" with keepMarks and "a%2Db%2F" without.
        if (keepMarks ? unreserved(c) : bool(std::isalnum(c))) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

bool isUrlValue(std::string_view text) {
    // As path segments, "." and ".." would be resolved away and change which path is requested.
    if (text.empty() || text == "." || text == "..") return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return unreserved(c); });
}

bool isUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra;
        std::uint32_t point;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, point = c & 0x07;
        } else {
            // A continuation byte with no lead byte before it, or a byte from 0xF8 up, cannot
            // start a character.
            return false;
        }
        // The last byte of the sequence sits at i + extra, so a sequence cut off at the end is
        // refused before it is read.
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The least code point that needs each number of extra bytes; entry 0 is a filler. The
        // bytes C0 80 decode to 0, below 0x80, and are refused as overlong, as are surrogates and
        // values above 0x10FFFF.
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace brindle::smartlife
