#pragma once
#include <cstddef>
#include <cstdint>

#include "core/hub/secrets/keychain.h"

namespace vaultipc {

// Status codes of vault calls, as the Keychain reports them. These are the
// vault's whole error vocabulary: 0 success (removing a missing item
// included), -25300 no item, -50 an account the vault does not serve or a
// value over kVaultMaxValueBytes, -25291 the vault service unreachable or the
// call not completed (made by the client only, never by the service); any
// other Keychain code passes through unchanged.
enum VaultStatus : std::int32_t {
    kVaultSuccess = brindle::keychain::kSuccess,
    kVaultItemNotFound = brindle::keychain::kItemNotFound,
    kVaultBadParameter = brindle::keychain::kParam,
    kVaultServiceUnavailable = -25291,
    kVaultInteractionNotAllowed = brindle::keychain::kInteractionNotAllowed,
};

// The largest value the vault stores.
inline constexpr std::size_t kVaultMaxValueBytes = 65536;

}  // namespace vaultipc
