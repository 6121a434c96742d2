// The Audio Monitor tab's picture and controls: waveform, bands, level meter,
// header, painted REC/STOP buttons and status lines; wheel zoom and drag pan.
#include "tovrin.audio.monitor.h"
#include "tovrin.ui.shown.text.h"

#include "quorvel.fixed.font.qt.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QLineF>
#include <QPolygon>
#include <QPolygonF>
#include <QTime>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

using namespace audiomonitor;

// Paints the whole tab from one snapshot per paint event and turns mouse and wheel input into
// zoom, pan and the start or stop of a recording. The waveform, the bars and the meter come first,
// then the dividers, and the overlay with the title, buttons and status lines goes on top. The
// overlay also stores the button rectangles that the mouse handler tests, so hit areas match the
// last paint. Wheel and drag change the zoom and pan members, which the next paint reads. The plot
// starts 8 pixels from the left and ends 58 from the right, hence the recurring width minus 66.
const QColor kBackground(10, 14, 26);
const QColor kAxisText(80, 100, 130);
const QColor kDivider(40, 50, 70);
const QColor kCyan(0, 188, 212);

// The tab's type face: its read-outs change in place, so the fixed face.
QFont stripFont(int points, bool bold) { return fixedFont(points, bold ? QFont::Bold : QFont::Normal); }

// Leaves the painter without pen or brush, so callers must set a pen again before they draw text
// or lines.
void fillRounded(QPainter& p, const QRectF& r, qreal radius, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(Qt::NoBrush);
}

// Each limit belongs to the colour above it: exactly 200 Hz is already cyan. peakTextColour uses
// the same limits, and both must change together for a label to match its bar.
QColor bandColour(double hz) {
    if (hz < 20) return {255, 50, 50};
    if (hz < 200) return {255, 140, 50};
    if (hz < 4000) return {0, 188, 212};
    if (hz < 16000) return {0, 220, 255};
    return {255, 215, 0};
}

// Lighter shades of the bandColour ranges, for text on the dark label boxes.
QColor peakTextColour(double hz) {
    if (hz < 20) return {255, 80, 80};
    if (hz < 200) return {255, 160, 80};
    if (hz < 4000) return {0, 210, 235};
    if (hz < 16000) return {80, 235, 255};
    return {255, 225, 50};
}

// A dB value on the meter: -60 dB at the bottom, 0 dB at the top.
double meterFraction(double db) { return std::clamp((db + 60.0) / 60.0, 0.0, 1.0); }

// When the upper limit is below the lower one, as for a wide label in a narrow widget, the lower
// limit wins. std::clamp would be undefined there.
int clampInt(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// The meter's strip right of the divider: the read-outs keep inside it.
constexpr int kMeterTextLeft = 48;   // from the right edge, just right of the divider
constexpr int kMeterTextRoom = 47;   // to the last column
// The widest read-out in use: a level at the silence floor.
constexpr char kWidestReadout[] = "R: -96.0";
// The meter stops shrinking its type here, even if the text is still too wide.
constexpr int kSmallestReadoutPoints = 5;

// The painted REC and STOP buttons end here; the transient marker's label
// hangs a little below them.
constexpr int kButtonRowBottom = 27;
constexpr int kTransientLabelGap = 5;

// The amplitude labels take a column at the left edge of the waveform; the
// header's texts start right of it.
constexpr int kAmplitudeLabelX = 10;
constexpr int kHeaderGap = 6;
// How far an amplitude label's plate reaches beyond its text on either side.
constexpr int kLabelPlatePx = 1;

// Measured with the same font that draws the amplitude labels, so larger type moves the header to
// the right instead of over them.
int headerX() {
    const QFontMetrics fm(stripFont(8, false));
    return kAmplitudeLabelX + std::max(fm.horizontalAdvance(QStringLiteral("+1.0")), fm.horizontalAdvance(QStringLiteral("-1.0"))) +
           kHeaderGap;
}

}  // namespace

