// FFT spectrum analyser on FFTW 3 (double precision, real-to-complex).
#include "quorvel.signal.processing.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>

#include "quorvel.logging.engine.h"
#include "quorvel.signal.levels.h"

namespace QELTQuorvel {

namespace {
const char* const kModule = "signal";

// Median selection: value buckets, and the band size below which a plain
// selection is cheaper than bucketing.
constexpr size_t kMedianMinBuckets = 32;
constexpr size_t kMedianMaxBuckets = 4096;
static_assert(kMedianMaxBuckets <= 65536, "bucket numbers are kept in 16 bits");
constexpr size_t kMedianBucketMinLevels = 256;

// Smallest transform whose window formulas (which divide by N - 1) are defined.
constexpr unsigned kMinFftSize = 2;

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string formatDouble(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// w(n) for a window of `length` points; `known` is false for values outside
// the enumeration, which leave samples unchanged.
double windowValue(WindowFunction window, uint64_t n, uint64_t length, bool& known) {
    known = true;
    // A one-point window has only n = 0, where every formula's angle is 0.
    const double theta = length > 1 ? 2.0 * std::numbers::pi * double(n) / double(length - 1) : 0.0;
    switch (window) {
    case WindowFunction::Hann: return 0.5 * (1.0 - std::cos(theta));
    case WindowFunction::Hamming: return 0.54 - 0.46 * std::cos(theta);
    case WindowFunction::BlackmanHarris:
        return 0.35875 - 0.48829 * std::cos(theta) + 0.14128 * std::cos(2.0 * theta) -
               0.01168 * std::cos(3.0 * theta);
    case WindowFunction::FlatTop:
        return 1.0 - 1.93 * std::cos(theta) + 1.29 * std::cos(2.0 * theta) - 0.388 * std::cos(3.0 * theta) +
               0.0322 * std::cos(4.0 * theta);
    }
    known = false;
    return 1.0;
}

// A local maximum, strictly above both neighbours, at or above the threshold.
inline bool isCandidate(const double* l, size_t i, double thresholdDb) {
    // Evaluated without short-circuit branches.
    return (int(l[i] >= thresholdDb) & int(l[i - 1] < l[i]) & int(l[i] > l[i + 1])) != 0;
}

// The largest of p[0 .. n), n > 0, ignoring NaN unless p[0] is one. Four
// running maxima in named locals stay in registers and do not wait for
// each other.
inline double blockMax(const double* p, size_t n) {
    double top0 = p[0], top1 = p[0], top2 = p[0], top3 = p[0];
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        top0 = p[i] > top0 ? p[i] : top0;
        top1 = p[i + 1] > top1 ? p[i + 1] : top1;
        top2 = p[i + 2] > top2 ? p[i + 2] : top2;
        top3 = p[i + 3] > top3 ? p[i + 3] : top3;
    }
    for (; i < n; ++i) top0 = p[i] > top0 ? p[i] : top0;
    return std::max({top0, top1, top2, top3});
}

bool isKnownWindow(WindowFunction window) { return static_cast<uint8_t>(window) <= 3; }

}  // namespace

SpectrumAnalyzer::SpectrumAnalyzer(unsigned fftSize) : m_fftSize(fftSize) {
    if (fftSize < kMinFftSize) {
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Invalid FFT size " + std::to_string(fftSize) + ", at least " + std::to_string(kMinFftSize) +
                        " is needed");
        return;
    }
    const uint64_t bins = uint64_t(fftSize) / 2 + 1;
    m_input = static_cast<double*>(fftw_malloc(sizeof(double) * fftSize));
    m_output = static_cast<double*>(fftw_malloc(sizeof(fftw_complex) * bins));
    if (!m_input || !m_output) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Failed to allocate FFTW buffers");
        return;
    }
    m_plan = fftw_plan_dft_r2c_1d(int(fftSize), m_input, reinterpret_cast<fftw_complex*>(m_output), FFTW_ESTIMATE);
    if (!m_plan) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Failed to create FFTW plan");
        return;
    }
    rebuildWindowTable();
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "SpectrumAnalyzer initialized: FFT size=" + std::to_string(fftSize) +
                    ", window=BlackmanHarris, threshold=" + formatDouble(m_peakThresholdDb) + " dBm");
}

SpectrumAnalyzer::~SpectrumAnalyzer() {
    if (m_plan) fftw_destroy_plan(m_plan);
    if (m_input) fftw_free(m_input);
    if (m_output) fftw_free(m_output);
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "SpectrumAnalyzer destroyed");
}

