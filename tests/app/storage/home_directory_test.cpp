/*
 * Checks which home folder is picked from ORVELLO_APP_DATA and the defaults store, and how that
 * store's JSON file behaves on disk. SetUp points XDG_CONFIG_HOME into a temporary folder, so a
 * test begins with no remembered value and its writes land there. Store and file calls report
 * failure through a value that tests true, which is why they sit inside ASSERT_FALSE.
 */
#include "app/storage/home_directory.h"

#include <gtest/gtest.h>

#include "app/storage/defaults_store.h"
#include "core/runtime/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

using brindle::Json;
using orvello::DefaultsStore;
using orvello::HomeDirectory;
namespace files = brindle::files;

namespace {

// Points the user's config folder at a temporary folder and clears the home
// override for the test.
class HomeDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        env.set("ORVELLO_APP_DATA", std::nullopt);
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
};

TEST_F(HomeDirectoryTest, EnvironmentWinsThenTheRememberedFolderThenNothing) {
    EXPECT_EQ(HomeDirectory::selectedPath(), std::nullopt);

    ASSERT_FALSE(DefaultsStore::set("OrvelloSelectedHomeDirectory", "/srv/homes/remembered/"));
    EXPECT_EQ(HomeDirectory::selectedPath(), "/srv/homes/remembered/") << "raw text, not normalised";

    env.set("ORVELLO_APP_DATA", "/tmp/home-a");
    EXPECT_EQ(HomeDirectory::selectedPath(), "/tmp/home-a");
    // Empty differs from unset: the remembered folder is still stored here, yet the answer is the
    // empty text and not a fall back to it.
    env.set("ORVELLO_APP_DATA", "");
    EXPECT_EQ(HomeDirectory::selectedPath(), "") << "set but empty still counts";

    env.set("ORVELLO_APP_DATA", std::nullopt);
    // The variable has to be cleared first, or its empty text would win and the stored number
    // would never be looked at.
    ASSERT_FALSE(DefaultsStore::set("OrvelloSelectedHomeDirectory", 42));
    EXPECT_EQ(HomeDirectory::selectedPath(), std::nullopt) << "a remembered value that is not text";
}

TEST_F(HomeDirectoryTest, DefaultsStoreFileIsPrivateAndKeepsOtherKeys) {
    auto file = dir / "config" / "orvello" / "user-defaults.json";
    EXPECT_EQ(DefaultsStore::file(), file);

    ASSERT_FALSE(DefaultsStore::set("first", "one"));
    ASSERT_FALSE(DefaultsStore::set("second", Json{{"n", 2}}));
    EXPECT_EQ(DefaultsStore::text("first"), "one");
    EXPECT_EQ(DefaultsStore::value("second"), (Json{{"n", 2}}));
    // An object is there under this key, but a text lookup gives nothing for a value that is not a
    // string.
    EXPECT_EQ(DefaultsStore::text("second"), std::nullopt);
    EXPECT_EQ(files::modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(files::modeOf(file), 0600u);

    ASSERT_FALSE(DefaultsStore::remove("first"));
    EXPECT_EQ(DefaultsStore::value("first"), std::nullopt);
    EXPECT_EQ(DefaultsStore::value("second"), (Json{{"n", 2}}));
}

TEST_F(HomeDirectoryTest, DamagedDefaultsReadAsEmpty) {
    auto file = dir / "config" / "orvello" / "user-defaults.json";
    ASSERT_FALSE(files::ensurePrivateFolder(file.parent_path()));
    // In turn: an object without its closing brace, valid JSON that is not an object, bytes that
    // are not UTF-8, and an empty file.
    for (const char* content : {"{\"OrvelloSelectedHomeDirectory\": \"/x\"", "[\"/x\"]", "\xff\xfe", ""}) {
        ASSERT_FALSE(files::writeAtomic(file, content));
        EXPECT_EQ(HomeDirectory::selectedPath(), std::nullopt) << content;
    }
    // The file is still the empty one from the last round, so a damaged file must not block later
    // writes.
    ASSERT_FALSE(DefaultsStore::set("OrvelloSelectedHomeDirectory", "/x"));
    EXPECT_EQ(HomeDirectory::selectedPath(), "/x");
}

}  // namespace
