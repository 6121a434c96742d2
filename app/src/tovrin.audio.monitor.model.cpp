// The Audio Monitor's rules: ring thinning, analysis input, bands,
// infrasound, detections, waveform geometry, zoom and texts.
#include "tovrin.audio.monitor.model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace QELTQuorvel::audiomonitor {

namespace {

// Keeps tiny levels finite, as the analyser does.
constexpr double kPowerFloor = 1e-20;
// The infrasound band is searched in these steps: with a one-second window
// the Hann main lobe is 4 Hz wide, so half-hertz steps lose at most ~0.4 dB.
constexpr double kInfrasoundStepHz = 0.5;

}  // namespace

// ---- Blocks into the drawing ring ---------------------------------------------------

size_t thinningStep(size_t n) { return std::max<size_t>(1, n / kRingSamplesPerBlock); }

// Thinning starts afresh at sample 0 of each block, so the spacing across a block border can
// differ from the step. A block of 1024 has step 2 and adds 512 samples, while a block of 1000 has
// step 1 and adds all 1000. An empty block adds nothing. The ring is trimmed only after the whole
// block is in, so it may exceed its capacity for a moment.
void appendThinned(std::deque<float>& ring, const float* samples, size_t n, size_t capacity) {
    const size_t step = thinningStep(n);
    for (size_t k = 0; k < n; k += step) ring.push_back(samples[k]);
    while (ring.size() > capacity) ring.pop_front();
}

// ---- Full-rate analysis input -------------------------------------------------------

AnalysisFeed::AnalysisFeed(double rateHz) { reset(rateHz); }

void AnalysisFeed::reset(double rateHz) {
    // The test is written so that zero, negative and NaN rates all fall back to 48000.
    m_rateHz = rateHz > 0 ? rateHz : 48000.0;
    // Rounding down keeps the decimated rate at or above 1500 Hz for input rates of at least that:
    // 48000 gives 32, and 44100 gives 29 (from 29.4). Lower input rates use 1, so nothing is
    // averaged.
    m_decimation = std::max<size_t>(1, static_cast<size_t>(m_rateHz / kInfrasoundRateHz));
    m_full.assign(kFftSize, 0.0f);
    m_fullNext = m_fullCount = 0;
    // decimatedRateHz() reads the rate and the decimation, so both must be set before this.
    // Rounding up makes the history at least one second long, which infrasoundLevelDb demands: at
    // 44100 Hz the decimated rate is about 1520.7, so 1521 values are kept.
    m_decNeeded = static_cast<size_t>(std::ceil(decimatedRateHz()));
    m_decimated.assign(m_decNeeded, 0.0);
    m_decNext = m_decCount = 0;
    m_accumulator = 0.0;
    m_accumulated = 0;
}

// Feeds both histories in one pass. The running sum and its count outlive the call, so an average
// may span two blocks, and the decimated values do not depend on how the audio was cut into
// blocks.
void AnalysisFeed::push(const float* samples, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        m_full[m_fullNext] = samples[k];
        m_fullNext = (m_fullNext + 1) % m_full.size();
        m_accumulator += samples[k];
        if (++m_accumulated == m_decimation) {
            // A plain mean of the bucket, which also damps content above the decimated rate
            // instead of just picking every 32nd sample.
            m_decimated[m_decNext] = m_accumulator / static_cast<double>(m_decimation);
            m_decNext = (m_decNext + 1) % m_decimated.size();
            m_decCount = std::min(m_decCount + 1, m_decimated.size());
            m_accumulator = 0.0;
            m_accumulated = 0;
        }
    }
    // Counted once per block and capped at the ring size. From then on the ring is full and
    // m_fullNext marks its oldest sample.
    m_fullCount = std::min(m_fullCount + n, m_full.size());
}

bool AnalysisFeed::newestFullRate(std::vector<double>& out) const {
    if (m_fullCount < m_full.size()) return false;
    out.resize(m_full.size());
    // In a full ring the next slot to be overwritten holds the oldest sample, so reading from
    // there and wrapping gives time order. The count test above is what makes this hold.
    for (size_t k = 0; k < m_full.size(); ++k) out[k] = m_full[(m_fullNext + k) % m_full.size()];
    return true;
}

bool AnalysisFeed::lastSecondDecimated(std::vector<double>& out) const {
    if (m_decCount < m_decNeeded) return false;
    out.resize(m_decimated.size());
    // The same unrolling as in newestFullRate, starting at the oldest average.
    for (size_t k = 0; k < m_decimated.size(); ++k) out[k] = m_decimated[(m_decNext + k) % m_decimated.size()];
    return true;
}

