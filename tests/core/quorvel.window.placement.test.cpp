// First placement of a main window: the whole frame inside the screen's
// available area, the default size where it fits and a smaller one, not
// below the minimum unless the screen is, where it does not.
#include "quorvel.window.placement.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

// The frame most window managers add: a title bar, no borders.
constexpr FrameMargins kTitleBar{0, 36, 0, 0};
// The frame a Wayland program draws itself: a title bar and thin borders.
constexpr FrameMargins kOwnFrame{4, 36, 4, 4};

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

// A screen that cannot hold the default size opens the window maximised, so
// the window manager, which knows its panels and frame, gives it the room
// there is. On Wayland the area is the whole screen (panels unknown) and room
// is kept for them; a window placed there by size alone used to end under
// weston's panel with its status bar below the screen.
TEST(WindowPlacement, MaximisedWhereTheScreenCannotHoldTheDefaultSize) {
    const struct {
        const char* name;
        int w, h, minW, minH;
        FrameMargins frame;
        ScreenArea area;
        bool areaKnown;
        bool maximised;
        int width, height, minWidth, minHeight;
    } kCases[] = {
        {"large-screen-keeps-the-default-size", 1400, 900, 1366, 700, kTitleBar, {0, 0, 1920, 1080}, true, false,
         1400, 900, 1366, 700},
        {"laptop-screen-too-short-for-the-default", 1400, 900, 1366, 700, kTitleBar, {0, 0, 1366, 768}, true, true,
         1366, 732, 1366, 700},
        {"work-area-of-1280-by-720-lowers-the-minimum", 1400, 900, 1366, 700, kTitleBar, {0, 0, 1280, 720}, true,
         true, 1280, 684, 1280, 684},
        // Weston's panel (32 px) and a maximised window's own borders: the
        // minimum used to be the whole screen's width, which weston refused.
        {"wayland-laptop-screen-keeps-room-for-a-panel-and-borders", 1400, 900, 1366, 700, kOwnFrame,
         {0, 0, 1366, 768}, false, true, 1358, 680, 1358, 680},
        {"wayland-large-screen-keeps-the-default-size", 1400, 900, 1366, 700, kOwnFrame, {0, 0, 1920, 1080}, false,
         false, 1400, 900, 1366, 700},
        {"wayland-screen-just-too-short-once-a-panel-is-counted", 1400, 900, 1366, 700, kOwnFrame, {0, 0, 1920, 960},
         false, true, 1400, 872, 1366, 700},
        {"companion-on-a-laptop-screen", 1200, 800, 600, 500, kTitleBar, {0, 0, 1366, 768}, true, true, 1200, 732,
         600, 500},
        {"companion-fits-a-full-hd-screen", 1200, 800, 600, 500, kTitleBar, {0, 0, 1920, 1080}, true, false, 1200,
         800, 600, 500},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const WindowStart got = planFirstWindow(c.w, c.h, c.minW, c.minH, c.frame, c.area, c.areaKnown);
        EXPECT_EQ(got.maximised, c.maximised);
        EXPECT_EQ(got.fit.width, c.width);
        EXPECT_EQ(got.fit.height, c.height);
        EXPECT_EQ(got.fit.minWidth, c.minWidth);
        EXPECT_EQ(got.fit.minHeight, c.minHeight);
    }
}
