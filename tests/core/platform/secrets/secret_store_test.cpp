/*
 * Checks the secret stores from the shared contract down to each kind of storage. writeChecked()
 * writes, reads back and throws ServiceFailure when the two differ; a store with a fixed read-back
 * exercises that alone. The file store then runs on real files in a temporary folder, where modes,
 * leftovers and failed writes are examined, and the keychain store runs on an in-memory keychain
 * that records calls and can be told to fail. Plain write() gives no sign of failure in these
 * tests, so they look at the state left behind.
 */
#include "core/platform/secrets/secret_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "core/platform/secrets/memory_keychain.h"
#include "core/runtime/errors.h"
#include "core/runtime/files.h"
#include "tests/support/test_support.h"

namespace {

using namespace brindle;
namespace fs = std::filesystem;
using keychain::MemoryKeychain;

// Directory order is unspecified; the callers expect exactly one name, so no sorting is needed. A
// list of several names would have to be sorted before comparing.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// A store whose read-back answers something other than what was written.
class DivergingStore : public SecretStore {
public:
    explicit DivergingStore(std::optional<SecretBytes> readBack) : readBack_(std::move(readBack)) {}
    std::optional<SecretBytes> read() const override { return readBack_; }
    // Only records the value, so read() keeps giving the fixed answer and the test can count the
    // writes.
    void write(const std::optional<SecretBytes>& value) override { written.push_back(value); }
    std::optional<SecretStamp> stamp() const override { return std::nullopt; }
    std::vector<std::optional<SecretBytes>> written;

private:
    std::optional<SecretBytes> readBack_;
};

// --- writeChecked --------------------------------------------------------

TEST(WriteChecked, FailsWithTheSentenceWhenTheReadBackDiffers) {
    struct Case {
        std::optional<SecretBytes> written, readBack;
    };
    // The last pair needs the explicit length 3: without it the string would end at the NUL,
    // become "a" and equal its read-back. With it, a comparison that stops at a NUL is caught.
    const Case cases[] = {
        {std::string("new"), std::string("old")},   {std::string("new"), std::nullopt},
        {std::nullopt, std::string("old")},         {std::string(""), std::nullopt},  // empty bytes are not nothing
        {std::string("a\0b", 3), std::string("a")},
    };
    for (const auto& c : cases) {
        DivergingStore store(c.readBack);
        try {
            store.writeChecked(c.written);
            // Reached only when writeChecked() did not throw.
            ADD_FAILURE() << "no failure for a differing read-back";
        } catch (const ServiceFailure& failure) {
            // The sentence is spelled out, so a change to its wording fails here.
            EXPECT_STREQ(failure.what(), "The connection could not be saved securely. Unlock your Mac and retry.");
        }
        // The write happened once and was not undone.
        ASSERT_EQ(store.written.size(), 1u);
        EXPECT_EQ(store.written[0], c.written);
    }
}

TEST(WriteChecked, SucceedsWhenTheReadBackMatches) {
    MemorySecretStore store(std::string("saved"));
    EXPECT_NO_THROW(store.writeChecked(std::string("new")));
    EXPECT_EQ(store.read(), "new");
    EXPECT_NO_THROW(store.writeChecked(std::nullopt));  // erasing reads back nothing
    EXPECT_FALSE(store.read());
}

// --- MemorySecretStore -----------------------------------------------------

TEST(MemorySecretStore, HoldsWhatWasWrittenUntilCleared) {
    MemorySecretStore empty(std::nullopt);
    EXPECT_FALSE(empty.read());
    empty.write(std::string("x"));
    EXPECT_EQ(empty.read(), "x");
    empty.write(std::nullopt);
    EXPECT_FALSE(empty.read());
    // A store in memory has no modification time to offer.
    EXPECT_FALSE(empty.stamp());
    EXPECT_EQ(MemorySecretStore(std::string("initial")).read(), "initial");
}

// --- FileSecretStore ---------------------------------------------------------

class FileSecretStoreTest : public ::testing::Test {
protected:
    // A false result means the folder is ready; the ASSERT keeps a test from running without it.
    void SetUp() override { ASSERT_FALSE(files::ensurePrivateFolder(folder)); }

