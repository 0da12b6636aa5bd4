#pragma once
// Hashes, HMAC, AES-GCM, secure random bytes and text encodings over OpenSSL.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::crypto {

using Bytes = std::vector<std::uint8_t>;

inline std::string_view view(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes sha256(std::string_view data);
Bytes sha1(std::string_view data);
Bytes md5(std::string_view data);
Bytes hmacSha256(std::string_view key, std::string_view data);

// AES-GCM with a 12-byte nonce and a 16-byte tag; the key is 16, 24 or 32
// bytes. seal returns ciphertext followed by the tag; open returns nothing when
// the key, nonce, data or tag do not authenticate.
Bytes aesGcmSeal(const Bytes& key, const Bytes& nonce, std::string_view plaintext, std::string_view aad = {});
std::optional<Bytes> aesGcmOpen(const Bytes& key, const Bytes& nonce, std::string_view sealed,
                                std::string_view aad = {});

// Cryptographically secure random bytes. If the system cannot supply them the
// process stops: no caller ever gets bytes that were not filled.
Bytes randomBytes(std::size_t count);

std::string hex(const Bytes& data);  // lower case
std::string hex(std::string_view data);
std::optional<Bytes> fromHex(std::string_view text);

std::string base64(std::string_view data);
std::string base64(const Bytes& data);
// Strict standard base64 with padding; any other character, or a wrong
// length, gives nothing.
std::optional<Bytes> fromBase64(std::string_view text);
// URL-safe alphabet ("-", "_"), no "=" padding.
std::string base64Url(const Bytes& data);
std::optional<Bytes> fromBase64Url(std::string_view text);

// A random (version 4) UUID in the usual 8-4-4-4-12 form, upper case.
std::string uuid4();
// Whether `text` is a UUID in that textual form: 32 hexadecimal digits of
// either case in groups of 8-4-4-4-12 joined by "-", and nothing else.
bool isUuidText(std::string_view text);

// Equal-time comparison of two byte strings.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace brindle::crypto
