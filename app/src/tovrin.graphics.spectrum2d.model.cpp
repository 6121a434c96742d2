// Rules of the 2-D spectrum plot: spans, traces, throttle, grid, peaks, bands.
#include "tovrin.graphics.spectrum2d.model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace QELTQuorvel {

// The new span is compared with the previous sweep's, not with the one that last reset the view. A
// start that creeps by 0.9 MHz a sweep therefore keeps the zoom however far it travels, while one
// jump of 1.1 MHz resets it. On the keeping path only data changes; the view is not clipped to it.
bool SpectrumSpans::applySweep(double startHz, double stopHz) {
    const bool reset = !sweepSeen || std::abs(startHz - data.startHz) > kSpanChangeHz ||
                       std::abs(stopHz - data.stopHz) > kSpanChangeHz;
    // This must come after the comparison above: once data holds the new span, both differences
    // would be 0 and only the first sweep would reset the view.
    data = {startHz, stopHz};
    if (reset) view = data;
    sweepSeen = true;
    return reset;
}

// ---------------------------------------------------------------- traces

void SpectrumTraces::ingest(const std::vector<double>& bins, bool maxHoldOn, bool averageOn) {
    m_live = bins;
    const size_t n = bins.size();

    // Hold and mean have separate switches and change only while theirs is on. Switching one off
    // leaves its stored trace in place, and switching it on again continues from there if the
    // sweep length still matches.
    if (maxHoldOn) {
        if (m_maxHold.size() == n) {
            for (size_t i = 0; i < n; ++i) {
                const double x = bins[i];
                if (!std::isfinite(x)) continue;
                double& held = m_maxHold[i];
                // The held level can itself be NaN, because a restart copies the sweep as it is.
                // Any comparison with NaN is false, so without the isnan test such a bin would
                // stay NaN for good.
                if (std::isnan(held) || x > held) held = x;
            }
        } else {
            m_maxHold = bins;
        }
    }

    if (averageOn) {
        if (m_average.size() == n && m_averageCount > 0) {
            ++m_averageCount;
            for (size_t i = 0; i < n; ++i) {
                const double x = bins[i];
                if (!std::isfinite(x)) continue;
                uint32_t& samples = m_averageSamples[i];
                double& mean = m_average[i];
                ++samples;
                // Incremental mean, so no sum or history is kept. A bin that sees -80, NaN, -70
                // counts two samples and ends at -80 + (-70 + 80) / 2 = -75. The first finite
                // sample replaces the stored value outright, since what a restart left there may
                // be NaN or infinite and would spoil the arithmetic.
                mean = samples == 1 ? x : mean + (x - mean) / samples;
            }
        } else {
            m_average = bins;
            // A bin whose first level is not finite starts at 0 samples, so its next finite level
            // becomes sample 1 and overwrites the copied value. This vector must keep the length
            // of m_average, as the folding loop indexes both and checks only the latter's size.
            m_averageSamples.assign(n, 0);
            for (size_t i = 0; i < n; ++i)
                if (std::isfinite(bins[i])) m_averageSamples[i] = 1;
            m_averageCount = 1;
        }
    }
}

// The three members are reset together. The count of 0 sends the next averaging sweep down the
// restart path, which refills both vectors.
void SpectrumTraces::clearAverage() {
    m_average.clear();
    m_averageSamples.clear();
    m_averageCount = 0;
}

// ---------------------------------------------------------------- throttle

RebuildThrottle::RebuildThrottle(Clock clock) : m_clock(std::move(clock)) {}

void RebuildThrottle::setClock(Clock clock) { m_clock = std::move(clock); }

// An empty Clock falls back to the real steady clock, so a default-constructed throttle works
// without setClock.
std::chrono::steady_clock::time_point RebuildThrottle::now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

