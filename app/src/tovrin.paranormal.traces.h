// Scrolling line traces of the instrument tabs: value i of n at
// x = 20 + i·(w − 40)/n, and a value v of full scale s at
// y = (h − 20) − (v / s)·(h − 20 − top), so 0 sits 20 px above the bottom
// and the full scale at y = top; a value beyond either end is drawn at that
// end, so the trace stays in its plot, clear of the caption above it. Pure,
// but for noteTracePlot.
#pragma once

#include "tovrin.ui.shown.text.h"

#include <QFont>
#include <QFontMetrics>
#include <QLineF>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QSize>

#include <algorithm>
#include <vector>

namespace QELTQuorvel {

// The least height of a trace tab's plot: a tab asks for room for it (its
// minimum size), so that a small screen scrolls the tab rather than squeeze
// the plot to a sliver.
inline constexpr int kLeastTracePlotPx = 120;

// The least height of a tab whose controls take `controlsLeastPx` (as laid
// out, margins included), with its caption's top at
// `captionTopPx` and its traces' full scale at `traceTopPx` while the
// controls end above the caption, both moved down as belowControlsShiftPx
// moves them when they do not.
inline int traceTabLeastHeight(int controlsLeastPx, int captionTopPx, int traceTopPx) {
    constexpr int kCaptionGapPx = 4;  // belowControlsShiftPx's gap
    const int shift = std::max(0, controlsLeastPx + kCaptionGapPx - captionTopPx);
    return std::max(controlsLeastPx, traceTopPx + shift + kLeastTracePlotPx + 20);
}

// A trace tab's minimum size from its layout's least and preferred sizes
// (the controls as laid out take their preferred height where the tab has
// room), its caption's font and baseline and its traces' full scale.
inline QSize traceTabLeastSize(QSize least, QSize preferred, const QFont& captionFont, int captionBaselineY,
                               int traceTopPx) {
    const int controls = std::max(least.height(), preferred.height());
    return {least.width(), traceTabLeastHeight(controls, captionBaselineY - QFontMetrics(captionFont).ascent(),
                                               traceTopPx)};
}

struct TracePlot {
    double widthPx;
    double heightPx;
    double topPx;

    double y(double value, double fullScale) const {
        const double share = std::clamp(value / fullScale, 0.0, 1.0);
        return (heightPx - 20.0) - share * (heightPx - 20.0 - topPx);
    }
    // The plot's area: between the traces' ends, from full scale to zero.
    QRectF area() const { return QRectF(20.0, topPx, widthPx - 40.0, heightPx - 20.0 - topPx); }
    // One segment per neighbouring pair; the x step is `stepOf` values wide
    // (the electric-field count for the Tesla EMF overlay), else the count.
    QList<QLineF> lines(const std::vector<double>& values, double fullScale, size_t stepOf = 0) const {
        QList<QLineF> out;
        const size_t n = stepOf ? stepOf : values.size();
        if (values.size() < 2 || n == 0) return out;
        const double step = (widthPx - 40.0) / double(n);
        out.reserve(qsizetype(values.size() - 1));
        for (size_t i = 1; i < values.size(); ++i)
            out.append(QLineF(20.0 + step * double(i - 1), y(values[i - 1], fullScale), 20.0 + step * double(i),
                              y(values[i], fullScale)));
        return out;
    }
};

// Notes the plot and its drawn segments for the shown-text checks (no
// trace leaves its plot, none crosses a text). GUI thread; from the paint;
// does nothing while paints are not recorded.
inline void noteTracePlot(QWidget* tab, const TracePlot& plot, const QList<QLineF>& segments) {
    if (!paintedTextsRecorded()) return;
    QRectF drawn;
    QList<QPolygonF> lines;
    lines.reserve(segments.size());
    for (const QLineF& segment : segments) {
        drawn |= QRectF(segment.p1(), segment.p2()).normalized();
        lines.append(QPolygonF({segment.p1(), segment.p2()}));
    }
    notePaintedTraces(tab, {{plot.area(), drawn}});
    notePaintedLines(tab, lines);
}

}  // namespace QELTQuorvel
