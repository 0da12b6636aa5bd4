// The desktop application's own parts (DesktopParts) on the shell's GTK
// windows, each test on a headless display of its own
// (tests/support/with-display.sh), over a fake model and fixture pages whose
// bodies are transparent: the application menu where a user finds it, its
// keys in every kind of window, what each window draws behind its page, and
// where the main window comes back after a restart.
#include "app/desktop/desktop_parts.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <fstream>

#include "app/menubar/app_menu.h"
#include "app/menubar/gtk_quick_panel.h"
#include "app/menubar/status_item.h"
#include "tests/app/desktop/end_to_end/shell_windows.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"
#include "tests/support/web_view_driver.h"

// Xlib's macros ("None", "Bool", "Status", ...) would rename names above: it
// comes last.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using brindle::Json;
using shellwindows::shownTitled;
namespace fs = std::filesystem;

const char* kPageScript = R"JS(
window.seen = [];
window.orvello = {
  update: () => {},
  visibility: () => {},
  navigate: (section) => window.seen.push('navigate ' + section),
  selectDevice: () => {},
  editDevice: () => {},
};
)JS";

// A page that paints a small mark and a line of text and leaves the rest of
// its body transparent.
std::string transparentPage(const std::string& script) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
           "<body style=\"margin:0;background:transparent\">"
           "<div style=\"background:#00c000;width:40px;height:40px\"></div><p>Orvello page text</p>"
           "<script src=\"" +
           script + "\"></script></body></html>";
}

// The titles of a menu's items ("-" for a separator), in order.
std::vector<std::string> titles(GtkMenuShell* menu) {
    std::vector<std::string> found;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* each = children; each; each = each->next) {
        GtkWidget* item = GTK_WIDGET(each->data);
        found.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
    }
    g_list_free(children);
    return found;
}

GtkMenuItem* itemTitled(GtkMenuShell* menu, const std::string& title) {
    GtkMenuItem* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* each = children; each && !found; each = each->next) {
        GtkWidget* item = GTK_WIDGET(each->data);
        if (!GTK_IS_SEPARATOR_MENU_ITEM(item) && title == gtk_menu_item_get_label(GTK_MENU_ITEM(item)))
            found = GTK_MENU_ITEM(item);
    }
    g_list_free(children);
    return found;
}

// The shown about window, if any.
GtkAboutDialog* shownAbout() {
    for (GtkWindow* window : shellwindows::shown())
        if (GTK_IS_ABOUT_DIALOG(window)) return GTK_ABOUT_DIALOG(window);
    return nullptr;
}

struct Colour {
    int red = -1, green = -1, blue = -1;
    bool near(const Colour& other, int tolerance = 3) const {
        return std::abs(red - other.red) <= tolerance && std::abs(green - other.green) <= tolerance &&
               std::abs(blue - other.blue) <= tolerance;
    }
    std::string text() const {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", red, green, blue);
        return buffer;
    }
};

Colour colourOf(const GdkRGBA& rgba) {
    return {int(std::lround(rgba.red * 255)), int(std::lround(rgba.green * 255)), int(std::lround(rgba.blue * 255))};
}

// What the screen shows at the middle of `widget`, as a user sees it.
Colour screenAtMiddleOf(GtkWidget* widget) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return {};
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    if (!gtk_widget_get_has_window(widget)) {
        x += allocation.x;
        y += allocation.y;
    }
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x + allocation.width / 2,
                                                    y + allocation.height / 2, 1, 1);
    if (!picture) return {};
    const guchar* pixel = gdk_pixbuf_get_pixels(picture);
    Colour colour{pixel[0], pixel[1], pixel[2]};
    g_object_unref(picture);
    return colour;
}

// What the window around `widget` itself holds at the middle of `widget`
// (under a compositor: what it drew, before anything is composed over or
// under it), with its opacity.
std::string drawnAtMiddleOf(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(top);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    int x = 0, y = 0;
    if (!window || !gtk_widget_translate_coordinates(widget, top, allocation.width / 2, allocation.height / 2, &x, &y))
        return "nothing";
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
    if (!picture) return "nothing";
    const guchar* pixel = gdk_pixbuf_get_pixels(picture);
    std::string text = Colour{pixel[0], pixel[1], pixel[2]}.text();
    if (gdk_pixbuf_get_has_alpha(picture)) text += " at opacity " + std::to_string(pixel[3]) + "/255";
    g_object_unref(picture);
    return text;
}

class DesktopPartsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK could not open the headless display";
        gst_init(nullptr, nullptr);
        env.set("ORVELLO_APP_DATA", (dir / "home").string());
        env.set("ORVELLO_REMEMBER_HOME", std::nullopt);
        // The user's defaults of this test alone (the main window's frame).
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        // The resources as a build lays them out: the pages, and the icon the
        // build put in the icon themes' layout beside them.
        const fs::path icons = resources.parent_path() / "icons" / "hicolor" / "scalable" / "apps";
        fs::create_directories(icons);
        fs::copy_file(fs::path(ORVELLO_BINARY_DIR) / "share" / "icons" / "hicolor" / "scalable" / "apps" /
                          "net.orvello.Orvello.svg",
                      icons / "net.orvello.Orvello.svg");
        write("Web/index.html", transparentPage("page.js"));
        write("Web/menu/index.html", transparentPage("../page.js"));
        write("Web/rooms/index.html", transparentPage("../page.js"));
        write("Web/rooms/view.html", transparentPage("../page.js"));
        write("Web/page.js", kPageScript);
    }
    void TearDown() override {
        shell.reset();
        parts.reset();
        platform.reset();
        for (GtkWidget* window : windows) gtk_widget_destroy(window);
        pump(std::chrono::milliseconds(100));
    }

    void write(const std::string& name, const std::string& data) {
        fs::create_directories((resources / name).parent_path());
        std::ofstream(resources / name, std::ios::binary) << data;
    }
    void pump(std::chrono::milliseconds span) { testsupport::pumpDesktopFor(io, span); }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return testsupport::pumpDesktopUntil(io, done, limit);
    }
    std::string evaluate(WebKitWebView* view, const std::string& body) {
        return testsupport::runPageScript(io, view, body);
    }

    // The application's parts on the platform, launched: the main window
    // shows the overview.
    void launch() {
        orvello::GtkShellPlatform::Builders builders;
        builders.openModel = [this](const std::string&) {
            return orvello::GtkShellPlatform::OpenedModel{model, model};
        };
        parts = std::make_unique<orvello::DesktopParts>(
            io.get_executor(), resources, []() -> std::shared_ptr<orvello::HomeModel> { return nullptr; });
        parts->fill(builders);
        // The platform's empty Discovery page instead of the broadcasts'.
        builders.discovery = nullptr;
        platform = std::make_unique<orvello::GtkShellPlatform>(
            io.get_executor(), resources, [this] { ++quits; }, std::move(builders));
        parts->attach(*platform);
        shell = std::make_shared<orvello::AppShell>(*platform);
        platform->attach(shell);
        ASSERT_TRUE(shell->launch());
    }

    WebKitWebView* mainView() { return platform->mainHost()->web().webView(); }

    // Waits until the page in `view` has loaded and run its script.
    void waitForPage(WebKitWebView* view) {
        ASSERT_TRUE(pumpUntil([&] {
            return !webkit_web_view_is_loading(view) &&
                   evaluate(view, "return document.readyState === 'complete' && 'seen' in window") == "true";
        })) << "the page did not load";
    }

    // The sections the main page was asked for, in order.
    std::vector<std::string> mainPageSeen() {
        Json seen = Json::parse(evaluate(mainView(), "return window.seen"), nullptr, false);
        return seen.is_array() ? seen.get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    // A plain window under every other, painted `colour` over the whole
    // screen: what lies behind the application's windows.
    void backdrop(const char* colour, const Colour& shown) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, (std::string("window { background: ") + colour + "; }").c_str(), -1,
                                        nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_USER);
        g_object_unref(provider);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        gtk_widget_show_all(window);
        windows.push_back(window);
        ASSERT_TRUE(pumpUntil([&] { return screenAtMiddleOf(window).near(shown); })) << "the backdrop is not shown";
    }

    testsupport::TempDir dir;
    const fs::path resources = dir / "share" / "orvello";
    testsupport::ScopedEnv env;
    boost::asio::io_context io;
    std::shared_ptr<shellwindows::FakeModel> model = std::make_shared<shellwindows::FakeModel>();
    std::unique_ptr<orvello::DesktopParts> parts;
    std::unique_ptr<orvello::GtkShellPlatform> platform;
    std::shared_ptr<orvello::AppShell> shell;
    std::vector<GtkWidget*> windows;
    int quits = 0;
};

