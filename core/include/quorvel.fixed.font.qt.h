// The face of texts whose characters must keep their places: numbers that
// change in place (read-outs, meters, counters) and columns of console
// lines. Every such text in both programs names this one face, the system's
// monospace face through fontconfig's "Monospace" alias, whose digits all
// share one advance. Header-only, for the two programs: the core library
// itself links no Qt and never includes it.
#pragma once

#include <QFont>

// The alias, named alone. Qt takes a list of families ("'SF Mono', 'Menlo',
// monospace") by their real names only: where none of them is installed it
// falls back to the proportional default face and never asks fontconfig for
// the alias at the end of the list.
#define QUORVEL_FIXED_FAMILY "Monospace"
// Begins a style sheet's declarations for such a text:
// QUORVEL_FIXED_FONT_CSS "font-size: 12px; color: #dce1eb;".
#define QUORVEL_FIXED_FONT_CSS "font-family: " QUORVEL_FIXED_FAMILY "; "

namespace QELTQuorvel {

// The fixed face at `pointSize` (the application font's size when not
// above 0) and `weight`; the style hint picks a monospace face on a system
// without the alias. Any thread.
inline QFont fixedFont(qreal pointSize = -1, QFont::Weight weight = QFont::Normal) {
    QFont font(QStringLiteral(QUORVEL_FIXED_FAMILY));
    if (pointSize > 0) font.setPointSizeF(pointSize);
    font.setWeight(weight);
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace QELTQuorvel
