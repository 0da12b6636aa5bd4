/*
 * Computes the callout's outline and the panel's frames by plain arithmetic, with no state between
 * calls. placeUnder and resized return desktop coordinates, while calloutOutline works in the
 * view's own, where y 0 is the pointer's tip.
 */
#include "app/shell/quick_panel_geometry.h"

#include <algorithm>

namespace orvello::quickpanel {

// The right-hand limit is applied last, so it wins in a view narrower than 56: at width 40 the tip
// lands at 12 for each anchor.
double tipX(double width, double anchorX) { return std::min(std::max(anchorX, kTipInset), width - kTipInset); }

CalloutOutline calloutOutline(double width, double height, double anchorX) {
    CalloutOutline outline;
    double bodyHeight = std::max(0.0, height - kPointerHeight);
    outline.body = PanelRect{0, height - bodyHeight, width, bodyHeight};
    outline.radius = kCornerRadius;
    double x = tipX(width, anchorX);
    double base = outline.body.y + 1;
    outline.baseLeft = PanelPoint{x - kPointerHeight, base};
    outline.tip = PanelPoint{x, 0};
    outline.baseRight = PanelPoint{x + kPointerHeight, base};
    return outline;
}

PanelRect placeUnder(const PanelRect& current, const PanelRect& anchor, const PanelRect& area) {
    PanelRect frame;
    // The work area wins over the minimum: a 600 wide panel on a 500 wide area gets 476.
    frame.width = std::min(std::max(current.width, kMinimumWidth), area.width - 2 * kEdgeMargin);
    frame.height = std::min(std::max(current.height, kMinimumHeight), area.height - 2 * kEdgeMargin);
    frame.x = std::min(std::max(area.x + kEdgeMargin, anchor.midX() - frame.width / 2),
                       area.maxX() - frame.width - kEdgeMargin);
    // The height is already capped, so this lower limit is at least area.y + 12 and cannot lift
    // the top edge out of the work area.
    frame.y = std::min(std::max(anchor.maxY(), area.y), area.maxY() - frame.height - kEdgeMargin);
    return frame;
}

PanelRect resized(const PanelRect& current, double width, double height, const PanelRect& area) {
    PanelRect frame;
    frame.width = std::min(width, area.width - 2 * kEdgeMargin);
    frame.height = std::min({height + kPointerHeight, kMaximumHeight, area.height - 2 * kEdgeMargin});
    frame.x = std::min(std::max(current.x, area.x + kEdgeMargin), area.maxX() - frame.width - kEdgeMargin);
    // The top edge stays, unless the bottom would leave the work area's margin.
    frame.y = std::min(current.y, area.maxY() - frame.height - kEdgeMargin);
    return frame;
}

}  // namespace orvello::quickpanel
