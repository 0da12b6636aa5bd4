// Real web hosts in real WebKitGTK web views, each test process on its own
// headless display (tests/support/with-display.sh), over a temporary folder of
// small fixture pages.
#include "app/webkit/webkit_web_host.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/storage/home_error.h"
#include "core/web/web_assets.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/web_view_driver.h"

namespace {

using brindle::Json;
using orvello::HostOptions;
using orvello::WebKitWebHost;
namespace fs = std::filesystem;

// Every text the pages must receive unchanged.
const std::string kTricky = "q\"uote \\back\nline\u2028\u2029</script> \U0001F600";

// Stands in for the home with answers a test can predict. The method name picks the behaviour:
// "fail" throws, "wait" sleeps for the given seconds and then echoes, and other names echo at
// once. The state it hands out is built from `preferences` when asked for, so a test changes what
// the next push or load carries by assigning to that field.
class FakeModel : public orvello::HostModel {
public:
    void restoreHome(const Json&) override {}
    // As the home model's, the snapshot carries the home with its preferences.
    Json snapshot() const override { return Json{{"title", kTricky}, {"devices", Json::array()}, {"home", home()}}; }
    Json home() const override { return Json{{"preferences", preferences}}; }
    Json floorPlan() const override { return Json{{"rooms", Json::array()}}; }
    // The method and its parameters are taken by value, so the coroutine's frame owns them. They
    // are read again after the sleep, when a caller's own objects may be gone.
    brindle::Task<Json> handle(std::string method, Json params) override {
        // Recorded before anything can throw, so a failing method is listed as well. A request
        // refused before it reaches the model leaves no trace here, which is how the tests tell
        // the two apart.
        calls.push_back(method);
        if (method == "fail") throw orvello::HomeError("That did not work.");
        // Without a "seconds" parameter the wait is zero seconds.
        if (method == "wait") co_await brindle::sleepFor(std::chrono::seconds(params.value("seconds", 0)));
        co_return Json{{"echo", params}, {"method", method}};
    }
    std::vector<std::string> calls;
    Json preferences = Json{{"appearance", "dark"}};
};

// Notes down what arrives from the native side, in order, as pairs of a call's name and its
// argument. bootSeen is read by the script's first statement, so it shows what was there before
// any page script ran. darkAtPush samples the colour scheme inside the call itself, which tells
// whether the scheme had changed by the time the push came in.
const char* kPageScript = R"JS(
window.bootSeen = window.__ORVELLO_BOOT__ ?? window.__QUARROW_BOOT__ ?? null;
window.calls = [];
window.visibleEvents = 0;
window.addEventListener('orvello:visible', () => { window.visibleEvents += 1; });
window.darkAtPush = [];
window.orvello = {
  update: (d) => {
    window.calls.push(['update', d]);
    window.darkAtPush.push(matchMedia('(prefers-color-scheme: dark)').matches);
  },
  change: (c) => {
    window.calls.push(['change', c]);
    window.darkAtPush.push(matchMedia('(prefers-color-scheme: dark)').matches);
  },
  visibility: (v) => window.calls.push(['visibility', v]),
  navigate: (s) => window.calls.push(['navigate', s]),
  selectDevice: (id) => window.calls.push(['selectDevice', id]),
  editDevice: (id) => window.calls.push(['editDevice', id]),
};
window.orvelloRoom = { update: (d) => window.calls.push(['roomUpdate', d]) };
)JS";

// framed.html names this script ahead of its two frames, so the listener is in place before the
// parser reaches them and their violations are caught. The load event waits for frames, so
// `loaded` means that their fate is settled.
const char* kFramedScript = R"JS(
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
window.addEventListener('load', () => { window.loaded = true; });
)JS";

