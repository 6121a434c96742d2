// Bounded, thread-safe history of time-stamped values: a fixed ring that keeps
// the newest entries. Also the sensor reading record both programs share.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvel.signal.processing.h"

namespace QELTQuorvel {

// Kind of an environmental sensor reading.
enum class SensorType : uint8_t { Temperature = 0, EMF = 1, BarometricPressure = 2, Humidity = 3 };

// One environmental sensor value.
struct SensorReading {
    std::string sensor_id;  // the companion stores the BLE peripheral identifier
    SensorType type = SensorType::Temperature;
    int64_t timestamp_us = 0;  // microseconds since the Unix epoch, system clock
    double value = 0.0;        // in `unit`
    std::string unit;          // "C", "hPa", "%"
};

template <typename T>
struct TimestampedEntry {
    int64_t timestamp_us = 0;  // the entry's own time; the element's time is not read
    T value{};
};

// Provided for double, SpectrumFrame, SpectrumPoint and SensorReading.
// Every operation takes the series' lock for its whole duration, so a series
// may be shared between threads; none blocks beyond that lock. Pushes
// allocate nothing; reads return copies the caller owns.
template <typename T>
class TimeSeries {
public:
    // A capacity of 0 is logged and replaced by 1.
    explicit TimeSeries(uint64_t capacity);
    // The moved-from series keeps no entries and reports capacity 0; it may
    // only be destroyed or assigned to.
    TimeSeries(TimeSeries&& other) noexcept;
    TimeSeries& operator=(TimeSeries&& other) noexcept;
    TimeSeries(const TimeSeries&) = delete;
    TimeSeries& operator=(const TimeSeries&) = delete;

    // Stores an entry, replacing the oldest when full.
    void push(int64_t timestampUs, T value);
    // Stamps the entry with the system clock, read before the lock is taken.
    void push(T value);

    // The newest n entries (all when fewer are stored), oldest first.
    std::vector<TimestampedEntry<T>> getLast(uint64_t n) const;
    // Entries with startUs <= timestamp_us <= endUs, in push order.
    std::vector<TimestampedEntry<T>> getWindow(int64_t startUs, int64_t endUs) const;
    // The newest entry, or nothing when empty.
    std::optional<TimestampedEntry<T>> getLatest() const;

    uint64_t size() const;
    uint64_t capacity() const;
    bool empty() const;
    bool full() const;
    // Forgets all entries; capacity and slots stay.
    void clear();

private:
    std::vector<TimestampedEntry<T>> m_entries;
    uint64_t m_capacity = 0;
    uint64_t m_writeIndex = 0;
    uint64_t m_oldestIndex = 0;
    uint64_t m_count = 0;
    mutable std::mutex m_mutex;
};

extern template class TimeSeries<double>;
extern template class TimeSeries<SpectrumFrame>;
extern template class TimeSeries<SpectrumPoint>;
extern template class TimeSeries<SensorReading>;

}  // namespace QELTQuorvel
