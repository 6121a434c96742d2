// The waterfall's logic without OpenGL: colour map, texts, geometry and the
// locked history with its spans and zoom.
#include "tovrin.graphics.waterfall.model.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

// Two stop positions closer than this count as one (no division by it).
constexpr double kStopPositionEpsilon = 0.000000001;
constexpr float kGreyChannel = 0.5f;

// NaN passes through unchanged, so callers that cannot use it must catch it before or after.
double clampUnit(double t) { return std::clamp(t, 0.0, 1.0); }

// A frequency or index computed in double precision, truncated towards zero
// into a range a long long can hold.
long long truncToIndex(double value) {
    // The limits keep the cast defined for infinities and huge ratios, such as a frequency far
    // outside a very narrow view.
    constexpr double kLimit = 4.0e18;
    if (std::isnan(value)) return 0;
    return static_cast<long long>(std::trunc(std::clamp(value, -kLimit, kLimit)));
}

QString joinLines(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* line : lines) out << QString::fromUtf8(line);
    return out.join(QLatin1Char('\n'));
}

// Both ends are included, and NaN lies within no range.
bool within(double hz, double low, double high) { return hz >= low && hz <= high; }

}  // namespace

// ---------------------------------------------------------------- colours

WaterfallColorStop waterfallStop(double position, int red, int green, int blue) {
    return {position, static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f,
            static_cast<float>(blue) / 255.0f};
}

// Positions rise from 0 to 1, which gradientColorAt relies on to find its segment and to keep the
// mix between two neighbouring stops.
WaterfallGradient airSpyGradient() {
    return {waterfallStop(0.0, 10, 20, 130), waterfallStop(0.45, 0, 150, 210), waterfallStop(0.70, 60, 220, 220),
            waterfallStop(0.88, 245, 235, 60), waterfallStop(1.0, 255, 255, 255)};
}

double levelFraction(double levelDbm, double minDbm, double maxDbm) {
    // NaN is handed on rather than mapped to a colour, so the caller decides what a missing level
    // looks like.
    if (std::isnan(levelDbm)) return levelDbm;
    // An empty or inverted range would divide by zero or flip the scale, so it becomes a threshold
    // at minDbm instead.
    if (!(maxDbm > minDbm)) return levelDbm >= minDbm ? 1.0 : 0.0;
    // With -120 to -20 dBm, a level of -70 gives 0.5, and anything above -20 gives 1.
    return clampUnit((levelDbm - minDbm) / (maxDbm - minDbm));
}

WaterfallColor gradientColorAt(const WaterfallGradient& stops, double t) {
    // A segment needs two stops; with fewer, every level is drawn mid-grey.
    if (stops.size() < 2) return {kGreyChannel, kGreyChannel, kGreyChannel};
    t = std::isnan(t) ? 0.0 : clampUnit(t);
    const size_t count = stops.size();
    // The last segment is the default, so the loop tests only the inner stops and k - 1 is always
    // a valid index. With the gradient above, t = 0.575 passes 0.45 and stops at 0.70, so k is 2.
    size_t k = count - 1;
    for (size_t i = 1; i + 1 < count; ++i) {
        if (stops[i].position >= t) {
            k = i;
            break;
        }
    }
    const WaterfallColorStop& a = stops[k - 1];
    const WaterfallColorStop& b = stops[k];
    const double d = b.position - a.position;
    // For t = 0.575 between 0.45 and 0.70, u is 0.5, which mixes (0, 150, 210) and (60, 220, 220)
    // into (30, 185, 215). Coinciding stops take the lower one's colour, as their distance cannot
    // be divided by.
    const double u = d > kStopPositionEpsilon ? (t - a.position) / d : 0.0;
    auto mix = [u](float from, float to) {
        return static_cast<float>(static_cast<double>(from) + u * (static_cast<double>(to) - from));
    };
    return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue)};
}

QColor gradientBarColorAt(const WaterfallGradient& stops, double t) {
    const WaterfallColor c = gradientColorAt(stops, t);
    // Truncates instead of rounding, so a channel of 0.5 gives 127 here.
    auto channel = [](float v) { return std::clamp(static_cast<int>(static_cast<double>(v) * 255.0), 0, 255); };
    return QColor(channel(c.red), channel(c.green), channel(c.blue));
}

// ---------------------------------------------------------------- texts