// open() is the heart of the fixture: it builds a host over the pages written by SetUp, puts its
// view in a window and returns when the page has loaded. Hosts and windows are kept in the
// fixture, and replies, model calls and view events move only while one of the pump methods runs.
class WebKitWebHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK could not open the headless display";
        write("Web/index.html", "<!doctype html><script src=\"page.js\"></script><p>main</p>");
        write("Web/menu/index.html", "<!doctype html><script src=\"../page.js\"></script>");
        write("Web/rooms/index.html", "<!doctype html><script src=\"../page.js\"></script>");
        write("Web/rooms/view.html", "<!doctype html><script src=\"../page.js\"></script>");
        write("Web/page.js", kPageScript);
        // One frame points at a page among the app's own files and the other at a plain http
        // address, so that both a frame of the page's own origin and a foreign one are tried.
        write("Web/framed.html",
              "<!doctype html><script src=\"framed.js\"></script>"
              "<iframe src=\"orvello://app/child.html\"></iframe><iframe src=\"http://127.0.0.1:9/\"></iframe>");
        write("Web/framed.js", kFramedScript);
        write("Web/child.html", "<!doctype html><script src=\"child.js\"></script>");
        // Would leave a mark in the parent page if the child page ever ran.
        write("Web/child.js", "parent.childLoaded = true;");
        write("Web/fields.html",
              "<!doctype html><p id=\"words\" style=\"font-size: 40px\">Words of the page</p>"
              "<input id=\"field\" value=\"typed\">");
    }
    void TearDown() override {
        // The windows go before the hosts whose views they contain. The loops then turn briefly so
        // that what the destruction left queued runs while the fixture's members still exist. A
        // test that has emptied `hosts` itself does no harm here.
        for (GtkWidget* window : windows) gtk_widget_destroy(window);
        windows.clear();
        hosts.clear();
        pumpFor(std::chrono::milliseconds(100));
    }

    void write(const std::string& name, const std::string& data) {
        // Names may contain folders, as "Web/menu/index.html" does, and these are made first.
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << data;
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return testsupport::pumpDesktopUntil(io, done, limit);
    }
    void pumpFor(std::chrono::milliseconds span) { testsupport::pumpDesktopFor(io, span); }

    // Makes a host, shows it and waits for its page. With a `relatedView` the new view is tied to
    // that one; with null it stands alone. The hosts of one test share the same model, so `calls`
    // mixes the requests of all of them.
    WebKitWebHost& open(HostOptions options, WebKitWebView* relatedView = nullptr) {
        WebKitWebHost::Environment environment;
        environment.relatedView = relatedView;
        environment.executor = io.get_executor();
        environment.model = model;
        environment.assets = dir / "Web";
        // Passes on the flag the host supplies, which is why the boot data compared further down
        // holds {"supported": true} under "nativeMaterial".
        environment.describeMaterial = [](const Json&, bool supported) { return Json{{"supported", supported}}; };
        // Keeps the messages of a room page for the test to read; it captures the fixture, which
        // outlives the hosts.
        environment.roomMessages = [this](orvello::NativeWebHost&, std::string type, Json body) -> brindle::Task<void> {
            roomMessages.emplace_back(type, body);
            co_return;
        };
        // Each host is held by pointer, so the reference returned here stays valid when a later
        // open() makes the vector grow. It does not survive hosts.clear().
        hosts.push_back(std::make_unique<WebKitWebHost>(std::move(options), std::move(environment)));
        WebKitWebHost& host = *hosts.back();
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), host.contentView());
        gtk_widget_show_all(window);
        windows.push_back(window);
        waitForLoad(host.webView());
        return host;
    }

    void waitForLoad(WebKitWebView* view) {
        // The view is asked first, and the script that reads the document's state is sent only
        // after it reports no load under way.
        EXPECT_TRUE(pumpUntil([&] { return !webkit_web_view_is_loading(view); })) << "the page did not finish loading";
        EXPECT_TRUE(pumpUntil([&] { return evaluate(view, "return document.readyState") == "\"complete\""; }));
    }

    // `argument` reaches the page as the value of a variable, not as part of the script's source.
    // Quotes, line breaks and </script> in it therefore need no escaping.
    std::string evaluate(WebKitWebView* view, const std::string& body, const std::string& argument = "") {
        return testsupport::runPageScript(io, view, body, argument);
    }

    // Loads `uri` in the main frame and waits until that load has finished.
    void loadAndWait(WebKitWebView* view, const std::string& uri) {
        webkit_web_view_load_uri(view, uri.c_str());
        waitForLoad(view);
    }

    std::string post(WebKitWebView* view, const Json& envelope) { return post(view, envelope.dump()); }
    // The envelope as JSON text, which may hold what no Json value can (the
    // escape of a lone surrogate).
    std::string post(WebKitWebView* view, const std::string& envelope) {
        // The answer is the JSON text of what the promise gave. A rejection is turned into a
        // string, so it arrives with quotes: "\"rejected: That did not work.\"".
        return evaluate(view,
                        "try { return await window.webkit.messageHandlers.orvello.postMessage(JSON.parse(argument)); }"
                        " catch (e) { return 'rejected: ' + e.message; }",
                        envelope);
    }

    // The folder, the context and the model are declared before `hosts`, so they outlive them even
    // if TearDown has not emptied the vector.
    testsupport::TempDir dir;
    boost::asio::io_context io;
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    std::vector<std::unique_ptr<WebKitWebHost>> hosts;
    std::vector<GtkWidget*> windows;
    std::vector<std::pair<std::string, Json>> roomMessages;
};

TEST_F(WebKitWebHostTest, RepliesAndRejectionsTravelThroughTheRealBridge) {
    auto& host = open({});
    Json params{{"text", kTricky}, {"n", 2}};
    EXPECT_EQ(Json::parse(post(host.webView(), Json{{"v", 1}, {"method", "echo"}, {"params", params}})),
              (Json{{"echo", params}, {"method", "echo"}}));
    EXPECT_EQ(post(host.webView(), Json{{"v", 1}, {"method", "fail"}, {"params", Json::object()}}),
              "\"rejected: That did not work.\"");
    // Apart from the version this envelope is like the accepted one: 1 is served, 2 is refused.
    EXPECT_EQ(post(host.webView(), Json{{"v", 2}, {"method", "echo"}, {"params", Json::object()}}),
              "\"rejected: Untrusted or invalid native request.\"");
    // A broken paste, a lone surrogate in a text, reaches the action as
    // U+FFFD, for the action to judge; the halves of a pair stay together.
    EXPECT_EQ(
        Json::parse(post(host.webView(),
                         std::string(R"({"v":1,"method":"echo","params":{"name":"a\ud800b","pair":"\ud83d\ude00"}})"))),
        (Json{{"echo", {{"name", "a\uFFFDb"}, {"pair", "\U0001F600"}}}, {"method", "echo"}}));
    // Four requests were posted and three are listed. The one with version 2 was turned away
    // before the model saw it, while the failing one did arrive.
    EXPECT_EQ(model->calls, (std::vector<std::string>{"echo", "fail", "echo"}));
}

