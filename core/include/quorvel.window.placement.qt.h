// Places a program's main window on its screen by planFirstWindow: before it
// is shown, with the frame a window manager typically adds, maximised where
// the screen cannot hold its default size, and once more after it is shown
// when the frame the window manager really added leaves part of it off the
// screen's available area. On Wayland, which neither tells a program where
// its panels are nor lets it place a window, only the size and the
// maximised state are set. A dialog is sized to the available area it opens
// on. Header-only, for the two programs: the core library itself links no
// Qt and never includes it.
#pragma once

#include "quorvel.window.placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QTimer>
#include <QWidget>

namespace QELTQuorvel {

// The frame assumed until the window manager has framed the window: a title
// bar of a common height and no borders (most desktops draw none, or
// invisible ones outside the frame they report).
inline constexpr FrameMargins kAssumedWindowFrame{0, 36, 0, 0};
// On Wayland the program draws its own frame (weston offers no other): a
// title bar and thin borders on every side. A maximised window whose
// minimum leaves no room for them is a protocol error that ends the program.
inline constexpr FrameMargins kAssumedOwnFrame{4, 36, 4, 4};

// Puts `window` (a top-level widget) at its first place. GUI thread; never
// blocks. Without a primary screen the window only gets its default size
// and minimum. The placement object is a child of the window: it watches the
// window for kSettleMs after it is first shown and then goes.
class FirstWindowPlacement : public QObject {
public:
    // Long enough for a window manager to frame a window it was asked to map.
    static constexpr int kSettleMs = 5000;
    // A frame that still does not fit after this many corrections is left be.
    static constexpr int kMaxCorrections = 3;

    static void apply(QWidget* window, QSize defaultSize, QSize minimumSize) {
        auto* placement = new FirstWindowPlacement(window, defaultSize, minimumSize);
        window->setMinimumSize(minimumSize);
        window->resize(defaultSize);
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect available = screen->availableGeometry();
        const WindowStart start = planFirstWindow(
            defaultSize.width(), defaultSize.height(), minimumSize.width(), minimumSize.height(),
            platformPlacesWindows() ? kAssumedWindowFrame : kAssumedOwnFrame,
            {available.x(), available.y(), available.width(), available.height()}, platformPlacesWindows());
        placement->apply(start.fit);
        if (start.maximised) window->setWindowState(window->windowState() | Qt::WindowMaximized);
        if (platformPlacesWindows()) window->installEventFilter(placement);
    }

    // False on Wayland: the compositor places windows (a move is ignored)
    // and the screen's available area is the whole screen.
    static bool platformPlacesWindows() {
        return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window || m_placing) return false;
        switch (event->type()) {
        case QEvent::Show:
            if (!m_shown) {
                m_shown = true;
                QTimer::singleShot(kSettleMs, this, [this] { deleteLater(); });
            }
            correct();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (m_shown) correct();
            break;
        default: break;
        }
        return false;
    }

private:
    FirstWindowPlacement(QWidget* window, QSize defaultSize, QSize minimumSize)
        : QObject(window), m_window(window), m_defaultSize(defaultSize), m_minimumSize(minimumSize) {}

    void place(FrameMargins frame, const QRect& available) {
        apply(fitWindowFrame(m_defaultSize.width(), m_defaultSize.height(), m_minimumSize.width(),
                             m_minimumSize.height(), frame,
                             {available.x(), available.y(), available.width(), available.height()}));
    }

    void apply(const WindowFit& fit) {
        m_placing = true;
        m_window->setMinimumSize(fit.minWidth, fit.minHeight);
        m_window->resize(fit.width, fit.height);
        if (platformPlacesWindows()) m_window->move(fit.x, fit.y);  // a top-level window's position is its frame's
        m_placing = false;
    }

    // Once framed: placed again with the frame it really has when that
    // frame sticks out of the available area (not when the user put it so:
    // only in the first seconds, while the window manager frames it).
    void correct() {
        if (m_corrections >= kMaxCorrections) return;
        if (m_window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
        const QScreen* screen = m_window->screen();
        if (!screen) return;
        const QRect available = screen->availableGeometry();
        const QRect frame = m_window->frameGeometry();
        if (available.contains(frame)) return;
        const QRect client = m_window->geometry();
        ++m_corrections;
        place({client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
               frame.bottom() - client.bottom()},
              available);
    }

    QWidget* const m_window;
    const QSize m_defaultSize;
    const QSize m_minimumSize;
    bool m_shown = false;
    bool m_placing = false;
    int m_corrections = 0;
};

// Sizes a dialog (a top-level widget not yet shown) to `wanted`, cut to
// what the available area of the screen it opens on holds beside the frame
// a window manager adds, so that its title bar and its buttons are both on
// the screen; its minimum is lowered to that room. A dialog that fits is
// placed as usual (Qt centres it over its parent, inside the area); one cut
// to the area is put where its frame fills it. GUI thread; never blocks.
// Without a screen it takes the wanted size.
inline void fitDialogToWorkArea(QWidget* dialog, QSize wanted) {
    const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        dialog->resize(wanted);
        return;
    }
    const QRect available = screen->availableGeometry();
    const FrameMargins frame =
        FirstWindowPlacement::platformPlacesWindows() ? kAssumedWindowFrame : kAssumedOwnFrame;
    const QSize least = dialog->minimumSize();
    const WindowFit fit = fitWindowFrame(wanted.width(), wanted.height(), least.width(), least.height(), frame,
                                         {available.x(), available.y(), available.width(), available.height()});
    dialog->setMinimumSize(fit.minWidth, fit.minHeight);
    dialog->resize(fit.width, fit.height);
    const bool cut = fit.width < wanted.width() || fit.height < wanted.height();
    if (cut && FirstWindowPlacement::platformPlacesWindows()) dialog->move(fit.x, fit.y);  // the frame's corner
}

}  // namespace QELTQuorvel
