// Where a program's main window first goes: centred on the screen's
// available area (the screen less its panels) with its whole frame (title
// bar and borders included) inside that area, at its default size where
// the area has room and shrunk toward its minimum where it has not. Pure;
// any thread.
#pragma once

namespace QELTQuorvel {

// What the window manager adds around a window's client area, in pixels.
struct FrameMargins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The screen's available area, in the desktop's coordinates.
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// x, y: the frame's top-left corner (where a top-level QWidget::move puts
// it); width, height: the client area's size; minWidth, minHeight: the
// minimum lowered to what the area holds, when it holds less.
struct WindowFit {
    int x = 0, y = 0, width = 0, height = 0, minWidth = 0, minHeight = 0;
};

// The client size is the default cut to the room the area leaves beside the
// frame, never below the minimum unless the area is smaller than the minimum
// (then the minimum gives way: a window wider than the screen cannot be
// reached). The frame is centred in the area; integer halves round down.
WindowFit fitWindowFrame(int widthPx, int heightPx, int minWidthPx, int minHeightPx, FrameMargins frame,
                         ScreenArea area);

// How a main window first opens. Where its default size with the assumed
// frame does not fit the available area, it opens maximised: the window
// manager or compositor, which knows its panels and the frame it draws,
// gives it the room there is, and `fit` (for the size it returns to) holds
// the minimum lowered to that room. Where the platform does not say which
// part of the screen its panels take, nor lets a program place its windows
// (Wayland), `area` is the whole screen and kUnknownPanelsPx of it are kept
// free for panels the program cannot see; nothing of the plan's position is
// used there.
struct WindowStart {
    bool maximised = false;
    WindowFit fit;
};

// Room kept for a compositor's panels on a screen whose available area is
// not known: a top panel and some slack for the frame's real height.
inline constexpr int kUnknownPanelsPx = 48;

WindowStart planFirstWindow(int widthPx, int heightPx, int minWidthPx, int minHeightPx, FrameMargins assumedFrame,
                            ScreenArea area, bool areaKnown);

}  // namespace QELTQuorvel
