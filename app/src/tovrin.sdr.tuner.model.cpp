// SDR tuner rules: presets, IQ level and trace, texts, scan bands, gain lookup.
#include "tovrin.sdr.tuner.model.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

// Byte b stands for (b - 127.5) / 127.5.
inline float sampleOf(uint8_t b) { return (static_cast<float>(b) - 127.5f) / 127.5f; }

}  // namespace

// The table is built once, on the first call, and the same object is returned by reference
// afterwards, so callers may keep pointers into it. With 7 presets in 4 columns, the weather group
// fills one row of four buttons and one of three.
const std::vector<TunerPresetGroup>& tunerPresetGroups() {
    static const std::vector<TunerPresetGroup> groups = {
        {"FM Broadcast",
         5,
         {{"88.1 MHz", 88.1, DemodMode::WFM},
          {"93.3 MHz", 93.3, DemodMode::WFM},
          {"98.7 MHz", 98.7, DemodMode::WFM},
          {"100.1 MHz", 100.1, DemodMode::WFM},
          {"107.9 MHz", 107.9, DemodMode::WFM}}},
        {"NOAA Weather",
         4,
         {{"WX1  162.400", 162.4, DemodMode::NFM},
          {"WX2  162.425", 162.425, DemodMode::NFM},
          {"WX3  162.450", 162.45, DemodMode::NFM},
          {"WX4  162.475", 162.475, DemodMode::NFM},
          {"WX5  162.500", 162.5, DemodMode::NFM},
          {"WX6  162.525", 162.525, DemodMode::NFM},
          {"WX7  162.550", 162.55, DemodMode::NFM}}},
        {"Aviation / Marine / Emergency",
         4,
         {{"Air Emergency 121.5", 121.5, DemodMode::AM},
          {"Air ATIS 118.0", 118.0, DemodMode::AM},
          {"Marine Ch16 156.8", 156.8, DemodMode::NFM},
          {"FRS/GMRS 462.5625", 462.5625, DemodMode::NFM}}},
        {"Ham Radio / ISM / ADS-B",
         5,
         {{"2m Calling 146.52", 146.52, DemodMode::NFM},
          {"70cm Calling 446.0", 446.0, DemodMode::NFM},
          {"ISM 433.92", 433.92, DemodMode::NFM},
          {"ISM 915.0", 915.0, DemodMode::NFM},
          {"ADS-B 978.0", 978.0, DemodMode::Raw}}},
    };
    return groups;
}

// The scan judges a different figure, tunerHistoryLevelDb, so the two levels are not
// interchangeable. A null or too short block skips the loop and leaves only the floor: 10 *
// log10(1e-20) = -200.
double tunerBlockLevelDb(const uint8_t* iq, size_t bytes) {
    double power = kTunerPowerFloor;
    if (iq && bytes >= 2) {
        // bytes / 2 drops an odd trailing byte, so the loop reads whole I/Q pairs.
        const size_t n = std::min(bytes / 2, kTunerLevelPairsMax);
        float sum = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            const float i = sampleOf(iq[2 * k]);
            const float q = sampleOf(iq[2 * k + 1]);
            sum += i * i + q * q;
        }
        power = static_cast<double>(sum) / static_cast<double>(n) + kTunerPowerFloor;
    }
    return 10.0 * std::log10(power);
}

// Takes no lock itself; TunerIqMonitor::consume holds historyMutex around the call. Eight blocks
// of 512 pairs or more fill an empty trace to 4096.
void appendTunerHistory(std::deque<float>& history, const uint8_t* iq, size_t bytes) {
    if (!iq) return;
    const size_t n = std::min(bytes / 2, kTunerHistoryPerBlock);
    for (size_t k = 0; k < n; ++k) history.push_back(sampleOf(iq[2 * k]));
    while (history.size() > kTunerHistoryMax) history.pop_front();
}

std::optional<float> tunerHistoryLevelDb(const std::deque<float>& history) {
    if (history.empty()) return std::nullopt;
    // A trace shorter than 512 samples is judged by what it has, and the mean is divided by that
    // smaller count.
    const size_t n = std::min(history.size(), kTunerScanLevelSamples);
    float sum = 0.0f;
    for (auto it = history.end() - static_cast<std::ptrdiff_t>(n); it != history.end(); ++it) sum += *it * *it;
    return 20.0f * std::log10(std::sqrt(sum / static_cast<float>(n)) + 1e-20f);
}

QString tunerFrequencyText(double mhz) {
    if (mhz < 1000.0) return QStringLiteral("%1 MHz").arg(mhz, 0, 'f', 3);
    return QStringLiteral("%1 GHz").arg(mhz / 1000.0, 0, 'f', 3);
}

TunerScanBand tunerScanBand(DemodMode mode) {
    switch (mode) {
    case DemodMode::WFM: return {88e6, 108e6, 200e3};
    case DemodMode::AM: return {530e3, 1700e3, 10e3};
    default: return {130e6, 174e6, 12.5e3};
    }
}

// The end value itself is still visited: in WFM, up from 107.8 MHz gives 108.0, and the next step,
// 108.2, wraps to 88.0.
double nextScanFrequencyHz(double centerHz, bool up, DemodMode mode) {
    const TunerScanBand band = tunerScanBand(mode);
    if (up) {
        const double f = centerHz + band.stepHz;
        return f > band.highHz ? band.lowHz : f;
    }
    const double f = centerHz - band.stepHz;
    return f < band.lowHz ? band.highHz : f;
}

// The table is in dB and the request in tenths of a dB. For {0.0, 0.9, 1.4} and 12 the distances
// are 12, 3 and 2, so index 2 wins.
int tunerGainIndexForTenths(const std::vector<double>& gainsDb, double tenths) {
    int best = -1;
    double bestDistance = 0.0;
    for (size_t k = 0; k < gainsDb.size(); ++k) {
        const double distance = std::fabs(gainsDb[k] * 10.0 - tenths);
        // best < 0 admits the first entry whatever its distance; the strict < then keeps the
        // earlier of two equally near ones.
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(k);
            bestDistance = distance;
        }
    }
    return best;
}

// The level is computed before the lock is taken, so a GUI reader waits only for the append. Level
// and trace are stored before the flag is tried, so the update queued on a true return does not
// run ahead of this block's data.
bool TunerIqMonitor::consume(const uint8_t* iq, size_t bytes) {
    const double level = tunerBlockLevelDb(iq, bytes);
    {
        std::lock_guard lock(historyMutex);
        appendTunerHistory(sampleHistory, iq, bytes);
    }
    signalLevelDb.store(level);
    bool expected = false;
    return updatePending.compare_exchange_strong(expected, true);
}

// updatePending is left alone: an update may still be queued, and clearing the flag here would let
// a second one join it.
void TunerIqMonitor::reset() {
    {
        std::lock_guard lock(historyMutex);
        sampleHistory.clear();
    }
    signalLevelDb.store(kNoSignalLevelDb);
}

std::deque<float> TunerIqMonitor::historyCopy() const {
    std::lock_guard lock(historyMutex);
    return sampleHistory;
}

size_t TunerIqMonitor::historySize() const {
    std::lock_guard lock(historyMutex);
    return sampleHistory.size();
}

// Computes under the lock on at most 512 samples, which spares the copy of the whole trace that
// historyCopy makes.
std::optional<float> TunerIqMonitor::scanLevelDb() const {
    std::lock_guard lock(historyMutex);
    return tunerHistoryLevelDb(sampleHistory);
}

}  // namespace QELTQuorvel