TEST_F(WebKitWebHostTest, AnAnswerAskedForAsTextReachesThePageAsTheJsonTextOfTheSameValue) {
    auto& host = open({});
    // The fraction, the null and the boolean are there because a value sent as text has to come
    // back with its types intact, not just its words.
    Json params{{"text", kTricky}, {"n", 2}, {"list", Json::array({1.5, nullptr, true})}};
    Json body{{"v", 1}, {"method", "echo"}, {"params", params}, {"answer", "text"}};
    // The script reports the kind of the answer along with its content: a string is parsed and
    // returned under "text", anything else under "value". An answer that ignored the request for
    // text would thus fail the comparison even with the right content.
    std::string got = evaluate(host.webView(),
                               "const answer = await window.webkit.messageHandlers.orvello.postMessage("
                               "JSON.parse(argument));"
                               "return typeof answer === 'string' ? {text: JSON.parse(answer)} : {value: answer};",
                               body.dump());
    EXPECT_EQ(Json::parse(got), (Json{{"text", {{"echo", params}, {"method", "echo"}}}}));
    // A refusal is the same sentence either way.
    body["method"] = "fail";
    EXPECT_EQ(post(host.webView(), body), "\"rejected: That did not work.\"");
}

// Calls that a person's approval keeps waiting (a television's pairing
// prompt) are answered tens of seconds after they came: two calls made
// together, answered after 20 s and after 40 s, each after more than ten
// quiet seconds, in which the web engine lets go of what it made for the
// messages. Meanwhile the page makes garbage without pause and a bulky call
// comes and goes, so that both processes collect theirs.
TEST_F(WebKitWebHostTest, CallsAnsweredAfterLongWaitsLeaveTheWindowAnsweringTheNextCall) {
    auto& host = open({});
    WebKitWebView* view = host.webView();
    evaluate(view,
             "window.churn = setInterval(() => { const a = []; "
             "for (let i = 0; i < 50000; i++) a.push({i, s: 'x' + i}); }, 100);");
    // A thousand keys, each with the awkward text, make the call large enough to matter to the
    // memory of both processes.
    Json bulk = Json::object();
    for (int i = 0; i < 1000; ++i) bulk["key" + std::to_string(i)] = Json{{"i", i}, {"text", kTricky}};
    // A complete round trip with the bulk in both directions; run after each late answer, it shows
    // that the bridge still serves new calls.
    auto echo = [&](int n) {
        Json params{{"n", n}, {"bulk", bulk}};
        EXPECT_EQ(Json::parse(post(view, Json{{"v", 1}, {"method", "echo"}, {"params", params}})),
                  (Json{{"echo", params}, {"method", "echo"}}))
            << "a call after " << n << " s";
    };
    const std::string postScript =
        "return await window.webkit.messageHandlers.orvello.postMessage(JSON.parse(argument))";
    // Keeps each call's parameters beside its running script, for comparison with the echo when it
    // comes.
    std::vector<std::pair<Json, std::shared_ptr<testsupport::PageScript>>> waiting;
    // startPageScript does not wait for the answer, so both calls are under way together and their
    // sleeps overlap: the answers are due at about 20 s and 40 s, not at 20 s and 60 s.
    for (int seconds : {20, 40}) {
        Json params{{"seconds", seconds}, {"text", kTricky}, {"bulk", bulk}};
        waiting.emplace_back(
            params, testsupport::startPageScript(view, postScript,
                                                 Json{{"v", 1}, {"method", "wait"}, {"params", params}}.dump()));
    }
    auto started = std::chrono::steady_clock::now();
    for (auto& [params, call] : waiting) {
        int seconds = params["seconds"];
        auto& answer = call;
        // The limit counts from the common start and leaves a minute to spare: 80 s for the first
        // call and 100 s for the second. Only the loops turn in here. Polling the page with
        // scripts would break the quiet in which the engine lets go of its objects.
        while (!answer->done && std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds + 60))
            pumpFor(std::chrono::milliseconds(200));
        ASSERT_TRUE(answer->done) << "the answer of a call that waited " << seconds << " s did not reach the page";
        EXPECT_EQ(Json::parse(answer->text), (Json{{"echo", params}, {"method", "wait"}}));
        // Runs between the two answers as well, while the second call is still waiting, and once
        // more after it.
        echo(seconds);
    }
    evaluate(view, "clearInterval(window.churn)");
}

TEST_F(WebKitWebHostTest, TheBootVariableIsThereBeforeThePagesOwnScripts) {
    auto& host = open({.menu = true});
    Json seen = Json::parse(evaluate(host.webView(), "return window.bootSeen"));
    // Comparing with the host's own boot data shows that the variable arrived whole; bootSeen was
    // taken by the page's first statement, so it was there in time.
    EXPECT_EQ(seen, host.host().bootData());
    EXPECT_EQ(seen["title"], kTricky);
    EXPECT_EQ(seen["section"], "overview");
    // The menu option is what this page was opened with, and its boot data carries the room plan.
    EXPECT_TRUE(seen.contains("roomPlan"));
}

