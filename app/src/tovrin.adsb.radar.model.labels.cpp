// Where the ADS-B radar's texts go: the airports', rings' and aircraft's
// labels and the side list, each kept off what was painted before it.
#include "tovrin.adsb.radar.model.labels.h"

#include "tovrin.ui.shown.text.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

// Side list rows: the first row's text sits at y 40; each row is 14 px
// below the last and answers clicks 8 px above and below its baseline.
constexpr int kSideRowFirstBaselinePx = 40;
constexpr int kSideRowFirstTopPx = 32;
constexpr int kSideRowStepPx = 14;
constexpr int kSideRowHeightPx = 16;
constexpr int kSideRowMinWidthPx = 88;
constexpr int kSideRowGapPx = 5;  // from the circle, and kept from the widget's edges

// The aircraft symbol's outline reaches 12 px from its centre at any
// heading (its nose; the wing tips 11.3 px), its pen a pixel more.
constexpr int kAircraftSymbolReachPx = 13;
// From the symbol's centre to its label beside it, and the label's baseline
// below the centre, so that the text stands by the symbol's middle.
constexpr int kAircraftLabelBesidePx = 12;
constexpr int kAircraftLabelDropPx = 4;

// Distance in pixels from a point to the nearest pixel of a box (0 inside).
double distanceToBox(QPoint p, const QRect& box) {
    const int dx = std::max({box.left() - p.x(), 0, p.x() - box.right()});
    const int dy = std::max({box.top() - p.y(), 0, p.y() - box.bottom()});
    return std::hypot(double(dx), double(dy));
}

// QRect::intersects for boxes that are not empty, inline: the label
// placement asks it some hundred thousand times a paint in heavy traffic.
inline bool boxesMeet(const QRect& a, const QRect& b) {
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

QRect grownByGap(const QRect& box) {
    return box.adjusted(-kRadarTextGapPx, -kRadarTextGapPx, kRadarTextGapPx, kRadarTextGapPx);
}

// Whether a box stays kRadarTextGapPx outside the radar circle.
bool outsideCircle(const RadarGeometry& g, const QRect& box) {
    return distanceToBox(QPoint(g.cx, g.cy), grownByGap(box)) > g.radius;
}

}  // namespace

bool radarTextPlaceFree(const QRect& box, const std::vector<QRect>& taken, int onLineGapPx) {
    const QRect grown = grownByGap(box);
    // A box meets `along` exactly when it shares a line with `box` and
    // fewer than onLineGapPx pixels lie between the two.
    const QRect along = box.adjusted(-onLineGapPx, 0, onLineGapPx, 0);
    return std::none_of(taken.begin(), taken.end(), [&](const QRect& t) {
        return !t.isEmpty() && (boxesMeet(t, grown) || boxesMeet(t, along));
    });
}

int radarOnLineGapPx(const QFontMetrics& metrics) {
    return std::max(kRadarTextGapPx, metrics.horizontalAdvance(QLatin1Char(' ')));
}

QRect radarAirportSymbolBox(QPoint marker) {
    // The cross is 12 x 8 px about the position, the ring 16 px across.
    constexpr int kHalfPx = 8;
    return {marker.x() - kHalfPx, marker.y() - kHalfPx, 2 * kHalfPx, 2 * kHalfPx};
}

