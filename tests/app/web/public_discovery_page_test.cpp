/*
 * Checks the public discovery page from its catalogue file to its navigation. A catalogue is read
 * from the resources directory, build() turns it and the chosen ids into one HTML document, and
 * the resulting page then decides what its web view may load and tells when the main frame has
 * moved away. Failures arrive as HomeError with a fixed sentence, so the helpers compare sentences
 * and use "" for success. The hostile text cases follow catalogue strings into the script element
 * and parse them back out.
 */
#include "app/web/public_discovery_page.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/storage/home_error.h"
#include "tests/support/test_support.h"
#include "vault/common/vault_identity.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using orvello::DiscoveryAction;
using orvello::DiscoveryDecision;
using orvello::PublicDiscoveryPage;

// The source address is derived from the id, so entries with different ids have different sources.
// Calling it twice with one id gives equal entries, which is how the duplicate cases are made.
Json entry(const std::string& id, const std::string& videoId = "abcdefghijk") {
    return Json{{"id", id},
                {"name", "Camera " + id},
                {"location", "Somewhere"},
                {"operator", "Operator"},
                {"sourceUrl", "https://operator.example/" + id},
                {"videoId", videoId}};
}

orvello::DiscoverySettings settings() { return {.embedOrigin = "https://embed.example", .applicationId = "net.X.Y"}; }

// The sentence build() fails with, or "" when it builds.
std::string failureOf(const Json& catalogue, const std::vector<std::string>& ids) {
    // Only HomeError is turned into a sentence. Another exception leaves the helper and fails the
    // test, so it cannot pass for a refusal.
    try {
        PublicDiscoveryPage::build(catalogue, ids, settings());
        return "";
    } catch (const orvello::HomeError& error) {
        return error.what();
    }
}

// The text of the page's script element.
std::string scriptOf(const std::string& document) {
    // Searches from the first opening tag to the last closing one. A closing tag smuggled in by
    // catalogue text would therefore lie inside the returned script, where a search for '<' finds
    // it. The 8 is the length of "<script>".
    auto start = document.find("<script>");
    auto end = document.rfind("</script>");
    EXPECT_NE(start, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    return document.substr(start + 8, end - start - 8);
}

// Only '<' changes; '>', quotes, the U+2028 character and other non-ASCII bytes pass through as
// they are. Inside a JSON string the escape still reads back as '<', so the data keeps its
// meaning.
TEST(ScriptSafe, WritesEveryLessThanSignAsAnEscape) {
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"plain \"text\" > 1", "plain \"text\" > 1"},
             {"</script>", "\\u003c/script>"},
             {"<!--<<", "\\u003c!--\\u003c\\u003c"},
             {"\xE2\x80\xA8<\xC3\xA9", "\xE2\x80\xA8\\u003c\xC3\xA9"},
         }) {
        EXPECT_EQ(orvello::scriptSafe(in), out) << in;
    }
}

