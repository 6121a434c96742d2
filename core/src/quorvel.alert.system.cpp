// The alert register: numbering, de-duplication by type, bounded history,
// the alert_events row, the severity-levelled log line and the callbacks.
#include "quorvel.alert.system.h"

#include "quorvel.alert.store.h"
#include "quorvel.logging.engine.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <random>

#define QUORVEL_LOG_MODULE "alert"

namespace QELTQuorvel {

namespace {

// An empty table has no MAX, so COALESCE makes the first id 1.
constexpr const char* kNextStoredId = "SELECT COALESCE(MAX(id),0)+1 FROM alert_events";

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "5.000000", whatever the process locale.
std::string sixDecimals(double value) {
    // Enough for the largest double: 309 digits, a sign, the point and six decimals make 317
    // characters.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buf, end) : std::string("0.000000");
}

}  // namespace

AlertSystem& AlertSystem::instance() {
    static AlertSystem system;
    return system;
}

AlertSystem::AlertSystem() : m_store(std::make_unique<AlertStore>()) {
    QUORVEL_LOG_INFO("Alert system initialized with " + sixDecimals(m_windowSeconds) + "s dedup window");
}

AlertSystem::~AlertSystem() { shutdown(); }

// The age is measured from the last accepted alert of the same type. With a 5 s window, 4.9 s
// later is a duplicate and exactly 5 s later is not; a timestamp before the last one gives a
// negative age and counts as a duplicate.
bool AlertSystem::isDuplicateLocked(const AlertEvent& event) const {
    const auto it = m_lastFiredUs.find(event.alert_type);
    if (it == m_lastFiredUs.end()) return false;
    const double elapsedSeconds = static_cast<double>(event.timestamp_us - it->second) / 1'000'000.0;
    return elapsedSeconds < m_windowSeconds;
}

// Only asks; nothing is recorded. Unlike fireAlert(), it does not replace a zero timestamp, so the
// caller sets one.
bool AlertSystem::isDuplicate(const AlertEvent& event) {
    std::lock_guard<std::mutex> lock(m_alertMutex);
    return isDuplicateLocked(event);
}

// Raises the id counter past the ids already in the table. m_firstFreeId above 0 marks the table
// as read, so the query succeeds once per bound backend. Needs m_alertMutex.
void AlertSystem::seedIdsLocked() {
    if (m_firstFreeId > 0 || !m_backend || !m_backend->isConnected()) return;
    const auto result = m_backend->query(kNextStoredId, {});
    if (!result.success || result.value.rows.empty() || result.value.rows.front().empty()) {
        // Stays unseeded: the next alert tries again, so no stored id is reused.
        QUORVEL_LOG_ERROR("Failed to read the highest stored alert id: " +
                              (result.success ? std::string("no row") : result.error));
        return;
    }
    const std::string& text = result.value.rows.front().front().second;
    const int64_t next = std::max<int64_t>(1, std::strtoll(text.c_str(), nullptr, 10));
    int64_t current = m_nextId.load();
    // fireAlert() takes ids without the mutex, so the counter may move meanwhile. A failed
    // exchange reloads current, and the loop ends once the counter is at or past next; it is not
    // lowered.
    while (current < next && !m_nextId.compare_exchange_weak(current, next)) {
    }
    m_firstFreeId = next;
}

// Numbers the alert, then under m_alertMutex checks, records and queues it, and finally logs it
// and runs the callbacks with the mutex released. Returns the final id, or -1 for a duplicate.
int64_t AlertSystem::fireAlert(AlertEvent event) {
    event.id = m_nextId.fetch_add(1);
    if (event.timestamp_us == 0) event.timestamp_us = nowUs();

    {
        std::lock_guard<std::mutex> lock(m_alertMutex);
        if (isDuplicateLocked(event)) {
            QUORVEL_LOG_DEBUG("Deduplicated alert type '" + event.alert_type + "' within " +
                                  sixDecimals(m_windowSeconds) + "s window");
            // The id taken above stays unused, so ids can have gaps. The last-fired time is left
            // alone, so a steady stream of one type still gets through once per window.
            return -1;
        }
        const bool stored = m_backend && m_backend->isConnected();
        if (stored) {
            // Ids taken before the table was read (a back end that connected
            // after it was bound, or an alert racing the binding) may
            // already be stored: take a fresh one past them.
            seedIdsLocked();
            // If the table ends at 41, m_firstFreeId is 42; an event that had drawn 1 now draws 42
            // or a later number.
            if (event.id < m_firstFreeId) event.id = m_nextId.fetch_add(1);
        }
        m_lastFiredUs[event.alert_type] = event.timestamp_us;
        m_history.push_back(event);
        if (m_history.size() > kMaxHistory) m_history.pop_front();

        // Queued before m_alertMutex is released, so that acknowledge() cannot place its UPDATE
        // ahead of this INSERT.
        if (stored) m_store->storeAlert(m_backend, event);
    }

    // Severity indexes the table: 0 logs as INFO, 3 as FATAL. Higher values write no line but
    // still reach the callbacks.
    if (event.severity <= 3) {
        static constexpr LogLevel kLevels[] = {LogLevel::INFO, LogLevel::WARN, LogLevel::ERROR, LogLevel::FATAL};
        QUORVEL_LOG(kLevels[event.severity], QUORVEL_LOG_MODULE,
                    "Alert #" + std::to_string(event.id) + " [" + event.alert_type + "] " + event.description);
    }

    std::vector<std::pair<uint64_t, AlertCallback>> callbacks;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        // The copy lets a callback add or remove callbacks without a deadlock. One removed
        // meanwhile may still be called for this alert.
        callbacks = m_callbacks;
    }
    for (const auto& entry : callbacks) {
        const AlertCallback& callback = entry.second;
        try {
            callback(event);
        } catch (const std::exception& e) {
            QUORVEL_LOG_ERROR("Callback exception for alert #" + std::to_string(event.id) + ": " +
                              std::string(e.what()));
        } catch (...) {
            QUORVEL_LOG_ERROR("Unknown callback exception for alert #" + std::to_string(event.id));
        }
    }
    return event.id;
}