SpectrumFrame SpectrumAnalyzer::failedFrame(SpectrumFrame frame) const {
    frame.bin_count = 0;
    frame.power_db.clear();
    frame.peaks.clear();
    frame.noise_floor_db = kFailedNoiseFloorDb;
    return frame;
}

void SpectrumAnalyzer::rebuildWindowTable() {
    m_windowTable.clear();
    if (!isKnownWindow(m_window) || m_fftSize == 0) return;
    m_windowTable.resize(m_fftSize);
    bool known = true;
    for (uint32_t n = 0; n < m_fftSize; ++n) m_windowTable[n] = windowValue(m_window, n, m_fftSize, known);
}

SpectrumFrame SpectrumAnalyzer::analyze(const std::vector<double>& samples, double sampleRate) {
    return analyze(samples, sampleRate, 0.0, sampleRate * 0.5);
}

SpectrumFrame SpectrumAnalyzer::analyze(const std::vector<double>& samples, double sampleRate, double startHz,
                                        double stopHz) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SpectrumFrame frame;
    frame.timestamp_us = nowUs();
    frame.start_freq_hz = startHz;
    frame.stop_freq_hz = stopHz;

    if (!m_plan || !m_input || !m_output) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Cannot analyze \u2014 FFTW not initialized");
        return failedFrame(std::move(frame));
    }
    // A bad rate or edge would turn the bin arithmetic below into NaN or
    // infinity and the band indexes into garbage.
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Cannot analyze \u2014 invalid sample rate " + formatDouble(sampleRate) + " Hz");
        return failedFrame(std::move(frame));
    }
    if (!std::isfinite(startHz) || !std::isfinite(stopHz)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Cannot analyze \u2014 invalid band " + formatDouble(startHz) + " - " + formatDouble(stopHz) +
                        " Hz");
        return failedFrame(std::move(frame));
    }

    const uint32_t n = m_fftSize;
    const uint32_t lastBin = n / 2;
    const size_t used = std::min<size_t>(samples.size(), n);
    if (m_windowTable.empty())
        std::copy_n(samples.data(), used, m_input);
    else
        SignalLevels::multiply(samples.data(), m_windowTable.data(), used, m_input);
    std::fill(m_input + used, m_input + n, 0.0);  // windowed zeros stay zero

    fftw_execute(m_plan);

    // Band edges in bins, clamped in floating point before any conversion so
    // that huge or negative edges cannot overflow the integer indexes.
    const double binHz = sampleRate / double(n);
    const double startBin = std::clamp(std::floor(startHz / binHz), 0.0, double(lastBin));
    const double stopBin = std::min(std::ceil(stopHz / binHz), double(lastBin));
    const uint32_t s = uint32_t(startBin);
    const uint32_t e = stopBin < startBin ? s : uint32_t(stopBin);
    const size_t bandBins = size_t(e - s) + 1;

    if (m_averagingCount < 2)
        appendLevels(s, bandBins, frame.power_db);  // only the band's levels, written once
    else
        appendAveragedLevels(s, bandBins, frame.power_db);
    frame.bin_count = uint32_t(bandBins);

    frame.noise_floor_db = medianOf(frame.power_db);
    frame.peaks = findPeaks(frame.power_db, m_peakThresholdDb, double(s) * binHz, binHz);
    return frame;
}

void SpectrumAnalyzer::appendLevels(size_t firstBin, size_t count, std::vector<double>& out) const {
    // Through a small buffer that stays in L1, so the result is written
    // once and never zero-filled first.
    constexpr size_t kChunkBins = 512;
    double chunk[kChunkBins];
    const double invN2 = 1.0 / (double(m_fftSize) * double(m_fftSize));
    out.reserve(out.size() + count);
    for (size_t done = 0; done < count; done += kChunkBins) {
        const size_t len = std::min(kChunkBins, count - done);
        SignalLevels::powerLevelsDb(m_output + 2 * (firstBin + done), len, invN2, chunk);
        out.insert(out.end(), chunk, chunk + len);
    }
}

