// Time pairing of environmental anomalies with RF alerts.
#include "ravlix.correlation.engine.h"

#include "quorvel.logging.engine.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <locale>
#include <sstream>
#include <vector>

namespace QELTQuorvel {

namespace {

constexpr char kModule[] = "correlation";

// The kinds of line the engine's log bounds, as correlationLogKinds lists them.
enum CorrelationLogKind : size_t {
    kRFAlertsIngested,
    kRFAlertTimesReplaced,
    kCorrelations,
};

std::vector<PeerMessageLog::Kind> correlationLogKinds() {
    // The enumerators index this vector, so kCorrelations has to stay the last of them: its value
    // 2 gives 3 slots.
    std::vector<PeerMessageLog::Kind> kinds(kCorrelations + 1);
    kinds[kRFAlertsIngested] = {LogLevel::INFO, "RF alerts ingested"};
    kinds[kRFAlertTimesReplaced] = {LogLevel::DEBUG, "RF alert times replaced"};
    kinds[kCorrelations] = {LogLevel::ERROR, "correlations with RF alerts"};
    return kinds;
}

// Default ostream form: at most six significant digits, no trailing zeros.
std::string streamNumber(double value) {
    std::ostringstream out;
    // Keeps the decimal point a point whatever the global locale is; 0.123456789 comes out as
    // 0.123457.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Drops the oldest record when there are more than `limit`; returns its time
// when no record left holds the same time.
template <class Record>
std::optional<int64_t> dropOldestIfOver(std::deque<Record>& records, size_t limit) {
    // Dropping one record is enough, as this runs after each single insertion.
    if (records.size() <= limit) return std::nullopt;
    const int64_t gone = records.front().timestamp_us;
    records.pop_front();
    // Reported pairs are remembered by time alone, so that memory must stay while another record
    // shares the time. Records lie in order of arrival, not of time, hence the full search.
    for (const Record& r : records)
        if (r.timestamp_us == gone) return std::nullopt;
    return gone;
}

// One generator for the process, seeded once from the platform's random
// device; its own lock lets several engines (and tests) share it.
std::mutex g_rngMutex;
// The caller must hold g_rngMutex for as long as it uses the generator.
std::mt19937& correlationRng() {
    static std::mt19937 rng{std::random_device{}()};
    return rng;
}

}  // namespace

// Microseconds since the system clock's epoch. Record times are compared with this value, so they
// must use the same epoch and unit.
int64_t systemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CorrelationEngine::CorrelationEngine() : m_log(kModule, "QuorvelTovrin", correlationLogKinds()) {
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Correlation engine initializing with " + std::to_string(m_windowSeconds) + "s correlation window");
}

CorrelationEngine::~CorrelationEngine() {
    m_log.sumUpAll();
    QUORVEL_LOG(LogLevel::INFO, kModule, "Correlation engine shutting down");
}

// Pairs nothing itself and withdraws nothing already reported. Widening the window cannot bring
// back records that were pruned under the narrower one.
void CorrelationEngine::setCorrelationWindow(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windowSeconds = seconds;
    // Pairs of held records that the new window takes in are found at the
    // next ingest.
    m_rescanAll = true;
    QUORVEL_LOG(LogLevel::INFO, kModule, "Correlation window set to " + std::to_string(seconds) + " seconds");
}

// The callback runs inside an ingest call with m_mutex held, so it must not call engine methods
// that take this lock, and a slow callback holds up every other user of the engine.
void CorrelationEngine::setCorrelationCallback(CorrelationCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

// The clock is called with m_mutex held, so it must not call back into the engine's locking
// methods. An empty one restores the system clock.
void CorrelationEngine::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

// Reads m_clock without locking; callers already hold m_mutex.
int64_t CorrelationEngine::nowUs() const { return m_clock ? m_clock() : systemNowUs(); }

// Replaces a time that is zero, negative or too far from the clock in either direction by the
// current time. A skew of exactly kMaxClockSkewUs is still accepted.
int64_t CorrelationEngine::saneTimestamp(int64_t timestampUs, int64_t nowUs) {
    if (timestampUs <= 0) return nowUs;
    const int64_t skew = timestampUs > nowUs ? timestampUs - nowUs : nowUs - timestampUs;
    return skew > kMaxClockSkewUs ? nowUs : timestampUs;
}

void CorrelationEngine::ingestParanormalEvent(ParanormalEvent event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Ingested paranormal event: " + event.type + " (severity=" + std::to_string(event.severity) + ")");
    const int64_t now = nowUs();
    // Must precede the insertion, because pairing, pruning and the memory of reported pairs all
    // work on the corrected time.
    event.timestamp_us = saneTimestamp(event.timestamp_us, now);
    m_paranormalEvents.push_back(std::move(event));
    // Makes room before pairing, so the dropped record takes no part in it. The new event is at
    // the back and the drop is at the front.
    dropOldestEventIfFull();
    if (m_rescanAll) {
        checkCorrelations();
    } else {
        // Only the new event can make a pair not yet reported.
        const ParanormalEvent& fresh = m_paranormalEvents.back();
        for (const AlertEvent& r : m_rfAlerts) pairRecords(fresh, r);
    }
    // Comes after pairing, so an event already older than the cutoff still gets one chance to
    // match the alerts held.
    pruneOldEvents(now);
}

// Mirrors ingestParanormalEvent with the roles swapped, except that its lines go through the
// bounded log and a replaced time is logged.
void CorrelationEngine::ingestRFAlert(AlertEvent alert) {
    std::lock_guard<std::mutex> lock(m_mutex);
    QUORVEL_LOG_PEER(m_log, kRFAlertsIngested,
                     "Ingested RF alert: " + alert.alert_type + " from " + alert.source_app + " at " +
                         std::to_string(alert.frequency_hz) + " Hz");
    const int64_t now = nowUs();
    const int64_t sane = saneTimestamp(alert.timestamp_us, now);
    if (sane != alert.timestamp_us) {
        QUORVEL_LOG_PEER(m_log, kRFAlertTimesReplaced,
                         "RF alert time " + std::to_string(alert.timestamp_us) + " replaced by its time of receipt");
        alert.timestamp_us = sane;
    }
    m_rfAlerts.push_back(std::move(alert));
    dropOldestAlertIfFull();
    if (m_rescanAll) {
        checkCorrelations();
    } else {
        // Taken after the drop at the front, which leaves references to the other deque elements
        // valid.
        const AlertEvent& fresh = m_rfAlerts.back();
        for (const ParanormalEvent& p : m_paranormalEvents) pairRecords(p, fresh);
    }
    pruneOldEvents(now);
}

// Compares every held event with every held alert, needed only after the window changed. Pairs
// reported earlier are passed over in pairRecords, so a rescan does not repeat them.
void CorrelationEngine::checkCorrelations() {
    m_rescanAll = false;
    for (const ParanormalEvent& p : m_paranormalEvents)
        for (const AlertEvent& r : m_rfAlerts) pairRecords(p, r);
}

// Reports one pair if it lies within the window and is new. The caller holds m_mutex.
void CorrelationEngine::pairRecords(const ParanormalEvent& p, const AlertEvent& r) {
    const auto windowUs = static_cast<int64_t>(m_windowSeconds * 1000000.0);
    const int64_t dt = std::llabs(p.timestamp_us - r.timestamp_us);
    // The limit is inclusive: a pair exactly one window apart is reported, with a confidence of 0.
    if (dt > windowUs) return;
    // The insertion doubles as the test for a known pair. Keys are times only, so two events with
    // the same time count as one against a given alert.
    if (!m_reportedByEvent.emplace(p.timestamp_us, r.timestamp_us).second) return;  // reported before
    // The same pair with its halves swapped, so it can also be found by alert time. Both sets must
    // always change together.
    m_reportedByAlert.emplace(r.timestamp_us, p.timestamp_us);

    CorrelatedEvent event;
    event.paranormal_event = p;
    event.rf_alert = r;
    event.time_delta_seconds = static_cast<double>(dt) / 1000000.0;
    // Falls in a straight line with distance: with a 10 s window, a gap of 4 s and an event
    // confidence of 0.5, the result is 0.5 * (1 - 0.4) = 0.3.
    event.confidence = p.confidence * (1.0 - event.time_delta_seconds / m_windowSeconds);
    event.correlation_id = generateCorrelationId();
    event.timestamp_us = nowUs();
    m_correlations.push_back(event);
    // Only the stored history is bounded here; the callback below still receives every new pair.
    if (m_correlations.size() > kMaxCorrelations) m_correlations.pop_front();

    QUORVEL_LOG_PEER(m_log, kCorrelations,
                     "CRITICAL CORRELATION: Environmental " + p.type + " + RF " + r.alert_type + " within " +
                         streamNumber(event.time_delta_seconds) + "s (confidence=" + streamNumber(event.confidence) +
                         ", id=" + event.correlation_id + ")");
    if (m_callback) {
        // An exception must not escape, or the remaining pairs and the pruning of this ingest
        // would be skipped.
        try {
            m_callback(event);
        } catch (const std::exception& e) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Correlation callback threw: ") + e.what());
        } catch (...) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "Correlation callback threw an unknown exception");
        }
    }
}

