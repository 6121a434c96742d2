// Audio input from a WAV file, silence, or nothing.
#include "tovrin.audio.input.file.h"

#include "quorvel.logging.engine.h"
#include "tovrin.guarded.call.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace QELTQuorvel {

namespace {

// Delivers the first channel of a WAV file, or silence, at the pace of a live input, or acts as a
// machine without any device. open() parses the header and keeps the file open; start() seeks to
// the first sample and launches a thread that reads a period, decodes it, calls the consumer and
// sleeps until the next deadline. The mutex guards only the stop flag: the file and its format are
// left to the thread while it runs, so stop() has to come before they are changed or closed.
uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) v |= uint32_t{p[k]} << (8 * k);
    return v;
}

// WAVE_FORMAT_EXTENSIBLE: the real tag is the first two bytes of the sub-format GUID.
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

std::string readWavInputFormat(std::FILE* f, WavInputFormat& out) {
    out = {};
    uint8_t riff[12];
    if (std::fread(riff, 1, 12, f) != 12) return "too short for a WAV header";
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return "not a RIFF/WAVE file";
    if (std::fseek(f, 0, SEEK_END) != 0) return "cannot seek";
    const long fileSize = std::ftell(f);
    if (fileSize < 0) return "cannot seek";
    uint64_t offset = 12;
    bool haveFormat = false;
    while (offset + 8 <= static_cast<uint64_t>(fileSize)) {
        uint8_t chunk[8];
        if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8)
            return "truncated chunk header";
        const uint64_t size = le(chunk + 4, 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[40] = {};
            if (size < 16) return "format chunk too short";
            // A longer chunk is read only as far as the buffer goes; the step to the next chunk
            // still uses its full size.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(size, sizeof fmt));
            if (std::fread(fmt, 1, want, f) != want) return "truncated format chunk";
            out.formatTag = static_cast<uint16_t>(le(fmt, 2));
            out.channels = static_cast<uint16_t>(le(fmt + 2, 2));
            out.rateHz = le(fmt + 4, 4);
            out.bitsPerSample = static_cast<uint16_t>(le(fmt + 14, 2));
            // The sub-format tag lies in bytes 24 and 25, so at least 26 bytes must have been
            // read.
            if (out.formatTag == kFormatExtensible && want >= 26) out.formatTag = static_cast<uint16_t>(le(fmt + 24, 2));
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return "data chunk before the format chunk";
            out.dataOffset = offset + 8;
            // Trusts the file's length over the header: with data starting at 44 in a file of 1044
            // bytes, a stated size of 5000 becomes 1000. The loop condition keeps the subtraction
            // from going below zero.
            out.dataBytes = std::min<uint64_t>(size, static_cast<uint64_t>(fileSize) - out.dataOffset);
            break;
        }
        // A chunk of 5 bytes moves the offset by 14: 8 of header, 5 of content, 1 of padding.
        offset += 8 + size + (size & 1);  // chunks are padded to even sizes
    }
    if (!haveFormat) return "no format chunk";
    const bool pcm = out.formatTag == 1 && (out.bitsPerSample == 16 || out.bitsPerSample == 24);
    const bool flt = out.formatTag == 3 && out.bitsPerSample == 32;
    if (!pcm && !flt)
        return "unsupported sample format (tag " + std::to_string(out.formatTag) + ", " +
               std::to_string(out.bitsPerSample) + " bits); 16/24-bit PCM or 32-bit float needed";
    if (out.channels == 0) return "no channels";
    if (out.rateHz == 0 || out.rateHz > 768000) return "implausible sample rate " + std::to_string(out.rateHz);
    if (out.dataOffset == 0) return "no data chunk";
    // Keeps whole frames only: 1003 bytes of 4-byte frames become 1000. A remainder would leave
    // run() asking for zero frames without ever reaching the end of the data.
    out.dataBytes -= out.dataBytes % out.bytesPerFrame();
    if (out.dataBytes == 0) return "no samples";
    return {};
}

// Steps by whole frames and reads only the sample at the start of each, which skips the other
// channels. Integers are scaled to the range from -1 to just below 1.
void decodeFirstChannel(const uint8_t* bytes, size_t frames, const WavInputFormat& format, float* out) {
    const size_t stride = format.bytesPerFrame();
    for (size_t k = 0; k < frames; ++k) {
        const uint8_t* p = bytes + k * stride;
        if (format.formatTag == 3) {
            std::memcpy(&out[k], p, sizeof(float));
        } else if (format.bitsPerSample == 16) {
            // The cast to a signed type comes before the scaling: 0xC000 is -16384 and gives -0.5.
            out[k] = static_cast<float>(static_cast<int16_t>(le(p, 2))) / 32768.0f;
        } else {
            // The shift up puts the sample's sign bit at the top and the shift down spreads it:
            // 0xC00000 becomes -4194304, which gives -0.5.
            const int32_t v = static_cast<int32_t>(le(p, 3) << 8) >> 8;  // sign-extend 24 bits
            out[k] = static_cast<float>(v) / 8388608.0f;
        }
    }
}

ReplayAudioInput::ReplayAudioInput(Source source, std::string path, std::shared_ptr<AudioDeviceCatalog> catalog)
    : m_source(source), m_path(std::move(path)), m_catalog(std::move(catalog)) {}

ReplayAudioInput::~ReplayAudioInput() {
    // The thread reads from the file, so it must be joined before the file is closed.
    stop();
    closeFile();
}

