// Rules of the SDR tuner tab that need no widget: the preset channels, the
// level and trace of the raw IQ blocks, frequency texts, scan bands, the
// gain-table lookup. The tab's settings rows are sdrTunerSettingSpecs()
// (tovrin.feature.rows.h).
#pragma once

#include "tovrin.device.rtlsdr.demod.h"
#include "tovrin.feature.rows.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace QELTQuorvel {

// The trace keeps the newest in-phase samples, at most this many.
inline constexpr size_t kTunerHistoryMax = 4096;
// Per block: pairs read for the level, and samples added to the trace.
inline constexpr size_t kTunerLevelPairsMax = 4096;
inline constexpr size_t kTunerHistoryPerBlock = 512;
// A scan step judges the newest samples of the trace, this many.
inline constexpr size_t kTunerScanLevelSamples = 512;
// Power added before the logarithm: an empty block reads -200 dB.
inline constexpr double kTunerPowerFloor = 1e-20;

struct TunerPreset {
    const char* label;
    double mhz;
    DemodMode mode;
};

struct TunerPresetGroup {
    const char* title;
    int columns;  // buttons per grid row
    std::vector<TunerPreset> presets;
};

// The 21 presets in their four groups, in button order.
const std::vector<TunerPresetGroup>& tunerPresetGroups();

// Power of one block in dB: the mean of I^2 + Q^2 over its first 4096
// pairs; -200 dB for a block of fewer than 2 bytes.
double tunerBlockLevelDb(const uint8_t* iq, size_t bytes);

// Appends the in-phase values of the block's first 512 pairs and drops the
// oldest samples beyond 4096.
void appendTunerHistory(std::deque<float>& history, const uint8_t* iq, size_t bytes);

// Level in dB of the newest 512 samples (RMS); none for an empty trace.
std::optional<float> tunerHistoryLevelDb(const std::deque<float>& history);

// "100.100 MHz" below 1000 MHz, "1.500 GHz" from there on.
QString tunerFrequencyText(double mhz);

struct TunerScanBand {
    double lowHz, highHz, stepHz;
};
// WFM: broadcast FM; AM: medium wave; anything else: 130-174 MHz in 12.5 kHz.
TunerScanBand tunerScanBand(DemodMode mode);
// One step from centreHz in the band of mode, wrapping at the band's ends.
double nextScanFrequencyHz(double centerHz, bool up, DemodMode mode);

// Index of the gain-table entry nearest to tenths (first on a tie); -1 for
// an empty table.
int tunerGainIndexForTenths(const std::vector<double>& gainsDb, double tenths);

// What the IQ callback keeps between the streaming thread and the GUI: the
// level of the last block, the trace, and whether a GUI update is queued.
class TunerIqMonitor {
public:
    // Streaming thread. Takes one block; returns true when the caller should
    // queue a GUI update (none is outstanding), false when one already is.
    bool consume(const uint8_t* iq, size_t bytes);
    // GUI thread, in the queued update: the next block may queue again.
    void updateDone() { updatePending.store(false); }
    // GUI thread, once no block comes any more (the tuner lost the dongle or
    // went off): no level and no history, as before the first block.
    void reset();

    double levelDb() const { return signalLevelDb.load(); }
    std::deque<float> historyCopy() const;
    size_t historySize() const;
    std::optional<float> scanLevelDb() const;

private:
    mutable std::mutex historyMutex;
    std::deque<float> sampleHistory;
    static constexpr double kNoSignalLevelDb = -120.0;  // before any block
    std::atomic<double> signalLevelDb{kNoSignalLevelDb};
    std::atomic<bool> updatePending{false};
};

}  // namespace QELTQuorvel
