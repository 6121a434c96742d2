// DVB-T channel plans and the power-measuring scan engine.
#include "tovrin.dvbt.scanner.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.rtlsdr.h"

#include <chrono>
#include <cmath>
#include <exception>

// Builds the regional channel lists, turns a power measurement into a channel record with a lock
// verdict, and scans a list on a worker thread. startScan takes the dongle's mode before it starts
// the worker; scanWorker measures entry by entry, queues its signals to the engine's thread and
// gives the mode back at its end. The atomic running flag asks the worker to stop, while
// scanGeneration ties each queued signal to its scan so that an older scan's signals are dropped.
// A finished worker still has to be joined, which the next start or stopScan does.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

// The macro is expanded where a log call stands, so this constant may follow its definition but
// must precede the first such call.
constexpr const char* kModule = "dvbt";

// Channels first..last, centres base + spacing x (n - first). The centres are
// whole hertz, so integer arithmetic keeps them exact.
std::vector<DVBTFrequencyEntry> plan(int32_t first, int32_t last, int64_t baseHz, int64_t spacingHz, uint8_t mhz) {
    std::vector<DVBTFrequencyEntry> entries;
    entries.reserve(static_cast<size_t>(last - first + 1));
    // baseHz is the centre of channel first, not of channel 0: in the European UHF plan channel 22
    // lies at 474000000 + 8000000 x (22 - 21) = 482000000 Hz.
    for (int32_t n = first; n <= last; ++n)
        entries.push_back({n, static_cast<double>(baseHz + spacingHz * (n - first)), mhz});
    return entries;
}

}  // namespace

std::vector<DVBTFrequencyEntry> DVBTFrequencyTable::getEuropeanUHF() { return plan(21, 69, 474000000, 8000000, 8); }
std::vector<DVBTFrequencyEntry> DVBTFrequencyTable::getEuropeanVHF() { return plan(5, 12, 177500000, 7000000, 7); }
std::vector<DVBTFrequencyEntry> DVBTFrequencyTable::getAustralianUHF() { return plan(28, 69, 529500000, 7000000, 7); }
std::vector<DVBTFrequencyEntry> DVBTFrequencyTable::getNorthAmerican() { return plan(14, 51, 473000000, 6000000, 6); }
std::vector<DVBTFrequencyEntry> DVBTFrequencyTable::getJapaneseUHF() { return plan(13, 62, 473142857, 6000000, 6); }

std::vector<DVBTFrequencyEntry> DVBTFrequencyTable::getChannelsForRegion(const std::string& region) {
    const auto has = [&region](const char* text) { return region.find(text) != std::string::npos; };
    // The tests run in this order, so a text naming two regions gets the plan of the one tested
    // first, wherever it stands in the text.
    if (has("Europe UHF")) return getEuropeanUHF();
    if (has("Europe VHF")) return getEuropeanVHF();
    if (has("Australia")) return getAustralianUHF();
    if (has("North America")) return getNorthAmerican();
    if (has("Japan")) return getJapaneseUHF();
    return getEuropeanUHF();
}

TvChannelSpan dvbtChannelSpan(const DVBTFrequencyEntry& entry) {
    return {entry.frequencyHz, dvbtOccupiedHz(entry.bandwidthMHz)};
}

DVBTChannel dvbtChannelFromPower(const DVBTFrequencyEntry& entry, const TvChannelPower& power, int64_t timestampUs,
                                 double snrLockDb) {
    DVBTChannel channel;
    channel.channel = entry.channel;
    channel.frequencyHz = entry.frequencyHz;
    channel.bandwidthMHz = entry.bandwidthMHz;
    channel.timestamp = timestampUs;
    // Leaves the record's default signal, SNR and lock in place, so an unmeasured channel cannot
    // lock even under a negative threshold.
    if (!power.measured) return channel;
    channel.signalDbm = power.signalDbm;
    channel.snrDb = power.snrDb;
    // With a threshold of 15, SNR 20 at -55 dBm locks; SNR 20 at -65 dBm does not, nor does SNR
    // exactly 15.
    channel.locked = channel.snrDb > snrLockDb && channel.signalDbm > kDVBTLockSignalDbm;
    return channel;
}

std::string dvbtChannelLogLine(const DVBTChannel& channel) {
    // std::to_string prints a double as "%f": six digits after the point.
    return "Ch " + std::to_string(channel.channel) + " (" + std::to_string(channel.frequencyHz / 1000000.0) +
           " MHz): " + std::to_string(channel.signalDbm) + " dBm, SNR " + std::to_string(channel.snrDb) + " dB" +
           (channel.locked ? " LOCKED" : "");
}

DVBTScanEngine::DVBTScanEngine(RTLSDRDevice* device, QObject* parent) : QObject(parent), device(device) {
    // Registered under the fully qualified names the signals are declared with, so that queued
    // connections can copy these arguments.
    qRegisterMetaType<DVBTChannel>("QELTQuorvel::DVBTChannel");
    qRegisterMetaType<std::vector<DVBTChannel>>("std::vector<QELTQuorvel::DVBTChannel>");
    QUORVEL_LOG_INFO("DVB-T scan engine created");
}

