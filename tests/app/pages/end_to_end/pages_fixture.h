#pragma once
// The driver of the pages' end-to-end tests: the desktop application runs in
// the test's process as the orvello executable runs it (its GTK windows and
// web views, the home model on a temporary home), on a headless display with
// a private session bus and keyring (tests/support/with-keyring.sh and
// with-display.sh). A test drives the main window's page as a person does,
// by clicking and typing, and reads what it shows.
//
// Every page load is watched for script errors, failed loads and violations
// of the content security policy; axe-core checks a state for serious or
// critical accessibility faults; screenshots are written to
// <build>/test-screenshots.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/companions/companion_runtime.h"
#include "app/companions/companion_supervisor.h"
#include "app/desktop/desktop_application.h"
#include "app/model/home_model.h"
#include "app/storage/home_database.h"
#include "app/storage/home_error.h"
#include "core/runtime/json.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"
#include "tests/support/web_view_driver.h"

namespace pagestest {

namespace fs = std::filesystem;
using brindle::Json;
using namespace std::chrono_literals;

inline const fs::path kWeb = fs::path(ORVELLO_BINARY_DIR) / "share" / "orvello" / "Web";
inline const fs::path kScreenshots = fs::path(ORVELLO_BINARY_DIR) / "test-screenshots";

// Notes every script error, failed load and policy violation of the page in
// window.__pageProblems, from the start of each load.
inline constexpr const char* kWatch = R"JS(
window.__pageProblems = [];
(() => {
  const note = (text) => window.__pageProblems.push(String(text));
  const error = console.error.bind(console);
  console.error = (...parts) => { note('console.error: ' + parts.map(String).join(' ')); error(...parts); };
  window.addEventListener('error', (event) => {
    const target = event.target;
    if (target && target !== window && (target.src || target.href))
      note('failed load: ' + (target.src || target.href));
    else note('script error: ' + event.message + ' at ' + event.filename + ':' + event.lineno);
  }, true);
  window.addEventListener('unhandledrejection', (event) =>
    note('unhandled rejection: ' + (event.reason && event.reason.message || event.reason)));
  document.addEventListener('securitypolicyviolation', (event) =>
    note('policy violation: ' + event.violatedDirective + ' ' + event.blockedURI));
})();
)JS";

// Lists every shown element under `argument` (a selector; the whole page when
// empty) whose content is wider or taller than its box: text or a control
// cut, or scrolled inside something that was not made to scroll. What may
// scroll, and only up and down: the page and its scrolling areas (the
// sections' area, the sidebar, dialogs, the room pages' side panel and the
// lines a group's or scene's card keeps for a run's results). A
// name clamped to its lines may be taller than its box, not wider; a line
// cut with an ellipsis may be wider, when its tooltip holds the whole of its
// text. Form controls and drawings keep their insides to themselves and are
// not looked into.
inline constexpr const char* kOverflowFinder = R"JS(
const scope = argument ? document.querySelector(argument) : document.documentElement;
if (!scope) return ['nothing matches ' + argument];
const scrollers = 'html, body, #app, .content, .sidebar, dialog, .inspector, .run-lines';
const opaque = 'input, select, textarea, video, svg, .visually-hidden';
const faults = [];
const describe = (element) => {
  const path = [];
  for (let at = element; at && at !== document.body && path.length < 4; at = at.parentElement)
    path.unshift(at.tagName.toLowerCase() + (at.classList.length ? '.' + [...at.classList].join('.') : '') +
                 (at.dataset.tile ? `[data-tile=${at.dataset.tile}]` : ''));
  return path.join(' > ');
};
for (const element of [scope, ...scope.querySelectorAll('*')]) {
  if (element.closest(opaque)) continue;
  if (!element.getClientRects().length) continue;
  const style = getComputedStyle(element);
  if (style.display === 'contents' || style.visibility === 'hidden') continue;
  if (element.clientWidth === 0 && element.clientHeight === 0) continue;  // inline: its box is its text
  const wide = element.scrollWidth - element.clientWidth;
  const tall = element.scrollHeight - element.clientHeight;
  const mayScroll = element.matches(scrollers);
  const clamped = element.matches('.clamp');
  const letters = (text) => text.replace(/[\s\u2014]/g, '');
  const cut = style.textOverflow === 'ellipsis' && style.whiteSpace === 'nowrap' && element.title !== '' &&
              letters(element.title) === letters(element.textContent);
  if ((wide > 1 && !cut) || (tall > 1 && !mayScroll && !clamped))
    faults.push(`${describe(element)}: content ${element.scrollWidth}x${element.scrollHeight} in ` +
                `${element.clientWidth}x${element.clientHeight} "${element.textContent.trim().slice(0, 60)}"`);
}
return faults;
)JS";

