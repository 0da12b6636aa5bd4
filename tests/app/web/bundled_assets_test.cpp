/*
 * Asks BundledAssets for URLs over a small folder tree built anew for each test, and compares
 * status, body, headers and failure text. The tree holds one file for each content type, along
 * with a sibling folder, an outside file and links leading in and out, so a path that leaves the
 * root would find something real to serve. Refusals come in two kinds, one for an address that is
 * not the application's own and one for a path that yields no file. Further tests cover the size
 * limit, changed files, a linked root and the containment check by itself.
 */
#include "app/web/bundled_assets.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace {

using orvello::BundledAssets;
namespace fs = std::filesystem;

// Replaces an existing file, which the test of changed files relies on. The stream is a temporary,
// so the data is written and the file closed before the function returns.
void write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Compared as a whole, so a changed order or space counts as a difference. Each piece but the last
// ends in a space because the compiler joins them without one.
const std::string kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob: http://127.0.0.1:18788; connect-src 'self' http://127.0.0.1:18788; worker-src blob:; "
    "object-src 'none'; base-uri 'none'; frame-src 'none'";

class BundledAssetsTest : public ::testing::Test {
protected:
    // Nearly every file has content of its own, so the body shows which one was served.
    void SetUp() override {
        write(dir / "Web/index.html", "<p>main</p>");
        write(dir / "Web/menu/index.html", "<p>menu</p>");
        write(dir / "Web/app.js", "1;");
        write(dir / "Web/app.css", "p{}");
        write(dir / "Web/data.json", "{}");
        write(dir / "Web/a.png", "P");
        write(dir / "Web/a.jpg", "J");
        write(dir / "Web/a.webp", "W");
        write(dir / "Web/a.svg", "S");
        write(dir / "Web/a.woff2", "F");
        write(dir / "Web/PAGE.HTML", "caps");
        write(dir / "Web/old.htm", "htm");
        write(dir / "Web/a.jpeg", "jpeg");
        write(dir / "Web/noext", "n");
        // The name begins with that of the root. A check that only compared the start of the path
        // as text would take this folder for a part of `Web`.
        write(dir / "Web2/secret.txt", "sibling");
        write(dir / "secret.txt", "outside");
        // One link leads out of the root and the other stays inside, so links are judged by where
        // they end and not refused as such.
        fs::create_symlink(dir / "secret.txt", dir / "Web/out.txt");
        fs::create_symlink(dir / "Web/app.js", dir / "Web/in.js");
    }
    testsupport::TempDir dir;
};

// The type follows the exact extension: `.html` is known, but `.HTML`, `.htm` and `.jpeg` are
// served as plain bytes. The policy goes with the HTML type, so those do not get it either.
TEST_F(BundledAssetsTest, ServesEachFileWithItsTypeNosniffAndThePolicyOnHtmlOnly) {
    BundledAssets assets(dir / "Web");
    struct Case {
        std::string url;
        std::string body;
        std::string type;
        bool policy;
    };
    for (const Case& c : std::vector<Case>{
             {"orvello://app/", "<p>main</p>", "text/html", true},
             {"orvello://app/index.html?tab=1#top", "<p>main</p>", "text/html", true},
             {"orvello://app/menu/index.html", "<p>menu</p>", "text/html", true},
             {"orvello://app/app.js", "1;", "text/javascript", false},
             {"orvello://app/app.css", "p{}", "text/css", false},
             {"orvello://app/data.json", "{}", "application/json", false},
             {"orvello://app/a.png", "P", "image/png", false},
             {"orvello://app/a.jpg", "J", "image/jpeg", false},
             {"orvello://app/a.webp", "W", "image/webp", false},
             {"orvello://app/a.svg", "S", "image/svg+xml", false},
             {"orvello://app/a.woff2", "F", "font/woff2", false},
             {"orvello://app/PAGE.HTML", "caps", "application/octet-stream", false},
             {"orvello://app/old.htm", "htm", "application/octet-stream", false},
             {"orvello://app/a.jpeg", "jpeg", "application/octet-stream", false},
             {"orvello://app/noext", "n", "application/octet-stream", false},
             {"orvello://app/in.js", "1;", "text/javascript", false},
         }) {
        SCOPED_TRACE(c.url);
        auto answer = assets.answer(c.url);
        // The message after `<<` is evaluated only when the check fails, so the missing text is
        // not read on success.
        ASSERT_FALSE(answer.failure) << *answer.failure;
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, c.body);
        // Compared as an ordered list, so an extra header or another order fails as well.
        std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", c.type},
                                                                    {"Content-Length", std::to_string(c.body.size())},
                                                                    {"X-Content-Type-Options", "nosniff"}};
        if (c.policy) headers.emplace_back("Content-Security-Policy", kPolicy);
        EXPECT_EQ(answer.headers, headers);
    }
}

