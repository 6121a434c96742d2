// Frequency-range anomaly detector over spectrum frames.
#include "quorvel.anomaly.detector.h"

#include <cmath>
#include <exception>
#include <sstream>
#include <utility>

#include "quorvel.frequency.tables.h"
#include "quorvel.logging.engine.h"

namespace QELTQuorvel {

namespace {
const char* const kModule = "anomaly";

// Level below every real reading; a level must beat it to count.
constexpr double kNoLevel = -999.0;

// Defaults for the ranges of the frequency tables.
constexpr double kKnownRangeThresholdDbm = -80.0;
constexpr Severity kKnownRangeSeverity = 1;
// Zero lets checkFrame() report a range on the first frame above its threshold.
constexpr double kKnownRangePersistenceS = 0.0;

constexpr double kMicrosecondsPerSecond = 1000000.0;

// Default stream format: six significant digits, shorter of fixed and exponent.
std::string streamFormat(double value) {
    // 433920000 comes out as "4.3392e+08", -80.0 as "-80".
    std::ostringstream out;
    out << value;
    return out.str();
}

// Fixed notation, six decimals.
std::string fixed6(double value) { return std::to_string(value); }

}  // namespace

// Names are not checked for duplicates. Detection times are kept by name, so ranges that must be
// timed separately need different names.
void AnomalyDetector::registerRange(const WatchedRange& range) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ranges.push_back(range);
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Registered watch range '" + range.name + "' [" + streamFormat(range.start) + " - " +
                    streamFormat(range.end) + " Hz]" + " threshold=" + streamFormat(range.threshold) + " dBm" +
                    " persistence=" + streamFormat(range.persistence) + "s");
}

void AnomalyDetector::registerRange(const std::string& name, double start, double end, double threshold,
                                    Severity severity, double persistence) {
    registerRange(WatchedRange{name, start, end, threshold, severity, persistence});
}

// Does not take m_mutex itself, because registerRange() locks it for each row. Another thread can
// therefore see a partly loaded list, and a second call adds the rows again.
void AnomalyDetector::loadKnownRanges() {
    const auto rows = Frequencies::getAllKnownRanges();
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Loading " + std::to_string(rows.size()) + " known frequency ranges with default thresholds");
    for (const auto& row : rows)
        registerRange(row.name, row.start, row.end, kKnownRangeThresholdDbm, kKnownRangeSeverity,
                      kKnownRangePersistenceS);
    QUORVEL_LOG(LogLevel::INFO, kModule, "Loaded all known frequency ranges into anomaly detector");
}

void AnomalyDetector::removeRange(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto before = m_ranges.size();
    // Removes every range of that name; an unchanged count shows that there was none.
    std::erase_if(m_ranges, [&](const WatchedRange& r) { return r.name == name; });
    if (m_ranges.size() == before) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "Attempted to remove unknown range '" + name + "'");
        return;
    }
    // Otherwise a range registered later under this name would inherit the old start time and
    // could fire before its persistence has passed.
    m_firstDetectionUs.erase(name);
    QUORVEL_LOG(LogLevel::INFO, kModule, "Removed watch range '" + name + "'");
}

void AnomalyDetector::clearRanges() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto removed = m_ranges.size();
    m_ranges.clear();
    m_firstDetectionUs.clear();
    QUORVEL_LOG(LogLevel::INFO, kModule, "Cleared all " + std::to_string(removed) + " watched ranges");
}

void AnomalyDetector::setCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
    QUORVEL_LOG(LogLevel::INFO, kModule, "Anomaly event callback registered");
}

std::vector<WatchedRange> AnomalyDetector::getRegisteredRanges() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ranges;
}