void CorrelationEngine::dropOldestEventIfFull() {
    if (const auto gone = dropOldestIfOver(m_paranormalEvents, kMaxParanormalEvents))
        forgetTime(m_reportedByEvent, m_reportedByAlert, *gone);
}

void CorrelationEngine::dropOldestAlertIfFull() {
    if (const auto gone = dropOldestIfOver(m_rfAlerts, kMaxRFAlerts))
        forgetTime(m_reportedByAlert, m_reportedByEvent, *gone);
}

// Removes every pair of one time from both sets. With own holding (100, 7) and (100, 9), the
// mirror loses (7, 100) and (9, 100). The time is passed by value because callers hand in a key of
// the very set being erased from.
void CorrelationEngine::forgetTime(std::set<TimePair>& own, std::set<TimePair>& mirror, int64_t timestampUs) {
    // Pairs sort by first half, then second, so the smallest possible second half leads to the
    // first pair of this time.
    auto first = own.lower_bound({timestampUs, std::numeric_limits<int64_t>::min()});
    auto last = first;
    for (; last != own.end() && last->first == timestampUs; ++last) mirror.erase({last->second, last->first});
    own.erase(first, last);
}

// Measured against the clock, not against the record just ingested: a record
// stamped far ahead would otherwise empty the window at once. What goes,
// goes from both sides' memory of reported pairs as well.
void CorrelationEngine::pruneOldEvents(int64_t nowUs) {
    // Records live for two windows: with a 10 s window and the clock at 100 s, those before 80 s
    // go.
    const int64_t cutoff = nowUs - static_cast<int64_t>(2.0 * m_windowSeconds * 1000000.0);
    std::erase_if(m_paranormalEvents, [cutoff](const ParanormalEvent& e) { return e.timestamp_us < cutoff; });
    std::erase_if(m_rfAlerts, [cutoff](const AlertEvent& a) { return a.timestamp_us < cutoff; });
    // The set is sorted, so the oldest time is at the front, and each pass removes it, which ends
    // the loop.
    while (!m_reportedByEvent.empty() && m_reportedByEvent.begin()->first < cutoff)
        forgetTime(m_reportedByEvent, m_reportedByAlert, m_reportedByEvent.begin()->first);
    // Needed as well, since a pair may have only one old half: with the cutoff at 80 s, an event
    // at 81 s paired with an alert at 79 s survives the first loop.
    while (!m_reportedByAlert.empty() && m_reportedByAlert.begin()->first < cutoff)
        forgetTime(m_reportedByAlert, m_reportedByEvent, m_reportedByAlert.begin()->first);
}

