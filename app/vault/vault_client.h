#pragma once
// The application's only way to the vault: one read or write of a vault
// account, answered with a vault status (vault/common/vault_status.h). Nothing is
// thrown; both calls block the calling thread until the answer is there.
//
// When the application runs from its installed layout, each call goes to the
// vault service (vault_service_path.h). Otherwise (a bare executable in a
// build tree) the vault's own secret store runs inside the process, on the
// same items the service would use.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vault/store/vault_storage.h"

namespace orvello {

// The account's bytes (on success) and the vault status of one read.
using VaultAnswer = vaultipc::VaultRead;

// What answers vault calls: the in-process store, the service, or a test fake.
class VaultBackend {
public:
    virtual ~VaultBackend() = default;
    virtual VaultAnswer read(const std::string& account, bool interactive) = 0;
    virtual std::int32_t write(const std::string& account, const std::optional<std::string>& value) = 0;
};

class VaultClient {
public:
    // The account's bytes and 0; -25300 when it holds nothing; -50 for an
    // account the vault does not serve; -25291 when the vault service cannot
    // be reached or the call did not complete; else a keychain code. With
    // `interactive` false the vault never prompts.
    static VaultAnswer read(const std::string& account, bool interactive);
    // Stores the bytes, or removes the item for nothing (a missing item counts
    // as removed): 0 on success, else a status as for read.
    static std::int32_t write(const std::string& account, const std::optional<std::string>& value);

    // Answers every call of this process from `backend` until it is reset
    // with nullptr (tests of the vault's users).
    static void replaceForTesting(std::shared_ptr<VaultBackend> backend);
};

}  // namespace orvello
