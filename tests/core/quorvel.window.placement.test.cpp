// First placement of a main window: the whole frame inside the screen's
// available area, the default size where it fits and a smaller one, not
// below the minimum unless the screen is, where it does not.
#include "quorvel.window.placement.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

// The frame most window managers add: a title bar, no borders.
constexpr FrameMargins kTitleBar{0, 36, 0, 0};

}  // namespace

TEST(WindowPlacement, FrameLiesInsideTheAvailableArea) {
    const struct {
        const char* name;
        int w, h, minW, minH;
        FrameMargins frame;
        ScreenArea area;
        WindowFit want;
    } kCases[] = {
        {"default-size-stands-on-a-large-screen", 1400, 900, 1366, 700, kTitleBar, {0, 0, 1920, 1080},
         {260, 72, 1400, 900, 1366, 700}},
        {"title-bar-no-longer-pushes-the-status-bar-off-a-laptop-screen", 1400, 900, 1366, 700, kTitleBar,
         {0, 0, 1366, 768}, {0, 0, 1366, 732, 1366, 700}},
        {"panel-moves-the-area-down", 1400, 900, 1366, 700, kTitleBar, {0, 32, 1366, 736},
         {0, 32, 1366, 700, 1366, 700}},
        {"borders-on-a-laptop-screen-lower-the-minimum-width", 1400, 900, 1366, 700, {4, 30, 4, 4},
         {0, 0, 1366, 768}, {0, 0, 1358, 734, 1358, 700}},
        {"companion-title-bar-no-longer-above-a-laptop-screen", 1200, 800, 600, 500, kTitleBar,
         {0, 0, 1366, 768}, {83, 0, 1200, 732, 600, 500}},
        {"without-a-frame-the-window-is-centred-by-size", 1200, 800, 0, 0, {}, {0, 0, 1440, 875},
         {120, 37, 1200, 800, 0, 0}},
        {"screen-smaller-than-the-minimum-wins", 1400, 900, 1366, 700, {}, {0, 0, 1023, 600},
         {0, 0, 1023, 600, 1023, 600}},
        {"second-screen-right-of-the-first", 1400, 900, 1366, 700, kTitleBar, {1920, 0, 1920, 1080},
         {2180, 72, 1400, 900, 1366, 700}},
        {"odd-remainder-rounds-down", 1400, 900, 0, 0, {}, {0, 0, 1401, 901}, {0, 0, 1400, 900, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const WindowFit got = fitWindowFrame(c.w, c.h, c.minW, c.minH, c.frame, c.area);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
        EXPECT_EQ(got.minWidth, c.want.minWidth);
        EXPECT_EQ(got.minHeight, c.want.minHeight);
        // The whole frame is inside the area.
        EXPECT_GE(got.x, c.area.x);
        EXPECT_GE(got.y, c.area.y);
        EXPECT_LE(got.x + c.frame.left + got.width + c.frame.right, c.area.x + c.area.width);
        EXPECT_LE(got.y + c.frame.top + got.height + c.frame.bottom, c.area.y + c.area.height);
    }
}
