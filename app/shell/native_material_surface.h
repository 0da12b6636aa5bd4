#pragma once
// The surface behind a page: opaque window background, frosted see-through
// ("ice") or system glass ("liquid"), and the description of that choice the
// pages receive as "nativeMaterial".
//
// describeMaterial(preferences, supported, system): "requested" is the text
// preference "surfaceStyle" (else "normal"); "rendered", first match wins:
//   not supported                       -> "opaque"
//   Reduce Transparency on              -> "opaque"
//   requested neither "glass"/"liquid"  -> "opaque"
//   "liquid" with system glass          -> "liquid"
//   "glass"                             -> "ice"
//   "liquid" without system glass       -> "ice"
// plus "liquidGlassAvailable" and "interactiveGlassAvailable" as the system
// says. No Linux desktop offers either glass, so desktopGlass() answers both
// false and "liquid" renders "ice".
//
// NativeMaterialSurface keeps the mode it installed and asks its view to
// rearrange only when the rendered mode changes (the first configure always
// does). The interactive glass effect (on when "liquid" is rendered, Reduce
// Motion is off and "ambientMotion" is not false) is set on every configure
// when the system has interactive glass. On GTK the view is a widget on an
// RGBA window whose style classes name the mode
// (surfaceStyleClass), drawn by the theme's CSS.
#include <functional>
#include <memory>
#include <string>

#include "app/web/native_web_host.h"
#include "core/runtime/json.h"

namespace orvello {

struct GlassSupport {
    bool liquidGlassAvailable = false;
    bool interactiveGlassAvailable = false;
};

inline GlassSupport desktopGlass() { return {}; }

namespace material {
inline constexpr const char* kOpaque = "opaque";
inline constexpr const char* kIce = "ice";
inline constexpr const char* kLiquid = "liquid";
}  // namespace material

brindle::Json describeMaterial(const brindle::Json& preferences, bool supported, bool reduceTransparency,
                               GlassSupport glass);

// The style class that shows `mode` ("orvello-surface-opaque", ...).
std::string surfaceStyleClass(const std::string& mode);

// What draws the surface.
class SurfaceView {
public:
    virtual ~SurfaceView() = default;
    // Shows `mode` ("opaque", "ice" or "liquid") behind the content.
    virtual void arrange(const std::string& mode) = 0;
    // The glass view's interactive effect (only with interactive glass).
    virtual void setInteractive(bool /*interactive*/) {}
};

class NativeMaterialSurface final : public MaterialSurface {
public:
    struct Dependencies {
        std::shared_ptr<SurfaceView> view;
        // The desktop's accessibility options, read at every configure.
        std::function<AccessibilityOptions()> accessibility;
        GlassSupport glass = desktopGlass();
    };
    // `menu`: the quick panel's surface (corner radius 18, else 16).
    NativeMaterialSurface(bool menu, Dependencies dependencies);

    // The description for a page, with this desktop's settings.
    brindle::Json describe(const brindle::Json& preferences, bool supported) const;
    void configure(const brindle::Json& preferences, bool supported) override;

    const std::string& installedMode() const { return installedMode_; }
    double radius() const { return radius_; }

private:
    Dependencies dependencies_;
    double radius_;
    std::string installedMode_;
};

}  // namespace orvello
