// Static field rules: the last 500 electric-field and EMF readings, the
// display maximum that large readings raise, spikes above 5 V/m, and the
// title's red flash schedule. Plain and thread-safe: readings arrive on the
// meter's worker thread, the settings and painting run on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace QELTQuorvel {

class TeslaFieldModel {
public:
    static constexpr size_t kHistoryMax = 500;
    // A spike: electric field strictly above 5 V/m, the top of indoor levels.
    static constexpr double kSpikeVm = 5.0;
    // A reading above the full scale raises it to 1.2 times the reading.
    static constexpr double kRaiseFactor = 1.2;
    static constexpr double kDefaultMaxVm = 10.0;
    // The smallest full scale the settings row allows.
    static constexpr double kMinDisplayMaxVm = 1.0;

    struct Outcome {
        bool taken = false;
        bool spike = false;
    };

    // GUI thread. Start resets the spike count and keeps the histories.
    void start();
    void stop();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    // Any thread. Dropped while not running.
    Outcome onReading(double efVm, double emfMg);

    // Any thread. Sets the full scale as given (see displayMaximumFromSetting).
    void setDisplayMaximum(double vm);
    double displayMaximum() const;
    int spikeCount() const { return m_spikeCount.load(); }
    // Copies of the histories and the full scale, taken together. Any thread.
    void snapshot(std::vector<double>& efVm, std::vector<double>& emfMg, double& displayMaxVm) const;

private:
    std::atomic<bool> m_running{false};
    std::atomic<int32_t> m_spikeCount{0};
    mutable std::mutex m_mutex;  // guards both histories and the display maximum
    std::deque<double> m_efHistory;
    std::deque<double> m_emfHistory;
    double m_displayMaxVm = kDefaultMaxVm;
};

// The full scale for a stored "maxDisplayVm": values of 0 or less (or not a
// number) would make the trace divide by zero, so they become the row's
// minimum, 1.0; anything else stands as stored. Pure.
double displayMaximumFromSetting(double storedVm);

// When the title flashes red: every spike turns it red and schedules its
// own return to normal 500 ms later, so two spikes 300 ms apart end the red
// 500 ms after the first. Plain; the widget feeds it its timers' times.
class TitleFlashSchedule {
public:
    static constexpr int64_t kFlashMs = 500;
    void spike(int64_t nowMs);
    // Whether the title is red at `nowMs` (not before the last event fed).
    bool isRedAt(int64_t nowMs) const;

private:
    std::vector<int64_t> m_spikesMs;
};

}  // namespace QELTQuorvel
