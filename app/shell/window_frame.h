#pragma once
// Where the main window comes back after a restart: its last size and place
// (and whether it was maximized), kept in the user's defaults under
// "mainWindowFrame" as {"x", "y", "width", "height", "maximized"}.
//
// readFrame takes the stored value: four finite numbers with a positive size
// and, optionally, a Boolean "maximized"; anything else is no frame.
//
// openingFrame decides the window's first frame from the stored one and the
// work areas of the monitors now attached (the first is the primary one):
// - no stored frame, or no work area known: the standard size, centred;
// - otherwise the stored size, held between the window's minimum and the
//   work area it overlaps most (the primary one when it overlaps none), and
//   its stored place moved just far enough to lie inside that work area; a
//   frame that overlaps no work area at all (its monitor is gone) opens
//   centred;
// - "maximized" carries over.
#include <optional>
#include <vector>

#include "core/runtime/json.h"

namespace orvello {

struct WindowFrame {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    bool operator==(const WindowFrame&) const = default;
};

struct WorkArea {
    int x = 0, y = 0, width = 0, height = 0;
};

struct OpeningFrame {
    int width = 0, height = 0;
    // Where the window's top-left corner goes; none: centred.
    std::optional<int> x, y;
    bool maximized = false;
    bool operator==(const OpeningFrame&) const = default;
};

inline constexpr const char* kMainWindowFrameKey = "mainWindowFrame";

std::optional<WindowFrame> readFrame(const brindle::Json& stored);
brindle::Json frameJson(const WindowFrame& frame);

OpeningFrame openingFrame(const std::optional<WindowFrame>& stored, int standardWidth, int standardHeight,
                          int minimumWidth, int minimumHeight, const std::vector<WorkArea>& workAreas);

}  // namespace orvello
