// The public-broadcast page in a real WebKitGTK web view on a headless display
// of its own (tests/support/with-display.sh), over a fixture catalogue. The
// players' origin is a loopback TLS server (certificate errors ignored by the
// test's view); it also serves the outside pages the main frame tries.
#include "app/webkit/public_discovery.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/storage/home_error.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/test_support.h"
#include "tests/support/web_view_driver.h"

namespace {

using brindle::Json;
using orvello::PublicDiscovery;

const std::string kBase = "https://net.orvello.test/";
// Pasted raw into an inline script, this id would close the script and start another that sets
// window.escaped. The first test looks for that variable and counts the page's scripts.
const std::string kHostileId = "</script><script>window.escaped=1</script>";

Json entry(const std::string& id, const std::string& videoId) {
    return Json{{"id", id},
                {"name", "Camera " + id},
                {"location", "Town " + id},
                {"operator", "Operator " + id},
                {"sourceUrl", "https://operator.example/" + id},
                {"videoId", videoId}};
}

// SetUp starts the players' server, open() writes the catalogue and builds the page against that
// server's origin, and the tests then read the page through scripts and the server through its
// recorded requests.
class PublicDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK could not open the headless display";
        // Each path gets the same small page with status 200, so no load fails for want of
        // content. What was asked for is told from the recorded targets, not from the answers.
        server = std::make_unique<fakes::FakeHttpServer>(
            [](const fakes::Received&, fakes::Reply& reply) {
                reply.send(200, "<!doctype html><p>served</p>", {{"Content-Type", "text/html"}});
            },
            fakes::FakeHttpServer::Options{.tls = identity});
        // The port is known only once the server exists, so the origin is put together here. It
        // serves both as the page's embed origin and as the frame source expected in its content
        // policy.
        players = "https://127.0.0.1:" + std::to_string(server->port());
    }
    void TearDown() override {
        // Null when SetUp skipped the test or open() was never called, since TearDown runs in
        // those cases too.
        if (window) gtk_widget_destroy(window);
        discovery.reset();
        // The condition looks only at the clock, so this simply turns the loops for 100 ms and
        // lets work left over from the destroyed widgets run. The deadline is fixed once, when the
        // lambda is made.
        pumpUntil([until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100)] {
            return std::chrono::steady_clock::now() > until;
        });
    }

    bool pumpUntil(const std::function<bool()>& done) { return testsupport::pumpDesktopUntil(io, done); }
    // Usable only after open(), as it reads `discovery`. The body is that of a function, so a
    // value needs `return`, and it comes back as JSON text: a string keeps its quotes, as in
    // "\"complete\"".
    std::string evaluate(const std::string& body) { return testsupport::runPageScript(io, discovery->webView(), body); }

    // The page's own work runs on GTK's loop; this executor stays idle.
    boost::asio::io_context io;

    // Shows the page for `ids` of `catalogue` in a window and waits until it
    // has loaded.
    void open(const Json& catalogue, const std::vector<std::string>& ids) {
        // The catalogue has to be on disk before the page is built, because the constructor checks
        // the ids against it and throws for one it lacks. The temporary stream is closed, and so
        // flushed, at the end of its statement.
        std::filesystem::create_directories(orvello::discoveryCatalogueFile(dir.path()).parent_path());
        std::ofstream(orvello::discoveryCatalogueFile(dir.path()), std::ios::binary) << catalogue.dump();
        // Building the page comes before relaxing its view's certificate checks, since the view
        // does not exist earlier. Both precede the first turn of the loop in this method: under
        // the strict policy the players' self-signed certificate would make their frames fail.
        discovery = std::make_unique<PublicDiscovery>(
            dir.path(), browser, ids,
            orvello::DiscoverySettings{.embedOrigin = players, .applicationId = "net.orvello.Test"});
        // The players' server has a certificate of its own making.
        webkit_website_data_manager_set_tls_errors_policy(
            webkit_web_context_get_website_data_manager(webkit_web_view_get_context(discovery->webView())),
            WEBKIT_TLS_ERRORS_POLICY_IGNORE);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 1240, 850);
        gtk_container_add(GTK_CONTAINER(window), discovery->widget());
        gtk_widget_show_all(window);
        waitForLoad();
    }
    // Asks the view first and the document second, so a script is sent only when the view reports
    // no load under way.
    void waitForLoad() {
        EXPECT_TRUE(pumpUntil([&] { return !webkit_web_view_is_loading(discovery->webView()); }))
            << "the page did not finish loading";
        EXPECT_TRUE(pumpUntil([&] { return evaluate("return document.readyState") == "\"complete\""; }));
    }

    // The served paths, query included.
    std::vector<std::string> served() const {
        // Lists the targets in the order the server recorded them. The list grows over the whole
        // test, so a later step must look for a path no earlier step used.
        std::vector<std::string> targets;
        for (const auto& request : server->requests()) targets.push_back(request.target);
        return targets;
    }

    fakes::TlsIdentity identity = fakes::TlsIdentity::selfSigned();
    std::unique_ptr<fakes::FakeHttpServer> server;
    std::string players;
    testsupport::TempDir dir;
    std::shared_ptr<webfakes::RecordingBrowser> browser = std::make_shared<webfakes::RecordingBrowser>();
    std::unique_ptr<PublicDiscovery> discovery;
    GtkWidget* window = nullptr;
};