std::vector<RadarAirportLabel> placeRadarAirportLabels(const std::vector<RadarAirportText>& airports,
                                                       const QFontMetrics& codeMetrics, const QFontMetrics& nameMetrics,
                                                       std::vector<QRect> taken, const QRect& within) {
    constexpr int kBesidePx = 10;    // from the marker's centre to the text
    constexpr int kCodeRisePx = 2;   // the code's baseline above the marker's centre
    // From the code's baseline to the name's: 12 px, or more where the font
    // resolved reaches further below the code's baseline and above the
    // name's, with a pixel left between them.
    const int kLineStepPx = std::max(12, codeMetrics.descent() + nameMetrics.ascent() + 1);
    const auto freeOfTaken = [&](const QRect& r) {
        return (!within.isValid() || within.contains(r)) && radarTextPlaceFree(r, taken);
    };
    // A label is read as the nearest symbol's: it must lie nearer its own
    // marker than any other airport's marker at another place (airports on
    // one spot cannot be told apart whatever the place).
    const auto nearestOwnMarker = [&](const QRect& label, size_t own) {
        const double ownPx = distanceToBox(airports[own].marker, label);
        for (size_t j = 0; j < airports.size(); ++j)
            if (airports[j].marker != airports[own].marker && distanceToBox(airports[j].marker, label) <= ownPx)
                return false;
        return true;
    };
    std::vector<RadarAirportLabel> placed(airports.size());
    for (size_t i = 0; i < airports.size(); ++i) {
        const RadarAirportText& a = airports[i];
        const int x = a.marker.x(), y = a.marker.y();
        for (const bool withName : {true, false}) {
            const int wide = std::max(codeMetrics.horizontalAdvance(a.code),
                                      withName ? nameMetrics.horizontalAdvance(a.name) : 0);
            const int block = withName ? kLineStepPx : 0;
            // Right (the usual place), left, then above and below on either
            // side; then the same a step and two steps further out, where
            // close neighbours' symbols take the near places.
            std::vector<QPoint> codeAt;
            for (int out = 0; out <= 2 * kLineStepPx; out += kLineStepPx)
                codeAt.insert(codeAt.end(), {{x + kBesidePx + out, y - kCodeRisePx},
                                             {x - kBesidePx - wide - out, y - kCodeRisePx},
                                             {x + kBesidePx, y - kCodeRisePx - kLineStepPx - block - out},
                                             {x + kBesidePx, y - kCodeRisePx + kLineStepPx + out},
                                             {x - kBesidePx - wide, y - kCodeRisePx - kLineStepPx - block - out},
                                             {x - kBesidePx - wide, y - kCodeRisePx + kLineStepPx + out}});
            for (const QPoint& at : codeAt) {
                const QRect code = paintedTextBox(codeMetrics, at, a.code);
                const QPoint nameAt = at + QPoint(0, kLineStepPx);
                const QRect name = withName ? paintedTextBox(nameMetrics, nameAt, a.name) : QRect();
                if (!freeOfTaken(code) || (withName && !freeOfTaken(name))) continue;
                if (!nearestOwnMarker(withName ? code.united(name) : code, i)) continue;
                placed[i] = {true, withName, at, nameAt};
                taken.push_back(code);
                if (withName) taken.push_back(name);
                break;
            }
            if (placed[i].showCode) break;
        }
    }
    return placed;
}

std::vector<RadarRingLabel> placeRadarRingLabels(const RadarGeometry& g, const std::vector<double>& radiiPx,
                                                 const QStringList& labels, const QFontMetrics& metrics,
                                                 std::vector<QRect>& taken) {
    constexpr int kFromRingPx = 3;  // between the ring and its label, and the label and the axis
    const QRect widget(0, 0, g.width, g.height);
    std::vector<RadarRingLabel> placed(radiiPx.size());
    for (size_t k = 0; k < radiiPx.size() && k < size_t(labels.size()); ++k) {
        const int outside = int(g.cx + radiiPx[k] + kFromRingPx);
        const int inside = int(g.cx + radiiPx[k]) - kFromRingPx - metrics.horizontalAdvance(labels[k]);
        const int above = g.cy - kFromRingPx, below = g.cy + kFromRingPx + metrics.ascent();
        for (const QPoint at :
             {QPoint(outside, above), QPoint(inside, above), QPoint(outside, below), QPoint(inside, below)}) {
            const QRect box = paintedTextBox(metrics, at, labels[k]);
            if (!widget.contains(box) || !radarTextPlaceFree(box, taken)) continue;
            placed[k] = {true, at, box};
            taken.push_back(box);
            break;
        }
    }
    return placed;
}

