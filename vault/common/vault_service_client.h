#pragma once
// The application's calls to its installation's vault service.
//
// Each call demands that the service be this build's signed service, and
// answers with a vault status: the service's own, or kVaultServiceUnavailable
// (-25291) when this application is not validly signed, its installation has
// no service executable, or the call did not complete (that last case writes
// one line to the system log).
#include <cstdint>
#include <optional>
#include <string>

#include "vault/common/vault_connection.h"

namespace vaultipc {

struct ServiceAnswer {
    std::optional<std::string> value;
    std::int32_t status = 0;
};

// Whether this application runs from an installation and should use the
// service (see installation.h).
bool usesVaultService();

ServiceAnswer readThroughService(const std::string& account, bool interactive);
// Bytes store the item; nothing removes it.
std::int32_t writeThroughService(const std::string& account, const std::optional<std::string>& value);

// The same, for a given installation and endpoint (tests).
ServiceAnswer callVault(const Installation& installation, const ServiceEndpoint& endpoint, const wire::Request& request,
                        const ClientOptions& options);

}  // namespace vaultipc
