/*
 * Checks a stored frame, writes one back as JSON, and fits a checked frame to the monitors now
 * attached. The bounds readFrame enforces matter later: they keep the int sums on the frame's
 * edges in openingFrame and overlap from overflowing.
 */
#include "app/shell/window_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvello {

namespace {

using brindle::Json;

// The area two rectangles share.
long long overlap(const WindowFrame& frame, const WorkArea& area) {
    long long width = std::min<long long>(frame.x + frame.width, area.x + area.width) - std::max(frame.x, area.x);
    long long height = std::min<long long>(frame.y + frame.height, area.y + area.height) - std::max(frame.y, area.y);
    // Both sides are tested because two negative ones, from rectangles apart on both axes, would
    // multiply to a positive area.
    return width > 0 && height > 0 ? width * height : 0;
}

// `value` as a whole number of pixels, when it is one the desktop can place.
std::optional<int> pixels(const Json& stored, const char* key) {
    auto value = brindle::json::number(stored, key);
    // The range test precedes lround, whose result is unspecified for values that do not fit.
    if (!value || !std::isfinite(*value) || std::abs(*value) > 1'000'000) return std::nullopt;
    return static_cast<int>(std::lround(*value));
}

}  // namespace

std::optional<WindowFrame> readFrame(const Json& stored) {
    if (!stored.is_object()) return std::nullopt;
    auto x = pixels(stored, "x"), y = pixels(stored, "y");
    auto width = pixels(stored, "width"), height = pixels(stored, "height");
    // Sizes are tested after rounding, so a stored width of 0.4 becomes 0 and is refused.
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    WindowFrame frame{*x, *y, *width, *height, false};
    if (auto maximized = brindle::json::truth(stored, "maximized")) frame.maximized = *maximized;
    return frame;
}

Json frameJson(const WindowFrame& frame) {
    return Json{{"x", frame.x},
                {"y", frame.y},
                {"width", frame.width},
                {"height", frame.height},
                {"maximized", frame.maximized}};
}

OpeningFrame openingFrame(const std::optional<WindowFrame>& stored, int standardWidth, int standardHeight,
                          int minimumWidth, int minimumHeight, const std::vector<WorkArea>& workAreas) {
    if (!stored || workAreas.empty()) return {standardWidth, standardHeight, std::nullopt, std::nullopt, false};
    const WorkArea* area = &workAreas.front();
    long long best = 0;
    for (const WorkArea& candidate : workAreas) {
        long long shared = overlap(*stored, candidate);
        // Strictly greater, so on a tie the earlier area stays, and with no overlap the primary
        // one does.
        if (shared > best) {
            best = shared;
            area = &candidate;
        }
    }
    OpeningFrame opening;
    opening.maximized = stored->maximized;
    // The minimum wins over the work area: stored 800, area 640 and minimum 700 give 700.
    opening.width = std::max(minimumWidth, std::min(stored->width, area->width));
    opening.height = std::max(minimumHeight, std::min(stored->height, area->height));
    if (best == 0) return opening;
    // The inner max keeps the upper bound from falling below the lower, which std::clamp requires,
    // when the minimum size exceeds the area. Otherwise, x 1500 with width 800 on an area from 0
    // to 1920 moves to 1120.
    opening.x = std::clamp(stored->x, area->x, std::max(area->x, area->x + area->width - opening.width));
    opening.y = std::clamp(stored->y, area->y, std::max(area->y, area->y + area->height - opening.height));
    return opening;
}

}  // namespace orvello
