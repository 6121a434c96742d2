// Time pairing of environmental anomalies with RF alerts.
#include "ravlix.correlation.engine.h"

#include "quorvel.logging.engine.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <locale>
#include <sstream>

namespace QELTQuorvel {

namespace {

constexpr char kModule[] = "correlation";

// Default ostream form: at most six significant digits, no trailing zeros.
std::string streamNumber(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// One generator for the process, seeded once from the platform's random
// device; its own lock lets several engines (and tests) share it.
std::mutex g_rngMutex;
std::mt19937& correlationRng() {
    static std::mt19937 rng{std::random_device{}()};
    return rng;
}

}  // namespace

int64_t systemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CorrelationEngine::CorrelationEngine() {
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Correlation engine initializing with " + std::to_string(m_windowSeconds) + "s correlation window");
}

CorrelationEngine::~CorrelationEngine() { QUORVEL_LOG(LogLevel::INFO, kModule, "Correlation engine shutting down"); }

void CorrelationEngine::setCorrelationWindow(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windowSeconds = seconds;
    QUORVEL_LOG(LogLevel::INFO, kModule, "Correlation window set to " + std::to_string(seconds) + " seconds");
}

void CorrelationEngine::setCorrelationCallback(CorrelationCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

void CorrelationEngine::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

int64_t CorrelationEngine::nowUs() const { return m_clock ? m_clock() : systemNowUs(); }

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
    event.timestamp_us = saneTimestamp(event.timestamp_us, now);
    m_paranormalEvents.push_back(std::move(event));
    if (m_paranormalEvents.size() > kMaxParanormalEvents) m_paranormalEvents.pop_front();
    checkCorrelations();
    pruneOldEvents(now);
}

void CorrelationEngine::ingestRFAlert(AlertEvent alert) {
    std::lock_guard<std::mutex> lock(m_mutex);
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Ingested RF alert: " + alert.alert_type + " from " + alert.source_app + " at " +
                    std::to_string(alert.frequency_hz) + " Hz");
    const int64_t now = nowUs();
    const int64_t sane = saneTimestamp(alert.timestamp_us, now);
    if (sane != alert.timestamp_us) {
        QUORVEL_LOG(LogLevel::DEBUG, kModule,
                    "RF alert time " + std::to_string(alert.timestamp_us) + " replaced by its time of receipt");
        alert.timestamp_us = sane;
    }
    m_rfAlerts.push_back(std::move(alert));
    if (m_rfAlerts.size() > kMaxRFAlerts) m_rfAlerts.pop_front();
    checkCorrelations();
    pruneOldEvents(now);
}

void CorrelationEngine::checkCorrelations() {
    if (m_paranormalEvents.empty() || m_rfAlerts.empty()) return;
    const auto windowUs = static_cast<int64_t>(m_windowSeconds * 1000000.0);
    for (const ParanormalEvent& p : m_paranormalEvents) {
        for (const AlertEvent& r : m_rfAlerts) {
            const int64_t dt = std::llabs(p.timestamp_us - r.timestamp_us);
            if (dt > windowUs) continue;
            bool reported = false;
            for (const CorrelatedEvent& c : m_correlations) {
                if (c.paranormal_event.timestamp_us == p.timestamp_us && c.rf_alert.timestamp_us == r.timestamp_us) {
                    reported = true;
                    break;
                }
            }
            if (reported) continue;

            CorrelatedEvent event;
            event.paranormal_event = p;
            event.rf_alert = r;
            event.time_delta_seconds = static_cast<double>(dt) / 1000000.0;
            event.confidence = p.confidence * (1.0 - event.time_delta_seconds / m_windowSeconds);
            event.correlation_id = generateCorrelationId();
            event.timestamp_us = nowUs();
            m_correlations.push_back(event);
            if (m_correlations.size() > kMaxCorrelations) m_correlations.pop_front();

            QUORVEL_LOG(LogLevel::ERROR, kModule,
                        "CRITICAL CORRELATION: Environmental " + p.type + " + RF " + r.alert_type + " within " +
                            streamNumber(event.time_delta_seconds) + "s (confidence=" +
                            streamNumber(event.confidence) + ", id=" + event.correlation_id + ")");
            if (m_callback) {
                try {
                    m_callback(event);
                } catch (const std::exception& e) {
                    QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Correlation callback threw: ") + e.what());
                } catch (...) {
                    QUORVEL_LOG(LogLevel::ERROR, kModule, "Correlation callback threw an unknown exception");
                }
            }
        }
    }
}

// Measured against the clock, not against the record just ingested: a record
// stamped far ahead would otherwise empty the window at once.
void CorrelationEngine::pruneOldEvents(int64_t nowUs) {
    const int64_t cutoff = nowUs - static_cast<int64_t>(2.0 * m_windowSeconds * 1000000.0);
    std::erase_if(m_paranormalEvents, [cutoff](const ParanormalEvent& e) { return e.timestamp_us < cutoff; });
    std::erase_if(m_rfAlerts, [cutoff](const AlertEvent& a) { return a.timestamp_us < cutoff; });
}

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

}  // namespace QELTQuorvel