TEST_F(DesktopPartsTest, TheApplicationMenuIsInTheMainWindowAndTheStatusItemAndItsKeysWorkInEveryWindow) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    const fs::path autostart = fs::path(config) / "autostart" / "net.orvello.Orvello.desktop";
    launch();
    shell->openRooms(std::nullopt);
    shell->openRoomView();
    shell->openCameraWindow();
    shell->playRecording({}, "Porch clip");
    shell->openDiscovery({"news"});
    waitForPage(mainView());
    orvello::AppMenu& menu = *parts->appMenu();
    orvello::StatusItem& status = *parts->statusItem();
    orvello::QuickPanel& panel = parts->quickPanel()->panel();
    GtkWindow* mainWindow = platform->mainWindow();

    // The primary menu: the button at the end of the main window's header bar.
    GtkWidget* bar = gtk_window_get_titlebar(mainWindow);
    ASSERT_TRUE(bar && GTK_IS_HEADER_BAR(bar)) << "the main window has no header bar";
    EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), "Orvello");
    ASSERT_NE(menu.menuButton(), nullptr);
    EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(menu.menuButton()), bar));
    EXPECT_EQ(gtk_menu_button_get_popup(menu.menuButton()), menu.menu());
    // The bar comes on top of the window's content, which keeps its size and
    // minimum.
    GtkWidget* content = platform->mainHost()->web().contentView();
    GtkAllocation allocation;
    gtk_widget_get_allocation(content, &allocation);
    EXPECT_EQ(allocation.width, 1280);
    EXPECT_EQ(allocation.height, 820);
    gtk_window_resize(mainWindow, 10, 10);
    EXPECT_TRUE(pumpUntil([&] {
        gtk_widget_get_allocation(content, &allocation);
        return allocation.width < 1280;
    }));
    EXPECT_EQ(allocation.width, 940);
    EXPECT_EQ(allocation.height, 640);
    GtkMenuShell* primary = GTK_MENU_SHELL(menu.menu());
    EXPECT_EQ(titles(primary),
              (std::vector<std::string>{"About Orvello", "Settings\u2026", "Quick Controls", "Open at Login", "Edit",
                                        "-", "Hide Orvello", "Quit Orvello"}));
    GtkMenuItem* edit = itemTitled(primary, "Edit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(titles(GTK_MENU_SHELL(gtk_menu_item_get_submenu(edit))),
              (std::vector<std::string>{"Undo", "Cut", "Copy", "Paste", "Select All"}));
    GtkMenuShell* statusMenu = GTK_MENU_SHELL(status.menu());

    // Each entry, from either menu, runs its action.
    auto choose = [&](GtkMenuShell* from, const char* title) {
        GtkMenuItem* item = itemTitled(from, title);
        ASSERT_NE(item, nullptr) << title;
        gtk_menu_item_activate(item);
        pump(std::chrono::milliseconds(20));
    };
    for (GtkMenuShell* from : {primary, statusMenu}) {
        SCOPED_TRACE(from == primary ? "the primary menu" : "the status item's menu");
        choose(from, "Settings\u2026");
        EXPECT_EQ(mainPageSeen().back(), "navigate settings");
        choose(from, "Quick Controls");
        EXPECT_TRUE(panel.isShown());
        choose(from, "Quick Controls");
        EXPECT_FALSE(panel.isShown());
        choose(from, "About Orvello");
        GtkAboutDialog* about = shownAbout();
        ASSERT_NE(about, nullptr) << "no about window";
        EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Orvello");
        EXPECT_STREQ(gtk_about_dialog_get_version(about), "0.2.0");
        GdkPixbuf* logo = gtk_about_dialog_get_logo(about);
        ASSERT_NE(logo, nullptr) << "the about window shows no icon";
        EXPECT_EQ(gdk_pixbuf_get_width(logo), 128);
        GList* windowIcons = gtk_window_get_default_icon_list();
        EXPECT_TRUE(windowIcons && windowIcons->data == logo) << "the windows do not show the same icon";
        g_list_free(windowIcons);
        if (from == primary) {
            // What a person sees of it, for a look by eye.
            GtkWidget* shown = GTK_WIDGET(about);
            ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(shown) && gtk_widget_get_window(shown); }));
            pump(std::chrono::milliseconds(300));
            GdkWindow* window = gtk_widget_get_window(shown);
            GdkPixbuf* picture =
                gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
            ASSERT_NE(picture, nullptr);
            const fs::path shots = fs::path(ORVELLO_BINARY_DIR) / "test-screenshots";
            fs::create_directories(shots);
            EXPECT_TRUE(gdk_pixbuf_save(picture, (shots / "desktop-about.png").c_str(), "png", nullptr, nullptr));
            g_object_unref(picture);
        }
        gtk_widget_hide(GTK_WIDGET(about));
        // "Open at Login" in one menu checks both.
        choose(from, "Open at Login");
        EXPECT_TRUE(fs::exists(autostart));
        EXPECT_TRUE(gtk_check_menu_item_get_active(menu.openAtLogin()));
        EXPECT_TRUE(gtk_check_menu_item_get_active(status.openAtLogin()));
        choose(from == primary ? statusMenu : primary, "Open at Login");
        EXPECT_FALSE(fs::exists(autostart));
        EXPECT_FALSE(gtk_check_menu_item_get_active(menu.openAtLogin()));
        EXPECT_FALSE(gtk_check_menu_item_get_active(status.openAtLogin()));
        int before = quits;
        choose(from, "Quit Orvello");
        EXPECT_EQ(quits, before + 1);
    }
    choose(statusMenu, "Open Orvello");
    EXPECT_EQ(mainPageSeen().back(), "navigate overview");

    // The menu's keys in every kind of window.
    const std::pair<const char*, GtkWindow*> everyWindow[] = {
        {"main window", mainWindow},
        {"floor-plan editor", shownTitled("Orvello \u2014 Floor plan")},
        {"room view", shownTitled("Orvello \u2014 Room view")},
        {"camera window", shownTitled("Orvello \u2014 Cameras")},
        {"playback window", shownTitled("Porch clip")},
        {"Discovery window", shownTitled("Orvello \u2014 Discovery")},
        {"quick panel", GTK_WINDOW(parts->quickPanel()->window())},
    };
    auto press = [](GtkWindow* window, guint key, GdkModifierType modifiers) {
        return gtk_accel_groups_activate(G_OBJECT(window), key, modifiers) != FALSE;
    };
    const auto control = GDK_CONTROL_MASK;
    const auto controlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    for (const auto& [name, window] : everyWindow) {
        SCOPED_TRACE(name);
        ASSERT_NE(window, nullptr) << "not shown";
        std::size_t asked = mainPageSeen().size();
        EXPECT_TRUE(press(window, GDK_KEY_comma, control));
        ASSERT_EQ(mainPageSeen().size(), asked + 1) << "Ctrl+, did not show the settings";
        EXPECT_EQ(mainPageSeen().back(), "navigate settings");
        bool shownBefore = panel.isShown();
        EXPECT_TRUE(press(window, GDK_KEY_h, controlShift));
        EXPECT_NE(panel.isShown(), shownBefore) << "Ctrl+Shift+H did not toggle the quick panel";
        int before = quits;
        EXPECT_TRUE(press(window, GDK_KEY_q, control));
        EXPECT_EQ(quits, before + 1) << "Ctrl+Q did not ask to quit";
        for (guint key : {GDK_KEY_h, GDK_KEY_z, GDK_KEY_x, GDK_KEY_c, GDK_KEY_v, GDK_KEY_a})
            EXPECT_TRUE(press(window, key, control)) << "Ctrl+" << gdk_keyval_name(key) << " is not the menu's";
    }
}