// Worked run with a 101 ms window and 202 ms grace: data at 0 ms schedules a rebuild in 303 ms;
// data at 50 ms gets Nothing because one is pending; data at 110 ms rebuilds and moves m_last to
// 110; data at 150 ms is 40 ms into the new window and schedules one in 263 ms.
RebuildThrottle::Decision RebuildThrottle::onData() {
    const auto t = now();
    if (!m_started) {
        m_started = true;
        m_last = t;
        m_pending = true;
        return {Action::Schedule, kRebuildInterval + kTrailingGrace};
    }
    const auto elapsed = t - m_last;
    if (elapsed >= kRebuildInterval) {
        m_last = t;
        // Clearing the flag cancels the trailing rebuild in effect: a timer that is still running
        // finds nothing pending in onTimer and does nothing.
        m_pending = false;
        return {Action::Rebuild, {}};
    }
    if (m_pending) return {};
    m_pending = true;
    // The clock is finer than the milliseconds returned, so the rest is rounded up; rounding down
    // would let the timer fire just before the deadline and need another round.
    return {Action::Schedule, std::chrono::ceil<std::chrono::milliseconds>(kRebuildInterval + kTrailingGrace - elapsed)};
}

// A timer may have been armed for an earlier window, since a rebuild in onData moves m_last. The
// deadline is therefore worked out afresh from m_last: one armed at 0 ms that fires at 303 ms,
// after a rebuild at 110 ms and new data since, is only 193 ms in and is sent back for another 110
// ms.
RebuildThrottle::Decision RebuildThrottle::onTimer() {
    if (!m_pending) return {};
    const auto t = now();
    const auto elapsed = t - m_last;
    if (elapsed >= kRebuildInterval + kTrailingGrace) {
        m_last = t;
        m_pending = false;
        return {Action::Rebuild, {}};
    }
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(kRebuildInterval + kTrailingGrace - elapsed);
    return {Action::Schedule, std::max(rest, std::chrono::milliseconds(1))};
}

// ---------------------------------------------------------------- grid

double amplitudeGridStepDb(double rangeDb) {
    if (rangeDb <= 15.0) return 2.0;
    if (rangeDb <= 30.0) return 5.0;
    return 10.0;
}

// For a 6 GHz view, raw is 600 MHz, p is 100 MHz and the ratio 6, giving a 500 MHz step. A zero
// span ends up as step 0 and a negative one as NaN; gridMultiples answers both with no lines.
double frequencyGridStepHz(double viewSpanHz) {
    const double raw = viewSpanHz / 10.0;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double ratio = raw / p;
    if (ratio < 1.5) return p;
    if (ratio < 3.5) return 2.0 * p;
    if (ratio < 7.5) return 5.0 * p;
    return 10.0 * p;
}

std::vector<double> gridMultiples(double fromHz, double toHz, double step) {
    std::vector<double> out;
    // Written as a negated comparison so that a NaN step is rejected along with zero and negative
    // ones. The finite limits matter too, as an infinite toHz would keep the loop below from
    // ending.
    if (!(step > 0.0) || !std::isfinite(fromHz) || !std::isfinite(toHz) || toHz < fromHz) return out;
    // Index the multiples instead of summing steps, so rounding never drifts.
    const double first = std::ceil(fromHz / step);
    for (double k = first;; k += 1.0) {
        const double f = k * step;
        // Testing before the push keeps a multiple equal to toHz. From 2.35 GHz with a 100 MHz
        // step, first is 24 and the first line falls at 2.4 GHz.
        if (f > toHz) break;
        out.push_back(f);
    }
    return out;
}

// n bins are n - 1 intervals apart, so bin 0 lies on the start and bin n - 1 on the stop: with 5
// bins over 0 to 100 Hz, bin 1 is at 25 Hz. The early return also keeps n - 1 from being 0, or
// from wrapping round when n is 0.
double binFrequencyHz(const SpectrumSpan& data, size_t i, size_t n) {
    if (n < 2) return data.startHz + data.widthHz() / 2.0;
    return data.startHz + data.widthHz() * static_cast<double>(i) / static_cast<double>(n - 1);
}

// ---------------------------------------------------------------- peaks

