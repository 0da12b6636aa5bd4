// The status item, the quick panel's window and the application menu on a
// headless display of their own (tests/support/with-display.sh), with the
// quick-panel page a small fixture.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>

#include "app/menubar/app_menu.h"
#include "app/menubar/gtk_quick_panel.h"
#include "app/menubar/status_item.h"
#include "app/web/window_methods.h"
#include "core/runtime/files.h"
#include "tests/support/test_support.h"
#include "tests/support/web_view_driver.h"

namespace {

using brindle::Json;
using orvello::PanelRect;
namespace fs = std::filesystem;

// A model with fixed answers. The title, the room and the surface style come back in the tests as
// what the page was given and how the callout is drawn.
class FakeModel : public orvello::HostModel {
public:
    void restoreHome(const Json&) override {}
    Json snapshot() const override { return Json{{"title", "Home"}, {"devices", Json::array()}}; }
    Json home() const override { return Json{{"preferences", {{"surfaceStyle", "liquid"}, {"appearance", "dark"}}}}; }
    Json floorPlan() const override { return Json{{"rooms", Json::array({Json{{"name", "Kitchen"}}})}}; }
    brindle::Task<Json> handle(std::string method, Json) override { co_return Json{{"method", method}}; }
};

// Has no frame to load, so a panel starts from its default place, and keeps every saved frame so
// that a test can count the saves.
class MemoryFrames : public orvello::PanelFrameStore {
public:
    std::optional<PanelRect> load() const override { return std::nullopt; }
    void save(const PanelRect& frame) override { saved.push_back(frame); }
    std::vector<PanelRect> saved;
};

// Stands in for the page's own script. It copies the boot data as the page loads and records each
// call from the panel in order. The fallback to null defines bootSeen even without boot data, so
// its presence proves that the script ran.
const char* kPageScript = R"JS(
window.bootSeen = window.__ORVELLO_BOOT__ ?? null;
window.calls = [];
window.orvello = {
  update: (d) => window.calls.push(['update', d.title]),
  visibility: (v) => window.calls.push(['visibility', v]),
};
)JS";

