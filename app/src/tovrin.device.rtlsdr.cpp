// RTL-SDR dongle driver: control, owner modes, power scan, streaming, audio.
#include "tovrin.device.rtlsdr.h"

#include "quorvel.logging.engine.h"
#include "tovrin.device.rtlsdr.clock.h"
#include "tovrin.guarded.call.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

// Control calls lock m_deviceMutex, drive the dongle through m_api and record accepted settings in
// atomics. startStreaming runs streamLoop on its own thread, which reads IQ blocks, stamps them,
// hands them to the IQ callback and demodulates them into the audio ring that the output pulls
// from. Scans and captures borrow the same handle: scanSession stops the stream, runs its steps,
// restores rate and centre, then restarts it. stopStreaming joins the thread while holding the
// device lock, so control calls that need that lock are refused on the streaming thread. Methods
// call each other with the lock held, so it has to be re-entrant.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "rtlsdr";

constexpr uint32_t kMaxSampleRate = 3200000;
// The RTL2832's accepted rates (librtlsdr refuses the rest).
constexpr uint32_t kLowBandMinRate = 225001;
constexpr uint32_t kLowBandMaxRate = 300000;
constexpr uint32_t kHighBandMinRate = 900001;
// At two bytes per IQ pair, kScanReadBytes holds 16384 pairs, which is 8 ms at this rate, and the
// settling read of 4096 bytes takes another 1 ms.
constexpr uint32_t kScanSampleRate = 2048000;
// Distance between scan points. performPowerScan derives the peak's frequency from its index with
// this value, so both uses must keep the same step.
constexpr double kScanStepHz = 500000.0;
constexpr int kScanReadBytes = 32768;  // 8 ms at 2.048 MS/s per step
// What the dongle delivers first after a retune was partly taken while the
// tuner's synthesiser and filters were still settling: read and drop it, as
// the usual power-scan tools do.
constexpr int kScanSettleBytes = 4096;
constexpr double kScanOffsetDb = -20.0;

// Audio ring: never more than 200 ms behind; after running dry, play again
// once 120 ms have gathered (at least one block of 50-100 ms plus margin).
constexpr size_t kAudioMaxLatencySamples = kAudioRateHz * 200 / 1000;
// 5760 samples at 48 kHz, against a ceiling of 9600. It must stay below the ceiling, or a ring
// that has run dry could never gather enough to play again.
constexpr size_t kAudioResumeSamples = kAudioRateHz * 120 / 1000;

// Target duration of one streaming read; see streamBlockBytes.
constexpr uint64_t kBlockTargetMs = 50;
// Starting size that streamBlockBytes doubles, so each block is this value times a power of two.
constexpr size_t kMinStreamBlockBytes = 16384;

std::string mhz(double hz) { return rtlSdrMhzText(hz); }

std::string sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// A gain as the tuner's steps are written: tenths of a dB.
std::string gainDbText(double db) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

// The wall clock, for the times shown to people (a scan's time, a block's
// wall time); nothing is ordered by it.
int64_t wallNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One tuner's limits. The librtlsdr field is the key applyTunerLimits searches by, while code is
// the number passed on in RTLSDRDeviceInfo; the two differ. The gap bounds count only when hasGap
// is set.
struct TunerRow {
    int librtlsdr;
    uint8_t code;
    const char* name;
    double minHz, maxHz;
    bool hasGap;
    double gapStartHz, gapEndHz;
};

const TunerRow kTuners[] = {
    {1, 0, "Elonics E4000", 52e6, 2200e6, true, 1097e6, 1254e6},
    {2, 1, "Fitipower FC0012", 22e6, 948.6e6, false, 0, 0},
    {3, 2, "Fitipower FC0013", 22e6, 1100e6, false, 0, 0},
    {5, 4, "Rafael Micro R820T", 24e6, 1766e6, false, 0, 0},
    {6, 5, "Rafael Micro R828D", 24e6, 1766e6, false, 0, 0},
};
// Fallback for a type that matches no row: code 255 and a range of 24 to 1766 MHz without a gap,
// so an unlisted tuner can still be used.
const TunerRow kUnknownTuner = {0, 255, "Unknown", 24e6, 1766e6, false, 0, 0};

}  // namespace

// Six decimals of a megahertz keep single hertz visible: 100500000 gives "100.500000".
std::string rtlSdrMhzText(double hz) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", hz / 1e6);
    return text;
}

const char* sdrDeviceModeName(SDRDeviceMode mode) {
    switch (mode) {
    case SDRDeviceMode::Idle: return "Idle";
    case SDRDeviceMode::AMFMRadio: return "AM/FM Radio";
    case SDRDeviceMode::SDRTuner: return "SDR Tuner";
    case SDRDeviceMode::DVBTScan: return "DVB-T Scan";
    case SDRDeviceMode::DVBTView: return "DVB-T View";
    case SDRDeviceMode::ADSBTracking: return "ADS-B Tracking";
    }
    return "Unknown";
}