std::optional<double> medianLevelDbm(const std::vector<double>& trace) {
    // NaN has no place in an ordering; it would break the sort's contract.
    std::vector<double> levels;
    levels.reserve(trace.size());
    for (double v : trace)
        if (!std::isnan(v)) levels.push_back(v);
    if (levels.empty()) return std::nullopt;
    const auto mid = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
    // Only the element at mid has to be in its sorted place, which is cheaper than a full sort.
    // With an even count this is the upper of the two middle levels: -90, -80, -70, -60 gives -70,
    // not an average.
    std::nth_element(levels.begin(), mid, levels.end());
    return *mid;
}

namespace {

// Breaking ties by index leaves no two candidates equivalent, so the sorts below, which are not
// stable, still give the same order each time. It relies on levels that are not NaN, which
// peakCandidates guarantees.
bool strongerPeak(const PeakInfo& a, const PeakInfo& b) { return a.dbm > b.dbm || (a.dbm == b.dbm && a.index < b.index); }

std::vector<PeakInfo> peakCandidates(const std::vector<double>& trace, const SpectrumSpan& data,
                                     const SpectrumSpan& view, double thresholdDbm) {
    std::vector<PeakInfo> peaks;
    const size_t n = trace.size();
    if (n < 3) return peaks;
    for (size_t i = 1; i + 1 < n; ++i) {
        const double level = trace[i];
        // The negated comparisons reject a bin when it or a neighbour is NaN. The margin is
        // strict: -60 between two bins at -63 is not a peak. A top shared by two equal bins yields
        // none, as neither stands above the other.
        if (!(level > trace[i - 1] + kPeakProminenceDb) || !(level > trace[i + 1] + kPeakProminenceDb) ||
            !(level > thresholdDbm))
            continue;
        const double f = binFrequencyHz(data, i, n);
        // The view only filters the result. Neighbours are still compared across its edges, so
        // zooming does not change which bins count as peaks.
        if (f < view.startHz || f > view.stopHz) continue;
        peaks.push_back({i, f, level});
    }
    return peaks;
}

}  // namespace

std::vector<PeakInfo> findPeakLabels(const std::vector<double>& trace, const SpectrumSpan& data,
                                     const SpectrumSpan& view, double thresholdDbm) {
    std::vector<PeakInfo> peaks = peakCandidates(trace, data, view, thresholdDbm);
    if (peaks.size() > kMaxPeakLabels) {
        // Only the labels that are kept need ordering; the rest of the vector is left unordered
        // and then cut off.
        std::partial_sort(peaks.begin(), peaks.begin() + kMaxPeakLabels, peaks.end(), strongerPeak);
        peaks.resize(kMaxPeakLabels);
    } else {
        std::sort(peaks.begin(), peaks.end(), strongerPeak);
    }
    return peaks;
}

std::vector<PeakInfo> findPeakCandidates(const std::vector<double>& trace, const SpectrumSpan& data,
                                         const SpectrumSpan& view, double thresholdDbm) {
    std::vector<PeakInfo> peaks = peakCandidates(trace, data, view, thresholdDbm);
    std::sort(peaks.begin(), peaks.end(), strongerPeak);
    return peaks;
}

// ---------------------------------------------------------------- text places

TraceSkyline::TraceSkyline(int left, int width)
    : m_left(left), m_top(size_t(std::max(width, 0)), std::numeric_limits<double>::infinity()) {}

void TraceSkyline::add(const QPolygonF& points) {
    // Scene y grows downwards, so the smallest y is the topmost point. Non-finite values and
    // columns outside the view are dropped while still in floating point, before the conversion to
    // an index.
    const auto reach = [this](double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        const double column = std::floor(x) - m_left;
        if (column < 0.0 || column >= double(m_top.size())) return;
        double& top = m_top[size_t(column)];
        top = std::min(top, y);
    };
    for (qsizetype k = 0; k < points.size(); ++k) {
        const QPointF& q = points[k];
        reach(q.x(), q.y());
        if (k == 0) continue;
        const QPointF& p = points[k - 1];
        // The ends are already recorded, which is enough for a vertical step. Skipping short
        // segments also keeps the slope from dividing by zero, and a NaN x fails the test as well.
        if (!(std::abs(q.x() - p.x()) >= 1.0)) continue;
        // A segment over several columns reaches, in each, its higher end there.
        const QPointF& a = p.x() < q.x() ? p : q;
        const QPointF& b = p.x() < q.x() ? q : p;
        const double slope = (b.y() - a.y()) / (b.x() - a.x());
        const double first = std::max(std::floor(a.x()) + 1.0, double(m_left));
        // The limit is one column edge past the view on purpose: reach drops that x, but x - 1 is
        // the last column, which still needs its right edge. For a segment from (10, 50) to (13,
        // 20), column 11 gets 40 from its left edge and then 30 from its right, so 30 stays.
        const double last = std::min(std::floor(b.x()), double(m_left) + double(m_top.size()));
        for (double x = first; x <= last; x += 1.0) {
            const double y = a.y() + slope * (x - a.x());
            reach(x, y);         // the column's left edge
            reach(x - 1.0, y);   // the right edge of the one before
        }
    }
}

