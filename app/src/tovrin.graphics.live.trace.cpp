// Live trace view: sample history under a mutex, painted on the GUI thread.
#include "tovrin.graphics.live.trace.h"
#include "quorvel.fixed.font.qt.h"
#include "tovrin.ui.shown.pace.h"
#include "tovrin.ui.shown.text.h"

#include "quorvel.logging.engine.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace QELTQuorvel {

namespace {

// Keeps a bounded, newest-first history of level samples and paints it as a scrolling trace.
// addSample stores under the data mutex and asks the paced repainter for a redraw, while changes
// of direction, range or content call update directly. paintEvent copies the history, then draws
// grid, labels, trace and readouts from the copies, so the lock is held only while copying.
// Amplitude range and stream direction are not covered by the mutex and belong to the GUI thread.
// The layout arithmetic comes from the trace functions of the model.
constexpr char kModule[] = "livetrace";

// Plot margins in pixels: left for the dB labels, bottom for the time labels.
constexpr int kPlotLeft = 72;
constexpr int kPlotTop = 16;
constexpr int kRightMargin = 24;
constexpr int kBottomMargin = 32;
// Below this size a widget holding samples shows only its background.
constexpr int kMinPaintWidth = 97;
// At 97 by 49 the margins, 72 + 24 and 16 + 32, leave a plot one pixel wide and high, so the plot
// size is positive in everything drawn past this check.
constexpr int kMinPaintHeight = 49;
// Amplitude zoom factors: the wheel steps finer than the menu.
constexpr double kWheelZoomIn = 0.85;
// Not the exact inverse of 0.85: one step in and one out leaves 0.9775 of the range.
constexpr double kWheelZoomOut = 1.15;
constexpr double kMenuZoomIn = 0.75;
constexpr double kMenuZoomOut = 1.33;

const QColor kBackground(10, 14, 26);
const QColor kGrid(30, 40, 60, 120);
const QColor kLabel(140, 150, 170);
const QColor kDimText(100, 110, 130);
const QColor kTrace(0, 188, 212);

QFont monoFont(int pointSize, bool bold = false) { return fixedFont(pointSize, bold ? QFont::Bold : QFont::Normal); }

int64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LiveTraceWidget::LiveTraceWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 200);
    QPalette pal = palette();
    pal.setColor(QPalette::All, QPalette::Window, kBackground);
    setPalette(pal);
    setAutoFillBackground(true);
    m_dataRepaint = new PacedRepaint(this);
    QUORVEL_LOG(LogLevel::INFO, kModule, "LiveTraceWidget created - waiting for real device data");
}

LiveTraceWidget::~LiveTraceWidget() { QUORVEL_LOG(LogLevel::INFO, kModule, "LiveTraceWidget destroyed"); }

void LiveTraceWidget::addSample(double dbm, double freqHz) {
    // A NaN would pass through the clamp in paintEvent and end up as a path coordinate. Only the
    // level is checked, not the frequency.
    if (!std::isfinite(dbm)) return;
    const int64_t stampUs = nowUs();
    {
        std::lock_guard lock(m_dataMutex);
        // New samples go to the front and old ones leave from the back; traceTimeLabels and the
        // painter both rely on index 0 being the newest.
        m_samples.push_front({dbm, freqHz, stampUs});
        while (static_cast<int>(m_samples.size()) > m_maxSamples) m_samples.pop_back();
    }
    // Requested after the lock is released, since painting takes the same mutex.
    m_dataRepaint->request();
}

int LiveTraceWidget::sampleCount() const {
    std::lock_guard lock(m_dataMutex);
    return static_cast<int>(m_samples.size());
}

// Returns a copy, so callers can walk it while addSample keeps changing the original.
std::deque<LiveTraceWidget::TraceSample> LiveTraceWidget::samplesSnapshot() const {
    std::lock_guard lock(m_dataMutex);
    return m_samples;
}

