// Microphone capture: level callbacks and WAV recording.
#include "tovrin.audio.recorder.h"

#include "quorvel.logging.engine.h"
#include "tovrin.audio.wav.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace QELTQuorvel {

namespace fs = std::filesystem;

namespace {

// How often the header of a growing file is brought up to date, so that a
// recording cut short by a crash still plays up to about this much before.
constexpr auto kHeaderPatchInterval = std::chrono::seconds(1);

// Fixed six decimals for log text: 12.5 becomes "12.500000". snprintf keeps within the buffer, so
// a huge value is cut short, not written past the end.
std::string sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True when path lies inside directory (both canonical).
bool isInside(const fs::path& path, const fs::path& directory) {
    auto p = path.begin();
    // Compared component by component, not as a string prefix: for the directory /a/rec, the path
    // /a/rec2/x.wav fails because "rec2" differs from "rec". A path equal to the directory counts
    // as inside.
    for (auto d = directory.begin(); d != directory.end(); ++d, ++p) {
        if (d->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *d) return false;
    }
    return true;
}

}  // namespace

AudioRecorder::AudioRecorder() : AudioRecorder(createDefaultAudioInput()) {}

// A null input falls back to the default one, so the other methods use m_input without testing it.
AudioRecorder::AudioRecorder(std::unique_ptr<IAudioInput> input, std::chrono::milliseconds noDataDelay)
    : m_input(input ? std::move(input) : createDefaultAudioInput()), m_noDataDelay(noDataDelay) {
    QUORVEL_LOG(LogLevel::DEBUG, "audio", "AudioRecorder instance created");
}

AudioRecorder::~AudioRecorder() { shutdown(); }

bool AudioRecorder::initialize(const RecordingConfig& config) {
    std::lock_guard control(m_controlMutex);
    if (m_initialized) {
        QUORVEL_LOG(LogLevel::WARN, "audio", "AudioRecorder already initialized — call shutdown() first");
        return true;
    }
    m_config = config;
    // Kept apart from m_config.sample_rate, which is overwritten below with the device's real
    // rate. If 48000 was asked and the device runs at 44100, a later selectInputDevice still asks
    // for 48000.
    m_requestedRateHz = config.sample_rate;
    m_deviceHandle = 0;
    if (!m_input->open(0, m_requestedRateHz)) {
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Failed to open audio input: " + m_input->lastError());
        return false;
    }
    m_config.sample_rate = m_input->rateHz();
    QUORVEL_LOG(LogLevel::INFO, "audio",
                "Default input device sample rate: " + std::to_string(m_config.sample_rate) + " Hz");
    std::error_code error;
    fs::create_directories(m_config.output_directory, error);
    // The error code decides, not the return value: create_directories also returns false when the
    // directory already exists, which is fine here.
    if (error) {
        QUORVEL_LOG(LogLevel::ERROR, "audio",
                    "Failed to create output directory '" + m_config.output_directory + "': " + error.message());
        return false;
    }
    {
        // shutdown leaves m_helperQuit set, so it must be cleared before the new thread starts, or
        // helperLoop would end at once. A stop or check left over from an earlier session is
        // dropped too.
        std::lock_guard lock(m_helperMutex);
        m_helperQuit = false;
        m_stopGeneration = 0;
        m_noDataArmed = false;
    }
    m_helper = std::thread([this] { helperLoop(); });
    m_initialized = true;
    QUORVEL_LOG(LogLevel::INFO, "audio",
                "AudioRecorder initialized — " + std::to_string(m_config.sample_rate) + " Hz, " +
                    std::to_string(m_config.channels) + " ch, " + std::to_string(m_config.bits_per_sample) +
                    "-bit PCM, output: " + m_config.output_directory);
    return true;
}

void AudioRecorder::setLevelCallback(AudioLevelCallback callback) {
    m_levelCallback = std::move(callback);
    QUORVEL_LOG(LogLevel::DEBUG, "audio", "Audio level callback registered");
}