// Starts from the unknown row and replaces it on a match, so the limit fields are filled for
// whatever type number comes in.
void applyTunerLimits(int librtlsdrTunerType, RTLSDRDeviceInfo& info) {
    const TunerRow* row = &kUnknownTuner;
    for (const auto& candidate : kTuners)
        if (candidate.librtlsdr == librtlsdrTunerType) row = &candidate;
    info.tunerType = row->code;
    info.tunerName = row->name;
    info.minFreqHz = row->minHz;
    info.maxFreqHz = row->maxHz;
    info.hasGap = row->hasGap;
    info.gapStartHz = row->gapStartHz;
    info.gapEndHz = row->gapEndHz;
}

// Range limits are inclusive and so are the gap's, so a frequency exactly on a gap edge is
// refused. The negated test also turns away NaN, which fails both comparisons.
bool tunerAccepts(const RTLSDRDeviceInfo& info, double hz) {
    if (!(hz >= info.minFreqHz && hz <= info.maxFreqHz)) return false;
    return !(info.hasGap && hz >= info.gapStartHz && hz <= info.gapEndHz);
}

// Maps a request onto the two accepted bands. Below the low band it gives 225001; between the
// bands the nearer edge wins, so 500000 becomes 300000 (200000 away against 400001) and 700000
// becomes 900001. Rates inside a band pass unchanged, and anything above 3200000 is cut to that.
uint32_t RTLSDRDevice::nearestAcceptedSampleRate(uint32_t rateSps) {
    if (rateSps < kLowBandMinRate) return kLowBandMinRate;
    if (rateSps > kLowBandMaxRate && rateSps < kHighBandMinRate)
        return rateSps - kLowBandMaxRate <= kHighBandMinRate - rateSps ? kLowBandMaxRate : kHighBandMinRate;
    return std::min(rateSps, kMaxSampleRate);
}

// Picks the smallest doubling of 16384 that holds about 50 ms. At 2048000 S/s the target is 204800
// bytes, so the size climbs to 262144, or 64 ms, if kMaxStreamBlockBytes allows it. That maximum
// must itself be a doubling of 16384, because streamLoop's buffer has exactly that size and the
// last doubling could otherwise pass it.
size_t RTLSDRDevice::streamBlockBytes(uint32_t rateSps) {
    const uint64_t want = static_cast<uint64_t>(rateSps) * 2 * kBlockTargetMs / 1000;
    size_t bytes = kMinStreamBlockBytes;
    while (bytes < want && bytes < kMaxStreamBlockBytes) bytes <<= 1;
    return bytes;
}

// A null api or audio argument selects the default implementation, so a caller can supply its own
// for either one. No device is opened here; that waits for connect.
RTLSDRDevice::RTLSDRDevice(std::shared_ptr<IRtlSdrApi> api, std::shared_ptr<IAudioOutput> audio)
    : m_api(api ? std::move(api) : defaultRtlSdrApi()),
      m_audio(audio ? std::move(audio) : createDefaultAudioOutput()),
      m_ring(kAudioMaxLatencySamples, kAudioResumeSamples) {
    QUORVEL_LOG_INFO("RTL-SDR device driver created");
}

// The order matters: the stream thread is joined first because it uses the handle, the ring and
// the callbacks, then the audio output stops, and the handle is closed last.
RTLSDRDevice::~RTLSDRDevice() {
    stopStreaming();
    // The output's pull function reads this object's ring.
    if (m_audio) m_audio->stop();
    disconnect();
    QUORVEL_LOG_INFO("RTL-SDR device driver destroyed");
}

std::vector<RTLSDRDeviceInfo> RTLSDRDevice::enumerateDevices() { return enumerateDevices(*defaultRtlSdrApi()); }

// Reads the USB strings without opening a device. The text buffers are zeroed for each index, so
// strings that are not filled in come out empty instead of carrying over from the previous device.
std::vector<RTLSDRDeviceInfo> RTLSDRDevice::enumerateDevices(IRtlSdrApi& api) {
    std::vector<RTLSDRDeviceInfo> out;
    const uint32_t count = api.getDeviceCount();
    for (uint32_t i = 0; i < count; ++i) {
        char manufacturer[256] = {}, product[256] = {}, serial[256] = {};
        api.getDeviceUsbStrings(i, manufacturer, product, serial);
        RTLSDRDeviceInfo info;
        info.manufacturer = manufacturer;
        info.product = product;
        info.serial = serial;
        info.index = i;
        QUORVEL_LOG_INFO("Found device " + std::to_string(i) + ": " + info.manufacturer + " " + info.product +
                             " SN:" + info.serial);
        out.push_back(std::move(info));
    }
    return out;
}

