// The geometry of the anomaly timeline without a widget: the nine sensor
// lanes, where each event's dot, ring and line go, the axis captions and the
// status text, all in integer pixels. Pure functions; any thread.
#pragma once

#include <QColor>
#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace QELTQuorvel {

struct TimelineEvent {
    int32_t lane = 0;          // sensor lane 0..8 (timelineLanes())
    double time = 0.0;         // seconds; only differences between events count
    double value = 0.0;        // not read by the timeline
    QString text;              // not read by the timeline
    bool coincidence = false;  // part of a multi-sensor coincidence
};

struct TimelineLane {
    const char* name;
    QColor colour;
};

constexpr int kTimelineLaneCount = 9;
// EMF, EF, RF, AUDIO, VIB, TEMP, VIS, REM, OVL, top to bottom.
const std::array<TimelineLane, kTimelineLaneCount>& timelineLanes();

struct TimelineDot {
    int32_t lane = 0;
    QPoint centre;
    int radius = 3;
    bool coincidence = false;  // also a 20 px ring and a dashed line through all lanes
};

struct TimelineLayout {
    bool empty = true;           // nothing but the empty-state message
    int laneHeight = 0;          // H = (h − 60) / 9
    int laneHalf = 0;            // D = (h − 60) / 18
    std::vector<int> laneTops;   // y of each lane's separator line
    std::vector<TimelineDot> dots;
    std::optional<double> spanS;  // set with two events or more: captions and status drawn
    QString leftCaption;          // "T-%1s"
    QString statusText;           // "Events: %1 | Window: %2s"
};

// Layout of `events` (oldest first; the first and last entries define the
// range) in a w × h widget. Events outside lanes 0..8 are skipped.
TimelineLayout layoutTimeline(const std::deque<TimelineEvent>& events, int w, int h);

// The message shown while there are no events.
QString timelineEmptyText();

}  // namespace QELTQuorvel
