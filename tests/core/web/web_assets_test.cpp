/*
 * Checks how the scheme handler maps URLs to files below one root, how values and calls are
 * written as script text, and how containedIn() decides that a path lies below a folder. The
 * handler tests share a fixture that builds a small tree for each test, with readable files placed
 * outside the root so that a wrong answer would have something to deliver. Tables of cases carry
 * most of the checks, and the trace names the case that failed.
 */
#include "core/web/web_assets.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace {

using brindle::AssetSchemeHandler;
using brindle::Json;
namespace WebJSON = brindle::WebJSON;
namespace fs = std::filesystem;

// Creates the missing parent folders first, since an ofstream does not create them. The temporary
// stream is closed at the end of its statement, so the data is on hand for the next step.
void write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

class AssetSchemeHandlerTest : public ::testing::Test {
protected:
    // "Web" is the root that is served. "Web2" is a sibling whose name begins with the same
    // letters, which would slip past a plain text comparison of prefixes. Of the two links inside
    // the root, one leads out of it and one stays within.
    void SetUp() override {
        write(dir / "Web/index.html", "<p>index</p>");
        write(dir / "Web/style.CSS", "p{}");
        write(dir / "Web/img.png", "PNG");
        write(dir / "Web/data.json", "{}");
        write(dir / "Web/app.map", "{}");
        write(dir / "Web/pic.svg", "<svg/>");
        write(dir / "Web/lib.mjs", "export{}");
        write(dir / "Web/font.woff2", "F");
        write(dir / "Web/notes.xyz", "?");
        write(dir / "Web/sub/page.html", "sub");
        write(dir / "Web2/secret.txt", "sibling");
        write(dir / "secret.txt", "outside");
        fs::create_symlink(dir / "secret.txt", dir / "Web/out-link.txt");
        fs::create_symlink(dir / "Web/img.png", dir / "Web/in-link.png");
    }
    testsupport::TempDir dir;
};

TEST_F(AssetSchemeHandlerTest, ServesFilesOfTheRootWithTheirMediaTypeUnderAnyHost) {
    AssetSchemeHandler handler(dir / "Web");
    struct Case {
        std::string url;
        std::string type;
        std::string body;
    };
    // An empty path means the index page, the host plays no part, and the query and fragment are
    // cut off before the file is looked up. "style.CSS" shows that the extension is matched
    // without regard to case, and an unknown extension falls back to application/octet-stream.
    for (const Case& c : std::vector<Case>{
             {"quarrow://app/", "text/html; charset=utf-8", "<p>index</p>"},
             {"quarrow://app", "text/html; charset=utf-8", "<p>index</p>"},
             {"quarrow://elsewhere/index.html", "text/html; charset=utf-8", "<p>index</p>"},
             {"quarrow://app/index.html?x=1#top", "text/html; charset=utf-8", "<p>index</p>"},
             {"quarrow://app/style.CSS", "text/css; charset=utf-8", "p{}"},
             {"quarrow://app/img.png", "image/png", "PNG"},
             {"quarrow://app/data.json", "application/json; charset=utf-8", "{}"},
             {"quarrow://app/app.map", "application/json; charset=utf-8", "{}"},
             {"quarrow://app/pic.svg", "image/svg+xml", "<svg/>"},
             {"quarrow://app/lib.mjs", "text/javascript; charset=utf-8", "export{}"},
             {"quarrow://app/font.woff2", "font/woff2", "F"},
             {"quarrow://app/notes.xyz", "application/octet-stream", "?"},
             {"quarrow://app/sub/page.html", "text/html; charset=utf-8", "sub"},
             {"quarrow://app/in-link.png", "image/png", "PNG"},
         }) {
        SCOPED_TRACE(c.url);
        auto answer = handler.answer(c.url);
        // The assertion leaves the test here if there is no answer, because the lines below
        // dereference it.
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, c.body);
        // The whole list is compared, so an extra header or a changed order fails too.
        EXPECT_EQ(answer->headers,
                  (std::vector<std::pair<std::string, std::string>>{{"Content-Type", c.type},
                                                                    {"Content-Length", std::to_string(c.body.size())},
                                                                    {"Cache-Control", "no-cache"}}));
    }
}