void AudioMonitorWidget::paintEvent(QPaintEvent*) {
    // One copy for the whole paint, so the waveform, bars, meter and overlay all show the same
    // state.
    const Snapshot s = snapshot();
    const int w = width();
    const int h = height();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kBackground);
    // Both records are filled while drawing and handed on at the end, so they must be empty before
    // the first draw step.
    m_paintedTexts.clear();
    m_paintedTraces.clear();
    drawWaveform(p, s, w, h);
    drawFrequencyBars(p, s, w, h);
    // Below this height the strip has no useful room: at 96 the scale is only 20 pixels tall.
    if (h >= 96) drawMeter(p, s, w, h);
    p.setPen(QPen(kDivider, 1));
    p.drawLine(0, h / 2, w - 50, h / 2);
    p.drawLine(w - 50, 0, w - 50, h);
    // Drawn last because its text plates and buttons lie over the waveform.
    drawOverlay(p, s, w, h);
    m_paintedTexts.noteOn(this);
    notePaintedTraces(this, m_paintedTraces);
}

void AudioMonitorWidget::drawWaveform(QPainter& p, const Snapshot& s, int w, int h) {
    if (s.ring.empty() || h < 2 || w < 51) {
        p.setFont(stripFont(11, false));
        p.setPen(QColor(60, 80, 100));
        // A QRect made from two points includes both corners, so the area ends in the column just
        // left of the divider. The other rectangles built this way count the same.
        const QRect area(QPoint(0, 0), QPoint(w - 51, h / 2 - 1));
        const QString waiting = QStringLiteral("AWAITING AUDIO INPUT...");
        m_paintedTexts.draw(p, area, Qt::AlignCenter, waiting);
        return;
    }
    // Ensures that the plot width (w - 66) and the height q below are both at least 1.
    if (w - 50 <= 16 || h / 2 <= 16) return;
    const int q = h / 2 - 16;
    // The centre line, with q as the full height of the trace. In a widget 400 high, q is 184 and
    // the centre is at 100, so the trace runs from 8 to 192 in an upper half of 200.
    const int z = q / 2 + 8;
    p.setPen(QPen(QColor(30, 40, 55), 1, Qt::DashLine));
    p.drawLine(8, z, w - 58, z);
    p.setPen(QPen(QColor(25, 35, 50), 1, Qt::DotLine));
    p.drawLine(8, z - q / 4, w - 58, z - q / 4);
    p.drawLine(8, z + q / 4, w - 58, z + q / 4);
    // A single sample makes no line, so only the grid appears.
    if (s.ring.size() < 2) return;

    const WaveformLayout layout = waveformLayout(s.ring.size(), m_zoom, m_pan, w - 66);
    // Each column spans its bucket's smallest to largest sample, joined to
    // its neighbours. Separate segments: one antialiased polyline of a loud
    // signal folds over itself and costs the stroker ~8 ms at 1280 px; the
    // segments ~0.4 ms.
    const std::vector<WaveformStroke> strokes = waveformStrokes(waveformColumns(s.ring, layout));
    std::vector<QLineF> segments;
    segments.reserve(strokes.size());
    // Shifts columns by the left margin and turns the values over, since y grows downwards: at
    // height 400, +1 lands on 8 and -1 on 192.
    auto pointAt = [&](float x, float v) { return QPointF(static_cast<double>(x) + 8.0, z - (q / 2.0) * v); };
    for (const WaveformStroke& stroke : strokes)
        segments.emplace_back(pointAt(stroke.x0, stroke.v0), pointAt(stroke.x1, stroke.v1));
    p.setPen(QPen(kCyan, 1.5, Qt::SolidLine, Qt::FlatCap));
    p.drawLines(segments.data(), static_cast<int>(segments.size()));
    if (paintedTextsRecorded() && !segments.empty()) {
        QPolygonF ends;
        // The points serve only to find the box that encloses the trace; they are not drawn.
        for (const QLineF& segment : segments) ends << segment.p1() << segment.p2();
        m_paintedTraces.append({QRectF(QPointF(8, z - q / 2.0), QPointF(w - 58, z + q / 2.0)), ends.boundingRect()});
    }

    if (m_zoom > kZoomSnap) {
        p.setFont(stripFont(9, true));
        const QFontMetrics fm(p.font());
        // The factor is cut to a whole number, so four notches (about 2.44) read 2x.
        const QString text = QStringLiteral("ZOOM: %1x").arg(static_cast<int>(m_zoom));
        const int tw = fm.horizontalAdvance(text);
        const int fh = fm.height();
        fillRounded(p, QRectF(w - 58 - tw - 18, 12, tw + 12, fh + 6), 4, QColor(20, 30, 50, 200));
        p.setPen(QColor(0, 220, 255));
        drawText(p, QPoint(w - 58 - tw - 12, fm.ascent() + 15), text);
        const int trackX = w - 58 - tw - 14;
        const int trackW = tw + 8;
        fillRounded(p, QRectF(trackX, fh + 22, trackW, 4), 2, QColor(40, 55, 80));
        // The thumb is to the track as the view is to the whole ring: a track of 80 gives 20 at
        // zoom 4. At zoom 64 it would be a single pixel, so 4 is the minimum.
        const int thumbW = std::max(static_cast<int>(trackW / m_zoom), 4);
        // Pan moves the thumb over the space left beside it, so at pan 1 it ends flush with the
        // track.
        fillRounded(p, QRectF(trackX + static_cast<int>(m_pan * static_cast<float>(trackW - thumbW)), fh + 22, thumbW, 4),
                    2, QColor(0, 188, 212, 200));
    }

    // The countdown drives the blinking: the marker shows on five of every eight counts.
    if (s.anomalyActive && s.anomalyFrames % 8 <= 4) {
        const int n = layout.points;
        p.setPen(QPen(QColor(255, 40, 40, 200), 2));
        // The x of the last drawn column: points are numbered from 0 and shifted by 8.
        p.drawLine(n + 7, 8, n + 7, h / 2 - 8);
        p.setFont(stripFont(8, true));
        const QFontMetrics fm(p.font());
        const QString label = QStringLiteral("ANOMALY %1").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
        const int tw = fm.horizontalAdvance(label);
        // The box is tw + 8 wide, so its right edge meets the marker line at n + 7. Near the left
        // margin it is held in place and reaches past the line instead.
        const int boxX = std::max(n + 1 - tw, 8) - 2;
        // Hung below the painted buttons and the zoom badge, which share the top edge.
        int boxY = kButtonRowBottom + kTransientLabelGap;
        // The badge's zoom track ends 26 pixels below the height of the 9 point bold type, so the
        // label starts under that.
        if (m_zoom > kZoomSnap) boxY = std::max(boxY, QFontMetrics(stripFont(9, true)).height() + 26 + kTransientLabelGap);
        fillRounded(p, QRectF(boxX, boxY, tw + 8, fm.height() + 4), 3, QColor(120, 10, 10, 200));
        p.setPen(QColor(255, 200, 180));
        drawText(p, QPoint(boxX + 4, boxY + 2 + fm.ascent()), label);
    }

    // The trace runs through the label column (" 0.0" sits on its centre
    // line): each label gets a plate of the background over the trace.
    p.setFont(stripFont(8, false));
    p.setPen(kAxisText);
    const QFontMetrics axis(p.font());
    const std::pair<QPoint, QString> amplitudeLabels[] = {{QPoint(kAmplitudeLabelX, 20), QStringLiteral("+1.0")},
                                                          {QPoint(kAmplitudeLabelX, q / 2 + 6), QStringLiteral(" 0.0")},
                                                          {QPoint(kAmplitudeLabelX, h / 2 - 10), QStringLiteral("-1.0")}};
    for (const auto& [at, text] : amplitudeLabels) {
        p.fillRect(paintedTextBox(axis, at, text).adjusted(-kLabelPlatePx, 0, kLabelPlatePx, 0), kBackground);
        drawText(p, at, text);
    }
}

