// A shown window brought to a size, and one of its painted widgets painted
// there, so that the texts it notes are those of its place in the window;
// painted.text.check.h then judges them.
#pragma once

#include "painted.text.check.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRect>
#include <QStringList>
#include <QThread>
#include <QWidget>

namespace QELTQuorvel::test {

// The least size the window can take: what its layouts need, or the floor
// it sets itself when that is larger.
inline QSize leastWindowSize(const QWidget& window) { return window.minimumSizeHint().expandedTo(window.minimumSize()); }

// Resizes the shown `window` to `size` (or the least it takes) and waits
// until it has that size and its layouts have placed `widget`; then paints
// `widget` once, so that its noted texts are those of its place in the
// window. False when the window did not take the size within timeoutMs.
// GUI thread.
inline bool showAtSizeAndPaint(QWidget& window, QSize size, QWidget* widget, int timeoutMs = 5000) {
    window.resize(size);
    const QSize want = size.expandedTo(leastWindowSize(window));
    QElapsedTimer timer;
    timer.start();
    while (window.size() != want || !widget->isVisible()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    QCoreApplication::sendPostedEvents();  // the layouts' requests
    QCoreApplication::processEvents();
    widget->grab();
    return true;
}

}  // namespace QELTQuorvel::test
