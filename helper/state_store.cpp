/*
 * Keeps one JSON document sealed on disk and hands it back at the next start. The constructor
 * derives the key, load() opens and parses the file, and save() seals and replaces it. The two
 * share blocked_, which load() sets when the old file had to stay in place, so load() has to run
 * before the first save().
 */
#include "helper/state_store.h"

#include "core/runtime/files.h"

namespace orvello::helper {

namespace crypto = brindle::crypto;
using brindle::Json;

namespace {

constexpr const char* kFile = "state";
constexpr std::string_view kMagic = "ORVH1\n";
constexpr std::size_t kNonce = 12;
constexpr std::size_t kMaxState = 16u << 20;

std::string unreadableSentence(const std::string& name) {
    return "The saved cameras and lights could not be opened with this installation's key, so the helper "
           "started without them; the file was kept as \"" +
           name + "\".";
}

}  // namespace

StateStore::StateStore(PrivateFolder folder, const crypto::Bytes& componentKey) : folder_(std::move(folder)) {
    // The fixed label ties the derived key to this use; changing it would make every state file
    // already written unopenable.
    auto derived = crypto::hmacSha256(crypto::view(componentKey), "orvello camera helper state v1");
    key_ = std::move(derived);
}

std::optional<crypto::Bytes> StateStore::decodeKey(std::string_view text) {
    // URL-safe Base64 whose "=" padding is kept.
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    auto bytes = crypto::fromBase64Url(text);
    // Padding is cut first, so "AQI=" is decoded as "AQI" and gives the bytes 1 and 2.
    if (!bytes || bytes->empty()) return std::nullopt;
    return bytes;
}

StateStore::Loaded StateStore::load() {
    Loaded loaded;
    std::error_code error;
    auto bytes = folder_.read(kFile, kMaxState, error);
    if (error == std::errc::no_such_file_or_directory) return loaded;
    if (!bytes) {
        blocked_ = true;
        loaded.problem = "The saved cameras and lights could not be read, so the helper started without them.";
        return loaded;
    }
    std::string_view data(*bytes);
    // At least 19 bytes are needed: 6 of magic, 12 of nonce and something sealed. A shorter file
    // is set aside below like one that fails to open.
    if (data.size() > kMagic.size() + kNonce && data.substr(0, kMagic.size()) == kMagic) {
        crypto::Bytes nonce(data.begin() + kMagic.size(), data.begin() + kMagic.size() + kNonce);
        if (auto plain = crypto::aesGcmOpen(key_, nonce, data.substr(kMagic.size() + kNonce), kMagic)) {
            if (auto parsed = brindle::json::parse(crypto::view(*plain)); parsed && parsed->is_object()) {
                loaded.state = std::move(*parsed);
                return loaded;
            }
        }
    }
    // Not ours to open: keep it aside, never overwrite it.
    std::string name = "state.unreadable";
    // With "state.unreadable" and "state.unreadable-2" taken, the loop ends at
    // "state.unreadable-3".
    for (int n = 2; folder_.holds(name, error) && n < 1000; ++n) name = "state.unreadable-" + std::to_string(n);
    // An error from the search skips the rename and blocks saving too.
    if (!error) error = folder_.rename(kFile, name);
    if (error) {
        blocked_ = true;
        loaded.problem =
            "The saved cameras and lights could not be opened with this installation's key, so the "
            "helper started without them and left the file as it was.";
        return loaded;
    }
    loaded.problem = unreadableSentence(name);
    return loaded;
}

std::error_code StateStore::save(const Json& state) {
    if (blocked_) return std::make_error_code(std::errc::operation_not_permitted);
    // Two states sealed under one key with the same nonce would break AES-GCM's protection.
    auto nonce = crypto::randomBytes(kNonce);
    auto sealed = crypto::aesGcmSeal(key_, nonce, brindle::json::dump(state), kMagic);
    std::string data(kMagic);
    data.append(crypto::view(nonce));
    data.append(crypto::view(sealed));
    return folder_.write(kFile, data, brindle::files::kPrivateFile);
}

}  // namespace orvello::helper
