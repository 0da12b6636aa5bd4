#pragma once
#include <cstddef>
#include <cstdint>

namespace vaultipc {

// Status codes of vault calls, as the Keychain reports them. These are the
// vault's whole error vocabulary: 0 success (removing a missing item
// included), -25300 no item, -50 an account the vault does not serve or a
// value over kVaultMaxValueBytes, -25291 the vault service unreachable or the
// call not completed (made by the client only, never by the service); any
// other Keychain code passes through unchanged.
enum VaultStatus : std::int32_t {
    kVaultSuccess = 0,                     // done (removing a missing item included)
    kVaultItemNotFound = -25300,           // no such item
    kVaultBadParameter = -50,              // an account the vault does not serve, or a value too large
    kVaultServiceUnavailable = -25291,     // the service could not be reached, or the call did not complete
    kVaultInteractionNotAllowed = -25308,  // the store is locked and prompting is off
};

// The largest value the vault stores.
inline constexpr std::size_t kVaultMaxValueBytes = 65536;

}  // namespace vaultipc
