// Checks on what a widget paints itself, read from the boxes its last paint
// noted (tovrin.ui.shown.text.h): each text whole inside the widget, apart
// from the others (not touching them), clear of its shown child widgets and
// of the symbols it painted, and crossed by none of its painted lines unless
// it has a plate; each trace inside its plot, and no plot squeezed to a
// sliver. GUI thread.
#pragma once

#include "tovrin.ui.shown.text.h"

#include <QLineF>
#include <QList>
#include <QPolygonF>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace QELTQuorvel::test {

// Where a fault lies: the widget's class and the text's box.
inline QString paintedTextPlace(const QWidget* widget, const QRect& box) {
    return QStringLiteral("%1's painted text at (%2, %3) %4 x %5")
        .arg(QLatin1String(widget->metaObject()->className()))
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
}

// Whether two texts' boxes meet: boxes that touch, with no pixel between
// them, read as one text as much as overlapping ones.
inline bool paintedBoxesMeet(const QRect& a, const QRect& b) { return a.adjusted(-1, -1, 1, 1).intersects(b); }

// One line per text that covers a symbol the widget painted, or that one of
// its painted lines (a trace, a grid line, a ring) crosses, unless a plate
// hides the line there with a pixel to spare all round the text
// (tovrin.ui.shown.text.h); a plate no larger than its text still lets a
// line run up to the glyphs.
inline QStringList paintedTextOverFaults(const QWidget* widget) {
    QStringList faults;
    const QList<QRect> marks = paintedMarks(widget);
    const QList<QPolygonF> lines = paintedLines(widget);
    const QList<QRect> plates = paintedPlates(widget);
    for (const QRect& box : paintedTexts(widget)) {
        const QString where = paintedTextPlace(widget, box);
        for (const QRect& mark : marks)
            if (paintedBoxesMeet(mark, box))
                faults << where + QStringLiteral(" covers or touches a painted symbol at (%1, %2) %3 x %4")
                                      .arg(mark.x()).arg(mark.y()).arg(mark.width()).arg(mark.height());
        const QRect spared = box.adjusted(-1, -1, 1, 1);
        if (std::any_of(plates.begin(), plates.end(), [&](const QRect& plate) { return plate.contains(spared); }))
            continue;
        for (const QPolygonF& line : lines)
            for (qsizetype k = 1; k < line.size(); ++k)
                if (lineCrossesBox(QLineF(line[k - 1], line[k]), QRectF(box))) {
                    faults << where + QStringLiteral(" is crossed by a painted line at (%1, %2)-(%3, %4)")
                                          .arg(line[k - 1].x()).arg(line[k - 1].y()).arg(line[k].x()).arg(line[k].y());
                    k = line.size();
                }
    }
    return faults;
}

// One line per fault; empty when every text is clean. `paintedControls` are
// the boxes of controls the widget paints itself (knobs, bars), which a text
// must keep clear of as of a child widget.
inline QStringList paintedTextFaults(const QWidget* widget, const QList<QRect>& paintedControls = {}) {
    QStringList faults;
    const QList<QRect> boxes = paintedTexts(widget);
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const QRect& box = boxes[i];
        const QString where = paintedTextPlace(widget, box);
        if (!widget->rect().contains(box)) faults << where + QStringLiteral(" is cut at the widget's edge");
        for (qsizetype j = i + 1; j < boxes.size(); ++j)
            if (paintedBoxesMeet(box, boxes[j]))
                faults << where + QStringLiteral(" overlaps or touches ") + paintedTextPlace(widget, boxes[j]);
        for (const QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible() && child->geometry().intersects(box))
                faults << where + QStringLiteral(" lies under a ") + QLatin1String(child->metaObject()->className());
        for (const QRect& control : paintedControls)
            if (control.intersects(box))
                faults << where + QStringLiteral(" lies under a painted control at (%1, %2) %3 x %4")
                                      .arg(control.x()).arg(control.y()).arg(control.width()).arg(control.height());
    }
    return faults << paintedTextOverFaults(widget);
}

// A plot lower than this shows its trace as a flat line and reads as none.
inline constexpr double kLeastPlotHeightPx = 60.0;

// One line per trace whose drawn points leave its plot, and per plot
// squeezed lower than kLeastPlotHeightPx.
inline QStringList paintedTraceFaults(const QWidget* widget) {
    constexpr double kTolerancePx = 0.01;  // rounding of the plot's own edges
    QStringList faults;
    for (const PaintedTrace& trace : paintedTraces(widget)) {
        const QRectF& d = trace.drawn;
        const QRectF& plot = trace.plot;
        if (plot.height() < kLeastPlotHeightPx)
            faults << QStringLiteral("%1's plot is squeezed to %2 px high")
                          .arg(QLatin1String(widget->metaObject()->className()))
                          .arg(plot.height());
        if (d.isNull()) continue;
        if (d.left() < plot.left() - kTolerancePx || d.right() > plot.right() + kTolerancePx ||
            d.top() < plot.top() - kTolerancePx || d.bottom() > plot.bottom() + kTolerancePx)
            faults << QStringLiteral("%1's trace spans (%2, %3)-(%4, %5), outside its plot (%6, %7)-(%8, %9)")
                          .arg(QLatin1String(widget->metaObject()->className()))
                          .arg(d.left()).arg(d.top()).arg(d.right()).arg(d.bottom())
                          .arg(plot.left()).arg(plot.top()).arg(plot.right()).arg(plot.bottom());
    }
    return faults;
}

}  // namespace QELTQuorvel::test