TEST_F(WebKitWebHostTest, PushesVisibilityAndDeviceCallsReachThePageUnchanged) {
    auto& host = open({});
    // Seven calls follow, of which the page is to see six: "Devices" with a capital is not a
    // section that navigate() passes on, whereas "devices" is. The wait below for a length of 6
    // and the checks by index rest on that.
    host.host().push();
    host.host().setVisible(true);
    host.host().setVisible(false);
    host.host().navigate("devices");
    host.host().navigate("Devices");
    host.host().selectDevice(kTricky);
    host.host().editDevice(kTricky);
    ASSERT_TRUE(pumpUntil([&] { return evaluate(host.webView(), "return window.calls.length") == "6"; }));
    Json calls = Json::parse(evaluate(host.webView(), "return window.calls"));
    EXPECT_EQ(calls[0][0], "update");
    EXPECT_EQ(calls[0][1]["title"], kTricky);
    // The model's snapshot has no such key, so the host has added it on the way to the page.
    EXPECT_TRUE(calls[0][1].contains("accessibility"));
    EXPECT_EQ(calls[1], Json::array({"visibility", true}));
    EXPECT_EQ(calls[2], Json::array({"visibility", false}));
    EXPECT_EQ(calls[3], Json::array({"navigate", "devices"}));
    EXPECT_EQ(calls[4], Json::array({"selectDevice", kTricky}));
    EXPECT_EQ(calls[5], Json::array({"editDevice", kTricky}));
    // One event for two visibility calls: it is fired on becoming visible and not on being hidden.
    EXPECT_EQ(evaluate(host.webView(), "return window.visibleEvents"), "1");
}

TEST_F(WebKitWebHostTest, TheCoresGuardedCallsDeliverTheirArgumentsUnchanged) {
    auto& host = open({});
    // Stands in for the object the guarded calls address and keeps the arguments as received, so
    // their number and order can be compared too.
    evaluate(host.webView(), "window.quarrow = { reply: (...args) => { window.got = args; } }");
    Json arguments = Json::array({kTricky, Json{{"k", kTricky}, {"list", Json::array({kTricky, 1.5})}}, 7, true});
    std::vector<Json> list(arguments.begin(), arguments.end());
    evaluate(host.webView(), brindle::WebJSON::call("reply", list));
    EXPECT_EQ(Json::parse(evaluate(host.webView(), "return window.got")), arguments);
    // No function of that name exists on the object. The guard must make the call do nothing, so
    // that the script carries on to its return statement; an exception would come back as an error
    // text instead.
    EXPECT_EQ(evaluate(host.webView(), brindle::WebJSON::call("missing", list) + " return 'no error'"), "\"no error\"");
}

TEST_F(WebKitWebHostTest, RoomPagesHaveTheQuarrowBridgeAndOtherPagesDoNot) {
    auto& viewer = open({.roomView = true});
    // This bridge expects no envelope with a version: the message is a plain object with its type
    // inside.
    evaluate(viewer.webView(), "window.webkit.messageHandlers.quarrow.postMessage({type: 'ready', callId: 1})");
    ASSERT_TRUE(pumpUntil([&] { return !roomMessages.empty(); }));
    EXPECT_EQ(roomMessages[0].first, "ready");
    // The type is handed over separately but is not taken out of the body.
    EXPECT_EQ(roomMessages[0].second, (Json{{"type", "ready"}, {"callId", 1}}));
    viewer.host().push();
    ASSERT_TRUE(pumpUntil([&] { return evaluate(viewer.webView(), "return window.calls.length") == "1"; }));
    // The page script defines both window.orvello and window.orvelloRoom. For a room page the push
    // goes to the second, which records "roomUpdate" and not "update".
    EXPECT_EQ(evaluate(viewer.webView(), "return window.calls[0][0]"), "\"roomUpdate\"");
    EXPECT_EQ(Json::parse(evaluate(viewer.webView(), "return window.bootSeen"))["mode"], "viewer");

    // A page opened without the option has the other bridge but not this one, so typeof gives
    // "undefined".
    auto& main = open({});
    EXPECT_EQ(evaluate(main.webView(), "return typeof window.webkit.messageHandlers.quarrow"), "\"undefined\"");
}

TEST_F(WebKitWebHostTest, AClosedWindowsPageIsToldSo) {
    auto& host = open({});
    // Takes a reference of its own, so that the view can still be used after its host is gone.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(host.webView()));
    // Destroys the host while its window and page live on, the state in which a page can still
    // post a message to a host that no longer exists.
    hosts.clear();
    EXPECT_EQ(post(view, Json{{"v", 1}, {"method", "echo"}, {"params", Json::object()}}),
              "\"rejected: This Orvello window has closed.\"");
    g_object_unref(view);
    // The refusal was given without the model being asked.
    EXPECT_TRUE(model->calls.empty());
}