// Opens the dongle, learns its tuner and gains, then applies the stored rate and centre, so values
// from an earlier connection carry over. A second call while connected returns true and keeps the
// current device, whatever index is given.
bool RTLSDRDevice::connect(uint32_t index) {
    if (refusedOnStreamThread("connect")) return false;
    std::lock_guard device(m_deviceMutex);
    if (m_connected.load()) {
        QUORVEL_LOG_WARN("Already connected");
        return true;
    }
    QUORVEL_LOG_INFO("Connecting to RTL-SDR device index " + std::to_string(index));
    RtlSdrHandle* handle = nullptr;
    const int rc = m_api->open(&handle, index);
    // Stored before the check, so the code of a failed open can be read as well as that of a
    // successful one.
    m_openResult.store(rc);
    if (rc < 0 || !handle) {
        QUORVEL_LOG_ERROR("Failed to open device: error " + std::to_string(rc));
        setLastError("Failed to open device: error " + std::to_string(rc));
        return false;
    }
    m_handle = handle;

    char manufacturer[256] = {}, product[256] = {}, serial[256] = {};
    m_api->getDeviceUsbStrings(index, manufacturer, product, serial);
    m_info = RTLSDRDeviceInfo{};
    m_info.manufacturer = manufacturer;
    m_info.product = product;
    m_info.serial = serial;
    m_info.index = index;
    applyTunerLimits(m_api->getTunerType(m_handle), m_info);

    // The call is made twice: with a null array it gives the number of gains, then it fills an
    // array of that size.
    const int gainCount = m_api->getTunerGains(m_handle, nullptr);
    if (gainCount >= 1) {
        std::vector<int> gains(static_cast<size_t>(gainCount), 0);
        const int filled = m_api->getTunerGains(m_handle, gains.data());
        // Gains arrive in tenths of a dB, so 496 is kept as 49.6. The smaller of the two counts
        // bounds the loop, and a negative second result makes it run zero times.
        for (int k = 0; k < std::min(filled, gainCount); ++k) m_info.gains.push_back(gains[k] / 10.0);
    }
    m_info.maxSampleRate = kMaxSampleRate;

    m_api->setSampleRate(m_handle, m_sampleRate.load());
    m_api->setCenterFreq(m_handle, static_cast<uint32_t>(m_centerHz.load()));
    // Each connection begins in automatic gain, and m_manualGain follows, so captures are not
    // tagged with a manual gain left from before.
    m_api->setTunerGainMode(m_handle, 0);
    m_manualGain.store(false);
    m_api->resetBuffer(m_handle);

    // Set last, because startStreaming and scanSession test this flag and must find a configured
    // handle behind it.
    m_connected.store(true);
    QUORVEL_LOG_INFO("RTL-SDR connected: " + m_info.manufacturer + " " + m_info.product +
                         " | Tuner: " + m_info.tunerName + " | Range: " + mhz(m_info.minFreqHz) + "-" +
                         mhz(m_info.maxFreqHz) + " MHz" + " | Gains: " + std::to_string(m_info.gains.size()) +
                         " levels");
    return true;
}

void RTLSDRDevice::disconnect() {
    if (refusedOnStreamThread("disconnect")) return;
    std::lock_guard device(m_deviceMutex);
    if (!m_connected.load()) return;
    // streamLoop keeps its own copy of the handle for its whole run, so the thread has to be
    // joined before the handle is closed. This call takes m_deviceMutex a second time on the same
    // thread.
    stopStreaming();
    if (m_handle) {
        m_api->close(m_handle);
        m_handle = nullptr;
    }
    m_connected.store(false);
    QUORVEL_LOG_INFO("RTL-SDR disconnected");
}

// Checks the tuner's limits before touching the dongle, and records the frequency only after the
// tune succeeded. A refused or failed tune therefore leaves m_centerHz, which tags stream blocks
// and is restored after scans, at its old value.
bool RTLSDRDevice::setFrequency(double hz) {
    if (refusedOnStreamThread("setFrequency")) return false;
    std::lock_guard device(m_deviceMutex);
    if (!m_handle) return false;
    if (!tunerAccepts(m_info, hz)) {
        if (m_info.hasGap && hz >= m_info.gapStartHz && hz <= m_info.gapEndHz)
            QUORVEL_LOG_WARN("Cannot tune to " + mhz(hz) + " MHz: inside the tuner's gap (" + mhz(m_info.gapStartHz) +
                                 "-" + mhz(m_info.gapEndHz) + " MHz)");
        else
            QUORVEL_LOG_WARN("Cannot tune to " + mhz(hz) + " MHz: outside the tuner's range (" +
                                 mhz(m_info.minFreqHz) + "-" + mhz(m_info.maxFreqHz) + " MHz)");
        return false;
    }
    // The fraction of a hertz is dropped here, while m_centerHz keeps the full value. The limit
    // check above comes first, which also keeps the value within 32 bits: the highest limit in the
    // table is 2200 MHz.
    if (m_api->setCenterFreq(m_handle, static_cast<uint32_t>(hz)) < 0) {
        QUORVEL_LOG_WARN("Failed to set frequency to " + mhz(hz) + " MHz");
        return false;
    }
    m_centerHz.store(hz);
    QUORVEL_LOG_INFO("Tuned to " + mhz(hz) + " MHz");
    noteActivity();
    return true;
}

