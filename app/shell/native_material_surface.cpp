/*
 * Decides how a surface is drawn and applies that decision to a view. describeMaterial() holds the
 * rule without any state; describe() reports its result to a page and configure() acts on it, so
 * both follow the same choice. Each reads the accessibility options afresh, and configure()
 * remembers the last mode it arranged.
 */
#include "app/shell/native_material_surface.h"

namespace orvello {

using brindle::Json;

Json describeMaterial(const Json& preferences, bool supported, bool reduceTransparency, GlassSupport glass) {
    std::string requested = brindle::json::text(preferences, "surfaceStyle").value_or("normal");
    // Starting from opaque means an unknown style is drawn opaque, though "requested" still echoes
    // it unchanged.
    std::string rendered = material::kOpaque;
    if (supported && !reduceTransparency) {
        if (requested == "liquid")
            rendered = glass.liquidGlassAvailable ? material::kLiquid : material::kIce;
        else if (requested == "glass")
            rendered = material::kIce;
    }
    return Json{{"requested", requested},
                {"rendered", rendered},
                {"liquidGlassAvailable", glass.liquidGlassAvailable},
                {"interactiveGlassAvailable", glass.interactiveGlassAvailable}};
}

std::string surfaceStyleClass(const std::string& mode) { return "orvello-surface-" + mode; }

NativeMaterialSurface::NativeMaterialSurface(bool menu, Dependencies dependencies)
    : dependencies_(std::move(dependencies)), radius_(menu ? 18 : 16) {}

Json NativeMaterialSurface::describe(const Json& preferences, bool supported) const {
    // With no accessibility callback, default-constructed options stand in.
    AccessibilityOptions options = dependencies_.accessibility ? dependencies_.accessibility() : AccessibilityOptions{};
    return describeMaterial(preferences, supported, options.reduceTransparency, dependencies_.glass);
}

void NativeMaterialSurface::configure(const Json& preferences, bool supported) {
    AccessibilityOptions options = dependencies_.accessibility ? dependencies_.accessibility() : AccessibilityOptions{};
    Json description = describeMaterial(preferences, supported, options.reduceTransparency, dependencies_.glass);
    std::string mode = brindle::json::text(description, "rendered").value_or(material::kOpaque);
    if (mode != installedMode_) {
        if (dependencies_.view) dependencies_.view->arrange(mode);
        // Recorded even when there is no view, so installedMode() follows the rendered mode either
        // way.
        installedMode_ = mode;
    }
    // Kept outside the mode test because Reduce Motion or "ambientMotion" can change while the
    // mode stays "liquid".
    if (dependencies_.glass.interactiveGlassAvailable && dependencies_.view) {
        bool ambient = brindle::json::truth(preferences, "ambientMotion").value_or(true);
        dependencies_.view->setInteractive(mode == material::kLiquid && !options.reduceMotion && ambient);
    }
}

}  // namespace orvello
