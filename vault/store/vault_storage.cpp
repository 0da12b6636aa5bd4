/*
 * Checks the account, and for writes the value's size, then makes the keychain call with the
 * prompt setting switched for just that call. Refused input returns before the lock is taken, so
 * it neither waits nor changes the setting.
 */
#include "vault/store/vault_storage.h"

#include "vault/common/vault_identity.h"
#include "vault/common/vault_status.h"

namespace vaultipc {

// The vault's status codes are the keychain's own.
static_assert(kVaultSuccess == brindle::keychain::kSuccess);
static_assert(kVaultItemNotFound == brindle::keychain::kItemNotFound);
static_assert(kVaultBadParameter == brindle::keychain::kParam);
static_assert(kVaultInteractionNotAllowed == brindle::keychain::kInteractionNotAllowed);

namespace keychain = brindle::keychain;

VaultStorage::VaultStorage() : VaultStorage(keychain::systemKeychain()) {}

VaultStorage::VaultStorage(std::shared_ptr<keychain::Keychain> keychain) : keychain_(std::move(keychain)) {}

template <typename Body>
auto VaultStorage::withInteraction(bool allowed, Body&& body) -> decltype(body()) {
    // Locked before the setting is read; otherwise one call could save another's temporary value
    // and restore that for good.
    std::lock_guard lock(operations_);
    bool previous = keychain_->userInteractionAllowed();
    keychain_->setUserInteractionAllowed(allowed);
    // The destructor runs after body() has produced its result, or thrown, and before the lock
    // declared above it is released.
    struct Restore {
        keychain::Keychain& keychain;
        bool previous;
        ~Restore() { keychain.setUserInteractionAllowed(previous); }
    } restore{*keychain_, previous};
    return body();
}

keychain::ItemName VaultStorage::query(const std::string& account) const {
    return {VaultIdentity::application(), account};
}

VaultRead VaultStorage::read(const std::string& account, bool interactive) {
    if (!VaultIdentity::validAccount(account)) return {std::nullopt, kVaultBadParameter};
    auto result = withInteraction(interactive, [&] { return keychain_->copy(query(account), interactive); });
    // Bytes that came with a failure status are dropped, so a value accompanies success only.
    if (result.status != kVaultSuccess) result.data.reset();
    return {std::move(result.data), result.status};
}

std::int32_t VaultStorage::write(const std::string& account, const std::optional<std::string>& value) {
    if (!VaultIdentity::validAccount(account)) return kVaultBadParameter;
    // A value exactly at the limit passes; an absent one skips this test.
    if (value && value->size() > kVaultMaxValueBytes) return kVaultBadParameter;
    // Every write may prompt, whatever the caller's reads use.
    return withInteraction(true, [&] { return keychain::storeItem(*keychain_, query(account), value); });
}

}  // namespace vaultipc
