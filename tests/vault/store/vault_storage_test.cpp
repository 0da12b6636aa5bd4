// The vault's Keychain store on the in-memory keychain.
#include "vault/store/vault_storage.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/platform/secrets/memory_keychain.h"
#include "vault/common/vault_identity.h"
#include "vault/common/vault_status.h"

namespace {

using namespace vaultipc;
using brindle::keychain::MemoryKeychain;
using Op = MemoryKeychain::Operation;

// Runs VaultStorage against an in-memory keychain that logs its calls and can be told to fail,
// lock or answer a prompt. Tests seed and inspect items directly through the keychain, so a
// mistake in the store's own read cannot hide one in its write, and the call log shows what the
// store asked for. GoogleTest builds a new fixture for each test, so items, settings and log start
// fresh. The recursion test builds its own store over a subclass that calls back into it.
class VaultStorageTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    VaultStorage storage{keychain};

    brindle::keychain::ItemName item(const std::string& account) const {
        return {VaultIdentity::application(), account};
    }
    // Keeps just the kind of each logged call, in order, so a test can compare a whole sequence at
    // once.
    std::vector<Op> operations() const {
        std::vector<Op> out;
        for (const auto& call : keychain->calls()) out.push_back(call.operation);
        return out;
    }
};

TEST_F(VaultStorageTest, WritesReadsReplacesAndRemovesOneItemPerAccount) {
    EXPECT_EQ(storage.read("provider.hue", false).status, kVaultItemNotFound);
    EXPECT_EQ(storage.write("provider.hue", std::nullopt), kVaultSuccess);  // nothing to remove

    EXPECT_EQ(storage.write("provider.hue", std::string("first")), kVaultSuccess);
    EXPECT_EQ(keychain->item(item("provider.hue")), "first");
    // Drops the calls made so far, so the log checked below holds the second write alone.
    keychain->clearCalls();
    EXPECT_EQ(storage.write("provider.hue", std::string("second")), kVaultSuccess);
    // A single update means no delete followed by an add, which could lose the old value if the
    // add failed.
    EXPECT_EQ(operations(), std::vector<Op>{Op::Update});  // replaced in place
    EXPECT_EQ(keychain->itemCount(), 1u);

    auto read = storage.read("provider.hue", false);
    EXPECT_EQ(read.status, kVaultSuccess);
    EXPECT_EQ(read.value, "second");

    // An empty value is a value: it does not remove the item.
    EXPECT_EQ(storage.write("provider.hue", std::string()), kVaultSuccess);
    EXPECT_EQ(storage.read("provider.hue", false).value, std::string());

    // Isolated accounts are items of their own, named by the text unchanged.
    std::string isolated = "isolated.0123456789abcdef.provider.hue";
    EXPECT_EQ(storage.write(isolated, std::string("other home")), kVaultSuccess);
    EXPECT_EQ(keychain->item(item(isolated)), "other home");

    EXPECT_EQ(storage.write("provider.hue", std::nullopt), kVaultSuccess);
    read = storage.read("provider.hue", true);
    EXPECT_EQ(read.status, kVaultItemNotFound);
    EXPECT_FALSE(read.value);
    // The plain account's name is the tail of the isolated one, so this shows that removal matches
    // the whole name.
    EXPECT_EQ(keychain->item(item(isolated)), "other home");
}

TEST_F(VaultStorageTest, RefusesAccountsAndOversizedValuesWithoutTouchingTheKeychain) {
    // Seeded past the store; the empty call log expected below depends on this not being logged.
    keychain->putItem(item("runtime.cameras"), "kept");
    auto read = storage.read("runtime.other", true);
    EXPECT_EQ(read.status, kVaultBadParameter);
    EXPECT_FALSE(read.value);
    EXPECT_EQ(storage.write("runtime.other", std::string("x")), kVaultBadParameter);
    // Removing an absent item of a listed account gives success, so this status shows that the
    // account is checked for removals too.
    EXPECT_EQ(storage.write("selftest.persist", std::nullopt), kVaultBadParameter);
    EXPECT_EQ(storage.write("runtime.cameras", std::string(kVaultMaxValueBytes + 1, 'x')), kVaultBadParameter);
    EXPECT_TRUE(keychain->calls().empty());
    EXPECT_EQ(keychain->item(item("runtime.cameras")), "kept");

    // Exactly the limit is accepted, while one byte more was refused above.
    std::string largest(kVaultMaxValueBytes, 'y');
    EXPECT_EQ(storage.write("runtime.cameras", largest), kVaultSuccess);
    EXPECT_EQ(storage.read("runtime.cameras", false).value, largest);
}