TEST_F(DesktopPartsTest, BehindATransparentPageEveryWindowShowsItsSurfaceNeverWhatLiesBehindTheWindow) {
    // A compositor, so a see-through window really shows what is behind it,
    // and a magenta backdrop behind every window.
    ASSERT_TRUE(fs::exists("/usr/bin/xcompmgr")) << "xcompmgr is not installed (run scripts/setup.sh)";
    testsupport::BackgroundProcess compositor({"/usr/bin/xcompmgr"}, {}, dir / "xcompmgr.txt");
    ASSERT_TRUE(pumpUntil([] { return gdk_screen_is_composited(gdk_screen_get_default()); }))
        << "the compositor did not start";
    const Colour magenta{255, 0, 255};
    backdrop("#ff00ff", magenta);

    model->preferences = Json{{"surfaceStyle", "normal"}};
    launch();
    GdkRGBA background;
    ASSERT_TRUE(gtk_style_context_lookup_color(gtk_widget_get_style_context(platform->mainHost()->web().contentView()),
                                               "theme_bg_color", &background));
    const Colour opaque = colourOf(background);
    // "ice" is the window background, 72 % opaque, over what lies behind.
    const Colour ice{int(std::lround(0.72 * opaque.red + 0.28 * magenta.red)),
                     int(std::lround(0.72 * opaque.green + 0.28 * magenta.green)),
                     int(std::lround(0.72 * opaque.blue + 0.28 * magenta.blue))};

    // What the middle of each window's page shows once it is in front; and
    // whether the view paints the surface's colour itself (`opaqueView`: the
    // main window on an opaque surface, drawn without a layer over it at
    // every frame) or lets what lies beneath show through its clear pixels.
    auto shows = [&](const char* title, const Colour& expected, bool opaqueView = false) {
        SCOPED_TRACE(title);
        GtkWindow* window = shownTitled(title);
        ASSERT_NE(window, nullptr) << "not shown";
        gtk_window_present(window);
        GtkWidget* page = nullptr;
        // A window that shows the page alone holds the page's place, which
        // shows the web view.
        GtkWidget* alone = gtk_bin_get_child(GTK_BIN(window));
        if (alone && GTK_IS_STACK(alone)) alone = gtk_stack_get_visible_child(GTK_STACK(alone));
        for (GtkWidget* view : {GTK_WIDGET(mainView()), alone})
            if (view && WEBKIT_IS_WEB_VIEW(view) && gtk_widget_get_toplevel(view) == GTK_WIDGET(window)) page = view;
        ASSERT_NE(page, nullptr) << "no page in the window";
        // Only once the page's own frame is in the window does the window
        // show what it keeps showing (before, the window's background is
        // all there is): the page has loaded and drawn, then the window has
        // drawn twice since.
        waitForPage(WEBKIT_WEB_VIEW(page));
        evaluate(WEBKIT_WEB_VIEW(page),
                 "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
        GdkFrameClock* clock = gtk_widget_get_frame_clock(page);
        ASSERT_NE(clock, nullptr) << "the window is not realised";
        int painted = 0;
        gulong counting =
            g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
        for (int frame = 1; frame <= 2; ++frame) {
            int before = painted;
            gtk_widget_queue_draw(page);
            ASSERT_TRUE(pumpUntil([&] { return painted > before; }, std::chrono::seconds(20)))
                << "the window drew no frame after the page's";
        }
        g_signal_handler_disconnect(clock, counting);
        Colour seen;
        EXPECT_TRUE(pumpUntil(
            [&] {
                seen = screenAtMiddleOf(page);
                return seen.near(expected);
            },
            std::chrono::seconds(20)))
            << "the page shows " << seen.text() << " where " << expected.text() << " was expected"
            << (seen.near(magenta) ? " (what lies behind the window)" : "") << "; the window itself holds "
            << drawnAtMiddleOf(page) << (compositor.running() ? "" : "; the compositor has ended");
        // As the window shows it.
        GdkRGBA viewBackground;
        webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(page), &viewBackground);
        EXPECT_EQ(viewBackground.alpha, opaqueView ? 1.0 : 0.0) << "the view's background";
        if (opaqueView) EXPECT_TRUE(colourOf(viewBackground).near(expected)) << colourOf(viewBackground).text();
    };
    shows("Orvello", opaque, true);
    // "glass": the main window's surface turns "ice".
    model->preferences = Json{{"surfaceStyle", "glass"}};
    shell->update();
    shows("Orvello", ice);

    // The windows that show the page alone draw the window's own opaque
    // background, whatever the surface preferences say.
    shell->openRooms(std::nullopt);
    shell->openRoomView();
    shell->openCameraWindow();
    shows("Orvello \u2014 Floor plan", opaque);
    shows("Orvello \u2014 Room view", opaque);
    shows("Orvello \u2014 Cameras", opaque);
}

