#pragma once
#include <cstdint>

namespace vaultipc {

// Status codes of vault calls, as the Keychain reports them.
enum VaultStatus : std::int32_t {
    kVaultSuccess = 0,
    kVaultItemNotFound = -25300,
    kVaultBadParameter = -50,
    kVaultServiceUnavailable = -25291,
    kVaultInteractionNotAllowed = -25308,
};

}  // namespace vaultipc