// Adjusts the request to an accepted rate before setting it, so true can mean a different rate
// than was asked for; m_sampleRate holds the one in use. A running stream reads that value anew
// for each block.
bool RTLSDRDevice::setSampleRate(uint32_t rateSps) {
    if (refusedOnStreamThread("setSampleRate")) return false;
    std::lock_guard device(m_deviceMutex);
    if (!m_handle) return false;
    const uint32_t accepted = nearestAcceptedSampleRate(rateSps);
    if (accepted != rateSps) {
        QUORVEL_LOG_WARN("Sample rate " + std::to_string(rateSps) + " S/s is not one the RTL2832 accepts; using " +
                             std::to_string(accepted) + " S/s");
        rateSps = accepted;
    }
    if (m_api->setSampleRate(m_handle, rateSps) < 0) return false;
    m_sampleRate.store(rateSps);
    return true;
}

bool RTLSDRDevice::setGain(double db) {
    if (refusedOnStreamThread("setGain")) return false;
    std::lock_guard device(m_deviceMutex);
    if (!m_handle) return false;
    // What the driver records is only what the dongle took: a capture is
    // tagged with this gain, and a floor is compared only at its own gain.
    const bool wasManual = m_manualGain.load();
    // Manual mode has to come before the gain itself. If this step fails nothing has changed yet,
    // so there is nothing to undo.
    if (m_api->setTunerGainMode(m_handle, 1) < 0) {
        QUORVEL_LOG_WARN("The tuner refused manual gain; its gain is unchanged");
        return false;
    }
    if (m_api->setTunerGain(m_handle, static_cast<int>(db * 10.0)) < 0) {
        // It keeps the gain it had, so it gets its gain mode back too.
        if (!wasManual) m_api->setTunerGainMode(m_handle, 0);
        QUORVEL_LOG_WARN("The tuner refused a gain of " + gainDbText(db) + " dB; its gain is unchanged");
        return false;
    }
    m_manualGain.store(true);
    m_gainDb = db;
    return true;
}

// Any nonzero value counts as manual. m_gainDb is left alone, so it still holds the last gain that
// setGain had accepted.
bool RTLSDRDevice::setTunerGainMode(int manual) {
    if (refusedOnStreamThread("setTunerGainMode")) return false;
    std::lock_guard device(m_deviceMutex);
    if (!m_handle) return false;
    if (m_api->setTunerGainMode(m_handle, manual) < 0) return false;
    m_manualGain.store(manual != 0);
    return true;
}

void RTLSDRDevice::setDemodMode(DemodMode mode) {
    m_demodMode.store(mode);
    QUORVEL_LOG_INFO("Demod mode set to " + std::to_string(static_cast<int>(mode)));
}

void RTLSDRDevice::setSquelch(float levelDb) {
    m_squelchDb.store(levelDb);
    QUORVEL_LOG_INFO("Squelch set to " + sixDecimals(levelDb) + " dB");
}

// Keeps the volume within 0 to 1: 1.7 becomes 1 and negative values become 0. The audio pull
// function loads it on each call, so a change applies without restarting the output.
void RTLSDRDevice::setVolume(float volume) {
    if (!(volume >= 0.0f)) volume = 0.0f;  // NaN too
    m_volume.store(std::min(volume, 1.0f));
}

// Replaces both callbacks and the tag as one step under the lock, so the streaming thread cannot
// see a mixed set. When this returns on another thread, the previous callback is no longer running
// and what it captured may be destroyed.
void RTLSDRDevice::setIQCallback(IQCallback callback, const void* tag, StreamEndCallback onEnd) {
    {
        std::lock_guard lock(m_callbackMutex);
        std::swap(m_iqCallback, callback);
        std::swap(m_streamEndCallback, onEnd);
        m_iqCallbackTag = tag;
        callback = nullptr;  // the previous callables go inside the lock
        onEnd = nullptr;
    }
    // Must stay outside the block above. The streaming thread takes m_iqCallMutex first and
    // m_callbackMutex inside it, so waiting here with m_callbackMutex held would deadlock.
    waitForIQCallOutside();
}

// Clears the slot only for the tag that filled it. A user whose callback has since been replaced
// gets false and leaves the newer one in place; a null tag matches nothing.
bool RTLSDRDevice::clearIQCallback(const void* tag) {
    {
        std::lock_guard lock(m_callbackMutex);
        if (!tag || m_iqCallbackTag != tag) return false;
        m_iqCallback = nullptr;
        m_streamEndCallback = nullptr;
        m_iqCallbackTag = nullptr;
    }
    waitForIQCallOutside();
    return true;
}

bool RTLSDRDevice::hasIQCallback() const {
    std::lock_guard lock(m_callbackMutex);
    return static_cast<bool>(m_iqCallback);
}

