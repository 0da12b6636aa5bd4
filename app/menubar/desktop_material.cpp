/*
 * Turns a material mode into what GTK paints. A style sheet is registered once for the default
 * screen, and a widget takes its background from the mode class it carries; arrange() swaps that
 * class and asks for a redraw. makeDesktopSurface() joins such a view to the shared surface logic,
 * handing over the accessibility settings as a function rather than as a value read once.
 */
#include "app/menubar/desktop_material.h"

#include "app/webkit/webkit_web_host.h"

namespace orvello {

using brindle::Json;

namespace {

// The dark and light rules name two classes, so they outrank the plain ice rule by specificity,
// whatever their order; a widget with neither class keeps the theme's colour at 0.72.
constexpr const char* kSurfaceCss = R"CSS(
.orvello-surface-opaque { background-color: @theme_bg_color; }
.orvello-surface-ice { background-color: alpha(@theme_bg_color, 0.72); }
.orvello-surface-ice.orvello-dark { background-color: rgba(30, 32, 36, 0.72); }
.orvello-surface-ice.orvello-light { background-color: rgba(246, 247, 249, 0.72); }
.orvello-surface-liquid { background-color: transparent; }
window.orvello-see-through, window.orvello-see-through decoration { background-color: transparent; }
)CSS";

}  // namespace

Json describeDesktopMaterial(const Json& preferences, bool supported) {
    return describeMaterial(preferences, supported, desktopAccessibility().reduceTransparency, desktopGlass());
}

void installSurfaceStyles() {
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    // Without a default screen the flag stays false, so a later call tries again; once set, it
    // keeps the provider from being added twice.
    if (installed || !screen) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kSurfaceCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    installed = true;
}

void useTransparentVisual(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr)
        gtk_widget_set_visual(window, visual);
    // Set with or without an RGBA visual: GTK then leaves the window's background unpainted, and
    // the window's own draw handler has to fill it.
    gtk_widget_set_app_paintable(window, TRUE);
}

void useSeeThroughWindow(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (!visual || !gdk_screen_is_composited(screen)) return;
    installSurfaceStyles();
    gtk_widget_set_visual(window, visual);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "orvello-see-through");
}

GtkSurfaceView::GtkSurfaceView(GtkWidget* widget, bool menu) : widget_(GTK_WIDGET(g_object_ref(widget))) {
    installSurfaceStyles();
    gtk_style_context_add_class(gtk_widget_get_style_context(widget_),
                                menu ? "orvello-menu-surface" : "orvello-window-surface");
}

GtkSurfaceView::~GtkSurfaceView() { g_object_unref(widget_); }

void GtkSurfaceView::arrange(const std::string& mode) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget_);
    // All three go first, so two modes' backgrounds never compete on one widget.
    for (const char* each : {material::kOpaque, material::kIce, material::kLiquid})
        gtk_style_context_remove_class(style, surfaceStyleClass(each).c_str());
    gtk_style_context_add_class(style, surfaceStyleClass(mode).c_str());
    gtk_widget_queue_draw(widget_);
}

std::shared_ptr<NativeMaterialSurface> makeDesktopSurface(GtkWidget* widget, bool menu) {
    NativeMaterialSurface::Dependencies dependencies;
    dependencies.view = std::make_shared<GtkSurfaceView>(widget, menu);
    dependencies.accessibility = desktopAccessibility;
    return std::make_shared<NativeMaterialSurface>(menu, std::move(dependencies));
}

}  // namespace orvello
