// The desktop side of the browser sign-in: the page is opened with xdg-open,
// and the user's "orvello-auth:" handler entry is installed and valid.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/cloud/web_auth_session.h"
#include "core/runtime/files.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class Environment {
public:
    // The name is kept as a bare pointer, so it must outlive the object; the tests pass literals.
    // The old value is copied into a string before setenv, which may invalidate what getenv
    // returned.
    Environment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that did not exist before is removed again rather than left empty, because
    // programs may treat the two differently.
    ~Environment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs a command through the shell and returns its exit code, or -1 when it did not exit normally,
// for example when a signal ended it.
int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UrlHandlerTest, ThePageIsHandedToXdgOpenAsOneArgument) {
    testsupport::TempDir dir;
    auto seen = dir / "seen";
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << seen.string() << "'\n";
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    Environment path("PATH", dir.path().string() + ":" + std::getenv("PATH"));
    orvello::XdgBrowserOpener opener;
    // The "&" would split the command if the page went through a shell unquoted, and the argument
    // would then end at "challenge=a".
    const std::string page = "https://127.0.0.1:1/desktop/connect?challenge=a&name=My%20Mac";
    ASSERT_TRUE(opener.open(page));
    // The child runs on its own: wait (generously) for what it wrote.
    boost::asio::io_context idle;
    ASSERT_TRUE(testsupport::runUntil(idle, [&] {
        // Existence of the file is not enough: the shell creates it empty before printf runs. More
        // than two bytes means that something after "1|" has arrived.
        if (brindle::files::readFile(seen).value_or("").size() > 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    })) << "xdg-open was not run";
    EXPECT_EQ(brindle::files::readFile(seen), "1|" + page);

    // Only web addresses are handed over; nothing is started for the others.
    fs::remove(seen);
    // The last one begins with a dash, which xdg-open would take for an option instead of an
    // address.
    for (const char* other : {"file:///etc/passwd", "orvello-auth://desktop/callback", "-x https://a"})
        EXPECT_FALSE(opener.open(other)) << other;
    EXPECT_FALSE(fs::exists(seen));
}

TEST(UrlHandlerTest, TheInstalledEntryIsValidAndTheDefaultForTheScheme) {
    testsupport::TempDir dir;
    // The script inherits both variables, so its files land in the temporary folder and the user's
    // own handlers are left alone.
    Environment data("XDG_DATA_HOME", (dir / "data").string());
    Environment config("XDG_CONFIG_HOME", (dir / "config").string());
    // A space and a dollar sign both need care in an Exec line, so the path exercises the quoting.
    auto program = dir / "with space$";
    fs::create_directory(program);
    program /= "orvello";
    std::ofstream(program) << "#!/bin/sh\n";
    ASSERT_EQ(shell("bash " ORVELLO_SOURCE_DIR "/scripts/install-url-handler.sh '" + program.string() + "'"), 0);
    auto entry = dir / "data/applications/net.orvello.Orvello.desktop";
    EXPECT_EQ(shell("desktop-file-validate '" + entry.string() + "'"), 0);
    auto text = brindle::files::readFile(entry).value_or("");
    EXPECT_NE(text.find("MimeType=x-scheme-handler/orvello-auth;"), std::string::npos) << text;
    // The literal's four backslashes are two in the file. Reading the entry's string value turns
    // them into one, and the quoting rules of Exec then turn backslash-dollar into a plain dollar.
    // %u is where the callback address goes.
    EXPECT_NE(text.find("Exec=\"" + (dir / "with space\\\\$/orvello").string() + "\" %u"), std::string::npos) << text;
    auto associations = brindle::files::readFile(dir / "config/mimeapps.list").value_or("");
    EXPECT_NE(associations.find("x-scheme-handler/orvello-auth=net.orvello.Orvello.desktop"), std::string::npos)
        << associations;
}

TEST(UrlHandlerTest, TheEntryAndTheDefaultAreWrittenOnlyWhenMissingOrPointingElsewhere) {
    testsupport::TempDir dir;
    Environment data("XDG_DATA_HOME", (dir / "data").string());
    Environment config("XDG_CONFIG_HOME", (dir / "config").string());
    auto entry = dir / "data/applications/net.orvello.Orvello.desktop";
    auto associations = dir / "config/mimeapps.list";
    // A file written again is a new file (both are replaced by renaming).
    auto inode = [](const fs::path& path) {
        // Gives 0 for a missing file, which is why the first install is checked against 0 before
        // the inodes are compared.
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    auto install = [&](const fs::path& program) {
        std::ofstream(program) << "#!/bin/sh\n";
        return shell("bash " ORVELLO_SOURCE_DIR "/scripts/install-url-handler.sh '" + program.string() + "'");
    };
    auto defaultHandler = [&] {
        auto text = brindle::files::readFile(associations).value_or("");
        auto at = text.find("x-scheme-handler/orvello-auth=");
        // If the line is the last one and has no newline, the length becomes huge and substr stops
        // at the end of the text.
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };

    ASSERT_EQ(install(dir / "first"), 0);
    auto entryBefore = inode(entry), associationsBefore = inode(associations);
    ASSERT_NE(entryBefore, 0u);
    ASSERT_NE(associationsBefore, 0u);
    ASSERT_EQ(install(dir / "first"), 0);
    EXPECT_EQ(inode(entry), entryBefore) << "the same program: the entry is left alone";
    EXPECT_EQ(inode(associations), associationsBefore) << "already the default: the associations are left alone";

    // Only the entry holds the program's path. The associations name the entry's file, which stays
    // the same, so they need no rewrite.
    ASSERT_EQ(install(dir / "second"), 0);
    EXPECT_NE(inode(entry), entryBefore) << "another program: the entry is written again";
    EXPECT_NE(brindle::files::readFile(entry).value_or("").find("Exec=\"" + (dir / "second").string() + "\" %u"),
              std::string::npos);
    EXPECT_EQ(inode(associations), associationsBefore);

    // xdg-mime writes to the same redirected mimeapps.list; the next line makes sure the other
    // default really took hold before the install has to replace it.
    ASSERT_EQ(shell("xdg-mime default other.desktop x-scheme-handler/orvello-auth"), 0);
    ASSERT_EQ(defaultHandler(), "x-scheme-handler/orvello-auth=other.desktop");
    // Taken afresh, because installing the second program replaced the entry and the earlier inode
    // no longer applies.
    entryBefore = inode(entry);
    ASSERT_EQ(install(dir / "second"), 0);
    EXPECT_EQ(defaultHandler(), "x-scheme-handler/orvello-auth=net.orvello.Orvello.desktop")
        << "another default handler is replaced";
    EXPECT_EQ(inode(entry), entryBefore);
}

}  // namespace