// Draws the bars, then labels for the loudest bands, then the tags of the latest update and last
// the frequency axis. The order matters for the font: labels and tags share the bold metrics taken
// once, and the axis switches to normal type after them.
void AudioMonitorWidget::drawFrequencyBars(QPainter& p, const Snapshot& s, int w, int h) {
    if (s.bands.empty() || h - h / 2 < 1 || w < 51) return;
    const int n = static_cast<int>(s.bands.size());
    // With 64 bands in a widget 1280 wide the pitch is about 18.97, the gap 2.85 and a bar 16
    // pixels.
    const double pitch = (w - 66) / static_cast<double>(n);
    const double gap = std::max(0.15 * pitch, 1.0);
    int barW = static_cast<int>(pitch - gap);
    // In narrow widgets the gap can use up the whole pitch and leave zero or less, so a bar is
    // kept at one pixel.
    if (barW < 2) barW = 1;
    // The bars stand 24 pixels above the bottom, where the axis texts go, and a full bar stops 8
    // below the middle. At height 400 that leaves 168.
    const int maxH = h - h / 2 - 32;
    const double span = std::log10(kHighestBandHz / kLowestBandHz);
    // The bars run from kSilenceDb (empty) to 0 dB (full), so -48 dB fills half. This range is
    // wider than that of the level meter, which ends at -60 dB.
    auto fraction = [](double level) { return std::clamp((level + 96.0) / 96.0, 0.0, 1.0); };
    // Does not include the left margin, so each use adds the 8 pixels itself.
    auto centreX = [pitch](int band) { return static_cast<int>(pitch * band + pitch / 2); };

    for (int i = 0; i < n; ++i) {
        const int x = static_cast<int>(pitch * i + gap / 2) + 8;
        const int barH = static_cast<int>(fraction(s.bands[static_cast<size_t>(i)]) * maxH);
        // Covers silent bands as well as widgets so low that the room for bars is zero or
        // negative.
        if (barH <= 0) continue;
        const QColor colour = bandColour(bandCentreHz(i));
        QLinearGradient gradient(0, h - 24 - barH, 0, h - 24);
        gradient.setColorAt(0, colour);
        gradient.setColorAt(1, colour.darker(250));
        p.fillRect(QRect(x, h - 24 - barH, barW, barH), gradient);
        // A brighter cap of two rows, left out where it would cover the whole bar.
        if (barH > 2) p.fillRect(QRect(x, h - 24 - barH, barW, 2), colour.lighter(150));
    }

    // The three loudest bands above -40 dB get a label.
    struct PeakInfo {
        int band;
        double level;
        double hz;
    };
    std::vector<PeakInfo> peaks;
    for (int i = 0; i < n; ++i)
        if (s.bands[static_cast<size_t>(i)] > -40.0) peaks.push_back({i, s.bands[static_cast<size_t>(i)], bandCentreHz(i)});
    // The order decides who keeps its place: peakLabelBoxes moves or drops the later, quieter
    // boxes.
    std::sort(peaks.begin(), peaks.end(), [](const PeakInfo& a, const PeakInfo& b) { return a.level > b.level; });
    if (peaks.size() > 3) peaks.resize(3);
    p.setFont(stripFont(7, true));
    const QFontMetrics fm(p.font());
    const int fh = fm.height();
    std::vector<QRect> wanted;
    std::vector<std::pair<QString, QString>> lines;
    for (const PeakInfo& peak : peaks) {
        lines.emplace_back(peak.hz < 1000 ? QStringLiteral("%1 Hz").arg(static_cast<int>(peak.hz))
                                          : QStringLiteral("%1 kHz").arg(peak.hz / 1000.0, 0, 'f', 1),
                           QStringLiteral("%1 dB").arg(peak.level, 0, 'f', 1));
        const int c = centreX(peak.band);
        const int m = std::max(fm.horizontalAdvance(lines.back().first), fm.horizontalAdvance(lines.back().second));
        // Centres the box on the bar, then keeps it between the plot's left edge and w - 58. If
        // the text is too wide for both, the left edge holds.
        const int x = clampInt(c + 8 - (m + 8) / 2, 8, w - m - 66);
        // Puts the bottom of the box 8 pixels above the top of its bar, but never starts it higher
        // than 8 below the middle line.
        const int y = std::max(h / 2 + 8, h - 32 - 2 * fh - static_cast<int>(fraction(peak.level) * maxH) - 8);
        wanted.emplace_back(x, y, m + 8, 2 * fh + 8);
    }
    // Uses the same upper limit as the wish above, so a box already at the limit that has to move
    // up is dropped and not drawn over the waveform.
    const std::vector<QRect> boxes = peakLabelBoxes(wanted, h / 2 + 8);
    for (size_t k = 0; k < peaks.size(); ++k) {
        if (boxes[k].isEmpty()) continue;
        const QString& line1 = lines[k].first;
        const QString& line2 = lines[k].second;
        const int c = centreX(peaks[k].band);
        // Takes back the 8 pixels of padding added when the box was requested, so m is the text
        // width again. Position and width come from the placed box, as it may have moved.
        const int x = boxes[k].x(), y = boxes[k].y(), m = boxes[k].width() - 8;
        const QColor box(10, 14, 26, 200);
        fillRounded(p, QRectF(x, y, m + 8, 2 * fh + 8), 3, box);
        p.setPen(Qt::NoPen);
        p.setBrush(box);
        // The pointer stays at the bar's centre even where the box was pushed sideways by the
        // plot's edges.
        p.drawPolygon(QPolygon({QPoint(c + 4, y + 2 * fh + 8), QPoint(c + 12, y + 2 * fh + 8), QPoint(c + 8, y + 2 * fh + 13)}));
        p.setBrush(Qt::NoBrush);
        p.setPen(peakTextColour(peaks[k].hz));
        drawText(p, QPoint(x + 4, y + fm.ascent() + 2), line1);
        drawText(p, QPoint(x + 4, y + fm.ascent() + fh + 4), line2);
    }

    // Tags come from the latest update alone, and are drawn only while a transient is lit and in
    // the same blink phase as the marker in the waveform.
    if (!s.tags.empty() && s.anomalyActive && s.anomalyFrames % 8 <= 4) {
        for (const AnomalyTag& tag : s.tags) {
            // A band index is used for the position only if a bar with that number was drawn.
            if (tag.band >= n) continue;
            const int c = centreX(tag.band);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 40, 40, 220));
            // A small arrow pointing down at the band, straddling the middle line.
            p.drawPolygon(QPolygon({QPoint(c + 3, h / 2 - 4), QPoint(c + 13, h / 2 - 4), QPoint(c + 8, h / 2 + 6)}));
            p.setBrush(Qt::NoBrush);
            const int tw = fm.horizontalAdvance(tag.label);
            const int tx = clampInt(c + 8 - tw / 2, 8, w - tw - 58);
            fillRounded(p, QRectF(tx - 3, h / 2 - fm.ascent() - 10, tw + 6, fh + 4), 2, QColor(180, 20, 20, 180));
            p.setPen(QColor(255, 220, 200));
            drawText(p, QPoint(tx, h / 2 - 8), tag.label);
        }
    }

    p.setFont(stripFont(7, false));
    p.setPen(kAxisText);
    const struct {
        double hz;
        const char* text;
    } kAxis[] = {{19, "19Hz"}, {100, "100"}, {500, "500"}, {1000, "1k"}, {5000, "5k"}, {10000, "10k"}, {20000, "20k"}};
    for (const auto& mark : kAxis) {
        // The same log scale as the bars, from 15 Hz at the left to 22000 Hz at the right. In a
        // widget 1280 wide, 1000 Hz lies 699 pixels into the plot and its text starts at 697,
        // which is 10 to the left of that place once the margin is counted, so the text roughly
        // straddles it.
        const int x = static_cast<int>((std::log10(mark.hz) - std::log10(kLowestBandHz)) / span * (w - 66)) - 2;
        drawText(p, QPoint(x, h - 14), QString::fromLatin1(mark.text));
    }
}

