// Pairs the companion's environmental anomalies with the spectrum (RF) alerts
// that arrive from the main program: any two that lie within the correlation
// window of each other are reported once, with a confidence that falls
// linearly with the time between them and a random correlation id.
//
// A pair stays known as reported for as long as both of its records are
// held, however many pairs that is (at most 200 x 200); the list of recent
// correlations kept for inspection is a separate, shorter history. Each
// ingest pairs only the record it brings, so its work is bounded by the
// other side's 200 records whatever the traffic.
//
// The lines the main program's RF alerts make the engine write (one per
// alert taken in, one per pair) go through a PeerMessageLog: a few a second
// one by one, the rest counted ("N correlations with RF alerts from
// QuorvelTovrin not logged one by one"), so a flood of alerts, which may
// make thousands of pairs a second, cannot rotate the log's start away.
#pragma once

#include "quorvel.alert.system.h"
#include "quorvel.ipc.peer.log.h"
#include "quorvel.time.series.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace QELTQuorvel {

// One anomaly raised by the companion's anomaly rules.
struct ParanormalEvent {
    std::string type;  // alert type, e.g. "temperature_anomaly"
    uint8_t severity = 0;
    SensorType sensor_type = SensorType::Temperature;
    double value = 0.0;
    double baseline = 0.0;  // the kind's baseline after the reading
    double delta = 0.0;     // value - baseline
    std::string description;
    int64_t timestamp_us = 0;  // microseconds since the Unix epoch
    double confidence = 0.8;
};

// One pairing of an anomaly with an RF alert.
struct CorrelatedEvent {
    ParanormalEvent paranormal_event;
    AlertEvent rf_alert;
    double time_delta_seconds = 0.0;  // absolute
    double confidence = 0.0;
    std::string correlation_id;  // "xxxx-xxxx-xxxx", lower-case hex
    int64_t timestamp_us = 0;    // when the pairing was made
};

// Every call is safe from any thread; all state sits under one mutex. The
// correlation callback runs on the ingesting thread with that mutex held, so
// it must not call back into the engine.
class CorrelationEngine {
public:
    using CorrelationCallback = std::function<void(const CorrelatedEvent&)>;
    using Clock = std::function<int64_t()>;  // microseconds since the Unix epoch

    static constexpr double kDefaultWindowSeconds = 30.0;
    static constexpr size_t kMaxParanormalEvents = 200;
    static constexpr size_t kMaxRFAlerts = 200;
    // Recent correlations kept for correlations(); not what decides whether
    // a pair was reported.
    static constexpr size_t kMaxCorrelations = 500;
    // Both programs read one system clock and a message takes milliseconds,
    // so a time further than this from the moment of receipt is not the
    // event's time: it is replaced by the time of receipt, so that it can
    // neither sit in the window for ever nor pair with everything.
    static constexpr int64_t kMaxClockSkewUs = 5LL * 60 * 1000000;

    CorrelationEngine();
    ~CorrelationEngine();
    CorrelationEngine(const CorrelationEngine&) = delete;
    CorrelationEngine& operator=(const CorrelationEngine&) = delete;

    void setCorrelationWindow(double seconds);
    void setCorrelationCallback(CorrelationCallback callback);
    // Tests drive time through this; the default reads the system clock.
    void setClock(Clock clock);

    // Store the record, report the pairs it makes that were not reported
    // before, then drop records older than twice the window before now.
    // Blocks only on the engine mutex, for at most one pass over the other
    // side's records (a full pass over both after the window changed).
    void ingestParanormalEvent(ParanormalEvent event);
    void ingestRFAlert(AlertEvent alert);

    // "%04x-%04x-%04x" from three draws of a process-wide MT19937. Any thread.
    std::string generateCorrelationId() const;

    // Copies, for inspection.
    std::deque<ParanormalEvent> paranormalEvents() const;
    std::deque<AlertEvent> rfAlerts() const;
    std::deque<CorrelatedEvent> correlations() const;
    double correlationWindowSeconds() const;
    // Pairs currently remembered as reported; none outlive their records.
    size_t reportedPairCount() const;

    // Any thread, about once a second (the window's status timer): writes
    // the summary of the lines held back in a second that is over, so that a
    // flood that stopped is summed up although no alert follows it.
    void sumUpLog();
    // Any thread: the summary of every line still held back, at once (the
    // link stops, the program ends).
    void sumUpLogAll();

private:
    using TimePair = std::pair<int64_t, int64_t>;

    // All with the mutex held.
    void checkCorrelations();  // every held pair; after a change of window
    void pairRecords(const ParanormalEvent& p, const AlertEvent& r);
    void dropOldestEventIfFull();
    void dropOldestAlertIfFull();
    void pruneOldEvents(int64_t nowUs);
    // Forget the reported pairs of a time no held record of one side has:
    // `own` is that side's set, `mirror` the other's.
    static void forgetTime(std::set<TimePair>& own, std::set<TimePair>& mirror, int64_t timestampUs);
    int64_t nowUs() const;
    // The time to keep for a record received at nowUs.
    static int64_t saneTimestamp(int64_t timestampUs, int64_t nowUs);

    double m_windowSeconds = kDefaultWindowSeconds;
    std::deque<ParanormalEvent> m_paranormalEvents;  // oldest first
    std::deque<AlertEvent> m_rfAlerts;               // oldest first
    std::deque<CorrelatedEvent> m_correlations;      // oldest first
    // Reported pairs by (event time, alert time) and the same by (alert
    // time, event time), so either side's records can be forgotten quickly.
    std::set<TimePair> m_reportedByEvent;
    std::set<TimePair> m_reportedByAlert;
    bool m_rescanAll = false;  // the window changed: check every held pair
    CorrelationCallback m_callback;
    Clock m_clock;
    // Written under m_mutex, so a summary comes in the log where the lines
    // it stands for were left out.
    PeerMessageLog m_log;
    mutable std::mutex m_mutex;
};

// The current system time in microseconds since the Unix epoch.
int64_t systemNowUs();

}  // namespace QELTQuorvel