// Blocks until no IQ call is in progress, by taking and releasing the mutex held around each one.
// On the streaming thread it returns at once, since a callback that replaces itself would
// otherwise wait for its own end.
void RTLSDRDevice::waitForIQCallOutside() {
    // The streaming thread holds m_iqCallMutex for the whole of each call; a
    // call that started before the swap ends before this lock is granted.
    if (onStreamThread()) return;
    std::lock_guard wait(m_iqCallMutex);
}

// Runs steps with the dongle at the scan rate and puts back the stored centre and rate afterwards.
// The steps tune through m_api directly and leave m_centerHz and m_sampleRate untouched, which is
// what makes the restore possible. Callers hold m_deviceMutex. Returns false without running the
// steps when no device is connected.
bool RTLSDRDevice::scanSession(const std::function<void()>& steps) {
    if (!m_handle || !m_connected.load()) return false;
    const bool wasStreaming = m_streaming.load();
    // The stream thread reads from the same handle, so it must be gone before the scan retunes and
    // reads, or the two would take each other's samples.
    if (wasStreaming) stopStreaming();
    m_api->setSampleRate(m_handle, kScanSampleRate);
    steps();
    m_api->setCenterFreq(m_handle, static_cast<uint32_t>(m_centerHz.load()));
    m_api->setSampleRate(m_handle, m_sampleRate.load());
    if (wasStreaming) startStreaming();
    return true;
}

// Tunes, empties the device buffer, drops the settling read and then takes the real one. On
// success buffer holds whole IQ pairs, possibly fewer than asked for; after two failed attempts it
// is empty.
bool RTLSDRDevice::readScanStep(double hz, std::vector<uint8_t>& buffer) {
    // A tune that is refused or a read that brings nothing (the settling read
    // included) gets one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Brings the buffer back to full size, since the previous step may have shrunk or cleared
        // it. The settling read lands in it too and is overwritten by the real one.
        buffer.assign(kScanReadBytes, 0);
        if (m_api->setCenterFreq(m_handle, static_cast<uint32_t>(hz)) < 0) continue;
        m_api->resetBuffer(m_handle);
        int n = 0;
        if (m_api->readSync(m_handle, buffer.data(), kScanSettleBytes, &n) < 0 || n < 1) continue;
        n = 0;
        if (m_api->readSync(m_handle, buffer.data(), kScanReadBytes, &n) < 0) continue;
        // An odd last byte has no partner and is cut off: 32767 bytes give 16383 pairs, so 32766
        // bytes are kept.
        const int pairs = std::min(n, kScanReadBytes) / 2;
        if (pairs < 1) continue;
        buffer.resize(static_cast<size_t>(pairs) * 2);
        return true;
    }
    buffer.clear();
    return false;
}

double RTLSDRDevice::scanPowerDbm(const std::vector<uint8_t>& iq) {
    const size_t pairs = iq.size() / 2;
    double sum = 0.0;
    for (size_t k = 0; k < pairs; ++k) {
        const double i = (iq[2 * k] - 127.5) / 127.5;
        const double q = (iq[2 * k + 1] - 127.5) / 127.5;
        sum += i * i + q * q;
    }
    return 10.0 * std::log10(sum / std::max<size_t>(pairs, 1) + 1e-20) + kScanOffsetDb;
}

// Measures one point every 500 kHz with both ends included, so 88 to 108 MHz gives 41 points. If
// no device is connected the result carries just the name, time and range; a stop below the start
// likewise measures nothing.
SweepData RTLSDRDevice::performPowerScan(double startHz, double stopHz, double) {
    if (refusedOnStreamThread("performPowerScan")) return {};
    std::lock_guard device(m_deviceMutex);
    SweepData result;
    result.deviceName = "rtlsdr";
    result.timestamp = wallNowUs();
    result.startFreqHz = startHz;
    result.stopFreqHz = stopHz;

    // One point per step, so index k is always startHz + k x step. A step
    // that fails twice is a NaN, so that no later power moves onto a wrong
    // frequency.
    size_t failedSteps = 0;
    const bool open = scanSession([&] {
        std::vector<uint8_t> buffer;
        for (int step = 0;; ++step) {
            // Steps by index, so that long scans do not collect rounding drift.
            const double f = startHz + step * kScanStepHz;
            if (f > stopHz) break;
            // The focus frequency is published only while some owner mode is set; a scan run from
            // Idle leaves it as it was.
            if (m_ownerMode.load() != SDRDeviceMode::Idle) m_scanFocusHz.store(f);
            double power = std::numeric_limits<double>::quiet_NaN();
            if (readScanStep(f, buffer)) power = scanPowerDbm(buffer);
            else ++failedSteps;
            result.powersDbm.push_back(power);
        }
    });
    if (!open) return result;

    // Peak (first maximum) and floor (median) of the measured points only.
    std::vector<double> measured;
    // The size serves as "no peak yet", so the first measured point is taken whatever its value.
    // Later points must be strictly higher, which keeps the first of equal maxima.
    size_t peak = result.powersDbm.size();
    for (size_t k = 0; k < result.powersDbm.size(); ++k) {
        const double p = result.powersDbm[k];
        // NaNs must not reach the sort below, because they compare false with everything and break
        // the ordering it relies on.
        if (std::isnan(p)) continue;
        measured.push_back(p);
        if (peak == result.powersDbm.size() || p > result.powersDbm[peak]) peak = k;
    }
    // If no step succeeded, an empty list is returned instead of a row of NaNs, and numPoints is
    // then 0.
    if (measured.empty()) result.powersDbm.clear();
    result.numPoints = static_cast<uint32_t>(result.powersDbm.size());
    if (!measured.empty()) {
        result.peakPowerDbm = result.powersDbm[peak];
        result.peakFreqHz = startHz + static_cast<double>(peak) * kScanStepHz;
        std::sort(measured.begin(), measured.end());
        // With an even number of points this is the upper of the two middle values: for four
        // points, the third smallest.
        result.noiseFloorDbm = measured[measured.size() / 2];
    }
    // The total in the message is failed plus measured steps, because powersDbm may already have
    // been cleared.
    if (failedSteps > 0)
        QUORVEL_LOG_WARN("Power scan " + mhz(startHz) + "-" + mhz(stopHz) + " MHz: " + std::to_string(failedSteps) +
                                " of " + std::to_string(failedSteps + measured.size()) +
                                " steps failed (tune refused or no samples) and were left empty");
    return result;
}