int radarSideListX(const RadarGeometry& g, const QFontMetrics& metrics, const std::vector<RadarSideEntry>& sideList) {
    const int besideCircle = g.cx + g.radius + kSideRowGapPx;
    int widest = 0;
    for (const RadarSideEntry& entry : sideList) widest = std::max(widest, metrics.horizontalAdvance(entry.text));
    return std::max(kSideRowGapPx, std::min(besideCircle, g.width - kSideRowGapPx - widest));
}

RadarSideList layoutRadarSideList(const RadarGeometry& g, const QFontMetrics& metrics,
                                  const std::vector<RadarSideEntry>& sideList, const RadarPaintedBefore& before) {
    // 14 px apart, or as far as the font's height and a pixel need, so
    // that rows never touch.
    const int step = std::max(kSideRowStepPx, metrics.height() + 1);
    const int onLine = radarOnLineGapPx(metrics);
    const auto layoutAt = [&](int x) {
        RadarSideList list;
        list.x = x;
        const auto rowAt = [&](size_t k, uint32_t icao, const QString& text) {
            const QPoint baseline(x, kSideRowFirstBaselinePx + step * int(k));
            return RadarSideListRow{icao, text, baseline, paintedTextBox(metrics, baseline, text)};
        };
        const auto fits = [&](const RadarSideListRow& row) {
            return before.area.contains(row.box) && outsideCircle(g, row.box) &&
                   radarTextPlaceFree(row.box, before.taken, onLine);
        };
        // The rows stop at the first one that does not fit: a list that went
        // on below a compass letter or a label would read as part of it.
        size_t fitting = 0;
        while (fitting < sideList.size() && fits(rowAt(fitting, sideList[fitting].icao, sideList[fitting].text)))
            ++fitting;
        for (size_t k = 0; k < fitting; ++k) list.rows.push_back(rowAt(k, sideList[k].icao, sideList[k].text));
        if (fitting == sideList.size()) return list;
        // The last row says how many are left: where the next entry did not
        // fit, or, where that row cannot take it either, in place of the rows above.
        for (size_t at = fitting + 1; at-- > 0;) {
            const RadarSideListRow more = rowAt(at, 0, QStringLiteral("+%1 more").arg(sideList.size() - at));
            if (!fits(more)) continue;
            list.rows.resize(at);
            list.rows.push_back(more);
            list.hidden = int(sideList.size() - at);
            return list;
        }
        list.rows.clear();
        list.hidden = int(sideList.size());
        return list;
    };
    const RadarSideList beside = layoutAt(radarSideListX(g, metrics, sideList));
    if (beside.hidden == 0) return beside;
    // A wide radar leaves room right of the compass letters and the labels
    // at the circle's edge: the list moves there when its widest row still
    // ends 5 px inside the widget and more rows fit.
    int clearX = beside.x;
    for (const QRect& t : before.taken)
        if (t.right() + onLine >= beside.x && t.bottom() + kRadarTextGapPx >= kSideRowFirstTopPx &&
            t.top() - kRadarTextGapPx <= before.area.bottom())
            clearX = std::max(clearX, t.right() + 1 + onLine);
    int widest = 0;
    for (const RadarSideEntry& entry : sideList) widest = std::max(widest, metrics.horizontalAdvance(entry.text));
    if (clearX == beside.x || clearX + widest > g.width - kSideRowGapPx) return beside;
    RadarSideList moved = layoutAt(clearX);
    return moved.hidden < beside.hidden ? moved : beside;
}

