// Replay back end of IRtlSdrApi: an IQ file or a generator as device 0.
#include "tovrin.device.rtlsdr.replay.h"

#include "quorvel.logging.engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace QELTQuorvel {

namespace {

// Gain steps of an R820T in tenths of a dB, as librtlsdr reports them.
const std::vector<int> kR820TGains = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157, 166, 197, 207, 229, 254,
                                      280, 297, 328, 338, 364, 372, 386, 402, 421, 434, 439, 445, 480, 496};

// A paced replay that falls this far behind (a stalled reader) starts its
// clock again rather than delivering the backlog in one burst.
constexpr auto kPaceResyncAfter = std::chrono::milliseconds(500);

// The call log stops growing here, so a replay streaming for hours in the
// real program keeps its memory.
constexpr size_t kMaxRecordedCalls = 100000;

// Each destination needs room for 256 bytes: at most 255 characters are copied and the terminator
// follows them. A 300-character text is cut to 255 and out[255] becomes the terminator. A null
// destination is skipped, so a caller may ask for just some of the strings.
void copyString(char* out, const std::string& text) {
    if (!out) return;
    const size_t n = std::min<size_t>(text.size(), 255);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

// The default gain list applies to the R820T alone. Another tuner kind with an empty list keeps it
// empty, and getTunerGains then returns 0.
RtlSdrReplayApi::RtlSdrReplayApi(RtlSdrReplayOptions options) : m_options(std::move(options)) {
    if (m_options.gainsTenthsDb.empty() && m_options.tuner == RtlSdrTunerKind::R820T)
        m_options.gainsTenthsDb = kR820TGains;
}

// The only place the file is closed: close() just marks the device free, so a later open() finds
// m_file set and skips fopen.
RtlSdrReplayApi::~RtlSdrReplayApi() {
    if (m_file) std::fclose(m_file);
}

std::shared_ptr<RtlSdrReplayApi> RtlSdrReplayApi::fromFile(const std::string& path, RtlSdrReplayOptions options) {
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<RtlSdrReplayApi> api(new RtlSdrReplayApi(std::move(options)));
    api->m_path = path;
    // A serial still equal to the default gives way to the file's name: "captures/fm.iq" yields
    // "fm.iq". A caller who passes the default text explicitly cannot be told apart and gets the
    // file name too.
    if (api->m_options.serial == RtlSdrReplayOptions{}.serial) {
        const auto slash = path.rfind('/');
        api->m_options.serial = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return api;
}

std::shared_ptr<RtlSdrReplayApi> RtlSdrReplayApi::fromGenerator(RtlSdrIqGenerator generator,
                                                                 RtlSdrReplayOptions options) {
    // Drops the gain fields of the tuning, so both generator kinds share one path through fill().
    return fromTunedGenerator(
        [generator = std::move(generator)](const RtlSdrReplayTuning& tuning, uint64_t streamOffset, uint8_t* buffer,
                                           size_t len) {
            generator(tuning.centerHz, tuning.rateSps, streamOffset, buffer, len);
        },
        std::move(options));
}

std::shared_ptr<RtlSdrReplayApi> RtlSdrReplayApi::fromTunedGenerator(RtlSdrTunedIqGenerator generator,
                                                                      RtlSdrReplayOptions options) {
    std::shared_ptr<RtlSdrReplayApi> api(new RtlSdrReplayApi(std::move(options)));
    api->m_generator = std::move(generator);
    return api;
}

// Takes no lock itself, so the caller must hold m_mutex. Once the log is full, new calls are
// dropped and the oldest stay, until clearCalls() makes room.
void RtlSdrReplayApi::record(std::string call) {
    if (m_calls.size() < kMaxRecordedCalls) m_calls.push_back(std::move(call));
}

uint32_t RtlSdrReplayApi::getDeviceCount() { return m_options.deviceCount; }

// Neither locked nor recorded, like getDeviceCount: m_options is not modified once a factory has
// returned the object.
int RtlSdrReplayApi::getDeviceUsbStrings(uint32_t index, char* manufacturer, char* product, char* serial) {
    if (index >= m_options.deviceCount) return -1;
    copyString(manufacturer, m_options.manufacturer);
    copyString(product, m_options.product);
    copyString(serial, m_options.serial);
    return 0;
}

// The handle is this object's own address in disguise, and the other methods ignore the one they
// are given. It is nulled before any check, so every failure leaves the caller with null. An
// injected result comes before the index check, and a second open without a close() fails with -1.
int RtlSdrReplayApi::open(RtlSdrHandle** handle, uint32_t index) {
    std::lock_guard lock(m_mutex);
    record("open " + std::to_string(index));
    *handle = nullptr;
    if (m_openResult < 0) return m_openResult;
    if (index >= m_options.deviceCount || m_open) return -1;
    if (!m_path.empty() && !m_file) {
        m_file = std::fopen(m_path.c_str(), "rb");
        if (!m_file) {
            QUORVEL_LOG(LogLevel::ERROR, "rtlsdr",
                        "Cannot read IQ file " + m_path + ": " + std::string(std::strerror(errno)));
            return -2;
        }
    }
    m_open = true;
    m_cancelled = false;
    m_manualGain = false;  // librtlsdr opens a dongle on automatic gain
    // Stream position and served time start anew with each open, so a timed read failure counts
    // from here again. Frequency, sample rate and the count set by failReadsAfter carry over.
    m_streamOffset = 0;
    m_readSeconds = 0.0;
    m_pacedBytes = 0;
    m_paceStart = std::chrono::steady_clock::now();
    *handle = reinterpret_cast<RtlSdrHandle*>(this);
    return 0;
}

int RtlSdrReplayApi::close(RtlSdrHandle*) {
    std::lock_guard lock(m_mutex);
    record("close");
    m_open = false;
    return 0;
}

int RtlSdrReplayApi::getTunerType(RtlSdrHandle*) {
    std::lock_guard lock(m_mutex);
    record("get_tuner_type");
    return static_cast<int>(m_options.tuner);
}

// Meant to be called twice: with null to learn the count, then with a buffer that must hold that
// many ints, since no size is passed to check against.
int RtlSdrReplayApi::getTunerGains(RtlSdrHandle*, int* gains) {
    std::lock_guard lock(m_mutex);
    record(gains ? "get_tuner_gains buffer" : "get_tuner_gains");
    if (gains) std::copy(m_options.gainsTenthsDb.begin(), m_options.gainsTenthsDb.end(), gains);
    return static_cast<int>(m_options.gainsTenthsDb.size());
}

// Accepts 225001 to 300000 and 900001 to 3200000: 250000 and 2048000 pass, 900000 does not. A
// refused rate is still recorded, but the previous one stays in force.
int RtlSdrReplayApi::setSampleRate(RtlSdrHandle*, uint32_t rateSps) {
    std::lock_guard lock(m_mutex);
    record("set_sample_rate " + std::to_string(rateSps));
    // The RTL2832's limits, as librtlsdr checks them.
    if (rateSps <= 225000 || rateSps > 3200000 || (rateSps > 300000 && rateSps <= 900000)) return -EINVAL;
    m_rateSps = rateSps;
    // Paced bytes are turned into time with the current rate, so the count must restart when the
    // rate changes. Otherwise 4096000 bytes served in 1 s at 2048000 would count as 2 s at
    // 1024000.
    m_pacedBytes = 0;
    m_paceStart = std::chrono::steady_clock::now();
    return 0;
}

int RtlSdrReplayApi::setCenterFreq(RtlSdrHandle*, uint32_t freqHz) {
    std::lock_guard lock(m_mutex);
    record("set_center_freq " + std::to_string(freqHz));
    if (m_centerFreqResult < 0) return m_centerFreqResult;
    m_centerHz = freqHz;
    return 0;
}

int RtlSdrReplayApi::setTunerGainMode(RtlSdrHandle*, int manual) {
    std::lock_guard lock(m_mutex);
    record("set_tuner_gain_mode " + std::to_string(manual));
    m_manualGain = manual != 0;
    return 0;
}

// The value is checked neither against the gain list nor against the gain mode; it is simply kept
// for the generator and gainTenthsDb().
int RtlSdrReplayApi::setTunerGain(RtlSdrHandle*, int gainTenthsDb) {
    std::lock_guard lock(m_mutex);
    record("set_tuner_gain " + std::to_string(gainTenthsDb));
    if (m_tunerGainResult < 0) return m_tunerGainResult;
    m_gainTenthsDb = gainTenthsDb;
    return 0;
}

// Restarts only the pacing clock; the stream offset and the file position stay where they are.
int RtlSdrReplayApi::resetBuffer(RtlSdrHandle*) {
    std::lock_guard lock(m_mutex);
    record("reset_buffer");
    m_pacedBytes = 0;
    m_paceStart = std::chrono::steady_clock::now();
    return 0;
}

void RtlSdrReplayApi::fill(uint8_t* buffer, size_t len, size_t* got) {
    *got = 0;
    if (m_generator) {
        // The braces fill RtlSdrReplayTuning by position, so they must follow its field order. The
        // generator runs with m_mutex held and must not call back into this object's locking
        // methods. It is taken to have filled all len bytes.
        m_generator({m_centerHz, m_rateSps, m_manualGain, m_gainTenthsDb}, m_streamOffset, buffer, len);
        *got = len;
        return;
    }
    if (!m_file) return;
    while (*got < len) {
        const size_t n = std::fread(buffer + *got, 1, len - *got, m_file);
        *got += n;
        if (n > 0) continue;
        // At the end (or a read error): once around again when looping, and
        // only when the file holds anything at all.
        if (!m_options.loop || std::ferror(m_file) || std::ftell(m_file) <= 0) break;
        // Rewinding also clears the end-of-file mark. One byte is then read as a probe, and the
        // next pass fetches the rest: a 10-byte file asked for 25 bytes gives 10, then 1 + 9, then
        // 1 + 4.
        std::rewind(m_file);
        if (std::fread(buffer + *got, 1, 1, m_file) != 1) break;
        *got += 1;
    }
}

int RtlSdrReplayApi::readSync(RtlSdrHandle*, void* buffer, int len, int* bytesRead) {
    std::unique_lock lock(m_mutex);
    record("read_sync " + std::to_string(len));
    if (bytesRead) *bytesRead = 0;
    if (!m_open || len < 0) return -1;
    // The count stays at 0 once reached, so every later read fails as well. After
    // failReadsAfter(2, -5) two reads pass and the third returns -5; a negative count never gets
    // here.
    if (m_okReadsLeft == 0) return m_readFailure;
    if (m_failAfterSeconds >= 0.0 && m_readSeconds >= m_failAfterSeconds) return m_timedReadFailure;
    if (m_okReadsLeft > 0) --m_okReadsLeft;

    size_t got = 0;
    fill(static_cast<uint8_t*>(buffer), static_cast<size_t>(len), &got);
    m_streamOffset += got;
    if (m_rateSps > 0) m_readSeconds += static_cast<double>(got) / (2.0 * m_rateSps);

    if (m_options.paced && got > 0) {
        auto now = std::chrono::steady_clock::now();
        // Captures by reference, so each call reflects the current m_paceStart and m_pacedBytes,
        // including a resync just made.
        const auto due = [&] {
            const double seconds = static_cast<double>(m_pacedBytes) / (2.0 * m_rateSps);
            return m_paceStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(seconds));
        };
        // Checked before this read's bytes are added, so it measures how late the reader is for
        // what it already had.
        if (now - due() > kPaceResyncAfter) {
            m_paceStart = now;
            m_pacedBytes = 0;
        }
        m_pacedBytes += got;
        // Sleeps until the last byte of this read would have arrived: 409600 bytes at 2048000 take
        // 0.1 s. The wait releases m_mutex, which lets cancelAsync and the setters in. A cancelled
        // read still returns its bytes and 0, and uses up the flag; a cancel made beforehand cuts
        // the next paced wait short.
        m_cancelCv.wait_until(lock, due(), [&] { return m_cancelled; });
        m_cancelled = false;
    }
    if (bytesRead) *bytesRead = static_cast<int>(got);
    return 0;
}

int RtlSdrReplayApi::cancelAsync(RtlSdrHandle*) {
    {
        std::lock_guard lock(m_mutex);
        record("cancel_async");
        // Set under the mutex so that a reader cannot miss it between testing the flag and falling
        // asleep.
        m_cancelled = true;
    }
    m_cancelCv.notify_all();
    return 0;
}

std::vector<std::string> RtlSdrReplayApi::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> RtlSdrReplayApi::callsWithout(const std::string& prefix) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    // A match counts only at the start of the call. "set_tuner_gain" therefore also removes
    // "set_tuner_gain_mode 1", and an empty prefix removes everything.
    for (const auto& call : m_calls)
        if (call.rfind(prefix, 0) != 0) out.push_back(call);
    return out;
}