// The worker uses this object's members, so it has to be joined before they are destroyed.
DVBTScanEngine::~DVBTScanEngine() { stopScan(); }

void DVBTScanEngine::setLockSnrDb(double snrDb) {
    // A NaN threshold would make the comparison in dvbtChannelFromPower false for every channel,
    // so nothing could lock; the previous value stays instead.
    if (std::isfinite(snrDb)) lockSnr.store(snrDb);
}

bool DVBTScanEngine::startScan(const std::string& region) {
    if (running.load()) {
        emit scanError(QStringLiteral("Scan already in progress"));
        return false;
    }
    if (!device || !device->isConnected()) {
        emit scanError(QStringLiteral("RTL-SDR device not connected"));
        return false;
    }
    std::vector<DVBTFrequencyEntry> entries = DVBTFrequencyTable::getChannelsForRegion(region);
    if (entries.empty()) {
        emit scanError(QStringLiteral("No channels for region: ") + QString::fromStdString(region));
        return false;
    }
    QUORVEL_LOG_INFO("Starting DVB-T scan: " + region + " (" + std::to_string(entries.size()) + " channels)");
    // A scan that ended by itself leaves its finished thread behind.
    if (worker.joinable()) worker.join();
    // The dongle is taken before the worker starts, so that a refusal is
    // known (and said) before this returns and the tab keeps what it shows.
    if (!device->requestMode(SDRDeviceMode::DVBTScan)) {
        // The refusal names the feature that holds the dongle, when one does.
        emit scanError(QStringLiteral("Failed to acquire SDR for DVB-T scanning") +
                       QString::fromStdString(sdrHeldBySuffix(*device)));
        return false;
    }
    // Set before the thread exists, because the worker tests it ahead of its first channel and
    // would otherwise end with an empty scan.
    running.store(true);
    // Raised only after the refusals above, so a refused start leaves the signals still queued
    // from the last scan deliverable.
    const int generation = ++scanGeneration;
    // The list is moved into the closure, which lives as long as the thread function runs;
    // scanWorker's reference to it therefore stays valid.
    worker = std::thread([this, entries = std::move(entries), generation] { scanWorker(entries, generation); });
    return true;
}

void DVBTScanEngine::stopScan() {
    // The worker reads the flag between channels only, so it has to be cleared before the join or
    // the join would wait for the whole plan.
    running.store(false);
    if (!worker.joinable()) return;
    try {
        worker.join();
    } catch (const std::exception& e) {
        QUORVEL_LOG_ERROR(std::string("Scan worker could not be joined, detached: ") + e.what());
        worker.detach();
    }
}

template <typename Emit>
void DVBTScanEngine::post(int generation, Emit emission) {
    // Queued to the engine: if the engine is gone first, Qt drops the call.
    postToThread(this, [this, generation, emission = std::move(emission)]() mutable {
        // Compared when the call is delivered, not when it is posted. That happens on the engine's
        // thread, where startScan also changes the counter, so a plain int is enough.
        if (generation == scanGeneration) emission();
    });
}

void DVBTScanEngine::scanWorker(const std::vector<DVBTFrequencyEntry>& entries, int generation) {
    QUORVEL_LOG_INFO("Scan worker started");
    const int total = static_cast<int>(entries.size());
    std::vector<DVBTChannel> results;
    results.reserve(entries.size());
    TvScanFloor floor;
    for (int i = 0; running.load() && i < total; ++i) {
        const DVBTFrequencyEntry& entry = entries[static_cast<size_t>(i)];
        post(generation, [this, current = i + 1, total, hz = entry.frequencyHz] { emit scanProgress(current, total, hz); });
        const int64_t timestamp = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
        // Read once per channel, so a threshold changed during the measurement takes effect from
        // the next channel.
        const double snrLockDb = lockSnr.load();
        DVBTChannel channel = dvbtChannelFromPower(entry, TvChannelPower{}, timestamp, snrLockDb);
        // A dongle that went away mid-scan reports the rest as unmeasured.
        if (device->isConnected()) {
            const TvChannelPower power = measureTvChannel(*device, dvbtChannelSpan(entry), floor);
            channel = dvbtChannelFromPower(entry, power, timestamp, snrLockDb);
            if (power.measured) QUORVEL_LOG_INFO(dvbtChannelLogLine(channel));
        }
        // Unmeasured channels are stored too, so the results hold one record for each channel
        // visited.
        results.push_back(channel);
        post(generation, [this, channel] { emit channelScanned(channel); });
        std::this_thread::sleep_for(std::chrono::milliseconds(kChannelPauseMs));
    }
    // Given back before running is cleared, so when a scan runs out by itself, isRunning() turns
    // false only after the release.
    device->releaseMode();
    running.store(false);
    // Queued after the last channelScanned, so receivers on the engine's thread have every row by
    // then. The results are copied because the log line below still reads them.
    post(generation, [this, results] { emit scanComplete(results); });
    QUORVEL_LOG_INFO("Scan worker completed: " + std::to_string(results.size()) + " channels scanned");
}

}  // namespace QELTQuorvel
