// What a painted face must keep to: every text its last paint noted
// (notePaintedTexts) lies whole inside the widget, apart from the others,
// clear of the widget's shown child widgets and clear of the controls it
// paints itself (knobs, bars), given as boxes.
#pragma once

#include "tovrin.ui.shown.text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRect>
#include <QStringList>
#include <QThread>
#include <QWidget>

namespace QELTQuorvel::testing {

inline QString paintedTextPlace(const QWidget* widget, const QRect& box) {
    return QStringLiteral("%1's painted text at (%2, %3) %4 x %5")
        .arg(QLatin1String(widget->metaObject()->className()))
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
}

// One line per fault; empty when the face is clean. GUI thread.
inline QStringList paintedTextFaults(const QWidget* widget, const QList<QRect>& paintedControls = {}) {
    QStringList faults;
    const QList<QRect> boxes = paintedTexts(widget);
    if (boxes.isEmpty()) faults << QStringLiteral("no painted text noted: has the widget painted?");
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const QRect& box = boxes[i];
        const QString where = paintedTextPlace(widget, box);
        if (!widget->rect().contains(box)) faults << where + QStringLiteral(" is cut at the widget's edge");
        for (qsizetype j = i + 1; j < boxes.size(); ++j)
            if (box.intersects(boxes[j])) faults << where + QStringLiteral(" overlaps ") + paintedTextPlace(widget, boxes[j]);
        for (const QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible() && child->geometry().intersects(box))
                faults << where + QStringLiteral(" lies under a ") + QLatin1String(child->metaObject()->className());
        for (const QRect& control : paintedControls)
            if (control.intersects(box))
                faults << where + QStringLiteral(" lies under a painted control at (%1, %2) %3 x %4")
                                      .arg(control.x()).arg(control.y()).arg(control.width()).arg(control.height());
    }
    return faults;
}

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

}  // namespace QELTQuorvel::testing
