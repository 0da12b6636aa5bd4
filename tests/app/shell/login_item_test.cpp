/*
 * Checks how the autostart entry is read, written and removed, where its folder lies, and which
 * accelerators the menus show. The fixture points a login item at a folder inside a temporary
 * directory. There status judges the text of the entry file, and toggle flips that state,
 * returning true for now on, false for now off and nullopt for a failure. The folder and menu
 * tests call free-standing functions and need no entry.
 */
#include "app/shell/login_item.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/shell_menus.h"
#include "core/runtime/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

namespace {

using orvello::LoginItem;
namespace fs = std::filesystem;

class LoginItemTest : public ::testing::Test {
protected:
    // The folder is created first because an ofstream makes no directories and would fail
    // silently. The temporary stream closes at the end of its statement, so the text is in the
    // file before the caller reads it.
    void writeEntry(const std::string& text) {
        fs::create_directories(folder);
        std::ofstream(item.entryFile()) << text;
    }
    testsupport::TempDir dir;
    fs::path folder = dir / "config/autostart";
    // Members are initialised in declaration order, so this one has to stay below folder, which in
    // turn is built from dir.
    LoginItem item{folder, "net.orvello.Orvello", "/opt/orvello/bin/orvello"};
};

TEST_F(LoginItemTest, TheEntryCountsAsEnabledUnlessTheSessionIsToldToSkipIt) {
    struct Case {
        std::string name, text;
        LoginItem::Status status;
    };
    // The text ends inside the Desktop Entry group, so a line appended to it belongs to that group
    // unless the case opens another group first.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Orvello\nExec=/opt/orvello/bin/orvello\n";
    for (const Case& c : std::vector<Case>{
             {"a plain entry", head, LoginItem::Status::enabled},
             {"enabled explicitly", head + "X-GNOME-Autostart-enabled=true\n", LoginItem::Status::enabled},
             {"Hidden=true", head + "Hidden=true\n", LoginItem::Status::notRegistered},
             {"Hidden = true with spaces", head + "Hidden = true\n", LoginItem::Status::notRegistered},
             {"Hidden=false", head + "Hidden=false\n", LoginItem::Status::enabled},
             {"GNOME switch off", head + "X-GNOME-Autostart-enabled=false\n", LoginItem::Status::notRegistered},
             {"the switch in another group", head + "[Desktop Action x]\nHidden=true\n", LoginItem::Status::enabled},
             {"no desktop entry group", "[Something]\nType=Application\n", LoginItem::Status::notRegistered},
             {"empty file", "", LoginItem::Status::notRegistered},
         }) {
        writeEntry(c.text);
        EXPECT_EQ(item.status(), c.status) << c.name;
    }
    fs::remove(item.entryFile());
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered) << "no file";
}

TEST_F(LoginItemTest, TogglingWritesAndRemovesTheEntry) {
    // The mode of a new file can depend on the umask of the process, so it is fixed before 0644 is
    // expected below.
    testsupport::Umask umask(0022);
    EXPECT_EQ(item.toggle(), true);
    EXPECT_EQ(item.entryFile(), folder / "net.orvello.Orvello.desktop");
    auto text = brindle::files::readFile(item.entryFile());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Exec=\"/opt/orvello/bin/orvello\"\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("X-GNOME-Autostart-enabled=true\n"), std::string::npos);
    EXPECT_EQ(brindle::files::modeOf(item.entryFile()), 0644u);
    EXPECT_EQ(item.toggle(), false);
    EXPECT_FALSE(fs::exists(item.entryFile()));

    // A disabled entry is replaced by an enabled one.
    writeEntry("[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\nHidden=true\n");
    // The file exists but Hidden=true makes it count as not registered, so toggle turns the item
    // on. Going by the file's existence would have removed it and returned false.
    EXPECT_EQ(item.toggle(), true);
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
}

TEST_F(LoginItemTest, AFolderThatCannotBeWrittenFailsTheToggleAndChangesNothing) {
    fs::create_directories(folder.parent_path());
    // A regular file in the folder's place makes the write fail for root too, which permission
    // bits would not do.
    std::ofstream(folder) << "a file in the way";
    EXPECT_EQ(item.toggle(), std::nullopt);
    EXPECT_EQ(brindle::files::readFile(folder), "a file in the way");

    // The program path must be absolute. A relative one gives nullopt and leaves no file behind.
    LoginItem relative(dir / "autostart", "net.orvello.Orvello", "bin/orvello");
    EXPECT_EQ(relative.toggle(), std::nullopt);
    EXPECT_FALSE(fs::exists(relative.entryFile()));
    // A line break in the path would end the Exec line early, so no text is made at all.
    EXPECT_EQ(LoginItem::entryText("/opt/a\nb"), std::nullopt);
}

TEST(LoginItemFolderTest, TheFolderFollowsTheDesktopsConfigurationHome) {
    testsupport::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/x/config");
    env.set("HOME", "/home/someone");
    EXPECT_EQ(LoginItem::defaultFolder(), fs::path("/x/config/autostart"));
    // A relative value is passed over, and the folder falls back to .config below HOME.
    env.set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(LoginItem::defaultFolder(), fs::path("/home/someone/.config/autostart"));
    // With HOME gone as well there is no base left, and the result is an empty path.
    env.set("HOME", std::nullopt);
    EXPECT_EQ(LoginItem::defaultFolder(), fs::path());
}

TEST(ShellMenusTest, AcceleratorsUseTheDesktopsPrimaryModifier) {
    std::vector<std::string> accelerators;
    for (const auto* table : {&orvello::applicationMenuEntries(), &orvello::editMenuEntries()})
        for (const auto& entry : *table)
            if (!entry.key.empty()) accelerators.push_back(entry.title + " " + orvello::acceleratorOf(entry));
    EXPECT_EQ(accelerators, (std::vector<std::string>{"Settings\u2026 <Primary>comma",
                                                      "Quick Controls <Primary><Shift>h", "Hide Orvello <Primary>h",
                                                      "Quit Orvello <Primary>q", "Undo <Primary>z", "Cut <Primary>x",
                                                      "Copy <Primary>c", "Paste <Primary>v", "Select All <Primary>a"}));
}

}  // namespace