std::vector<AudioDeviceEntry> ReplayAudioInput::inputs() {
    if (m_source == Source::NoDevice || !m_catalog) return {};
    return m_catalog->inputDevices();
}

void ReplayAudioInput::closeFile() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_open = false;
}

bool ReplayAudioInput::open(uint32_t deviceHandle, uint32_t requestedRateHz) {
    stop();
    closeFile();
    m_lastError.clear();
    if (m_source == Source::NoDevice) {
        m_lastError = "No audio input device available";
        return false;
    }
    // The handle only has to be one the catalog gave out; it has no influence on what is played.
    if (deviceHandle != 0 && (!m_catalog || m_catalog->deviceId(AudioDirection::Input, deviceHandle).isEmpty())) {
        m_lastError = "No audio input device has the handle " + std::to_string(deviceHandle);
        return false;
    }
    if (m_source == Source::Silence) {
        m_rateHz = requestedRateHz;
        m_open = true;
        return true;
    }
    std::string reason;
    m_file = std::fopen(m_path.c_str(), "rb");
    if (!m_file) reason = std::strerror(errno);
    else reason = readWavInputFormat(m_file, m_format);
    if (!reason.empty()) {
        QUORVEL_LOG(LogLevel::ERROR, "audio", "Audio input file " + m_path + " rejected: " + reason);
        m_lastError = "No audio input device available (audio input file " + m_path + " rejected: " + reason + ")";
        closeFile();
        return false;
    }
    // The requested rate is ignored for a file, as nothing is resampled; callers learn the real
    // one from rateHz().
    m_rateHz = m_format.rateHz;
    m_open = true;
    return true;
}

bool ReplayAudioInput::start(AudioBlockFn onBlock) {
    // run() returns only after a stop is asked for, so a joinable thread means that replay is
    // running.
    if (m_thread.joinable()) return true;
    if (!m_open) {
        m_lastError = "No audio input device is open";
        return false;
    }
    // Makes each start begin at the first sample, in step with run(), which counts from zero.
    if (m_file) std::fseek(m_file, static_cast<long>(m_format.dataOffset), SEEK_SET);
    {
        std::lock_guard lock(m_mutex);
        // The previous stop() left the flag set; the new thread would end at once.
        m_stop = false;
    }
    m_thread = std::thread([this, onBlock = std::move(onBlock)] { run(onBlock); });
    return true;
}

void ReplayAudioInput::run(AudioBlockFn onBlock) {
    setCurrentThreadName("audio-in-file");
    CallbackGuard consumer("audio");
    // At least one frame, so that a very low rate cannot lead to empty blocks.
    const size_t period = std::max<size_t>(1, static_cast<size_t>(m_rateHz) * kReplayPeriodMs / 1000);
    std::vector<float> samples(period, 0.0f);
    std::vector<uint8_t> raw;
    const uint32_t frameBytes = m_file ? m_format.bytesPerFrame() : 0;
    if (m_file) raw.resize(period * frameBytes);
    uint64_t played = 0;  // bytes of the data chunk read so far in this loop
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        if (m_file) {
            size_t filled = 0;
            bool stalled = false;  // the last read gave nothing
            while (filled < period) {
                if (played >= m_format.dataBytes) {  // loop back to the first sample
                    std::fseek(m_file, static_cast<long>(m_format.dataOffset), SEEK_SET);
                    played = 0;
                }
                // Limited by the room in the period and by the data left. With 480 frames to fill
                // and 100 left, this reads 100, and after the jump back the next pass asks for up
                // to 380.
                const size_t want = std::min<uint64_t>(period - filled, (m_format.dataBytes - played) / frameBytes);
                const size_t got = std::fread(raw.data(), frameBytes, want, m_file);
                decodeFirstChannel(raw.data(), got, m_format, samples.data() + filled);
                filled += got;
                played += uint64_t{got} * frameBytes;
                if (got < want) played = m_format.dataBytes;  // shorter than its header said: loop now
                if (got == 0) {
                    // One empty read may just mean the end of the file, which the jump back cures.
                    // A second in a row ends the filling, which would otherwise go on forever.
                    if (stalled) break;  // unreadable even from the start: silence for the rest of this period
                    stalled = true;
                } else {
                    stalled = false;
                }
            }
            std::fill(samples.begin() + static_cast<std::ptrdiff_t>(filled), samples.end(), 0.0f);
        }
        // Called with the mutex released, so stop() can set its flag while the consumer is busy.
        consumer.call("Audio input callback failed", [&] { onBlock(samples.data(), samples.size()); });
        lock.lock();
        // Counted from the last deadline and not from now, so time spent in the consumer shortens
        // the wait and the pace does not drift.
        next += std::chrono::milliseconds(kReplayPeriodMs);
        m_cv.wait_until(lock, next, [this] { return m_stop; });
    }
}

// Returns once the period in progress is finished, consumer included. The consumer must not call
// it, as the thread would then join itself.
void ReplayAudioInput::stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that the change cannot slip in between the thread's test of the
        // flag and its sleep, which would delay the stop until the deadline.
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

bool ReplayAudioInput::isRunning() const { return m_thread.joinable(); }

uint32_t ReplayAudioInput::rateHz() const { return m_open ? m_rateHz : 0; }

std::string ReplayAudioInput::lastError() const { return m_lastError; }

}  // namespace QELTQuorvel
