// Watches named frequency ranges in successive spectrum frames and reports
// an event when a range stays above its threshold for its persistence time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel.signal.processing.h"

namespace QELTQuorvel {

// Alert severity, 0 to 3, as the alert system carries it.
using Severity = uint8_t;

struct WatchedRange {
    std::string name;          // identity; key of the detection state
    double start = 0.0;        // Hz
    double end = 0.0;          // Hz
    double threshold = 0.0;    // compared with the frame's levels as they are
    Severity severity = 0;     // copied into each event
    double persistence = 0.0;  // seconds exceeded before reporting; <= 0 reports at once
};

struct AnomalyEvent {
    std::string range_name;
    double frequency_hz = 0.0;     // of the strongest level found in the range
    double amplitude = 0.0;        // that level
    double threshold = 0.0;
    Severity severity = 0;
    int64_t frame_time_us = 0;       // timestamp of the frame that raised the event
    int64_t first_detection_us = 0;  // first frame of the current exceedance
};

// Every call may come from any thread; one lock serialises them and none
// blocks beyond it. Nothing fails apart from memory exhaustion.
class AnomalyDetector {
public:
    using Callback = std::function<void(const AnomalyEvent&)>;

    AnomalyDetector() = default;
    AnomalyDetector(const AnomalyDetector&) = delete;
    AnomalyDetector& operator=(const AnomalyDetector&) = delete;

    // Appends a copy; names are not checked for duplicates.
    void registerRange(const WatchedRange& range);
    void registerRange(const std::string& name, double start, double end, double threshold, Severity severity,
                       double persistence);
    // Registers every named frequency range with threshold -80, severity 1
    // and persistence 0, one registration at a time.
    void loadKnownRanges();
    // Removes every range of that name and its detection state.
    void removeRange(const std::string& name);
    void clearRanges();
    // An empty callable removes the callback.
    void setCallback(Callback callback);
    std::vector<WatchedRange> getRegisteredRanges() const;

    // Evaluates every range against the frame and returns the events raised,
    // in range order. The callback then receives each event on the calling
    // thread, after the detector's lock is released (so it may call back into
    // the detector); an exception from it is caught and logged.
    std::vector<AnomalyEvent> checkFrame(const SpectrumFrame& frame);

private:
    std::vector<WatchedRange> m_ranges;
    std::unordered_map<std::string, int64_t> m_firstDetectionUs;
    Callback m_callback;
    mutable std::mutex m_mutex;
};

}  // namespace QELTQuorvel