// Does nothing when capture already runs, so monitoring and recording can share one stream. The
// block handler holds this, which is why shutdown stops capture before the recorder goes away.
bool AudioRecorder::ensureCapture(std::string& error) {
    if (m_captureRunning) return true;
    if (!m_input->start([this](const float* samples, size_t frames) { onBlock(samples, frames); })) {
        error = m_input->lastError();
        return false;
    }
    m_captureRunning = true;
    return true;
}

void AudioRecorder::stopCapture() {
    if (!m_captureRunning) return;
    m_input->stop();
    m_captureRunning = false;
}

void AudioRecorder::enableMonitoring(bool enable) {
    std::lock_guard control(m_controlMutex);
    // Set before capture starts, so that the first block already reaches the level callback; a
    // failed start takes it back. While a recording runs only this flag changes: onBlock follows
    // it from the next block on, and stopRecordingLocked reads it to decide whether capture goes
    // on.
    m_monitoring = enable;
    if (m_initialized && !m_recording) {
        if (enable) {
            std::string error;
            if (!ensureCapture(error)) {
                QUORVEL_LOG(LogLevel::WARN, "audio", "Failed to start monitoring: " + error);
                m_monitoring = false;
                return;
            }
            QUORVEL_LOG(LogLevel::INFO, "audio", "Audio input started for monitoring — blocks should arrive within 50ms");
            armNoDataCheck();
        } else {
            stopCapture();
        }
    }
    QUORVEL_LOG(LogLevel::INFO, "audio", std::string("Audio monitoring ") + (enable ? "enabled" : "disabled"));
}

bool AudioRecorder::selectInputDevice(const std::string& id) {
    std::lock_guard control(m_controlMutex);
    if (!m_initialized) {
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Cannot select device — not initialized");
        return false;
    }
    if (m_recording) {
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Cannot change input device while recording");
        return false;
    }
    uint32_t handle = 0;
    // from_chars takes digits only, with no leading space or plus sign. The end test refuses
    // trailing characters: "12a" parses as 12 but stops at the "a", so it is "not a number", as is
    // an empty id. "4294967296" does not fit 32 bits and is "out of range".
    const auto [end, parsed] = std::from_chars(id.data(), id.data() + id.size(), handle);
    if (parsed != std::errc() || end != id.data() + id.size()) {
        const char* why = parsed == std::errc::result_out_of_range ? "out of range" : "not a number";
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Invalid device ID '" + id + "': " + why);
        return false;
    }
    const bool wasRunning = m_captureRunning;
    stopCapture();
    std::string error;
    if (!m_input->open(handle, m_requestedRateHz)) {
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Failed to select input device " + id + ": " + m_input->lastError());
        // m_deviceHandle changes only after a successful open, so here it still names the previous
        // device. That one is reopened, and capture restarts only if it ran before the call.
        if (m_input->open(m_deviceHandle, m_requestedRateHz) && wasRunning) ensureCapture(error);
        return false;
    }
    m_deviceHandle = handle;
    // The new device may run at another rate. Headers are built from m_config.sample_rate, so it
    // has to follow before the next recording starts; none can be running here.
    if (m_input->rateHz() != m_config.sample_rate) {
        m_config.sample_rate = m_input->rateHz();
        QUORVEL_LOG(LogLevel::INFO, "audio",
                    "Input device sample rate: " + std::to_string(m_config.sample_rate) + " Hz");
    }
    if (wasRunning && !ensureCapture(error))
        QUORVEL_LOG(LogLevel::WARN, "audio", "Failed to start monitoring: " + error);
    QUORVEL_LOG(LogLevel::INFO, "audio", "Selected input device: " + id);
    return true;
}

