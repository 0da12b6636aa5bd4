/*
 * Yields a companion's key as Base64 from the first source that has one: the vault, the files of
 * an older installation, then fresh random bytes. componentKey() tries them in that fixed order,
 * with holdsState() guarding both the take-over and the making of a new key. A key that comes from
 * the files or from random bytes is written to the vault before it is returned, and before any
 * state file is copied, so copied state is not left without its key.
 */
#include "app/companions/runtime_keys.h"

#include <cstdlib>
#include <system_error>

#include "app/storage/home_error.h"
#include "app/vault/vault_handle.h"
#include "core/runtime/crypto.h"
#include "core/runtime/files.h"

namespace orvello {

namespace fs = std::filesystem;
namespace crypto = brindle::crypto;
namespace files = brindle::files;

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kMaxKeyFile = 4096;
constexpr const char* kStateWithoutKey =
    "The saved connection\u2019s Keychain key is unavailable. Existing connection files were preserved.";

// A lookup that fails for a reason other than absence, such as a refused permission, gives a type
// other than not_found and so counts as state too.
bool holdsState(const fs::path& folder) {
    std::error_code error;
    // Anything named "state" counts, a dangling link included: it is never
    // overwritten or paired with a new key.
    return fs::symlink_status(folder / "state", error).type() != fs::file_type::not_found;
}

// The key of the older "key" file, when it is well formed.
std::optional<std::string> olderKey(const std::string& component, const std::string& file) {
    std::string raw;
    if (component == "cameras") {
        // This component's text may use the URL-safe Base64 alphabet, so it is mapped to the
        // standard one first: "-_8=" becomes "+/8=".
        std::string text = file;
        for (char& c : text) {
            if (c == '-') c = '+';
            if (c == '_') c = '/';
        }
        auto decoded = crypto::fromBase64(text);
        if (!decoded) return std::nullopt;
        raw.assign(decoded->begin(), decoded->end());
    } else {
        raw = file;
    }
    // The length must match exactly: a raw file of 32 bytes plus a line break has 33 and is
    // refused.
    if (raw.size() != kKeyBytes) return std::nullopt;
    return raw;
}

void throwIf(std::error_code error, const std::string& what, const fs::path& path) {
    if (error) throw fs::filesystem_error(what, path, error);
}

}  // namespace

fs::path defaultOlderCompanionsFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    fs::path base;
    // An empty or relative value is ignored. With HOME unset as well, the base becomes
    // /.local/share.
    if (dataHome && *dataHome && fs::path(dataHome).is_absolute()) {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home ? home : "/") / ".local" / "share";
    }
    return base / "orvello" / "companions";
}

fs::path olderCompanionFolder(const fs::path& olderCompanions, const std::string& component) {
    return olderCompanions / (component == "cameras" ? "bridge" : "alexa-bridge") / ".private";
}

std::string componentKey(const std::string& component, const fs::path& target, const fs::path& olderCompanions) {
    VaultHandle vault("runtime." + component);
    if (auto stored = vault.read()) return crypto::base64(*stored);
    // An empty read can also mean that the vault failed. Going on then could replace a key that
    // exists but could not be read.
    if (vault.lastError()) throw HomeError(*vault.lastError());

    fs::path older = olderCompanionFolder(olderCompanions, component);
    std::string fresh = VaultHandle::random();

    // Take-over of an older installation's key with its state, once.
    auto keyFile = files::readFile(older / "key", kMaxKeyFile);
    auto stateFile = keyFile ? files::readFile(older / "state") : std::nullopt;
    if (keyFile && stateFile && !holdsState(target)) {
        if (auto key = olderKey(component, *keyFile)) {
            vault.checkedWrite(*key);
            throwIf(files::ensurePrivateFolder(target, files::ExistingFolder::narrowOwn),
                    "cannot create the companion's folder", target);
            throwIf(files::writeAtomic(target / "state", *stateFile, files::kPrivateFile),
                    "cannot copy the companion's state", target / "state");
            std::error_code error;
            fs::permissions(target / "state", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                            error);
            throwIf(error, "cannot protect the companion's state", target / "state");
            return crypto::base64(*key);
        }
    }

    // Reached when an older file is missing, the older key is malformed or the target already has
    // state. In the last case a fresh key would not belong to that state.
    if (holdsState(target)) throw HomeError(kStateWithoutKey);
    vault.checkedWrite(fresh);
    return crypto::base64(fresh);
}

}  // namespace orvello
