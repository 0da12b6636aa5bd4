// The vault client's in-process path, on the private keyring of the test
// launcher (tests/support/with-keyring.sh), and the prompt gate in front of it.
#include "app/vault/vault_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/platform/secrets/memory_keychain.h"
#include "core/platform/secrets/prompt_gate.h"
#include "tests/support/keyring_control.h"
#include "tests/support/scoped_env.h"
#include "vault/common/vault_identity.h"
#include "vault/common/vault_status.h"
#include "vault/store/vault_storage.h"

using orvello::VaultClient;
namespace keychain = brindle::keychain;
namespace keyring = testsupport::keyring;

namespace {

// Has the form that account names take under a selected home folder: `isolated`, sixteen hex
// digits, then the plain name.
constexpr const char* kAccount = "isolated.0123456789abcdef.cloud.account";

// Asks the keyring itself rather than the client, so the tests can tell one replaced item from two
// items under the same name.
std::size_t itemsOf(const std::string& account) {
    return keyring::countItems(vaultipc::VaultIdentity::application(), account);
}

// Expects no item for the account at the start and removes its own before the end, because tests
// in this process share the keyring.
TEST(VaultClientTest, InProcessStoreKeepsOneKeyringItemPerAccount) {
    ORVELLO_REQUIRE_TEST_KEYRING();
    EXPECT_EQ(VaultClient::read(kAccount, false).status, vaultipc::kVaultItemNotFound);
    EXPECT_EQ(VaultClient::write(kAccount, std::nullopt), vaultipc::kVaultSuccess) << "nothing to remove is fine";

    // The length keeps the zero byte inside the value: 5 + 1 + 5 = 11 bytes. Without it the string
    // would end after "first".
    ASSERT_EQ(VaultClient::write(kAccount, std::string("first\0value", 11)), vaultipc::kVaultSuccess);
    ASSERT_EQ(VaultClient::write(kAccount, std::string("second")), vaultipc::kVaultSuccess);
    auto answer = VaultClient::read(kAccount, false);
    EXPECT_EQ(answer.status, vaultipc::kVaultSuccess);
    EXPECT_EQ(answer.value, "second");
    EXPECT_EQ(itemsOf(kAccount), 1u) << "the item the vault service would use, replaced in place";

    // Writing no value removes the item. The read must then report it as missing, not as present
    // and empty.
    ASSERT_EQ(VaultClient::write(kAccount, std::nullopt), vaultipc::kVaultSuccess);
    answer = VaultClient::read(kAccount, false);
    EXPECT_EQ(answer.status, vaultipc::kVaultItemNotFound);
    EXPECT_EQ(answer.value, std::nullopt);
    EXPECT_EQ(itemsOf(kAccount), 0u);

    // Accounts the vault does not serve, and oversize values, never reach the keyring.
    EXPECT_EQ(VaultClient::read("selftest.persist", false).status, vaultipc::kVaultBadParameter);
    EXPECT_EQ(VaultClient::write("selftest.persist", std::string("x")), vaultipc::kVaultBadParameter);
    // 65,537 bytes is one more than 64 KiB. The counts below show that the refused writes left no
    // item behind.
    EXPECT_EQ(VaultClient::write(kAccount, std::string(65'537, 'x')), vaultipc::kVaultBadParameter);
    EXPECT_EQ(itemsOf("selftest.persist"), 0u);
    EXPECT_EQ(itemsOf(kAccount), 0u);
}

// With both display variables unset there is no desktop session, so an unlock prompt could not be
// shown to anyone.
TEST(VaultClientTest, LockedKeyringWithoutADesktopRefusesAtOnce) {
    ORVELLO_REQUIRE_TEST_KEYRING();
    testsupport::ScopedEnv env;
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    // Stored while the keyring is still unlocked, so there is a value that the refused writes
    // below could damage.
    ASSERT_EQ(VaultClient::write(kAccount, std::string("stored")), vaultipc::kVaultSuccess);

    keyring::lockDefault();
    ASSERT_TRUE(keyring::defaultLocked());
    // One limit covers all four refused calls together. The steady clock is used because changes
    // to the system time do not move it.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(VaultClient::read(kAccount, false).status, vaultipc::kVaultInteractionNotAllowed);
    EXPECT_EQ(VaultClient::read(kAccount, true).status, vaultipc::kVaultInteractionNotAllowed)
        << "a prompt that cannot appear is not waited for";
    EXPECT_EQ(VaultClient::write(kAccount, std::string("new")), vaultipc::kVaultInteractionNotAllowed);
    EXPECT_EQ(VaultClient::write(kAccount, std::nullopt), vaultipc::kVaultInteractionNotAllowed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // The value can be read only after unlocking. Finding "stored" shows that neither the
    // replacement nor the removal took effect, and the last write then clears the keyring for
    // other tests.
    keyring::unlockDefault();
    EXPECT_EQ(VaultClient::read(kAccount, false).value, "stored") << "refusals change nothing";
    EXPECT_EQ(VaultClient::write(kAccount, std::nullopt), vaultipc::kVaultSuccess);
}

// The gate on the in-memory keychain: prompts pass only where one can appear,
// and callers see the interaction setting they set.
TEST(PromptGateTest, PromptsPassOnlyWhereTheyCanAppear) {
    // Each round builds a new keychain, so prompt counts start at zero. Where prompts can appear
    // the count goes 1 after the write, 2 after the interactive read, and stays 2 after the silent
    // one; otherwise it stays 0.
    for (bool canAppear : {false, true}) {
        auto memory = std::make_shared<keychain::MemoryKeychain>();
        // The gate wraps the same keychain object the test holds, which lets the test lock it and
        // count prompts behind the gate's back.
        auto gate = std::make_shared<keychain::PromptGate>(memory, [canAppear] { return canAppear; });
        vaultipc::VaultStorage storage(gate);
        memory->setLocked(true);

        std::int32_t expected = canAppear ? vaultipc::kVaultSuccess : vaultipc::kVaultInteractionNotAllowed;
        EXPECT_EQ(storage.write(kAccount, std::string("v")), expected) << canAppear;
        EXPECT_EQ(memory->prompts(), canAppear ? 1 : 0);

        // Goes straight to the keychain, since the write through the gate was refused in the round
        // without prompts. Locking again makes the read need a prompt of its own.
        memory->putItem({vaultipc::VaultIdentity::application(), kAccount}, "v");
        memory->setLocked(true);
        auto read = storage.read(kAccount, true);
        EXPECT_EQ(read.status, expected) << canAppear;
        EXPECT_EQ(memory->prompts(), canAppear ? 2 : 0);

        // Locked once more, because a keychain left open by the approved prompt would simply
        // answer the silent read.
        memory->setLocked(true);
        EXPECT_EQ(storage.read(kAccount, false).status, vaultipc::kVaultInteractionNotAllowed);
        EXPECT_EQ(memory->prompts(), canAppear ? 2 : 0) << "a silent read never prompts";

        EXPECT_TRUE(gate->userInteractionAllowed()) << "the caller's setting is restored";
        // The two settings can differ: the gate reports what its caller chose, while the keychain
        // behind it is allowed to prompt only where a prompt can appear.
        EXPECT_EQ(memory->userInteractionAllowed(), canAppear);
    }
}

TEST(PromptGateTest, DesktopSessionFollowsTheDisplayVariables) {
    testsupport::ScopedEnv env;
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(keychain::PromptGate::desktopSession());
    env.set("DISPLAY", "");
    EXPECT_FALSE(keychain::PromptGate::desktopSession());
    env.set("DISPLAY", ":0");
    EXPECT_TRUE(keychain::PromptGate::desktopSession());
    // DISPLAY is removed first, so that the Wayland variable alone has to give the answer.
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(keychain::PromptGate::desktopSession());
}

}  // namespace