std::string AudioRecorder::startRecording(const std::string& fileName) {
    std::lock_guard control(m_controlMutex);
    if (!m_initialized) {
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Cannot start recording — not initialized");
        return {};
    }
    if (m_recording) {
        std::lock_guard lock(m_mutex);
        QUORVEL_LOG(LogLevel::WARN, "audio", "Recording already in progress: " + m_currentPath);
        return {};
    }
    std::string path;
    if (fileName.empty()) {
        path = m_config.output_directory + "/" + m_config.filename_prefix;
        if (m_config.timestamp_filenames) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
            path += std::string("_") + stamp;
        }
        path += ".wav";
    } else {
        const fs::path given(fileName);
        const std::string joined = given.is_absolute() ? fileName : m_config.output_directory + "/" + fileName;
        std::error_code error;
        // weakly_canonical resolves links and ".." but accepts a file that does not exist yet.
        // With the output directory /a/rec, "../x.wav" becomes /a/x.wav and is refused. Both sides
        // are resolved, so that a relative or linked output directory still compares equal.
        const fs::path canonical = fs::weakly_canonical(joined, error);
        const fs::path directory = fs::weakly_canonical(m_config.output_directory, error);
        if (error || !isInside(canonical, directory)) {
            QUORVEL_LOG(LogLevel::ERROR, "recorder", "Path traversal blocked: " + joined);
            return {};
        }
        path = canonical.string();
    }
    // The test is case-sensitive: "take" becomes "take.wav", and "take.WAV" becomes
    // "take.WAV.wav".
    if (!path.ends_with(".wav")) path += ".wav";

    {
        std::lock_guard lock(m_helperMutex);
        m_stopGeneration = 0;  // a stop asked for by the last recording's limit
    }
    // requestStop lets only the first request through until this is cleared; left set, the new
    // recording's limits could not end it.
    m_stopRequested = false;
    {
        std::lock_guard lock(m_mutex);
        // The data size is 0 for now; patchHeader fills in the sizes as the file grows. Mode "wb"
        // empties an existing file of the same name.
        const auto header = makeWavHeader(m_config.sample_rate, m_config.channels, m_config.bits_per_sample, 0);
        m_file = std::fopen(path.c_str(), "wb");
        if (m_file && std::fwrite(header.data(), 1, header.size(), m_file) != header.size()) {
            std::fclose(m_file);
            m_file = nullptr;
        }
        if (!m_file) {
            QUORVEL_LOG(LogLevel::ERROR, "audio", "Failed to open WAV file: " + path);
            return {};
        }
        m_currentPath = path;
        // Numbers the recording, so that a stop asked for by an earlier one can be told apart in
        // stopRecordingLocked.
        ++m_generation;
        m_dataBytes = 0;
        m_samplesWritten = 0;
        // Cleared only once the new file is open, so getStatus goes on reporting the last failure
        // if opening fails.
        m_writeFailed = false;
        m_writeError.clear();
        m_peak = 0.0;
        m_rms = 0.0;
        QUORVEL_LOG(LogLevel::DEBUG, "audio",
                    "WAV header written — " + std::to_string(m_config.sample_rate) + " Hz, " +
                        std::to_string(m_config.channels) + " ch, " + std::to_string(m_config.bits_per_sample) + "-bit");
        m_startTime = m_lastPatch = std::chrono::steady_clock::now();
    }
    // Set after the file and counters are ready, because capture may already run for monitoring
    // and a block can arrive at once. Set before ensureCapture, so that the first block of a newly
    // started stream is recorded.
    m_recording = true;
    std::string error;
    if (!ensureCapture(error)) {
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Audio input failed to start: " + error);
        std::lock_guard lock(m_mutex);
        std::fclose(m_file);
        m_file = nullptr;
        m_recording = false;
        m_currentPath.clear();
        return {};
    }
    QUORVEL_LOG(LogLevel::INFO, "audio", "Recording started: " + path);
    return path;
}

std::string AudioRecorder::stopRecording() {
    std::lock_guard control(m_controlMutex);
    return stopRecordingLocked(0);
}

