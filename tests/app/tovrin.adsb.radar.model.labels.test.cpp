// Where the radar's texts go, without a widget: the side list beside the
// circle and its end when crowded, the airports', range rings' and
// aircraft's labels, each apart from the others and from what was painted.
#include "tovrin.adsb.radar.model.labels.h"

#include "tovrin.adsb.radar.mapdata.h"
#include "tovrin.ui.shown.text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <random>
#include <string>

using namespace QELTQuorvel;

namespace {

// Whether two boxes come within the radar's gap between texts.
bool radarBoxesTooClose(const QRect& a, const QRect& b) {
    return a.adjusted(-kRadarTextGapPx, -kRadarTextGapPx, kRadarTextGapPx, kRadarTextGapPx).intersects(b);
}

// Nothing painted yet but the status strip along the bottom.
RadarPaintedBefore openWidget(const RadarGeometry& g) {
    RadarPaintedBefore before;
    before.area = QRect(0, 0, g.width, g.height - 25);
    return before;
}

// Distance from a point to the nearest pixel of a box.
double distanceToBox(QPoint p, const QRect& box) {
    const int dx = std::max({box.left() - p.x(), 0, p.x() - box.right()});
    const int dy = std::max({box.top() - p.y(), 0, p.y() - box.bottom()});
    return std::hypot(double(dx), double(dy));
}

std::vector<RadarSideEntry> positionless(int count) {
    std::vector<RadarSideEntry> entries;
    for (int k = 0; k < count; ++k)
        entries.push_back({uint32_t(0xA00000 + k), QStringLiteral("UAL%1 (no pos)").arg(1000 + k)});
    return entries;
}

}  // namespace