// Columns outside the skyline are ignored, so a box wholly beside it counts as clear. Columns
// without a trace hold infinity and pass. A trace above the box also blocks it, since only the
// topmost point is known.
bool TraceSkyline::clearOf(const QRectF& box, double gapPx) const {
    const double from = std::max(std::floor(box.left() - gapPx) - m_left, 0.0);
    const double to = std::min(std::ceil(box.right() + gapPx) - m_left, double(m_top.size()) - 1.0);
    for (double c = from; c <= to; c += 1.0)
        if (m_top[size_t(c)] <= box.bottom() + gapPx) return false;
    return true;
}

bool meetsAny(const QRectF& box, const std::vector<QRectF>& taken, double gapPx) {
    // Only one of the two boxes is grown, so the gap is counted once. Boxes exactly gapPx apart
    // merely touch, which intersects does not report.
    const QRectF grown = box.adjusted(-gapPx, -gapPx, gapPx, gapPx);
    return std::any_of(taken.begin(), taken.end(), [&grown](const QRectF& t) { return grown.intersects(t); });
}

// Earlier places win, so the caller lists them in order of preference.
std::optional<QRectF> firstFreePlace(const std::vector<QRectF>& places, const QRectF& within,
                                     const std::vector<QRectF>& taken) {
    for (const QRectF& place : places)
        if (within.contains(place) && !meetsAny(place, taken, kPlotTextGapPx)) return place;
    return std::nullopt;
}

std::vector<PeakLabelPlace> placePeakLabels(const std::vector<QRectF>& tips, const std::vector<QSizeF>& sizes,
                                            const QRectF& plot, const TraceSkyline& traces,
                                            std::vector<QRectF>& taken, size_t maxShown) {
    // From the tip's symbol to a label above it or beside it, past the gap.
    constexpr double kOffTipPx = 1.0;
    constexpr int kRows = 4;  // rows of places above a tip
    // The result has one entry per tip at the same index, and entries not reached or not placed
    // stay with shown false. Going through tips in order gives stronger peaks first choice of the
    // room.
    std::vector<PeakLabelPlace> placed(tips.size());
    size_t shown = 0;
    for (size_t i = 0; i < tips.size() && i < sizes.size() && shown < maxShown; ++i) {
        // A tip under another text (the read-out) is hidden: it gets no label.
        if (meetsAny(tips[i], taken, kPlotTextGapPx)) continue;
        const double x = tips[i].center().x(), y = tips[i].center().y(), w = sizes[i].width(), h = sizes[i].height();
        // The extra pixel keeps a label from being refused because of its own tip, which is among
        // the boxes tested. With a tip 8 px high at y 100 and a label 12 px high, rise is 7, so
        // row 0 spans 81 to 93, 3 px above the tip's top at 96, and row 1 spans 66 to 78.
        const double rise = tips[i].height() / 2 + kPlotTextGapPx + kOffTipPx;
        const double beside = tips[i].width() / 2 + kPlotTextGapPx + kOffTipPx;
        std::vector<QRectF> places;
        for (int row = 0; row < kRows; ++row) {
            const double top = y - rise - h - row * (h + kPlotTextGapPx + kOffTipPx);
            const QRectF right(x + beside, top, w, h), left(x - beside - w, top, w, h), centred(x - w / 2, top, w, h);
            if (row == 0) places.insert(places.end(), {right, left, centred});
            else places.insert(places.end(), {centred, right, left});
            // These two come after the row just above the tip and before the higher rows, so a
            // label stays near its peak where it can.
            if (row == 0) {
                places.emplace_back(x + beside, y - h / 2, w, h);
                places.emplace_back(x - beside - w, y - h / 2, w, h);
            }
        }
        const auto free = [&](const QRectF& box) {
            if (!plot.contains(box) || meetsAny(box, taken, kPlotTextGapPx)) return false;
            return !meetsAny(box, tips, kPlotTextGapPx);
        };
        // The whole list is tried without a plate before any place is tried with one, so a clear
        // place in the top row beats one over a trace right beside the tip. Plated places must
        // still be inside the plot and free of other texts and tips.
        for (const bool plated : {false, true}) {
            for (const QRectF& box : places) {
                if (!free(box) || (!plated && !traces.clearOf(box, kPlotTextGapPx))) continue;
                placed[i] = {true, plated, box};
                break;
            }
            if (placed[i].shown) break;
        }
        if (!placed[i].shown) continue;
        // Later labels see this box as taken, and so does the caller afterwards. A label that
        // found no place does not count towards maxShown.
        taken.push_back(placed[i].box);
        ++shown;
    }
    return placed;
}

