/*
 * Checks how VaultHandle shares what it knows of an account among all handles of the process: a
 * cached value, a cached absence, a refusal waiting for approval, or a read in flight. The fixture
 * puts a fake vault behind VaultClient and clears the shared tables around each test. The fake's
 * count of reads is the main evidence, since it tells an answer from the cache apart from one that
 * went to the vault. Threads and a held read cover the cases where calls meet.
 */
#include "app/vault/vault_handle.h"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <system_error>
#include <thread>

#include "app/storage/defaults_store.h"
#include "app/storage/home_error.h"
#include "tests/app/vault/fake_vault.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

using orvello::VaultHandle;
using vaulttest::FakeVault;

namespace {

// The one sentence reported for a refused read, whatever status the vault gave.
constexpr const char* kApproval = "Saved connection access needs approval. Retry from Connections when you are ready.";

// Every test gets empty process-wide tables, a fake vault, no selected home
// folder and its own user defaults.
class VaultHandleTest : public ::testing::Test {
protected:
    // The tables and the backend outlive a test object, so they are set up anew each time. The
    // fixture keeps its own pointer to the fake to program it after handing it over.
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        env.set("ORVELLO_APP_DATA", std::nullopt);
        VaultHandle::resetForTesting();
        orvello::VaultClient::replaceForTesting(vault);
    }
    // Without this, the fake and the cached accounts of one test would carry over into the next.
    void TearDown() override {
        orvello::VaultClient::replaceForTesting(nullptr);
        VaultHandle::resetForTesting();
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
};

// With no folder selected the name is used as it is. With one, a prefix derived from the folder is
// added, so two homes do not share accounts.
TEST_F(VaultHandleTest, AccountNamesFollowTheSelectedHomeFolder) {
    EXPECT_EQ(VaultHandle("cloud.account").account(), "cloud.account");

    env.set("ORVELLO_APP_DATA", "/tmp/home-a");
    EXPECT_EQ(VaultHandle("cloud.account").account(), "isolated.20ee833147a450f9.cloud.account");
    env.set("ORVELLO_APP_DATA", "");
    EXPECT_EQ(VaultHandle("cloud.account").account(), "isolated.e3b0c44298fc1c14.cloud.account");

    // A folder remembered from an earlier run gives the same names as the
    // variable did.
    env.set("ORVELLO_APP_DATA", std::nullopt);
    // The variable is unset by now, so the prefix has to come from the stored setting. The digits
    // match those for the same folder above, and only the plain name differs.
    ASSERT_FALSE(orvello::DefaultsStore::set("OrvelloSelectedHomeDirectory", "/tmp/home-a"));
    EXPECT_EQ(VaultHandle("runtime.cameras").account(), "isolated.20ee833147a450f9.runtime.cameras");
}

// The read count tells the story: 1 after the silent refusal, 2 after the first retry, 3 after the
// approved one. Reads in between are answered from the shared tables.
TEST_F(VaultHandleTest, RefusedAccountWaitsForTheUsersRetryAndPromptsOnce) {
    vault->put("cloud.account", "credential");
    vault->refuseReads("cloud.account", vaultipc::kVaultInteractionNotAllowed);

    VaultHandle handle("cloud.account");
    EXPECT_EQ(handle.read(), std::nullopt);
    EXPECT_EQ(handle.lastError(), kApproval);
    EXPECT_TRUE(VaultHandle::needsApproval());
    EXPECT_EQ(VaultHandle("cloud.account").read(), std::nullopt);
    EXPECT_EQ(vault->readCount(), 1u) << "a blocked account is not asked again";

    // A retry lifts the block without asking the vault itself. The next read asks, and that one
    // may prompt.
    VaultHandle::retryBlockedAccess();
    EXPECT_FALSE(VaultHandle::needsApproval());
    EXPECT_EQ(handle.read(), std::nullopt);  // refused again, this time after a prompt
    EXPECT_EQ(handle.lastError(), kApproval);
    EXPECT_TRUE(VaultHandle::needsApproval());
    EXPECT_EQ(handle.read(), std::nullopt);
    // Must hold before the log is indexed below, or the second entry might not exist.
    ASSERT_EQ(vault->readCount(), 2u);
    EXPECT_FALSE(vault->reads()[0].interactive);
    EXPECT_TRUE(vault->reads()[1].interactive);

    // The user approves: the retry's read gets the value and caches it.
    vault->allowReads("cloud.account");
    VaultHandle::retryBlockedAccess();
    EXPECT_EQ(handle.read(), "credential");
    EXPECT_EQ(handle.lastError(), std::nullopt);
    // A new handle gets the value although it never asked, because the cache belongs to the
    // account and not to the handle.
    EXPECT_EQ(VaultHandle("cloud.account").read(), "credential");
    ASSERT_EQ(vault->readCount(), 3u);
    EXPECT_TRUE(vault->reads()[2].interactive);
    EXPECT_FALSE(VaultHandle::needsApproval());
}

// Only a missing item is taken as an answer without a value. Any other status in the table blocks
// the account, including a bare number and a success that brings no bytes.
TEST_F(VaultHandleTest, EveryAnswerButAValueOrNoItemCountsAsRefused) {
    struct Case {
        std::int32_t status;
        bool blocked;
    };
    const std::vector<Case> cases = {
        {vaultipc::kVaultItemNotFound, false},
        {vaultipc::kVaultBadParameter, true},
        {vaultipc::kVaultServiceUnavailable, true},
        {vaultipc::kVaultInteractionNotAllowed, true},
        {-25293, true},
        {vaultipc::kVaultSuccess, true},  // success without bytes
    };
    for (const auto& c : cases) {
        // Without the reset, the outcome of the case before would answer for the account and the
        // new status would never be asked for.
        VaultHandle::resetForTesting();
        vault->refuseReads("provider.hue", c.status);
        VaultHandle handle("provider.hue");
        EXPECT_EQ(handle.read(), std::nullopt) << c.status;
        EXPECT_EQ(handle.lastError(), c.blocked ? std::optional<std::string>(kApproval) : std::nullopt) << c.status;
        EXPECT_EQ(VaultHandle::needsApproval(), c.blocked) << c.status;
    }
    // An empty account is cached as empty and not asked again.
    std::size_t before = vault->readCount();
    // The last case left the account blocked, so this reset is needed for the first read to reach
    // the vault. The second is answered by the cached absence, hence one more read and not two.
    VaultHandle::resetForTesting();
    vault->allowReads("provider.hue");
    EXPECT_EQ(VaultHandle("provider.hue").read(), std::nullopt);
    EXPECT_EQ(VaultHandle("provider.hue").read(), std::nullopt);
    EXPECT_EQ(vault->readCount(), before + 1);
}

TEST_F(VaultHandleTest, WritesUpdateTheSharedCacheWithoutAsking) {
    VaultHandle writer("provider.homeassistant");
    // The length counts the zero byte: 5 + 1 + 8 = 14. The value must come back whole from both
    // the cache and the vault.
    writer.write(std::string("token\0with nul", 14));
    EXPECT_EQ(writer.lastError(), std::nullopt);
    EXPECT_EQ(writer.stamp(), std::nullopt);
    EXPECT_EQ(VaultHandle("provider.homeassistant").read(), std::string("token\0with nul", 14));
    EXPECT_EQ(vault->item("provider.homeassistant"), std::string("token\0with nul", 14));

    // A removal is cached as well, so the read after it knows there is nothing without asking.
    writer.write(std::nullopt);
    EXPECT_EQ(VaultHandle("provider.homeassistant").read(), std::nullopt);
    EXPECT_EQ(vault->item("provider.homeassistant"), std::nullopt);
    EXPECT_EQ(vault->readCount(), 0u);

    // A successful write also ends a blocked state.
    vault->refuseReads("provider.smartlife", vaultipc::kVaultServiceUnavailable);
    VaultHandle smartLife("provider.smartlife");
    EXPECT_EQ(smartLife.read(), std::nullopt);
    EXPECT_TRUE(VaultHandle::needsApproval());
    // Reads of this account are still refused by the fake, so the value read below can only come
    // from the cache filled by this write.
    smartLife.write(std::string("{}"));
    EXPECT_FALSE(VaultHandle::needsApproval());
    EXPECT_EQ(smartLife.read(), "{}");
}

// The cache may change only after the vault has accepted the write. Otherwise handles would show a
// value that is gone at the next start.
TEST_F(VaultHandleTest, FailedWriteKeepsThePreviousValue) {
    VaultHandle handle("runtime.alexa");
    handle.checkedWrite("old key");
    vault->refuseWrites("runtime.alexa", -25293);

    // `write` reports a failure through `lastError`, while `checkedWrite` throws it as a
    // HomeError. Both leave the old value in place.
    handle.write(std::string("new key"));
    EXPECT_EQ(handle.lastError(), "Keychain could not save this connection.");
    EXPECT_EQ(handle.read(), "old key");
    EXPECT_EQ(handle.lastError(), std::nullopt) << "cleared by the next operation";
    try {
        handle.checkedWrite("new key");
        FAIL() << "checkedWrite must throw";
    } catch (const orvello::HomeError& error) {
        EXPECT_EQ(error.message(), "Keychain could not save this connection.");
    }
    EXPECT_EQ(VaultHandle("runtime.alexa").read(), "old key");

    // A failed write to an account never read leaves it to be asked.
    vault->refuseWrites("runtime.cameras", -25293);
    // Nothing is known of this account yet. The failed write must cache neither "other" nor an
    // absence, so the read still goes to the vault and finds "stored".
    vault->put("runtime.cameras", "stored");
    VaultHandle cameras("runtime.cameras");
    cameras.write(std::string("other"));
    EXPECT_EQ(cameras.read(), "stored");
}

TEST_F(VaultHandleTest, OneReadOfAnAccountInFlightAndOtherAccountsUnaffected) {
    vault->put("cloud.account", "credential");
    vault->put("provider.hue", "bridge");
    vault->hold();
    // Needs a real thread: a deferred task would not start until `get`, and the wait below would
    // run out.
    auto first = std::async(std::launch::async, [] { return VaultHandle("cloud.account").read(); });
    // Only once this read is inside the vault is the next one sure to be the second, not the
    // first.
    ASSERT_TRUE(vault->waitForHeldRead()) << "the read never reached the vault";

    VaultHandle second("cloud.account");
    // The second read returns at once with nothing and a message, rather than waiting or asking
    // the vault again.
    EXPECT_EQ(second.read(), std::nullopt);
    EXPECT_EQ(second.lastError(), "Opening this saved connection.");
    EXPECT_FALSE(VaultHandle::needsApproval()) << "the tables stay usable while the vault is asked";

    // Other accounts and writes are not held up by the pending read.
    auto other = std::async(std::launch::async, [] {
        VaultHandle hue("provider.hue");
        // This write fills the cache, so the read after it does not touch the held vault. A read
        // that went there would be stuck until the release.
        hue.write(std::string("new bridge"));
        return hue.read();
    });
    // The time limit turns a blocked write into a test failure instead of an endless wait.
    ASSERT_EQ(other.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "held up by the pending read";
    EXPECT_EQ(other.get(), "new bridge");

    vault->release();
    EXPECT_EQ(first.get(), "credential");
    // The finished read has filled the cache for both handles, so the vault was asked once in
    // total.
    EXPECT_EQ(second.read(), "credential");
    EXPECT_EQ(second.lastError(), std::nullopt);
    EXPECT_EQ(vault->readCount(), 1u);
}

// Threads 0 and 2 write one account and threads 1 and 3 the other, so overlap would show both
// within an account and between accounts. Four threads with 200 writes each make the 800 expected
// below.
TEST_F(VaultHandleTest, WritesOfAllAccountsRunOneAtATime) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            VaultHandle handle(t % 2 ? "runtime.cameras" : "runtime.alexa");
            // The values tell the threads apart: thread 2 at step 5 writes "2005".
            for (int i = 0; i < 200; ++i) handle.write(std::to_string(t * 1000 + i));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(vault->writesOverlapped());
    EXPECT_EQ(vault->writes().size(), 800u);
    // Cache and vault must agree on which write came last. If the cache were updated outside the
    // turn of its write, it could end with "199" while the vault holds "2199".
    EXPECT_EQ(VaultHandle("runtime.alexa").read(), vault->item("runtime.alexa"));
}

// A vault call that cannot even be made (no thread for the keychain call, no
// memory) is a call that did not complete: the account waits for approval
// instead of staying "in flight" forever, and nothing is thrown.
TEST_F(VaultHandleTest, AVaultCallThatThrowsIsAnIncompleteCall) {
    // The two methods throw different standard exceptions, so the conversion cannot depend on one
    // particular type.
    struct ThrowingVault : orvello::VaultBackend {
        orvello::VaultAnswer read(const std::string&, bool) override {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::int32_t write(const std::string&, const std::optional<std::string>&) override { throw std::bad_alloc(); }
    };
    // VaultClient itself turns the exceptions into a status, which the handle then treats like any
    // other refusal.
    orvello::VaultClient::replaceForTesting(std::make_shared<ThrowingVault>());
    EXPECT_EQ(orvello::VaultClient::read("cloud.account", false).status, vaultipc::kVaultServiceUnavailable);
    EXPECT_EQ(orvello::VaultClient::write("cloud.account", std::nullopt), vaultipc::kVaultServiceUnavailable);

    VaultHandle handle("cloud.account");
    EXPECT_EQ(handle.read(), std::nullopt);
    EXPECT_EQ(handle.lastError(), kApproval);
    EXPECT_THROW(handle.checkedWrite("key"), orvello::HomeError);
    EXPECT_EQ(handle.lastError(), "Keychain could not save this connection.");

    // Once the vault answers again, the user's retry reaches it.
    orvello::VaultClient::replaceForTesting(vault);
    // Replacing the backend does not clear the block on the account. It takes the retry for the
    // next read to reach the vault.
    vault->put("cloud.account", "credential");
    VaultHandle::retryBlockedAccess();
    EXPECT_EQ(handle.read(), "credential");
}

// Without an argument the length is 32 bytes. Two equal draws of that size are too unlikely to
// matter, so equality would mean the bytes are not fresh.
TEST(VaultHandleRandomTest, FreshBytesOfTheAskedLength) {
    auto a = VaultHandle::random();
    auto b = VaultHandle::random();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(VaultHandle::random(16).size(), 16u);
    // A length of zero is refused with an exception, so a caller never gets an empty key by
    // mistake.
    EXPECT_THROW(VaultHandle::random(0), orvello::HomeError);
}

}  // namespace
