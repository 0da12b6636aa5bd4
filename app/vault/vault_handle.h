#pragma once
// The application's handle on one secret kept by the vault: one vault account
// such as "cloud.account", "runtime.cameras" or "provider.hue".
//
// Vault calls block, may need the user's approval and may be refused, so all
// handles share a process-wide cache of what each account held when last
// asked: an account is asked at most once per process unless a write or the
// user's retry changes its entry; a refused account is not asked again until
// retryBlockedAccess(); at most one read of an account is in flight. Reads and
// writes never throw; they leave a sentence for the user in lastError().
#include <cstddef>
#include <optional>
#include <string>

#include "core/platform/secrets/secret_store.h"

namespace orvello {

class VaultHandle : public brindle::SecretStore {
public:
    static constexpr const char* kApprovalNeeded =
        "Saved connection access needs approval. Retry from Connections when you are ready.";
    static constexpr const char* kReadInProgress = "Opening this saved connection.";
    static constexpr const char* kWriteFailed = "Keychain could not save this connection.";

    // A handle on `account`. When a home folder is selected explicitly
    // (HomeDirectory::selectedPath), the account takes its isolated form
    // "isolated.<16 hex digits of SHA-256 of the path>.<account>".
    explicit VaultHandle(const std::string& account);

    // The isolated form of `account` for the home path `selectedPath`, or the
    // account unchanged when no path is selected.
    static std::string accountName(const std::string& account, const std::optional<std::string>& selectedPath);

    // The stored bytes; nothing when the account holds nothing, awaits the
    // user's approval, or is being read by another thread (the last two set
    // lastError).
    std::optional<brindle::SecretBytes> read() const override;
    // Stores the bytes, or removes the account's item for nothing. A failure
    // sets lastError and leaves the cached value as it was.
    void write(const std::optional<brindle::SecretBytes>& value) override;
    // The vault keeps no modification time.
    std::optional<brindle::SecretStamp> stamp() const override { return std::nullopt; }

    // write, then throws HomeError with lastError's sentence when it failed.
    void checkedWrite(const brindle::SecretBytes& value);

    const std::string& account() const { return account_; }
    const std::optional<std::string>& lastError() const { return lastError_; }

    // Whether any account's access awaits the user's approval.
    static bool needsApproval();
    // Lets every account whose access was refused be asked again, once, with
    // a prompt allowed.
    static void retryBlockedAccess();
    // `count` (at least 1) bytes from the system's secure random generator.
    static brindle::SecretBytes random(std::size_t count = 32);

    // Forgets every account's cached state (tests only: each test process
    // starts with empty tables).
    static void resetForTesting();

private:
    std::string account_;
    mutable std::optional<std::string> lastError_;
};

}  // namespace orvello