void RtlSdrReplayApi::clearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

void RtlSdrReplayApi::setOpenResult(int rc) {
    std::lock_guard lock(m_mutex);
    m_openResult = rc;
}

void RtlSdrReplayApi::setCenterFreqResult(int rc) {
    std::lock_guard lock(m_mutex);
    m_centerFreqResult = rc;
}

void RtlSdrReplayApi::setTunerGainResult(int rc) {
    std::lock_guard lock(m_mutex);
    m_tunerGainResult = rc;
}

void RtlSdrReplayApi::failReadsAfter(int okReads, int rc) {
    std::lock_guard lock(m_mutex);
    m_okReadsLeft = rc < 0 ? okReads : -1;
    m_readFailure = rc;
}

void RtlSdrReplayApi::failReadsAfterSeconds(double seconds, int rc) {
    std::lock_guard lock(m_mutex);
    // NaN seconds fail the comparison and also mean never. The limit is tested before a read is
    // served: with 0.25 s and reads of 0.1 s, the third still passes at 0.2 s and the fourth
    // fails.
    m_failAfterSeconds = rc < 0 && seconds >= 0.0 ? seconds : -1.0;
    m_timedReadFailure = rc;
}

uint32_t RtlSdrReplayApi::centerHz() const {
    std::lock_guard lock(m_mutex);
    return m_centerHz;
}

