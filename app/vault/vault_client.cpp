#include "app/vault/vault_client.h"

#include <mutex>

#include "app/vault/vault_service_path.h"
#include "core/platform/secrets/prompt_gate.h"
#include "vault/common/vault_status.h"
#include "vault/store/vault_storage.h"

namespace orvello {
namespace {

std::mutex& replacementLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<VaultBackend>& replacementSlot() {
    static std::shared_ptr<VaultBackend> backend;
    return backend;
}

std::shared_ptr<VaultBackend> replacement() {
    std::lock_guard guard(replacementLock());
    return replacementSlot();
}

// The vault's own store, run inside the process when it is not installed:
// made on first use, kept until the process ends. Prompts go through the gate,
// so a prompt that cannot appear is a refusal at once.
vaultipc::VaultStorage& developmentStorage() {
    static auto* storage = new vaultipc::VaultStorage(
        std::make_shared<brindle::keychain::PromptGate>(brindle::keychain::systemKeychain()));
    return *storage;
}

}  // namespace

VaultAnswer VaultClient::read(const std::string& account, bool interactive) {
    // A call that cannot be made (no thread for the keychain call, no memory)
    // did not complete; it never reaches the caller as an exception.
    try {
        if (auto backend = replacement()) return backend->read(account, interactive);
        if (!vaultservice::packaged()) {
            vaultipc::VaultRead answer = developmentStorage().read(account, interactive);
            return {std::move(answer.value), answer.status};
        }
        return vaultservice::read(account, interactive);
    } catch (...) {
        return {std::nullopt, vaultipc::kVaultServiceUnavailable};
    }
}

std::int32_t VaultClient::write(const std::string& account, const std::optional<std::string>& value) {
    try {
        if (auto backend = replacement()) return backend->write(account, value);
        if (!vaultservice::packaged()) return developmentStorage().write(account, value);
        return vaultservice::write(account, value);
    } catch (...) {
        return vaultipc::kVaultServiceUnavailable;
    }
}

void VaultClient::replaceForTesting(std::shared_ptr<VaultBackend> backend) {
    std::lock_guard guard(replacementLock());
    replacementSlot() = std::move(backend);
}

}  // namespace orvello
