/*
 * Pins down which account names the vault accepts and how the service's own name derives from the
 * application's. The list is closed: a name passes when it equals a listed account, or when it
 * wraps one, once, as "isolated.", sixteen hexadecimal digits, a dot and the account. The two
 * tables hold the two sides of that rule, so a new account or a looser rule has to be reflected in
 * them.
 */
#include "vault/common/vault_identity.h"

#include <gtest/gtest.h>

namespace {

using vaultipc::VaultIdentity;

// Comparing the addresses shows that both calls hand out the same object, not two equal copies.
TEST(VaultIdentity, ServiceIsTheApplicationFollowedByVault) {
    EXPECT_FALSE(VaultIdentity::application().empty());
    EXPECT_EQ(VaultIdentity::service(), VaultIdentity::application() + ".vault");
    EXPECT_EQ(&VaultIdentity::application(), &VaultIdentity::application());  // made once
}

// The digits pass in either case, and selftest.persist passes once it is wrapped.
TEST(VaultIdentity, ServesTheListedAccountsAndTheirIsolatedForms) {
    const char* served[] = {
        "runtime.cameras",
        "runtime.alexa",
        "cloud.account",
        "provider.smartlife",
        "provider.homeassistant",
        "provider.hue",
        "isolated.0123456789abcdef.runtime.alexa",
        "isolated.0123456789ABCDEF.provider.hue",
        "isolated.fedcba9876543210.selftest.persist",
        // Empty pieces are dropped before the digits, as the split does.
        "isolated..0123456789abcdef.cloud.account",
    };
    for (const char* account : served) EXPECT_TRUE(VaultIdentity::validAccount(account)) << account;
}

// Matching is exact: a capital letter, a trailing space or an extra piece is enough to refuse a
// name.
TEST(VaultIdentity, RefusesEverythingElse) {
    const char* refused[] = {
        "",
        "selftest.persist",  // only in the isolated form
        "other-app",
        "runtime.other",
        "provider.unknown",
        "Runtime.cameras",
        "runtime.cameras ",
        "provider.hue.extra",
        "isolated.bad.runtime.cameras",
        "isolated.0123456789abcdef",
        "isolated.0123456789abcdef.",
        "isolated.0123456789abcdeg.runtime.cameras",                            // one digit is not hexadecimal
        "isolated.0123456789abcde.runtime.cameras",                             // 15 digits
        "isolated.0123456789abcdef0.runtime.cameras",                           // 17 digits
        "isolated.0123456789abcdef..runtime.cameras",                           // the inner account starts with a dot
        "isolated.0123456789abcdef.isolated.0123456789abcdef.runtime.cameras",  // no nesting
        "isolated.0123456789abcdef.isolated.0123456789abcdef.selftest.persist",
        "Isolated.0123456789abcdef.runtime.cameras",
        "isolated.0123456789abcdef.selftest.other",
    };
    for (const char* account : refused) EXPECT_FALSE(VaultIdentity::validAccount(account)) << account;
}

}  // namespace
