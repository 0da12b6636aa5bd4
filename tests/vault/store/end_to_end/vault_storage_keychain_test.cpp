// The vault's Keychain store on a real gnome-keyring-daemon: each test process
// runs inside tests/support/with-keyring.sh (a private bus and keyring).
#include <gtest/gtest.h>

#include <chrono>

#include "core/platform/secrets/secret_service_keychain.h"
#include "tests/support/keyring_control.h"
#include "vault/common/vault_identity.h"
#include "vault/common/vault_status.h"
#include "vault/store/vault_storage.h"

namespace {

using namespace vaultipc;

// Runs VaultStorage against the Secret Service and checks two things: the status each call
// returns, and how many items the keyring holds, counted by the keyring helper rather than through
// the store. The lock state belongs to the keyring and not to the fixture, so a test that locks it
// could affect the next one in the same process.
class VaultStorageKeychainTest : public ::testing::Test {
protected:
    void SetUp() override { ORVELLO_REQUIRE_TEST_KEYRING(); }
    // GoogleTest calls this even when SetUp or a failed ASSERT stops the test early, so it asks
    // whether a keyring is available before it asks about the lock.
    void TearDown() override {
        if (testsupport::keyring::available() && testsupport::keyring::defaultLocked())
            testsupport::keyring::unlockDefault();
    }

    // Declared before the store because members are built in declaration order. The fixture keeps
    // its own pointer to look at the interaction setting the store works on.
    std::shared_ptr<brindle::keychain::SecretServiceKeychain> keychain =
        std::make_shared<brindle::keychain::SecretServiceKeychain>();
    VaultStorage storage{keychain};

    std::size_t items(const std::string& account) const {
        return testsupport::keyring::countItems(VaultIdentity::application(), account);
    }
};

TEST_F(VaultStorageKeychainTest, WritesReadsOverwritesAndErases) {
    auto missing = storage.read("provider.homeassistant", false);
    EXPECT_EQ(missing.status, kVaultItemNotFound);
    EXPECT_FALSE(missing.value);

    std::string first = "{\"url\":\"http://ha.local:8123\",\"token\":\"t1\"}";
    ASSERT_EQ(storage.write("provider.homeassistant", first), kVaultSuccess);
    auto read = storage.read("provider.homeassistant", false);
    EXPECT_EQ(read.status, kVaultSuccess);
    EXPECT_EQ(read.value, first);
    EXPECT_EQ(items("provider.homeassistant"), 1u);

    std::string largest(kVaultMaxValueBytes, '\0');
    // The values run from 0 to 250 and start again: index 251 holds 0 and index 256 holds 5. A
    // value cut at a zero byte, or with 256-byte blocks swapped, would not compare equal.
    for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i % 251);
    ASSERT_EQ(storage.write("provider.homeassistant", largest), kVaultSuccess);
    EXPECT_EQ(storage.read("provider.homeassistant", true).value, largest);
    EXPECT_EQ(items("provider.homeassistant"), 1u);  // replaced, not added

    ASSERT_EQ(storage.write("provider.homeassistant", std::nullopt), kVaultSuccess);
    EXPECT_EQ(storage.read("provider.homeassistant", false).status, kVaultItemNotFound);
    EXPECT_EQ(items("provider.homeassistant"), 0u);
    // Removing an absent item succeeds, so a caller can repeat an erase.
    EXPECT_EQ(storage.write("provider.homeassistant", std::nullopt), kVaultSuccess);
}

TEST_F(VaultStorageKeychainTest, RefusesAccountsOutsideTheListAndOversizedValues) {
    // Stored first so that the refused write below can be seen to leave the old value alone.
    ASSERT_EQ(storage.write("runtime.cameras", std::string("kept")), kVaultSuccess);
    EXPECT_EQ(storage.write("runtime.cameras", std::string(kVaultMaxValueBytes + 1, 'x')), kVaultBadParameter);
    EXPECT_EQ(storage.read("runtime.cameras", false).value, "kept");

    EXPECT_EQ(storage.write("runtime.other", std::string("x")), kVaultBadParameter);
    auto read = storage.read("runtime.other", true);
    EXPECT_EQ(read.status, kVaultBadParameter);
    EXPECT_FALSE(read.value);
    EXPECT_EQ(items("runtime.other"), 0u);
}

TEST_F(VaultStorageKeychainTest, LockedKeychainWithoutInteractionAnswersAtOnce) {
    ASSERT_EQ(storage.write("cloud.account", std::string("credential")), kVaultSuccess);
    // Locked only after the write, which needs an open keyring.
    testsupport::keyring::lockDefault();

    auto started = std::chrono::steady_clock::now();
    auto read = storage.read("cloud.account", false);
    EXPECT_EQ(read.status, kVaultInteractionNotAllowed);
    EXPECT_FALSE(read.value);
    // No prompt was waited for (the prompt limit is minutes).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The refused read must not unlock the keyring as a side effect.
    EXPECT_TRUE(testsupport::keyring::defaultLocked());
    EXPECT_TRUE(keychain->userInteractionAllowed());  // restored

    testsupport::keyring::unlockDefault();
    EXPECT_EQ(storage.read("cloud.account", false).value, "credential");
}

}  // namespace