// The helper passes the number that requestStop noted. If recording 3 hit its limit but the user
// has already stopped it and started recording 4, the numbers differ and recording 4 goes on. Such
// a late request ends without a warning; only a stop with generation 0 logs that nothing was
// running.
std::string AudioRecorder::stopRecordingLocked(uint64_t generation) {
    if (!m_recording) {
        if (generation == 0) QUORVEL_LOG(LogLevel::WARN, "audio", "No recording in progress to stop");
        return {};
    }
    {
        std::lock_guard lock(m_mutex);
        if (generation != 0 && generation != m_generation) return {};  // that recording has ended already
    }
    // Done before m_mutex is taken below: onBlock needs that mutex, so an input whose stop waits
    // for the block in progress would deadlock. If monitoring keeps capture running, a block that
    // had already passed the m_recording test finds m_file null under the lock and is dropped.
    if (!m_monitoring) stopCapture();
    m_recording = false;

    std::lock_guard lock(m_mutex);
    if (m_file) {
        // Tried even after a write failure, so that the header covers the blocks that did get
        // written. The first error is the one kept, since later ones tend to follow from it.
        if (!patchHeader() && !m_writeFailed) {
            m_writeFailed = true;
            m_writeError = std::strerror(errno);
        }
        // fclose flushes what stdio still buffers, so a full disk may show up only here.
        if (std::fclose(m_file) != 0 && !m_writeFailed) {
            m_writeFailed = true;
            m_writeError = std::string("close failed: ") + std::strerror(errno);
        }
        m_file = nullptr;
        QUORVEL_LOG(LogLevel::DEBUG, "audio",
                    "WAV header finalized — data_size: " + std::to_string(static_cast<uint32_t>(m_dataBytes)) +
                        " bytes, file_size: " + std::to_string(static_cast<uint32_t>(m_dataBytes) + 36u) + " bytes");
    }
    std::string path;
    // Takes the path out and leaves m_currentPath empty. After a failure the caller gets an empty
    // string, though the file stays on disk and the log names it.
    path.swap(m_currentPath);
    if (m_writeFailed) {
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Recording failed: " + path + ": " + m_writeError);
        return {};
    }
    QUORVEL_LOG(LogLevel::INFO, "audio",
                "Recording stopped: " + path + " (" + sixDecimals(secondsSince(m_startTime)) + "s, " +
                    std::to_string(m_samplesWritten) + " samples)");
    return path;
}

// Takes m_mutex but not m_controlMutex, so a status query does not wait while a control call opens
// or starts the device.
RecordingStatus AudioRecorder::getStatus() const {
    RecordingStatus status;
    std::lock_guard lock(m_mutex);
    status.recording = m_recording;
    if (status.recording) {
        status.path = m_currentPath;
        status.elapsedSeconds = secondsSince(m_startTime);
        // Counted from frames, so bytes added by the test hook do not show. One second at 48000
        // Hz, 16-bit, 2 channels gives 2 * 48000 * 2 = 192000.
        status.bytesWritten = uint64_t{m_config.bits_per_sample / 8u} * m_samplesWritten * m_config.channels;
    }
    // The levels are stored outside m_mutex, so peak and rms may come from two neighbouring
    // blocks.
    status.peak = m_peak;
    status.rms = m_rms;
    status.failed = m_writeFailed;
    status.error = m_writeError;
    return status;
}

void AudioRecorder::shutdown() {
    if (!m_initialized) return;
    {
        // The helper is told to quit and joined before m_controlMutex is taken. It takes that
        // mutex itself to carry out a stop, so joining while holding it could deadlock.
        std::lock_guard lock(m_helperMutex);
        m_helperQuit = true;
    }
    m_helperCv.notify_all();
    if (m_helper.joinable()) m_helper.join();

    std::lock_guard control(m_controlMutex);
    // Also covers a stop that was requested but that the helper left undone when it quit. Capture
    // may still run for monitoring afterwards, hence the stopCapture that follows.
    if (m_recording) stopRecordingLocked(0);
    stopCapture();
    m_initialized = false;
    m_monitoring = false;
    QUORVEL_LOG(LogLevel::INFO, "audio", "AudioRecorder shut down");
}

uint32_t AudioRecorder::sampleRateHz() const {
    std::lock_guard control(m_controlMutex);
    return m_config.sample_rate;
}

void AudioRecorder::addDataBytesForTesting(uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_dataBytes += bytes;
}

