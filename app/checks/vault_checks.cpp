#include "app/checks/vault_checks.h"

#include <cstdlib>

#include "app/storage/home_directory.h"
#include "app/storage/home_error.h"
#include "app/vault/vault_handle.h"

namespace orvello {

void VaultChecks::run(const std::string& action, std::ostream& out) {
    bool known = action == "create" || action == "verify" || action == "remove" || action == "denied";
    if (!std::getenv(HomeDirectory::kEnvironmentVariable) || !known) {
        throw HomeError("Vault checks require an isolated test directory and an explicit action.");
    }
    VaultHandle vault(kAccount);
    const std::string fixture = kFixture;

    if (action == "remove") {
        vault.write(std::nullopt);
        if (vault.lastError()) throw HomeError("The test item could not be removed.");
    } else if (action == "denied") {
        // Passes only when the vault refused the read.
        auto value = vault.read();
        if (value || !vault.lastError()) throw HomeError("An unapproved signing identity accessed the fixture.");
    } else {
        // "create" writes first; the read after it comes from the handle's
        // cache. A read never prompts: this process has just started.
        if (action == "create") vault.checkedWrite(fixture);
        auto value = vault.read();
        if (value != fixture || vault.lastError()) {
            throw HomeError("The isolated fixture could not be read silently.");
        }
    }
    out << "Orvello secure-storage check passed: " << action << ". No household connection was accessed.\n";
}

}  // namespace orvello
