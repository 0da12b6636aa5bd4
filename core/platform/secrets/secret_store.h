#pragma once
// Stores that keep one opaque secret record: a single blob of bytes such as an
// integration's saved connection. The holder decides what the bytes mean.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/secrets/keychain.h"

namespace brindle {

// The bytes of a secret record (any bytes, NULs included).
using SecretBytes = std::string;
// When a stored secret last changed.
using SecretStamp = std::chrono::system_clock::time_point;

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored secret; nothing when none is stored or it cannot be read.
    virtual std::optional<SecretBytes> read() const = 0;
    // Stores `value`; nothing removes the stored secret. Reports no error: a
    // caller that must know whether it took effect uses writeChecked.
    virtual void write(const std::optional<SecretBytes>& value) = 0;
    // When the stored secret last changed, where the store can tell.
    virtual std::optional<SecretStamp> stamp() const = 0;

    // Writes, reads back and throws ServiceFailure with a sentence for the
    // user when the two differ. Nothing is undone on failure.
    void writeChecked(const std::optional<SecretBytes>& value);
};

// The sentence of writeChecked's failure.
inline constexpr const char* kSecretNotSavedMessage =
    "The connection could not be saved securely. Unlock your Mac and retry.";

// The secret in one owner-only file. The folder is not created: when it is
// missing a write has no effect (its owner, the device hub, creates it 0700).
class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    std::optional<SecretBytes> read() const override;
    // Bytes replace the file atomically through a temporary file that is
    // created 0600, so the secret is never readable by others, not even for a
    // moment; the file is set to 0600 afterwards too. Nothing deletes it.
    void write(const std::optional<SecretBytes>& value) override;
    // The file's modification time.
    std::optional<SecretStamp> stamp() const override;

private:
    std::filesystem::path path_;
};

// The secret in one generic-password item of the user's keychain (the
// desktop's Secret Service), named by service and account.
class KeychainSecretStore : public SecretStore {
public:
    KeychainSecretStore(std::string service, std::string account);
    // The same on another keychain (an in-memory one in tests).
    KeychainSecretStore(std::string service, std::string account, std::shared_ptr<keychain::Keychain> keychain);

    const std::string& service() const { return name_.service; }
    const std::string& account() const { return name_.account; }

    // The item's data; nothing on any status but success. May prompt the user
    // to unlock the keychain, like any use of this store.
    std::optional<SecretBytes> read() const override;
    // See store(); the status is dropped here.
    void write(const std::optional<SecretBytes>& value) override;
    std::optional<SecretStamp> stamp() const override { return std::nullopt; }

    // Bytes update the existing item in place, else add one; nothing removes
    // the item (a missing item counts as success). Returns the keychain status
    // (0 on success). A failed update or add leaves the previous item as it
    // was, so a failure never loses the stored secret.
    keychain::Status store(const std::optional<SecretBytes>& value) const;

private:
    keychain::ItemName name_;
    std::shared_ptr<keychain::Keychain> keychain_;
};

// The secret in memory only. Not thread-safe: one thread at a time.
class MemorySecretStore : public SecretStore {
public:
    explicit MemorySecretStore(std::optional<SecretBytes> data) : data_(std::move(data)) {}

    std::optional<SecretBytes> read() const override { return data_; }
    void write(const std::optional<SecretBytes>& value) override { data_ = value; }
    std::optional<SecretStamp> stamp() const override { return std::nullopt; }

private:
    std::optional<SecretBytes> data_;
};

}  // namespace brindle
