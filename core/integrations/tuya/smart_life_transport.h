#pragma once
// The primitives of the Smart Life account channel: every account request is
// keyed, encrypted and signed with these, and its answer decrypted.
//
// Per request: a request id (a version-4 UUID in lower case), the hash key
// md5Hex(requestId + refreshToken), and the per-request key secret(requestId,
// hashKey), whose 16 ASCII bytes are the AES-128 key. Query and body travel
// as AES-128-GCM sealed text (12-byte nonce of 12 characters from a
// 48-character alphabet, 16-byte tag, no additional data): base64(nonce)
// followed by base64(ciphertext + tag). Answers come back as base64(nonce +
// ciphertext + tag), at least 29 bytes. The signature is HMAC-SHA256, keyed
// with the hash key, over "name=value" of each non-empty header joined by
// "||", then the encrypted query and body texts.
//
// All functions are pure and thread-safe. decrypt throws
// SmartLifeService::Failure "Could not decode the response from Smart Life"
// for text that is not strict base64 or too short, and kIntegrityFailure (a
// SentenceError) when the tag does not authenticate; encrypt throws only when
// OpenSSL fails.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/json.h"

namespace brindle::smartlife {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kUndecodable = "Could not decode the response from Smart Life";
inline constexpr const char* kIntegrityFailure = "The response from Smart Life did not pass its integrity check.";

// 32 lower-case hexadecimal digits of the MD5 of the text.
std::string md5Hex(std::string_view text);
// The first 16 lower-case hexadecimal digits of HMAC-SHA256(requestId, hashKey).
std::string secret(std::string_view requestId, std::string_view hashKey);
// The object as compact JSON, "/" unescaped; "{}" when it holds text that is
// not UTF-8.
std::string compactJSON(const Json& object);
// Seals `plain` with the per-request key; without `nonce` a fresh one is drawn.
std::string encrypt(std::string_view plain, std::string_view secret,
                    std::optional<std::string_view> nonce = std::nullopt);
// Opens an answer-direction text; plain bytes that are not UTF-8 give "".
std::string decrypt(std::string_view text, std::string_view secret);
// 64 lower-case hexadecimal digits.
std::string sign(std::string_view hashKey, const HeaderList& headers, std::string_view query, std::string_view body);

// 12 characters drawn uniformly from the nonce alphabet with the system's
// secure random source.
std::string makeNonce();
// A fresh request id: a version-4 UUID, lower case.
std::string makeRequestId();
// ASCII letters, digits and (with `keepMarks`) "-._~" kept; every other byte
// as "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view text, bool keepMarks = true);
// Whether a value may stand in a request path or query: a non-empty run of
// URL-unreserved characters (letters, digits, "-._~"), not "." or "..".
bool isUrlValue(std::string_view text);
// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

}  // namespace brindle::smartlife
