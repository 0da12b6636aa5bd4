#pragma once
// VaultStorage: the only code that touches the Keychain for vault accounts.
// One generic-password item per account, service attribute = the application
// identifier, account attribute = the account text unchanged. Answers with
// vault status codes (vault_status.h) and never throws.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform/secrets/keychain.h"

namespace vaultipc {

struct VaultRead {
    std::optional<std::string> value;  // the item's bytes, when found
    std::int32_t status = 0;
};

// Any thread may call read and write. Every Keychain call is made under one
// recursive lock together with the change of the process-wide
// user-interaction setting, so calls through one store are serialised and the
// setting is always restored. Each process that uses the vault makes one.
class VaultStorage {
public:
    // On the user's keychain (the desktop's Secret Service).
    VaultStorage();
    // On another keychain (an in-memory one in tests).
    explicit VaultStorage(std::shared_ptr<brindle::keychain::Keychain> keychain);

    VaultStorage(const VaultStorage&) = delete;
    VaultStorage& operator=(const VaultStorage&) = delete;

    // The account's bytes and 0; nothing and -25300 when there is no item;
    // nothing and -50 for an account the vault does not serve (no Keychain
    // call). With interactive false no prompt is ever shown: an item that
    // would need one answers the Keychain's refusal (-25308) at once.
    VaultRead read(const std::string& account, bool interactive);

    // Bytes create the item or replace its data in place; nothing removes it
    // (0 when there was none). -50 for an account not served or a value over
    // 65,536 bytes, before any Keychain call. Writes may prompt the user.
    std::int32_t write(const std::string& account, const std::optional<std::string>& value);

private:
    // Runs `body` under the lock with the process-wide user-interaction
    // setting at `allowed`, restoring the previous setting afterwards.
    template <typename Body>
    auto withInteraction(bool allowed, Body&& body) -> decltype(body());

    brindle::keychain::ItemName query(const std::string& account) const;

    std::recursive_mutex operations_;
    std::shared_ptr<brindle::keychain::Keychain> keychain_;
};

}  // namespace vaultipc
