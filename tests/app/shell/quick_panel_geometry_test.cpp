/*
 * Checks the arithmetic that shapes the callout and places its window, using tables of inputs and
 * no toolkit. tipX and calloutOutline work in the panel's own coordinates, while placeUnder and
 * resized take screen rectangles and a work area. In both, y grows downwards. Placed and resized
 * frames keep a margin of 12 at the left, right and bottom of the work area, but none at its top.
 */
#include "app/shell/quick_panel_geometry.h"

#include <gtest/gtest.h>

namespace {

using orvello::PanelPoint;
using orvello::PanelRect;
namespace qp = orvello::quickpanel;

TEST(QuickPanelGeometryTest, ThePointerTipStaysTwentyEightFromEitherSide) {
    struct Case {
        double width, anchor, tip;
    };
    // The anchor is held between 28 and width - 28: at 520 wide 493 becomes 492, at 960 wide 933
    // becomes 932. An anchor outside the panel, such as -40 or 5000, is accepted and ends at the
    // nearer limit.
    for (const Case& c : std::vector<Case>{{520, 0, 28},
                                           {520, 27.5, 28},
                                           {520, 28, 28},
                                           {520, 260, 260},
                                           {520, 492, 492},
                                           {520, 493, 492},
                                           {520, 5000, 492},
                                           {960, -40, 28},
                                           {960, 931, 931},
                                           {960, 933, 932}}) {
        EXPECT_DOUBLE_EQ(qp::tipX(c.width, c.anchor), c.tip) << c.width << " wide, anchor " << c.anchor;
        EXPECT_DOUBLE_EQ(qp::calloutOutline(c.width, 600, c.anchor).tip.x, c.tip);
    }
}

TEST(QuickPanelGeometryTest, TheBodyFillsTheViewBelowThePointerAndThePointerBaseLiesInsideIt) {
    struct Case {
        double height, bodyTop, bodyHeight;
    };
    // The pointer takes 11 off the top, or the whole height when there is less: 680 leaves 669 for
    // the body, 5 leaves 0 rather than a negative height.
    for (const Case& c : std::vector<Case>{{680, 11, 669}, {11, 11, 0}, {12, 11, 1}, {5, 5, 0}, {0, 0, 0}}) {
        auto outline = qp::calloutOutline(520, c.height, 260);
        EXPECT_EQ(outline.body, (PanelRect{0, c.bodyTop, 520, c.bodyHeight})) << "height " << c.height;
        EXPECT_DOUBLE_EQ(outline.radius, 18);
        EXPECT_EQ(outline.tip, (PanelPoint{260, 0}));
        // The base spans 260 - 11 to 260 + 11 and sits 1 inside the body, so the two shapes
        // overlap instead of just touching.
        EXPECT_EQ(outline.baseLeft, (PanelPoint{249, c.bodyTop + 1}));
        EXPECT_EQ(outline.baseRight, (PanelPoint{271, c.bodyTop + 1}));
    }
}

TEST(QuickPanelGeometryTest, ShowingPlacesThePanelUnderTheAnchorWithinTheWorkArea) {
    // A 1280 x 800 screen with a 28-high bar on top.
    const PanelRect area{0, 28, 1280, 772};
    struct Case {
        std::string name;
        PanelRect current, anchor, expected;
    };
    // The size has to be settled before the position, which depends on it. At the far right,
    // centring gives 1270 - 480 = 790, and the margin pulls that back to 1280 - 12 - 960 = 308. In
    // the first case the anchor ends at 24, above the work area, so the top becomes 28.
    for (const Case& c : std::vector<Case>{
             {"centred under the anchor, top edge at its bottom",
              {0, 0, 960, 680},
              {600, 4, 20, 20},
              {130, 28, 960, 680}},
             {"a saved frame below the minimum grows to it", {0, 0, 400, 400}, {600, 4, 20, 20}, {350, 28, 520, 420}},
             {"wider than the work area: work area less 24", {0, 0, 1500, 1100}, {640, 0, 0, 0}, {12, 28, 1256, 748}},
             {"anchor at the far right: 12 kept inside", {0, 0, 960, 680}, {1270, 10, 0, 0}, {308, 28, 960, 680}},
             {"anchor at the far left: 12 kept inside", {0, 0, 960, 680}, {3, 10, 0, 0}, {12, 28, 960, 680}},
             {"anchor below the bar: the top follows it", {0, 0, 520, 420}, {400, 100, 40, 30}, {160, 130, 520, 420}},
             {"anchor near the bottom: kept 12 above it", {0, 0, 520, 420}, {400, 700, 0, 0}, {140, 368, 520, 420}},
         }) {
        EXPECT_EQ(qp::placeUnder(c.current, c.anchor, area), c.expected) << c.name;
    }
}

TEST(QuickPanelGeometryTest, ResizingKeepsTheTopEdgeAndBoundsTheSizeByTheWorkArea) {
    const PanelRect area{0, 28, 1280, 772};
    struct Case {
        std::string name;
        PanelRect current;
        double width, height;
        PanelRect expected;
    };
    // In the last case 600 + 11 = 611 has to end at 800 - 12 = 788, which moves the top from 300
    // to 177.
    for (const Case& c : std::vector<Case>{
             {"the pointer is added to the height", {130, 28, 960, 680}, 700, 500, {130, 28, 700, 511}},
             {"1100 with the pointer is the most, then the work area",
              {130, 28, 960, 680},
              700,
              1100,
              {130, 28, 700, 748}},
             {"wider than the work area", {130, 28, 960, 680}, 1500, 420, {12, 28, 1256, 431}},
             {"moved left only as far as needed", {900, 28, 300, 420}, 600, 420, {668, 28, 600, 431}},
             {"moved right off the left margin", {2, 28, 600, 420}, 600, 420, {12, 28, 600, 431}},
             {"top moves up only to stay 12 above the bottom", {100, 300, 600, 420}, 600, 600, {100, 177, 600, 611}},
         }) {
        EXPECT_EQ(qp::resized(c.current, c.width, c.height, area), c.expected) << c.name;
    }
    // On a tall screen the height limit 1100 includes the pointer.
    EXPECT_EQ(qp::resized({0, 0, 600, 500}, 600, 1100, {0, 0, 2000, 2000}), (PanelRect{12, 0, 600, 1100}));
}

}  // namespace
