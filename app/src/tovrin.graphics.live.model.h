// Plain layout rules of the live trace view: the amplitude grid step, the
// vertical divisions, the relative-time labels, the amplitude zoom and the
// peak frequency text. No widgets: tests call these directly and the widget
// only paints what they return.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QELTQuorvel {

// Amplitude axis limits of the zoom.
inline constexpr double kTraceMinRangeDb = 10.0;
inline constexpr double kTraceMaxRangeDb = 200.0;
inline constexpr double kTraceDefaultMinDbm = -120.0;
inline constexpr double kTraceDefaultMaxDbm = -20.0;

// Spacing of the dB grid: 5 dB below a 40 dB range, 20 dB above 80 dB,
// 10 dB otherwise, so there are always 4 to 10 lines.
double traceGridStepDb(double rangeDb);

// Levels that get a grid line and a label: multiples of the step from the
// first one at or above minDbm up to maxDbm inclusive. Empty when the range
// is not above 0.
std::vector<double> traceGridLevels(double minDbm, double maxDbm);

// Number of vertical divisions for a plot `plotWidthPx` wide: one per 80
// pixels, at most 6. A plot narrower than 160 pixels draws no vertical lines.
int traceDivisions(int plotWidthPx);

// "now", "-12s" up to "-59s", then "-1:00", "-49:55" (minutes unbounded).
std::string traceTimeText(int64_t ageSeconds);

// One relative-time label: where it belongs (before centring) and its text.
struct TraceTimeLabel {
    int anchorXPx = 0;
    std::string text;
};

// The time labels under a plot whose left edge is `leftPx` and right edge
// `leftPx + plotWidthPx`. `timestampsUs` holds the samples' times, newest
// first. Newest at the right edge when `newestAtRight`, else at the left.
// Fewer than 2 samples give no labels; a plot narrower than 80 pixels gives
// only "now" at the newest edge.
std::vector<TraceTimeLabel> traceTimeLabels(const std::vector<int64_t>& timestampsUs, int leftPx, int plotWidthPx,
                                            bool newestAtRight);

// The range scaled by `factor` (clamped to 10..200 dB) about its centre.
struct TraceRange {
    double minDbm = kTraceDefaultMinDbm;
    double maxDbm = kTraceDefaultMaxDbm;
};
TraceRange traceZoom(TraceRange range, double factor);

// "2.40 GHz", "915.0 MHz", "433.9 kHz" or "50 Hz".
std::string traceFrequencyText(double hz);

}  // namespace QELTQuorvel