class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display the tests are skipped and not failed, with the reason taken from the
        // environment.
        if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
        // Unlike gtk_init, this call returns false when no display opens, where the other would
        // end the whole test program.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK could not open the headless display";
        // The page has two plain colours that the picture check looks for: #2a6, which is
        // 0x22aa66, and white. The script lies one folder above the page, so the page must be able
        // to read the whole of Web.
        write("Web/menu/index.html",
              "<!doctype html><html style=\"background:#2a6\"><script src=\"../page.js\"></script>"
              "<body style=\"margin:0\"><div style=\"background:#fff;height:120px\">Quick controls</div>"
              "<p style=\"color:#fff;font-size:40px\">Lights</p></body></html>");
        write("Web/page.js", kPageScript);
    }
    void TearDown() override {
        // GTK holds toplevel windows itself until they are destroyed, so those made by mainWindow
        // have to be ended here.
        for (GtkWidget* window : windows) gtk_widget_destroy(window);
        windows.clear();
        // Lets the events left by the destroyed windows run out before the next test.
        pumpFor(std::chrono::milliseconds(100));
    }

    void write(const std::string& name, const std::string& data) {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << data;
    }

    // Waiting goes through these two helpers with the fixture's io_context, since no test runs it
    // directly. A plain sleep would let neither the panel nor GTK get any further.
    bool pumpUntil(const std::function<bool()>& done) { return testsupport::pumpDesktopUntil(io, done); }
    void pumpFor(std::chrono::milliseconds span) { testsupport::pumpDesktopFor(io, span); }
    // Runs the text as the body of a function that may await and can read `argument`. The result
    // comes back as JSON text, so true is `true` and an empty string is a pair of quotes.
    std::string evaluate(WebKitWebView* view, const std::string& body, const std::string& argument = "") {
        return testsupport::runPageScript(io, view, body, argument);
    }
    Json evaluateJson(WebKitWebView* view, const std::string& body) {
        // With exceptions off, a result that is no JSON becomes a discarded value that equals none
        // of the expected ones.
        return Json::parse(evaluate(view, body), nullptr, false);
    }

    // Builds the panel on the fixture's page and returns once that page is ready for scripts. The
    // frame store is shared with the fixture, so a test can see what the panel saved.
    std::unique_ptr<orvello::GtkQuickPanel> openPanel() {
        orvello::GtkQuickPanel::Environment environment;
        environment.executor = io.get_executor();
        environment.model = std::make_shared<FakeModel>();
        environment.assets = dir / "Web";
        environment.pageMethods = orvello::windowMethods(std::make_shared<orvello::WindowServices>());
        environment.frames = frames;
        auto panel = std::make_unique<orvello::GtkQuickPanel>(std::move(environment));
        WebKitWebView* view = panel->webHost().webView();
        // A view that has not begun to load also holds a complete, empty document, so the state
        // alone is not enough and bootSeen must exist too. EXPECT is used because ASSERT cannot
        // return from a function with a result.
        EXPECT_TRUE(pumpUntil([&] {
            return !webkit_web_view_is_loading(view) &&
                   evaluate(view, "return document.readyState === 'complete' && 'bootSeen' in window") == "true";
        })) << "the quick-panel page did not load";
        return panel;
    }

    // A mouse press as the display would deliver it to `window`.
    void press(GtkWidget* window, int x, int y) {
        GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
        // The event owns a reference to its window and gives it up when freed, so one is taken
        // here. The widget must already have a window, which means it has been shown.
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        // The press must name the pointer it came from, as a real one does.
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        // The event is copied into the queue, so this one can be freed at once. Delivery happens
        // only in the pumping that follows.
        gdk_event_put(event);
        gdk_event_free(event);
        pumpFor(std::chrono::milliseconds(50));
    }

    GtkWidget* mainWindow() {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
        gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
        gtk_widget_show_all(window);
        windows.push_back(window);
        // Waits for the window to be on the display, so that a press sent to it right away can
        // arrive.
        pumpUntil([&] { return gtk_widget_get_mapped(window); });
        return window;
    }

    testsupport::TempDir dir;
    // The panels are local to the test bodies, so they are gone before this context, whose
    // executor they use.
    boost::asio::io_context io;
    std::shared_ptr<MemoryFrames> frames = std::make_shared<MemoryFrames>();
    std::vector<GtkWidget*> windows;
};

TEST_F(MenuBarTest, TheStatusItemIsMadeWithoutATrayHostAndItsMenuRunsItsActions) {
    std::vector<std::string> ran;
    // The six actions are given by position, so the names they record also check that each is tied
    // to the right entry.
    orvello::StatusItem item(
        "net.orvello.Orvello.test",
        {[&] { ran.push_back("quick"); }, [&] { ran.push_back("home"); }, [&] { ran.push_back("settings"); },
         [&] { ran.push_back("login"); }, [&] { ran.push_back("about"); }, [&] { ran.push_back("quit"); }});
    // Gives the indicator time to look for a tray host before the test says that it found none.
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(item.connected()) << "no tray host runs on this display";
    EXPECT_STREQ(app_indicator_get_icon_desc(item.indicator()), "Orvello quick controls");
    EXPECT_STREQ(app_indicator_get_title(item.indicator()), "Orvello \u2014 quick home controls");
    // The item counts as active even with no host to show it.
    EXPECT_EQ(app_indicator_get_status(item.indicator()), APP_INDICATOR_STATUS_ACTIVE);

    std::vector<std::string> titles;
    // The list is a new one that must be freed, but its entries still belong to the menu, so only
    // the list is freed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(item.menu()));
    for (GList* each = children; each; each = each->next) {
        GtkWidget* entry = GTK_WIDGET(each->data);
        titles.push_back(GTK_IS_SEPARATOR_MENU_ITEM(entry) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(entry)));
        // Activating an entry runs its action at once without opening the menu. The separator has
        // none, so seven titles give six actions.
        if (!GTK_IS_SEPARATOR_MENU_ITEM(entry)) gtk_menu_item_activate(GTK_MENU_ITEM(entry));
    }
    g_list_free(children);
    EXPECT_EQ(titles, (std::vector<std::string>{"Quick Controls", "Open Orvello", "Settings\u2026", "Open at Login",
                                                "About Orvello", "-", "Quit Orvello"}));
    EXPECT_EQ(ran, (std::vector<std::string>{"quick", "home", "settings", "login", "about", "quit"}));
    EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(item.openAtLogin()));
}

