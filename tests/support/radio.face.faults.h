// What the AM/FM radio's painted face must keep to at any size, beyond its
// texts' own rules (painted.texts.clear.h): no text under a knob or the
// meter, knobs apart, the dial's texts inside its bezel, and each knob's
// caption next to it.
#pragma once

#include "painted.texts.clear.h"
#include "tovrin.sdr.radio.h"

#include <algorithm>
#include <cstdlib>

namespace QELTQuorvel::test {

// The controls the face paints itself: the three knobs and the meter's
// segments.
inline QList<QRect> radioPaintedControls(const SDRRadioWidget& radio) {
    const RadioFaceGeometry g = radioFaceGeometry(radio.width(), radio.height());
    auto knob = [](int x, int y, int r) { return QRect(x - r, y - r, 2 * r + 1, 2 * r + 1); };
    return {knob(g.XV, g.YV, g.U), knob(g.XB, g.YB, g.RB), knob(g.XT, g.YT, g.RT),
            QRect(g.L + 75, g.T + 16, 10 * g.SW + 18, 14)};
}

// Everything wrong with the face as last painted: a text cut, overlapping
// another or under a control (a child widget, a knob, the meter); knobs
// touching; a text on the dial panel crossing its glass's bezel; a knob
// without its caption centred just over or under it.
inline QStringList radioFaceFaults(const SDRRadioWidget& radio) {
    // A caption belongs to its knob within these distances: above it, or
    // under it (below the volume knob's "MIN" and "MAX").
    constexpr int kCaptionAboveMaxPx = 24;
    constexpr int kCaptionUnderMaxPx = 32;
    const QList<QRect> controls = radioPaintedControls(radio);
    QStringList faults = paintedTextFaults(&radio, controls);
    if (paintedTexts(&radio).isEmpty()) faults << QStringLiteral("no painted text noted: has the face painted?");
    const QList<QRect> texts = paintedTexts(&radio);
    const char* names[] = {"volume", "band", "tuning"};
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j)
            if (controls[i].adjusted(-2, 0, 2, 0).intersects(controls[j]))
                faults << QStringLiteral("the %1 and %2 knobs touch").arg(QLatin1String(names[i]), QLatin1String(names[j]));
        const QRect knob = controls[i];
        const bool captioned = std::any_of(texts.begin(), texts.end(), [&](const QRect& box) {
            const int above = knob.top() - box.bottom(), under = box.top() - knob.bottom();
            return std::abs(box.center().x() - knob.center().x()) <= 1 &&
                   ((above >= 1 && above <= kCaptionAboveMaxPx) || (under >= 1 && under <= kCaptionUnderMaxPx));
        });
        if (!captioned) faults << QStringLiteral("the %1 knob has no caption next to it").arg(QLatin1String(names[i]));
    }
    const RadioFaceGeometry g = radioFaceGeometry(radio.width(), radio.height());
    const QRect panel(g.L, g.T, g.PW, g.PH);
    // The glass's bezel, a 2 px line about (L + 10, T + 10), covers the
    // pixels up to L + 10 and from L + PW - 11: a text inside keeps a pixel
    // clear of it on every side, one touching it reads as lying on it.
    const QRect insideBezel(g.L + 12, g.T + 12, g.PW - 24, g.PH - 24);
    for (const QRect& box : texts)
        if (box.intersects(panel) && !insideBezel.contains(box))
            faults << paintedTextPlace(&radio, box) + QStringLiteral(" crosses the dial's bezel");
    return faults;
}

}  // namespace QELTQuorvel::test
