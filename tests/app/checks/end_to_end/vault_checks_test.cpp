// VaultChecks on a fake vault: every action's outcome and sentence.
#include "app/checks/vault_checks.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/storage/home_error.h"
#include "app/vault/vault_handle.h"
#include "tests/app/vault/fake_vault.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

using orvello::VaultChecks;
using orvello::VaultHandle;

namespace {

// Must equal the text the application stores: one test compares it with what "create" wrote,
// others plant it for "verify" to accept.
constexpr const char* kFixture = "Orvello secure-storage update fixture, version 1";
constexpr const char* kNeedsIsolation = "Vault checks require an isolated test directory and an explicit action.";

class VaultChecksTest : public ::testing::Test {
protected:
    // The home is set before the tables are cleared and the fake goes in, so no handle from an
    // earlier test answers with another home or vault.
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        env.set("ORVELLO_APP_DATA", "/tmp/home-a");
        VaultHandle::resetForTesting();
        orvello::VaultClient::replaceForTesting(vault);
    }
    // The replaced client is shared by the whole process, so it is withdrawn here, while the fake
    // and the environment still exist.
    void TearDown() override {
        orvello::VaultClient::replaceForTesting(nullptr);
        VaultHandle::resetForTesting();
    }

    // Runs the check as a fresh process would (empty vault-handle tables):
    // the passed line, or "failed: " and the sentence.
    std::string check(const std::string& action) {
        // Without this, "verify" could be answered from what "create" cached, and the read count
        // of one expected below would not hold.
        VaultHandle::resetForTesting();
        std::ostringstream out;
        try {
            VaultChecks::run(action, out);
        } catch (const orvello::HomeError& error) {
            // The passed line may be written only after the whole check has succeeded.
            EXPECT_EQ(out.str(), "") << "a failing check prints nothing";
            return std::string("failed: ") + error.what();
        }
        return out.str();
    }
    static std::string passed(const std::string& action) {
        return "Orvello secure-storage check passed: " + action + ". No household connection was accessed.\n";
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    std::shared_ptr<vaulttest::FakeVault> vault = std::make_shared<vaulttest::FakeVault>();
    // Belongs to the home "/tmp/home-a" set in SetUp; changing that path means changing the digits
    // here as well.
    const std::string account = "isolated.20ee833147a450f9.selftest.persist";
};

TEST_F(VaultChecksTest, OnlyAnIsolatedHomeAndAKnownActionRun) {
    // The trailing space in "verify " shows that actions are matched exactly, without trimming.
    for (const char* action : {"Create", "", "--self-test", "verify "}) {
        EXPECT_EQ(check(action), std::string("failed: ") + kNeedsIsolation) << action;
    }
    // Plants a readable item, so "verify" would pass and "remove" would find something if the
    // missing home did not stop them.
    vault->put(account, kFixture);
    env.set("ORVELLO_APP_DATA", std::nullopt);
    for (const char* action : {"create", "verify", "remove", "denied"}) {
        EXPECT_EQ(check(action), std::string("failed: ") + kNeedsIsolation) << action;
    }
    // Covers both loops above: refused runs do not reach the vault, not even to read.
    EXPECT_EQ(vault->readCount(), 0u);
    EXPECT_TRUE(vault->writes().empty());

    env.set("ORVELLO_APP_DATA", "");
    // The different sentence shows that the run got past the isolation test and failed at the
    // read, since the planted item belongs to another home.
    EXPECT_EQ(check("verify"), "failed: The isolated fixture could not be read silently.")
        << "an empty value is still an isolated home";
}

TEST_F(VaultChecksTest, CreateVerifyRemoveTouchOnlyTheIsolatedTestItem) {
    EXPECT_EQ(check("create"), passed("create"));
    EXPECT_EQ(vault->item(account), kFixture);
    EXPECT_EQ(vault->readCount(), 0u) << "create verifies from the handle's cache";
    // One write in all, to the derived account and to no other.
    EXPECT_EQ(vault->writes(), std::vector<std::string>{account});

    EXPECT_EQ(check("verify"), passed("verify"));
    // Must be fatal, because the next line takes the first element of the list.
    ASSERT_EQ(vault->readCount(), 1u);
    EXPECT_FALSE(vault->reads()[0].interactive) << "checks never prompt";

    EXPECT_EQ(check("remove"), passed("remove"));
    EXPECT_EQ(vault->item(account), std::nullopt);
    EXPECT_EQ(check("remove"), passed("remove")) << "removing a missing item succeeds";
    EXPECT_EQ(check("verify"), "failed: The isolated fixture could not be read silently.");

    // An item under the right account is not enough; its content must match the fixture.
    vault->put(account, "something else");
    EXPECT_EQ(check("verify"), "failed: The isolated fixture could not be read silently.");
    // Looks back over the reads of the whole test, failed checks included.
    for (const auto& read : vault->reads()) EXPECT_EQ(read.account, account);
}

TEST_F(VaultChecksTest, RefusalsGiveTheirSentences) {
    vault->refuseWrites(account, -25293);
    EXPECT_EQ(check("create"), "failed: Keychain could not save this connection.");
    // The refusal set for writes holds for deletion too, and each action turns it into its own
    // sentence without showing the status.
    EXPECT_EQ(check("remove"), "failed: The test item could not be removed.");

    // With the right content in place, the failing "verify" below can come only from the refused
    // read.
    vault->put(account, kFixture);
    vault->refuseReads(account, vaultipc::kVaultInteractionNotAllowed);
    EXPECT_EQ(check("verify"), "failed: The isolated fixture could not be read silently.");
    EXPECT_EQ(check("denied"), passed("denied"));

    // Readable again, so the same "denied" that passed a moment ago now has to fail.
    vault->allowReads(account);
    EXPECT_EQ(check("denied"), "failed: An unapproved signing identity accessed the fixture.");
    vault->refuseWrites(account, vaultipc::kVaultSuccess);
    vault->refuseReads(account, vaultipc::kVaultItemNotFound);
    EXPECT_EQ(check("denied"), "failed: An unapproved signing identity accessed the fixture.")
        << "no item is not a refusal";
}

}  // namespace