// Lists every pair of fields side by side in a form row under `argument` (a
// selector; the whole page when empty) whose inputs do not stand level: a
// label or hint that wraps in one of them must not push its input down.
inline constexpr const char* kFormRowFinder = R"JS(
const scope = argument ? document.querySelector(argument) : document.documentElement;
if (!scope) return ['nothing matches ' + argument];
const faults = [];
for (const row of scope.querySelectorAll('.form-row')) {
  const fields = [...row.children].flatMap((child) => {
    const control = child.matches('input, select, button') ? child : child.querySelector('input, select, button');
    if (!control || !control.getClientRects().length) return [];
    return [{ name: (child.querySelector('label') || child).textContent.trim(), box: child.getBoundingClientRect(),
              top: control.getBoundingClientRect().top }];
  });
  for (const a of fields)
    for (const b of fields)
      if (a.box.left < b.box.left && a.box.top < b.box.bottom && b.box.top < a.box.bottom && Math.abs(a.top - b.top) > 1)
        faults.push(`"${a.name}" at ${Math.round(a.top)} beside "${b.name}" at ${Math.round(b.top)}`);
}
return faults;
)JS";

// A dimmable Home Assistant light, off, as the fake server lists it.
inline Json dimmableLight(const std::string& entity, const std::string& name) {
    return Json{{"entity_id", entity},
                {"state", "off"},
                {"attributes",
                 {{"friendly_name", name}, {"supported_color_modes", {"brightness"}}, {"color_mode", "brightness"}}}};
}

// Companions that have both been ready (unless `ready` is false: both
// "Starting" and never ready), whose status sentences a test sets (onChange
// tells the model), and whose every read fails while `failing` is set, so
// that each refresh then warns of the camera runtime, the appliance service
// and the voice bridge; otherwise they answer a route's entry in `answers`
// (by path), or with nothing to add.
class StubCompanions : public orvello::CompanionRuntime {
public:
    explicit StubCompanions(bool failing, bool ready = true) : failing(failing) {
        if (!ready) {
            statuses_ = {{"cameras", "Starting"}, {"alexa", "Starting"}};
            return;
        }
        noteReady("cameras");
        noteReady("alexa");
    }
    const std::map<std::string, std::string>& statuses() const override { return statuses_; }
    void start() override {}
    void stop() override {}
    brindle::Task<Json> request(orvello::RuntimeRequest request) override {
        if (failing) throw orvello::HomeError("The device service could not complete this request.");
        auto answer = answers.find(request.path);
        co_return answer == answers.end() ? Json::object() : answer->second;
    }
    brindle::Task<void> retrySavedAccess() override { co_return; }
    void setHelper(const std::string& status) {
        statuses_["cameras"] = status;
        if (onChange) onChange();
    }

    bool failing;
    std::map<std::string, Json> answers;

private:
    std::map<std::string, std::string> statuses_{{"cameras", "Ready"}, {"alexa", "Ready"}};
};

// The builders of a home model whose companions are `companions`.
inline orvello::HomeModel::Builders withCompanions(std::shared_ptr<StubCompanions> companions) {
    orvello::HomeModel::Builders builders;
    builders.runtime = [companions](brindle::Executor, const fs::path&) { return companions; };
    return builders;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void collectWebViews(GtkWidget* widget, std::vector<WebKitWebView*>& views) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        views.push_back(WEBKIT_WEB_VIEW(widget));
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next) collectWebViews(GTK_WIDGET(child->data), views);
        g_list_free(children);
    }
}

// The web view of the shown window titled `title`, or null.
inline WebKitWebView* webViewOf(const std::string& title) {
    WebKitWebView* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item && !found; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* name = gtk_window_get_title(window);
        if (!name || title != name || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        std::vector<WebKitWebView*> views;
        collectWebViews(GTK_WIDGET(window), views);
        if (!views.empty()) found = views.front();
    }
    g_list_free(all);
    return found;
}

