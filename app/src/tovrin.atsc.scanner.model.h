// What the "ATSC (US)" and "DVB-T2 (EU)" tabs share apart from any widget:
// the two channel plans, the lock rule, the texts of a channel row and of
// the scan's progress, and the scanner that measures a plan on the dongle,
// one channel after another, on a worker thread of its own.
#pragma once

#include "tovrin.dvbt.channel.power.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel {

class RTLSDRDevice;
enum class SDRDeviceMode : uint8_t;

// One measured channel of a television tab (ATSCChannel, DVBT2Channel).
struct TvScanChannel {
    int32_t channel = 0;
    double frequencyHz = 0.0;  // channel centre
    double signalDbm = -120.0; // strongest capture of the channel; -120.0 until measured
    double snrDb = 0.0;        // channel over the floor beside it (TvChannelPower); 0.0 until measured
    bool locked = false;
};

// A plan of consecutive channels at a fixed spacing, each carrying a signal
// occupiedHz wide.
struct TvScanPlan {
    int32_t firstChannel = 0;
    int32_t lastChannel = 0;
    double firstCenterHz = 0.0;
    double spacingHz = 0.0;
    double occupiedHz = 0.0;

    int size() const { return lastChannel - firstChannel + 1; }
    // The unmeasured entries, in ascending channel order. Pure.
    std::vector<TvScanChannel> channels() const;
    // What is measured of one of them. Pure.
    TvChannelSpan span(const TvScanChannel& entry) const { return {entry.frequencyHz, occupiedHz}; }
};

// North American UHF 14-51: 473 MHz + 6 MHz steps, ATSC 5.38 MHz wide.
TvScanPlan atscScanPlan();
// European UHF 21-48: 474 MHz + 8 MHz steps, DVB-T2 7.61 MHz wide.
TvScanPlan dvbt2ScanPlan();

// The entry with signal, SNR and lock verdict from its measurement. Locked
// only when SNR > snrLockDb and signal > powerDbm, both strictly: a channel
// just at a threshold is not trusted. Nothing measured leaves -120.0 dBm,
// 0.0 dB, not locked. Pure.
TvScanChannel measuredTvChannel(TvScanChannel entry, const TvChannelPower& power, double snrLockDb, double powerDbm);

// "473.0": the centre in MHz with one decimal. Pure.
QString tvMegahertzText(double hz);
// The five cells of a channel row: number, "473.0 MHz", "-74.0 dBm",
// "12.5 dB" or "--" when not locked, "SIGNAL" or empty. Pure.
QStringList tvChannelRowTexts(const TvScanChannel& channel);
// (index + 1) * 100 / total in integers; 0 for an empty plan. Pure.
int tvScanProgressValue(int index, int total);
// "Scanning... 7/38  Ch 20  509.0 MHz". Pure.
QString tvScanProgressText(int index, int total, const TvScanChannel& channel);
// The locked entries. Pure.
int tvLockedCount(const std::vector<TvScanChannel>& channels);
// The first entry whose number the text names (base 10; a text that does not
// parse names channel 0); null when none. Pure.
const TvScanChannel* findTvChannel(const std::vector<TvScanChannel>& channels, const QString& numberText);
// Why the dongle was refused: "SDR busy: <holder>" while connected (another
// feature holds it; sdrBusyText), else "No SDR connected". Any thread.
QString sdrRefusalText(const RTLSDRDevice* device);
// The name a television tab holds the dongle under, by its log module
// ("atsc", "dvbt2", else DVB-T) and mode: "ATSC Scan", "DVB-T2 View". Pure.
std::string tvFeatureName(const std::string& logModule, SDRDeviceMode mode);

// Measures a plan on the dongle. start takes the dongle's "DVB-T Scan" owner
// mode on the calling thread, so a refusal is known at once and nothing is
// measured or released; the worker measures the plan (with one floor for
// the whole scan, see TvScanFloor) while running holds, gives the mode back
// and clears running. Start, stop and destruction belong to the GUI thread,
// and every signal is emitted there (the worker posts each as a queued call
// carrying copies; calls still queued when the scanner dies are dropped
// with it).
class TvChannelScanner : public QObject {
    Q_OBJECT
public:
    // Between two channels, so the dongle is not held back to back.
    static constexpr int kChannelPauseMs = 50;

    // device: not owned, may be null (every start is then refused).
    // logModule: a string literal.
    TvChannelScanner(RTLSDRDevice* device, TvScanPlan plan, const char* logModule, QObject* parent = nullptr);
    // Stops and joins a scan under way.
    ~TvChannelScanner() override;

    // GUI thread. Blocks while the dongle changes mode (stops its stream and
    // retunes). False, with the refusal text in refusal, when a scan runs
    // ("Scan already in progress") or the dongle refused the mode
    // (sdrRefusalText); then nothing is measured and no mode is released.
    // startLogLine, when not empty, is logged once the mode is held.
    bool start(QString* refusal, const std::string& startLogLine = {});
    // GUI thread. Blocks until the worker has ended the channel it measures
    // (its captures plus the pause). The worker's posted rows and its end are
    // delivered afterwards, in order, unless another scan starts first: a
    // scan's rows and end are never delivered once a newer scan started.
    // Idempotent.
    void stop();

    bool isRunning() const { return m_running.load(); }  // any thread
    const TvScanPlan& plan() const { return m_plan; }
    // Any thread; the worker reads them once per channel.
    void setThresholds(double snrLockDb, double powerDbm);
    double snrLockDb() const { return m_snrLockDb.load(); }
    double powerDbm() const { return m_powerDbm.load(); }

signals:
    // One measured entry, index in the plan and the plan's size.
    void channelMeasured(QELTQuorvel::TvScanChannel channel, int index, int total);
    // The scan ended, by itself or by stop: the channels it measured and
    // how many of them locked.
    void scanFinished(int measured, int locked);

private:
    void run(int generation);
    // Worker thread: runs emission on this scanner's thread, later, unless
    // a scan newer than `generation` has started by then.
    template <typename Emit>
    void post(int generation, Emit emission);

    RTLSDRDevice* m_device;
    const TvScanPlan m_plan;
    const char* m_logModule;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    int m_generation = 0;  // GUI thread: counts the starts; posts of an older scan are dropped
    std::atomic<double> m_snrLockDb{12.0};
    std::atomic<double> m_powerDbm{-75.0};
};

}  // namespace QELTQuorvel
