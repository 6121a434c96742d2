// Ring-buffer time series and its four provided element types.
#include "quorvel.time.series.h"

#include <chrono>
#include <utility>

#include "quorvel.logging.engine.h"

namespace QELTQuorvel {

namespace {
const char* const kModule = "timeseries";

// Wall-clock time, which can step back when the system clock is set, so stamps need not rise from
// entry to entry.
int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

template <typename T>
TimeSeries<T>::TimeSeries(uint64_t capacity) {
    if (capacity == 0) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "TimeSeries created with zero capacity, defaulting to 1");
        capacity = 1;
    }
    m_capacity = capacity;
    m_entries.resize(capacity);
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "TimeSeries created with capacity " + std::to_string(capacity));
}

// Only the source is locked, as no other thread can know the new object yet. The source is left
// with capacity 0: its pushes are ignored and its reads come back empty.
template <typename T>
TimeSeries<T>::TimeSeries(TimeSeries&& other) noexcept {
    std::lock_guard<std::mutex> lock(other.m_mutex);
    m_entries = std::move(other.m_entries);
    m_capacity = std::exchange(other.m_capacity, 0);
    m_writeIndex = std::exchange(other.m_writeIndex, 0);
    m_oldestIndex = std::exchange(other.m_oldestIndex, 0);
    m_count = std::exchange(other.m_count, 0);
    // A moved-from vector may hold anything valid; clearing it makes it match the zero count and
    // capacity.
    other.m_entries.clear();
}

template <typename T>
TimeSeries<T>& TimeSeries<T>::operator=(TimeSeries&& other) noexcept {
    if (this == &other) return *this;
    // std::lock backs off and retries from the other mutex, so two threads
    // assigning a <- b and b <- a cannot deadlock.
    std::unique_lock<std::mutex> mine(m_mutex, std::defer_lock);
    std::unique_lock<std::mutex> theirs(other.m_mutex, std::defer_lock);
    std::lock(mine, theirs);
    m_entries = std::move(other.m_entries);
    other.m_entries.clear();
    m_capacity = std::exchange(other.m_capacity, 0);
    m_writeIndex = std::exchange(other.m_writeIndex, 0);
    m_oldestIndex = std::exchange(other.m_oldestIndex, 0);
    m_count = std::exchange(other.m_count, 0);
    return *this;
}

template <typename T>
void TimeSeries<T>::push(int64_t timestampUs, T value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_capacity == 0) return;  // moved-from: nothing to write into
    auto& slot = m_entries[m_writeIndex];
    slot.timestamp_us = timestampUs;
    slot.value = std::move(value);
    // When full, the slot just written held the oldest entry, so the oldest index moves on and the
    // count stays. With capacity 3, a fourth push overwrites slot 0 and leaves both indexes at 1.
    if (m_count == m_capacity)
        m_oldestIndex = (m_oldestIndex + 1) % m_capacity;
    else
        ++m_count;
    m_writeIndex = (m_writeIndex + 1) % m_capacity;
}

template <typename T>
void TimeSeries<T>::push(T value) {
    // Stamped before push() takes the lock, so entries from several threads may be stored slightly
    // out of time order.
    const int64_t stamp = nowUs();
    push(stamp, std::move(value));
}

template <typename T>
std::vector<TimestampedEntry<T>> TimeSeries<T>::getLast(uint64_t n) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TimestampedEntry<T>> result;
    if (n == 0 || m_count == 0) return result;
    const uint64_t k = n < m_count ? n : m_count;
    result.reserve(k);
    // Adding the capacity first keeps the unsigned subtraction from wrapping. With capacity 5,
    // write index 1 and k = 3 this gives slot 3, and the loop reads slots 3, 4, 0: oldest first.
    uint64_t index = (m_writeIndex + m_capacity - k) % m_capacity;
    for (uint64_t i = 0; i < k; ++i) {
        result.push_back(m_entries[index]);
        index = (index + 1) % m_capacity;
    }
    return result;
}

// Both bounds are inclusive and the result keeps the order of pushing. Callers may pass their own
// timestamps in any order, so every stored entry is tested instead of stopping at the first one
// past the end.
template <typename T>
std::vector<TimestampedEntry<T>> TimeSeries<T>::getWindow(int64_t startUs, int64_t endUs) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TimestampedEntry<T>> result;
    uint64_t index = m_oldestIndex;
    for (uint64_t i = 0; i < m_count; ++i) {
        const auto& entry = m_entries[index];
        if (entry.timestamp_us >= startUs && entry.timestamp_us <= endUs) result.push_back(entry);
        index = (index + 1) % m_capacity;
    }
    return result;
}

// Latest means pushed last, not the greatest timestamp. With capacity 4 and write index 0 it is
// slot 3.
template <typename T>
std::optional<TimestampedEntry<T>> TimeSeries<T>::getLatest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count == 0) return std::nullopt;
    return m_entries[(m_writeIndex + m_capacity - 1) % m_capacity];
}

template <typename T>
uint64_t TimeSeries<T>::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

template <typename T>
uint64_t TimeSeries<T>::capacity() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capacity;
}

template <typename T>
bool TimeSeries<T>::empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count == 0;
}

// A moved-from series has count and capacity 0, so it reports both full and empty.
template <typename T>
bool TimeSeries<T>::full() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count == m_capacity;
}

// Only the positions are reset: the capacity stays, and old values keep their memory until later
// pushes overwrite them.
template <typename T>
void TimeSeries<T>::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeIndex = 0;
    m_oldestIndex = 0;
    m_count = 0;
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "TimeSeries cleared");
}

// The member bodies live in this source file, so a further element type needs its own line here,
// or its users will not link.
template class TimeSeries<double>;
template class TimeSeries<SpectrumFrame>;
template class TimeSeries<SpectrumPoint>;
template class TimeSeries<SensorReading>;

}  // namespace QELTQuorvel
