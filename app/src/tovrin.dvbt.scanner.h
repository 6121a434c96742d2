// DVB-T channel records, the regional channel plans the television tabs
// scan, and the engine that measures a plan's channels by power on the
// RTL-SDR dongle, one scan at a time, on a worker thread of its own.
#pragma once

#include "tovrin.dvbt.channel.power.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel {

// One measured channel. The default is the "no channel" record every tab
// resets to: channel 0, 8 MHz, -120.0 dBm, SNR 0.0, not locked.
struct DVBTChannel {
    int32_t channel = 0;          // 0: no channel set
    double frequencyHz = 0.0;     // channel centre
    uint8_t bandwidthMHz = 8;     // 6, 7 or 8
    double signalDbm = -120.0;    // strongest capture of the channel; -120.0 when nothing was measured
    double snrDb = 0.0;           // channel over the floor beside it (TvChannelPower); 0.0 when nothing was measured
    bool locked = false;
    int64_t timestamp = 0;        // system clock, microseconds since the Unix epoch
};

// One entry of a channel plan.
struct DVBTFrequencyEntry {
    int32_t channel = 0;
    double frequencyHz = 0.0;
    uint8_t bandwidthMHz = 8;
};

// One row of the scanner tab's region list.
struct DVBTRegion {
    std::string name;
    std::string code;
    uint8_t bandwidthMHz = 8;
    double startHz = 0.0;   // centre of the first channel
    double endHz = 0.0;     // centre of the last channel
    int32_t firstChannel = 0;
    int32_t lastChannel = 0;
};

// The five regional channel plans, each in ascending channel order. Pure;
// any thread; each call builds a new list.
class DVBTFrequencyTable {
public:
    static std::vector<DVBTFrequencyEntry> getEuropeanUHF();     // 21-69, 474-858 MHz, 8 MHz
    static std::vector<DVBTFrequencyEntry> getEuropeanVHF();     // 5-12, 177.5-226.5 MHz, 7 MHz
    static std::vector<DVBTFrequencyEntry> getAustralianUHF();   // 28-69, 529.5-816.5 MHz, 7 MHz
    static std::vector<DVBTFrequencyEntry> getNorthAmerican();   // 14-51, 473-695 MHz, 6 MHz
    static std::vector<DVBTFrequencyEntry> getJapaneseUHF();     // 13-62, 473.142857-767.142857 MHz, 6 MHz
    // The plan a region text names, by case-sensitive substring, first match
    // of "Europe UHF", "Europe VHF", "Australia", "North America", "Japan";
    // any other text gives Europe UHF. Never empty.
    static std::vector<DVBTFrequencyEntry> getChannelsForRegion(const std::string& region);
};

// A channel counts as locked only above both the SNR lock threshold (the
// tab's "SNR lock threshold", this until it is applied) and the signal
// floor, strictly: a carrier standing well clear of its own noise and strong
// enough to decode.
inline constexpr double kDVBTDefaultLockSnrDb = 15.0;
inline constexpr double kDVBTLockSignalDbm = -60.0;

// What the engine measures of a plan entry: where its DVB-T signal lies. Pure.
TvChannelSpan dvbtChannelSpan(const DVBTFrequencyEntry& entry);
// The channel record a measurement gives: signal, SNR and the lock verdict
// at snrLockDb; -120.0 dBm, SNR 0.0, not locked when nothing was measured.
// Pure.
DVBTChannel dvbtChannelFromPower(const DVBTFrequencyEntry& entry, const TvChannelPower& power, int64_t timestampUs,
                                 double snrLockDb);
// "Ch 21 (474.000000 MHz): -55.250000 dBm, SNR 9.500000 dB LOCKED". Pure.
std::string dvbtChannelLogLine(const DVBTChannel& channel);

class RTLSDRDevice;

// Runs one scan at a time: the start takes the dongle's "DVB-T Scan" owner
// mode, the worker measures each channel of the plan (measureTvChannel, with one floor
// for the whole scan), pauses kChannelPauseMs between channels and releases
// the mode. Start, stop and destruction belong to the GUI thread; every
// signal is emitted there too (the worker posts each one as a queued call
// carrying copies).
class DVBTScanEngine : public QObject {
    Q_OBJECT
public:
    // device: the dongle, not owned, may be null (every start then fails).
    explicit DVBTScanEngine(RTLSDRDevice* device, QObject* parent = nullptr);
    // Stops and joins a scan under way (see stopScan).
    ~DVBTScanEngine() override;

    // Any thread.
    bool isRunning() const { return running.load(); }
    // GUI thread; blocks only while the dongle is taken (RTLSDRDevice::
    // requestMode). Refusals ("Scan already in progress", "RTL-SDR device
    // not connected", "No channels for region: ...", "Failed to acquire SDR
    // for DVB-T scanning: <holder> holds it") are emitted as scanError before
    // it returns false; otherwise the worker starts with its own copy of the
    // plan and it returns true.
    bool startScan(const std::string& region);
    // GUI thread. Blocks until the worker has finished the channel it is
    // measuring (its captures plus the pause). The emissions the worker posted
    // are delivered afterwards, in order: a stopped scan still reports its
    // last channel and a partial scanComplete, unless another scan starts
    // first (a scan's emissions are never delivered once a newer one
    // started). Idempotent.
    void stopScan();

    // Any thread. The SNR a channel must stand above to lock; a running
    // scan uses it from its next channel on. A value that is not finite is
    // ignored.
    void setLockSnrDb(double snrDb);
    double lockSnrDb() const { return lockSnr.load(); }

    static constexpr int kChannelPauseMs = 50;

signals:
    void scanProgress(int current, int total, double freqHz);
    void channelScanned(QELTQuorvel::DVBTChannel channel);
    void scanComplete(std::vector<QELTQuorvel::DVBTChannel> channels);
    void scanError(QString error);

private:
    void scanWorker(const std::vector<DVBTFrequencyEntry>& plan, int generation);
    // Worker thread: runs emission on this engine's thread, later, unless a
    // scan newer than `generation` has started by then.
    template <typename Emit>
    void post(int generation, Emit emission);

    RTLSDRDevice* device = nullptr;
    std::thread worker;
    std::atomic<bool> running{false};
    std::atomic<double> lockSnr{kDVBTDefaultLockSnrDb};
    int scanGeneration = 0;  // GUI thread: counts the scans started
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::DVBTChannel)
Q_DECLARE_METATYPE(std::vector<QELTQuorvel::DVBTChannel>)
