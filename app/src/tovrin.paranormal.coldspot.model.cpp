// Cold spot rules: moving averages and the correlation test.
#include "tovrin.paranormal.coldspot.model.h"

namespace QELTQuorvel {

namespace {

// Feeds each reading into a slow average and a bounded history, then tests the newest temperature
// and EMF values against their averages. Current values are stored even while stopped; averages,
// histories and the test need a run begun with start(). Single values are shared between threads
// as atomics, the two histories under one mutex.
void appendBounded(std::deque<double>& history, double value, size_t maximum) {
    history.push_back(value);
    while (history.size() > maximum) history.pop_front();
}

}  // namespace

void ColdSpotModel::start() {
    m_count.store(0);
    // Without a real temperature the baseline would be the 20 °C placeholder
    // and the first real one would read as a phantom drop: wait for it.
    const bool have = m_haveTemperature.load();
    m_baselineSet.store(have);
    if (have) m_baselineC.store(m_currentC.load());
    // Set last, with release, so a thread that sees the run through isRunning() also sees the
    // reset count and baseline.
    m_running.store(true, std::memory_order_release);
}

void ColdSpotModel::stop() { m_running.store(false, std::memory_order_release); }

ColdSpotModel::Outcome ColdSpotModel::onTemperature(double tempC) {
    m_currentC.store(tempC);
    m_haveTemperature.store(true);
    if (!isRunning()) return {};
    if (!m_baselineSet.load()) {
        m_baselineC.store(tempC);
        m_baselineSet.store(true);
    } else {
        // The test runs after this update, so a sudden fall counts for 99 percent of its size:
        // from a baseline of 20, a reading of 17.97 gives 19.9797 and a drop of 2.0097, while
        // 17.99 gives a drop of 1.9899 and no event.
        m_baselineC.store((1.0 - kNewWeight) * m_baselineC.load() + kNewWeight * tempC);
    }
    {
        std::lock_guard<std::mutex> lock(m_historyMutex);
        appendBounded(m_tempHistory, tempC, kHistoryMax);
    }
    return {true, checkCorrelation()};
}

ColdSpotModel::Outcome ColdSpotModel::onEmf(double emfMg) {
    m_currentMg.store(emfMg);
    if (!isRunning()) return {};
    m_emfAverageMg.store((1.0 - kNewWeight) * m_emfAverageMg.load() + kNewWeight * emfMg);
    {
        std::lock_guard<std::mutex> lock(m_historyMutex);
        appendBounded(m_emfHistory, emfMg, kHistoryMax);
    }
    return {true, checkCorrelation()};
}

// Nothing is latched: while both limits stay exceeded, every further reading taken during a run
// counts as another event.
std::optional<ColdSpotEvent> ColdSpotModel::checkCorrelation() {
    if (!m_baselineSet.load()) return std::nullopt;
    const double drop = m_baselineC.load() - m_currentC.load();
    const double rise = m_currentMg.load() - m_emfAverageMg.load();
    if (!(drop > kDropLimitC && rise > kRiseLimitMg)) return std::nullopt;
    m_count.fetch_add(1);
    ColdSpotEvent event;
    event.tempDropC = drop;
    event.emfRiseMg = rise;
    event.correlated = true;
    return event;
}

void ColdSpotModel::histories(std::vector<double>& temps, std::vector<double>& emfs) const {
    std::lock_guard<std::mutex> lock(m_historyMutex);
    temps.assign(m_tempHistory.begin(), m_tempHistory.end());
    emfs.assign(m_emfHistory.begin(), m_emfHistory.end());
}

}  // namespace QELTQuorvel