TEST_F(WebKitWebHostTest, AnOutsideNavigationIsCancelledAndThePageStays) {
    auto& host = open({});
    evaluate(host.webView(), "window.marker = 7");
    // A foreign scheme, the app's scheme with another host, and a blank page: sharing the scheme
    // is not enough to be let in.
    for (const char* outside : {"http://127.0.0.1:9/", "orvello://other/index.html", "about:blank"}) {
        SCOPED_TRACE(outside);
        bool failed = false;
        gulong id = g_signal_connect(host.webView(), "load-failed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
                                         *static_cast<bool*>(data) = true;
                                         // FALSE lets the view's other handlers run as usual; this
                                         // one only takes note. Its flag is local to the round,
                                         // which is why the handler is disconnected before the
                                         // round ends.
                                         return FALSE;
                                     }),
                                     &failed);
        webkit_web_view_load_uri(host.webView(), outside);
        // A cancelled load may be reported as failed or may simply leave the view idle, so either
        // ends the wait.
        EXPECT_TRUE(pumpUntil([&] { return failed || !webkit_web_view_is_loading(host.webView()); }));
        g_signal_handler_disconnect(host.webView(), id);
        EXPECT_EQ(evaluate(host.webView(), "return window.marker"), "7");
        EXPECT_EQ(evaluate(host.webView(), "return location.href"), "\"orvello://app/index.html\"");
    }
    // The same refusal for a navigation the page starts itself. With no signal followed here, the
    // loops just turn for half a second before the page is looked at.
    evaluate(host.webView(), "location.href = 'http://127.0.0.1:9/'");
    pumpFor(std::chrono::milliseconds(500));
    EXPECT_EQ(evaluate(host.webView(), "return window.marker"), "7");
}

TEST_F(WebKitWebHostTest, NoFrameEverLoadsInAPage) {
    auto& host = open({});
    loadAndWait(host.webView(), "orvello://app/framed.html");
    ASSERT_EQ(evaluate(host.webView(), "return location.href"), "\"orvello://app/framed.html\"");
    // The load event comes after the frames are settled, so a child page that was going to run
    // would have left its mark by now.
    ASSERT_TRUE(pumpUntil([&] { return evaluate(host.webView(), "return window.loaded === true") == "true"; }));
    EXPECT_EQ(evaluate(host.webView(), "return window.childLoaded === undefined"), "true");
    // The content policy, not chance, keeps the frames empty.
    EXPECT_EQ(evaluate(host.webView(), "return window.violations.includes('frame-src')"), "true");
    // The app's own frame has a document the page may read, and it is empty. The http frame
    // belongs to another origin, so contentDocument is null and the fallback text appears.
    EXPECT_EQ(evaluate(host.webView(),
                       "return [...document.querySelectorAll('iframe')].map("
                       "f => f.contentDocument?.body?.innerHTML ?? 'no document')"),
              R"(["","no document"])");
}

TEST_F(WebKitWebHostTest, TwoHostsShareNoStoredData) {
    auto& first = open({});
    auto& second = open({});
    EXPECT_TRUE(webkit_web_view_is_ephemeral(first.webView()));
    EXPECT_TRUE(webkit_web_view_is_ephemeral(second.webView()));
    // Reading the value back in the same page shows that storage works there, so the null from the
    // second host means separation and not a storage that is switched off. Both pages have the
    // same origin.
    EXPECT_EQ(evaluate(first.webView(), "localStorage.setItem('k', 'first'); return localStorage.getItem('k')"),
              "\"first\"");
    EXPECT_EQ(evaluate(second.webView(), "return localStorage.getItem('k')"), "null");
}

// This process's children with the command name `name`.
int childrenNamed(const std::string& name) {
    int count = 0;
    // Processes come and go during the walk, and /proc holds other entries besides. Whatever has
    // no readable stat file is passed over.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The name stands in parentheses and may itself contain spaces or parentheses, so it is
        // cut between the first opening and the last closing one.
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Skips the closing parenthesis and the space after it. From "4242 (WebKitWebProces) S 100
        // ..." the stream then reads the state S and the parent 100.
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        // A zombie has ended and only waits to be reaped, so it does not count as running.
        if (parent == ::getpid() && state != "Z" && line.substr(open + 1, close - open - 1) == name) ++count;
    }
    return count;
}

TEST_F(WebKitWebHostTest, AHostMadeWithARelatedViewSharesItsProcessesButKeepsItsOwnPageAndBridge) {
    // The related host is made once the first page runs: joining a running
    // web process is where settings that differ would end it.
    auto& main = open({});
    auto& panel = open({.menu = true}, main.webView());
    // The kernel keeps only fifteen characters of a command name, hence the cut-off names here and
    // on the next line.
    EXPECT_EQ(childrenNamed("WebKitWebProces"), 1) << "one web process for both pages";
    EXPECT_EQ(childrenNamed("WebKitNetworkPr"), 1) << "one network process for both pages";
    EXPECT_TRUE(webkit_web_view_is_ephemeral(panel.webView()));
    // Sharing a process must not mean sharing the injected script: the panel was opened with the
    // menu option, and its boot data has the room plan that goes with it.
    Json seen = Json::parse(evaluate(panel.webView(), "return window.bootSeen"));
    EXPECT_EQ(seen, panel.host().bootData()) << "the panel's own boot variable";
    EXPECT_TRUE(seen.contains("roomPlan"));
    EXPECT_EQ(Json::parse(post(panel.webView(), Json{{"v", 1}, {"method", "echo"}, {"params", {{"n", 1}}}})),
              (Json{{"echo", {{"n", 1}}}, {"method", "echo"}}));
    EXPECT_EQ(Json::parse(evaluate(main.webView(), "return window.bootSeen")), main.host().bootData());
}