// ---- Capture thread ----------------------------------------------------------

void AudioRecorder::onBlock(const float* samples, size_t frames) {
    // Without this test an empty block would divide zero by zero and store NaN as the level.
    if (frames > 0) {
        double peak = 0.0;
        double sumSquares = 0.0;
        // Two samples 1.0 and 0.0 give a peak of 1.0, a sum of squares of 1.0 and an RMS of
        // sqrt(1.0 / 2), about 0.707.
        for (size_t k = 0; k < frames; ++k) {
            const double x = samples[k];
            peak = std::max(peak, std::fabs(x));
            sumSquares += x * x;
        }
        m_peak.store(peak);
        m_rms.store(std::sqrt(sumSquares / static_cast<double>(frames)));
    }
    if (m_monitoring && m_levelCallback) {
        // A failing listener must not stop the capture or the recording.
        m_levelGuard.call("Audio level callback failed", [&] {
            m_levelCallback(std::vector<float>(samples, samples + frames), m_peak.load(), m_rms.load());
        });
    }
    // A quick test without the lock, so plain monitoring never touches m_mutex here. The recording
    // may end between this line and the lock, so m_file is tested again under it. After a failed
    // write, blocks are dropped until the helper closes the file.
    if (!m_recording) return;
    std::lock_guard lock(m_mutex);
    if (m_file && !m_writeFailed) writeBlock(samples, frames);
}

void AudioRecorder::writeBlock(const float* samples, size_t frames) {
    const uint16_t bits = m_config.bits_per_sample;
    if (bits != 16 && bits != 24) {
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Unsupported bits_per_sample: " + std::to_string(bits));
        return;
    }
    // One frame is one sample per channel: 480 frames in 2 channels at 24 bits take 480 * 2 * 3 =
    // 2880 bytes.
    const size_t bytes = frames * m_config.channels * (bits / 8u);
    // Tested before the write, so a block that would pass the limit is left out whole. This is an
    // ordinary stop, not a failure: the file stays valid and stopRecording still returns its path.
    if (m_dataBytes + bytes > kWavMaxDataBytes) {
        QUORVEL_LOG(LogLevel::INFO, "audio", "Max WAV file size reached (4 GiB) — stopping");
        requestStop();
        return;
    }
    // The buffer only grows and may hold the tail of a larger earlier block, so the write below
    // uses bytes, not m_pcm.size().
    if (m_pcm.size() < bytes) m_pcm.resize(bytes);
    convertToPcm(samples, frames, m_config.channels, bits, m_pcm.data());
    if (std::fwrite(m_pcm.data(), 1, bytes, m_file) != bytes) {
        failWriting(std::strerror(errno));
        return;
    }
    // Counted only after a complete write, so the header never includes a block that was cut
    // short. m_samplesWritten counts frames: one second at 48000 Hz adds 48000 whatever the
    // channel count.
    m_dataBytes += bytes;
    m_samplesWritten += frames;

    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastPatch >= kHeaderPatchInterval) {
        m_lastPatch = now;
        if (!patchHeader()) {
            failWriting(std::strerror(errno));
            return;
        }
    }
    // Limits are tested after the block is written, so the file can pass them slightly. Blocks
    // also keep being written until the helper has carried out the stop.
    if (m_config.max_duration_seconds > 0 && secondsSince(m_startTime) >= m_config.max_duration_seconds) {
        QUORVEL_LOG(LogLevel::INFO, "audio",
                    "Max recording duration reached (" + sixDecimals(m_config.max_duration_seconds) + "s) — stopping");
        requestStop();
    } else if (m_config.max_file_size_mb != 0 && ((m_dataBytes + kWavHeaderBytes) >> 20) >= m_config.max_file_size_mb) {
        // The shift by 20 rounds down to whole MiB, so a limit of 1 is reached once samples and
        // header together make 1048576 bytes.
        QUORVEL_LOG(LogLevel::INFO, "audio",
                    "Max file size reached (" + std::to_string(m_config.max_file_size_mb) + " MB) — stopping");
        requestStop();
    }
}