// ---- Analysis -----------------------------------------------------------------------

double bandLowHz(int band) {
    // Bands are equally wide in log frequency. Each one is about 1.12 times as high as the one
    // before, so band 0 runs from 15 Hz to about 16.8 Hz.
    const double span = std::log10(kHighestBandHz / kLowestBandHz);
    return std::pow(10.0, std::log10(kLowestBandHz) + band * span / kBandCount);
}

double bandCentreHz(int band) {
    const double span = std::log10(kHighestBandHz / kLowestBandHz);
    return std::pow(10.0, std::log10(kLowestBandHz) + (band + 0.5) * span / kBandCount);
}

// Low bands are narrower than a bin, so neighbours can read the same one: with bins 23.4 Hz apart,
// band 0 (15 to 16.8 Hz) falls entirely in bin 0. The bin range includes both ends, so a bin on a
// shared edge counts for both bands.
std::vector<double> bandLevels(const std::vector<double>& powerDb, double binHz) {
    std::vector<double> levels(kBandCount, kEmptyLevelDb);
    const long count = static_cast<long>(powerDb.size());
    if (count == 0 || !(binHz > 0)) return levels;
    for (int i = 0; i < kBandCount; ++i) {
        // The upper bin is capped first and the lower one is then capped to it. The range
        // therefore holds at least one valid bin, and a band beyond the end of the spectrum reads
        // the last bin.
        const long j1 = std::min(count - 1, static_cast<long>(bandLowHz(i + 1) / binHz));
        const long j0 = std::min(static_cast<long>(bandLowHz(i) / binHz), j1);
        for (long j = j0; j <= j1; ++j) levels[i] = std::max(levels[i], powerDb[j]);
    }
    return levels;
}