// Looks for the strongest level above the threshold in each range, first among the peaks, then in
// the bins, and keeps the start of each detection between calls. Frames are expected in time
// order, since persistence is measured from their timestamps.
std::vector<AnomalyEvent> AnomalyDetector::checkFrame(const SpectrumFrame& frame) {
    std::vector<AnomalyEvent> events;
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t binCount = frame.bin_count;
        // Leaves the detection times as they are, so an empty frame does not break a running
        // detection.
        if (binCount == 0 || frame.power_db.empty() || m_ranges.empty()) return events;

        const double frameStart = frame.start_freq_hz;
        const double binWidth = (frame.stop_freq_hz - frameStart) / double(binCount);
        const double lastIndex = double(binCount - 1);
        const size_t levelCount = frame.power_db.size();

        for (const auto& range : m_ranges) {
            double bestLevel = kNoLevel;
            double bestFrequency = 0.0;
            bool exceeded = false;

            for (const auto& peak : frame.peaks) {
                // Written as a negation so that a peak whose frequency is not a number is skipped.
                if (!(peak.frequency_hz >= range.start && peak.frequency_hz <= range.end)) continue;
                // A level equal to the threshold does not count.
                if (peak.power_db > range.threshold && peak.power_db > bestLevel) {
                    bestLevel = peak.power_db;
                    bestFrequency = peak.frequency_hz;
                    exceeded = true;
                }
            }

            // Bin window in floating point first, so edges far outside the
            // frame (or not numbers at all) never reach an integer index.
            bool haveWindow = true;
            // These cover the whole frame and stay in force when the bin width is not positive.
            double first = 0.0;
            double last = lastIndex;
            if (binWidth > 0.0) {
                // A frame from 100 to 102 MHz with 4 bins has bins of 500000 Hz. A range of 100.6
                // to 101.2 MHz then gives floor(1.2) = 1 and floor(2.4) = 2. Bins that overlap the
                // range only partly are included.
                first = range.start <= frameStart ? 0.0 : std::floor((range.start - frameStart) / binWidth);
                last = std::floor((range.end - frameStart) / binWidth);
                // A negative last means that the range lies below the frame, a first past
                // lastIndex that it lies above. The negated tests also turn away values that are
                // not numbers.
                if (!(last >= 0.0) || !(first <= lastIndex)) haveWindow = false;
                if (last > lastIndex) last = lastIndex;
            }
            if (haveWindow) {
                const size_t from = size_t(first);
                const size_t to = size_t(last);
                // power_db may hold fewer levels than bin_count says, hence the second bound.
                for (size_t i = from; i <= to && i < levelCount; ++i) {
                    const double level = frame.power_db[i];
                    // bestLevel carries over from the peaks, so on a tie the peak's own frequency
                    // is kept rather than a bin centre.
                    if (level > range.threshold && level > bestLevel) {
                        bestLevel = level;
                        // Reports the bin's centre: bin 1 of 500000 Hz bins from 100 MHz gives
                        // 100.75 MHz.
                        bestFrequency = frameStart + (double(i) + 0.5) * binWidth;
                        exceeded = true;
                    }
                }
            }

            const auto state = m_firstDetectionUs.find(range.name);
            if (exceeded) {
                int64_t firstDetectionUs = frame.timestamp_us;
                if (state == m_firstDetectionUs.end()) {
                    m_firstDetectionUs.emplace(range.name, frame.timestamp_us);
                    QUORVEL_LOG(LogLevel::DEBUG, kModule,
                                "First detection in range '" + range.name + "' at " + fixed6(bestFrequency) +
                                    " Hz" + " (" + fixed6(bestLevel) + " dBm)");
                } else {
                    firstDetectionUs = state->second;
                }
                // From 1000000 to 3500000 us is 2.5 s: enough for a persistence of 2, not for 3.
                const double exceededS =
                    (double(frame.timestamp_us) - double(firstDetectionUs)) / kMicrosecondsPerSecond;
                // Once reached, the range fires again on each further frame that stays above the
                // threshold.
                if (range.persistence <= 0.0 || exceededS >= range.persistence) {
                    events.push_back(AnomalyEvent{range.name, bestFrequency, bestLevel, range.threshold,
                                                  range.severity, frame.timestamp_us, firstDetectionUs});
                    QUORVEL_LOG(LogLevel::DEBUG, kModule,
                                "Anomaly fired: '" + range.name + "' freq=" + fixed6(bestFrequency) + " Hz" +
                                    " amp=" + fixed6(bestLevel) + " dBm" + " (threshold=" +
                                    fixed6(range.threshold) + " dBm)");
                }
            } else if (state != m_firstDetectionUs.end()) {
                QUORVEL_LOG(LogLevel::DEBUG, kModule, "Anomaly cleared in range '" + range.name + "'");
                // One frame without a level above the threshold ends the detection; the next
                // detection starts its time from zero.
                m_firstDetectionUs.erase(state);
            }
        }
        // Copied under the lock because setCallback() may replace m_callback while the events are
        // delivered.
        if (!events.empty()) callback = m_callback;
    }

    // Outside the lock: a callback may call back into the detector, and one
    // that throws loses neither the other events nor the returned list.
    if (callback) {
        for (const auto& event : events) {
            try {
                callback(event);
            } catch (const std::exception& e) {
                QUORVEL_LOG(LogLevel::ERROR, kModule,
                            "Anomaly event callback threw for range '" + event.range_name + "': " + e.what());
            } catch (...) {
                QUORVEL_LOG(LogLevel::ERROR, kModule,
                            "Anomaly event callback threw for range '" + event.range_name + "'");
            }
        }
    }
    return events;
}

}  // namespace QELTQuorvel