// Returns one capture per requested centre, in the same order. A failed one keeps its place with
// empty iq, so callers can match by index but must check for samples. Without a connected device
// the list itself is empty.
std::vector<IQCapture> RTLSDRDevice::captureAt(const std::vector<double>& centersHz, double focusHz) {
    if (refusedOnStreamThread("captureAt")) return {};
    std::lock_guard device(m_deviceMutex);
    std::vector<IQCapture> captures;
    size_t failed = 0;
    scanSession([&] {
        for (double hz : centersHz) {
            IQCapture capture;
            capture.centerHz = hz;
            capture.sampleRate = kScanSampleRate;
            // The gain tag is set only when the gain is manual and m_scanGainHeld is true, in
            // tenths of a dB: 28.0 dB becomes 280. Otherwise the field keeps its default.
            if (m_manualGain.load() && m_scanGainHeld)
                capture.manualGainTenthsDb = static_cast<int>(m_gainDb * 10.0);
            if (m_ownerMode.load() != SDRDeviceMode::Idle) {
                // A NaN focusHz means that each capture's own centre becomes the focus; any other
                // value is used for all of them.
                m_scanFocusHz.store(std::isnan(focusHz) ? hz : focusHz);
                noteActivity();
            }
            if (readScanStep(hz, capture.iq)) capture.powerDbm = scanPowerDbm(capture.iq);
            else ++failed;
            captures.push_back(std::move(capture));
        }
    });
    if (failed > 0)
        QUORVEL_LOG_WARN("Captures: " + std::to_string(failed) + " of " + std::to_string(centersHz.size()) +
                                " failed (tune refused or no samples) and were left empty");
    return captures;
}

// Returns true if the stream already runs. A thread that ended by itself or was stopped from a
// callback is still joinable, and assigning a new std::thread over it would terminate the program,
// hence the join before the start.
bool RTLSDRDevice::startStreaming() {
    if (refusedOnStreamThread("startStreaming")) return false;
    std::lock_guard device(m_deviceMutex);
    if (m_streaming.load()) return true;
    if (!m_connected.load()) return false;
    // A thread that ended on a read error is still to be joined.
    if (m_thread.joinable()) m_thread.join();
    // Must be set before the thread exists, since streamLoop tests it first and would otherwise
    // leave at once.
    m_streaming.store(true);
    m_thread = std::thread([this] {
        // The thread records its own id before any callback can run, so onStreamThread does not
        // depend on m_thread having been assigned. The empty id stored at the end matches no
        // running thread.
        m_streamThreadId.store(std::this_thread::get_id());
        streamLoop();
        m_streamThreadId.store(std::thread::id{});
    });
    QUORVEL_LOG_INFO("IQ streaming started at " + mhz(m_centerHz.load()) + " MHz, " +
                         std::to_string(m_sampleRate.load()) + " S/s");
    noteActivity();
    return true;
}

void RTLSDRDevice::stopStreaming() {
    // A callback asking to stop cannot wait for its own thread, must not
    // look at m_thread, which startStreaming may still be assigning, and
    // must not take the device lock, which a joining caller may hold.
    if (onStreamThread()) {
        // Clears the flag and cancels the read, then leaves; the loop ends after the current
        // block. The thread stays joinable until a later stopStreaming or startStreaming joins it.
        if (m_streaming.exchange(false) && m_handle) m_api->cancelAsync(m_handle);
        return;
    }
    std::lock_guard device(m_deviceMutex);
    // The exchange tells whether this call ended the stream, so the log line and the activity note
    // are not repeated. The join below happens either way, to collect a thread that had already
    // finished.
    const bool wasStreaming = m_streaming.exchange(false);
    if (wasStreaming && m_handle) m_api->cancelAsync(m_handle);
    if (m_thread.joinable()) m_thread.join();
    if (wasStreaming) QUORVEL_LOG_INFO("IQ streaming stopped");
    if (wasStreaming) noteActivity();
}

