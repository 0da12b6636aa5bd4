#include "app/vault/vault_client.h"

#include <mutex>

#include "app/vault/vault_service_path.h"
#include "vault/ipc/vault_status.h"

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

}  // namespace

VaultAnswer VaultClient::read(const std::string& account, bool interactive) {
    if (auto backend = replacement()) return backend->read(account, interactive);
    if (!vaultservice::packaged()) return {std::nullopt, vaultipc::kVaultServiceUnavailable};
    return vaultservice::read(account, interactive);
}

std::int32_t VaultClient::write(const std::string& account, const std::optional<std::string>& value) {
    if (auto backend = replacement()) return backend->write(account, value);
    if (!vaultservice::packaged()) return vaultipc::kVaultServiceUnavailable;
    return vaultservice::write(account, value);
}

void VaultClient::replaceForTesting(std::shared_ptr<VaultBackend> backend) {
    std::lock_guard guard(replacementLock());
    replacementSlot() = std::move(backend);
}

}  // namespace orvello