TEST_F(PublicDiscoveryTest, TheChosenBroadcastsShowUnderThePagesOwnPolicyAndTexts) {
    // Of the four video ids two are usable. BBBBBBBBB-_ and EEEEEEEEEEE have eleven characters,
    // CCCCCCCCCC has only ten, and DDDDDDDDDD! has eleven but ends in a character that is not
    // accepted. Two cards are therefore expected below.
    Json hostile = entry(kHostileId, "EEEEEEEEEEE");
    hostile["name"] = "Harbour <b>cam</b> </script>";
    open(Json::array(
             {entry("square", "BBBBBBBBB-_"), entry("short", "CCCCCCCCCC"), entry("bad", "DDDDDDDDDD!"), hostile}),
         {"square", "short", "bad", kHostileId});

    // Dumping the address as JSON adds the quotes that the script's answer carries.
    EXPECT_EQ(evaluate("return location.href"), Json(kBase).dump());
    EXPECT_EQ(evaluate("return document.title"), "\"Orvello — Discovery\"");
    // No browser menu over the page.
    auto menu = testsupport::contextMenuAt(io, discovery->webView(), 40, 40);
    EXPECT_FALSE(menu) << "a menu of " << menu->size() << " entries over the page";
    EXPECT_EQ(evaluate("return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content"),
              Json("default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; frame-src " + players +
                   "; base-uri 'none'; form-action 'none'")
                  .dump());
    EXPECT_EQ(
        Json::parse(evaluate("return [document.querySelector('h1').textContent, "
                             "document.querySelector('header p').textContent, "
                             "document.getElementById('next').textContent, "
                             "document.querySelector('footer').textContent]")),
        Json::array({"A window into the world.",
                     "Operator-published broadcasts · press Play on each view · availability varies", "Randomise views",
                     "Public broadcasts use their operators’ players. Recording is available for your own "
                     "enrolled cameras in Orvello."}));
    // Malformed video ids get no card; every text arrives as text.
    Json cards =
        Json::parse(evaluate("return [...document.querySelectorAll('#views article')].map(a => {"
                             " const f = a.querySelector('iframe');"
                             " return [f.getAttribute('src'), f.title, f.allow, f.allowFullscreen, f.referrerPolicy,"
                             "  a.querySelector('.caption h2').textContent, a.querySelector('.caption p').textContent,"
                             "  a.querySelector('.caption a').href, a.querySelector('.caption a').textContent]; })"));
    // The cards follow the order of the chosen ids, with "short" and "bad" left out. Markup in a
    // name comes back from textContent letter for letter, so it was never parsed as elements,
    // while in the link's address the URL parser has turned < and > into %3C and %3E.
    EXPECT_EQ(
        cards,
        Json::array({
            Json::array({players + "/embed/BBBBBBBBB-_?autoplay=0&playsinline=1&rel=0", "Camera square",
                         "encrypted-media; fullscreen; picture-in-picture", true, "strict-origin-when-cross-origin",
                         "Camera square", "Town square · Operator square", "https://operator.example/square",
                         "Visit the official operator"}),
            Json::array({players + "/embed/EEEEEEEEEEE?autoplay=0&playsinline=1&rel=0", "Harbour <b>cam</b> </script>",
                         "encrypted-media; fullscreen; picture-in-picture", true, "strict-origin-when-cross-origin",
                         "Harbour <b>cam</b> </script>", "Town " + kHostileId + " · Operator " + kHostileId,
                         "https://operator.example/%3C/script%3E%3Cscript%3Ewindow.escaped=1%3C/script%3E",
                         "Visit the official operator"}),
        }));
    // The players' frames are allowed to load.
    EXPECT_TRUE(pumpUntil([&] { return served().size() >= 2; })) << "the players were not requested";
    // The two frames load independently, so the order of their requests is not fixed and is sorted
    // away.
    auto targets = served();
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/embed/BBBBBBBBB-_?autoplay=0&playsinline=1&rel=0",
                                                 "/embed/EEEEEEEEEEE?autoplay=0&playsinline=1&rel=0"}));
    // One script and no <b> element mean that the hostile texts added nothing to the document.
    // `selected` still holds four ids although there are two cards: entries with malformed video
    // ids are passed over when cards are drawn, not taken out of the selection.
    EXPECT_EQ(evaluate("return [document.scripts.length, document.querySelectorAll('b').length, "
                       "window.escaped === undefined, selected.length]"),
              "[1,0,true,4]");

    // No bridge, nothing stored beyond the view, no playback without a gesture.
    EXPECT_EQ(evaluate("return [window.webkit?.messageHandlers?.orvello, window.webkit?.messageHandlers?.quarrow]"
                       ".every(h => h === undefined)"),
              "true");
    EXPECT_TRUE(webkit_web_view_is_ephemeral(discovery->webView()));
    EXPECT_TRUE(
        webkit_settings_get_media_playback_requires_user_gesture(webkit_web_view_get_settings(discovery->webView())));

    // The page's policy is enforced: a frame of another origin and any other
    // kind of load are refused.
    EXPECT_EQ(evaluate("const seen = [];"
                       "document.addEventListener('securitypolicyviolation', e => seen.push(e.effectiveDirective));"
                       "const f = document.createElement('iframe'); f.src = 'https://127.0.0.1:10/';"
                       "const i = document.createElement('img'); i.src = 'https://127.0.0.1:9/x.png';"
                       "document.body.append(f, i);"
                       "for (let n = 0; n < 600 && seen.length < 2; n++) await new Promise(r => setTimeout(r, 100));"
                       "return seen.sort()"),
              R"(["frame-src","img-src"])");
}

