#pragma once
// The quick panel's geometry as plain functions: the callout outline, where
// the panel goes when it opens, and how a size the page asks for fits the
// screen.
//
// Coordinates are the desktop's: origin at the top-left corner, y growing
// downwards, in logical pixels. A rectangle is its top-left corner and its
// size.
//
// The callout: a rounded body (corner radius 18) with a pointer of height 11
// on its top edge. The body fills the view below the pointer (height
// max(0, view height - 11)); the pointer's tip sits on the view's top edge at
// the anchor, kept at least 28 from either side (min(max(anchor, 28),
// width - 28)); its base is 22 wide and lies 1 inside the body, so the two
// parts join without a seam.
//
// Placement (show): the panel keeps its size within [520 x 420, work area
// less 24 per axis], is centred under the anchor unless that leaves the work
// area (12 kept from each side), and its top edge (the pointer's tip) meets
// the anchor's bottom; it moves up only as far as needed to stay 12 above the
// work area's bottom. Resize: the requested width, and the requested height
// plus the pointer, at most 1100 high, within the work area less 24 per axis;
// the top edge stays where it was, the left edge moves only to stay inside.
#include <optional>

namespace orvello {

struct PanelPoint {
    double x = 0, y = 0;
    bool operator==(const PanelPoint&) const = default;
};

struct PanelRect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool operator==(const PanelRect&) const = default;
};

struct CalloutOutline {
    PanelRect body;
    double radius = 0;
    // The pointer: base corners and tip.
    PanelPoint baseLeft, tip, baseRight;
};

namespace quickpanel {

inline constexpr double kPointerHeight = 11;
inline constexpr double kCornerRadius = 18;
inline constexpr double kTipInset = 28;
inline constexpr double kEdgeMargin = 12;
inline constexpr double kMinimumWidth = 520, kMinimumHeight = 420;
inline constexpr double kMaximumWidth = 1500, kMaximumHeight = 1100;
inline constexpr double kFirstWidth = 960, kFirstHeight = 680;

// The pointer's tip x for a view `width` wide with the anchor at `anchorX`.
double tipX(double width, double anchorX);
CalloutOutline calloutOutline(double width, double height, double anchorX);

// Where the panel opens: `current` is its size now (its position plays no
// part), `anchor` the rectangle it hangs from (a point is a rectangle of size
// 0), `workArea` the screen's usable area.
PanelRect placeUnder(const PanelRect& current, const PanelRect& anchor, const PanelRect& workArea);

// The frame after the page asked for `width` x `height` of content.
PanelRect resized(const PanelRect& current, double width, double height, const PanelRect& workArea);

}  // namespace quickpanel
}  // namespace orvello