QString formatWaterfallFrequency(double hz) {
    // Units are tested from the largest down. Anything below 1000, negative values included, is
    // written as whole Hz.
    double scaled = hz;
    QChar unit;
    if (hz >= 1e9) {
        scaled = hz / 1e9;
        unit = QLatin1Char('G');
    } else if (hz >= 1e6) {
        scaled = hz / 1e6;
        unit = QLatin1Char('M');
    } else if (hz >= 1e3) {
        scaled = hz / 1e3;
        unit = QLatin1Char('k');
    } else {
        return QString::number(hz, 'f', 0) + QStringLiteral(" Hz");
    }
    // Four decimals resolve 100 Hz in M: 433920000 becomes "433.9200" and is then trimmed to
    // "433.92M".
    QString text = QString::number(scaled, 'f', 4);
    // The check for a decimal point ends the trimming at the integer part, so "100.0000" becomes
    // "100" and not "1".
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text + unit;
}

// The first match wins, so the order of the tests matters: narrow windows come before the broad
// band that contains them, and each broad test relies on the lower bands having returned already.
QString describeWaterfallBand(double hz) {
    // Must precede the test for below 20 Hz, which would otherwise take this window.
    if (within(hz, 18.5, 19.5))
        return joinLines({"Band: Infrasound \"Fear Frequency\" (~19 Hz)",
                          "Known signals: Resonance can cause unease, visual disturbances",
                          "Skinwalker significance: HIGH - Harlowe's 'Ghost Frequency', associated with feelings of "
                          "dread and peripheral visual anomalies"});
    if (hz < 20)
        return joinLines({"Band: Sub-audible / Infrasound", "Known signals: Seismic activity, weather patterns",
                          "Skinwalker significance: Below detection threshold"});
    if (hz < 30'000)
        return joinLines({"Band: VLF (Very Low Frequency)", "Known signals: Submarine comms, natural radio emissions",
                          "Skinwalker significance: Low"});
    if (hz < 300'000)
        return joinLines({"Band: LF (Low Frequency)", "Known signals: Navigation beacons, AM longwave",
                          "Skinwalker significance: Low"});
    if (hz < 3'000'000)
        return joinLines({"Band: MF (Medium Frequency)", "Known signals: AM broadcast radio",
                          "Skinwalker significance: Low"});
    if (hz < 30'000'000)
        return joinLines({"Band: HF (High Frequency)", "Known signals: Shortwave radio, amateur radio",
                          "Skinwalker significance: Moderate - anomalous propagation events"});
    if (hz < 300'000'000)
        return joinLines({"Band: VHF (Very High Frequency)", "Known signals: FM radio, TV broadcast, aviation, marine",
                          "Rogue device risk: Spy microphones (VHF bug transmitters)",
                          "Skinwalker significance: Moderate"});
    // This window and the three up to 2.5 GHz lie inside the general band below 3 GHz, so they are
    // tested before it.
    if (within(hz, 850'000'000, 950'000'000))
        return joinLines({"Band: UHF - 900 MHz ISM", "Known signals: Cellular (GSM 900), IoT, wireless sensors",
                          "Rogue device risk: HIGH - 900 MHz spy cameras, video transmitters",
                          "Skinwalker significance: Moderate"});
    if (within(hz, 1'100'000'000, 1'300'000'000))
        return joinLines({"Band: L-Band - 1.2 GHz", "Known signals: GPS L2, satellite comms, radar",
                          "Rogue device risk: HIGH - 1.2 GHz analog video transmitters",
                          "Skinwalker significance: Moderate"});
    if (within(hz, 1'550'000'000, 1'650'000'000))
        return joinLines(
            {"Band: L-Band - 1.6 GHz Skinwalker Signature", "Known signals: Iridium, Globalstar, GLONASS",
             "Rogue device risk: Low",
             "Skinwalker significance: CRITICAL - The characteristic 1.6 GHz signal has been repeatedly observed at "
             "Skinwalker Ranch during anomalous events. NIDS and AAWSAP investigations documented unexplained "
             "transmissions in this band that correlate with UAP sightings and electromagnetic disturbances. This "
             "frequency is the primary signature monitored by Ranch Mode."});
    if (within(hz, 2'400'000'000, 2'500'000'000))
        return joinLines(
            {"Band: S-Band - 2.4 GHz ISM",
             "Known signals: WiFi 802.11b/g/n, Bluetooth, microwave ovens, Zigbee, wireless cameras",
             "Rogue device risk: HIGH - 2.4 GHz spy cameras, evil twin WiFi APs, rogue Bluetooth devices",
             "Skinwalker significance: Moderate - common interference source, must distinguish from anomalous "
             "emissions"});
    if (within(hz, 3'300'000'000, 3'800'000'000))
        return joinLines({"Band: S-Band / GPR Frequencies", "Known signals: 5G NR (n77/n78), radar, satellite",
                          "Rogue device risk: Low",
                          "Skinwalker significance: HIGH - Ground Penetrating Radar frequencies for subsurface "
                          "anomaly detection at the Ranch"});
    if (within(hz, 5'150'000'000, 5'850'000'000))
        return joinLines({"Band: C-Band - 5 GHz ISM/UNII", "Known signals: WiFi 802.11a/n/ac/ax, radar, DFS channels",
                          "Rogue device risk: HIGH - 5.8 GHz spy cameras, surveillance video links",
                          "Skinwalker significance: Moderate"});
    // Takes what is left from 300 MHz to 3 GHz, for example 1 GHz, which lies between the windows
    // above.
    if (hz < 3'000'000'000)
        return joinLines({"Band: UHF (Ultra High Frequency)", "Known signals: TV broadcast, cellular, two-way radio",
                          "Rogue device risk: Spy microphones (UHF bug transmitters)",
                          "Skinwalker significance: Moderate"});
    // Everything else ends here, such as 4 GHz, shown as "4G". The newline is part of this first
    // line because joinLines only puts breaks between its own lines.
    return QStringLiteral("Band: SHF/Microwave (%1)\n").arg(formatWaterfallFrequency(hz)) +
           joinLines({"Known signals: Radar, satellite, point-to-point links",
                      "Skinwalker significance: Variable - check for anomalous patterns"});
}

QString waterfallAgeLabel(std::chrono::milliseconds age, bool newest) {
    if (newest) return QStringLiteral("now");
    // Capture times come from the system clock, which can be set back, so an older row may carry a
    // later time than the newest; its age is then shown as zero.
    const long long ms = std::max<long long>(0, age.count());
    // Tenths while they still tell rows apart (a tinySA row every 500 ms).
    if (ms < 9950) return QStringLiteral("-%1s").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
    // Rounding comes before the choice of format, so 59500 ms becomes 60 s and is written "-1:00"
    // instead of "-60s".
    const long long seconds = (ms + 500) / 1000;
    if (seconds < 60) return QStringLiteral("-%1s").arg(seconds);
    // Minutes are not split into hours: 3725 s reads "-62:05", with the seconds padded to two
    // digits.
    return QStringLiteral("-%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------- geometry

double WaterfallGeometry::xOf(double hz, const WaterfallSpan& view) const {
    // Needs a view of positive width, which callers check first. Nothing is clamped: a frequency
    // outside the view lands outside the plot, and the callers clip it.
    const double x = plotLeft() + (hz - view.startHz) / view.width() * plotWidth();
    return m_mirrored ? m_widthPx - x : x;
}

// Unlike xOf it accepts an empty view, placing everything at the plot's left edge before any
// mirroring.
int WaterfallGeometry::pixelOf(double hz, const WaterfallSpan& view) const {
    int x = plotLeft();
    if (view.width() > 0.0)
        x = plotLeft() + static_cast<int>(truncToIndex((hz - view.startHz) / view.width() * plotWidth()));
    return m_mirrored ? m_widthPx - x : x;
}

// The inverse of xOf, so the mirroring is undone before the position is scaled. Positions in the
// margins give the frequency of the nearer plot edge.
double WaterfallGeometry::frequencyAt(double x, const WaterfallSpan& view) const {
    if (plotWidth() <= 0) return view.startHz;
    if (m_mirrored) x = m_widthPx - x;
    const double t = clampUnit((x - plotLeft()) / plotWidth());
    return view.startHz + t * view.width();
}

// ---------------------------------------------------------------- model

bool WaterfallModel::addLine(const std::vector<double>& bins, double startHz, double stopHz,
                             std::chrono::system_clock::time_point capturedAt) {
    // An empty line leaves the rows, the spans and the line count untouched.
    if (bins.empty()) return false;
    // The row is allocated and its bins copied before the lock is taken, which keeps the locked
    // part short. After it is stored, nothing here modifies it.
    auto row = std::make_shared<WaterfallRow>();
    row->bins = bins;
    row->startHz = startHz;
    row->stopHz = stopHz;
    row->capturedAt = capturedAt;

    std::vector<WaterfallRowPtr> dropped;  // freed after the lock is released
    {
        std::lock_guard lock(m_mutex);
        ++m_linesReceived;
        // The newest row is always at the front; levelAt, the time labels and the stacking of the
        // bands depend on this order.
        m_rows.push_front(std::move(row));
        while (m_rows.size() > static_cast<size_t>(m_historyDepth)) {
            dropped.push_back(std::move(m_rows.back()));
            m_rows.pop_back();
        }
        // The data span follows the latest line. The view follows only while not zoomed, so when
        // the source retunes, a zoomed view can end up partly or wholly outside the data; the zoom
        // methods allow for that.
        m_data = {startHz, stopHz};
        if (m_zoomFactor <= 1.0) m_view = m_data;
    }
    return true;
}

void WaterfallModel::clearRows() {
    std::deque<WaterfallRowPtr> dropped;  // freed after the lock is released
    // Declared after `dropped`, so it is destroyed first and the rows are released unlocked.
    // Spans, zoom and the line count survive a clear.
    std::lock_guard lock(m_mutex);
    dropped.swap(m_rows);
}

void WaterfallModel::setHistoryDepth(int rows) {
    std::vector<WaterfallRowPtr> dropped;
    std::lock_guard lock(m_mutex);
    // At least one row is kept, which also keeps the conversion to size_t below from turning a
    // negative depth into a huge one.
    m_historyDepth = std::max(1, rows);
    while (m_rows.size() > static_cast<size_t>(m_historyDepth)) {
        dropped.push_back(std::move(m_rows.back()));
        m_rows.pop_back();
    }
}

void WaterfallModel::setFrequencyRange(double startHz, double stopHz) {
    std::lock_guard lock(m_mutex);
    m_data = {startHz, stopHz};
    // While zoomed, the view stays where it is, and the next zoom or pan fits it to the new span.
    if (m_zoomFactor <= 1.0) {
        m_view = m_data;
        m_zoomFactor = 1.0;
    }
}

// Takes everything under one lock, so rows, spans and zoom belong together. Only the row pointers
// are copied; a painter can then work without the lock while lines are added or dropped.
WaterfallSnapshot WaterfallModel::snapshot() const {
    WaterfallSnapshot s;
    std::lock_guard lock(m_mutex);
    s.rows.assign(m_rows.begin(), m_rows.end());
    s.historyDepth = m_historyDepth;
    s.linesReceived = m_linesReceived;
    s.view = m_view;
    s.data = m_data;
    s.zoomFactor = m_zoomFactor;
    return s;
}

// This and the getters below each lock on their own, so a line may arrive between two calls; use
// snapshot() for values that must agree.
int WaterfallModel::historyDepth() const {
    std::lock_guard lock(m_mutex);
    return m_historyDepth;
}

size_t WaterfallModel::rowCount() const {
    std::lock_guard lock(m_mutex);
    return m_rows.size();
}

int64_t WaterfallModel::linesReceived() const {
    std::lock_guard lock(m_mutex);
    return m_linesReceived;
}

WaterfallSpan WaterfallModel::view() const {
    std::lock_guard lock(m_mutex);
    return m_view;
}

WaterfallSpan WaterfallModel::data() const {
    std::lock_guard lock(m_mutex);
    return m_data;
}

double WaterfallModel::zoomFactor() const {
    std::lock_guard lock(m_mutex);
    return m_zoomFactor;
}

double WaterfallModel::levelAt(double hz, double fallbackDbm) const {
    std::lock_guard lock(m_mutex);
    if (m_rows.empty()) return fallbackDbm;
    const WaterfallRow& row = *m_rows.front();
    const double span = row.stopHz - row.startHz;
    if (row.bins.empty() || !(span > 0.0)) return fallbackDbm;
    // Frequencies beyond the row's ends read its first or last bin.
    const double t = clampUnit((hz - row.startHz) / span);
    const long long last = static_cast<long long>(row.bins.size()) - 1;
    // Scales by the last index, not the bin count: with 5 bins over 0 to 100 Hz, 60 Hz gives 0.6 *
    // 4 = 2.4 and so bin 2.
    const long long index = std::clamp(truncToIndex(t * static_cast<double>(last)), 0LL, last);
    return row.bins[static_cast<size_t>(index)];
}

// Expects the caller to hold m_mutex. A factor of exactly 1 also makes the view follow new lines
// again.
void WaterfallModel::showAllLocked() {
    m_view = m_data;
    m_zoomFactor = 1.0;
}

WaterfallZoomChange WaterfallModel::zoomIn() {
    std::lock_guard lock(m_mutex);
    // A quarter on each side of the middle halves the view: 100 to 200 becomes 125 to 175.
    const double quarter = m_view.width() * 0.25;
    if (2.0 * quarter < kMinimumSpanHz) return {false, m_view, m_zoomFactor};
    const double middle = (m_view.startHz + m_view.stopHz) / 2.0;
    const WaterfallSpan next{std::max(middle - quarter, m_data.startHz), std::min(middle + quarter, m_data.stopHz)};
    if (next.width() > 0.0) {
        m_view = next;
        // The factor is derived from the width left after clipping instead of being doubled, so it
        // stays true at the data's edges.
        m_zoomFactor = m_data.width() / next.width();
    } else {
        showAllLocked();  // the view had left the data: nothing of it is inside
    }
    return currentLocked();
}

WaterfallZoomChange WaterfallModel::zoomOut() {
    std::lock_guard lock(m_mutex);
    const double span = m_view.width();
    const double middle = (m_view.startHz + m_view.stopHz) / 2.0;
    // A full span on each side doubles the view, but clipping does not shift it: in data from 100
    // to 200, a view of 100 to 125 grows to 100 to 137.5.
    const WaterfallSpan next{std::max(middle - span, m_data.startHz), std::min(middle + span, m_data.stopHz)};
    if (next.width() > 0.0) {
        m_view = next;
        m_zoomFactor = m_data.width() / next.width();
        // A factor this close to 1 counts as unzoomed; snapping it to exactly 1 lets addLine move
        // the view with the data again.
        if (m_zoomFactor < kZoomedAbove) showAllLocked();
    } else {
        showAllLocked();
    }
    return currentLocked();
}

WaterfallZoomChange WaterfallModel::resetZoom() {
    std::lock_guard lock(m_mutex);
    showAllLocked();
    return currentLocked();
}

WaterfallZoomChange WaterfallModel::zoomToRange(double startHz, double stopHz) {
    std::lock_guard lock(m_mutex);
    // The negated comparison also refuses NaN bounds. A refused range leaves the view and the
    // factor as they were.
    if (!(startHz < stopHz) || stopHz - startHz < kMinimumSpanHz) return {false, m_view, m_zoomFactor};
    const WaterfallSpan next{std::max(startHz, m_data.startHz), std::min(stopHz, m_data.stopHz)};
    if (next.width() > 0.0) {
        m_view = next;
        m_zoomFactor = m_data.width() / next.width();
    } else {
        showAllLocked();  // the range lies wholly outside the data
    }
    return currentLocked();
}

WaterfallZoomChange WaterfallModel::wheelZoom(double pointerHz, bool closer) {
    std::lock_guard lock(m_mutex);
    const double span = m_view.width();
    double next = closer ? span * 0.5 : span * 2.0;
    // The minimum span limits zooming in, the data's width zooming out.
    if (next < kMinimumSpanHz)
        next = kMinimumSpanHz;
    else
        next = std::min(next, m_data.width());
    // Keeps the pointer's frequency at the same relative place: in a view of 100 to 200, halving
    // around 125 gives 112.5 to 162.5, with 125 still a quarter of the way in. An empty view has
    // no such place, so the new one is centred on the pointer.
    double start = span > 0.0 ? pointerHz - (pointerHz - m_view.startHz) / span * next : pointerHz - next / 2.0;
    // At an edge of the data the view is shifted rather than narrowed, so it keeps the width just
    // chosen.
    start = std::max(start, m_data.startHz);
    if (start + next > m_data.stopHz)
        m_view = {m_data.stopHz - next, m_data.stopHz};
    else
        m_view = {start, start + next};
    // next is zero when the data span is empty, and the factor then falls back to 1.
    m_zoomFactor = next > 0.0 ? m_data.width() / next : 1.0;
    if (m_zoomFactor < kZoomedAbove) showAllLocked();
    return currentLocked();
}

WaterfallZoomChange WaterfallModel::panTo(double startHz) {
    std::lock_guard lock(m_mutex);
    // Panning keeps the width, so the zoom factor needs no update. In data from 100 to 200, a 40
    // wide view asked to start at 180 stops at 160 to 200.
    const double span = m_view.width();
    const double start = std::max(startHz, m_data.startHz);
    if (start + span > m_data.stopHz)
        m_view = {m_data.stopHz - span, m_data.stopHz};
    else
        m_view = {start, start + span};
    return currentLocked();
}

}  // namespace QELTQuorvel
