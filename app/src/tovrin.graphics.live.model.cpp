// Grid, time-label and zoom rules of the live trace view.
#include "tovrin.graphics.live.model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace QELTQuorvel {

namespace {
// One vertical division (and time label) per this many pixels of plot.
constexpr int kPxPerDivision = 80;
// Reached at a width of 480 pixels; wider plots get wider divisions.
constexpr int kMaxDivisions = 6;
}  // namespace

// Both bounds belong to the middle case: exactly 40 or 80 dB gives a step of 10.
double traceGridStepDb(double rangeDb) {
    if (rangeDb < 40.0) return 5.0;
    if (rangeDb > 80.0) return 20.0;
    return 10.0;
}

std::vector<double> traceGridLevels(double minDbm, double maxDbm) {
    std::vector<double> out;
    const double range = maxDbm - minDbm;
    // Written as a negation so that NaN is refused too; an infinite range would make the levels
    // below meaningless.
    if (!(range > 0.0) || !std::isfinite(range)) return out;
    const double step = traceGridStepDb(range);
    // Rounds up to a multiple of the step: −97 with a step of 10 starts at −90. The default
    // −120..−20 has a step of 20 and yields six levels, both ends included.
    const double first = std::ceil(minDbm / step) * step;
    for (int i = 0;; ++i) {
        // Multiplied from the first level instead of added up, so rounding errors do not
        // accumulate.
        const double v = first + i * step;
        if (v > maxDbm) break;
        out.push_back(v);
    }
    return out;
}

int traceDivisions(int plotWidthPx) { return std::min(std::max(plotWidthPx, 0) / kPxPerDivision, kMaxDivisions); }

std::string traceTimeText(int64_t ageSeconds) {
    if (ageSeconds == 0) return "now";
    char buf[32];
    if (ageSeconds <= 59) {
        std::snprintf(buf, sizeof buf, "-%llds", static_cast<long long>(ageSeconds));
    } else {
        std::snprintf(buf, sizeof buf, "-%lld:%02lld", static_cast<long long>(ageSeconds / 60),
                      static_cast<long long>(ageSeconds % 60));
    }
    return buf;
}

std::vector<TraceTimeLabel> traceTimeLabels(const std::vector<int64_t>& timestampsUs, int leftPx, int plotWidthPx,
                                            bool newestAtRight) {
    std::vector<TraceTimeLabel> out;
    const int size = static_cast<int>(timestampsUs.size());
    if (size < 2) return out;
    const int rightPx = leftPx + plotWidthPx;
    const int k = traceDivisions(plotWidthPx);
    // Also keeps the division by k below from dividing by zero.
    if (k == 0) {
        out.push_back({newestAtRight ? rightPx : leftPx, traceTimeText(0)});
        return out;
    }
    // The painter draws at most one sample per pixel, so labels must use the same count. With 400
    // pixels and 1000 samples, c is 400 and k is 5; label 1 sits 80 pixels from the newest edge
    // and takes its age from sample 79.
    const int c = std::min(plotWidthPx, size);
    for (int j = 0; j <= k; ++j) {
        const double f = static_cast<double>(j) / k;
        const int offset = static_cast<int>(f * plotWidthPx);
        const int x = newestAtRight ? rightPx - offset : leftPx + offset;
        const int s = std::clamp(static_cast<int>(f * (c - 1)), 0, size - 1);
        const int64_t secs = (timestampsUs.front() - timestampsUs[static_cast<size_t>(s)]) / 1000000;
        out.push_back({x, traceTimeText(secs)});
    }
    return out;
}

// The default −120..−20 with factor 0.75 keeps its centre at −70 and becomes −107.5..−32.5.
TraceRange traceZoom(TraceRange range, double factor) {
    const double centre = (range.minDbm + range.maxDbm) / 2.0;
    const double span = std::clamp((range.maxDbm - range.minDbm) * factor, kTraceMinRangeDb, kTraceMaxRangeDb);
    return {centre - span / 2.0, centre + span / 2.0};
}

std::string traceFrequencyText(double hz) {
    char buf[64];
    if (hz >= 1e9) std::snprintf(buf, sizeof buf, "%.2f GHz", hz / 1e9);
    else if (hz >= 1e6) std::snprintf(buf, sizeof buf, "%.1f MHz", hz / 1e6);
    else if (hz >= 1e3) std::snprintf(buf, sizeof buf, "%.1f kHz", hz / 1e3);
    else std::snprintf(buf, sizeof buf, "%.0f Hz", hz);
    return buf;
}

}  // namespace QELTQuorvel