TEST_F(VaultStorageTest, PassesKeychainStatusesThroughUnchanged) {
    keychain->putItem(item("cloud.account"), "kept");
    const brindle::keychain::Status codes[] = {-25293, -128, -26276, -25308, 12345};
    for (auto code : codes) {
        // Armed anew before every store call, so read, write and removal each meet the failure
        // themselves.
        keychain->failNext(code);
        auto read = storage.read("cloud.account", true);
        EXPECT_EQ(read.status, code);
        EXPECT_FALSE(read.value);
        keychain->failNext(code);
        EXPECT_EQ(storage.write("cloud.account", std::string("new")), code);
        keychain->failNext(code);
        EXPECT_EQ(storage.write("cloud.account", std::nullopt), code);
    }
    EXPECT_EQ(keychain->item(item("cloud.account")), "kept");  // no failure lost it
}

TEST_F(VaultStorageTest, LockedKeychainPromptsOnlyWhenAllowed) {
    keychain->putItem(item("runtime.alexa"), "key");
    keychain->setLocked(true);
    auto read = storage.read("runtime.alexa", false);
    EXPECT_EQ(read.status, kVaultInteractionNotAllowed);
    EXPECT_EQ(keychain->prompts(), 0);

    keychain->setPromptAnswer(MemoryKeychain::PromptAnswer::Dismiss);
    // A dismissed prompt has a status of its own, so a caller can tell it from a prompt that was
    // not allowed.
    EXPECT_EQ(storage.read("runtime.alexa", true).status, brindle::keychain::kUserCanceled);
    EXPECT_EQ(keychain->prompts(), 1);

    keychain->setPromptAnswer(MemoryKeychain::PromptAnswer::Unlock);
    // Once the prompt unlocks the keychain, the same read goes on to return the value; the caller
    // need not try again.
    EXPECT_EQ(storage.read("runtime.alexa", true).value, "key");
}

TEST_F(VaultStorageTest, EachCallRunsWithItsInteractionSettingAndRestoresThePrevious) {
    keychain->putItem(item("runtime.alexa"), "key");
    // Both starting values are needed: a store that simply set the flag to true after each call
    // would pass with true alone.
    for (bool before : {true, false}) {
        keychain->setUserInteractionAllowed(before);
        keychain->clearCalls();
        storage.read("runtime.alexa", false);
        storage.read("runtime.alexa", true);
        storage.write("runtime.alexa", std::string("new"));  // writes always allow it
        storage.write("runtime.cameras", std::nullopt);
        auto calls = keychain->calls();
        // Each store call makes one keychain call here, even the removal of an absent item. It is
        // an ASSERT because the lines below index the log.
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_FALSE(calls[0].interactionAllowed);
        EXPECT_FALSE(calls[0].interactive);
        EXPECT_TRUE(calls[1].interactionAllowed);
        EXPECT_TRUE(calls[2].interactionAllowed);
        EXPECT_TRUE(calls[3].interactionAllowed);
        EXPECT_EQ(keychain->userInteractionAllowed(), before);
    }
}

TEST_F(VaultStorageTest, ConcurrentCallsNeverSeeAnotherCallsSetting) {
    keychain->putItem(item("runtime.alexa"), "key");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Neighbouring threads ask for opposite settings at the same step: at i = 0 thread 0
        // passes true and thread 1 false. Four threads of 200 reads give the 800 calls expected
        // below.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) storage.read("runtime.alexa", (t + i) % 2 == 0);
        });
    }
    for (auto& thread : threads) thread.join();
    auto calls = keychain->calls();
    ASSERT_EQ(calls.size(), 800u);
    // Compares the keychain-wide setting seen during a call with that call's own argument. They
    // differ if another thread changes the setting between a call's setting it and its keychain
    // access.
    for (const auto& call : calls) EXPECT_EQ(call.interactionAllowed, call.interactive);
    EXPECT_TRUE(keychain->userInteractionAllowed());
}

// A keychain whose copy re-enters the store on the same thread.
class ReenteringKeychain : public MemoryKeychain {
public:
    // Set after construction, since the store needs the keychain first. A plain pointer also
    // avoids a cycle of shared owners; while it is null, copy does not re-enter.
    VaultStorage* storage = nullptr;
    // 1 means the inner write has not run yet. Its status replaces the 1, so later copies do not
    // write again.
    std::int32_t innerStatus = 1;
    // Runs in the middle of the store's read, so the inner write takes the store's lock a second
    // time on the same thread. A lock that is not recursive could hang here.
    brindle::keychain::CopyResult copy(const brindle::keychain::ItemName& item, bool interactive) override {
        if (storage && innerStatus == 1) innerStatus = storage->write("provider.hue", std::string("inner"));
        return MemoryKeychain::copy(item, interactive);
    }
};

TEST(VaultStorageLock, IsRecursive) {
    auto keychain = std::make_shared<ReenteringKeychain>();
    VaultStorage storage(keychain);
    keychain->storage = &storage;
    EXPECT_EQ(storage.read("runtime.alexa", false).status, kVaultItemNotFound);
    EXPECT_EQ(keychain->innerStatus, kVaultSuccess);
    // The settings must unwind in order: the inner write puts back the read's false, then the read
    // puts back the initial true.
    EXPECT_TRUE(keychain->userInteractionAllowed());
}

}  // namespace