TEST_F(WebKitWebHostTest, TheAssetServerAnswersWithItsHeadersAndRefusals) {
    auto& host = open({});
    // The relative name is resolved against the page's own address, so the request goes to the
    // host's asset server.
    EXPECT_EQ(evaluate(host.webView(),
                       "const r = await fetch('page.js'); "
                       "return [r.status, r.headers.get('content-type'), r.headers.get('x-content-type-options')]"),
              R"([200,"text/javascript","nosniff"])");
    // A missing file makes fetch() itself reject; it does not come back as a response with an
    // error status.
    EXPECT_EQ(
        evaluate(host.webView(), "try { await fetch('missing.js'); return 'served'; } catch (e) { return 'refused'; }"),
        "\"refused\"");
}

// The desktop's settings as a settings daemon serves them (xsettingsd on the
// test's display): only the theme's name; changed and served again by
// theme().
class DesktopSettings {
public:
    // The settings file is written first because the daemon reads it on starting. `file_` is
    // declared before `daemon_`, so it is ready when the command line is built.
    DesktopSettings(const fs::path& folder, const std::string& theme) : file_(folder / "xsettings.conf") {
        write(theme);
        daemon_ = std::make_unique<testsupport::BackgroundProcess>(
            std::vector<std::string>{"/usr/bin/xsettingsd", "-c", file_.string()}, testsupport::EnvChanges{},
            folder / "xsettingsd.txt");
    }
    // write() closes the file before it returns, so the hangup signal, on which xsettingsd reads
    // its file again, finds the new theme complete.
    void theme(const std::string& theme) {
        write(theme);
        ::kill(daemon_->pid(), SIGHUP);
    }

private:
    void write(const std::string& theme) { std::ofstream(file_) << "Net/ThemeName \"" << theme << "\"\n"; }
    fs::path file_;
    std::unique_ptr<testsupport::BackgroundProcess> daemon_;
};

TEST_F(WebKitWebHostTest, ThePagesColourSchemeFollowsTheAppearancePreferenceAtEachPushAndTheDesktopForSystem) {
    ASSERT_TRUE(fs::exists("/usr/bin/xsettingsd")) << "xsettingsd is not installed (run scripts/setup.sh)";
    // Reads the theme as GTK in this process knows it, which lags behind the daemon: a change
    // arrives only while the loop turns. The text is a copy that the caller frees.
    auto desktopTheme = [] {
        gchar* name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
        std::string theme = name ? name : "";
        g_free(name);
        return theme;
    };
    DesktopSettings desktop(dir.path(), "Adwaita-dark");
    // The dark theme has to have arrived before the host is opened, so that its page starts out on
    // a dark desktop.
    ASSERT_TRUE(pumpUntil([&] { return desktopTheme() == "Adwaita-dark"; })) << "the desktop's settings did not arrive";

    model->preferences = Json{{"appearance", "system"}};
    auto& host = open({});
    WebKitWebView* view = host.webView();
    auto dark = [&] { return evaluate(view, "return matchMedia('(prefers-color-scheme: dark)').matches"); };
    EXPECT_EQ(dark(), "true") << "\"system\" on a dark desktop";

    struct Step {
        const char* appearance;
        const char* desktop;  // the desktop's theme from this step on (nothing: unchanged)
        bool dark;
        // Whether the push carries a state the page does not hold yet (the
        // same state again is not sent; the scheme still follows the desktop).
        bool newState = true;
    };
    // The steps build on one another: the desktop's theme stays until a step changes it. "sepia",
    // for example, is expected light because the desktop was switched to Adwaita two steps
    // earlier.
    const Step steps[] = {
        {"light", nullptr, false},            // forced light on a dark desktop
        {"dark", nullptr, true},              //
        {"system", nullptr, true},            // the desktop's again
        {"system", "Adwaita", false, false},  // and its changes
        {"dark", nullptr, true},              // forced dark on a light desktop
        {"sepia", nullptr, false},            // any other value is the system's
        {"light", "Adwaita-dark", false},     // forced light holds when the desktop turns dark
        {"system", nullptr, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.appearance) + (step.desktop ? std::string(" on ") + step.desktop : ""));
        // The new theme must have reached this process before the push, which would otherwise be
        // judged against the old desktop.
        if (step.desktop) {
            desktop.theme(step.desktop);
            ASSERT_TRUE(pumpUntil([&] { return desktopTheme() == step.desktop; })) << "the desktop did not change";
        }
        model->preferences = Json{{"appearance", step.appearance}};
        host.host().push();
        const std::string expected = step.dark ? "true" : "false";
        EXPECT_TRUE(pumpUntil([&] { return dark() == expected; }, std::chrono::seconds(20)))
            << "the page's colour scheme stayed " << dark();
        // In the step from "system" on the dark theme to "system" on Adwaita the model's state is
        // the same, so nothing is sent and the last entry of darkAtPush is still the true of the
        // step before. Comparing it with the expected false would fail although the page itself
        // has turned light.
        if (step.newState) {
            EXPECT_EQ(evaluate(view, "return window.darkAtPush.at(-1)"), expected)
                << "the page had not got it when the push arrived";
        }
    }
}

// The pid of the one web process started since `before` (0 when not one).
pid_t newWebProcess(const std::set<pid_t>& before) {
    // Two new processes are treated like none, so that the caller does not end one picked by
    // chance.
    pid_t found = 0;
    int count = 0;
    for (pid_t pid : testsupport::webProcesses())
        if (!before.contains(pid)) found = pid, ++count;
    return count == 1 ? found : 0;
}

