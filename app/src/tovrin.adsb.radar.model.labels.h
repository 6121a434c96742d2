// Where the ADS-B radar's texts go, without a widget: the gap kept between
// texts, the labels of the airports, the range rings and the aircraft, and
// the list of aircraft without a position beside the circle. Each text
// keeps off what was painted before it; one with no free place is left out
// (or, in the side list, counted in its last row).
#pragma once

#include "tovrin.adsb.radar.model.h"

#include <QFontMetrics>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace QELTQuorvel {

// Everything below is pure and callable from any thread.

// The least room, in pixels, between a placed text and another text, a
// symbol or a grid line: boxes that merely touch read as one text.
inline constexpr int kRadarTextGapPx = 2;
// Whether `box` keeps kRadarTextGapPx from every box of `taken`, and
// `onLineGapPx` across from every box that shares a line with it (their
// heights overlap): two texts on one line read as one word unless a space
// stands between them.
bool radarTextPlaceFree(const QRect& box, const std::vector<QRect>& taken, int onLineGapPx = kRadarTextGapPx);
// The room two texts on one line keep between them: a space of the
// labels' font, and never less than kRadarTextGapPx.
int radarOnLineGapPx(const QFontMetrics& metrics);
// The box an airport's symbol covers around its integer position.
QRect radarAirportSymbolBox(QPoint marker);
// The box an aircraft's symbol covers around its position, at any heading.
QRect radarAircraftSymbolBox(QPointF pos);

// One airport's label as placed: the baselines of its code and name, each
// left out when its flag is false.
struct RadarAirportLabel {
    bool showCode = false, showName = false;
    QPoint code, name;
};
struct RadarAirportText {
    QPoint marker;  // the airport's integer position
    QString code, name;
};
// Places the airports' labels in list order, the first (the busiest) first,
// so that no label comes within kRadarTextGapPx of another or of a box of
// `taken` (the other labels, the airports' symbols, the centre cross):
// right of its marker (code at x + 10, y - 2, name 12 px below, or as far as
// the fonts' descent and ascent need) where that is free, else left of it,
// above or below it, then the same a step (12 px) and two steps further
// out, past close neighbours' symbols; failing those the code alone in the
// same places; failing that no label. A place counts only where the label
// lies nearer its own marker than any other airport's marker elsewhere, so
// that no label reads as another's. With `within` given, a label also
// keeps inside it.
std::vector<RadarAirportLabel> placeRadarAirportLabels(const std::vector<RadarAirportText>& airports,
                                                       const QFontMetrics& codeMetrics, const QFontMetrics& nameMetrics,
                                                       std::vector<QRect> taken, const QRect& within = QRect());

// Where the range rings' labels go, innermost first: right of the ring
// just above the east axis (x = cx + r + 3, baseline cy − 3) where that
// lies inside the widget and keeps kRadarTextGapPx from every box of
// `taken` (the compass letters, the grid's labels, the symbols) and every
// ring label placed before; else just inside the ring (ending 3 px left of
// it), then below the axis (baseline cy + 3 + ascent) at either place; a
// label with no free place is left out. The boxes placed are added to `taken`.
struct RadarRingLabel {
    bool shown = false;
    QPoint baseline;
    QRect box;
};
std::vector<RadarRingLabel> placeRadarRingLabels(const RadarGeometry& geometry, const std::vector<double>& radiiPx,
                                                 const QStringList& labels, const QFontMetrics& metrics,
                                                 std::vector<QRect>& taken);

// What the radar painted before the texts that change with the traffic.
// Lines may run under those texts: the radar plates them.
struct RadarPaintedBefore {
    QRect area;                // where texts may lie: the widget above its status strip
    std::vector<QRect> taken;  // texts and symbols, each kept kRadarTextGapPx from
};

// Where the side list's rows start: 5 px right of the radar circle, or,
// where the widget is too narrow for the widest row there, as far left as
// that row needs to end 5 px inside the widget (never left of 5 px).
int radarSideListX(const RadarGeometry& geometry, const QFontMetrics& metrics, const std::vector<RadarSideEntry>& sideList);

// The side list as laid out: rows 14 px apart (or the font's height and a
// pixel, where that is more) from the baseline y = 40 at the x above, in
// track order, down to the first row that would leave `before.area`, or
// come within kRadarTextGapPx of the radar circle or a box of
// `before.taken`. When not every entry fits, the last row that fits reads
// "+N more" (icao 0) for the N entries not listed; `hidden` counts them
// (every entry when not even that fits). Where the widget leaves room
// right of every box of `before.taken` in the list's column for the widest
// row, ending 5 px inside, and more rows fit there, the list stands there.
struct RadarSideListRow {
    uint32_t icao = 0;
    QString text;
    QPoint baseline;
    QRect box;
};
struct RadarSideList {
    int x = 0;
    std::vector<RadarSideListRow> rows;
    int hidden = 0;
};
RadarSideList layoutRadarSideList(const RadarGeometry& geometry, const QFontMetrics& metrics,
                                  const std::vector<RadarSideEntry>& sideList, const RadarPaintedBefore& before);
// The aircraft of the listed row under a point, or 0: the band of the rows
// from 6 px left of the list, each from 8 px above its baseline to 8 px
// below (the first matching row wins; the "+N more" row selects nothing).
uint32_t radarSideListHit(const RadarSideList& list, const RadarGeometry& geometry, QPoint at);

// One aircraft's label as placed; `shown` false leaves it out.
struct RadarAircraftLabel {
    bool shown = false;
    QString text;
    QPoint baseline;
    QRect box;
};
// Places the drawn aircraft's labels, the selected first, then emergencies,
// other anomalies and the rest, each group in the given order: right of
// the symbol (x + 12, baseline y + 4) where that is free, else left of it,
// above or below it; a label longer than the name tries the name alone in
// the same places; failing those, the label is left out (the symbol stays).
// A free place lies inside `before.area`, keeps kRadarTextGapPx from every
// box of `before.taken`, from the other aircraft's symbols and from the
// labels placed before it, and a space (radarOnLineGapPx) from such a box
// on its line; only the selected aircraft's label, failing
// every such place, may lie over other aircraft's symbols.
std::vector<RadarAircraftLabel> placeRadarAircraftLabels(const std::vector<RadarAircraftItem>& drawn,
                                                         const QFontMetrics& metrics, const RadarPaintedBefore& before);

}  // namespace QELTQuorvel