uint32_t radarSideListHit(const RadarSideList& list, const RadarGeometry& g, QPoint at) {
    // Beside the circle this is the band from cx + R - 1 to
    // cx + R + max(w - cx - R - 5, 88) - 3; a list moved left takes its band along.
    const int left = list.x - kSideRowGapPx - 1;
    const int right = list.x - kSideRowGapPx + std::max(g.width - list.x, kSideRowMinWidthPx) - 3;
    if (at.x() < left || at.x() > right) return 0;
    for (const RadarSideListRow& row : list.rows) {
        const int top = row.baseline.y() - (kSideRowFirstBaselinePx - kSideRowFirstTopPx);
        if (at.y() >= top && at.y() <= top + kSideRowHeightPx) return row.icao;
    }
    return 0;
}

QRect radarAircraftSymbolBox(QPointF pos) {
    const QPoint c = pos.toPoint();
    return {c.x() - kAircraftSymbolReachPx, c.y() - kAircraftSymbolReachPx, 2 * kAircraftSymbolReachPx + 1,
            2 * kAircraftSymbolReachPx + 1};
}

std::vector<RadarAircraftLabel> placeRadarAircraftLabels(const std::vector<RadarAircraftItem>& drawn,
                                                         const QFontMetrics& metrics, const RadarPaintedBefore& before) {
    const auto rank = [](RadarSymbolStyle s) {
        switch (s) {
        case RadarSymbolStyle::Selected: return 0;
        case RadarSymbolStyle::Emergency: return 1;
        case RadarSymbolStyle::Anomaly: return 2;
        case RadarSymbolStyle::Normal: break;
        }
        return 3;
    };
    std::vector<size_t> order(drawn.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rank(drawn[a].style) < rank(drawn[b].style); });
    std::vector<QRect> symbols;
    symbols.reserve(drawn.size());
    for (const RadarAircraftItem& a : drawn) symbols.push_back(radarAircraftSymbolBox(a.pos));
    std::vector<QRect> taken = before.taken;
    const int onLine = radarOnLineGapPx(metrics);
    std::vector<RadarAircraftLabel> placed(drawn.size());
    for (const size_t i : order) {
        const RadarAircraftItem& a = drawn[i];
        const int x = int(a.pos.x()), y = int(a.pos.y());
        // The selected aircraft's label may, failing all else, lie over
        // other aircraft's symbols: it is the one the user looks for.
        const bool selected = a.style == RadarSymbolStyle::Selected;
        const auto freeFor = [&](const QRect& box, bool overSymbols) {
            if (!before.area.contains(box) || !radarTextPlaceFree(box, taken, onLine)) return false;
            if (overSymbols) return true;
            const QRect grown = grownByGap(box);
            for (size_t j = 0; j < symbols.size(); ++j)
                if (j != i && boxesMeet(symbols[j], grown)) return false;
            return true;
        };
        QStringList texts{a.label};
        if (!a.name.isEmpty() && a.name != a.label) texts << a.name;
        for (const bool overSymbols : {false, true}) {
            if (overSymbols && !selected) break;
            for (const QString& text : texts) {
                const int wide = metrics.horizontalAdvance(text);
                const QPoint places[] = {
                    {x + kAircraftLabelBesidePx, y + kAircraftLabelDropPx},
                    {x - kAircraftLabelBesidePx - wide, y + kAircraftLabelDropPx},
                    {x - wide / 2, y - kAircraftSymbolReachPx - kRadarTextGapPx - metrics.descent()},
                    {x - wide / 2, y + kAircraftSymbolReachPx + kRadarTextGapPx + metrics.ascent()},
                };
                for (const QPoint& at : places) {
                    // paintedTextBox's box, the text measured once above.
                    const QRect box(at.x(), at.y() - metrics.ascent(), wide, metrics.height());
                    if (!freeFor(box, overSymbols)) continue;
                    placed[i] = {true, text, at, box};
                    taken.push_back(box);
                    break;
                }
                if (placed[i].shown) break;
            }
            if (placed[i].shown) break;
        }
    }
    return placed;
}

}  // namespace QELTQuorvel