// The side list beside the circle where the widget leaves room for it; in
// the tab at its default size the radar is about as wide as high and its
// rows move left until the widest ends inside, taking the click band along.
TEST(RadarModel, TheSideListEndsInsideTheWidgetAndIsClickedWhereDrawn) {
    const QFontMetrics metrics(QFont(QStringLiteral("Monospace"), 8));
    const std::vector<RadarSideEntry> side = {{0xE1, "06A153 (no pos)"}, {0xE2, "UAL1234 (no pos)"}};
    const int widest = metrics.horizontalAdvance(QStringLiteral("UAL1234 (no pos)"));
    const struct {
        const char* name;
        QSize size;
        bool besideCircle;
    } kCases[] = {
        {"wide-widget-keeps-the-place-beside-the-circle", {900, 500}, true},
        {"square-widget-moves-the-list-in", {510, 525}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto g = RadarGeometry::forSize(c.size.width(), c.size.height());
        const RadarSideList list = layoutRadarSideList(g, metrics, side, openWidget(g));
        const int x = list.x;
        ASSERT_EQ(list.rows.size(), side.size());
        if (c.besideCircle) EXPECT_EQ(x, g.cx + g.radius + 5);
        EXPECT_LE(x + widest, c.size.width() - 5) << "the widest row ends inside the widget";
        EXPECT_EQ(radarSideListHit(list, g, QPoint(x + 2, 40)), 0xE1u);
        EXPECT_EQ(radarSideListHit(list, g, QPoint(x + widest / 2, 54)), 0xE2u);
        EXPECT_EQ(radarSideListHit(list, g, QPoint(x - 10, 40)), 0u) << "left of the band";
    }
    EXPECT_EQ(radarSideListX(RadarGeometry::forSize(510, 525), metrics, {}), 255 + 215 + 5) << "no rows, no move";

    // Rows answer 8 px above and below their baselines, so neighbours
    // overlap by two pixels: the first wins; address 0 selects nothing.
    const auto g = RadarGeometry::forSize(600, 400);
    const RadarSideList three = layoutRadarSideList(
        g, metrics, {{0xE1, "A (no pos)"}, {0, "000000 (no pos)"}, {0xE3, "C (no pos)"}}, openWidget(g));
    ASSERT_EQ(three.rows.size(), 3u);
    const int x = g.cx + g.radius + 10;
    EXPECT_EQ(radarSideListHit(three, g, QPoint(x, 40)), 0xE1u);
    EXPECT_EQ(radarSideListHit(three, g, QPoint(x, 47)), 0xE1u) << "rows overlap: the first wins";
    EXPECT_EQ(radarSideListHit(three, g, QPoint(x, 55)), 0u) << "address 0 is never selected";
    EXPECT_EQ(radarSideListHit(three, g, QPoint(x, 68)), 0xE3u);
    EXPECT_EQ(radarSideListHit(three, g, QPoint(x, 100)), 0u);
    EXPECT_EQ(radarSideListHit(three, g, QPoint(g.cx, 40)), 0u) << "left of the band";
}

// Airports a few pixels apart (Boeing Field, Renton and Sea-Tac at 100 NM),
// a name over the range rings' labels (Paine Field), names beside other
// airports' symbols and the centre cross, and three symbols on one spot:
// each label goes where it keeps the gap from everything placed before it,
// the busiest airport first.
TEST(RadarModel, AirportLabelsGiveWayToEachOtherAndToTheRingLabels) {
    const QFontMetrics code(QFont(QStringLiteral("Monospace"), 8, QFont::Bold));
    const QFontMetrics name(QFont(QStringLiteral("Monospace"), 7));
    const QRect ringLabels = paintedTextBox(QFontMetrics(QFont(QStringLiteral("Monospace"), 8)), {300, 197}, "25 NM");
    const struct {
        const char* name;
        std::vector<RadarAirportText> airports;
        std::vector<QRect> taken;
        size_t leastWhole, mostWhole;  // airports shown with code and name
    } kCases[] = {
        {"a-name-beside-another-airport's-symbol-moves",
         {{{100, 100}, "KPAE", "Paine Field (Boeing)"}},
         {radarAirportSymbolBox({130, 113})},
         1,
         1},
        {"a-name-over-the-centre-cross-moves", {{{100, 100}, "KPAE", "Paine Field (Boeing)"}}, {QRect(142, 104, 17, 17)}, 1, 1},
        {"three-symbols-on-one-spot-push-the-labels-out",
         {{{100, 100}, "KSEA", "Seattle-Tacoma Intl"}, {{104, 96}, "KBFI", "Boeing Field"}, {{98, 104}, "KRNT", "Renton Municipal"}},
         {radarAirportSymbolBox({100, 100}), radarAirportSymbolBox({104, 96}), radarAirportSymbolBox({98, 104})},
         3,
         3},
        {"alone-keeps-its-usual-place", {{{100, 100}, "KSEA", "Seattle-Tacoma Intl"}}, {}, 1, 1},
        {"three-close-together-all-readable",
         {{{100, 118}, "KSEA", "Seattle-Tacoma Intl"}, {{98, 100}, "KBFI", "Boeing Field"}, {{106, 110}, "KRNT", "Renton Municipal"}},
         {},
         3,
         3},
        {"name-over-a-ring-label-moves", {{{290, 192}, "KPAE", "Paine Field (Boeing)"}}, {ringLabels}, 1, 1},
        {"twelve-on-one-spot-some-give-up",
         std::vector<RadarAirportText>(12, RadarAirportText{{200, 200}, "KXYZ", "Somewhere Regional"}),
         {},
         2,
         11},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto placed = placeRadarAirportLabels(c.airports, code, name, c.taken);
        ASSERT_EQ(placed.size(), c.airports.size());
        // Each box with the airport it labels (taken boxes: none); an
        // airport's code and name stand together, a pixel apart.
        std::vector<std::pair<QRect, size_t>> boxes;
        for (const QRect& t : c.taken) boxes.emplace_back(t, SIZE_MAX);
        size_t whole = 0;
        for (size_t i = 0; i < placed.size(); ++i) {
            if (placed[i].showCode) boxes.emplace_back(paintedTextBox(code, placed[i].code, c.airports[i].code), i);
            if (placed[i].showName) boxes.emplace_back(paintedTextBox(name, placed[i].name, c.airports[i].name), i);
            whole += placed[i].showCode && placed[i].showName;
        }
        for (size_t i = 0; i < boxes.size(); ++i) {
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const auto& [a, ofA] = boxes[i];
                const auto& [b, ofB] = boxes[j];
                if (ofA == SIZE_MAX && ofB == SIZE_MAX) continue;  // two given boxes
                const bool tooClose = ofA == ofB && ofA != SIZE_MAX ? a.adjusted(-1, -1, 1, 1).intersects(b)
                                                                    : radarBoxesTooClose(a, b);
                EXPECT_FALSE(tooClose) << i << " covers or touches " << j;
            }
        }
        EXPECT_GE(whole, c.leastWhole);
        EXPECT_LE(whole, c.mostWhole);
        EXPECT_TRUE(placed[0].showCode && placed[0].showName) << "the first airport always keeps its label";
    }
    const auto alone = placeRadarAirportLabels({{{100, 100}, "KSEA", "Seattle-Tacoma Intl"}}, code, name, {});
    EXPECT_EQ(alone[0].code, QPoint(110, 98));
    // 12 px under the code, or as far as the fonts' descent and ascent reach and a pixel.
    EXPECT_EQ(alone[0].name, QPoint(110, 98 + std::max(12, code.descent() + name.ascent() + 1)));
}

