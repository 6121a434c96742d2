// Anomaly timeline geometry.
#include "tovrin.paranormal.timeline.model.h"

namespace QELTQuorvel {

namespace {
// Lanes start below the header row and leave room for the axis captions.
constexpr int kTopY = 40;
constexpr int kLeftX = 60;
constexpr int kRightMargin = 20;
// The 40 px above the lanes (kTopY) plus 20 px under them.
constexpr int kVerticalReserve = 60;
// Equal times would divide by zero; the range is never drawn shorter.
constexpr double kMinSpanS = 1.0;
}  // namespace

const std::array<TimelineLane, kTimelineLaneCount>& timelineLanes() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The position in the array is the lane number an event carries.
    static const std::array<TimelineLane, kTimelineLaneCount> lanes{{
        {"EMF", QColor("#4caf50")},
        {"EF", QColor("#00bcd4")},
        {"RF", QColor("#9c27b0")},
        {"AUDIO", QColor("#ff1744")},
        {"VIB", QColor("#ffc107")},
        {"TEMP", QColor("#29b6f6")},
        {"VIS", QColor("#e040fb")},
        {"REM", QColor("#ff9800")},
        {"OVL", QColor("#00ff88")},
    }};
    return lanes;
}

QString timelineEmptyText() {
    return QStringLiteral(
        "Anomaly Timeline — events from all sensors appear here\n"
        "Coincidences flagged when 3+ sensors trigger within 2 seconds");
}

TimelineLayout layoutTimeline(const std::deque<TimelineEvent>& events, int w, int h) {
    TimelineLayout out;
    if (events.empty()) return out;
    out.empty = false;
    // Integer division: h = 400 gives lanes of 37 px with a half of 18, and the 7 px left over
    // stay unused at the bottom.
    out.laneHeight = (h - kVerticalReserve) / kTimelineLaneCount;
    out.laneHalf = (h - kVerticalReserve) / (2 * kTimelineLaneCount);
    for (int i = 0; i < kTimelineLaneCount; ++i) out.laneTops.push_back(kTopY + i * out.laneHeight);
    if (events.size() < 2) return out;

    const double t0 = events.front().time;
    double span = events.back().time - t0;
    // Two events 0.5 s apart are spread over 1 s, so the later one lands mid-plot.
    if (!(span >= kMinSpanS)) span = kMinSpanS;  // also catches a NaN time
    out.spanS = span;
    const int plotW = w - kLeftX - kRightMargin;
    for (const TimelineEvent& e : events) {
        // A skipped event still counts in the range and in the status text's total, as both come
        // from the whole list.
        if (e.lane < 0 || e.lane >= kTimelineLaneCount) continue;
        // At w = 880 the plot is 800 px wide. An event 2.5 s into a 10 s span gets x = 200 and is
        // drawn at 260.
        const int x = static_cast<int>((e.time - t0) / span * plotW);
        TimelineDot dot;
        dot.lane = e.lane;
        dot.centre = QPoint(x + kLeftX, e.lane * out.laneHeight + out.laneHalf + kTopY);
        dot.radius = e.coincidence ? 6 : 3;
        dot.coincidence = e.coincidence;
        out.dots.push_back(dot);
    }
    out.leftCaption = QStringLiteral("T-%1s").arg(span, 0, 'f', 0);
    out.statusText = QStringLiteral("Events: %1 | Window: %2s").arg(events.size()).arg(span, 0, 'f', 0);
    return out;
}

}  // namespace QELTQuorvel