TEST_F(PublicDiscoveryTest, AListedSourceOpensInTheBrowserAndThePageStays) {
    // Both entries are in the catalogue but only "square" is shown, which lets the test tell a
    // source that is listed from one that is on the page.
    open(Json::array({entry("square", "BBBBBBBBB-_"), entry("harbour", "AAAAAAAAAAA")}), {"square"});
    // A variable of the window is lost with its document. Finding 7 later, together with the same
    // address, shows that the page was neither left nor loaded afresh.
    evaluate("window.marker = 7");
    auto stayed = [&] { return evaluate("return [location.href, window.marker]") == Json::array({kBase, 7}).dump(); };

    evaluate("document.querySelector('.caption a').click()");
    ASSERT_TRUE(pumpUntil([&] { return !browser->opened.empty(); })) << "the browser was not asked";
    EXPECT_EQ(browser->opened, std::vector<std::string>{"https://operator.example/square"});
    EXPECT_TRUE(stayed());

    // A listed source of an entry not shown, opened in a new window.
    evaluate(
        "const a = document.createElement('a'); a.href = 'https://operator.example/harbour';"
        "a.target = '_blank'; document.body.append(a); a.click()");
    // The source of "harbour" has no card here, so what may open in the browser is decided by the
    // catalogue and not by the cards shown.
    ASSERT_TRUE(pumpUntil([&] { return browser->opened.size() == 2; })) << "the browser was not asked";
    EXPECT_EQ(browser->opened[1], "https://operator.example/harbour");

    // Unlisted addresses of other schemes: refused, the page stays as it is.
    for (const std::string outside : {"http://127.0.0.1:9/", "about:blank#x", "data:text/html,away"}) {
        SCOPED_TRACE(outside);
        evaluate("const a = document.createElement('a'); a.href = '" + outside +
                 "'; document.body.append(a); a.click()");
        // A refusal gives the test nothing to wait for, so the loops turn for half a second in
        // which a navigation let through by mistake would begin. waitForLoad then lets such a load
        // end before the page is judged.
        pumpUntil([until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500)] {
            return std::chrono::steady_clock::now() > until;
        });
        waitForLoad();
        EXPECT_TRUE(stayed());
    }

    // An unlisted https address looks like a player's frame to the view and
    // is let through; the main frame that arrives there is given the page
    // back. The view's loads are followed: until the page is back, the one
    // that left still answers scripts at the page's address, and a script
    // sent to it while it goes never ends.
    std::vector<std::string> loads;
    // The handler writes to the local `loads` through a bare pointer, so it must be disconnected
    // before the test body ends: the view lives on until TearDown. The + turns the lambda, which
    // captures nothing, into the plain function pointer GObject needs.
    gulong following =
        g_signal_connect(discovery->webView(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                             if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
                             static_cast<std::vector<std::string>*>(data)->push_back(
                                 std::string(event == WEBKIT_LOAD_COMMITTED ? "committed " : "finished ") +
                                 webkit_web_view_get_uri(view));
                         }),
                         &loads);
    // Whether the view committed `path` and then committed and finished the
    // page again.
    auto cameBack = [&](const std::string& path) {
        // Each search starts where the one before ended, so the order counts. For "/away" the
        // records must hold "committed <players>/away", then "committed" and later "finished" with
        // the page's address. If the first is missing, `left` is the end, the next search covers
        // nothing and the result is false.
        auto left = std::find(loads.begin(), loads.end(), "committed " + players + path);
        auto back = std::find(left, loads.end(), "committed " + kBase);
        return back != loads.end() && std::find(back, loads.end(), "finished " + kBase) != loads.end();
    };
    for (const std::string path : {"/elsewhere", "/away"}) {
        SCOPED_TRACE(path);
        // Without this the second path would be judged with the first path's records still in the
        // list.
        loads.clear();
        // The two paths leave by different roads: "/away" by a script's assignment to the
        // location, "/elsewhere" by a click on a link.
        if (path == "/away")
            evaluate("location.href = '" + players + path + "'");
        else
            evaluate("const a = document.createElement('a'); a.href = '" + players + path +
                     "'; document.body.append(a); a.click()");
        EXPECT_TRUE(pumpUntil([&] {
            auto targets = served();
            return std::find(targets.begin(), targets.end(), path) != targets.end();
        })) << "the main frame did not go to "
            << path;
        bool back = pumpUntil([&] { return cameBack(path); });
        EXPECT_TRUE(back) << "the page did not come back";
        // Goes no further when the page is not back, because the next script could be sent to a
        // document that is leaving and would then not end.
        if (!back) break;
        // Only the address and the single card are compared here, not the marker: the page that
        // came back is a new document, in which the marker is gone.
        EXPECT_EQ(evaluate("return [location.href, document.querySelectorAll('#views article').length]"),
                  Json::array({kBase, 1}).dump());
    }
    // Has to come before `loads` goes out of scope, as the handler holds its address.
    g_signal_handler_disconnect(discovery->webView(), following);
    // The two openings from the start of the test are still the only ones, so neither the refused
    // addresses nor the detours to the players' server were handed to the browser.
    EXPECT_EQ(browser->opened.size(), 2u);
}