// A web view (of any window, shown or not) whose page address ends in
// `page`, or null.
inline WebKitWebView* webViewShowing(const std::string& page) {
    WebKitWebView* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item && !found; item = item->next) {
        std::vector<WebKitWebView*> views;
        collectWebViews(GTK_WIDGET(item->data), views);
        for (WebKitWebView* view : views) {
            const char* uri = webkit_web_view_get_uri(view);
            std::string address = uri ? uri : "";
            if (address.size() >= page.size() && address.compare(address.size() - page.size(), page.size(), page) == 0)
                found = view;
        }
    }
    g_list_free(all);
    return found;
}

// Chooses "Quick Controls" in the status item's menu (the menu that also
// offers "Open Orvello"; the application menu has the entry too).
inline bool chooseQuickControls() {
    GtkWidget* found = nullptr;
    std::function<void(GtkWidget*)> search = [&](GtkWidget* widget) {
        if (found) return;
        if (GTK_IS_MENU(widget)) {
            std::map<std::string, GtkWidget*> items;
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* child = children; child; child = child->next) {
                if (!GTK_IS_MENU_ITEM(child->data)) continue;
                const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
                if (label) items[label] = GTK_WIDGET(child->data);
            }
            g_list_free(children);
            if (items.count("Open Orvello") && items.count("Quick Controls")) found = items["Quick Controls"];
            return;
        }
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* child = children; child; child = child->next) search(GTK_WIDGET(child->data));
            g_list_free(children);
        }
    };
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) search(GTK_WIDGET(item->data));
    g_list_free(all);
    if (found) gtk_menu_item_activate(GTK_MENU_ITEM(found));
    return found != nullptr;
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
        if (!std::getenv("ORVELLO_TEST_KEYRING")) GTEST_SKIP() << "no private session bus";
        ASSERT_TRUE(fs::exists(kWeb / "index.html")) << "the pages are not built into " << kWeb;
        env.set("ORVELLO_APP_DATA", (dir / "home").string());
        env.set("ORVELLO_REMEMBER_HOME", std::nullopt);
        // The user's defaults of this test alone: each test's main window
        // opens at the standard size.
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        fs::create_directories(kScreenshots);
    }

    // Runs the application (its home model made with `model`'s builders)
    // until `scenario` has run in its main loop on the main window's page,
    // then ends it as SIGTERM does; an end that does not come within
    // `quitLimit` fails the test with what still shows (quitOverdue).
    // Unless `model` says otherwise, no companion starts: the build's camera
    // helper would take port 18788, which is one for the whole machine.
    // `resources`, when given, is the application's resources folder in place
    // of the build's.
    void runApplication(const std::function<void()>& scenario, orvello::HomeModel::Builders model = {},
                        std::optional<fs::path> resources = std::nullopt) {
        if (!model.runtime)
            model.runtime = [](brindle::Executor executor, const fs::path& folder) {
                return std::make_shared<orvello::CompanionSupervisor>(std::move(executor), folder,
                                                                      orvello::RuntimeSettings{});
            };
        // Every page's pushes are checked against the whole comparison, so
        // a part of the state changed without its touch fails the test.
        orvello::GtkShellPlatform::Builders seams;
        seams.checkChanges = [](const std::string& fault) { ADD_FAILURE() << fault; };
        orvello::DesktopApplication application(std::move(seams), std::move(model), std::move(resources));
        struct Run {
            PagesTest* test;
            const std::function<void()>* scenario;
            guint watch = 0;
            bool answered = false;
        } run{this, &scenario};
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* run = static_cast<Run*>(data);
                if (run->test->openMainPage()) (*run->scenario)();
                ::raise(SIGTERM);
                run->watch = g_timeout_add_seconds(
                    static_cast<guint>(run->test->quitLimit.count()),
                    [](gpointer data) -> gboolean {
                        auto* run = static_cast<Run*>(data);
                        return run->test->quitOverdue(run->answered);
                    },
                    run);
                return G_SOURCE_REMOVE;
            },
            &run);
        EXPECT_EQ(application.run(std::nullopt), 0);
        if (run.watch) g_source_remove(run.watch);
        view = nullptr;
    }

    // How long the application may take to end after the scenario's SIGTERM.
    std::chrono::seconds quitLimit = 60s;

    // The application still runs `quitLimit` after the scenario's SIGTERM:
    // the test fails with the text of every dialog still showing, and each
    // is answered with its last button (the one that goes on: "Quit and
    // Stop", "OK"). Should that not end the run either, the next look ends
    // it outright. Answers whether to look again.
    gboolean quitOverdue(bool& answered) {
        auto* application = g_application_get_default();
        if (answered) {
            ADD_FAILURE() << "the application still ran after its dialogs were answered; it is ended";
            if (application) g_application_quit(application);
            return G_SOURCE_REMOVE;
        }
        answered = true;
        std::string texts;
        std::vector<GtkDialog*> dialogs;
        GList* all = gtk_window_list_toplevels();
        for (GList* item = all; item; item = item->next) {
            if (!GTK_IS_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
            dialogs.push_back(GTK_DIALOG(item->data));
            texts += "\n  \"" + dialogText(GTK_WINDOW(item->data)) + "\"";
        }
        g_list_free(all);
        ADD_FAILURE() << "the application did not end within " << quitLimit.count() << " s of SIGTERM; "
                      << (dialogs.empty() ? "no dialog shows" : "still showing:" + texts);
        for (GtkDialog* dialog : dialogs) {
            int last = GTK_RESPONSE_DELETE_EVENT;
            for (int response = 0; response < 16; ++response)
                if (gtk_dialog_get_widget_for_response(dialog, response)) last = response;
            gtk_dialog_response(dialog, last);
        }
        return G_SOURCE_CONTINUE;
    }

    // A dialog's title, message and secondary text.
    static std::string dialogText(GtkWindow* dialog) {
        std::string text = gtk_window_get_title(dialog) ? gtk_window_get_title(dialog) : "";
        if (GTK_IS_MESSAGE_DIALOG(dialog)) {
            gchar* primary = nullptr;
            gchar* secondary = nullptr;
            g_object_get(dialog, "text", &primary, "secondary-text", &secondary, nullptr);
            for (gchar* part : {primary, secondary}) {
                if (part && *part) text += (text.empty() ? "" : " · ") + std::string(part);
                g_free(part);
            }
        }
        return text;
    }

    // Waits for the main window's page, then loads it again under watch.
    bool openMainPage() {
        if (!pumpUntil([&] { return (view = webViewOf("Orvello")) != nullptr; })) {
            ADD_FAILURE() << "the main window did not open";
            return false;
        }
        watchAndReload(view);
        if (!waitInPage("return document.readyState === 'complete' && Array.isArray(window.__pageProblems) && "
                        "!!document.querySelector('.shell .section-head h1');")) {
            ADD_FAILURE() << "the main page did not show its shell; it shows: "
                          << page("return document.body.innerText;");
            return false;
        }
        return true;
    }

    // Loads the view's page again with its problems watched.
    static void watchAndReload(WebKitWebView* target) {
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(target);
        WebKitUserScript* watch = webkit_user_script_new(kWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, watch);
        webkit_user_script_unref(watch);
        webkit_web_view_reload(target);
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        return testsupport::pumpDesktopUntil(idle, done, limit);
    }

    // Runs `body` as an async function in the page; its value as JSON.
    std::string page(const std::string& body, const std::string& argument = "") {
        return testsupport::runPageScript(idle, view, body, argument);
    }
    Json pageJson(const std::string& body, const std::string& argument = "") {
        auto text = page(body, argument);
        auto value = brindle::json::parse(text);
        EXPECT_TRUE(value) << text;
        return value ? *value : Json();
    }

    // Waits until `condition` (a function body) returns true in the page.
    bool waitInPage(const std::string& condition, std::chrono::seconds limit = 60s, const std::string& argument = "") {
        return pumpUntil([&] { return page(condition, argument) == "true"; }, limit);
    }

    // Notes from now on every note that shows at the window's foot, so a
    // test can read one after its few seconds there (toastSeen).
    bool noteToasts() {
        return page(
                   "window.__toastsSeen = [];"
                   "const note = (node) => { if (node.nodeType !== 1) return;"
                   "  const found = node.matches('.toast') ? [node] : [...node.querySelectorAll('.toast')];"
                   "  for (const toast of found)"
                   "    window.__toastsSeen.push(toast.querySelector('.toast-text')?.textContent ?? '');"
                   "};"
                   "new MutationObserver((records) => { for (const record of records)"
                   "  record.addedNodes.forEach(note); }).observe(document.body, { subtree: true, childList: true });"
                   "return true;") == "true";
    }
    // Waits until a note reading `text` has shown since noteToasts().
    bool toastSeen(const std::string& text, std::chrono::seconds limit = 30s) {
        return waitInPage("return window.__toastsSeen.includes(argument);", limit, text);
    }
    std::string toastsSeen() { return page("return window.__toastsSeen;"); }

    // A page action through the bridge, as the page sends it.
    std::string bridge(const std::string& method, const Json& params) {
        return page(
            "const request = JSON.parse(argument);"
            "return await window.webkit.messageHandlers.orvello.postMessage({v: 1, method: request.method, params: "
            "request.params});",
            Json{{"method", method}, {"params", params}}.dump());
    }

    // The page's problems since its load.
    std::string problems() { return page("return window.__pageProblems;"); }

    // The centre of the element `selector` in the web view, when shown. A
    // page still settling (a card above it that grows with an answer, a push
    // that re-lays a grid) would take a click at a stale point elsewhere, so
    // this waits, a bounded while, until the element stays put over a frame
    // and is the one hit at its centre (a control drawn under its own
    // decoration never is: for it, a few frames of staying put do).
    std::optional<std::pair<double, double>> centreOf(const std::string& selector) {
        Json at = pageJson(
            "const element = document.querySelector(argument);"
            "if (!element) return null;"
            "element.scrollIntoView({block: 'center'});"
            "const frame = () => new Promise((resolve) => {"
            "  requestAnimationFrame(() => resolve());"
            "  setTimeout(resolve, 50);"
            "});"
            "let box = element.getBoundingClientRect();"
            "for (let tries = 0; tries < 60; ++tries) {"
            "  await frame();"
            "  const now = element.getBoundingClientRect();"
            "  const still = ['left', 'top', 'width', 'height'].every((side) => now[side] === box[side]);"
            "  box = now;"
            "  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);"
            "  if (still && ((hit && element.contains(hit)) || tries >= 10)) break;"
            "}"
            "return {x: box.left + box.width / 2, y: box.top + box.height / 2};",
            selector);
        if (!at.is_object()) return std::nullopt;
        return std::pair{at["x"].get<double>(), at["y"].get<double>()};
    }

    // A pointer event of `type` at (x, y) of the web view, as the desktop
    // delivers it.
    void pointer(GdkEventType type, double x, double y, bool held) {
        testsupport::sendPointer(view, type, x, y, held);
        testsupport::pumpDesktopFor(idle, 30ms);
    }

    // A click of the first mouse button at the element's centre, once the
    // element is there and enabled (a form is disabled while its companion
    // is not ready, as a person waits for it), which it must be within 60
    // seconds.
    bool click(const std::string& selector) {
        if (!waitInPage("const control = document.querySelector(argument);"
                        "return !!control && !control.matches(':disabled');",
                        60s, selector)) {
            ADD_FAILURE() << selector << " was not there, or stayed disabled, for 60 s";
            return false;
        }
        auto at = centreOf(selector);
        if (!at) {
            ADD_FAILURE() << "nothing to click: " << selector;
            return false;
        }
        pointer(GDK_MOTION_NOTIFY, at->first, at->second, false);
        pointer(GDK_BUTTON_PRESS, at->first, at->second, false);
        pointer(GDK_BUTTON_RELEASE, at->first, at->second, true);
        return true;
    }

    // A click of the first mouse button on the element `selector` (a
    // slider's track), `along` of its width from its left edge, halfway down.
    void clickAlong(const std::string& selector, double along) {
        Json at = pageJson(
            "const [selector, along] = JSON.parse(argument);"
            "const box = document.querySelector(selector).getBoundingClientRect();"
            "return {x: box.left + box.width * along, y: box.top + box.height / 2};",
            Json::array({selector, along}).dump());
        const double x = at["x"].get<double>(), y = at["y"].get<double>();
        pointer(GDK_MOTION_NOTIFY, x, y, false);
        pointer(GDK_BUTTON_PRESS, x, y, false);
        pointer(GDK_BUTTON_RELEASE, x, y, true);
    }

    // Drags the element's centre by (dx, dy) with the first mouse button.
    bool drag(const std::string& selector, double dx, double dy) {
        auto at = centreOf(selector);
        if (!at) {
            ADD_FAILURE() << "nothing to drag: " << selector;
            return false;
        }
        auto [x, y] = *at;
        pointer(GDK_MOTION_NOTIFY, x, y, false);
        pointer(GDK_BUTTON_PRESS, x, y, false);
        for (int step = 1; step <= 4; ++step) pointer(GDK_MOTION_NOTIFY, x + dx * step / 4, y + dy * step / 4, true);
        pointer(GDK_BUTTON_RELEASE, x + dx, y + dy, true);
        return true;
    }

    // The stored overview layout, by tile id.
    std::map<std::string, Json> storedLayout() {
        std::map<std::string, Json> items;
        auto state = brindle::json::parse(bridge("snapshot", Json::object()));
        if (!state) return items;
        const Json& layout = (*state)["home"]["preferences"]["overviewLayout"];
        if (!layout.is_array()) return items;
        for (const auto& item : layout) items[item["id"].get<std::string>()] = item;
        return items;
    }

    // A key press and release on the focused element of the page.
    void press(guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            testsupport::sendKey(view, type, keyval, modifiers);
            testsupport::pumpDesktopFor(idle, 30ms);
        }
    }

    // Waits until the page's transitions (a theme change fades colours) have
    // ended and two frames are painted; an animation still running after 10
    // seconds fails the test, named.
    void settle() {
        std::string settled = page(
            "const deadline = performance.now() + 10000;"
            "for (;;) {"
            "  const running = document.getAnimations().filter((a) => a.playState === 'running' &&"
            "    a.effect && a.effect.getTiming().iterations !== Infinity);"
            "  if (!running.length) break;"
            "  if (performance.now() > deadline) return running.map((a) => (a.transitionProperty || a.animationName) +"
            "    ' on ' + (a.effect.target ? a.effect.target.tagName + '.' + a.effect.target.className : '?'));"
            "  await Promise.race([Promise.all(running.map((a) => a.finished.catch(() => null))),"
            "    new Promise((r) => setTimeout(r, 500))]);"
            "}"
            "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "return true;");
        EXPECT_EQ(settled, "true") << "animations that do not end";
    }

    // axe-core's serious and critical violations on the page as it is now.
    // What axe itself trips over (it compiles its message templates, which
    // the policy refuses) is not counted among the page's problems.
    std::string accessibilityFaults() {
        static const std::string axe = readFile(ORVELLO_AXE);
        EXPECT_FALSE(axe.empty()) << "axe-core is not installed at " << ORVELLO_AXE;
        settle();
        return page("const before = window.__pageProblems.length;\n" + axe +
                    "\n;const result = await window.axe.run(document, {resultTypes: ['violations']});"
                    "window.__pageProblems.splice(before);"
                    "return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')"
                    ".map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));");
    }

    // Writes the visible page to <build>/test-screenshots/<name>.png; the
    // number of distinct colours in it (sampled).
    std::size_t screenshot(const std::string& name) {
        settle();
        // Shared with the callback, which may come after a wait that ran out.
        struct Shot {
            bool done = false;
            cairo_surface_t* surface = nullptr;
            ~Shot() {
                if (surface) cairo_surface_destroy(surface);
            }
        };
        auto shot = std::make_shared<Shot>();
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Shot>> held(static_cast<std::shared_ptr<Shot>*>(data));
                auto& shot = **held;
                shot.surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                shot.done = true;
            },
            new std::shared_ptr<Shot>(shot));
        EXPECT_TRUE(pumpUntil([&] { return shot->done; })) << "no snapshot of " << name;
        if (!shot->surface) {
            ADD_FAILURE() << "the snapshot of " << name << " failed";
            return 0;
        }
        cairo_surface_t* surface = std::exchange(shot->surface, nullptr);
        fs::path file = kScreenshots / (name + ".png");
        EXPECT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
        std::set<std::uint32_t> colours;
        int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
        int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        for (int y = 0; y < height; y += 3)
            for (int x = 0; x < width; x += 3)
                colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xffffff);
        cairo_surface_unmap_image(surface, image);
        cairo_surface_destroy(surface);
        return colours.size();
    }

    std::string bodyColour() { return page("return getComputedStyle(document.body).backgroundColor;"); }

    // The elements under `selector` (the whole page when empty) whose
    // content does not fit their box (kOverflowFinder), as a JSON list.
    std::string overflowFaults(const std::string& selector = "") {
        settle();
        return page(kOverflowFinder, selector);
    }

    // The fields side by side under `selector` whose inputs do not stand
    // level (kFormRowFinder), as a JSON list.
    std::string formRowFaults(const std::string& selector = "") { return page(kFormRowFinder, selector); }

    // Resizes the window of the driven page to `width` by `height` (a window
    // with a larger least size takes that) and waits until the page's size
    // has settled; the page's size.
    std::string resizeWindow(int width, int height) {
        GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
        gtk_window_resize(window, width, height);
        std::string before = "";
        bool settled = pumpUntil(
            [&] {
                testsupport::pumpDesktopFor(idle, 200ms);
                std::string now = page("return [window.innerWidth, window.innerHeight];");
                bool same = now == before;
                before = now;
                return same;
            },
            20s);
        EXPECT_TRUE(settled) << "the window's size did not settle";
        settle();
        return before;
    }

    // Writes `records` (record id to body) into the home's store before the
    // application opens it.
    void seedHome(const std::map<std::string, Json>& records) {
        orvello::HomeDatabase store(dir / "home" / orvello::HomeModel::kStoreFile);
        for (const auto& [id, body] : records) store.write(id, body);
    }

    // Types `text` into the field `selector` as a person does: a click into
    // it, End and Backspace until it is empty, then one key a character
    // (ASCII). (Ctrl+A belongs to the application menu's Select All, which
    // acts only in the window the desktop calls active.)
    bool typeInto(const std::string& selector, const std::string& text) {
        // A field takes keys only while it is enabled (a form is disabled
        // while its companion is not ready) and focused: a click that a
        // moving page took elsewhere, or keys that met a form disabled for a
        // moment, are tried again.
        const std::string typed =
            "const [selector, text] = JSON.parse(argument); return document.querySelector(selector)?.value === text;";
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!click(selector)) return false;
            if (!waitInPage("return document.activeElement === document.querySelector(argument);", 10s, selector))
                continue;
            press(GDK_KEY_End);
            Json held = pageJson("return document.querySelector(argument).value.length;", selector);
            for (int left = held.is_number_integer() ? held.get<int>() : 0; left > 0; --left) press(GDK_KEY_BackSpace);
            for (char c : text) press(gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c))));
            if (waitInPage(typed, 10s, Json::array({selector, text}).dump())) return true;
        }
        ADD_FAILURE() << "could not type \"" << text << "\" into " << selector << ": it holds "
                      << page("return JSON.stringify(document.querySelector(argument)?.value);", selector)
                      << " and the focus is on " << page("return document.activeElement?.outerHTML.slice(0, 200);");
        return false;
    }

    // Pastes `text` (UTF-8, without U+0000) into the field `selector` in place
    // of what it holds, as a person does: a click into it, its text
    // selected, then the desktop's clipboard pasted by the web view's own
    // Paste command. Answers whether the field then holds the text (a text
    // field keeps no line breaks of a paste).
    bool pasteInto(const std::string& selector, const std::string& text) {
        if (!click(selector)) return false;
        if (!waitInPage("const field = document.querySelector(argument);"
                        "if (document.activeElement !== field) return false;"
                        "field.select(); return true;",
                        10s, selector))
            return false;
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
        std::string kept;
        for (char c : text)
            if (c != '\n' && c != '\r') kept += c;
        return waitInPage(
            "const [selector, text] = JSON.parse(argument);"
            "return document.querySelector(selector)?.value === text;",
            10s, Json::array({selector, kept}).dump());
    }

    // Chooses the option labelled `text` of the select `selector` from the
    // keyboard (focus, then the arrow keys), as the desktop's select allows.
    bool chooseOption(const std::string& selector, const std::string& text) {
        const std::string argument = Json::array({selector, text}).dump();
        Json where = pageJson(
            "const [selector, text] = JSON.parse(argument);"
            "const select = document.querySelector(selector);"
            "if (!select) return null;"
            "select.focus();"
            "const to = [...select.options].findIndex((o) => o.textContent === text);"
            "return to < 0 ? null : to - select.selectedIndex;",
            argument);
        if (!where.is_number_integer()) {
            ADD_FAILURE() << "no option " << text << " in " << selector;
            return false;
        }
        for (int step = 0, steps = std::abs(where.get<int>()); step < steps; ++step) {
            press(where.get<int>() > 0 ? GDK_KEY_Down : GDK_KEY_Up);
        }
        return waitInPage(
            "const [selector, text] = JSON.parse(argument);"
            "const select = document.querySelector(selector);"
            "return select.options[select.selectedIndex].textContent === text;",
            10s, argument);
    }

    // The file dialog on screen, once one shows.
    GtkFileChooser* fileDialog() {
        GtkWidget* found = nullptr;
        pumpUntil([&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next) {
                auto* widget = GTK_WIDGET(item->data);
                if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
            }
            g_list_free(windows);
            return found != nullptr;
        });
        return found ? GTK_FILE_CHOOSER(found) : nullptr;
    }

    // The folder the file dialog on screen opened in ("" when none shows).
    std::string dialogFolder() {
        GtkFileChooser* chooser = fileDialog();
        gchar* folder = chooser ? gtk_file_chooser_get_current_folder(chooser) : nullptr;
        std::string shown = folder ? folder : "";
        g_free(folder);
        return shown;
    }

    // Answers the save dialog with the file `name` in `folder`; the name it
    // proposed.
    std::string saveInDialog(const fs::path& folder, const std::string& name) {
        GtkFileChooser* chooser = fileDialog();
        if (!chooser) {
            ADD_FAILURE() << "no save dialog was shown";
            return "";
        }
        gchar* proposed = gtk_file_chooser_get_current_name(chooser);
        std::string suggested = proposed ? proposed : "";
        g_free(proposed);
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return suggested;
    }

    // Answers the open dialog with the file `file`.
    bool openInDialog(const fs::path& file) {
        GtkFileChooser* chooser = fileDialog();
        if (!chooser) {
            ADD_FAILURE() << "no open dialog was shown";
            return false;
        }
        gtk_file_chooser_select_filename(chooser, file.c_str());
        bool chosen = pumpUntil([&] {
            gchar* name = gtk_file_chooser_get_filename(chooser);
            bool same = name && file == name;
            g_free(name);
            return same;
        });
        EXPECT_TRUE(chosen) << "the open dialog did not select " << file;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return chosen;
    }

    // The state as the page's bridge answers it now.
    Json snapshot() {
        auto state = brindle::json::parse(bridge("snapshot", Json::object()));
        return state ? *state : Json();
    }

    // The section `name` from the sidebar, once its heading shows `title`.
    // Enables every device the overview offers of `source` ("Enable all"),
    // then waits until the tiles named `names` show them enabled; their
    // "data-tile" ids, in the order named, or none once one does not come
    // (the failure added).
    std::vector<std::string> enableAllTiles(const std::string& source, const std::vector<std::string>& names) {
        if (!click(".overview [data-offer='" + source + "'] .button.primary")) return {};
        const std::string tileOf =
            "const tile = [...document.querySelectorAll('.tile')].find("
            "(t) => t.querySelector('h3').textContent === argument);";
        std::vector<std::string> ids;
        for (const auto& name : names) {
            if (!waitInPage(tileOf + "return !!tile && !tile.querySelector('.tile-note') &&"
                                     " !tile.querySelector('select:disabled, [role=switch]:disabled');",
                            60s, name)) {
                ADD_FAILURE() << name << " was not enabled";
                return {};
            }
            ids.push_back(pageJson(tileOf + "return tile.dataset.tile;", name).get<std::string>());
        }
        return ids;
    }

    bool openSection(const std::string& name, const std::string& title) {
        if (!click(".sidebar [data-section='" + name + "']")) return false;
        return waitInPage("return document.querySelector('.section-head h1').textContent === argument;", 20s, title);
    }

    // At the window's smallest size (940 by 640) nothing of the page runs
    // off the side; a screenshot "pages-<name>-smallest-light".
    void checkSmallestSize(const std::string& name) {
        GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
        gtk_window_resize(window, 940, 640);
        ASSERT_TRUE(waitInPage("return window.innerWidth <= 940;")) << "the window did not shrink";
        EXPECT_TRUE(
            waitInPage("const content = document.querySelector('.content');"
                       "return document.documentElement.scrollWidth <= window.innerWidth &&"
                       " content.scrollWidth <= content.clientWidth;",
                       20s))
            << name << " runs off the side";
        EXPECT_GT(screenshot("pages-" + name + "-smallest-light"), 8u);
    }

    // The section as it looks now, light then dark (back to light after):
    // no serious accessibility fault and no blank screenshot in either.
    void checkLightAndDark(const std::string& name) {
        EXPECT_EQ(accessibilityFaults(), "[]") << name << ", light";
        EXPECT_GT(screenshot("pages-" + name + "-light"), 8u) << name << ", light, looks blank";
        bridge("preferences.save", Json{{"appearance", "dark"}});
        EXPECT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'dark';")) << name;
        EXPECT_EQ(accessibilityFaults(), "[]") << name << ", dark";
        EXPECT_GT(screenshot("pages-" + name + "-dark"), 8u) << name << ", dark, looks blank";
        bridge("preferences.save", Json{{"appearance", "light"}});
        EXPECT_TRUE(waitInPage("return document.documentElement.dataset.theme === 'light';")) << name;
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    // The driver's own executor: the application's loop runs inside GLib's.
    boost::asio::io_context idle;
    WebKitWebView* view = nullptr;
};

}  // namespace pagestest
