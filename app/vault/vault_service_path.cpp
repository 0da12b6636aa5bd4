#include "app/vault/vault_service_path.h"

#include "vault/ipc/vault_status.h"

namespace orvello::vaultservice {

// No installed layout is recognised yet: every run uses the in-process store,
// and the service, if asked, is unreachable.
bool packaged() { return false; }

VaultAnswer read(const std::string&, bool) { return {std::nullopt, vaultipc::kVaultServiceUnavailable}; }

std::int32_t write(const std::string&, const std::optional<std::string>&) {
    return vaultipc::kVaultServiceUnavailable;
}

}  // namespace orvello::vaultservice