    // Declaration order matters: `folder` is built from `temp`, and `file` from `folder`.
    testsupport::TempDir temp;
    fs::path folder = temp / "Providers";
    fs::path file = folder / "hue.json";
};

TEST_F(FileSecretStoreTest, WritesAnOwnerOnlyFileInItsPrivateFolder) {
    testsupport::Umask open(0);  // the file must not depend on the umask to stay private
    FileSecretStore store(file);
    // The 13 bytes include the NUL. Without the length the string would stop after nine bytes, at
    // `{"key":"a`, and the test would no longer cover embedded NULs.
    SecretBytes secret("{\"key\":\"a\0b\"}", 13);
    store.writeChecked(secret);
    EXPECT_EQ(store.read(), secret);
    EXPECT_EQ(files::modeOf(file), 0600u);
    EXPECT_EQ(files::modeOf(folder), 0700u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"hue.json"});  // no temporary file left

    // The same checks again for replacing an existing file, which must not widen the modes or
    // leave a second file.
    store.writeChecked(std::string("second"));
    EXPECT_EQ(store.read(), "second");
    EXPECT_EQ(files::modeOf(file), 0600u);
    EXPECT_EQ(files::modeOf(folder), 0700u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"hue.json"});
}

TEST_F(FileSecretStoreTest, NarrowsAnOlderWiderFile) {
    // The umask can narrow the mode of a created file but does not affect chmod, so the file
    // surely starts at 0644.
    ASSERT_FALSE(files::writeAtomic(file, "old", 0644));
    ::chmod(file.c_str(), 0644);
    FileSecretStore store(file);
    store.write(std::string("new"));
    EXPECT_EQ(store.read(), "new");
    EXPECT_EQ(files::modeOf(file), 0600u);
}

TEST_F(FileSecretStoreTest, AnOlderWiderFileIsNarrowedEvenWhenTheWriteFails) {
    ASSERT_FALSE(files::writeAtomic(file, "old", 0644));
    ::chmod(file.c_str(), 0644);
    // Files may grow to one byte only: the new content cannot be written.
    struct rlimit previous {};
    // The limit applies to the whole process, so the old value is kept to be put back.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail with an error
    // that the store can handle.
    auto previousSignal = ::signal(SIGXFSZ, SIG_IGN);
    // Copying the old limits keeps the hard limit, so the soft one can be raised again without
    // privileges.
    struct rlimit tiny = previous;
    tiny.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    FileSecretStore store(file);
    // The unchecked write is used because an exception here would skip the two restoring calls
    // below. They come before the checks, so that the limit does not also cut off test output
    // going to a file.
    store.write(std::string("a new secret"));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousSignal);

    // The old content is still there with the narrower mode, so the narrowing cannot depend on the
    // new file taking its place.
    EXPECT_EQ(store.read(), "old");
    EXPECT_EQ(files::modeOf(file), 0600u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"hue.json"});  // no temporary file left
}

