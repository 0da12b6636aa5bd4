#pragma once
// The identifiers of the system and the vault accounts it serves. Both
// deliverables compile this, so they agree byte for byte.
#include <array>
#include <string>
#include <string_view>

namespace vaultipc {

class VaultIdentity {
public:
    VaultIdentity() = delete;

    // The application identifier (reverse-DNS, a build setting of the whole
    // system); also the service attribute of every vault Keychain item.
    static const std::string& application();
    // The vault service's identifier: the application's followed by ".vault".
    static const std::string& service();

    // Whether the vault serves `account`: one of `accounts`, or the isolated
    // form "isolated.<16 hexadecimal digits>.<account>" of one of them or of
    // kSelfTestAccount (served only in that form). Isolation does not nest.
    static bool validAccount(std::string_view account);

    static constexpr std::array<std::string_view, 6> accounts = {
        "runtime.cameras",    "runtime.alexa",          "cloud.account",
        "provider.smartlife", "provider.homeassistant", "provider.hue",
    };
    static constexpr std::string_view kIsolatedPrefix = "isolated.";
    static constexpr std::string_view kSelfTestAccount = "selftest.persist";
};

}  // namespace vaultipc