bool findNearestPeak(const std::vector<double>& trace, const SpectrumSpan& data, double freqHz,
                     double& peakFreqHz, double& peakDbm) {
    const size_t n = trace.size();
    if (n == 0 || !(data.widthHz() > 0.0)) return false;
    // Clamp in floating point first: a NaN or huge position must not reach
    // the integer conversion.
    double pos = (freqHz - data.startHz) / data.widthHz() * static_cast<double>(n - 1);
    if (!(pos >= 0.0)) pos = 0.0;
    if (pos > static_cast<double>(n - 1)) pos = static_cast<double>(n - 1);
    // The position is truncated, so 4.7 means bin 4. With 1001 bins the search reaches 20 either
    // side, so a centre of 500 covers 480 to 520; below 300 bins the minimum of 5 applies. Both
    // ends are clamped to the trace, and lo is tested first because the subtraction is unsigned.
    const size_t centre = static_cast<size_t>(pos);
    const size_t half = std::max<size_t>(n / 50, 5);
    const size_t lo = centre > half ? centre - half : 0;
    const size_t hi = std::min(n - 1, centre + half);

    // Starting from the centre and replacing it only by a strictly higher level is what lets the
    // centre win ties. If the centre is NaN, the first level found takes over.
    size_t best = centre;
    double bestDbm = trace[centre];
    for (size_t i = lo; i <= hi; ++i) {
        const double level = trace[i];
        if (std::isnan(level)) continue;
        if (std::isnan(bestDbm) || level > bestDbm) {
            best = i;
            bestDbm = level;
        }
    }
    if (std::isnan(bestDbm)) return false;
    peakFreqHz = binFrequencyHz(data, best, n);
    peakDbm = bestDbm;
    return true;
}

// ---------------------------------------------------------------- bands