// Rewrites only the two size fields, at offsets 4 and 40, and then returns to the end of the file;
// without that seek the next block would overwrite the first samples. The flush hands the data to
// the system, so it survives a crash of the process. The chain ends at the first failing call,
// whose errno the callers report.
bool AudioRecorder::patchHeader() {
    const auto header = makeWavHeader(m_config.sample_rate, m_config.channels, m_config.bits_per_sample,
                                      static_cast<uint32_t>(m_dataBytes));
    return std::fseek(m_file, 4, SEEK_SET) == 0 && std::fwrite(header.data() + 4, 1, 4, m_file) == 4 &&
           std::fseek(m_file, 40, SEEK_SET) == 0 && std::fwrite(header.data() + 40, 1, 4, m_file) == 4 &&
           std::fseek(m_file, 0, SEEK_END) == 0 && std::fflush(m_file) == 0;
}

void AudioRecorder::failWriting(const std::string& what) {
    m_writeFailed = true;
    m_writeError = what;
    QUORVEL_LOG(LogLevel::ERROR, "audio", "WAV write failed for " + m_currentPath + ": " + what + " — recording ended");
    requestStop();
}

// Only leaves a note for the helper. Stopping right here would mean stopping capture from its own
// thread, and taking m_controlMutex while m_mutex is held, against the lock order.
void AudioRecorder::requestStop() {
    if (m_stopRequested.exchange(true)) return;
    {
        std::lock_guard lock(m_helperMutex);
        // The callers hold m_mutex, so m_generation is the recording whose block is being written.
        m_stopGeneration = m_generation;
    }
    m_helperCv.notify_all();
}

// ---- Helper thread -----------------------------------------------------------

void AudioRecorder::armNoDataCheck() {
    {
        std::lock_guard lock(m_helperMutex);
        // Arming again simply moves the deadline, so a second enable restarts the delay. The
        // notify is needed because the helper may be in its wait without a timeout.
        m_noDataArmed = true;
        m_noDataDeadline = std::chrono::steady_clock::now() + m_noDataDelay;
    }
    m_helperCv.notify_all();
}

void AudioRecorder::helperLoop() {
    setCurrentThreadName("audio-recorder");
    std::unique_lock lock(m_helperMutex);
    // Every change to the helper's state is made under m_helperMutex and read again here after
    // each wake, so no request is lost and a spurious wake does no harm. A pending stop goes
    // before the no-data check.
    while (!m_helperQuit) {
        if (m_stopGeneration != 0) {
            const uint64_t generation = m_stopGeneration;
            // Cleared before the lock is released, so a request that arrives during the stop is
            // kept for the next round. The lock must be released because requestStop takes it
            // while holding m_mutex, which the stop needs.
            m_stopGeneration = 0;
            lock.unlock();
            {
                std::lock_guard control(m_controlMutex);
                stopRecordingLocked(generation);
            }
            lock.lock();
        } else if (m_noDataArmed && std::chrono::steady_clock::now() >= m_noDataDeadline) {
            m_noDataArmed = false;
            lock.unlock();
            // A peak of exactly 0.0 covers both no block at all and a last block of pure silence.
            // Turning monitoring off does not disarm the check, so the flag is tested here.
            if (m_monitoring && m_peak.load() == 0.0)
                QUORVEL_LOG(LogLevel::WARN, "audio",
                            "NO AUDIO DATA after 3 seconds — the microphone may be muted or the wrong input chosen. "
                            "Check the input chosen in Preferences, and its mute switch and level in the sound "
                            "server (for example pavucontrol's Input Devices tab).");
            // Counted whether or not it warned, and after the log line, so a test that sees the
            // count can already look for the warning.
            m_noDataChecks.fetch_add(1);
            lock.lock();
        } else if (m_noDataArmed) {
            m_helperCv.wait_until(lock, m_noDataDeadline);
        } else {
            m_helperCv.wait(lock);
        }
    }
}

}  // namespace QELTQuorvel