TEST(DiscoveryCatalogue, IsReadWithinItsLimitsOrRefusedWithASentence) {
    testsupport::TempDir dir;
    auto file = orvello::discoveryCatalogueFile(dir.path());
    fs::create_directories(file.parent_path());
    auto failure = [&](const std::optional<fs::path>& resources) -> std::string {
        try {
            orvello::readDiscoveryCatalogue(resources);
            return "";
        } catch (const orvello::HomeError& error) {
            return error.what();
        }
    };
    // No resources directory gives one sentence; a directory without the file, or with a folder in
    // its place, gives another.
    EXPECT_EQ(failure(std::nullopt), orvello::kCatalogueUnavailable);
    EXPECT_EQ(failure(dir.path()), orvello::kCatalogueUnreadable);
    fs::create_directory(file);
    EXPECT_EQ(failure(dir.path()), orvello::kCatalogueUnreadable);
    // The folder must go before the cases below can write a file at the same path.
    fs::remove(file);

    // Well-formed JSON nested 65 deep, so the depth alone makes it invalid. The outer array holds
    // an array, which would otherwise earn the "unavailable" sentence, so the depth is judged
    // before the shape.
    std::string deep = std::string(65, '[') + std::string(65, ']');
    std::string list = "[" + entry("a").dump() + "]";
    // An array padded with spaces to exactly `size` bytes.
    auto padded = [&](std::size_t size) { return list + std::string(size - list.size(), ' '); };
    struct Case {
        std::string text;
        std::string sentence;
    };
    // The three sentences mark three stages: too many bytes is unreadable, text that does not
    // parse is invalid, and JSON that is not an array of objects is unavailable. The size limit
    // itself is still accepted, and padding counts towards it. An empty array passes here, though
    // an empty file does not.
    for (const Case& c : std::vector<Case>{
             {list, ""},
             {"[]", ""},
             {padded(orvello::kCatalogueSizeLimit), ""},
             {padded(orvello::kCatalogueSizeLimit + 1), orvello::kCatalogueUnreadable},
             {"[{\"id\": \"a\",}]", orvello::kCatalogueInvalid},
             {"", orvello::kCatalogueInvalid},
             {"[\"\xff\"]", orvello::kCatalogueInvalid},
             {deep, orvello::kCatalogueInvalid},
             {"{\"id\": \"a\"}", orvello::kCatalogueUnavailable},
             {"[{\"id\": \"a\"}, 3]", orvello::kCatalogueUnavailable},
             {"[[]]", orvello::kCatalogueUnavailable},
         }) {
        // Cut to 40 characters because the padded cases are as long as the size limit.
        SCOPED_TRACE(c.text.substr(0, 40));
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before it is read. Truncation matters too, as a short case may follow a very long
        // one.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(failure(dir.path()), c.sentence);
    }
    // The last case left a refused catalogue in the file, so the good one is written again before
    // its content is compared.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << list;
    EXPECT_EQ(orvello::readDiscoveryCatalogue(dir.path()), Json::array({entry("a")}));
}

TEST(DiscoveryPage, AcceptsOneToFourDistinctIdsThatEachNameOneEntry) {
    // The last two entries have no text id, one lacking it and one holding a number. Both count as
    // "", which makes the empty id ambiguous in this catalogue.
    Json catalogue = Json::array({entry("a"), entry("b"), entry("c"), entry("d"), entry("e"), entry("twice"),
                                  entry("twice"), Json{{"name", "no id"}}, Json{{"id", 7}}});
    struct Case {
        std::vector<std::string> ids;
        std::string sentence;
    };
    // A bad number of ids or a repeated id is refused with one sentence, and an id that does not
    // name exactly one entry with another. Order is free, as "d", "a", "c", "b" shows, but case is
    // not: "A" does not find "a".
    for (const Case& c : std::vector<Case>{
             {{"a"}, ""},
             {{"d", "a", "c", "b"}, ""},
             {{}, orvello::kCatalogueUnavailable},
             {{"a", "b", "c", "d", "e"}, orvello::kCatalogueUnavailable},
             {{"a", "a"}, orvello::kCatalogueUnavailable},
             {{"missing"}, orvello::kChooseFromCatalogue},
             {{"A"}, orvello::kChooseFromCatalogue},
             {{"twice"}, orvello::kChooseFromCatalogue},
             // Two holders of one id do not stand in for a missing one.
             {{"twice", "missing"}, orvello::kChooseFromCatalogue},
             // Two entries without a text id both count as "".
             {{""}, orvello::kChooseFromCatalogue},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.ids));
        EXPECT_EQ(failureOf(catalogue, c.ids), c.sentence);
    }
    // With a single entry lacking an id, "" names exactly one entry, so the same empty id that was
    // refused above now builds.
    EXPECT_EQ(failureOf(Json::array({Json{{"name", "no id"}}}), {""}), "");
    EXPECT_EQ(failureOf(Json::object(), {"a"}), orvello::kCatalogueUnavailable);
}