void LiveTraceWidget::setStreamDirection(int direction) {
    // Any value other than kLeftToRight becomes right to left, so the member holds one of two
    // values.
    m_streamDirection = direction == kLeftToRight ? kLeftToRight : kRightToLeft;
    update();
    QUORVEL_LOG(LogLevel::INFO, kModule,
                m_streamDirection == kLeftToRight ? "Stream direction set to Left-to-Right (EU)"
                                                     : "Stream direction set to Right-to-Left (US)");
}

// Stores the range as given. The zoom paths stay within 10..200 dB because traceZoom clamps first;
// paintEvent copes with a range that is not above 0 by leaving out what depends on it.
void LiveTraceWidget::setRange(TraceRange range) {
    m_rangeMinDbm = range.minDbm;
    m_rangeMaxDbm = range.maxDbm;
    update();
}

void LiveTraceWidget::zoomIn() {
    setRange(traceZoom({m_rangeMinDbm, m_rangeMaxDbm}, kMenuZoomIn));
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Amplitude zoom in: " + std::to_string(m_rangeMinDbm) + " to " + std::to_string(m_rangeMaxDbm) +
                       " dBm");
}

void LiveTraceWidget::zoomOut() {
    setRange(traceZoom({m_rangeMinDbm, m_rangeMaxDbm}, kMenuZoomOut));
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Amplitude zoom out: " + std::to_string(m_rangeMinDbm) + " to " + std::to_string(m_rangeMaxDbm) +
                       " dBm");
}

void LiveTraceWidget::resetZoom() {
    setRange({kTraceDefaultMinDbm, kTraceDefaultMaxDbm});
    QUORVEL_LOG(LogLevel::INFO, kModule, "Amplitude zoom reset to default range");
}

void LiveTraceWidget::clearTrace() {
    {
        std::lock_guard lock(m_dataMutex);
        m_samples.clear();
    }
    update();
    QUORVEL_LOG(LogLevel::INFO, kModule, "Trace cleared");
}

void LiveTraceWidget::wheelEvent(QWheelEvent* event) {
    // Only the sign counts, so one event is one zoom step however far the wheel turned. A purely
    // horizontal scroll has a y of 0 and leaves the range alone.
    const int delta = event->angleDelta().y();
    if (delta > 0) setRange(traceZoom({m_rangeMinDbm, m_rangeMaxDbm}, kWheelZoomIn));
    else if (delta < 0) setRange(traceZoom({m_rangeMinDbm, m_rangeMaxDbm}, kWheelZoomOut));
    else update();
    // Accepting keeps the event from going on to the parent widget, which might scroll.
    event->accept();
}

void LiveTraceWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu;
    QAction* ltr = menu.addAction(QStringLiteral("Stream Left to Right (EU)"));
    ltr->setCheckable(true);
    ltr->setChecked(m_streamDirection == kLeftToRight);
    QAction* rtl = menu.addAction(QStringLiteral("Stream Right to Left (US)"));
    rtl->setCheckable(true);
    rtl->setChecked(m_streamDirection == kRightToLeft);
    menu.addSeparator();
    QAction* in = menu.addAction(QStringLiteral("Zoom In (Amplitude)"));
    QAction* out = menu.addAction(QStringLiteral("Zoom Out (Amplitude)"));
    QAction* reset = menu.addAction(QStringLiteral("Reset Zoom"));
    menu.addSeparator();
    QAction* clear = menu.addAction(QStringLiteral("Clear Trace"));

    // Blocks in a nested event loop until the menu closes, so samples may arrive meanwhile.
    // Dismissing it returns null, which matches none of the actions.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == ltr) setStreamDirection(kLeftToRight);
    else if (chosen == rtl) setStreamDirection(kRightToLeft);
    else if (chosen == in) zoomIn();
    else if (chosen == out) zoomOut();
    else if (chosen == reset) resetZoom();
    else if (chosen == clear) clearTrace();
    event->accept();
}