// Works from the history alone: an id that has left it, or was never fired, is only warned about,
// and its row is not updated.
void AlertSystem::acknowledge(int64_t id) {
    std::lock_guard<std::mutex> lock(m_alertMutex);
    auto it = std::find_if(m_history.begin(), m_history.end(), [id](const AlertEvent& e) { return e.id == id; });
    if (it == m_history.end()) {
        QUORVEL_LOG_WARN("Attempted to acknowledge unknown alert #" + std::to_string(id));
        return;
    }
    it->acknowledged = true;
    QUORVEL_LOG_INFO("Acknowledged alert #" + std::to_string(id) + " [" + it->alert_type + "]");
    if (m_backend && m_backend->isConnected()) m_store->storeAcknowledgement(m_backend, id);
}

std::vector<AlertEvent> AlertSystem::getActive() {
    std::lock_guard<std::mutex> lock(m_alertMutex);
    std::vector<AlertEvent> out;
    for (const AlertEvent& e : m_history)
        if (!e.acknowledged) out.push_back(e);
    return out;
}

// sinceUs is inclusive. The result is a copy in the order the alerts were accepted.
std::vector<AlertEvent> AlertSystem::getHistory(int64_t sinceUs) {
    std::lock_guard<std::mutex> lock(m_alertMutex);
    std::vector<AlertEvent> out;
    for (const AlertEvent& e : m_history)
        if (e.timestamp_us >= sinceUs) out.push_back(e);
    return out;
}

std::optional<AlertEvent> AlertSystem::getById(int64_t id) {
    std::lock_guard<std::mutex> lock(m_alertMutex);
    for (const AlertEvent& e : m_history)
        if (e.id == id) return e;
    return std::nullopt;
}