TEST(DiscoveryPage, ListsTheSourcesOfTheWholeCatalogue) {
    Json other = entry("b");
    other["sourceUrl"] = 5;
    // Only "a" is chosen below, yet "c" must be listed as well. The numeric source of "b" is left
    // out without failing the build, and the last entry counts although it has no id.
    Json catalogue = Json::array({entry("a"), other, entry("c"), Json{{"sourceUrl", "https://x.example/"}}});
    auto page = PublicDiscoveryPage::build(catalogue, {"a"}, settings());
    EXPECT_EQ(page.sources(), (std::set<std::string>{"https://operator.example/a", "https://operator.example/c",
                                                     "https://x.example/"}));
    EXPECT_EQ(page.base(), "https://net.x.y/");
    // The base address is a host name as the web view writes it.
    EXPECT_EQ(orvello::discoveryBase("net.orvello.Orvello"), "https://net.orvello.orvello/");
    // Empty settings make the base address come from the application's own vault identity.
    EXPECT_EQ(PublicDiscoveryPage::build(catalogue, {"a"}, {}).base(),
              orvello::discoveryBase(vaultipc::VaultIdentity::application()));
}

TEST(DiscoveryPage, IsOneInlineDocumentWithItsOwnPolicyAndTexts) {
    auto page = PublicDiscoveryPage::build(Json::array({entry("a")}), {"a"}, settings());
    const std::string& html = page.document();
    // The opening is compared as one unbroken text, so a change to the policy or its order fails
    // here. The policy starts from 'none' and lets frames load from the embed origin in the
    // settings.
    EXPECT_TRUE(
        html.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                         "<meta name=\"referrer\" content=\"strict-origin-when-cross-origin\">"
                         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                         "script-src 'unsafe-inline'; style-src 'unsafe-inline'; frame-src "
                         "https://embed.example; base-uri 'none'; form-action 'none'\">"
                         "<title>Orvello — Discovery</title><style>*{box-sizing:border-box}"))
        << html.substr(0, 600);
    // Each fragment is looked for separately, so their order is not checked. The last one shows
    // the embed address being made from the configured origin with "/embed/" added.
    for (const char* text : {
             "body{margin:0;background:#18181b;color:#f5f5f7;font:14px -apple-system,BlinkMacSystemFont,sans-serif}",
             "iframe{display:block;width:100%;height:clamp(200px,30dvh,340px);min-height:200px;border:0;"
             "background:black}",
             "@media (max-width:960px){main{grid-template-columns:1fr}iframe{height:340px}}</style></head>",
             "<h1>A window into the world.</h1>",
             "<p>Operator-published broadcasts · press Play on each view · availability varies</p>",
             "<button id=\"next\">Randomise views</button>",
             "<main id=\"views\"></main><footer>Public broadcasts use their operators’ players. Recording is "
             "available for your own enrolled cameras in Orvello.</footer><script>const catalogue=[{",
             ";let selected=[\"a\"];const embed=\"https://embed.example/embed/\";",
         }) {
        EXPECT_NE(html.find(text), std::string::npos) << text;
    }
    EXPECT_TRUE(html.ends_with("</script></body></html>"));
}

TEST(DiscoveryPage, NoCatalogueTextOrChosenIdCanEndTheScript) {
    // The id is hostile as well as the texts because it reaches the script twice, in the catalogue
    // and in the list of chosen ids.
    Json hostile = entry("</script><script>alert(1)</script>");
    hostile["name"] = "<!-- </script> <b>bold</b>";
    hostile["location"] = "</SCRIPT >";
    Json catalogue = Json::array({hostile, entry("b")});
    auto page = PublicDiscoveryPage::build(catalogue, {"</script><script>alert(1)</script>", "b"}, settings());
    std::string script = scriptOf(page.document());
    // Without a '<' the script can hold neither a closing tag in whatever case or spacing nor a
    // comment opening, so one search covers all three hostile forms.
    EXPECT_EQ(script.find('<'), std::string::npos) << script;
    // What the script holds reads back as the catalogue and the ids unchanged.
    auto catalogueStart = script.find("const catalogue=") + 16;
    // These searches take the first match, so the test's own catalogue must not contain the
    // markers. The offsets 16 and 14 are the lengths of "const catalogue=" and ";let selected=".
    auto selectedStart = script.find(";let selected=");
    auto selectedEnd = script.find(";const embed=");
    EXPECT_EQ(Json::parse(script.substr(catalogueStart, selectedStart - catalogueStart)), catalogue);
    EXPECT_EQ(Json::parse(script.substr(selectedStart + 14, selectedEnd - selectedStart - 14)),
              Json::array({"</script><script>alert(1)</script>", "b"}));
}