TEST_F(PublicDiscoveryTest, RandomisingDrawsTheUnselectedEntries) {
    Json catalogue = Json::array();
    // Makes eight entries, "a" to "h", with video ids of eleven equal letters, such as
    // "aaaaaaaaaaa", so that each is well formed.
    for (char c = 'a'; c < 'i'; ++c) catalogue.push_back(entry(std::string(1, c), std::string(11, c)));
    // With four of eight selected, exactly four are left for a draw of four. The random choice
    // thus has one possible set, e to h, and sorting it removes the only thing left to chance, its
    // order.
    open(catalogue, {"a", "b", "c", "d"});
    EXPECT_EQ(evaluate("document.getElementById('next').click();"
                       "return [[...selected].sort(), document.querySelectorAll('#views article').length]"),
              R"([["e","f","g","h"],4])");
}

TEST_F(PublicDiscoveryTest, StopLeavesABlankPageAndRefusedIdsBuildNothing) {
    Json plain = entry("square", "BBBBBBBBB-_");
    // The key is removed altogether rather than left empty.
    plain.erase("sourceUrl");
    open(Json::array({plain}), {"square"});
    // Without a source the caption's link names no address at all.
    ASSERT_EQ(evaluate("return [document.querySelectorAll('iframe').length, "
                       "document.querySelector('.caption a').hasAttribute('href')]"),
              "[1,false]");
    // Stopping starts a load of its own, to the blank page, so the test waits for that load before
    // reading the document.
    discovery->stop();
    waitForLoad();
    EXPECT_EQ(evaluate("return [location.href, document.querySelectorAll('iframe').length, "
                       "document.body?.textContent ?? '']"),
              R"(["about:blank",0,""])");

    try {
        // The catalogue written by open() is still in the folder, so the refusal is due to the id
        // and not to a missing file. Construction must throw; reaching the next line is recorded
        // as a failure.
        PublicDiscovery refused(dir.path(), browser, {"missing"});
        ADD_FAILURE() << "an id the catalogue lacks was accepted";
    } catch (const orvello::HomeError& error) {
        EXPECT_STREQ(error.what(), orvello::kChooseFromCatalogue);
    }
}

}  // namespace
