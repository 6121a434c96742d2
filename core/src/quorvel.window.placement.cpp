// First placement of a main window on its screen.
#include "quorvel.window.placement.h"

#include <algorithm>

namespace QELTQuorvel {

// The size returned is the client area without its frame, while x and y place the frame's corner.
// An area of 1366 x 768 with a 36 px top margin alone leaves room for 1366 x 732.
WindowFit fitWindowFrame(int widthPx, int heightPx, int minWidthPx, int minHeightPx, FrameMargins frame,
                         ScreenArea area) {
    const int roomWidth = std::max(1, area.width - frame.left - frame.right);
    const int roomHeight = std::max(1, area.height - frame.top - frame.bottom);
    WindowFit fit;
    fit.minWidth = std::clamp(minWidthPx, 0, roomWidth);
    fit.minHeight = std::clamp(minHeightPx, 0, roomHeight);
    // The minimum wins over a smaller wish, and was itself cut to the room above, so the result
    // never exceeds the room.
    fit.width = std::max(std::min(widthPx, roomWidth), std::max(1, fit.minWidth));
    fit.height = std::max(std::min(heightPx, roomHeight), std::max(1, fit.minHeight));
    const int frameWidth = fit.width + frame.left + frame.right;
    const int frameHeight = fit.height + frame.top + frame.bottom;
    fit.x = area.x + std::max(0, (area.width - frameWidth) / 2);
    fit.y = area.y + std::max(0, (area.height - frameHeight) / 2);
    return fit;
}

WindowStart planFirstWindow(int widthPx, int heightPx, int minWidthPx, int minHeightPx, FrameMargins assumedFrame,
                            ScreenArea area, bool areaKnown) {
    if (!areaKnown) {
        area.y += kUnknownPanelsPx;
        area.height -= kUnknownPanelsPx;
    }
    WindowStart start;
    start.fit = fitWindowFrame(widthPx, heightPx, minWidthPx, minHeightPx, assumedFrame, area);
    // Maximised only if the wish was cut: 1400 wanted and 1366 given does it, a size raised to its
    // minimum does not.
    start.maximised = start.fit.width < widthPx || start.fit.height < heightPx;
    return start;
}

}  // namespace QELTQuorvel
