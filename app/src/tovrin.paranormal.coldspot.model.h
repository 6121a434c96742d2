// Cold spot rules: slow moving averages of the temperature and of the EMF,
// and the correlation test that pairs the newest value of each kind. Plain
// and thread-safe: EMF readings arrive on the meter's worker thread,
// temperatures on the GUI thread, and the test runs on either.
#pragma once

#include <QMetaType>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace QELTQuorvel {

// One detection. A default event is all zeros and not correlated.
struct ColdSpotEvent {
    int64_t timestampMs = 0;  // left 0 by the detector
    double tempDropC = 0.0;
    double emfRiseMg = 0.0;
    bool correlated = false;
};

class ColdSpotModel {
public:
    // Weight of the newest sample in both moving averages.
    static constexpr double kNewWeight = 0.01;
    // A cold spot: the temperature more than 2 °C below its average while
    // the EMF lies more than 2 mG above its own (both strict).
    static constexpr double kDropLimitC = 2.0;
    static constexpr double kRiseLimitMg = 2.0;
    // Both traces keep the newest 300 values.
    static constexpr size_t kHistoryMax = 300;
    static constexpr double kInitialTempC = 20.0;

    // What one reading did: whether it was taken in and what it detected.
    struct Outcome {
        bool taken = false;
        std::optional<ColdSpotEvent> event;
    };

    // GUI thread. Starts a run: count 0, the temperature baseline restarts
    // from the current temperature, or waits for the first temperature when
    // none has arrived yet. The EMF average keeps its value across runs.
    void start();
    // GUI thread. Readings then change only the current values.
    void stop();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    // GUI thread (any one thread at a time). Never blocks beyond one append.
    Outcome onTemperature(double tempC);
    // Any one thread at a time (the meter's worker in practice).
    Outcome onEmf(double emfMg);

    // Any thread.
    double temperatureBaseline() const { return m_baselineC.load(); }
    double emfAverage() const { return m_emfAverageMg.load(); }
    double currentTemperature() const { return m_currentC.load(); }
    double currentEmf() const { return m_currentMg.load(); }
    int count() const { return m_count.load(); }
    // Copies of both histories, oldest first. Any thread.
    void histories(std::vector<double>& temps, std::vector<double>& emfs) const;

private:
    std::optional<ColdSpotEvent> checkCorrelation();

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_haveTemperature{false};  // one has arrived since construction
    std::atomic<bool> m_baselineSet{false};      // this run's baseline holds a real temperature
    std::atomic<double> m_baselineC{kInitialTempC};
    std::atomic<double> m_emfAverageMg{0.0};
    std::atomic<double> m_currentC{kInitialTempC};
    std::atomic<double> m_currentMg{0.0};
    std::atomic<int32_t> m_count{0};
    mutable std::mutex m_historyMutex;
    std::deque<double> m_tempHistory;
    std::deque<double> m_emfHistory;
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::ColdSpotEvent)