void AudioMonitorWidget::drawMeter(QPainter& p, const Snapshot& s, int w, int h) {
    const QRect frame(QPoint(w - 42, 28), QPoint(w - 9, h - 49));
    p.fillRect(frame, QColor(15, 20, 30));
    p.setPen(QPen(kDivider, 1));
    p.drawRect(frame);
    // The scale's height, chosen so that yb - o is 28, the top of the frame. At widget height 400
    // it is 324, and an RMS level of -30 dB fills 162 of it.
    const int o = h - 76;
    const int yb = h - 48;
    const double peakDb = toDb(s.peak);
    const double rmsDb = toDb(s.rms);

    // Spans the whole scale and not just the filled part, so a colour stands for a fixed level:
    // green up to -24 dB, yellow at -15 dB and orange-red at -6 dB.
    QLinearGradient gradient(0, yb, 0, 28);
    gradient.setColorAt(0, QColor(0, 180, 80));
    gradient.setColorAt(0.6, QColor(0, 180, 80));
    gradient.setColorAt(0.75, QColor(255, 200, 0));
    gradient.setColorAt(0.9, QColor(255, 60, 30));
    gradient.setColorAt(1.0, QColor(255, 0, 0));
    const int top = yb - static_cast<int>(meterFraction(rmsDb) * o);
    // At -60 dB or less the top lies one row below the bottom, which makes the rectangle empty,
    // and nothing is filled.
    p.fillRect(QRect(QPoint(w - 40, top), QPoint(w - 11, h - 49)), gradient);

    // The white line marks the held peak, while the filled bar shows RMS, so the distance between
    // them tells how peaky the sound is.
    const int holdY = std::max(yb - static_cast<int>(meterFraction(toDb(s.heldPeak)) * o), 28);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(w - 41, holdY, w - 9, holdY);

    p.setPen(QPen(kAxisText, 1));
    // One tick for every 10 dB, from 0 at the top to -60 at the bottom.
    for (int y : {28, yb - o * 5 / 6, yb - o * 2 / 3, yb - o / 2, yb - o / 3, yb - o / 6, yb}) p.drawLine(w - 44, y, w - 40, y);

    p.setFont(stripFont(8, true));
    p.setPen(QColor(120, 140, 170));
    drawText(p, QPoint(w - 42, 22), QStringLiteral("dB"));
    // The read-outs in the strip: fixed face 9 bold where the type leaves room
    // for the widest value, smaller where it does not.
    const QString peakText = QStringLiteral("P: %1").arg(peakDb, 0, 'f', 1);
    const QString rmsText = QStringLiteral("R: %1").arg(rmsDb, 0, 'f', 1);
    QFont readout = stripFont(9, true);
    // Captures the font by reference, so each call measures the size the loop has just set. The
    // actual texts are measured too, because a tiny level above zero can read lower than the
    // silence floor: 0.000001 gives -120.0.
    auto widest = [&] {
        const QFontMetrics fm(readout);
        return std::max({fm.horizontalAdvance(QLatin1String(kWidestReadout)), fm.horizontalAdvance(peakText),
                         fm.horizontalAdvance(rmsText)});
    };
    while (widest() > kMeterTextRoom && readout.pointSize() > kSmallestReadoutPoints)
        readout.setPointSize(readout.pointSize() - 1);
    p.setFont(readout);
    p.setPen(kCyan);
    drawText(p, QPoint(w - kMeterTextLeft, h - 34), peakText);
    p.setPen(QColor(0, 160, 180));
    drawText(p, QPoint(w - kMeterTextLeft, h - 20), rmsText);
}