namespace {

// Range includes both of its ends, while Near leaves out the points exactly at the tolerance.
struct Band {
    enum Kind { Range, Near } kind;
    double a;  // Range: low end; Near: centre
    double b;  // Range: high end; Near: tolerance (strict)
    const char* name;
};

// Tested in order; the first match names the signal.
constexpr Band kBands[] = {
    {Band::Range, 1.58e9, 1.62e9, "Skinwalker Ranch 1.6 GHz Anomaly Zone"},
    {Band::Near, 1.57542e9, 1e6, "GPS L1 (near Skinwalker zone)"},
    {Band::Near, 1.616e9, 5e6, "Iridium Satellite Band"},
    {Band::Near, 910e6, 20e6, "Spy Camera / ISM 900 MHz"},
    {Band::Near, 1.2e9, 30e6, "Spy Camera 1.2 GHz"},
    {Band::Near, 2.4e9, 80e6, "Spy Camera / WiFi 2.4 GHz"},
    {Band::Near, 5.8e9, 100e6, "Spy Camera 5.8 GHz"},
    {Band::Range, 130e6, 175e6, "Spy Microphone VHF Band"},
    {Band::Range, 400e6, 512e6, "Spy Microphone UHF Band"},
    {Band::Range, 2.4e9, 2.4835e9, "WiFi 2.4 GHz / Bluetooth"},
    {Band::Range, 5.18e9, 5.875e9, "WiFi 5 GHz"},
    {Band::Range, 5.955e9, 7.115e9, "WiFi 6E"},
    {Band::Near, 868e6, 2e6, "ISM 868 MHz (LoRa / EU IoT)"},
    {Band::Near, 915e6, 26e6, "ISM 915 MHz (LoRa / US IoT)"},
    {Band::Range, 10e6, 100e6, "GPR Low Frequency (Deep Penetration)"},
    {Band::Range, 100e6, 400e6, "GPR Mid Frequency (Standard)"},
    {Band::Range, 800e6, 2e9, "GPR High Frequency (High Resolution)"},
};

constexpr double kInfrasoundLowHz = 0.1;
constexpr double kInfrasoundHighHz = 20.0;
constexpr double kFearFrequencyHz = 18.98;
constexpr double kUltrasoundLowHz = 20e3;
constexpr double kUltrasoundHighHz = 200e3;

}  // namespace

QString identifySignal(double f) {
    // Entries overlap, so reordering the table changes answers. 2.42 GHz matches the entry around
    // 2.4 GHz first, while 2.48 GHz lies exactly on its excluded edge and falls through to the
    // Bluetooth range. At 100 MHz the low GPR range wins over the mid one.
    for (const Band& band : kBands) {
        const bool hit = band.kind == Band::Range ? (f >= band.a && f <= band.b) : std::abs(f - band.a) < band.b;
        if (hit) return QString::fromUtf8(band.name);
    }
    if (f >= kInfrasoundLowHz && f <= kInfrasoundHighHz) {
        // This narrower test must stay inside and ahead of the general infrasound answer, which
        // would otherwise cover it. It takes in frequencies between 17.98 and 19.98 Hz.
        if (std::abs(f - kFearFrequencyHz) < 1.0) return QStringLiteral("Infrasound \"Fear Frequency\" (~19 Hz)");
        return QStringLiteral("Infrasound Range");
    }
    if (f >= kUltrasoundLowHz && f <= kUltrasoundHighHz) return QStringLiteral("Ultrasonic Range");
    return {};
}

QString formatFrequency(double hz) {
    double scaled;
    char unit;
    if (hz >= 1e9) {
        scaled = hz / 1e9;
        unit = 'G';
    } else if (hz >= 1e6) {
        scaled = hz / 1e6;
        unit = 'M';
    } else if (hz >= 1e3) {
        scaled = hz / 1e3;
        unit = 'k';
    } else {
        return QString::number(hz, 'f', 0) + QStringLiteral(" Hz");
    }
    QString text = QString::number(scaled, 'f', 4);
    // The test for a point stops the loop once the fraction is gone: 100.0000 shrinks to 100 and
    // keeps its own zeros, and 433.9200 becomes 433.92.
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text + QLatin1Char(unit);
}

// ---------------------------------------------------------------- zoom

SpectrumSpan zoomViewAround(const SpectrumSpan& view, const SpectrumSpan& data, double centreHz, double factor) {
    const double span = view.widthHz();
    // A collapsed view has no "position inside it"; zoom about its middle.
    const double rel = span > 0.0 ? (centreHz - view.startHz) / span : 0.5;
    const double newSpan = std::max(factor * span, kMinViewSpanHz);
    // rel keeps centreHz at the same fraction of the view. Zooming 0 to 100 MHz around 25 MHz by
    // 0.8 gives 5 to 85 MHz, with 25 MHz still a quarter of the way in. Where the data span cuts
    // off one end, the other is not moved to make up for it.
    return {std::max(data.startHz, centreHz - rel * newSpan), std::min(data.stopHz, centreHz + (1.0 - rel) * newSpan)};
}