void SpectrumAnalyzer::appendAveragedLevels(size_t firstBin, size_t count, std::vector<double>& out) {
    // The history is a ring of full rows in one block: once it is full a new
    // row neither allocates nor moves the others, the evicted row's slot
    // takes it. It grows a row at a time while it fills, so a large count
    // costs memory only as blocks come.
    const size_t binCount = size_t(m_fftSize) / 2 + 1;
    const size_t slots = size_t(m_averagingCount);
    if (m_history.size() < (m_historyNext + 1) * binCount) m_history.resize((m_historyNext + 1) * binCount);
    const double invN2 = 1.0 / (double(m_fftSize) * double(m_fftSize));
    SignalLevels::powerLevelsDb(m_output, binCount, invN2, m_history.data() + m_historyNext * binCount);
    m_historyNext = (m_historyNext + 1) % slots;
    m_historyRows = std::min(m_historyRows + 1, slots);

    // The rows oldest first, each from the band's first bin.
    std::vector<const double*>& rows = m_historyBand;
    rows.clear();
    const size_t oldest = m_historyRows < slots ? 0 : m_historyNext;
    for (size_t r = 0; r < m_historyRows; ++r)
        rows.push_back(m_history.data() + ((oldest + r) % slots) * binCount + firstBin);

    // Through a small buffer that stays in L1, so the result is written
    // once and never zero-filled first.
    constexpr size_t kChunkBins = 512;
    double chunk[kChunkBins];
    out.reserve(out.size() + count);
    for (size_t done = 0; done < count; done += kChunkBins) {
        const size_t len = std::min(kChunkBins, count - done);
        SignalLevels::meanOfRows(rows.data(), rows.size(), len, chunk);
        for (const double*& row : rows) row += len;
        out.insert(out.end(), chunk, chunk + len);
    }
}

double SpectrumAnalyzer::medianOf(const std::vector<double>& levels) {
    // The element a full ascending sort would put at size / 2, found without
    // sorting: bucket the levels by value, then select only inside the bucket
    // holding that rank. Buckets are a monotone function of the value, so the
    // answer is exactly the sorted one. Scratch buffers are reused.
    const size_t n = levels.size();
    const size_t rank = n / 2;
    const double* data = levels.data();

    // Range and finiteness in one read-only pass; four lanes keep the
    // min/max chains independent, and named locals keep them in registers.
    // (v0 + v1 + v2 + v3) * 0 is NaN when any of them is NaN or infinite
    // (or their sum overflows, which only sends such levels the slower,
    // equally exact way below).
    double lo0 = data[0], lo1 = data[0], lo2 = data[0], lo3 = data[0];
    double hi0 = data[0], hi1 = data[0], hi2 = data[0], hi3 = data[0];
    double poison = 0.0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double v0 = data[i], v1 = data[i + 1], v2 = data[i + 2], v3 = data[i + 3];
        lo0 = v0 < lo0 ? v0 : lo0;
        lo1 = v1 < lo1 ? v1 : lo1;
        lo2 = v2 < lo2 ? v2 : lo2;
        lo3 = v3 < lo3 ? v3 : lo3;
        hi0 = v0 > hi0 ? v0 : hi0;
        hi1 = v1 > hi1 ? v1 : hi1;
        hi2 = v2 > hi2 ? v2 : hi2;
        hi3 = v3 > hi3 ? v3 : hi3;
        poison += ((v0 + v1) + (v2 + v3)) * 0.0;
    }
    for (; i < n; ++i) {
        lo0 = data[i] < lo0 ? data[i] : lo0;
        hi0 = data[i] > hi0 ? data[i] : hi0;
        poison += data[i] * 0.0;
    }
    const double lowest = std::min({lo0, lo1, lo2, lo3});
    const double highest = std::max({hi0, hi1, hi2, hi3});
    const bool allFinite = std::isfinite(poison) && std::isfinite(lowest) && std::isfinite(highest);

    // About eight levels per bucket keeps the histogram cheap next to the data.
    const size_t buckets = std::clamp<size_t>(std::bit_floor(n / 8), kMedianMinBuckets, kMedianMaxBuckets);
    const double scale = double(buckets) / (highest - lowest);
    if (!allFinite || n < kMedianBucketMinLevels || !std::isfinite(scale)) {
        m_sortScratch.assign(levels.begin(), levels.end());
        const auto middle = m_sortScratch.begin() + rank;
        // NaN levels (from non-finite samples) rank above every number, so
        // the ordering stays strict and the selection cannot run off the end.
        std::nth_element(m_sortScratch.begin(), middle, m_sortScratch.end(), [](double a, double b) {
            return a < b || (std::isnan(b) && !std::isnan(a));
        });
        return *middle;
    }
    // A signed conversion is one instruction; the value is never negative.
    const int64_t lastBucket = int64_t(buckets) - 1;
    // Neighbouring levels often share a bucket; four interleaved counters
    // per bucket keep one increment from waiting for the previous one.
    constexpr size_t kCountLanes = 4;
    m_bucketCounts.assign(buckets * kCountLanes, 0);
    m_bucketOf.resize(n);
    uint32_t* counts = m_bucketCounts.data();
    SignalLevels::bucketIndexes(data, n, lowest, scale, uint16_t(lastBucket), m_bucketOf.data());
    for (size_t k = 0; k < n; ++k) ++counts[m_bucketOf[k] * kCountLanes + (k % kCountLanes)];
    for (size_t b = 0; b < buckets; ++b) {
        const uint32_t* lanes = counts + b * kCountLanes;
        counts[b] = lanes[0] + lanes[1] + lanes[2] + lanes[3];  // b <= b * 4: read before written
    }
    size_t target = 0;
    size_t below = 0;
    while (below + m_bucketCounts[target] <= rank) below += m_bucketCounts[target++];
    // Copy out only the target bucket's levels.
    m_sortScratch.resize(m_bucketCounts[target] + 1);
    size_t kept = 0;
    for (size_t k = 0; k < n; ++k) {
        m_sortScratch[kept] = data[k];  // the slot past the kept ones absorbs the rest
        kept += m_bucketOf[k] == target ? 1 : 0;
    }
    const auto middle = m_sortScratch.begin() + (rank - below);
    std::nth_element(m_sortScratch.begin(), middle, m_sortScratch.begin() + kept);
    return *middle;
}

