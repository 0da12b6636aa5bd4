#pragma once
// The helper's saved state: the file "state" in its private folder, a JSON
// document (cameras with their addresses and credentials, WiZ lights, the
// list of recordings) sealed with AES-256-GCM under a key derived from the
// component key of the start message.
//
// File form: the 6 bytes "ORVH1\n", a 12-byte random nonce, then the
// ciphertext and its 16-byte tag (the 6 bytes are authenticated too). Writes
// are atomic (a temporary file renamed over "state", mode 0600), with a fresh
// nonce each time. Every file is reached through the private folder's
// descriptor (helper/private_folder.h), never through a link.
//
// A missing file is an empty state. A file that does not open (another key,
// damaged, not ours) is never overwritten: load() renames it to
// "state.unreadable" (or "state.unreadable-2", … when that exists), starts
// empty and returns a sentence that says so. A file that cannot be read at
// all (a link at "state" included) is reported the same way and left where
// it is; nothing is saved over it for the rest of the run.
#include <optional>
#include <string>
#include <system_error>

#include "core/runtime/crypto.h"
#include "core/runtime/json.h"
#include "helper/private_folder.h"

namespace orvello::helper {

class StateStore {
public:
    StateStore(PrivateFolder folder, const brindle::crypto::Bytes& componentKey);

    struct Loaded {
        brindle::Json state = brindle::Json::object();
        std::optional<std::string> problem;  // a sentence for the user
    };
    Loaded load();
    // Seals and writes the state; the error when it could not be written.
    std::error_code save(const brindle::Json& state);

    // The component key as the start message carries it (URL-safe Base64 with
    // padding); nothing when it is not that or is empty.
    static std::optional<brindle::crypto::Bytes> decodeKey(std::string_view text);

private:
    PrivateFolder folder_;
    brindle::crypto::Bytes key_;
    bool blocked_ = false;
};

}  // namespace orvello::helper