// The label and button the page's place shows in the web view's stead, or
// nothing while it shows the web view.
std::optional<std::pair<std::string, GtkWidget*>> stoppedSentence(WebKitWebView* view) {
    // Relies on the view sitting in a GtkStack whose visible child is either the view itself or a
    // container with the sentence and its button. Under any other parent nothing is reported.
    GtkWidget* place = gtk_widget_get_parent(GTK_WIDGET(view));
    if (!GTK_IS_STACK(place)) return std::nullopt;
    GtkWidget* shown = gtk_stack_get_visible_child(GTK_STACK(place));
    if (!shown || shown == GTK_WIDGET(view) || !GTK_IS_CONTAINER(shown)) return std::nullopt;
    std::pair<std::string, GtkWidget*> found{"", nullptr};
    // The list is the caller's to free but the widgets in it are not: the button returned is
    // borrowed and lives only as long as its container.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shown));
    for (GList* child = children; child; child = child->next) {
        if (GTK_IS_LABEL(child->data)) found.first = gtk_label_get_text(GTK_LABEL(child->data));
        if (GTK_IS_BUTTON(child->data)) found.second = GTK_WIDGET(child->data);
    }
    g_list_free(children);
    return found;
}

TEST_F(WebKitWebHostTest, APageWhoseWebProcessEndsLoadsAgainWithTheHomeOfNowAndAfterThreeEndsGivesWayToASentence) {
    // Taken before the host is opened, so that its web process stands out as the new one.
    const auto before = testsupport::webProcesses();
    auto& host = open({});
    WebKitWebView* view = host.webView();
    ASSERT_EQ(evaluate(view, "return window.bootSeen.home.preferences.appearance"), "\"dark\"");
    // Ends the page's web process as a crash would; answers whether the
    // page then loaded again (once it has: its boot data, as the page read
    // it first).
    std::set<pid_t> known = before;
    // Finds the page's present process, adds it to `known` and kills it, so that the next call
    // sees only the replacement as new. The result says whether a process was found and signalled;
    // waiting for the page is the task of reloaded().
    auto endProcess = [&]() -> bool {
        pid_t pid = newWebProcess(known);
        EXPECT_NE(pid, 0) << "not one new web process for the page";
        if (pid == 0) return false;
        known.insert(pid);
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
        return true;
    };
    // Anything other than "true" from the script counts as not yet. A document that is still
    // loading, or a script that failed along with its process, leads to another try until the time
    // is up.
    auto reloaded = [&] {
        return pumpUntil(
            [&] {
                return !webkit_web_view_is_loading(view) &&
                       testsupport::runPageScript(io, view, "return document.readyState === 'complete'") == "true";
            },
            std::chrono::seconds(60));
    };
    // The page began with "dark", so "light" and then "dark" give each reload a value different
    // from the one before. Boot data kept from an earlier load would be noticed.
    for (const char* appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        model->preferences = Json{{"appearance", appearance}};  // the home changed since the page loaded
        ASSERT_TRUE(endProcess());
        ASSERT_TRUE(reloaded()) << "the page did not load again";
        EXPECT_FALSE(stoppedSentence(view));
        // The whole object is compared, so an extra or missing key fails too. The accessibility
        // part depends on the desktop and is therefore taken from the page itself; the notice is
        // what tells the user that the page was restarted.
        EXPECT_EQ(Json::parse(evaluate(view, "return window.bootSeen")),
                  (Json{{"title", kTricky},
                        {"devices", Json::array()},
                        {"home", {{"preferences", {{"appearance", appearance}}}}},
                        {"accessibility", Json::parse(evaluate(view, "return window.bootSeen.accessibility"))},
                        {"nativeMaterial", {{"supported", true}}},
                        {"section", "overview"},
                        {"notice", orvello::NativeWebHost::kRestartedNotice}}));
    }

    // The third end within a minute: the sentence with its button, in the
    // page's place, and no load.
    ASSERT_TRUE(endProcess());
    ASSERT_TRUE(pumpUntil([&] { return stoppedSentence(view).has_value(); }, std::chrono::seconds(30)))
        << "no sentence in the page's place";
    // Copies the pair out of the optional; the button in it is still the one in the window.
    auto stopped = *stoppedSentence(view);
    EXPECT_EQ(stopped.first, orvello::NativeWebHost::kStoppedSentence);
    ASSERT_NE(stopped.second, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(stopped.second)), orvello::NativeWebHost::kTryAgain);
    EXPECT_TRUE(gtk_widget_get_mapped(stopped.second));
    // Half a second with the loops turning gives an unwanted automatic reload the chance to show
    // itself.
    pumpFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(stoppedSentence(view).has_value()) << "the page loaded again by itself";
    // What the window shows, for the eye: <build>/test-screenshots.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // Draws the window's widgets into an image in memory, so the picture does not depend on
    // anything being captured from the display.
    cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window),
                                                       gtk_widget_get_allocated_height(window));
    cairo_t* cr = cairo_create(shot);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    // The PNG is written into this folder, and writing fails if it does not exist.
    fs::create_directories(fs::path(ORVELLO_BINARY_DIR) / "test-screenshots");
    EXPECT_EQ(cairo_surface_write_to_png(
                  shot, (fs::path(ORVELLO_BINARY_DIR) / "test-screenshots" / "webkit-stopped-sentence.png").c_str()),
              CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(shot);

    // Emits the button's signal at once, within this call. The sentence is therefore expected to
    // be gone on the next line, before the loops have turned again.
    gtk_button_clicked(GTK_BUTTON(stopped.second));
    EXPECT_FALSE(stoppedSentence(view));
    ASSERT_TRUE(reloaded()) << "the page did not load on trying again";
    // A load the user asked for is an ordinary one: unlike the automatic reloads above, it brings
    // no notice.
    EXPECT_EQ(evaluate(view, "return [window.bootSeen.section, 'notice' in window.bootSeen]"), R"(["overview",false])");
    // The bridge has to work in the new web process as well, not just the page's display.
    EXPECT_EQ(Json::parse(post(view, Json{{"v", 1}, {"method", "echo"}, {"params", Json::object()}}))["method"],
              "echo");
}

