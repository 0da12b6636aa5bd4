// The desktop side of the browser sign-in: the page is opened with xdg-open,
// and the user's "orvello-auth:" handler entry is installed and valid.
#include <gtest/gtest.h>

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
    Environment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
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
    const std::string page = "https://127.0.0.1:1/desktop/connect?challenge=a&name=My%20Mac";
    ASSERT_TRUE(opener.open(page));
    // The child runs on its own: wait (generously) for what it wrote.
    boost::asio::io_context idle;
    ASSERT_TRUE(testsupport::runUntil(idle, [&] {
        if (brindle::files::readFile(seen).value_or("").size() > 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    })) << "xdg-open was not run";
    EXPECT_EQ(brindle::files::readFile(seen), "1|" + page);

    // Only web addresses are handed over; nothing is started for the others.
    fs::remove(seen);
    for (const char* other : {"file:///etc/passwd", "orvello-auth://desktop/callback", "-x https://a"})
        EXPECT_FALSE(opener.open(other)) << other;
    EXPECT_FALSE(fs::exists(seen));
}

TEST(UrlHandlerTest, TheInstalledEntryIsValidAndTheDefaultForTheScheme) {
    testsupport::TempDir dir;
    Environment data("XDG_DATA_HOME", (dir / "data").string());
    Environment config("XDG_CONFIG_HOME", (dir / "config").string());
    auto program = dir / "with space$";
    fs::create_directory(program);
    program /= "orvello";
    std::ofstream(program) << "#!/bin/sh\n";
    ASSERT_EQ(shell("bash " ORVELLO_SOURCE_DIR "/scripts/install-url-handler.sh '" + program.string() + "'"), 0);
    auto entry = dir / "data/applications/net.orvello.Orvello.desktop";
    EXPECT_EQ(shell("desktop-file-validate '" + entry.string() + "'"), 0);
    auto text = brindle::files::readFile(entry).value_or("");
    EXPECT_NE(text.find("MimeType=x-scheme-handler/orvello-auth;"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"" + (dir / "with space\\\\$/orvello").string() + "\" %u"), std::string::npos) << text;
    auto associations = brindle::files::readFile(dir / "config/mimeapps.list").value_or("");
    EXPECT_NE(associations.find("x-scheme-handler/orvello-auth=net.orvello.Orvello.desktop"), std::string::npos)
        << associations;
}

}  // namespace
