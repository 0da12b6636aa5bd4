#pragma once
// The packaged path of the vault client: whether this process runs from the
// installed layout, and one call to the vault service. The vault client
// (vault_client.cpp) decides between this path and the in-process store at
// every call; everything about reaching the service lives behind these three
// functions.
#include <cstdint>
#include <optional>
#include <string>

#include "app/vault/vault_client.h"

namespace orvello::vaultservice {

// True exactly when the running executable is the installed application.
bool packaged();

// One request to the vault service, waited for a bounded time. An
// unreachable or refusing service, or a call that does not complete, answers
// -25291 (read: with no value).
VaultAnswer read(const std::string& account, bool interactive);
std::int32_t write(const std::string& account, const std::optional<std::string>& value);

}  // namespace orvello::vaultservice
