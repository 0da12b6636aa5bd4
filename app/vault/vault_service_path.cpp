#include "app/vault/vault_service_path.h"

#include "vault/common/vault_service_client.h"

namespace orvello::vaultservice {

// The installed layout (vault/common/installation.h): the application at
// <prefix>/bin with <prefix>/libexec/orvello beside it. The build tree is not
// one, so a bare build uses the in-process store.
bool packaged() { return vaultipc::usesVaultService(); }

VaultAnswer read(const std::string& account, bool interactive) {
    auto answer = vaultipc::readThroughService(account, interactive);
    return {std::move(answer.value), answer.status};
}

std::int32_t write(const std::string& account, const std::optional<std::string>& value) {
    return vaultipc::writeThroughService(account, value);
}

}  // namespace orvello::vaultservice