size_t AlertSystem::getAlertCount() const {
    std::lock_guard<std::mutex> lock(m_alertMutex);
    return m_history.size();
}

// The returned number comes from a rising counter, so removing a callback does not free its id for
// another.
uint64_t AlertSystem::addCallback(AlertCallback callback) {
    size_t total = 0;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        id = m_nextCallbackId++;
        m_callbacks.emplace_back(id, std::move(callback));
        total = m_callbacks.size();
    }
    QUORVEL_LOG_INFO("Alert callback registered (total: " + std::to_string(total) + ")");
    return id;
}

bool AlertSystem::removeCallback(uint64_t id) {
    size_t total = 0;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        const auto at = std::find_if(m_callbacks.begin(), m_callbacks.end(),
                                     [id](const auto& entry) { return entry.first == id; });
        if (at == m_callbacks.end()) return false;
        m_callbacks.erase(at);
        total = m_callbacks.size();
    }
    QUORVEL_LOG_INFO("Alert callback removed (total: " + std::to_string(total) + ")");
    return true;
}

size_t AlertSystem::callbackCount() const {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    return m_callbacks.size();
}

void AlertSystem::clearCallbacks() {
    size_t removed = 0;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        removed = m_callbacks.size();
        m_callbacks.clear();
    }
    QUORVEL_LOG_INFO("Cleared " + std::to_string(removed) + " alert callbacks");
}

void AlertSystem::setDeduplicationWindow(double seconds) {
    {
        std::lock_guard<std::mutex> lock(m_alertMutex);
        m_windowSeconds = seconds;
    }
    QUORVEL_LOG_INFO("Deduplication window set to " + sixDecimals(seconds) + " seconds");
}

// Rows already queued keep the backend they were queued with.
void AlertSystem::setDatabaseBackend(std::shared_ptr<IDatabaseBackend> backend) {
    std::lock_guard<std::mutex> lock(m_alertMutex);
    m_backend = std::move(backend);
    // A different table has its own highest id, so it must be read again. If the backend is not
    // connected yet, fireAlert() does that later.
    m_firstFreeId = 0;
    if (m_backend && m_backend->isConnected()) {
        QUORVEL_LOG_INFO("Database backend set: " + m_backend->getBackendName());
        seedIdsLocked();
    } else {
        QUORVEL_LOG_INFO("Database backend cleared");
    }
}

// Three random 16-bit groups as hex, 4 + 4 + 4 digits and two hyphens, hence the 14 reserved.
std::string AlertSystem::generateCorrelationId() {
    std::random_device device("/dev/urandom");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(14);
    for (int group = 0; group < 3; ++group) {
        const unsigned value = device() & 0xffffu;
        if (group > 0) out += '-';
        // Takes the highest nibble first and keeps leading zeros: 0x0a3f gives "0a3f".
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xfu];
    }
    return out;
}

bool AlertSystem::waitUntilStored(int timeoutMs) { return m_store->waitUntilWritten(timeoutMs); }

size_t AlertSystem::storageWaiting() const { return m_store->status().waiting; }

uint64_t AlertSystem::storageDropped() const { return m_store->status().droppedTotal; }

void AlertSystem::setStorageNoticeCallback(AlertStoreNotice callback) {
    m_store->setNoticeCallback(std::move(callback));
}

// The store is stopped first and without m_alertMutex, so firing threads are not blocked while the
// writer uses its remaining time.
void AlertSystem::shutdown() {
    m_store->stop();
    {
        std::lock_guard<std::mutex> lock(m_alertMutex);
        QUORVEL_LOG_INFO("Alert system shutting down with " + std::to_string(m_history.size()) + " alerts in history");
        m_history.clear();
        m_lastFiredUs.clear();
        m_backend.reset();
        // m_nextId is left as it is, so later alerts do not repeat ids handed out before.
        m_firstFreeId = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_callbacks.clear();
    }
    QUORVEL_LOG_INFO("Alert system shutdown complete");
}

}  // namespace QELTQuorvel