void AudioMonitorWidget::drawOverlay(QPainter& p, const Snapshot& s, int w, int /*h*/) {
    // The clock for all blinking below. Outside a transient it rests at 0, and the tests are
    // arranged so that 0 shows the bright dot and the REC line.
    const int countdown = s.anomalyFrames;
    const int hx = headerX();
    // The header's texts lie over the waveform: each gets a plate of the
    // background, so that a loud trace running through cannot hide it.
    const auto drawOnPlate = [&](QPoint at, const QString& text) {
        const QRect box = paintedTextBox(p.fontMetrics(), at, text);
        p.fillRect(box.adjusted(-kLabelPlatePx, 0, kLabelPlatePx, 0), kBackground);
        drawText(p, at, text);
    };
    p.setFont(stripFont(12, true));
    p.setPen(QColor(180, 200, 220));
    drawOnPlate(QPoint(hx, 22), QStringLiteral("AUDIO MONITOR"));

    // The buttons; their hit areas follow the widget's width.
    m_recButtonRect = QRect(QPoint(w - 240, 8), QPoint(w - 183, 27));
    // The bottom row of both buttons is kButtonRowBottom, which places the transient label, so the
    // two have to change together.
    m_stopButtonRect = QRect(QPoint(w - 176, 8), QPoint(w - 113, 27));

    // The blinking LIVE dot and its word, right of the STOP button and
    // apart from it.
    QList<QRect> marks;
    if (s.running) {
        constexpr int kDotGapPx = 4;    // between the STOP button and the dot
        constexpr int kDotSizePx = 8;
        constexpr int kDotToTextPx = 5;  // between the dot and "LIVE"
        // The sine adds between -75 and 75, so the opacity swings from 105 to 255, once in about
        // 63 counts. At rest it is 180.
        const int alpha = 180 + std::min(static_cast<int>(75 * std::sin(0.1 * countdown)), 75);
        // right() is the last column inside the button, so the extra 1 makes the gap a full 4
        // pixels.
        const QRect dot(m_stopButtonRect.right() + 1 + kDotGapPx, 14, kDotSizePx, kDotSizePx);
        p.setFont(stripFont(10, true));
        p.setPen(QColor(255, 60, 60, alpha));
        drawOnPlate(QPoint(dot.right() + 1 + kDotToTextPx, 22), QStringLiteral("LIVE"));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 50, 50, alpha));
        p.drawEllipse(dot);
        p.setBrush(Qt::NoBrush);
        marks << dot;
    }
    notePaintedMarks(this, marks);
    // Read once, so the button colours and the status lines of one paint agree even if the
    // recording starts or stops meanwhile.
    const bool recording = m_recordingToFile.load();
    p.setFont(stripFont(9, true));
    const QFontMetrics fm(p.font());
    fillRounded(p, m_recButtonRect, 4, recording ? QColor(180, 20, 20, 200) : QColor(60, 15, 15, 180));
    p.setPen(Qt::NoPen);
    p.setBrush(recording ? (countdown % 16 < 12 ? QColor(255, 60, 60) : QColor(120, 30, 30)) : QColor(180, 40, 40));
    p.drawEllipse(QRect(QPoint(w - 234, 13), QPoint(w - 225, 22)));
    p.setBrush(Qt::NoBrush);
    p.setPen(recording ? QColor(255, 220, 220) : QColor(200, 120, 120));
    drawText(p, QPoint(w - 220, fm.ascent() + 9), QStringLiteral("REC"));
    fillRounded(p, m_stopButtonRect, 4, recording ? QColor(50, 50, 60, 200) : QColor(30, 30, 35, 140));
    const QColor stopInk = recording ? QColor(220, 220, 220) : QColor(80, 80, 90);
    p.fillRect(QRect(QPoint(w - 170, 13), QPoint(w - 161, 22)), stopInk);
    p.setPen(stopInk);
    drawText(p, QPoint(w - 156, fm.ascent() + 9), QStringLiteral("STOP"));

    // The status lines under the title: each at its step below the line
    // above, further only where taller type would reach into that line.
    struct LineCursor {
        int baseline;
        int descentAbove;
        // Changes the cursor, so it is called once for each line, from top to bottom. After the
        // title at 22, a step of 18 gives 40, unless the title's descent plus this line's ascent
        // and one pixel need more.
        int next(int step, const QFontMetrics& below) {
            baseline += std::max(step, descentAbove + below.ascent() + 1);  // a pixel between the lines
            descentAbove = below.descent();
            return baseline;
        }
    } line{22, QFontMetrics(stripFont(12, true)).descent()};
    const QFontMetrics plain9(stripFont(9, false));
    const QFontMetrics bold10(stripFont(10, true));
    p.setFont(stripFont(9, false));
    p.setPen(QColor(100, 120, 150));
    drawOnPlate(QPoint(hx, line.next(18, plain9)), QStringLiteral("Sample Rate: %1 Hz").arg(m_sampleRateHz));
    drawOnPlate(QPoint(hx, line.next(16, plain9)), QStringLiteral("EVP ANALYSIS: ACTIVE"));
    // The distance to whichever optional line comes next: 18 below the recording lines, 16
    // elsewhere. Lines that are not shown leave no hole because the step is passed on.
    int step = 16;
    if (recording) {
        // Also serves the size warning below, which sets a new colour but no font of its own.
        p.setFont(stripFont(10, true));
        // The line keeps its place while it blinks off.
        const int recY = line.next(16, bold10);
        if (countdown % 12 <= 7) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                  m_recordStartTime);
            p.setPen(QColor(255, 40, 40));
            drawOnPlate(QPoint(hx, recY),
                     QStringLiteral("REC  %1  |  %2")
                         .arg(formatElapsed(elapsed.count()), formatRecordedSize(m_recordedBytes.load())));
        }
        step = 18;
        // Nested in the recording branch, so the warning disappears with the REC line when
        // recording ends.
        if (m_sizeWarning) {
            p.setPen(QColor(255, 200, 0));
            drawOnPlate(QPoint(hx, line.next(18, bold10)),
                     QStringLiteral("%1 GB WARNING \u2014 disk space may be low").arg(m_lastWarnedGiB.load()));
        }
    }
    if (s.infrasoundActive) {
        p.setFont(stripFont(10, true));
        p.setPen(QColor(255, 50, 50));
        drawOnPlate(QPoint(hx, line.next(step, bold10)),
                 QStringLiteral("INFRASOUND: 19Hz DETECTED (%1 dB)").arg(s.infrasoundLevelDb, 0, 'f', 1));
        step = 16;
    }
    if (s.anomalyActive && countdown % 10 <= 6) {
        p.setFont(stripFont(10, true));
        p.setPen(QColor(255, 80, 30));
        drawOnPlate(QPoint(hx, line.next(step, bold10)), QStringLiteral("AUDIO ANOMALY DETECTED"));
        step = 16;
    }
    if (m_zoom > kZoomSnap) {
        p.setFont(stripFont(9, false));
        p.setPen(QColor(0, 200, 230));
        drawOnPlate(QPoint(hx, line.next(step, plain9)),
                 QStringLiteral("ZOOM: %1x  |  Scroll to zoom, drag to pan").arg(static_cast<int>(m_zoom)));
    }
}