TEST_F(FileSecretStoreTest, StampIsTheModificationTime) {
    FileSecretStore store(file);
    // No file, no stamp.
    EXPECT_FALSE(store.stamp());
    store.write(std::string("x"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    auto stamp = store.stamp();
    ASSERT_TRUE(stamp);
    // Compared in two parts, whole seconds and the remainder: 12.25 s gives 12 and 250000000 ns.
    // The stamp must count from the Unix epoch, as st_mtim does, and keep full nanoseconds.
    auto since = stamp->time_since_epoch();
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(since).count(), st.st_mtim.tv_sec);
    EXPECT_EQ((std::chrono::duration_cast<std::chrono::nanoseconds>(since) % std::chrono::seconds(1)).count(),
              st.st_mtim.tv_nsec);
}

TEST_F(FileSecretStoreTest, WritingNothingRemovesTheFile) {
    FileSecretStore store(file);
    store.write(std::string("x"));
    store.writeChecked(std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(store.read());
    EXPECT_FALSE(store.stamp());
    EXPECT_NO_THROW(store.writeChecked(std::nullopt));  // no file: nothing to do, no failure
}

TEST_F(FileSecretStoreTest, AMissingFolderIsNotCreatedAndTheCheckedWriteFails) {
    fs::path missing = temp / "absent" / "hue.json";
    FileSecretStore store(missing);
    // The write has nowhere to go, so the read-back is nothing instead of "x" and the check
    // throws.
    EXPECT_THROW(store.writeChecked(std::string("x")), ServiceFailure);
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_FALSE(store.read());
    EXPECT_FALSE(store.stamp());
}

// --- KeychainSecretStore on the in-memory keychain ---------------------------

class KeychainSecretStoreTest : public ::testing::Test {
protected:
    // Shared with the store, so the test can script failures and inspect calls. It is declared
    // first because `store` is initialised from it.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSecretStore store{"org.orvello.test", "provider.hue", keychain};
    // The same service and account as the store uses, so direct access through the keychain
    // reaches the store's own item.
    keychain::ItemName name{"org.orvello.test", "provider.hue"};

    // Keeps only the kind of each call, in order, so a test can compare whole sequences.
    std::vector<MemoryKeychain::Operation> operations() const {
        std::vector<MemoryKeychain::Operation> out;
        for (const auto& call : keychain->calls()) out.push_back(call.operation);
        return out;
    }
};

using Op = MemoryKeychain::Operation;

TEST_F(KeychainSecretStoreTest, UpdatesInPlaceElseAdds) {
    // The update finds no item, and only then is one added.
    EXPECT_EQ(store.store(std::string("first")), keychain::kSuccess);
    EXPECT_EQ(operations(), (std::vector<Op>{Op::Update, Op::Add}));
    // Forgets the first two calls, so the next comparison sees the second store alone.
    keychain->clearCalls();
    EXPECT_EQ(store.store(std::string("second")), keychain::kSuccess);
    EXPECT_EQ(operations(), std::vector<Op>{Op::Update});  // no delete-then-add
    EXPECT_EQ(keychain->item(name), "second");
    EXPECT_EQ(keychain->itemCount(), 1u);
    EXPECT_EQ(store.read(), "second");
    EXPECT_FALSE(store.stamp());

    EXPECT_EQ(store.store(std::nullopt), keychain::kSuccess);
    EXPECT_FALSE(keychain->item(name));
    EXPECT_EQ(store.store(std::nullopt), keychain::kSuccess);  // a missing item is fine
    EXPECT_FALSE(store.read());
}

TEST_F(KeychainSecretStoreTest, AFailedWriteIsReportedAndKeepsTheStoredSecret) {
    // putItem() is not recorded as a call, which is why a single Update is expected below.
    keychain->putItem(name, "kept");
    keychain->failNext(keychain::kAuthFailed);
    EXPECT_EQ(store.store(std::string("new")), keychain::kAuthFailed);
    EXPECT_EQ(operations(), std::vector<Op>{Op::Update});  // nothing removed, nothing added
    EXPECT_EQ(keychain->item(name), "kept");

    // The failure is used up by the update, so the read-back itself works and returns "kept",
    // which differs from "new".
    keychain->failNext(keychain::kAuthFailed);
    try {
        store.writeChecked(std::string("new"));
        ADD_FAILURE() << "a refused write passed the check";
    } catch (const ServiceFailure& failure) {
        EXPECT_STREQ(failure.what(), kSecretNotSavedMessage);
    }
    EXPECT_EQ(store.read(), "kept");

    // Erasing forgives only a missing item; another status is passed on and the item stays.
    keychain->failNext(keychain::kAuthFailed);
    EXPECT_EQ(store.store(std::nullopt), keychain::kAuthFailed);
    EXPECT_EQ(keychain->item(name), "kept");
}

TEST_F(KeychainSecretStoreTest, AFailedAddIsReported) {
    // Queued failures are used in order, one per call: the update gets the first and moves on to
    // the add, which gets the second. The store returns the status of the add.
    keychain->failNext(keychain::kItemNotFound);  // the update finds nothing
    keychain->failNext(keychain::kNoDefaultKeychain);
    EXPECT_EQ(store.store(std::string("new")), keychain::kNoDefaultKeychain);
    EXPECT_FALSE(keychain->item(name));
}

TEST_F(KeychainSecretStoreTest, ReadsNothingOnAnyFailure) {
    keychain->putItem(name, "secret");
    keychain->setLocked(true);
    keychain->setPromptAnswer(MemoryKeychain::PromptAnswer::Dismiss);
    EXPECT_FALSE(store.read());
    EXPECT_EQ(keychain->prompts(), 1);  // the store may ask the user to unlock
    // The dismissed prompt cost nothing but that one read: the item is intact and readable once
    // the prompt is answered with an unlock.
    keychain->setPromptAnswer(MemoryKeychain::PromptAnswer::Unlock);
    EXPECT_EQ(store.read(), "secret");
}

}  // namespace