double infrasoundLevelDb(const std::vector<double>& decimated, double rateHz) {
    const size_t m = decimated.size();
    // Fewer than two values would divide by zero in the window, and less than a second would widen
    // the main lobe beyond what the search step allows for.
    if (m < 2 || !(rateHz > 0) || static_cast<double>(m) < rateHz) return kEmptyLevelDb;
    double mean = 0.0;
    for (double v : decimated) mean += v;
    mean /= static_cast<double>(m);
    std::vector<double> x(m);
    const double twoPi = 2.0 * std::numbers::pi;
    for (size_t n = 0; n < m; ++n) {
        const double hann = 0.5 * (1.0 - std::cos(twoPi * static_cast<double>(n) / static_cast<double>(m - 1)));
        x[n] = (decimated[n] - mean) * hann;
    }
    double best = kEmptyLevelDb;
    // On this scale a full-scale sine at a searched frequency reads about -12 dB: the Hann window
    // halves its sum and the sine puts half of that at +f, so |X| is about M/4 and the power 1/16.
    const double norm = static_cast<double>(m) * static_cast<double>(m);
    for (double f = kInfrasoundLowHz; f <= kInfrasoundHighHz + 1e-9; f += kInfrasoundStepHz) {
        // Goertzel: the DFT term at f without computing the rest.
        const double coeff = 2.0 * std::cos(twoPi * f / rateHz);
        // The filter state must start at zero for each frequency, or the previous term would leak
        // into this one.
        double s1 = 0.0, s2 = 0.0;
        for (double v : x) {
            const double s0 = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Rounding can leave this difference slightly below zero, and the logarithm needs a value
        // that is not negative.
        const double power = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
        // Zero power reads -200 dB through the floor, which is below the starting value, so
        // silence returns kEmptyLevelDb.
        best = std::max(best, 10.0 * std::log10(power / norm + kPowerFloor));
    }
    return best;
}

int loudestBand(const std::vector<double>& bands) {
    int index = 0;
    double loudest = kEmptyLevelDb;
    for (size_t i = 0; i < bands.size(); ++i)
        if (bands[i] > loudest) {
            loudest = bands[i];
            index = static_cast<int>(i);
        }
    return index;
}

// ---- Detections ---------------------------------------------------------------------

double toDb(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : kSilenceDb; }

UpdateFindings runDetections(DetectorState& state, const Thresholds& thresholds, double peakLinear,
                             const std::vector<double>& bands, const QString& timeText) {
    UpdateFindings found;
    if (state.heldPeak < peakLinear) {
        state.heldPeak = peakLinear;
        state.holdCounter = 0;
    } else {
        // A new maximum sets the counter to 0, the next 60 updates leave the peak alone, and the
        // 61st is the first to shrink it: 1.0 becomes 0.95. A block that only equals the held peak
        // does not restart the hold.
        if (state.holdCounter >= kHoldUpdates) state.heldPeak *= kHoldDecay;
        ++state.holdCounter;
    }
    const double e = toDb(peakLinear);
    found.peakDb = e;
    state.tags.clear();

    // The rule needs a jump within one update, from below the noise floor to above the ceiling.
    // With the default settings -70 dB followed by -15 dB counts. If -10 dB comes next it does not
    // count again, because the previous peak is then -15 dB.
    if (e > std::min(thresholds.peakAlarmDb, kTransientCeilingDb) && state.previousPeakDb < thresholds.noiseFloorDb) {
        state.anomalyActive = true;
        state.anomalyFrames = kTransientUpdates;
        found.transient = true;
        found.transientFromDb = state.previousPeakDb;
        state.tags.push_back({loudestBand(bands), QStringLiteral("EVP TRANSIENT %1").arg(timeText)});
    }
    // Follows the level directly and ends with the first update at or below the threshold, whereas
    // a transient stays lit for a set time.
    if (state.infrasoundLevelDb > thresholds.infrasoundDb) {
        state.infrasoundActive = true;
        found.infrasound = true;
        state.tags.push_back({0, QStringLiteral("INFRASOUND 19Hz %1").arg(timeText)});
    } else {
        state.infrasoundActive = false;
    }
    // Also runs in the update that finds the transient, which therefore ends with 89 frames left.
    // The flag is cleared one update after the count reaches 0, so it stays set for 90 updates in
    // all.
    if (state.anomalyFrames == 0)
        state.anomalyActive = false;
    else
        --state.anomalyFrames;
    // Must come after the transient test, which compares this update with the one before.
    state.previousPeakDb = e;
    return found;
}

int gibToWarn(uint64_t recordedBytes, int lastWarnedGiB) {
    // The shift rounds down to whole GiB. A jump from 3 to 5 returns 5 at once and skips 4. The
    // caller has to keep the returned value as the next lastWarnedGiB to be warned once per GiB.
    const int gib = static_cast<int>(recordedBytes >> 30);
    return gib > lastWarnedGiB ? gib : 0;
}

// ---- Waveform and zoom ----------------------------------------------------------------

WaveformLayout waveformLayout(size_t count, float zoom, float pan, int plotWidthPx) {
    WaveformLayout layout;
    if (count < 2 || plotWidthPx < 0) return layout;
    const float z = std::max(zoom, kMinZoom);  // a zoom below 1 would divide by zero or show nothing
    // At least two samples stay in view, so a line can be drawn, and never more than the ring
    // holds. 48000 samples at zoom 4 show 12000.
    layout.visible = std::min(count, std::max<size_t>(static_cast<size_t>(static_cast<float>(count) / z), 2));
    // Pan covers the hidden part only: 0 starts at the oldest sample and 1 ends at the newest,
    // which is start 36000 in the example above.
    layout.start = static_cast<size_t>(std::clamp(pan, 0.0f, 1.0f) * static_cast<float>(count - layout.visible));
    // Float rounding of large counts can push the start too far right, so it is pulled back to
    // keep the view inside the ring.
    if (layout.start + layout.visible > count) layout.start = count - layout.visible;
    const size_t width = static_cast<size_t>(plotWidthPx);
    // In a plot 1214 pixels wide, 48000 samples give step 39 and 1214 points. At zoom 64 only 750
    // samples are in view, so the step is 1 and there are 750 points.
    layout.step = width == 0 ? 1 : std::max<size_t>(1, layout.visible / width);
    layout.points = static_cast<int>(std::min(width, layout.visible / layout.step));
    return layout;
}

std::vector<WaveformColumn> waveformColumns(const std::vector<float>& ring, const WaveformLayout& layout) {
    std::vector<WaveformColumn> columns(static_cast<size_t>(std::max(layout.points, 0)));
    const size_t count = ring.size();
    if (count == 0) return columns;
    for (size_t j = 0; j < columns.size(); ++j) {
        // Capped to the last sample, so a layout made for a longer ring still reads inside this
        // one.
        const size_t k = std::min(layout.start + layout.step * j, count - 1);
        const size_t end = std::min(count, k + layout.step);
        if (k >= end) continue;
        const auto [lo, hi] = std::minmax_element(ring.begin() + static_cast<long>(k), ring.begin() + static_cast<long>(end));
        columns[j] = {std::clamp(*lo, -1.0f, 1.0f), std::clamp(*hi, -1.0f, 1.0f)};
    }
    return columns;
}

std::vector<WaveformStroke> waveformStrokes(const std::vector<WaveformColumn>& columns) {
    std::vector<WaveformStroke> strokes;
    strokes.reserve(2 * columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
        const WaveformColumn& c = columns[j];
        const float x = static_cast<float>(j);
        // A column of one value has no height, and the joining strokes alone carry the line
        // through it.
        if (c.high > c.low) strokes.push_back({x, c.high, x, c.low});
        if (j == 0) continue;
        const WaveformColumn& p = columns[j - 1];
        // Rising past the previous span, falling below it, or overlapping it
        // (joined across the middle of the overlap).
        float from = 0.0f, to = 0.0f;
        // Spans -0.2..0.1 and then 0.4..0.6 are joined from 0.1 to 0.4, the two facing ends.
        if (p.high < c.low) {
            from = p.high;
            to = c.low;
        } else if (p.low > c.high) {
            from = p.low;
            to = c.high;
        } else {
            // Overlapping spans get a level stroke: -0.5..0.3 and 0.1..0.8 share 0.1..0.3, so it
            // lies at 0.2.
            from = to = (std::max(p.low, c.low) + std::min(p.high, c.high)) / 2.0f;
        }
        strokes.push_back({x - 1.0f, from, x, to});
    }
    return strokes;
}

float clampZoom(double zoom) {
    // std::clamp would let a NaN through, so values that are not finite go to the whole view
    // first.
    if (!std::isfinite(zoom)) return kMinZoom;
    return static_cast<float>(std::clamp(zoom, static_cast<double>(kMinZoom), static_cast<double>(kMaxZoom)));
}

std::pair<float, float> wheelZoom(float zoom, float pan, int angleDelta) {
    // The exponent may be a fraction, so fine wheels and touchpads zoom smoothly: 60 units
    // multiply by about 1.12, and -120 units by 0.8.
    const double scaled = zoom * std::pow(kZoomPerNotch, angleDelta / 120.0);
    const float next = clampZoom(scaled);
    if (next <= kZoomSnap) return {kMinZoom, 1.0f};
    return {next, pan};
}

float dragPan(float startPan, int startX, int x, int widgetWidthPx) {
    // The 66 pixels are the part of the widget's width outside the plot, as in the drawing code.
    // The lower bound of 67 keeps the divisor at 1 or more. In a widget 1280 wide, dragging 607
    // pixels to the right moves the pan from 1 to 0.5.
    const float usable = static_cast<float>(std::max(widgetWidthPx, 67) - 66);
    return std::clamp(startPan - static_cast<float>(x - startX) / usable, 0.0f, 1.0f);
}

// ---- Texts ------------------------------------------------------------------------------

QString formatElapsed(int64_t seconds) {
    // Negative times show as 00:00:00. Hours are not wrapped and may take more than two digits, so
    // 360000 seconds read 100:00:00.
    const int64_t s = std::max<int64_t>(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString formatRecordedSize(uint64_t bytes) {
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mib < 1024.0) return QStringLiteral("%1 MB").arg(mib, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(mib / 1024.0, 0, 'f', 2);
}

// The result has the same length and order as the input, so callers can match boxes to labels by
// index. Boxes placed earlier never move; later ones only move up.
std::vector<QRect> peakLabelBoxes(const std::vector<QRect>& wanted, int topLimitY) {
    constexpr int kGapPx = 2;
    std::vector<QRect> placed;
    placed.reserve(wanted.size());
    for (QRect box : wanted) {
        // Each move clears one louder box; as many passes as there are boxes.
        for (size_t pass = 0; pass <= placed.size(); ++pass) {
            const auto hit = std::find_if(placed.begin(), placed.end(), [&](const QRect& other) {
                return !other.isEmpty() && other.adjusted(-kGapPx, -kGapPx, kGapPx, kGapPx).intersects(box);
            });
            if (hit == placed.end()) break;
            // With the other box's top at 100 the new bottom is 97, which leaves rows 98 and 99
            // free and just clears the widened box tested above.
            box.moveBottom(hit->top() - 1 - kGapPx);
        }
        // A last check without the gap, in case the passes ran out before the box was clear.
        const bool clear = std::none_of(placed.begin(), placed.end(),
                                        [&](const QRect& other) { return !other.isEmpty() && other.intersects(box); });
        placed.push_back(clear && box.top() >= topLimitY ? box : QRect());
    }
    return placed;
}

}  // namespace QELTQuorvel::audiomonitor