void LiveTraceWidget::paintEvent(QPaintEvent*) {
    ++m_paintCount;
    const int W = width();
    const int H = height();
    // The trace, the peak text and the sample count all use this one copy, so they agree with each
    // other even if samples arrive during painting.
    const std::deque<TraceSample> samples = samplesSnapshot();
    const int n = static_cast<int>(samples.size());

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kBackground);
    PaintedTextLog texts(this);

    // Centres the title in the whole widget, not in the plot, and puts the hint 4 pixels below it.
    // It is used both on a bare background and over the grid.
    auto drawWaiting = [&] {
        const QFont big = monoFont(14);
        const QFont small = monoFont(10);
        const QFontMetrics fb(big);
        const QFontMetrics fs(small);
        const QString title = QStringLiteral("Waiting for device data...");
        const QString hint = QStringLiteral("Connect a spectrum analyzer to see live trace");
        const int top = (H - fb.height()) / 2;
        p.setFont(big);
        p.setPen(kLabel);
        texts.draw(p, QPoint((W - fb.horizontalAdvance(title)) / 2, top + fb.ascent()), title);
        p.setFont(small);
        p.setPen(kDimText);
        texts.draw(p, QPoint((W - fs.horizontalAdvance(hint)) / 2, top + fb.ascent() + fs.height() + 4), hint);
    };

    if (W < kMinPaintWidth || H < kMinPaintHeight) {
        if (n == 0) drawWaiting();
        return;
    }

    const int R = W - kRightMargin;
    const int B = H - kBottomMargin;
    const int PW = W - kPlotLeft - kRightMargin;
    const int PH = H - kPlotTop - kBottomMargin;
    const double range = m_rangeMaxDbm - m_rangeMinDbm;
    // Guards each division by range; when false, grid levels, labels and trace are left out.
    const bool rangeOk = range > 0.0;
    const bool rtl = m_streamDirection == kRightToLeft;
    // Levels outside the range are clamped to the plot's edge, so a strong signal runs flat along
    // the top instead of leaving the frame. In the default range, −70 dBm lands at half height.
    auto levelY = [&](double dbm) {
        return B - std::clamp((dbm - m_rangeMinDbm) / range, 0.0, 1.0) * PH;
    };

    p.setPen(QPen(kGrid, 1, Qt::SolidLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(kPlotLeft, kPlotTop, PW, PH);

    // Levels with a grid line and a label; lines that would sit above the
    // plot are skipped.
    std::vector<std::pair<double, int>> rows;
    if (rangeOk) {
        for (double v : traceGridLevels(m_rangeMinDbm, m_rangeMaxDbm)) {
            // Truncated to whole pixels so that the line and its label share the same y.
            const int off = static_cast<int>((v - m_rangeMinDbm) / range * PH);
            const int y = B - off;
            if (off < 0 || y < kPlotTop) continue;
            rows.emplace_back(v, y);
        }
        p.setPen(QPen(kGrid, 1, Qt::DotLine));
        for (const auto& [v, y] : rows) p.drawLine(kPlotLeft, y, R, y);
        // 160 pixels is the first width with two divisions. The loop draws only the inner
        // boundaries, since the frame already marks both ends: 400 pixels give five divisions and
        // four lines.
        if (PW >= 160) {
            const int k = traceDivisions(PW);
            for (int i = 1; i < k; ++i) {
                const int x = kPlotLeft + static_cast<int>(static_cast<double>(i) / k * PW);
                p.drawLine(x, kPlotTop, x, B);
            }
        }
    }

    p.setFont(monoFont(9));
    p.setPen(kLabel);
    QFontMetrics fm(p.font());
    if (rangeOk) {
        for (const auto& [v, y] : rows) {
            // The levels are multiples of 5, 10 or 20, so the cast drops no fraction.
            const QString text = QString::number(static_cast<int>(v)) + QStringLiteral(" dBm");
            // Right-aligned to end at x = 66, 6 pixels short of the plot; half the ascent centres
            // the digits on the line.
            texts.draw(p, QPoint(66 - fm.horizontalAdvance(text), y + fm.ascent() / 2), text);
        }

        // A second copy: samples may have arrived since the first.
        const std::deque<TraceSample> fresh = samplesSnapshot();
        if (fresh.size() >= 2) {
            std::vector<int64_t> stamps;
            stamps.reserve(fresh.size());
            for (const auto& s : fresh) stamps.push_back(s.timestampUs);
            for (const auto& label : traceTimeLabels(stamps, kPlotLeft, PW, rtl)) {
                const QString text = QString::fromStdString(label.text);
                const int tw = fm.horizontalAdvance(text);
                // Centres the label on its anchor, then shifts it to stay within the plot. The
                // left limit is applied last, so it wins when the label is wider than the plot.
                const int x = std::max(kPlotLeft, std::min(R - tw, label.anchorXPx - tw / 2));
                texts.draw(p, QPoint(x, H - 30 + fm.ascent()), text);
            }
        }

        const QFont dirFont = monoFont(8);
        const QFontMetrics fd(dirFont);
        p.setFont(dirFont);
        p.setPen(kDimText);
        const QString dir = rtl ? QStringLiteral("<<< Stream RTL (US)") : QStringLiteral("Stream LTR (EU) >>>");
        // Under the time labels, raised where taller type would reach past the bottom edge.
        const int dirBaseline = std::min(H - 30 + fm.ascent() + fd.height(), H - fd.descent());
        texts.draw(p, QPoint(W - fd.horizontalAdvance(dir) - 28, dirBaseline), dir);
    }

    // The grid stays visible behind the message while there is no data.
    if (n == 0) {
        drawWaiting();
        return;
    }
    if (!rangeOk) return;

    // Newest sample at the near edge, at most one point per pixel.
    const int c = std::min(PW, n);
    // Counting at least two points avoids dividing by zero for a single sample. The points fill
    // the whole width however few they are: five samples in 400 pixels lie 100 apart.
    const double d = static_cast<double>(std::max(c, 2) - 1);
    QPainterPath path;
    for (int i = 0; i < c; ++i) {
        const double dx = i / d * PW;
        // Index 0 sits at the right edge in right-to-left mode and at the left edge otherwise;
        // older samples move away from it.
        const QPointF pt(rtl ? R - dx : kPlotLeft + dx, levelY(samples[static_cast<size_t>(i)].dbm));
        if (i == 0) path.moveTo(pt);
        else path.lineTo(pt);
    }
    p.setPen(QPen(kTrace, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // A single point encloses no area to fill.
    if (c >= 2) {
        QPainterPath fill = path;
        // The last point already lies on the far edge, so this goes straight down to the bottom;
        // the next line returns beneath the newest sample and closing completes the shape.
        fill.lineTo(rtl ? kPlotLeft : R, B);
        fill.lineTo(rtl ? R : kPlotLeft, B);
        fill.closeSubpath();
        QLinearGradient grad(0, kPlotTop, 0, B);
        grad.setColorAt(0.0, QColor(0, 188, 212, 40));
        grad.setColorAt(1.0, QColor(0, 188, 212, 5));
        p.setPen(Qt::NoPen);
        p.setBrush(grad);
        p.drawPath(fill);
    }

    const TraceSample& newest = samples.front();
    const QFont peakFont = monoFont(10, true);
    const QFontMetrics fp(peakFont);
    // Shows the level and frequency of the newest sample; no maximum over the history is taken.
    const QString peak = QStringLiteral("Peak: %1 dBm @ %2")
                             .arg(newest.dbm, 0, 'f', 1)
                             .arg(QString::fromStdString(traceFrequencyText(newest.freqHz)));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 14, 26, 200));
    // Starts 2 pixels left of and above the text, and is drawn first so that the trace does not
    // show through the letters strongly.
    p.drawRect(78, 18, fp.horizontalAdvance(peak) + 4, fp.height() + 2);
    p.setFont(peakFont);
    p.setPen(kTrace);
    texts.draw(p, QPoint(80, 20 + fp.ascent()), peak);

    p.setFont(monoFont(9));
    p.setPen(kLabel);
    const QString count = QStringLiteral("%1 samples").arg(n);
    // fm was measured with the same 9-point font set just above, so it can be reused. The number
    // is the whole history, which may exceed the points drawn.
    texts.draw(p, QPoint(W - fm.horizontalAdvance(count) - 28, 20 + fm.ascent()), count);
}

}  // namespace QELTQuorvel