// The scheme, the host, the form of the address and an encoded zero byte are judged first and give
// "Invalid". Whatever passes but leads to no file inside the root gives "not found", which does
// not reveal whether something exists outside.
TEST_F(BundledAssetsTest, RefusesForeignAddressesAsInvalidAndEscapesAsNotFound) {
    BundledAssets assets(dir / "Web");
    struct Case {
        std::string url;
        std::string sentence;
    };
    // Encoded dots and slashes count as real ones: `%2e%2e%2fWeb2%2fsecret.txt` stands for
    // `../Web2/secret.txt`. Only the top address with its slash falls back to an index page;
    // `menu/` does not. The last case appends an absolute path, which would replace the root if
    // the two were simply joined as filesystem paths.
    for (const Case& c : std::vector<Case>{
             {"orvello://other/index.html", "Invalid bundled resource."},
             {"quarrow://app/index.html", "Invalid bundled resource."},
             {"https://app/index.html", "Invalid bundled resource."},
             {"orvello:index.html", "Invalid bundled resource."},
             {"not a url", "Invalid bundled resource."},
             {"orvello://app/index.html%00.png", "Invalid bundled resource."},
             {"orvello://app", "Bundled resource not found."},
             {"orvello://app/menu/", "Bundled resource not found."},
             {"orvello://app/menu", "Bundled resource not found."},
             {"orvello://app/missing.html", "Bundled resource not found."},
             {"orvello://app/../secret.txt", "Bundled resource not found."},
             {"orvello://app/%2e%2e/secret.txt", "Bundled resource not found."},
             {"orvello://app/menu/%2E%2E/%2e%2e/secret.txt", "Bundled resource not found."},
             {"orvello://app/%2e%2e%2fWeb2%2fsecret.txt", "Bundled resource not found."},
             {"orvello://app/../Web2/secret.txt", "Bundled resource not found."},
             {"orvello://app/out.txt", "Bundled resource not found."},
             {"orvello://app/" + (dir / "secret.txt").string(), "Bundled resource not found."},
         }) {
        SCOPED_TRACE(c.url);
        auto answer = assets.answer(c.url);
        ASSERT_TRUE(answer.failure);
        EXPECT_EQ(*answer.failure, c.sentence);
        // A refusal carries no headers, so nothing describes a file that was not served.
        EXPECT_TRUE(answer.headers.empty());
    }
}

TEST_F(BundledAssetsTest, ServesFilesBelowSixteenMebibytesOnly) {
    BundledAssets assets(dir / "Web");
    // Grows an empty file to the wanted size, so no large buffer has to be written. The added
    // bytes read as zeros.
    auto sized = [&](const std::string& name, std::uintmax_t size) {
        std::ofstream(dir / "Web" / name).close();
        fs::resize_file(dir / "Web" / name, size);
    };
    // 16 MiB is 16 × 1024 × 1024 = 16,777,216 bytes. One byte less is served, and exactly that
    // size is refused.
    sized("big.bin", 16'777'215);
    sized("huge.bin", 16'777'216);
    auto big = assets.answer("orvello://app/big.bin");
    ASSERT_FALSE(big.failure);
    EXPECT_EQ(big.body.size(), 16'777'215u);
    EXPECT_EQ(*big.header("Content-Length"), "16777215");
    EXPECT_EQ(assets.answer("orvello://app/huge.bin").failure, "Bundled resource not found.");
}

// The same object answers both times, so contents kept from the first request would show. Both
// versions are two bytes long, so a change in size could not give the edit away.
TEST_F(BundledAssetsTest, ServesAFileChangedOnDiskAfresh) {
    BundledAssets assets(dir / "Web");
    EXPECT_EQ(assets.answer("orvello://app/app.js").body, "1;");
    write(dir / "Web/app.js", "2;");
    EXPECT_EQ(assets.answer("orvello://app/app.js").body, "2;");
}

// The root is itself a link here. Files are compared with its resolved target, since comparing
// with the link's own path would make every file look as if it were outside.
TEST_F(BundledAssetsTest, ResolvesALinkedRootOnceAndStillConfinesToIt) {
    fs::create_symlink(dir / "Web", dir / "Resources");
    BundledAssets assets(dir / "Resources");
    // The expected path is resolved too, because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(assets.root(), fs::canonical(dir / "Web"));
    EXPECT_EQ(assets.answer("orvello://app/").body, "<p>main</p>");
    EXPECT_EQ(assets.answer("orvello://app/out.txt").failure, "Bundled resource not found.");
}

// Tests the check without any URL. `Web/menu/../../secret.txt` starts inside but climbs two levels
// to the outside file, and the folder itself does not count as being inside itself.
TEST_F(BundledAssetsTest, ContainmentAcceptsInsideAndRefusesClimbingSiblingsAndTheFolderItself) {
    struct Case {
        fs::path candidate;
        bool contained;
    };
    for (const Case& c : std::vector<Case>{
             {dir / "Web/index.html", true},
             {dir / "Web/menu/index.html", true},
             {dir / "Web/in.js", true},
             {dir / "Web", false},
             {dir / "Web/menu/../../secret.txt", false},
             {dir / "Web2/secret.txt", false},
             {dir / "Web/out.txt", false},
         }) {
        SCOPED_TRACE(c.candidate.string());
        EXPECT_EQ(BundledAssets::contained(c.candidate, dir / "Web"), c.contained);
    }
}

}  // namespace
