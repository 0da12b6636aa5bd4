/*
 * Turns a pairing record into its two text forms and reads them back: a link that carries it to a
 * phone, and a JSON text for the secret store. Both readers answer unusable input with nothing.
 * fromLink checks the key's length itself, while fromStored leaves that to loadPairing, so code
 * that takes a pairing from a store goes through loadPairing. The key travels through base64URL
 * and data, which undo each other.
 */
#include "core/sync/sync_pairing.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <map>

#include "core/runtime/crypto.h"
#include "core/runtime/json.h"
#include "core/runtime/text.h"

namespace brindle {
namespace {

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char above 0x7F can be.
bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string percentEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, not characters, so a UTF-8 "é" (C3 A9) becomes "%C3%A9". The unsigned loop
    // variable keeps c >> 4 within 0 to 15, the range of kDigits.
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0xF]);
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes a query piece of a URL that parsed (so every "%" starts a
// valid escape); "+" stays as it is.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands. "%2F" gives 2 << 4 | 15 =
        // 47, which is "/", and the loop then skips both digits.
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 1]) << 4 | hexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

SyncPairing SyncPairing::generate(const std::string& name) {
    return SyncPairing{lowerCase(crypto::uuid4()), name, crypto::randomBytes(kKeyBytes)};
}

std::string SyncPairing::link() const {
    // The key goes in unencoded because its alphabet has only letters, digits, "-" and "_". An "&"
    // in the name becomes "%26", so it cannot end the item early.
    return std::string(scheme) + "://pair?v=1&id=" + percentEncode(id) + "&name=" + percentEncode(name) +
           "&key=" + base64URL(key);
}

std::optional<SyncPairing> SyncPairing::fromLink(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text::trimmed(text));
    if (!parsed) return std::nullopt;
    const auto& url = *parsed;
    if (url.scheme() != scheme || !url.has_authority() || url.encoded_host() != "pair") return std::nullopt;
    std::map<std::string, std::string> items;
    if (url.has_query()) {
        std::string_view query = url.encoded_query();
        while (true) {
            auto amp = query.find('&');
            // The query is cut at "&" and "=" before anything is decoded, so an encoded "%26" or
            // "%3D" stays part of its value.
            auto item = query.substr(0, amp);
            auto equals = item.find('=');
            auto name = percentDecode(item.substr(0, equals));
            auto value = equals == std::string_view::npos ? std::string() : percentDecode(item.substr(equals + 1));
            items.emplace(std::move(name), std::move(value));  // the first of repeated names stays
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    auto v = items.find("v");
    if (v == items.end() || v->second != "1") return std::nullopt;
    auto id = items.find("id");
    if (id == items.end() || id->second.empty()) return std::nullopt;
    auto keyItem = items.find("key");
    if (keyItem == items.end()) return std::nullopt;
    auto key = data(keyItem->second);
    if (!key || key->size() != kKeyBytes) return std::nullopt;
    auto name = items.find("name");
    return SyncPairing{id->second, name == items.end() ? std::string("Mac") : name->second, std::move(*key)};
}

std::string SyncPairing::stored() const {
    return json::dump(Json{{"id", id}, {"name", name}, {"key", crypto::base64(key)}});
}

std::optional<SyncPairing> SyncPairing::fromStored(std::string_view bytes) {
    auto object = json::parseObject(bytes);
    if (!object) return std::nullopt;
    auto id = json::text(*object, "id");
    auto name = json::text(*object, "name");
    auto keyText = json::text(*object, "key");
    if (!id || !name || !keyText) return std::nullopt;
    auto key = crypto::fromBase64(*keyText);
    if (!key) return std::nullopt;
    return SyncPairing{std::move(*id), std::move(*name), std::move(*key)};
}

std::string SyncPairing::base64URL(const std::vector<std::uint8_t>& bytes) { return crypto::base64Url(bytes); }

std::optional<std::vector<std::uint8_t>> SyncPairing::data(std::string_view base64URL) {
    std::string standard(base64URL);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Four characters carry three bytes, so a single one left over holds 6 bits and cannot make a
    // byte. A 32-byte key has 43 characters: 43 % 4 is 3, and one "=" brings it to 44.
    if (standard.size() % 4 == 1) return std::nullopt;
    while (standard.size() % 4 != 0) standard.push_back('=');
    return crypto::fromBase64(standard);
}

std::optional<SyncPairing> loadPairing(const SecretStore& store) {
    auto bytes = store.read();
    if (!bytes) return std::nullopt;
    auto pairing = SyncPairing::fromStored(*bytes);
    // fromStored accepts a key of any length, so the length is checked here.
    if (!pairing || pairing->key.size() != SyncPairing::kKeyBytes) return std::nullopt;
    return pairing;
}

}  // namespace brindle
