// The reference of the desktop benchmarks: a bare WebKitGTK window of the
// main window's size, with WebKit's own settings, showing a plain page (a
// heading and a line of text on a background, no script). A page that draws
// anything holds what drawing holds (with GPU compositing, the painting
// thread's context and a second frame buffer: some 20 MB more than a blank
// page's process, which draws nothing), and every window of the application
// draws: a blank page would count that against it.
//
// Usage: bench_bare_web_view [URL WIDTH HEIGHT]: with them, it shows the
// page at URL in a window of that size instead (bench/live_view's bare
// player), with the same settings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; font: 14px/1.4 sans-serif; color: #1c2330; background: #f4f5f7; }
main { padding: 24px; }
</style></head><body><main><h1>Bare web view</h1>
<p>A plain page: a heading and a line of text, no application code.</p></main></body></html>)HTML";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 1 && argc != 4) {
        g_printerr("usage: bench_bare_web_view [URL WIDTH HEIGHT]\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
    if (argc == 4)
        gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    else
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (argc == 4)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