TEST_F(WebKitWebHostTest, ARightClickShowsNoBrowserMenuAndATextFieldKeepsItsEditingEntries) {
    auto& host = open({});
    WebKitWebView* view = host.webView();
    loadAndWait(view, "orvello://app/fields.html");
    // The menu WebKit would show at the middle of the element `selector`.
    auto menuAt = [&](const std::string& selector) {
        // Works out the middle of the element from its box in the page. The fixture page is short
        // and not scrolled, so these page coordinates also serve as positions in the view.
        Json at = Json::parse(evaluate(view,
                                       "const box = document.querySelector(argument).getBoundingClientRect();"
                                       "return [box.left + box.width / 2, box.top + box.height / 2];",
                                       selector));
        return testsupport::contextMenuAt(io, view, at[0].get<double>(), at[1].get<double>());
    };
    // An empty result means that no menu was shown, which is what is wanted over plain text.
    auto words = menuAt("#words");
    EXPECT_FALSE(words) << "a menu of " << words->size() << " entries over the page's text";
    auto field = menuAt("#field");
    // Stops the test here when there is no menu, since the next line reads its entries.
    ASSERT_TRUE(field) << "no menu in the text field";
    std::set<WebKitContextMenuAction> entries(field->begin(), field->end());
    for (auto editing : {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                         WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL})
        EXPECT_TRUE(entries.contains(editing)) << "the text field's menu lacks entry " << editing;
    // These entries act on the view and not on the text, so they must be missing even where a menu
    // is allowed.
    for (auto browser :
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT})
        EXPECT_FALSE(entries.contains(browser)) << "the text field's menu offers browser entry " << browser;
}

// Whatever asks it to (WebKit's own call, a mouse's back and forward
// buttons, the keys browsers use to go back, forward or reload), the view
// stays on its page as it is.
TEST_F(WebKitWebHostTest, TheViewNeverGoesBackOrForwardToAnEarlierLoad) {
    auto& host = open({});
    WebKitWebView* view = host.webView();
    loadAndWait(view, "orvello://app/fields.html");
    // Without an earlier load in the history, going back would do nothing anyway and the checks
    // below would prove nothing.
    ASSERT_TRUE(webkit_web_view_can_go_back(view));
    evaluate(view, "window.marker = 7");
    // Gives a navigation 300 ms to begin, waits until the view is idle and then looks at the page.
    // Going back would change the address, while a reload would keep it but lose the marker, so
    // both are compared.
    const auto stays = [&](const std::string& road) {
        pumpFor(std::chrono::milliseconds(300));
        EXPECT_TRUE(pumpUntil([&] { return !webkit_web_view_is_loading(view); }));
        EXPECT_EQ(evaluate(view, "return [location.href, window.marker]"), R"(["orvello://app/fields.html",7])")
            << road;
    };
    webkit_web_view_go_back(view);
    stays("going back");
    // Buttons 8 and 9 are the ones X gives to a mouse's back and forward keys.
    for (guint button : {8u, 9u}) {
        testsupport::sendPointer(view, GDK_BUTTON_PRESS, 20, 20, false, button);
        testsupport::sendPointer(view, GDK_BUTTON_RELEASE, 20, 20, false, button);
        stays("mouse button " + std::to_string(button));
    }
    // The pairs are Alt+Left, Alt+Right, Backspace, the Back key, F5, Ctrl+R and the Reload key.
    // The first four move through the history and the rest reload, which only the marker can
    // reveal.
    for (auto [keyval, modifiers] :
         {std::pair{GDK_KEY_Left, GDK_MOD1_MASK}, std::pair{GDK_KEY_Right, GDK_MOD1_MASK},
          std::pair{GDK_KEY_BackSpace, GdkModifierType(0)}, std::pair{GDK_KEY_Back, GdkModifierType(0)},
          std::pair{GDK_KEY_F5, GdkModifierType(0)}, std::pair{GDK_KEY_r, GDK_CONTROL_MASK},
          std::pair{GDK_KEY_Reload, GdkModifierType(0)}}) {
        // Press and release are both sent, so that a shortcut acting on either would be caught.
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) testsupport::sendKey(view, type, keyval, modifiers);
        stays(std::string("the key ") + gdk_keyval_name(keyval));
    }
}

}  // namespace