// Returns true when the caller must give up. Control methods ask this before locking
// m_deviceMutex, because stopStreaming may hold that lock while it waits for this very thread. The
// limiter thins out the log only; the call is refused whether or not a line is written.
bool RTLSDRDevice::refusedOnStreamThread(const char* call) {
    if (!onStreamThread()) return false;
    uint64_t heldBack = 0;
    if (!m_refusals.admit(heldBack)) return true;
    QUORVEL_LOG_WARN(std::string(call) +
                     " refused: called on the streaming thread (from an IQ or audio callback), where a control "
                     "call would deadlock against stopStreaming" +
                     ReportLimiter::heldBackNote(heldBack, "more refused"));
    return true;
}

void RTLSDRDevice::streamLoop() {
    setCurrentThreadName("rtlsdr-stream");
    QUORVEL_LOG_INFO("Streaming thread started");
    // This copy stays valid for the whole loop, because disconnect joins the thread before closing
    // the handle.
    RtlSdrHandle* const handle = m_handle;
    std::vector<uint8_t> buffer(kMaxStreamBlockBytes, 0);
    std::vector<float> audio;
    // Filter states and the block clock are local, so each stream starts fresh and nothing from an
    // earlier one leaks into the audio or the timestamps.
    DemodState demod;
    IQBlockClock blockClock;
    CallbackGuard callbacks(kModule);

    std::string endedBy;  // why the stream ended by itself; empty when it was stopped
    while (m_streaming.load()) {
        // Worked out for each read, so a rate change made during streaming also changes the block
        // size and keeps blocks near their target duration.
        const int len = static_cast<int>(streamBlockBytes(m_sampleRate.load()));
        int n = 0;
        const int rc = m_api->readSync(handle, buffer.data(), len, &n);
        if (rc < 0) {
            // A stop cancels the read; only a failure while still wanted is an error.
            // The reason is stored before the flag clears, so whoever sees
            // streaming end also sees why.
            if (m_streaming.load()) {
                const std::string why = rtlSdrReadFailureText(rc);
                setLastError(why);
                // A stop may arrive after the check above. The exchange settles it: if the flag
                // was already cleared, the end counts as a stop, and neither the error log nor the
                // end callback follows.
                if (m_streaming.exchange(false)) {
                    QUORVEL_LOG_ERROR(why);
                    endedBy = why;
                }
            }
            break;
        }
        if (n <= 0) {
            // Nothing came (a replay at its end): do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        n = std::min(n, len);
        // Stamped on the monotonic clock, so that a step of the wall clock is
        // no break in the stream; the wall time of the same sample is only
        // carried along for display.
        const int64_t deliveredUs = sampleClockNowUs();
        const int64_t firstSampleUs = blockClock.stamp(deliveredUs, static_cast<size_t>(n) / 2, m_sampleRate.load());
        // Goes back from the current wall time by the age of the first sample: if it is 64 ms
        // older than the delivery, its wall time is now minus 64 ms.
        const int64_t firstSampleWallUs = wallNowUs() - (deliveredUs - firstSampleUs);

        bool haveAudio = false;
        {
            // Taken before the copy, so a replacement either comes first or
            // waits until this call (and the copy) are gone.
            std::lock_guard running(m_iqCallMutex);
            IQCallback iqCallback;
            {
                std::lock_guard lock(m_callbackMutex);
                iqCallback = m_iqCallback;
                haveAudio = static_cast<bool>(m_audioCallback);
            }
            if (iqCallback) {
                IQSamples block;
                // The callback gets its own copy of the bytes, since the next read overwrites
                // buffer.
                block.data.assign(buffer.begin(), buffer.begin() + n);
                block.sampleRate = m_sampleRate.load();
                block.centerFreqHz = m_centerHz.load();
                block.sampleClockUs = firstSampleUs;
                block.timestamp = firstSampleWallUs;
                callbacks.call("IQ callback failed", [&] { iqCallback(block); });
            }
        }

        audio.clear();
        // Demodulation is skipped when no audio callback is set, which spares the work for users
        // who want IQ alone. A block of 262144 bytes at 2048000 S/s makes about 3072 audio
        // samples.
        if (m_demodMode.load() != DemodMode::Raw && haveAudio)
            demodulate(m_demodMode.load(), buffer.data(), static_cast<size_t>(n), m_sampleRate.load(), demod, audio);

        AudioCallback audioCallback;
        {
            // Fetched again because the slot may have changed during the IQ call or the
            // demodulation. The copy lets the callback run without holding the lock.
            std::lock_guard lock(m_callbackMutex);
            audioCallback = m_audioCallback;
        }
        if (!audio.empty() && audioCallback) {
            // Squelch zeroes a quiet block but keeps its length, so the ring goes on being fed and
            // does not run dry during silence.
            applySquelch(audio, m_squelchDb.load());
            callbacks.call("Audio callback failed", [&] { audioCallback(audio, kAudioRateHz); });
        }
    }
    QUORVEL_LOG_INFO("Streaming thread stopped");
    if (!endedBy.empty()) tellStreamEnded(endedBy, callbacks);
}

// Runs on the streaming thread before its id is cleared, so control calls such as startStreaming
// made from the end callback are refused; a restart has to come from another thread. By then
// m_streaming is false and the reason is already in lastError.
void RTLSDRDevice::tellStreamEnded(const std::string& reason, CallbackGuard& callbacks) {
    {
        // Held like an IQ call, so that a user clearing the slot (a tab
        // going away) waits until it has been told.
        std::lock_guard running(m_iqCallMutex);
        StreamEndCallback onEnd;
        {
            std::lock_guard lock(m_callbackMutex);
            onEnd = m_streamEndCallback;
        }
        if (onEnd) callbacks.call("Stream end callback failed", [&] { onEnd(reason); });
    }
    noteActivity(reason);
}

// Keeps the number next to the meaning: -4 gives "Read error: -4 (no device: the dongle was
// unplugged)". Codes without a case of their own read as a plain "USB error".
std::string rtlSdrReadFailureText(int rc) {
    // librtlsdr's streaming read returns libusb's transfer result.
    const char* meaning = "USB error";
    switch (rc) {
    case -1: meaning = "USB input/output error"; break;
    case -4: meaning = "no device: the dongle was unplugged"; break;
    case -7: meaning = "USB timeout: the dongle sent nothing"; break;
    case -8: meaning = "USB overflow"; break;
    case -9: meaning = "USB pipe error: the dongle stalled"; break;
    default: break;
    }
    return "Read error: " + std::to_string(rc) + " (" + meaning + ")";
}

bool RTLSDRDevice::startAudioOutput() {
    if (refusedOnStreamThread("startAudioOutput")) return false;
    std::lock_guard device(m_deviceMutex);
    // Empties the ring before the output begins to pull, so sound left from an earlier session is
    // not played.
    m_ring.reset();
    if (m_outputDevice != 0) QUORVEL_LOG_INFO("Audio output device set to ID " + std::to_string(m_outputDevice));
    const bool ok = m_audio->start(m_outputDevice, kAudioRateHz, [this](float* out, size_t frames) {
        m_ring.read(out, frames, m_volume.load());
    });
    if (!ok) {
        const std::string reason = m_audio->lastError();
        QUORVEL_LOG_ERROR(m_audio->lastErrorKind() == AudioOutputError::NoDevice ? "No audio output component found"
                                                                               : "Failed to create audio output unit");
        if (!reason.empty()) QUORVEL_LOG_ERROR(reason);
        setLastError(reason.empty() ? "Audio output failed" : reason);
        return false;
    }
    {
        std::lock_guard lock(m_callbackMutex);
        // Installed only after the output has started, so a failed start does not switch on
        // demodulation for nobody. It runs on the streaming thread and just fills the ring; the
        // output empties it at its own pace.
        m_audioCallback = [this](const std::vector<float>& samples, uint32_t) {
            m_ring.write(samples.data(), samples.size());
        };
    }
    QUORVEL_LOG_INFO("Audio output started - 48 kHz mono");
    return true;
}

void RTLSDRDevice::stopAudioOutput() {
    if (refusedOnStreamThread("stopAudioOutput")) return;
    std::lock_guard device(m_deviceMutex);
    if (!m_audio->isRunning()) return;
    m_audio->stop();
    QUORVEL_LOG_INFO("Audio output stopped");
}

// Stores the choice for the next start. If the output is running it is restarted at once, because
// the device is picked in startAudioOutput; a failure there shows in lastError and not here.
void RTLSDRDevice::setAudioOutputDevice(uint32_t deviceHandle) {
    if (refusedOnStreamThread("setAudioOutputDevice")) return;
    std::lock_guard device(m_deviceMutex);
    m_outputDevice = deviceHandle;
    if (m_audio->isRunning()) {
        stopAudioOutput();
        startAudioOutput();
    }
}

bool RTLSDRDevice::isAudioOutputOpen() const { return m_audio->isRunning(); }

std::string RTLSDRDevice::lastError() const {
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

// Has a mutex of its own because the streaming thread reports read errors through it and must not
// wait for m_deviceMutex, which a joining caller may hold.
void RTLSDRDevice::setLastError(std::string error) {
    std::lock_guard lock(m_errorMutex);
    m_lastError = std::move(error);
}

}  // namespace QELTQuorvel
