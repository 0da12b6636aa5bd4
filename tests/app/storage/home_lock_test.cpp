/*
 * Checks that one holder at a time can have a home folder's lock, that it ends with the holder,
 * and that unusable paths surface as file system errors. Clashes are tried both from this process,
 * with a second HomeLock, and from outside, with the flock tool on the same file. The lock sits in
 * a unique_ptr where a test must end it midway and then probe again.
 */
#include "app/storage/home_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "app/storage/home_error.h"
#include "core/runtime/files.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using orvello::HomeError;
using orvello::HomeLock;
namespace fs = std::filesystem;
namespace files = brindle::files;

namespace {

// Whether another process could take the lock file now (util-linux's flock
// tool asks without waiting).
bool freeForAnotherProcess(const fs::path& lockFile) {
    auto result = testsupport::runProcess({"/usr/bin/flock", "--nonblock", lockFile.string(), "/bin/true"});
    // Exit code 0 means the tool got the lock and ran /bin/true, 1 that it was refused. Any other
    // code is a failed probe and must not pass for a held lock.
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.err;
    return result.exitCode == 0;
}

// Collects paths at all depths, so two snapshots compare equal when no entry was added or removed;
// changed contents would go unnoticed.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().string());
    return names;
}

class HomeLockTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Neither \"homes\" nor \"mine\" exists yet, so taking the lock has to create both levels.
    fs::path home = dir / "homes" / "mine" / "";
};

TEST_F(HomeLockTest, HeldLockRefusesEveryOtherTakerUntilItEnds) {
    auto lock = std::make_unique<HomeLock>(home);
    const fs::path lockFile = home / "home.lock";
    EXPECT_EQ(lock->path(), lockFile);
    EXPECT_EQ(files::modeOf(dir / "homes"), 0700u) << "missing folders are made owner-only";
    EXPECT_EQ(files::modeOf(home), 0700u);
    EXPECT_EQ(files::modeOf(lockFile), 0600u);

    const auto before = entriesOf(dir.path());
    try {
        // Taken in the same process on purpose: a lock that counts per process would be granted
        // here.
        HomeLock second(home);
        ADD_FAILURE() << "a second lock of the same home was granted";
    } catch (const HomeError& error) {
        EXPECT_STREQ(error.what(), HomeLock::kAlreadyOpen);
    }
    EXPECT_FALSE(freeForAnotherProcess(lockFile)) << "another process cannot take it either";
    EXPECT_EQ(entriesOf(dir.path()), before) << "a refused taker creates nothing";

    lock.reset();
    EXPECT_TRUE(freeForAnotherProcess(lockFile)) << "the lock ends with its holder";
    HomeLock again(home);
    EXPECT_FALSE(freeForAnotherProcess(lockFile));
}

TEST_F(HomeLockTest, ProgramsStartedWhileItIsHeldNeverKeepIt) {
    auto lock = std::make_unique<HomeLock>(home);
    // A started program can inherit open descriptors, and an inherited one could keep the lock
    // alive. The sleep lasts far longer than the test, so the child is still there when the lock
    // is probed.
    testsupport::BackgroundProcess child({"/bin/sleep", "300"}, {}, dir / "child-errors.txt");
    ASSERT_TRUE(child.running());
    lock.reset();
    EXPECT_TRUE(freeForAnotherProcess(home / "home.lock"))
        << "a program started by the holder still holds the lock after the holder let go";
}

TEST_F(HomeLockTest, AnUnusableFolderOrLockFileIsTheFileSystemsErrorWithItsPath) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> prepare;
        std::string failingName;  // "" for the folder itself
        std::errc error;
    };
    // Each folder ends in a separator, so its parent_path is the same folder without it: for
    // \"case1/\" the first case writes a plain file at \"case1\".
    const Case cases[] = {
        {"a file where the folder should be",
         [](const fs::path& folder) { ASSERT_FALSE(files::writeAtomic(folder.parent_path(), "x")); }, "",
         std::errc::not_a_directory},
        {"a folder where the lock file should be",
         [](const fs::path& folder) { fs::create_directories(folder / "home.lock"); }, "home.lock",
         std::errc::is_a_directory},
        {"a link where the lock file should be",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             // The link's target does not exist, so opening through the link with creation would
             // make \"elsewhere\", which the check at the end of the loop would find.
             fs::create_symlink(folder / "elsewhere", folder / "home.lock");
         },
         "home.lock", std::errc::too_many_symbolic_link_levels},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, case1 to case3, keeps one case's leftovers out of the next.
        fs::path folder = dir / ("case" + std::to_string(++index)) / "";
        c.prepare(folder);
        // Just filesystem_error is handled; a different exception type leaves the test body and
        // fails it.
        try {
            HomeLock lock(folder);
            ADD_FAILURE() << "the lock was taken";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(c.error)) << error.what();
            EXPECT_EQ(error.path1(), c.failingName.empty() ? folder : folder / c.failingName);
        }
        EXPECT_FALSE(fs::exists(folder / "elsewhere")) << "a link is never followed";
    }
}

}  // namespace