TEST(DiscoveryNavigation, AllowsThePagePlayersAndBlankAndHandsOnlyListedSourcesToTheBrowser) {
    auto page = PublicDiscoveryPage::build(Json::array({entry("a"), entry("b")}), {"a"}, settings());
    // Entry "b" is in the catalogue but not among the chosen ids, so the cases also show that its
    // source may be opened all the same.
    const std::string source = "https://operator.example/b";
    DiscoveryDecision allow{.allow = true};
    DiscoveryDecision cancel{};
    DiscoveryDecision openSource{.allow = false, .openInBrowser = source};
    struct Case {
        DiscoveryAction action;
        DiscoveryDecision decision;
    };
    // A listed source leaves for the browser only when a link was activated, and the address must
    // match exactly: with "/" added it is an ordinary https address and loads in place. Without a
    // link the source itself loads in place too. A new window is cancelled even for the page's own
    // address, unless a link to a listed source asked for it.
    for (const Case& c : std::vector<Case>{
             {{.url = std::nullopt}, cancel},
             {{.url = std::nullopt, .linkActivation = true}, cancel},
             {{.url = "https://net.x.y/"}, allow},
             {{.url = "about:blank"}, allow},
             {{.url = "https://embed.example/embed/abcdefghijk?autoplay=0"}, allow},
             {{.url = "https://anything.example/player.js"}, allow},
             {{.url = "http://embed.example/embed/abcdefghijk"}, cancel},
             {{.url = "javascript:alert(1)"}, cancel},
             {{.url = "data:text/html,hi"}, cancel},
             {{.url = "file:///etc/passwd"}, cancel},
             {{.url = "orvello://app/index.html"}, cancel},
             {{.url = "not a url"}, cancel},
             {{.url = source, .linkActivation = true}, openSource},
             {{.url = source, .newWindow = true, .linkActivation = true}, openSource},
             {{.url = source + "/", .linkActivation = true}, allow},
             {{.url = "http://operator.example/b", .linkActivation = true}, cancel},
             {{.url = source}, allow},
             {{.url = "https://elsewhere.example/", .newWindow = true}, cancel},
             {{.url = "https://net.x.y/", .newWindow = true}, cancel},
             {{.url = "about:blank", .newWindow = true}, cancel},
         }) {
        SCOPED_TRACE(c.action.url.value_or("(none)") + (c.action.newWindow ? " new window" : "") +
                     (c.action.linkActivation ? " link" : ""));
        EXPECT_EQ(page.decide(c.action), c.decision);
    }
}

// Being allowed to load is not the same as staying: decide() lets an https player through, but the
// same address committed in the main frame means the page is gone. The comparison is exact, so
// another path on the page's own host has left as well, while an empty address has not.
TEST(DiscoveryNavigation, AMainFrameElsewhereThanThePageOrBlankHasLeftIt) {
    auto page = PublicDiscoveryPage::build(Json::array({entry("a")}), {"a"}, settings());
    for (const auto& [committed, left] : std::vector<std::pair<std::string, bool>>{
             {"", false},
             {"https://net.x.y/", false},
             {"about:blank", false},
             {"https://net.x.y/other", true},
             {"https://embed.example/embed/abcdefghijk", true},
             {"https://operator.example/a", true},
         }) {
        EXPECT_EQ(page.leftPage(committed), left) << committed;
    }
}

}  // namespace
