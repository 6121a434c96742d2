// The television tabs' channel plans, lock rule, row texts and scanner.
#include "tovrin.atsc.scanner.model.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.rtlsdr.h"

#include <algorithm>
#include <chrono>

namespace QELTQuorvel {

// Expands a channel plan into entries, judges and words the measured ones, and runs the scan on a
// worker thread. A start takes the dongle on the GUI thread and launches the worker, which
// measures channel by channel and posts each result back as a queued call, so the signals are
// emitted on the scanner's own thread. The atomic running flag is what stops the worker between
// channels. A generation number, compared only on the GUI thread, discards results of an older
// scan. The text and lookup helpers keep no state.
std::vector<TvScanChannel> TvScanPlan::channels() const {
    std::vector<TvScanChannel> out;
    // A plan whose last channel lies more than one below its first has a negative size; cast to
    // size_t that would become a huge number and reserve would throw. The loop below then adds
    // nothing.
    out.reserve(static_cast<size_t>(std::max(size(), 0)));
    for (int32_t n = firstChannel; n <= lastChannel; ++n) {
        TvScanChannel entry;
        entry.channel = n;
        // Worked out from the channel number rather than by adding up steps: channel 20 of the
        // ATSC plan is 473 + 6 * (20 - 14) = 509 MHz.
        entry.frequencyHz = firstCenterHz + spacingHz * (n - firstChannel);
        out.push_back(entry);
    }
    return out;
}

TvScanPlan atscScanPlan() { return {14, 51, 473000000.0, 6000000.0, kAtscOccupiedHz}; }
// 28 channels; the last, 48, is centred at 474 + 27 * 8 = 690 MHz.
TvScanPlan dvbt2ScanPlan() { return {21, 48, 474000000.0, 8000000.0, dvbtOccupiedHz(8)}; }

TvScanChannel measuredTvChannel(TvScanChannel entry, const TvChannelPower& power, double snrLockDb, double powerDbm) {
    // The entry keeps its -120.0 dBm, which the page takes as "nothing measured" when it decides
    // whether WATCH may be pressed.
    if (!power.measured) return entry;
    entry.signalDbm = power.signalDbm;
    entry.snrDb = power.snrDb;
    entry.locked = entry.snrDb > snrLockDb && entry.signalDbm > powerDbm;
    return entry;
}

QString tvMegahertzText(double hz) { return QString::number(hz / 1000000.0, 'f', 1); }

// The first cell must stay a bare number, because the page reads it back through findTvChannel to
// find the selected entry. An unlocked channel with 9 dB still shows "--".
QStringList tvChannelRowTexts(const TvScanChannel& channel) {
    return {QString::number(channel.channel), QStringLiteral("%1 MHz").arg(tvMegahertzText(channel.frequencyHz)),
            QStringLiteral("%1 dBm").arg(QString::number(channel.signalDbm, 'f', 1)),
            channel.locked ? QStringLiteral("%1 dB").arg(QString::number(channel.snrDb, 'f', 1)) : QStringLiteral("--"),
            channel.locked ? QStringLiteral("SIGNAL") : QString()};
}

// index counts from 0, hence the + 1: index 6 of 38 gives 700 / 38 = 18, and the last, 37, gives
// exactly 100.
int tvScanProgressValue(int index, int total) { return total > 0 ? (index + 1) * 100 / total : 0; }

QString tvScanProgressText(int index, int total, const TvScanChannel& channel) {
    return QStringLiteral("Scanning... %1/%2  Ch %3  %4 MHz")
        .arg(index + 1)
        .arg(total)
        .arg(channel.channel)
        .arg(tvMegahertzText(channel.frequencyHz));
}

int tvLockedCount(const std::vector<TvScanChannel>& channels) {
    int locked = 0;
    for (const TvScanChannel& channel : channels) locked += channel.locked ? 1 : 0;
    return locked;
}

// The pointer leads into the caller's vector and holds only until that vector changes. Text that
// is no number looks for channel 0, which neither plan here contains.
const TvScanChannel* findTvChannel(const std::vector<TvScanChannel>& channels, const QString& numberText) {
    bool ok = false;
    int number = numberText.toInt(&ok, 10);
    if (!ok) number = 0;
    for (const TvScanChannel& channel : channels)
        if (channel.channel == number) return &channel;
    return nullptr;
}

QString sdrRefusalText(const RTLSDRDevice* device) {
    return device && device->isConnected() ? QString::fromStdString(sdrBusyText(*device))
                                           : QStringLiteral("No SDR connected");
}

std::string tvFeatureName(const std::string& logModule, SDRDeviceMode mode) {
    const char* standard = logModule == "atsc" ? "ATSC" : logModule == "dvbt2" ? "DVB-T2" : "DVB-T";
    return std::string(standard) + (mode == SDRDeviceMode::DVBTScan ? " Scan" : " View");
}

// ---------------------------------------------------------------- scanner

TvChannelScanner::TvChannelScanner(RTLSDRDevice* device, TvScanPlan plan, const char* logModule, QObject* parent)
    : QObject(parent), m_device(device), m_plan(plan), m_logModule(logModule) {}

// The worker uses this object's members, so it has to be joined before they are destroyed;
// destroying a joinable std::thread would also end the program.
TvChannelScanner::~TvChannelScanner() { stop(); }

void TvChannelScanner::setThresholds(double snrLockDb, double powerDbm) {
    m_snrLockDb.store(snrLockDb);
    m_powerDbm.store(powerDbm);
}

bool TvChannelScanner::start(QString* refusal, const std::string& startLogLine) {
    if (m_running.load()) {
        if (refusal) *refusal = QStringLiteral("Scan already in progress");
        return false;
    }
    // A scan that ended by itself leaves its finished thread behind.
    if (m_thread.joinable()) m_thread.join();
    const std::string holder = tvFeatureName(m_logModule, SDRDeviceMode::DVBTScan);
    // The mode is taken before the flag, the generation and the thread are touched, so a refusal
    // leaves nothing to undo, and queued results of the previous scan are still delivered.
    if (!m_device || !m_device->requestMode(SDRDeviceMode::DVBTScan, holder)) {
        if (refusal) *refusal = sdrRefusalText(m_device);
        QUORVEL_LOG(LogLevel::WARN, m_logModule, "Scan refused: " + sdrRefusalText(m_device).toStdString());
        return false;
    }
    if (!startLogLine.empty()) QUORVEL_LOG(LogLevel::INFO, m_logModule, startLogLine);
    // Set before the thread exists: run tests the flag first, and a worker that got ahead of it
    // would end without measuring anything.
    m_running.store(true);
    // The worker gets its own copy and never reads m_generation, which is why that needs no
    // atomic.
    const int generation = ++m_generation;
    m_thread = std::thread([this, generation] { run(generation); });
    return true;
}

// Only asks and waits. The worker itself gives the dongle back and posts its end, also when it is
// stopped early.
void TvChannelScanner::stop() {
    m_running.store(false);
    if (!m_thread.joinable()) return;
    try {
        m_thread.join();
    } catch (const std::exception& e) {
        QUORVEL_LOG(LogLevel::ERROR, m_logModule, std::string("Scan worker could not be joined, detached: ") + e.what());
        m_thread.detach();
    }
}

// The generation is checked when the call is delivered, not when it is posted. If scan 2 starts
// while rows of scan 1 are still queued, those carry 1, meet 2 and are dropped.
template <typename Emit>
void TvChannelScanner::post(int generation, Emit emission) {
    // Queued to the scanner: if the scanner is gone first, Qt drops the call.
    postToThread(this, [this, generation, emission = std::move(emission)]() mutable {
        if (generation == m_generation) emission();
    });
}

void TvChannelScanner::run(int generation) {
    const std::vector<TvScanChannel> plan = m_plan.channels();
    const int total = static_cast<int>(plan.size());
    int measured = 0, locked = 0;
    TvScanFloor floor;
    // The flag is looked at only between channels, so a stop waits for the measurement under way
    // and the pause after it.
    for (int j = 0; m_running.load() && j < total; ++j) {
        const TvScanChannel& entry = plan[static_cast<size_t>(j)];
        const TvChannelPower power = measureTvChannel(*m_device, m_plan.span(entry), floor);
        const TvScanChannel channel = measuredTvChannel(entry, power, m_snrLockDb.load(), m_powerDbm.load());
        // Counts channels gone through, including one whose measurement yielded nothing.
        ++measured;
        locked += channel.locked ? 1 : 0;
        post(generation, [this, channel, j, total] { emit channelMeasured(channel, j, total); });
        std::this_thread::sleep_for(std::chrono::milliseconds(kChannelPauseMs));
    }
    // The mode goes back before running is cleared, so whoever sees isRunning() turn false after a
    // scan finds that the scan no longer holds the dongle.
    m_device->releaseMode();
    m_running.store(false);
    // Posted last from the same thread, so it arrives after all rows of this scan.
    post(generation, [this, measured, locked] { emit scanFinished(measured, locked); });
}

}  // namespace QELTQuorvel