// ---- Mouse and wheel -------------------------------------------------------------------

void AudioMonitorWidget::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // The buttons come before the drag test because they lie in the waveform half, where a press
    // on them would otherwise start a drag when zoomed in.
    if (m_recButtonRect.contains(at)) {
        // A press on REC during a recording is accepted but does nothing, so it neither restarts
        // the file nor reaches the code below. STOP works the same way when nothing is being
        // recorded.
        if (!m_recordingToFile) startRecordingToFile();
        event->accept();
        return;
    }
    if (m_stopButtonRect.contains(at)) {
        if (m_recordingToFile) stopRecordingToFile();
        event->accept();
        return;
    }
    // At the whole view there is nothing hidden to pan to, so the press goes to the base class.
    if (m_zoom > kZoomSnap && at.y() < height() / 2 && event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragStartX = at.x();
        // Pan is always worked out from this starting point and not from the last move, so
        // rounding does not add up and returning to the start restores the old view.
        m_dragStartPan = m_pan;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AudioMonitorWidget::mouseMoveEvent(QMouseEvent* event) {
    // The held button is checked as well as the flag, so a drag whose release was missed does not
    // go on when the mouse merely passes over.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        m_pan = dragPan(m_dragStartPan, m_dragStartX, event->position().toPoint().x(), width());
        update();
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void AudioMonitorWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button leaves the drag running.
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void AudioMonitorWidget::wheelEvent(QWheelEvent* event) {
    // The lower half begins below the middle line, and a wheel turn there leaves zoom and pan
    // unchanged.
    if (event->position().y() > height() / 2) {
        QWidget::wheelEvent(event);  // the spectrum half does not zoom
        return;
    }
    // Both old values are passed by copy before either member is written. Zooming all the way out
    // also sets the pan to 1, so the next zoom starts at the newest audio.
    std::tie(m_zoom, m_pan) = wheelZoom(m_zoom, m_pan, event->angleDelta().y());
    update();
    event->accept();
}

}  // namespace QELTQuorvel
