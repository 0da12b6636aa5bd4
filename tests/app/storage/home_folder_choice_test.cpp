/*
 * Checks how a home folder is resolved from an explicit path, a remembered one and the default
 * under XDG_DATA_HOME, and when an explicit choice gets remembered. The two-argument resolve is
 * driven by a table of inputs, while the argument-free one takes the same inputs from the
 * environment and the defaults store. The fixture prepares one folder holding home.sqlite and one
 * without it, because a remembered folder is refused when that file is absent but an explicit one
 * is not.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/storage/defaults_store.h"
#include "app/storage/home_directory.h"
#include "app/storage/home_error.h"
#include "core/runtime/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

using orvello::DefaultsStore;
using orvello::HomeDirectory;
using orvello::HomeError;
namespace fs = std::filesystem;

namespace {

class HomeFolderChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        env.set("XDG_DATA_HOME", (dir / "data").string());
        env.set("ORVELLO_APP_DATA", std::nullopt);
        env.set("ORVELLO_REMEMBER_HOME", std::nullopt);
        fs::create_directories(withStore);
        // The content is not a real database; these tests need no more than a file of this name to
        // be present.
        ASSERT_FALSE(brindle::files::writeAtomic(withStore / "home.sqlite", "store"));
        fs::create_directories(withoutStore);
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    // Both paths are built from dir, so they must stay declared after it: members are initialised
    // in declaration order.
    fs::path withStore = dir / "with-store";
    fs::path withoutStore = dir / "without-store";
};

TEST_F(HomeFolderChoiceTest, ResolveTakesExplicitThenRememberedThenDefaultAndRefusesUnusablePaths) {
    const std::string good = withStore.string();
    const std::string empty = withoutStore.string();
    const std::string missing = (dir / "missing").string();
    // The NUL is added as a one-character string because a plain literal would be cut off at it;
    // the \"x\" after it proves that the whole text is examined, not just the valid folder in
    // front.
    const std::string nul = good + std::string(1, '\0') + "x";
    struct Case {
        const char* name;
        std::optional<std::string> explicitPath, rememberedPath;
        // Expected folders end in an empty component, since path comparison tells \"a/\" from
        // \"a\" and resolve returns the form with the trailing separator.
        std::optional<fs::path> folder;  // nothing: throws `sentence`
        const char* sentence;
    };
    // The same folder can give different outcomes by source. For example, the one without a store
    // is accepted as explicit, where a new home may be started, but throws kUnavailableSentence as
    // remembered. A malformed path throws kInvalidSentence from either source, and an empty
    // explicit path does so even with a good remembered one beside it.
    const Case cases[] = {
        {"nothing chosen", std::nullopt, std::nullopt, dir / "data" / "Orvello" / "Mac" / "", nullptr},
        {"explicit with store", good, std::nullopt, withStore / "", nullptr},
        {"explicit without store", empty, std::nullopt, withoutStore / "", nullptr},
        {"explicit missing folder", missing, std::nullopt, dir / "missing" / "", nullptr},
        {"explicit wins over a fine remembered", empty, good, withoutStore / "", nullptr},
        {"explicit wins over a broken remembered", good, "relative", withStore / "", nullptr},
        {"remembered with store", std::nullopt, good, withStore / "", nullptr},
        {"remembered without store", std::nullopt, empty, std::nullopt, HomeDirectory::kUnavailableSentence},
        {"remembered missing folder", std::nullopt, missing, std::nullopt, HomeDirectory::kUnavailableSentence},
        {"explicit empty", "", good, std::nullopt, HomeDirectory::kInvalidSentence},
        {"explicit relative", "relative-home", std::nullopt, std::nullopt, HomeDirectory::kInvalidSentence},
        {"remembered relative", std::nullopt, "relative-home", std::nullopt, HomeDirectory::kInvalidSentence},
        {"explicit with NUL", nul, std::nullopt, std::nullopt, HomeDirectory::kInvalidSentence},
        {"remembered with NUL", std::nullopt, nul, std::nullopt, HomeDirectory::kInvalidSentence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder) {
            EXPECT_EQ(HomeDirectory::resolve(c.explicitPath, c.rememberedPath), *c.folder);
        } else {
            // Caught by hand because EXPECT_THROW would check the type alone, and the two refusals
            // differ just in their sentence.
            try {
                HomeDirectory::resolve(c.explicitPath, c.rememberedPath);
                ADD_FAILURE() << "no error";
            } catch (const HomeError& error) {
                EXPECT_STREQ(error.what(), c.sentence);
            }
        }
    }
    // Checked after all cases, so neither the default folder nor the missing explicit one was made
    // along the way.
    EXPECT_FALSE(fs::exists(dir / "data")) << "choosing creates nothing";
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(HomeFolderChoiceTest, ResolveReadsTheEnvironmentAndTheRememberedFolder) {
    ASSERT_FALSE(DefaultsStore::set(HomeDirectory::kSelectionKey, withoutStore.string()));
    EXPECT_THROW(HomeDirectory::resolve(), HomeError) << "remembered folder without its store";
    // The very folder refused a moment ago as remembered is accepted once it comes from the
    // environment.
    env.set("ORVELLO_APP_DATA", withoutStore.string());
    EXPECT_EQ(HomeDirectory::resolve(), withoutStore / "");
    env.set("ORVELLO_APP_DATA", "");
    // An empty variable counts as an explicit choice, so resolve throws where selectedPath hands
    // the empty text back.
    EXPECT_THROW(HomeDirectory::resolve(), HomeError);
    EXPECT_EQ(HomeDirectory::selectedPath(), "");

    env.set("ORVELLO_APP_DATA", std::nullopt);
    // Both sources must be gone before the default location is reached; HOME then supplies its
    // base.
    ASSERT_FALSE(DefaultsStore::remove(HomeDirectory::kSelectionKey));
    env.set("XDG_DATA_HOME", "relative-data");
    env.set("HOME", (dir / "user").string());
    EXPECT_EQ(HomeDirectory::resolve(), dir / "user" / ".local" / "share" / "Orvello" / "Mac" / "")
        << "a relative XDG_DATA_HOME is ignored";
}

TEST_F(HomeFolderChoiceTest, RemembersOnlyWhenAskedWithExactlyOneAndTheStoreExists) {
    // The extra \"/./\" names the same folder but is different text, so any normalising before
    // storage would show up in the comparison.
    const std::string raw = withStore.string() + "/./";
    struct Case {
        const char* name;
        std::optional<std::string> remember, folder;
        bool remembered;
    };
    const Case cases[] = {
        {"asked, store present", "1", raw, true},
        {"not asked", std::nullopt, raw, false},
        {"asked with true", "true", raw, false},
        {"asked with 01", "01", raw, false},
        {"asked with 1 and a space", "1 ", raw, false},
        {"no explicit folder", "1", std::nullopt, false},
        {"explicit folder without store", "1", withoutStore.string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a known older value, so a case that must not remember also proves
        // that the old choice is left alone instead of erased.
        ASSERT_FALSE(DefaultsStore::set(HomeDirectory::kSelectionKey, "/before"));
        env.set("ORVELLO_REMEMBER_HOME", c.remember);
        env.set("ORVELLO_APP_DATA", c.folder);
        HomeDirectory::rememberExplicitSelectionIfRequested();
        EXPECT_EQ(DefaultsStore::text(HomeDirectory::kSelectionKey), c.remembered ? raw : "/before")
            << "the raw text is stored, not normalised";
    }
}

}  // namespace
