// The frame of a shown top-level window as a user sees it. A private X
// server has no window manager, so a window there has no frame at all: the
// frame a window manager would add (kAssumedWindowFrame) is counted in,
// hanging from the window's position as window managers keep it, so that a
// window whose title bar or status bar would leave the screen is caught
// there too. Header-only; GUI thread.
#pragma once

#include "qt.event.wait.h"
#include "quorvel.window.placement.qt.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace QELTQuorvel::test {

inline QRect frameAsShown(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    if (frame != window.geometry()) return frame;
    return frame.adjusted(0, 0, kAssumedWindowFrame.left + kAssumedWindowFrame.right,
                          kAssumedWindowFrame.top + kAssumedWindowFrame.bottom);
}

// Shows `window` on the primary screen, which must be `screenSize`, and
// waits (while the window manager may still frame it) until its frame as
// shown lies inside the screen's available area. Fails, saying where the
// frame is, when it never does.
inline ::testing::AssertionResult shownInsideScreen(QWidget& window, QSize screenSize) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || screen->geometry().size() != screenSize)
        return ::testing::AssertionFailure() << "not on the private screen";
    window.show();
    const QRect available = screen->availableGeometry();
    if (waitFor([&] { return window.isVisible() && available.contains(frameAsShown(window)); },
                FirstWindowPlacement::kSettleMs))
        return ::testing::AssertionSuccess();
    const QRect frame = frameAsShown(window);
    return ::testing::AssertionFailure() << "frame at " << frame.x() << "," << frame.y() << " size " << frame.width()
                                         << "x" << frame.height();
}

}  // namespace QELTQuorvel::test
