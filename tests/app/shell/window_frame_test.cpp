/*
 * Checks how a saved window frame is read from JSON and fitted to the monitors present at start.
 * readFrame rejects what is not a usable frame, and openingFrame turns the result into a size, an
 * optional position and the maximized flag. An empty position leaves the placement open.
 */
#include "app/shell/window_frame.h"

#include <gtest/gtest.h>

namespace {

using brindle::Json;
using orvello::OpeningFrame;
using orvello::WindowFrame;
using orvello::WorkArea;

// Two monitors side by side, the primary one on the left, each with a top bar.
const std::vector<WorkArea> kTwoMonitors{{0, 27, 1920, 1053}, {1920, 27, 1280, 997}};

TEST(WindowFrameTest, TheStoredFrameComesBackWithinTheMinimumAndTheMonitorItLiesOn) {
    struct Case {
        const char* what;
        std::optional<WindowFrame> stored;
        std::vector<WorkArea> areas;
        OpeningFrame opening;
    };
    // The size is settled before the position. A frame reaching past the bottom right is pushed
    // back whole: x = 1920 - 1000 = 920 and y = 27 + 1053 - 700 = 380. If its monitor is gone, the
    // size is kept and only the position dropped.
    const std::vector<Case> cases{
        {"nothing stored: the standard size, centred", std::nullopt, kTwoMonitors, {1280, 820, {}, {}, false}},
        {"no screen known", WindowFrame{10, 40, 1000, 700}, {}, {1280, 820, {}, {}, false}},
        {"as it was", WindowFrame{100, 80, 1000, 700}, kTwoMonitors, {1000, 700, 100, 80, false}},
        {"on the second monitor", WindowFrame{2000, 100, 1000, 700}, kTwoMonitors, {1000, 700, 2000, 100, false}},
        {"smaller than the minimum", WindowFrame{100, 80, 300, 200}, kTwoMonitors, {940, 640, 100, 80, false}},
        {"larger than its monitor", WindowFrame{1950, 30, 3000, 2000}, kTwoMonitors, {1280, 997, 1920, 27, false}},
        {"half off the bottom right",
         WindowFrame{1500, 700, 1000, 700},
         {kTwoMonitors[0]},
         {1000, 700, 920, 380, false}},
        {"above the top bar", WindowFrame{100, 0, 1000, 700}, kTwoMonitors, {1000, 700, 100, 27, false}},
        {"its monitor is gone", WindowFrame{5000, 100, 1000, 700}, kTwoMonitors, {1000, 700, {}, {}, false}},
        {"maximized", WindowFrame{100, 80, 1000, 700, true}, kTwoMonitors, {1000, 700, 100, 80, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orvello::openingFrame(c.stored, 1280, 820, 940, 640, c.areas), c.opening) << c.what;
}

TEST(WindowFrameTest, OnlyFourFiniteNumbersWithAPositiveSizeAreAFrame) {
    // A negative position is valid, since a monitor may lie left of the primary one.
    EXPECT_EQ(orvello::readFrame(orvello::frameJson({-20, 35, 1000, 700, true})),
              (WindowFrame{-20, 35, 1000, 700, true}));
    // Fractions are rounded, not cut off, and a missing maximized member counts as false.
    EXPECT_EQ(orvello::readFrame(Json::parse(R"({"x": 1.4, "y": 2.6, "width": 999.5, "height": 700})")),
              (WindowFrame{1, 3, 1000, 700, false}));
    // 1e300 is finite as a double and is refused all the same, so being finite is not enough for a
    // coordinate.
    for (const char* stored :
         {R"(null)", R"([1, 2, 3, 4])", R"({"x": 1, "y": 2, "width": 3})",
          R"({"x": "1", "y": 2, "width": 3, "height": 4})", R"({"x": 1, "y": 2, "width": 0, "height": 4})",
          R"({"x": 1, "y": 2, "width": 3, "height": -4})", R"({"x": 1e300, "y": 2, "width": 3, "height": 4})"})
        EXPECT_EQ(orvello::readFrame(Json::parse(stored)), std::nullopt) << stored;
}

}  // namespace