// Ring labels sit right of their rings above the east axis; where rings lie
// close together, where the outermost one reaches the widget's edge or a
// compass letter stands there, a label moves inside its ring or below the
// axis, and one with no free place is left out.
TEST(RadarModel, RingLabelsMoveWhereTheirPlaceIsTaken) {
    const QFontMetrics metrics(QFont(QStringLiteral("Monospace"), 8));
    const auto g = RadarGeometry::forSize(600, 600);  // centre 300, radius 260
    const QStringList fourLabels = {"10 NM", "25 NM", "50 NM", "100 NM"};
    const QRect eastLetter = paintedTextBox(QFontMetrics(QFont(QStringLiteral("Monospace"), 10, QFont::Bold)),
                                            {g.cx + g.half - 20 - 10, g.cy + 5}, "E");
    const struct {
        const char* name;
        std::vector<double> radii;
        std::vector<QRect> taken;
        std::vector<bool> atUsualPlace;
    } kCases[] = {
        {"rings-apart-keep-their-places", {26, 65, 130, 200}, {}, {true, true, true, true}},
        {"close-rings-the-outer-moves", {20, 26, 130, 200}, {}, {true, false, true, true}},
        {"outermost-ring-at-the-edge-moves-inside", {26, 65, 130, 260}, {eastLetter}, {true, true, true, false}},
        {"rings-whose-labels-would-touch-the-outer-moves", {26, 26.0 + metrics.horizontalAdvance("10 NM"), 130, 200}, {},
         {true, false, true, true}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<QRect> taken = c.taken;
        const auto placed = placeRadarRingLabels(g, c.radii, fourLabels, metrics, taken);
        ASSERT_EQ(placed.size(), c.radii.size());
        std::vector<QRect> boxes = c.taken;
        for (size_t k = 0; k < placed.size(); ++k) {
            ASSERT_TRUE(placed[k].shown) << "ring " << k;
            const QPoint usualPlace(int(g.cx + c.radii[k] + 3), g.cy - 3);
            EXPECT_EQ(placed[k].baseline == usualPlace, c.atUsualPlace[k]) << "ring " << k;
            EXPECT_TRUE(QRect(0, 0, g.width, g.height).contains(placed[k].box)) << "ring " << k;
            for (const QRect& other : boxes) EXPECT_FALSE(radarBoxesTooClose(other, placed[k].box)) << "ring " << k;
            boxes.push_back(placed[k].box);
        }
        EXPECT_EQ(taken.size(), c.taken.size() + placed.size()) << "the placed labels are taken";
    }
    std::vector<QRect> full = {QRect(0, 0, 600, 600)};
    EXPECT_FALSE(placeRadarRingLabels(g, {100}, {"10 NM"}, metrics, full)[0].shown) << "no free place: left out";
}

// Fifty aircraft without a position: the list runs down only as far as it
// stays clear of what is painted in its column (a compass letter, a ring's
// or grid's label, the radar circle, the status strip; lines run under its
// plate) and says in its last row how many it could not list; none is lost
// unsaid.
TEST(RadarModel, ACrowdedSideListStopsShortOfWhatIsPaintedAndCountsTheRest) {
    const QFontMetrics metrics(QFont(QStringLiteral("Monospace"), 8));
    const std::vector<RadarSideEntry> fifty = positionless(50);
    const auto wide = RadarGeometry::forSize(900, 500);
    const int listX = wide.cx + wide.radius + 5;
    const QRect letterAtRowFive = paintedTextBox(metrics, {listX + 3, 40 + 5 * 14}, "E");
    // A label from the list's column to the widget's edge leaves no room to move right.
    const QRect labelAcrossAtRowFive(listX + 3, letterAtRowFive.y(), 900 - listX - 3, letterAtRowFive.height());
    const struct {
        const char* name;
        RadarGeometry g;
        std::vector<QRect> taken;
        size_t entries;
        bool allFit;
        size_t leastRows;  // "+N more" included
        bool movedRight;   // right of what stands in the column beside the circle
    } kCases[] = {
        {"all-fit-no-count", wide, {}, 3, true, 3, false},
        {"down-to-the-status-strip", wide, {}, 50, false, 20, false},
        {"a-label-across-the-column-ends-it-above", wide, {labelAcrossAtRowFive}, 50, false, 4, false},
        {"a-letter-in-the-column-moves-it-right-of-the-letter", wide, {letterAtRowFive}, 50, false, 20, true},
        {"a-nearly-square-radar-ends-it-at-the-circle", RadarGeometry::forSize(510, 525), {}, 50, false, 3, false},
        {"no-room-at-all-lists-nothing", wide, {QRect(0, 0, 900, 200)}, 50, false, 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RadarPaintedBefore before = openWidget(c.g);
        before.taken = c.taken;
        const std::vector<RadarSideEntry> entries(fifty.begin(), fifty.begin() + c.entries);
        const RadarSideList list = layoutRadarSideList(c.g, metrics, entries, before);
        EXPECT_EQ(list.hidden == 0, c.allFit);
        EXPECT_EQ(list.x > listX, c.movedRight) << "the list's x " << list.x;
        EXPECT_GE(list.rows.size(), c.leastRows);
        const size_t listed = std::count_if(list.rows.begin(), list.rows.end(), [](const auto& r) { return r.icao != 0; });
        EXPECT_EQ(listed + size_t(list.hidden), entries.size()) << "every entry is listed or counted";
        for (size_t k = 0; k < listed; ++k) EXPECT_EQ(list.rows[k].text, entries[k].text) << "in track order";
        if (list.hidden > 0 && !list.rows.empty()) {
            EXPECT_EQ(list.rows.back().text, QStringLiteral("+%1 more").arg(list.hidden));
            EXPECT_EQ(list.rows.back().icao, 0u);
        }
        for (const RadarSideListRow& row : list.rows) {
            EXPECT_TRUE(before.area.contains(row.box)) << row.text.toStdString() << " leaves the area";
            for (const QRect& t : c.taken) EXPECT_FALSE(radarBoxesTooClose(row.box, t)) << row.text.toStdString();
            if (!c.movedRight && row.box.top() > letterAtRowFive.bottom() && !c.taken.empty())
                ADD_FAILURE() << row.text.toStdString() << " goes on below what stopped the list";
            EXPECT_GT(distanceToBox({c.g.cx, c.g.cy}, row.box), c.g.radius + kRadarTextGapPx)
                << row.text.toStdString() << " runs into the radar circle";
        }
    }
    // The "+N more" row selects nothing; the listed ones select their aircraft.
    const RadarSideList crowded = layoutRadarSideList(wide, metrics, fifty, openWidget(wide));
    ASSERT_GT(crowded.hidden, 0);
    EXPECT_EQ(radarSideListHit(crowded, wide, crowded.rows.back().box.center()), 0u);
    EXPECT_EQ(radarSideListHit(crowded, wide, crowded.rows.front().box.center()), fifty.front().icao);
}

// Close airports over the Strait of Georgia and Puget Sound, as the radar
// shows them at the sizes the tab takes (at the window's radar size
// "CYYJ" once stood 24 px from Boundary Bay's symbol and 42 px from its
// own): every label shown lies nearer its own symbol than any other
// airport's, and a label with no such place is left out.
TEST(RadarModel, AirportLabelsLieNearestTheirOwnSymbol) {
    const QFontMetrics code(QFont(QStringLiteral("Monospace"), 8, QFont::Bold));
    const QFontMetrics name(QFont(QStringLiteral("Monospace"), 7));
    const struct {
        const char* name;
        double lat, lon, rangeNm;
    } kViews[] = {
        {"boundary-bay", 48.9, -123.0, 50},
        {"strait-of-georgia", 48.7, -123.2, 100},
        {"seattle", 47.81, -122.49, 100},
        {"seattle-close", 47.6, -122.3, 50},
    };
    for (const auto& v : kViews) {
        for (int side = 400; side <= 820; side += 12) {
            SCOPED_TRACE(std::string(v.name) + " at " + std::to_string(side) + " px");
            const auto g = RadarGeometry::forSize(side + 20, side);
            const RadarProjection proj(v.lat, v.lon, v.rangeNm, g);
            std::vector<RadarAirportText> airports;
            std::vector<QRect> symbols;
            for (const RadarAirportMarker& a : radarAirports()) {
                const QPointF at = proj.project(a.lat, a.lon);
                if (!(proj.fromCenterPx(at) <= g.radius)) continue;
                airports.push_back({at.toPoint(), QString::fromLatin1(a.code), QString::fromLatin1(a.name)});
                symbols.push_back(radarAirportSymbolBox(airports.back().marker));
            }
            const auto placed = placeRadarAirportLabels(airports, code, name, symbols, QRect(0, 0, g.width, g.height - 25));
            for (size_t i = 0; i < placed.size(); ++i) {
                if (!placed[i].showCode) continue;
                QRect label = paintedTextBox(code, placed[i].code, airports[i].code);
                if (placed[i].showName) label |= paintedTextBox(name, placed[i].name, airports[i].name);
                const double own = distanceToBox(airports[i].marker, label);
                for (size_t j = 0; j < airports.size(); ++j) {
                    if (airports[j].marker == airports[i].marker) continue;
                    EXPECT_LT(own, distanceToBox(airports[j].marker, label))
                        << airports[i].code.toStdString() << " lies " << own << " px from its symbol and "
                        << distanceToBox(airports[j].marker, label) << " px from " << airports[j].code.toStdString() << "'s";
                }
            }
        }
    }
    // A neighbour right beside the usual place sends the label to the left.
    const auto pair = placeRadarAirportLabels({{{200, 100}, "CYYJ", "Victoria Intl"}, {{236, 98}, "CZBB", "Boundary Bay"}},
                                              code, name, {radarAirportSymbolBox({200, 100}), radarAirportSymbolBox({236, 98})});
    ASSERT_TRUE(pair[0].showCode);
    EXPECT_LT(pair[0].code.x(), 200) << "left of its own symbol, away from CZBB";
}

namespace {

RadarAircraftItem aircraftAt(QPointF pos, const QString& label, RadarSymbolStyle style = RadarSymbolStyle::Normal,
                             const QString& name = {}) {
    RadarAircraftItem a;
    a.pos = pos;
    a.label = label;
    a.name = name.isEmpty() ? label : name;
    a.style = style;
    return a;
}

}  // namespace

// Aircraft labels never cover one another, a text painted before them, an
// airport's or another aircraft's symbol: each stands right of its symbol
// where that is free, else left, above or below; a long label gives way to
// the name; failing all, the label is left out. The selected aircraft and
// emergencies are labelled first, and the selected one, in a knot of
// symbols with no free place, over the others' symbols.
TEST(RadarModel, AircraftLabelsKeepApartFromEachOtherAndFromWhatIsPainted) {
    const QFontMetrics metrics(QFont(QStringLiteral("Monospace"), 8));
    const auto g = RadarGeometry::forSize(800, 700);
    const QRect compassLetter = paintedTextBox(QFontMetrics(QFont(QStringLiteral("Monospace"), 10, QFont::Bold)),
                                               {415, 204}, "NE");
    const struct {
        const char* name;
        std::vector<RadarAircraftItem> drawn;
        std::vector<QRect> taken;
        std::vector<QString> want;  // each aircraft's label text; empty: left out; "*": any
    } kCases[] = {
        {"alone-beside-its-symbol", {aircraftAt({300, 300}, "UAL1009")}, {}, {"UAL1009"}},
        {"over-a-compass-letter-goes-left", {aircraftAt({400, 200}, "UAL1009")}, {compassLetter}, {"UAL1009"}},
        {"two-side-by-side-both-readable",
         {aircraftAt({300, 300}, "UAL1009"), aircraftAt({340, 302}, "SAS123")},
         {},
         {"UAL1009", "SAS123"}},
        {"a-long-label-without-room-shows-the-name",
         {aircraftAt({40, 400}, "UAL1009 [NO ID] [EMERGENCY] [DARK] [LOW ALT]", RadarSymbolStyle::Emergency, "UAL1009")},
         // A text right of the symbol, a space clear of the name above it.
         {QRect(76, 380, 300, 40)},
         {"UAL1009"}},
        {"at-the-status-strip-goes-above", {aircraftAt({400, 672}, "UAL1009")}, {}, {"UAL1009"}},
        {"three-on-one-spot-go-above-and-below-or-out",
         {aircraftAt({300, 300}, "AAL1"), aircraftAt({302, 301}, "AAL2"), aircraftAt({301, 303}, "AAL3")},
         {},
         {"*", "*", "*"}},
        {"the-selected-in-a-knot-keeps-its-label",
         {aircraftAt({300, 300}, "AAL1"), aircraftAt({296, 300}, "AAL2"), aircraftAt({304, 300}, "AAL3"),
          aircraftAt({300, 296}, "AAL4"), aircraftAt({300, 304}, "AAL5"),
          aircraftAt({300, 300}, "UAL1009 FL370 447kt", RadarSymbolStyle::Selected, "UAL1009")},
         {},
         {"*", "*", "*", "*", "*", "UAL1009 FL370 447kt"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RadarPaintedBefore before = openWidget(g);
        before.taken = c.taken;
        const auto placed = placeRadarAircraftLabels(c.drawn, metrics, before);
        ASSERT_EQ(placed.size(), c.drawn.size());
        for (size_t i = 0; i < placed.size(); ++i) {
            if (c.want[i] != "*") EXPECT_EQ(placed[i].shown ? placed[i].text : QString(), c.want[i]) << "aircraft " << i;
            if (!placed[i].shown) continue;
            const QRect& box = placed[i].box;
            EXPECT_EQ(box, paintedTextBox(metrics, placed[i].baseline, placed[i].text));
            EXPECT_TRUE(before.area.contains(box)) << "aircraft " << i;
            EXPECT_LT(distanceToBox(c.drawn[i].pos.toPoint(), box), 20) << "aircraft " << i << " beside its symbol";
            for (const QRect& t : c.taken) EXPECT_FALSE(radarBoxesTooClose(box, t)) << "aircraft " << i;
            for (size_t j = 0; j < placed.size(); ++j) {
                if (j == i) continue;
                if (c.drawn[i].style != RadarSymbolStyle::Selected)
                    EXPECT_FALSE(radarBoxesTooClose(box, radarAircraftSymbolBox(c.drawn[j].pos)))
                    << "aircraft " << i << "'s label on aircraft " << j << "'s symbol";
                if (j > i && placed[j].shown) EXPECT_FALSE(radarBoxesTooClose(box, placed[j].box)) << i << " and " << j;
            }
        }
    }
    const auto alone = placeRadarAircraftLabels({aircraftAt({300, 300}, "UAL1009")}, metrics, openWidget(g));
    EXPECT_EQ(alone[0].baseline, QPoint(312, 304)) << "the usual place: right of the symbol";
    // The selected aircraft, listed second, takes the room between the two
    // before the other's usual place can.
    RadarPaintedBefore rightOfSelectedTaken = openWidget(g);
    rightOfSelectedTaken.taken = {QRect(390, 290, 60, 20)};
    const auto pair = placeRadarAircraftLabels(
        {aircraftAt({300, 300}, "AAL1"), aircraftAt({380, 300}, "UAL1009", RadarSymbolStyle::Selected)}, metrics,
        rightOfSelectedTaken);
    ASSERT_TRUE(pair[0].shown && pair[1].shown);
    EXPECT_LT(pair[1].box.right(), 380) << "the selected label left of its symbol";
    EXPECT_LT(pair[0].box.right(), 300) << "the other moved to its left";
}

namespace {

// Pixels between two boxes that share a line (their heights overlap), or
// -1 when they do not share one. Overlapping boxes give 0.
int pixelsBetweenOnALine(const QRect& a, const QRect& b) {
    if (a.bottom() < b.top() || b.bottom() < a.top()) return -1;
    return std::max({0, b.left() - a.right() - 1, a.left() - b.right() - 1});
}

// A callsign of three letters and one to five digits.
QString randomCallsign(std::mt19937& rng) {
    std::uniform_int_distribution<int> letter('A', 'Z'), digits(1, 5), digit('0', '9');
    QString name;
    for (int k = 0; k < 3; ++k) name += QChar(letter(rng));
    for (int k = digits(rng); k > 0; --k) name += QChar(digit(rng));
    return name;
}

}  // namespace

// Two texts on one line read as one ("QHS9492EZS9257 FL67 137kt") unless a
// space stands between them. Over many random skies at the radar sizes of
// small and large windows, crowded and sparse, with a selected aircraft
// whose label may go left of its symbol, emergencies with their long tags,
// the side list and texts painted before: every aircraft label keeps at
// least a space of its font from every other label, list row and painted
// text on its line.
TEST(RadarModel, AircraftLabelsOnOneLineKeepASpaceBetweenThem) {
    const QFontMetrics metrics(QFont(QStringLiteral("Monospace"), 8));
    const int space = metrics.horizontalAdvance(QLatin1Char(' '));
    ASSERT_GT(space, kRadarTextGapPx) << "a space is wider than the gap kept off the line";
    const unsigned seed = std::random_device{}();
    std::cout << "aircraft label seed: " << seed << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const QSize kSizes[] = {{545, 628}, {528, 629}, {800, 700}, {420, 420}, {900, 600}};
    int placementsChecked = 0, onALine = 0, runTogether = 0;
    std::string firstRunTogether;
    for (int round = 0; round < 400; ++round) {
        const QSize size = kSizes[round % std::size(kSizes)];
        const auto g = RadarGeometry::forSize(size.width(), size.height());
        RadarPaintedBefore before = openWidget(g);
        // A few texts painted before (a compass letter, a ring's label).
        std::uniform_int_distribution<int> anyX(0, g.width - 40), anyY(10, g.height - 40);
        for (int k = std::uniform_int_distribution<int>(0, 4)(rng); k > 0; --k)
            before.taken.push_back(paintedTextBox(metrics, {anyX(rng), anyY(rng)}, QStringLiteral("25 NM")));
        const int painted = int(before.taken.size());
        const auto sideList = layoutRadarSideList(g, metrics, positionless(round % 7), before);
        for (const auto& row : sideList.rows) before.taken.push_back(row.box);
        // Aircraft in a cluster somewhere inside the circle, the busier the
        // closer; every other sky flies them in a few lanes of nearly one
        // height, where labels come to lie on one line beside each other.
        const int count = std::uniform_int_distribution<int>(2, 30)(rng);
        const double spread = std::uniform_real_distribution<double>(20, g.radius)(rng);
        std::uniform_real_distribution<double> offset(-spread, spread);
        const bool lanes = round % 2 == 1;
        std::vector<double> laneY;
        for (int k = std::uniform_int_distribution<int>(1, 4)(rng); k > 0; --k) laneY.push_back(g.cy + offset(rng));
        std::uniform_int_distribution<size_t> anyLane(0, laneY.size() - 1);
        std::uniform_int_distribution<int> jitter(-3, 3);
        std::vector<RadarAircraftItem> drawn;
        for (int k = 0; k < count; ++k) {
            const double y = lanes ? laneY[anyLane(rng)] + jitter(rng) : g.cy + offset(rng);
            const QPointF at(std::clamp(g.cx + offset(rng), 0.0, double(g.width)), std::clamp(y, 0.0, double(g.height)));
            const QString name = randomCallsign(rng);
            const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
            if (k == 0)
                drawn.push_back(aircraftAt(at.toPoint(), name + QStringLiteral(" FL67 137kt"), RadarSymbolStyle::Selected, name));
            else if (kind == 0)
                drawn.push_back(aircraftAt(at.toPoint(), name + QStringLiteral(" [EMERGENCY] [LOW ALT]"),
                                           RadarSymbolStyle::Emergency, name));
            else
                drawn.push_back(aircraftAt(at.toPoint(), name));
        }
        const auto placed = placeRadarAircraftLabels(drawn, metrics, before);
        for (size_t i = 0; i < placed.size(); ++i) {
            if (!placed[i].shown) continue;
            ++placementsChecked;
            const auto tooClose = [&](const QRect& other, const std::string& what) {
                const int between = pixelsBetweenOnALine(placed[i].box, other);
                if (between < 0) return;
                ++onALine;
                if (between >= space) return;
                if (runTogether++ == 0)
                    firstRunTogether = "round " + std::to_string(round) + ": \"" + placed[i].text.toStdString() +
                                       "\" " + std::to_string(between) + " px from " + what + " on its line";
            };
            for (size_t j = i + 1; j < placed.size(); ++j)
                if (placed[j].shown) tooClose(placed[j].box, "\"" + placed[j].text.toStdString() + "\"");
            for (size_t t = 0; t < before.taken.size(); ++t)
                tooClose(before.taken[t], int(t) < painted ? "a painted text" : "a side-list row");
        }
    }
    EXPECT_EQ(runTogether, 0) << "texts on one line less than a space (" << space << " px) apart, the first: "
                              << firstRunTogether;
    EXPECT_GT(placementsChecked, 2000);
    EXPECT_GT(onALine, 200) << "the skies put labels on one line";
}