TEST_F(MenuBarTest, TheQuickPanelOpensUnderItsAnchorResizesOnRequestAndClosesOnAClickInAnotherWindow) {
    auto panel = openPanel();
    WebKitWebView* view = panel->webHost().webView();
    GtkWidget* window = panel->window();

    Json boot = evaluateJson(view, "return window.bootSeen");
    EXPECT_EQ(boot.value("section", ""), "overview");
    EXPECT_EQ(boot["roomPlan"], (Json{{"rooms", Json::array({Json{{"name", "Kitchen"}}})}}));
    // The wish and the result are told apart: "liquid" is asked for, but no liquid glass is
    // available, so "ice" is drawn.
    EXPECT_EQ(boot["nativeMaterial"], (Json{{"requested", "liquid"},
                                            {"rendered", "ice"},
                                            {"liquidGlassAvailable", false},
                                            {"interactiveGlassAvailable", false}}));

    // "liquid" renders "ice" here; the callout shows it, in the page's
    // appearance.
    GtkStyleContext* callout = gtk_widget_get_style_context(panel->callout());
    EXPECT_TRUE(gtk_style_context_has_class(callout, "orvello-surface-ice"));
    EXPECT_FALSE(gtk_style_context_has_class(callout, "orvello-surface-opaque"));
    EXPECT_TRUE(gtk_style_context_has_class(callout, "orvello-dark"));

    // Under an anchor 20 wide at x 700 on a 1280 x 800 screen.
    panel->panel().show(PanelRect{700, 0, 20, 20});
    EXPECT_TRUE(panel->panel().isShown());
    // Being mapped is not enough, as the panel starts transparent and fades in. The next checks
    // need it fully opaque.
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_opacity(window) == 1.0; }))
        << "the panel did not fade in";
    int x = -1, y = -1, width = 0, height = 0;
    // Moves and sizes reach a window only after a round through the display, so they are asked for
    // again until they settle.
    ASSERT_TRUE(pumpUntil([&] {
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        width = gtk_widget_get_allocated_width(window);
        height = gtk_widget_get_allocated_height(window);
        // The anchor's middle is 700 + 10 = 710, and half of the width of 960 taken off gives x
        // 230. The top is the anchor's lower edge, 0 + 20. The right edge at 1190 and the bottom
        // at 700 fit the screen, so nothing is shifted.
        return x == 230 && y == 20 && width == 960 && height == 680;
    })) << "at "
        << x << "," << y << " size " << width << "x" << height;
    // The page gets its state before it is told that it is visible, so it never shows without
    // content.
    EXPECT_EQ(evaluateJson(view, "return window.calls"), Json::parse(R"([["update","Home"],["visibility",true]])"));

    // A non-blank picture of the open panel, once the window has drawn the
    // page's frame (the page's own frames come first; the window draws its
    // copy of them afterwards, on its own loop).
    evaluate(view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
    std::set<std::uint32_t> colours;
    auto pictured = [&] {
        // Starts afresh for each picture, so colours from an earlier, half-drawn one do not count.
        colours.clear();
        GdkPixbuf* picture = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0, width, height);
        // No picture yet counts as not ready, and the wait tries again.
        if (!picture) return false;
        const guchar* pixels = gdk_pixbuf_get_pixels(picture);
        int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
        // Leaves out 20 pixels at each edge, where the callout is and not the page, and looks at
        // every fourth pixel of every fourth row.
        for (int row = 20; row < height - 20; row += 4)
            for (int column = 20; column < width - 20; column += 4) {
                // Rows may be padded, so a row is found by the stride and not by width times
                // channels. There may be three or four channels, of which the first three are the
                // colour.
                const guchar* p = pixels + row * stride + column * channels;
                colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
            }
        g_object_unref(picture);
        // A blank window has a single colour. Three or more, with the page's green or white among
        // them, mean that the page itself was drawn.
        return colours.size() >= 3 && (colours.count(0x22aa66) || colours.count(0xffffff));
    };
    EXPECT_TRUE(pumpUntil(pictured)) << "the panel's picture never showed the page: " << colours.size()
                                     << " colours, the page's green " << (colours.count(0x22aa66) ? "in" : "not in")
                                     << " it, white " << (colours.count(0xffffff) ? "in" : "not in") << " it";

    // The page asks for another size: the pointer is added, the top stays.
    Json request{{"v", 1}, {"method", "menu.resize"}, {"params", {{"width", 600}, {"height", 500}}}};
    EXPECT_EQ(evaluate(view, "return await window.webkit.messageHandlers.orvello.postMessage(JSON.parse(argument))",
                       request.dump()),
              "{}");
    ASSERT_TRUE(pumpUntil([&] {
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        // The page asks for its own 500, and the pointer adds 11, so the window is 511 high.
        return gtk_widget_get_allocated_width(window) == 600 && gtk_widget_get_allocated_height(window) == 511 &&
               y == 20;
    })) << "the panel did not take the page's size";
    // Opening the panel saved nothing; only the change of size did, and once.
    ASSERT_EQ(frames->saved.size(), 1u);
    // The left edge stays as well. Centring the new width of 600 under the anchor's middle would
    // have given 710 - 300 = 410.
    EXPECT_EQ(frames->saved[0], (PanelRect{230, 20, 600, 511}));

    // A click in the panel keeps it; a click in another window closes it.
    GtkWidget* other = mainWindow();
    press(window, 100, 100);
    EXPECT_TRUE(panel->panel().isShown());
    press(other, 10, 10);
    // Closing takes time, so after the short pumping in press the panel may be on its way out or
    // already hidden. Both are right.
    EXPECT_TRUE(panel->panel().closing() || !gtk_widget_get_visible(window));
    ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_visible(window); })) << "the panel did not close";
    EXPECT_FALSE(panel->panel().closing());
    // Only the last call is looked at: the page hears that it is hidden.
    EXPECT_EQ(evaluateJson(view, "return window.calls").back(), Json::parse(R"(["visibility",false])"));

    // Closed, further clicks reach no monitor; it opens again at the top
    // right of the work area without an anchor.
    press(other, 10, 10);
    panel->panel().show(std::nullopt);
    ASSERT_TRUE(pumpUntil([&] {
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        // The width of 600 that the page asked for is kept after closing: 1280 - 600 - 12 gives x
        // 668, where the first width of 960 would give 308.
        return gtk_widget_get_visible(window) && x == 1280 - 600 - 12 && y == 0;
    })) << "at "
        << x << "," << y;
}