TEST_F(AssetSchemeHandlerTest, AnswersNotFoundForEverythingOutsideTheRootOrUnreadable) {
    AssetSchemeHandler handler(dir / "Web");
    // %2e is "." and %2f is "/", so these climb out of the root only after decoding. The other
    // cases are the link leading out, a missing file, a folder with and without its slash, a NUL
    // byte inside the name, and an absolute path placed after the host.
    for (const std::string& url : std::vector<std::string>{
             "quarrow://app/../secret.txt",
             "quarrow://app/%2e%2e/secret.txt",
             "quarrow://app/sub/%2E%2E/%2e%2e/secret.txt",
             "quarrow://app/../Web2/secret.txt",
             "quarrow://app/%2e%2e%2fWeb2%2fsecret.txt",
             "quarrow://app/out-link.txt",
             "quarrow://app/missing.html",
             "quarrow://app/sub",
             "quarrow://app/sub/",
             "quarrow://app/index.html%00.png",
             "quarrow://app/" + (dir / "secret.txt").string(),
         }) {
        SCOPED_TRACE(url);
        auto answer = handler.answer(url);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 404);
        EXPECT_TRUE(answer->headers.empty());
        EXPECT_TRUE(answer->body.empty());
        // Not found is a regular answer with a status, so the failure field stays unset.
        EXPECT_FALSE(answer->failure);
    }
}

TEST_F(AssetSchemeHandlerTest, ARootReachedThroughALinkStillServesAndStillConfines) {
    // With the root itself a link, both sides have to be resolved before they are compared:
    // img.png resolves to a path below "Web", which does not lie below the unresolved "WebLink".
    fs::create_symlink(dir / "Web", dir / "WebLink");
    AssetSchemeHandler handler(dir / "WebLink");
    EXPECT_EQ(handler.answer("quarrow://app/img.png")->status, 200);
    EXPECT_EQ(handler.answer("quarrow://app/out-link.txt")->status, 404);
    EXPECT_EQ(handler.answer("quarrow://app/../secret.txt")->status, 404);
}

TEST(AssetSchemeHandlerConstants, NameTheSchemeAndItsFirstPage) {
    EXPECT_STREQ(AssetSchemeHandler::scheme, "quarrow");
    EXPECT_STREQ(AssetSchemeHandler::indexURL, "quarrow://app/index.html");
}

TEST(WebJSONLiteral, WritesEachValueAsAScriptLiteral) {
    struct Case {
        Json value;
        std::string literal;
    };
    // Slashes inside strings are escaped so that "</script>" in a value cannot end the script
    // element around it. Text that is not UTF-8 turns the whole value into null: the array holding
    // a lone 0xC3 becomes null, not an array with null in it.
    for (const Case& c : std::vector<Case>{
             {nullptr, "null"},
             {true, "true"},
             {42, "42"},
             {1.5, "1.5"},
             {"a/b", R"("a\/b")"},
             {"line\nbreak \"quoted\" back\\slash", R"("line\nbreak \"quoted\" back\\slash")"},
             {Json::array({"a/b", 1}), R"(["a/b",1])"},
             {Json{{"k", "</script>"}}, R"({"k":"</script>"})"},
             {std::string("bad \xff byte"), "null"},
             {Json::array({std::string("\xc3")}), "null"},
         }) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(WebJSON::literal(c.value), c.literal);
    }
}

TEST(WebJSONCall, GuardsTheCallOnTheQuarrowObjectAndItsFunction) {
    // Each && stops at the first missing part, so the script does nothing on a page that has not
    // defined the object or the function yet. Arguments are written as literals and joined by
    // commas without spaces.
    EXPECT_EQ(WebJSON::call("update", {}), "window.quarrow && window.quarrow.update && window.quarrow.update();");
    EXPECT_EQ(WebJSON::call("reply", {7, Json{{"ok", true}}, "x/y"}),
              R"(window.quarrow && window.quarrow.reply && window.quarrow.reply(7,{"ok":true},"x\/y");)");
}

TEST(ContainedIn, ComparesResolvedPathsComponentByComponent) {
    testsupport::TempDir dir;
    write(dir / "Web/a/file.txt", "x");
    write(dir / "Web2/file.txt", "x");
    fs::create_symlink(dir / "Web2/file.txt", dir / "Web/away");
    fs::create_symlink(dir / "Web/a/file.txt", dir / "Web/near");
    struct Case {
        fs::path candidate;
        bool contained;
    };
    // A file need not exist to be contained, but the root is not contained in itself, with or
    // without a trailing slash. "Web/a/../../Web2/file.txt" and the link "away" both begin below
    // the root by their text and end in "Web2" once resolved, so they are refused.
    for (const Case& c : std::vector<Case>{
             {dir / "Web/a/file.txt", true},
             {dir / "Web/a/missing.txt", true},
             {dir / "Web/./a/../a/file.txt", true},
             {dir / "Web/near", true},
             {dir / "Web", false},
             {dir / "Web/", false},
             {dir / "Web/a/../../Web2/file.txt", false},
             {dir / "Web2/file.txt", false},
             {dir / "Web/away", false},
         }) {
        SCOPED_TRACE(c.candidate.string());
        EXPECT_EQ(brindle::containedIn(c.candidate, dir / "Web"), c.contained);
    }
}

}  // namespace
