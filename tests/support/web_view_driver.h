#pragma once
// Driving real GTK windows and WebKitGTK pages from tests: GTK's main loop
// and the test's executor run together until a condition holds, and scripts
// run in a page with their value as JSON. Header-only: only the desktop
// tests, which link WebKitGTK, include it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Runs GTK's loop and `io` until `done` holds (at most `limit` of real time);
// whether it held.
inline bool pumpDesktopUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {}
        io.restart();
        io.poll();
        if (!done()) g_usleep(2000);
    }
    return true;
}

inline void pumpDesktopFor(boost::asio::io_context& io, std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    pumpDesktopUntil(io, [&] { return std::chrono::steady_clock::now() > until; });
}

// Runs GLib's loop as the application's main loop does, asleep in its poll
// until something is due (the application's io_context reaches it through
// its readiness descriptor), until `done` holds (at most `limit` of real
// time); whether it held. It adds no wait of its own to any event: for
// measurements, where pumpDesktopUntil's pauses would count.
inline bool waitDesktopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the loop now and then to look at the deadline.
    guint tick = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// Runs GLib's loop as waitDesktopUntil does for `span`.
inline void waitDesktopFor(std::chrono::milliseconds span) {
    bool over = false;
    guint wake = g_timeout_add(
        static_cast<guint>(span.count()),
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &over);
    if (!waitDesktopUntil([&] { return over; }, span + std::chrono::seconds(1))) g_source_remove(wake);
}

// A script started in a page: `done` once it ended, with `text`, the JSON of
// its value or "error: " and the message of its rejection.
struct PageScript {
    bool done = false;
    std::string text;
};

// Starts `body` as an async function in the page, with the text `argument`
// as its parameter "argument". The outcome is shared with the callback,
// which may come after a wait that ran out.
inline std::shared_ptr<PageScript> startPageScript(WebKitWebView* view, const std::string& body,
                                                   const std::string& argument = "") {
    auto outcome = std::make_shared<PageScript>();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "argument", g_variant_new_string(argument.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<PageScript>> held(static_cast<std::shared_ptr<PageScript>*>(data));
            PageScript& out = **held;
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                out.text = std::string("error: ") + error->message;
                g_error_free(error);
            } else {
                char* json = jsc_value_to_json(value, 0);
                out.text = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            out.done = true;
        },
        new std::shared_ptr<PageScript>(outcome));
    return outcome;
}

// Runs `body` as an async function in the page, with the text `argument` as
// its parameter "argument": the JSON of its value, or "error: " and the
// message of its rejection. A script that does not end fails the test.
inline std::string runPageScript(boost::asio::io_context& io, WebKitWebView* view, const std::string& body,
                                 const std::string& argument = "") {
    auto outcome = startPageScript(view, body, argument);
    EXPECT_TRUE(pumpDesktopUntil(io, [&] { return outcome->done; })) << "the script did not end: " << body;
    return outcome->text;
}

// The window that receives the web view's input events, with (x, y) of the
// view turned into that window's coordinates.
inline GdkWindow* eventWindow(WebKitWebView* view, double& x, double& y) {
    GtkWidget* widget = GTK_WIDGET(view);
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        x += allocation.x;
        y += allocation.y;
    }
    return gtk_widget_get_window(widget);
}

// The WebKit web processes this process started that still run (not yet
// ended), by pid, read from /proc.
inline std::set<pid_t> webProcesses() {
    std::set<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is read.
        std::string stat;
        try {
            std::ifstream in(entry.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::exception&) {
            continue;
        }
        // pid (comm) state ppid ...: the command may hold blanks and brackets.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        const std::string command = stat.substr(open + 1, close - open - 1);
        char state = stat[close + 2];
        long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
        if (parent == getpid() && command.rfind("WebKitWebProces", 0) == 0 && state != 'Z')
            found.insert(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Delivers a pointer event of `type` (motion, or a press or release of the
// first button) at (x, y) of the web view, as the desktop delivers it;
// `held`: the first button is down. `button`: another button pressed or
// released.
inline void sendPointer(WebKitWebView* view, GdkEventType type, double x, double y, bool held, guint button = 1) {
    GdkWindow* window = eventWindow(view, x, y);
    GdkEvent* event = gdk_event_new(type);
    auto state = static_cast<GdkModifierType>(held ? GDK_BUTTON1_MASK : 0);
    if (type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.send_event = TRUE;
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = x;
        event->motion.y = y;
        event->motion.state = state;
    } else {
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = button;
        event->button.state = state;
    }
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Right-clicks at (x, y) of the web view, as the desktop delivers it, and
// answers the entries of the context menu WebKit was about to show (their
// stock actions; a separator as WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION), or
// nothing when it shows none. The menu itself is not shown. The page's
// "contextmenu" event comes first, in the web process's same turn that
// asks for the menu, so a script's round trip after the page had the event
// brings that request in; the application's own handler of
// "context-menu", connected before, has had its say by then.
inline std::optional<std::vector<WebKitContextMenuAction>> contextMenuAt(boost::asio::io_context& io,
                                                                         WebKitWebView* view, double x, double y) {
    struct Seen {
        std::optional<std::vector<WebKitContextMenuAction>> entries;
    } seen;
    auto note = +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
        std::vector<WebKitContextMenuAction> entries;
        for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
            auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
            entries.push_back(webkit_context_menu_item_is_separator(entry)
                                  ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                  : webkit_context_menu_item_get_stock_action(entry));
        }
        static_cast<Seen*>(data)->entries = std::move(entries);
        return TRUE;
    };
    gulong handler = g_signal_connect(view, "context-menu", G_CALLBACK(note), &seen);
    runPageScript(io, view,
                  "window.__contextMenuSeen = false;"
                  "window.addEventListener('contextmenu', () => { window.__contextMenuSeen = true; }, {once: true});");
    sendPointer(view, GDK_MOTION_NOTIFY, x, y, false);
    sendPointer(view, GDK_BUTTON_PRESS, x, y, false, 3);
    sendPointer(view, GDK_BUTTON_RELEASE, x, y, false, 3);
    EXPECT_TRUE(pumpDesktopUntil(
        io, [&] { return runPageScript(io, view, "return window.__contextMenuSeen") == "true"; },
        std::chrono::seconds(30)))
        << "the page had no contextmenu event at " << x << ", " << y;
    runPageScript(io, view, "return 0");
    pumpDesktopFor(io, std::chrono::milliseconds(200));
    g_signal_handler_disconnect(view, handler);
    return seen.entries;
}

// Delivers a key press or release (`type`) of `keyval` with `modifiers` to
// the web view, which takes the focus, as the desktop delivers it.
inline void sendKey(WebKitWebView* view, GdkEventType type, guint keyval, GdkModifierType modifiers) {
    GtkWidget* widget = GTK_WIDGET(view);
    gtk_widget_grab_focus(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    if (count > 0) event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
    g_free(keys);
}

// Delivers one notch of a mouse wheel (`down`: towards the end of the page)
// at (x, y) of the web view, as the desktop delivers it.
inline void sendWheel(WebKitWebView* view, double x, double y, bool down) {
    GdkWindow* window = eventWindow(view, x, y);
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(window));
    event->scroll.send_event = TRUE;
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.x = x;
    event->scroll.y = y;
    event->scroll.direction = down ? GDK_SCROLL_DOWN : GDK_SCROLL_UP;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// The file chooser dialog on screen, if any.
inline GtkWidget* shownFileChooser() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
    }
    g_list_free(windows);
    return found;
}

}  // namespace testsupport