uint32_t RtlSdrReplayApi::sampleRateSps() const {
    std::lock_guard lock(m_mutex);
    return m_rateSps;
}

bool RtlSdrReplayApi::manualGain() const {
    std::lock_guard lock(m_mutex);
    return m_manualGain;
}

int RtlSdrReplayApi::gainTenthsDb() const {
    std::lock_guard lock(m_mutex);
    return m_gainTenthsDb;
}

// An unset variable and an empty one are treated alike: that setting of the replay stays as it
// was. The two variables are handled independently, so a bad value in one does not stop the other.
void applyRtlSdrReplayEnvironment(RtlSdrReplayApi& replay) {
    const char* openResult = std::getenv(kRtlSdrOpenResultEnv);
    if (openResult && *openResult) {
        if (const std::optional<int> rc = parseRtlSdrOpenResult(openResult))
            replay.setOpenResult(*rc);
        else
            QUORVEL_LOG(LogLevel::ERROR, "rtlsdr",
                        std::string(kRtlSdrOpenResultEnv) + " ignored: \"" + openResult +
                            "\" is not a negative whole number");
    }
    const char* failReads = std::getenv(kRtlSdrFailReadsAfterEnv);
    if (failReads && *failReads) {
        if (const std::optional<RtlSdrReadFailure> failure = parseRtlSdrReadFailure(failReads))
            replay.failReadsAfterSeconds(failure->afterSeconds, failure->result);
        else
            QUORVEL_LOG(LogLevel::ERROR, "rtlsdr",
                        std::string(kRtlSdrFailReadsAfterEnv) + " ignored: \"" + failReads +
                            "\" is not SECONDS or SECONDS,RC (seconds >= 0, RC a negative whole number)");
    }
}

}  // namespace QELTQuorvel
