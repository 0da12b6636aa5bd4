#pragma once
// The pairing that ties one Mac to the phones that know its key.
//
// A record is an id, a display name and a 32-byte shared key. The Mac's sync
// server makes one when the sync is first turned on (and a new one on reset);
// it reaches a phone as a pairing link:
//
//   quarrow://pair?v=1&id=<id>&name=<name>&key=<key>
//
// with the key in URL-safe base64 without padding and the name
// percent-encoded (every byte but letters, digits and "-._~"). Both ends keep
// the record as the one secret of a SecretStore, in its stored form: the JSON
// object {"id", "name", "key"} with the key in standard base64.
//
// Reading a link refuses (gives nothing) unless the scheme is "quarrow" and
// the host "pair", "v" is "1", "id" is not empty and "key" decodes to exactly
// 32 bytes; a missing "name" gives "Mac". Query values are percent-decoded,
// "+" stays a plus sign, and the first of repeated names counts. A stored
// record that is not such an object, or whose key is not 32 bytes, counts as
// no pairing (an empty key would derive a pre-shared key anyone can compute).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/secrets/secret_store.h"

namespace brindle {

struct SyncPairing {
    static constexpr std::string_view scheme = "quarrow";
    static constexpr std::size_t kKeyBytes = 32;

    std::string id;
    std::string name;
    std::vector<std::uint8_t> key;

    bool operator==(const SyncPairing&) const = default;

    // A new record: a random lower-case UUID and 32 secure random bytes.
    static SyncPairing generate(const std::string& name);

    // The record's pairing link.
    std::string link() const;
    // The record a link holds, or nothing (see above).
    static std::optional<SyncPairing> fromLink(std::string_view text);

    // The stored form, and the record it holds (any key length), or nothing
    // when it is not JSON, lacks a key, has a value that is not text or a key
    // that is not standard base64.
    std::string stored() const;
    static std::optional<SyncPairing> fromStored(std::string_view bytes);

    // URL-safe base64 without padding (also the gateway's token alphabet).
    static std::string base64URL(const std::vector<std::uint8_t>& bytes);
    // Its reverse: "-" and "_" read as "+" and "/", padding is added, then
    // the text is decoded as strict standard base64, so standard base64 with
    // or without padding decodes too. Nothing for any other character or a
    // length that leaves 1 over 4.
    static std::optional<std::vector<std::uint8_t>> data(std::string_view base64URL);
};

// The pairing a sync end keeps in `store`: nothing when none is stored, the
// record does not read or its key is not 32 bytes.
std::optional<SyncPairing> loadPairing(const SecretStore& store);

}  // namespace brindle
