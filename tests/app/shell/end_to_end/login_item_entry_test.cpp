// The autostart entry as the desktop's own checker reads it.
#include <gtest/gtest.h>

#include "app/shell/login_item.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// Toggles a real autostart entry on for a plain and for an awkward program path and runs
// desktop-file-validate on the file, which must exit with 0 and print nothing.
TEST(LoginItemEntryTest, TheWrittenEntryPassesDesktopFileValidateForAwkwardPaths) {
    testsupport::TempDir dir;
    for (const std::string& executable : {std::string("/opt/orvello/bin/orvello"),
                                          std::string("/home/a user/Apps/Orvello \"beta\"/$HOME`x`\\%u/orvello")}) {
        orvello::LoginItem item(dir / "autostart", "net.orvello.Orvello", executable);
        ASSERT_EQ(item.toggle(), true) << executable;
        auto result = testsupport::runProcess({"/usr/bin/env", "desktop-file-validate", item.entryFile().string()});
        EXPECT_EQ(result.exitCode, 0) << executable << "\n" << result.out << result.err;
        EXPECT_EQ(result.out + result.err, "") << executable;
        // Both paths use the same entry file, so it is toggled off again and the next path's first
        // toggle finds no entry.
        ASSERT_EQ(item.toggle(), false);
    }
}

}  // namespace