TEST_F(MenuBarTest, TheApplicationMenuTogglesTheLoginItemRunsEditingCommandsAndCarriesAccelerators) {
    // The test writes and later removes the autostart folder below this path, so it must be set.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    auto login = std::make_shared<orvello::LoginItem>(orvello::LoginItem::defaultFolder(), "net.orvello.Orvello",
                                                      "/opt/orvello/bin/orvello");
    std::vector<std::string> ran;
    auto panel = openPanel();
    orvello::AppMenu::Actions actions;
    actions.settings = [&] { ran.push_back("settings"); };
    actions.quickControls = [&] { ran.push_back("quick"); };
    actions.hide = [&] { ran.push_back("hide"); };
    actions.quit = [&] { ran.push_back("quit"); };
    actions.alert = [&](const std::string& message, const std::string& information) {
        ran.push_back(message + " / " + information);
    };
    // Asked for when a command runs, so the editing commands go to the panel's page whichever
    // window the key was pressed in.
    actions.editingTarget = [&] { return panel->webHost().webView(); };
    orvello::AppMenu menu(login, actions);

    // Open at Login, from either of two check items (the menu's and, as the
    // status item's is, one added later): written, then removed; both check
    // marks follow.
    GtkCheckMenuItem* item = menu.openAtLogin();
    // This item is put into no menu, so nobody else would take its floating reference. The test
    // takes it here and gives it up at the end.
    GtkCheckMenuItem* other =
        GTK_CHECK_MENU_ITEM(g_object_ref_sink(gtk_check_menu_item_new_with_label("Open at Login")));
    // The plus turns the lambda, which captures nothing, into the plain function pointer that GTK
    // needs. The menu is passed as data instead.
    g_signal_connect(
        other, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) { static_cast<orvello::AppMenu*>(data)->toggleLogin(); }), &menu);
    menu.addLoginCheck(other);
    const fs::path entry = fs::path(config) / "autostart/net.orvello.Orvello.desktop";
    struct Choice {
        GtkCheckMenuItem* chosen;
        bool registered;
    };
    // Each item is used once to switch on and once to switch off, so neither depends on having
    // been the one chosen last.
    for (Choice choice : {Choice{item, true}, Choice{other, false}, Choice{other, true}, Choice{item, false}}) {
        EXPECT_NE(gtk_check_menu_item_get_active(item), choice.registered);
        // GTK sends "activate" again when a check mark is set from code. Bringing the other mark
        // into line must not count as another choice, or the entry would be written and removed in
        // one go.
        gtk_menu_item_activate(GTK_MENU_ITEM(choice.chosen));
        EXPECT_EQ(fs::exists(entry), choice.registered);
        EXPECT_EQ(gtk_check_menu_item_get_active(item), choice.registered);
        EXPECT_EQ(gtk_check_menu_item_get_active(other), choice.registered);
    }
    EXPECT_TRUE(ran.empty());
    // A refused change: the alert, and both check marks as they were.
    fs::remove_all(fs::path(config) / "autostart");
    // A plain file where the folder should be makes writing the entry fail.
    std::ofstream(fs::path(config) / "autostart") << "in the way";
    gtk_menu_item_activate(GTK_MENU_ITEM(other));
    // GTK has already turned the chosen mark on by the time the action runs, so after a failure it
    // must be turned back.
    EXPECT_FALSE(gtk_check_menu_item_get_active(item));
    EXPECT_FALSE(gtk_check_menu_item_get_active(other));
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran.back(),
              "Open at Login needs your approval / You can allow Orvello in System Settings \u2192 General \u2192 "
              "Login Items.");
    // The handler holds a bare pointer to the menu, so it is taken off before the item is let go.
    g_signal_handlers_disconnect_by_data(other, &menu);
    g_object_unref(other);

    // Accelerators reach the actions from any window that carries them.
    GtkWidget* window = mainWindow();
    menu.addTo(GTK_WINDOW(window));
    // Clears the alert of the refused change, so only the accelerators are recorded.
    ran.clear();
    // Ctrl+H and Ctrl+Shift+H share a key and differ only in Shift, so this order also shows that
    // the modifiers are told apart.
    for (auto [key, modifiers] :
         std::vector<std::pair<guint, GdkModifierType>>{{GDK_KEY_comma, GDK_CONTROL_MASK},
                                                        {GDK_KEY_h, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
                                                        {GDK_KEY_h, GDK_CONTROL_MASK},
                                                        {GDK_KEY_q, GDK_CONTROL_MASK}})
        gtk_accel_groups_activate(G_OBJECT(window), key, modifiers);
    EXPECT_EQ(ran, (std::vector<std::string>{"settings", "quick", "hide", "quit"}));

    // Select All runs in the page.
    WebKitWebView* view = panel->webHost().webView();
    // Nothing is selected beforehand, so the text found below must come from the command.
    EXPECT_EQ(evaluate(view, "return window.getSelection().toString()"), "\"\"");
    // The key goes to the other window, which has no page, and still has to reach the panel's
    // through editingTarget.
    gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_a, GDK_CONTROL_MASK);
    // The page carries out the command in a process of its own, so the selection appears some time
    // after the key.
    EXPECT_TRUE(pumpUntil([&] {
        return evaluate(view, "return window.getSelection().toString().includes('Quick controls')") == "true";
    })) << "the page's text was not selected";
}

}  // namespace
