/*
 * Keeps one secret either in a file or in a keychain item, behind the same read and write calls.
 * Writes drop their failures, so writeChecked reaches its verdict by reading the value back
 * through whichever store it runs on. The keychain store sends write through store, which returns
 * the status that write discards.
 */
#include "core/platform/secrets/secret_store.h"

#include <sys/stat.h>

#include "core/runtime/errors.h"
#include "core/runtime/files.h"

namespace brindle {

void SecretStore::writeChecked(const std::optional<SecretBytes>& value) {
    write(value);
    // An absent value equals only an absent one: an empty secret that reads back as nothing still
    // throws.
    if (read() != value) throw ServiceFailure(kSecretNotSavedMessage);
}

// --- FileSecretStore ---------------------------------------------------------

std::optional<SecretBytes> FileSecretStore::read() const { return files::readFile(path_); }

void FileSecretStore::write(const std::optional<SecretBytes>& value) {
    std::error_code ignored;
    if (!value) {
        // The error-code overload does not throw, and a file that is already missing is no error.
        std::filesystem::remove(path_, ignored);
        return;
    }
    // Owner read-write afterwards whether or not the write went through: the
    // umask may have left a new file narrower still, and an older file left
    // in place by a failed write is narrowed all the same.
    (void)files::writeAtomic(path_, *value, files::kPrivateFile);
    ::chmod(path_.c_str(), files::kPrivateFile);
}

std::optional<SecretStamp> FileSecretStore::stamp() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
    // The sum is in nanoseconds, then cut to the system clock's tick: 5 s and 250000000 ns give
    // 5.25 s.
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return SecretStamp(std::chrono::duration_cast<SecretStamp::duration>(since));
}

// --- KeychainSecretStore -----------------------------------------------------

KeychainSecretStore::KeychainSecretStore(std::string service, std::string account)
    : KeychainSecretStore(std::move(service), std::move(account), keychain::systemKeychain()) {}

KeychainSecretStore::KeychainSecretStore(std::string service, std::string account,
                                         std::shared_ptr<keychain::Keychain> keychain)
    : name_{std::move(service), std::move(account)}, keychain_(std::move(keychain)) {}

std::optional<SecretBytes> KeychainSecretStore::read() const {
    auto result = keychain_->copy(name_, true);
    if (result.status != keychain::kSuccess) return std::nullopt;
    return std::move(result.data);
}

void KeychainSecretStore::write(const std::optional<SecretBytes>& value) { (void)store(value); }

keychain::Status KeychainSecretStore::store(const std::optional<SecretBytes>& value) const {
    return keychain::storeItem(*keychain_, name_, value);
}

}  // namespace brindle