std::pair<double, double> zoomLevelsAround(double minDbm, double maxDbm, double levelDbm, double factor) {
    const double range = maxDbm - minDbm;
    const double rel = range > 0.0 ? (levelDbm - minDbm) / range : 0.5;
    // The width is clamped before the limits are derived, so levelDbm keeps its place even at the
    // narrowest or widest range. For -100 to 0 around -20 by 0.8, rel is 0.8 and the result is -84
    // to -4.
    const double newRange = std::clamp(factor * range, kMinDbRange, kMaxDbRange);
    return {levelDbm - rel * newRange, levelDbm + (1.0 - rel) * newRange};
}

// Each end is clipped by itself, so near an edge the result is narrower and its centre moves: a 0
// to 2 GHz view widened to 3 GHz on data from 0 to 6 GHz becomes 0 to 2.5 GHz.
SpectrumSpan zoomViewAboutCentre(const SpectrumSpan& view, const SpectrumSpan& data, double newSpanHz) {
    const double centre = (view.startHz + view.stopHz) / 2.0;
    return {std::max(data.startHz, centre - newSpanHz / 2.0), std::min(data.stopHz, centre + newSpanHz / 2.0)};
}

std::optional<SpectrumSpan> dragSelection(double fromHz, double toHz) {
    const double lo = std::min(fromHz, toHz);
    const double hi = std::max(fromHz, toHz);
    // The negated test also turns down a drag with a NaN end.
    if (!(hi - lo > kMinViewSpanHz)) return std::nullopt;
    return SpectrumSpan{lo, hi};
}

double rightAlignedTextX(double rightScene, double textWidthPx, double marginPx, double pixelsPerUnit) {
    // A scale that is zero, negative or not finite is replaced by 1, so the division below stays
    // defined. At 2 pixels per unit, a 40 px text with a 10 px margin before x 100 starts at 75.
    const double scale = pixelsPerUnit > 0.0 && std::isfinite(pixelsPerUnit) ? pixelsPerUnit : 1.0;
    return rightScene - (textWidthPx + marginPx) / scale;
}

double levelLabelRoomScene(double sceneWidth, double plotLeft, double viewWidthPx, double labelRoomPx) {
    // With e units added the view shows sceneWidth + e units, so the margin
    // is (plotLeft + e) * viewWidthPx / (sceneWidth + e) pixels; solved for
    // the margin equal to labelRoomPx.
    if (!(viewWidthPx > labelRoomPx) || !(sceneWidth > 0.0)) return 0.0;
    if (plotLeft * viewWidthPx >= labelRoomPx * sceneWidth) return 0.0;
    // The check on the view's width above keeps this divisor positive. For a scene 1000 wide,
    // plotLeft 50, a 500 px view and 60 px of room, it gives 35000 / 440, about 79.5 units; the
    // margin is then 129.5 * 500 / 1079.5, or 60 px.
    return (labelRoomPx * sceneWidth - plotLeft * viewWidthPx) / (viewWidthPx - labelRoomPx);
}

SceneTextPlace cursorReadoutPlace(double crossX, double crossY, double textWidthPx, double plotRight, double plotTop,
                                  double sx, double sy) {
    const double perX = sx > 0.0 && std::isfinite(sx) ? sx : 1.0;
    const double perY = sy > 0.0 && std::isfinite(sy) ? sy : 1.0;
    const double rightEnd = crossX + (kReadoutBesidePx + textWidthPx) / perX;
    // Pixel sizes are divided by the scale before being added to scene positions. At 2 pixels per
    // unit, a 60 px text beside a cross at 100 would end at 134; with the plot's edge at 130 it
    // flips and starts at 66. The vertical flip is decided independently.
    const double x = rightEnd > plotRight ? crossX - (textWidthPx + kReadoutBesidePx) / perX : crossX + kReadoutBesidePx / perX;
    const double above = crossY - kReadoutAbovePx / perY;
    const double y = above < plotTop ? crossY + kReadoutBelowPx / perY : above;
    return {x, y};
}

}  // namespace QELTQuorvel