// Three random 16-bit groups, such as 00a1-f3c2-0b7e: 14 characters and the terminator fit the
// 16-byte buffer. Uniqueness is likely but not checked.
std::string CorrelationEngine::generateCorrelationId() const {
    std::lock_guard<std::mutex> lock(g_rngMutex);
    auto& rng = correlationRng();
    const unsigned a = rng() & 0xffffu;
    const unsigned b = rng() & 0xffffu;
    const unsigned c = rng() & 0xffffu;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04x-%04x-%04x", a, b, c);
    return buffer;
}

// Returns a copy made under the lock, so the caller can walk it while other threads ingest.
std::deque<ParanormalEvent> CorrelationEngine::paranormalEvents() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paranormalEvents;
}

std::deque<AlertEvent> CorrelationEngine::rfAlerts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rfAlerts;
}

std::deque<CorrelatedEvent> CorrelationEngine::correlations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_correlations;
}

double CorrelationEngine::correlationWindowSeconds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windowSeconds;
}

size_t CorrelationEngine::reportedPairCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One set is enough to count, since the other holds the same pairs reversed.
    return m_reportedByEvent.size();
}

// Takes the engine's lock because the ingest methods write to the same log under it.
void CorrelationEngine::sumUpLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.sumUp();
}

void CorrelationEngine::sumUpLogAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.sumUpAll();
}

}  // namespace QELTQuorvel