// Whether a window manager has taken the display: it names itself on the
// root window.
bool windowManagerRuns() {
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    bool named =
        gdk_property_get(gdk_get_default_root_window(), gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"),
                         GDK_NONE, 0, 1, FALSE, &type, &format, &length, &data) &&
        length > 0;
    g_free(data);
    return named;
}

// Whether the display shows `window`: mapped, and under a window manager
// mapped by it once taken in (GDK counts a window as shown as soon as it
// asks to be).
bool viewable(GtkWindow* window) {
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
    if (!shown) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(gdk_x11_display_get_xdisplay(gdk_window_get_display(shown)),
                                gdk_x11_window_get_xid(shown), &attributes) &&
           attributes.map_state == IsViewable;
}

TEST_F(DesktopPartsTest, TheMainWindowComesBackExactlyWhereItWasAfterEveryRestartWithAndWithoutAWindowManager) {
    // The main window, with its header bar, on the screen at `x`,`y` and
    // 960 by 660 (the first start moves it there; a later one finds it
    // there), once it stands so. (Until the display has told it that it is
    // mapped, GTK answers the place it asked for.)
    auto standsAt = [&](int x, int y) {
        GtkWindow* main = shownTitled("Orvello");
        int left = -1, top = -1, width = 0, height = 0;
        bool stands = main && pumpUntil(
                                  [&] {
                                      if (!viewable(main)) return false;
                                      gtk_window_get_position(main, &left, &top);
                                      gtk_window_get_size(main, &width, &height);
                                      return left == x && top == y && width == 960 && height == 660;
                                  },
                                  std::chrono::seconds(20));
        return ::testing::AssertionResult(stands) << "the main window stands at " << left << "," << top << " " << width
                                                  << "x" << height << ", not at " << x << "," << y;
    };
    // Moves the main window as a user does, once it is on the screen; done
    // once the window has heard of it. (A window manager still taking the
    // window in may apply a move asked for meanwhile without telling the
    // window, which no user can do.)
    auto move = [&](int x, int y) {
        GtkWindow* main = shownTitled("Orvello");
        if (!main || !pumpUntil([&] { return viewable(main); }))
            return ::testing::AssertionFailure() << "the main window is not on the screen";
        bool heard = false;
        auto hear = +[](GtkWidget*, GdkEvent*, gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return FALSE;
        };
        gulong listening = g_signal_connect(main, "configure-event", G_CALLBACK(hear), &heard);
        gtk_window_move(main, x, y);
        bool moved = pumpUntil([&] { return heard; }, std::chrono::seconds(20));
        g_signal_handler_disconnect(main, listening);
        return ::testing::AssertionResult(moved) << "the main window was not told it moved to " << x << "," << y;
    };
    auto quit = [&] {
        shell.reset();
        parts.reset();
        platform.reset();
        pump(std::chrono::milliseconds(100));
    };
    const fs::path stored = dir / "config" / "orvello" / "user-defaults.json";
    // Three restarts: moved after the first start and the second, left
    // where it came back after the third.
    auto restartThrice = [&](const std::vector<std::pair<int, int>>& places) {
        fs::remove(stored);
        launch();
        GtkWindow* main = shownTitled("Orvello");
        ASSERT_NE(main, nullptr);
        // Sized before it is moved: a window manager that moves and resizes
        // a window at once tells it its new size before its frame has moved.
        gtk_window_resize(main, 960, 660);
        ASSERT_TRUE(pumpUntil([&] {
            int width = 0, height = 0;
            gtk_window_get_size(main, &width, &height);
            return viewable(main) && width == 960 && height == 660;
        })) << "the main window did not take its size";
        for (std::size_t start = 1; start <= places.size(); ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            auto [x, y] = places[start - 1];
            if (start == 1 || places[start - 1] != places[start - 2]) ASSERT_TRUE(move(x, y));
            ASSERT_TRUE(standsAt(x, y));
            quit();
            Json frame = Json::parse(std::ifstream(stored), nullptr, false)["mainWindowFrame"];
            EXPECT_EQ(frame, (Json{{"x", x}, {"y", y}, {"width", 960}, {"height", 660}, {"maximized", false}}));
            launch();
            EXPECT_TRUE(standsAt(x, y)) << "after the restart";
        }
        quit();
    };

    // Without a window manager, also in the screen's corner.
    restartThrice({{100, 50}, {0, 0}, {0, 0}});
    // Under a window manager, which keeps a new window whole on the screen,
    // with the shadow around it and its header bar (which the frame's height
    // leaves out): so no corner here, and room below.
    ASSERT_TRUE(fs::exists("/usr/bin/openbox")) << "openbox is not installed (run scripts/setup.sh)";
    testsupport::BackgroundProcess manager({"/usr/bin/openbox", "--sm-disable"}, {}, dir / "openbox.txt");
    ASSERT_TRUE(pumpUntil(windowManagerRuns)) << "the window manager did not start";
    restartThrice({{100, 50}, {160, 70}, {160, 70}});
}

}  // namespace
