#include "app/desktop/main_window_frame.h"

#include <gtk/gtk.h>

#include "app/shell/window_frame.h"
#include "app/storage/defaults_store.h"

namespace orvello {

namespace {

// What the window's signals keep up to date.
struct Remembered {
    std::string key;
    WindowFrame frame;
    bool known = false;
    bool ordinary = true;  // neither maximized nor full screen
    std::optional<WindowFrame> stored;
    // Where the window opens, until it is realized; none: centred.
    std::optional<std::pair<int, int>> opening;
};

std::vector<WorkArea> workAreas() {
    std::vector<WorkArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return areas;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    auto add = [&](GdkMonitor* monitor) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        areas.push_back({area.x, area.y, area.width, area.height});
    };
    if (primary) add(primary);
    for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor && monitor != primary) add(monitor);
    }
    return areas;
}

void store(Remembered& remembered) {
    if (!remembered.known || remembered.stored == remembered.frame) return;
    if (!DefaultsStore::set(remembered.key, frameJson(remembered.frame))) remembered.stored = remembered.frame;
}

// Placed when realized rather than when this is set up: only then are the
// window's decorations known (the header bar comes later), and with them the
// shadow around the frame that gtk_window_move takes the corner in from and
// gtk_window_get_position leaves out. Placed before, the window would open as
// far down and right as the shadow is wide, each time.
void onRealize(GtkWidget* widget, gpointer data) {
    auto* remembered = static_cast<Remembered*>(data);
    if (!remembered->opening) return;
    gtk_window_move(GTK_WINDOW(widget), remembered->opening->first, remembered->opening->second);
    remembered->opening.reset();
}

constexpr const char* kRememberedKey = "orvello-window-frame";

// The window's size and place as the display has them now.
void readFrame(GtkWindow* window, Remembered& remembered) {
    if (!remembered.ordinary) return;
    gtk_window_get_position(window, &remembered.frame.x, &remembered.frame.y);
    gtk_window_get_size(window, &remembered.frame.width, &remembered.frame.height);
    remembered.known = true;
}

gboolean onConfigure(GtkWidget* widget, GdkEvent*, gpointer data) {
    readFrame(GTK_WINDOW(widget), *static_cast<Remembered*>(data));
    return FALSE;
}

gboolean onState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* remembered = static_cast<Remembered*>(data);
    const auto state = event->new_window_state;
    remembered->ordinary = (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
        remembered->frame.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

void onGone(GtkWidget*, gpointer data) { store(*static_cast<Remembered*>(data)); }

}  // namespace

void keepWindowFrame(GtkWindow* window, const WindowSpec& spec, const std::string& key) {
    auto saved = DefaultsStore::value(key);
    std::optional<WindowFrame> frame = saved ? readFrame(*saved) : std::nullopt;
    OpeningFrame opening =
        openingFrame(frame, spec.width, spec.height, spec.minimumWidth, spec.minimumHeight, workAreas());
    gtk_window_set_default_size(window, opening.width, opening.height);
    auto* remembered = new Remembered{key};
    remembered->stored = frame;
    if (opening.x && opening.y) {
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        remembered->opening = {*opening.x, *opening.y};
    }
    if (opening.maximized) gtk_window_maximize(window);

    g_object_set_data_full(G_OBJECT(window), kRememberedKey, remembered,
                           [](gpointer data) { delete static_cast<Remembered*>(data); });
    gtk_widget_add_events(GTK_WIDGET(window), GDK_STRUCTURE_MASK);
    g_signal_connect(window, "realize", G_CALLBACK(onRealize), remembered);
    g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), remembered);
    g_signal_connect(window, "window-state-event", G_CALLBACK(onState), remembered);
    g_signal_connect(window, "hide", G_CALLBACK(onGone), remembered);
    g_signal_connect(window, "destroy", G_CALLBACK(onGone), remembered);
}

void noteWindowFrame(GtkWindow* window) {
    auto* remembered = static_cast<Remembered*>(g_object_get_data(G_OBJECT(window), kRememberedKey));
    if (remembered && gtk_widget_get_mapped(GTK_WIDGET(window))) readFrame(window, *remembered);
}

}  // namespace orvello
