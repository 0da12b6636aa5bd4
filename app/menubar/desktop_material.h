#pragma once
// The material surface on GTK: the description every host gives its page
// (describeDesktopMaterial, for WebKitWebHost::Environment::describeMaterial)
// and the view that shows a mode (GtkSurfaceView): the widget carries the
// style class "orvello-surface-<mode>" and the class "orvello-menu-surface" or
// "orvello-window-surface"; the provider installed by
// installSurfaceStyles() paints them: "opaque" the theme's window
// background, "ice" a translucent frosted tint (seen through on an RGBA
// window under a compositor), "liquid" never shown on this desktop.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/shell/native_material_surface.h"

namespace orvello {

brindle::Json describeDesktopMaterial(const brindle::Json& preferences, bool supported);

// The surface styles for the default screen; once per process is enough.
void installSurfaceStyles();

// Gives `window` the screen's RGBA visual when there is one, so transparent
// pixels show what lies behind it. Call before the window is realised.
void useTransparentVisual(GtkWidget* window);

// Makes a window see-through where the screen composites (else nothing
// changes): the RGBA visual, and neither the window nor the frame of a
// header bar's client-side decoration paints a background, so its content's
// colour, translucent or not, is what shows. Call before the window is
// realised.
void useSeeThroughWindow(GtkWidget* window);

class GtkSurfaceView final : public SurfaceView {
public:
    GtkSurfaceView(GtkWidget* widget, bool menu);
    ~GtkSurfaceView() override;
    GtkSurfaceView(const GtkSurfaceView&) = delete;
    GtkSurfaceView& operator=(const GtkSurfaceView&) = delete;
    void arrange(const std::string& mode) override;

private:
    GtkWidget* widget_;
};

// A NativeMaterialSurface drawn on `widget`, with the desktop's settings.
std::shared_ptr<NativeMaterialSurface> makeDesktopSurface(GtkWidget* widget, bool menu);

}  // namespace orvello
