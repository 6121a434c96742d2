// Static field rules: bounded histories, full scale, spikes, flash schedule.
#include "tovrin.paranormal.tesla.field.model.h"

#include <algorithm>

namespace QELTQuorvel {

// Takes field readings while running and turns them into histories, a full scale and a spike
// count. Each accepted reading is appended to both histories under one mutex, so they keep equal
// lengths, and may raise the full scale before it is tested as a spike. The running flag and spike
// count are atomics outside that mutex. The title's flash schedule is a separate class that takes
// no lock.
void TeslaFieldModel::start() {
    // Cleared before the flag is raised, so a reading that sees the flag set counts from zero.
    m_spikeCount.store(0);
    m_running.store(true, std::memory_order_release);
}

void TeslaFieldModel::stop() { m_running.store(false, std::memory_order_release); }

TeslaFieldModel::Outcome TeslaFieldModel::onReading(double efVm, double emfMg) {
    if (!isRunning()) return {};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_efHistory.push_back(efVm);
        m_emfHistory.push_back(emfMg);
        while (m_efHistory.size() > kHistoryMax) m_efHistory.pop_front();
        while (m_emfHistory.size() > kHistoryMax) m_emfHistory.pop_front();
        // At the default 10, a reading of 15 raises the scale to 18. Smaller readings later do not
        // lower it; only setDisplayMaximum can.
        if (efVm > m_displayMaxVm) m_displayMaxVm = kRaiseFactor * efVm;
    }
    const bool spike = efVm > kSpikeVm;
    if (spike) m_spikeCount.fetch_add(1);
    return {true, spike};
}

void TeslaFieldModel::setDisplayMaximum(double vm) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_displayMaxVm = vm;
}

double TeslaFieldModel::displayMaximum() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_displayMaxVm;
}

void TeslaFieldModel::snapshot(std::vector<double>& efVm, std::vector<double>& emfMg, double& displayMaxVm) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    efVm.assign(m_efHistory.begin(), m_efHistory.end());
    emfMg.assign(m_emfHistory.begin(), m_emfHistory.end());
    displayMaxVm = m_displayMaxVm;
}

double displayMaximumFromSetting(double storedVm) {
    // -3 and NaN give 1.0, while 0.5 stays 0.5, although it is below that minimum.
    return storedVm > 0.0 ? storedVm : TeslaFieldModel::kMinDisplayMaxVm;
}

void TitleFlashSchedule::spike(int64_t nowMs) { m_spikesMs.push_back(nowMs); }

bool TitleFlashSchedule::isRedAt(int64_t nowMs) const {
    // The latest spike at or before now turned it red; any earlier spike's
    // return falling between that spike and now turned it back.
    int64_t lastSpike = -1;
    bool any = false;
    for (int64_t s : m_spikesMs)
        if (s <= nowMs && (!any || s > lastSpike)) lastSpike = s, any = true;
    if (!any) return false;
    // With spikes at 0 and 300, the title is still red at 400. At 500 the first spike's return
    // falls between 300 and now, so it is normal, although the second return is due only at 800.
    return std::none_of(m_spikesMs.begin(), m_spikesMs.end(), [&](int64_t s) {
        const int64_t back = s + kFlashMs;
        return s <= lastSpike && back >= lastSpike && back <= nowMs;
    });
}

}  // namespace QELTQuorvel