void SpectrumAnalyzer::setWindowFunction(WindowFunction window) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (window != m_window) {
        m_window = window;
        rebuildWindowTable();
    }
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Window function changed");
}

void SpectrumAnalyzer::setAveragingCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_averagingCount = count < 2 ? 1 : count;
    m_history = {};
    m_historyRows = 0;
    m_historyNext = 0;
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Averaging count set to " + std::to_string(m_averagingCount));
}

void SpectrumAnalyzer::setPeakThresholdDb(double db) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peakThresholdDb = db;
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Peak threshold set to " + formatDouble(db) + " dBm");
}

void SpectrumAnalyzer::applyWindow(double* data, uint64_t n, WindowFunction window) {
    if (!data || n == 0 || !isKnownWindow(window)) return;
    bool known = true;
    for (uint64_t i = 0; i < n; ++i) data[i] *= windowValue(window, i, n, known);
}

std::vector<SpectrumPoint> SpectrumAnalyzer::findPeaks(const std::vector<double>& levels, double thresholdDb,
                                                       double startHz, double binHz) {
    std::vector<SpectrumPoint> peaks;
    if (levels.size() < 3) return peaks;
    // Peaks closer than this many bins are one feature: keep the higher.
    constexpr int64_t kMergeDistanceBins = 3;
    // Index of the peak kept last; far enough back that the first
    // candidate never merges.
    int64_t lastIndex = -kMergeDistanceBins;
    size_t kept = 0;  // peaks[0 .. kept) are the result so far
    const double* l = levels.data();
    const size_t end = levels.size() - 1;  // the last level is never a peak
    // Most bins of a real spectrum lie below the threshold: a block whose
    // maximum is below it cannot hold a peak and is skipped after a cheap,
    // branch-free scan; only the other blocks are walked bin by bin.
    constexpr size_t kScanBlock = 16;
    for (size_t base = 1; base < end; base += kScanBlock) {
        const size_t stop = std::min(base + kScanBlock, end);
        if (!(blockMax(l + base, stop - base) >= thresholdDb)) continue;
        // Noise above the threshold makes a local maximum of about every
        // third bin, which no branch predictor follows: the block's
        // candidates are listed without branches first...
        uint32_t candidates[kScanBlock];
        size_t found = 0;
        for (size_t i = base; i < stop; ++i) {
            candidates[found] = uint32_t(i);
            found += isCandidate(l, i, thresholdDb) ? 1 : 0;
        }
        // ...and merged without branches too: a candidate within the merge
        // distance of the last kept peak replaces it when higher and is
        // dropped otherwise; any other starts a new peak. The slot written
        // is the last kept one or the next free one.
        if (peaks.size() < kept + found) peaks.resize(std::max(kept + found, 2 * peaks.size()));
        for (size_t c = 0; c < found; ++c) {
            const int64_t i = candidates[c];
            const bool merges = i - lastIndex < kMergeDistanceBins;
            SpectrumPoint& slot = peaks[kept - (merges ? 1 : 0)];
            const bool takes = !merges || l[i] > slot.power_db;
            const SpectrumPoint point{startHz + binHz * double(i), l[i]};
            slot = takes ? point : slot;
            lastIndex = takes ? i : lastIndex;
            kept += merges ? 0 : 1;
        }
    }
    peaks.resize(kept);
    return peaks;
}

}  // namespace QELTQuorvel
