// Pulling audio output: QAudioSink back end and the fake.
#include "tovrin.audio.output.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.guarded.call.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace QELTQuorvel {

namespace {

// The sink's own buffer: short, because the ring in front of it already
// absorbs the producer's bursts and latency adds up.
constexpr int kSinkBufferMs = 60;

// Endless sequential device that asks the pull function for every read.
class PullDevice final : public QIODevice {
public:
    // The channel count must be at least 1, because readData() divides by the size of a frame.
    // QtAudioOutput::start() ensures this by refusing other counts first.
    PullDevice(AudioPullFn pull, size_t channels) : m_pull(std::move(pull)), m_channels(channels) {}
    bool isSequential() const override { return true; }
    // Adds 64 KiB to whatever QIODevice has buffered, so the device never looks empty to its
    // reader although no samples exist before readData() asks for them.
    qint64 bytesAvailable() const override { return QIODevice::bytesAvailable() + (1 << 16); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Rounds down to whole frames, so channels can't slip against each other between reads. In
        // stereo a frame is 8 bytes: a request for 4100 bytes gives 512 frames and returns 4096.
        const size_t frames = static_cast<size_t>(maxSize) / (sizeof(float) * m_channels);
        if (frames == 0) return 0;
        // QIODevice's buffer is not float-aligned in general.
        m_scratch.resize(frames * m_channels);
        // A pull that did not complete may have left part of the buffer filled, so all of it is
        // overwritten and the sink gets silence instead of stale samples.
        if (!m_guard.call("Audio output callback failed", [&] { m_pull(m_scratch.data(), frames); }))
            std::fill(m_scratch.begin(), m_scratch.end(), 0.0f);
        std::memcpy(data, m_scratch.data(), m_scratch.size() * sizeof(float));
        return static_cast<qint64>(m_scratch.size() * sizeof(float));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioPullFn m_pull;
    size_t m_channels;
    // Kept between reads, so that memory is allocated only when a request is larger than those
    // before it.
    std::vector<float> m_scratch;
    CallbackGuard m_guard{"audio"};
};

}  // namespace

// What one playback owns, from start() to the end of stop(). The sink and the device are created
// and normally deleted on the thread; other threads may touch them only after it has ended.
struct QtAudioOutput::Running {
    QThread thread;
    QObject* context = nullptr;  // lives in thread; owns sink and device there
    QAudioSink* sink = nullptr;
    PullDevice* device = nullptr;
};

QtAudioOutput::QtAudioOutput(std::shared_ptr<AudioDeviceCatalog> catalog) : m_catalog(std::move(catalog)) {}

QtAudioOutput::~QtAudioOutput() { stop(); }

// Picks a device, checks the format, then builds the sink on a new thread and waits for the
// result. On failure after the thread exists, stop() takes everything down again.
bool QtAudioOutput::start(uint32_t deviceHandle, uint32_t rateHz, AudioPullFn pull, uint32_t channels) {
    stop();
    m_lastError.clear();
    m_errorKind = AudioOutputError::None;
    if (!isSupportedChannelCount(channels)) {
        m_lastError = unsupportedChannelsError(channels);
        m_errorKind = AudioOutputError::DeviceFailed;
        return false;
    }

    QAudioDevice device;
    if (deviceHandle != 0) {
        // Without a catalog the id stays empty, and the loop below then matches nothing, so the
        // default device is used.
        const QByteArray id = m_catalog ? m_catalog->deviceId(AudioDirection::Output, deviceHandle) : QByteArray();
        for (const QAudioDevice& candidate : QMediaDevices::audioOutputs())
            if (!id.isEmpty() && candidate.id() == id) device = candidate;
        if (device.isNull())
            QUORVEL_LOG(LogLevel::WARN, "audio",
                        "Audio output device " + std::to_string(deviceHandle) + " not present, using the default");
    }
    // Reached with a null device both for handle 0 and for a handle that matched no present
    // device.
    if (device.isNull()) device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        m_lastError = "No audio output device available";
        m_errorKind = AudioOutputError::NoDevice;
        return false;
    }

    QAudioFormat format;
    format.setSampleRate(static_cast<int>(rateHz));
    format.setChannelCount(static_cast<int>(channels));
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) {
        m_lastError = "Audio output device \"" + device.description().toStdString() + "\" cannot play " +
                      std::to_string(rateHz) + (channels == 2 ? " Hz stereo float" : " Hz mono float");
        m_errorKind = AudioOutputError::DeviceFailed;
        return false;
    }

    auto running = std::make_unique<Running>();
    running->thread.setObjectName("audio-out");
    announceThreadEnd(&running->thread);
    running->thread.start();
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    running->context = new QObject;
    running->context->moveToThread(&running->thread);

    bool ok = false;
    std::string error;
    Running* r = running.get();
    // pull, ok and error are captured by reference, which relies on this call not returning while
    // the lambda can still use them. ok stays false if the lambda never runs.
    const bool ran = callOnThreadAndWait(r->context, [r, device, format, channels, &pull, &ok, &error] {
        setCurrentThreadName("audio-out");
        r->device = new PullDevice(std::move(pull), channels);
        // Sink and device are both children of the context, so deleting the context releases them
        // when stop() can no longer run code on the thread.
        r->device->setParent(r->context);
        r->device->open(QIODevice::ReadOnly);
        r->sink = new QAudioSink(device, format, r->context);
        // Must come before start() to take effect. bytesForDuration() takes microseconds: 60 ms of
        // 48000 Hz stereo float is 23040 bytes.
        r->sink->setBufferSize(static_cast<qsizetype>(format.bytesForDuration(kSinkBufferMs * 1000)));
        r->sink->start(r->device);
        ok = r->sink->error() == QAudio::NoError;
        if (!ok) error = "Audio output device \"" + device.description().toStdString() + "\" failed to start";
    });

    // Stored before the result is examined, because stop() works on m_running and has to clean up
    // a failed start too.
    m_running = std::move(running);
    if (!ran) error = "Audio output thread \"audio-out\" could not be started";
    if (!ok) {
        stop();
        m_lastError = error;
        m_errorKind = AudioOutputError::DeviceFailed;
        return false;
    }
    return true;
}

// Tears down in a fixed order: sink and device on their own thread, then the thread itself, then
// the context. Once the first step has returned, the pull function is no longer called.
void QtAudioOutput::stop() {
    if (!m_running) return;
    Running* r = m_running.get();
    const bool ran = callOnThreadAndWait(r->context, [r] {
        // The sink reads from the device, so it is stopped and deleted first.
        if (r->sink) r->sink->stop();
        delete r->sink;
        delete r->device;
        r->sink = nullptr;
        r->device = nullptr;
    });
    if (!ran && r->sink) {
        // The playing thread ended on its own: nothing pulls any more, and the
        // sink and its device go with the context below, once it is joined.
        QUORVEL_LOG(LogLevel::WARN, "audio", "Audio output thread had already ended; its device is released on stop");
        r->sink = nullptr;
        r->device = nullptr;
    }
    // The thread must have finished before the context is deleted from here and before reset()
    // destroys the QThread, which may not be destroyed while running.
    r->thread.quit();
    waitForThreadEnd(&r->thread);
    delete r->context;  // its thread has ended
    m_running.reset();
}

// True from a successful start() until stop(); the state of the sink is not consulted.
bool QtAudioOutput::isRunning() const { return m_running != nullptr; }

std::string QtAudioOutput::lastError() const { return m_lastError; }

// Records the request before judging it, so a test can inspect the arguments of a refused start as
// well. A bad channel count takes precedence over a failure set by setStartFailure(), and either
// one drops the previous pull function.
bool FakeAudioOutput::start(uint32_t deviceHandle, uint32_t rateHz, AudioPullFn pull, uint32_t channels) {
    std::lock_guard lock(m_mutex);
    ++m_starts;
    m_handle = deviceHandle;
    m_rateHz = rateHz;
    m_channels = channels;
    const bool badChannels = !isSupportedChannelCount(channels);
    if (badChannels || m_failureKind != AudioOutputError::None) {
        m_lastError = badChannels ? unsupportedChannelsError(channels) : m_failure;
        m_errorKind = badChannels ? AudioOutputError::DeviceFailed : m_failureKind;
        m_running = false;
        m_pull = nullptr;
        return false;
    }
    m_lastError.clear();
    m_errorKind = AudioOutputError::None;
    m_pull = std::move(pull);
    m_running = true;
    return true;
}

void FakeAudioOutput::stop() {
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_pull = nullptr;
}

bool FakeAudioOutput::isRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

std::string FakeAudioOutput::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

// Since the mutex is not recursive, the pull function must not call back into this object. The
// result has frames times the last requested channel count, also when stopped: 480 stereo frames
// give 960 floats.
std::vector<float> FakeAudioOutput::pull(size_t frames) {
    std::lock_guard lock(m_mutex);  // held so that stop() waits for a pull under way
    std::vector<float> out(frames * m_channels, 0.0f);
    if (m_running && m_pull) m_pull(out.data(), frames);
    return out;
}

AudioOutputError FakeAudioOutput::lastErrorKind() const {
    std::lock_guard lock(m_mutex);
    return m_errorKind;
}

// Takes effect at the next start(); an output already running goes on.
void FakeAudioOutput::setStartFailure(AudioOutputError kind, std::string error) {
    std::lock_guard lock(m_mutex);
    m_failureKind = kind;
    m_failure = std::move(error);
}

uint32_t FakeAudioOutput::deviceHandle() const {
    std::lock_guard lock(m_mutex);
    return m_handle;
}

uint32_t FakeAudioOutput::rateHz() const {
    std::lock_guard lock(m_mutex);
    return m_rateHz;
}

uint32_t FakeAudioOutput::channels() const {
    std::lock_guard lock(m_mutex);
    return m_channels;
}

// Counts refused starts too.
int FakeAudioOutput::startCount() const {
    std::lock_guard lock(m_mutex);
    return m_starts;
}

namespace {

// One pull of the WAV writer.
constexpr int kWavPeriodMs = 20;

// Writes the lowest byte first whatever the host's byte order: 0x1234 in 2 bytes becomes 34, then
// 12.
void putLe(std::FILE* f, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) std::fputc(static_cast<int>((value >> (8 * k)) & 0xFF), f);
}

// RIFF header of an IEEE-float WAV holding `frames` interleaved frames. A
// format other than PCM carries the extension size (cbSize, here 0) in an
// 18-byte format chunk and its length in samples per channel in a fact
// chunk; readers such as sox warn of a header without them.
constexpr uint32_t kFloatFmtBytes = 18;
constexpr uint32_t kFactBytes = 4;
// RIFF and WAVE tags with size 12, format chunk 26, fact chunk 12, data chunk head 8: 58 bytes
// before the first sample.
constexpr uint32_t kFloatWavHeaderBytes = 12 + (8 + kFloatFmtBytes) + (8 + kFactBytes) + 8;

// Called with 0 frames to reserve the header's space, then again at stop() with the real count. It
// rewinds first and leaves the position just behind the header, where the samples begin.
void writeWavHeader(std::FILE* f, uint32_t rateHz, uint32_t channels, uint64_t frames) {
    const uint32_t frameBytes = 4 * channels;
    // The RIFF size field has 32 bits and also covers 50 header bytes, so the count is capped:
    // 536870905 frames in stereo. Samples beyond that stay in the file but are not declared.
    const uint64_t maxFrames = (0xFFFFFFFFu - (kFloatWavHeaderBytes - 8)) / frameBytes;
    const uint64_t shownFrames = std::min<uint64_t>(frames, maxFrames);
    const uint32_t dataBytes = static_cast<uint32_t>(shownFrames * frameBytes);
    std::fseek(f, 0, SEEK_SET);
    std::fwrite("RIFF", 1, 4, f);
    // Counts everything after the first 8 bytes: 960 stereo frames are 7680 data bytes, giving
    // 7730.
    putLe(f, kFloatWavHeaderBytes - 8 + dataBytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    putLe(f, kFloatFmtBytes, 4);
    putLe(f, 3, 2);  // IEEE float
    putLe(f, channels, 2);
    putLe(f, rateHz, 4);
    putLe(f, rateHz * frameBytes, 4);
    putLe(f, frameBytes, 2);
    putLe(f, 32, 2);
    putLe(f, 0, 2);  // cbSize: no extension
    std::fwrite("fact", 1, 4, f);
    putLe(f, kFactBytes, 4);
    putLe(f, static_cast<uint32_t>(shownFrames), 4);
    std::fwrite("data", 1, 4, f);
    putLe(f, dataBytes, 4);
}

}  // namespace

WavFileAudioOutput::WavFileAudioOutput(std::string path, SilentPeriods silent)
    : m_path(std::move(path)), m_silent(silent) {}

WavFileAudioOutput::~WavFileAudioOutput() { stop(); }

bool WavFileAudioOutput::start(uint32_t, uint32_t rateHz, AudioPullFn pull, uint32_t channels) {
    stop();
    if (!isSupportedChannelCount(channels)) {
        m_lastError = unsupportedChannelsError(channels);
        m_errorKind = AudioOutputError::DeviceFailed;
        return false;
    }
    m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file) {
        m_lastError = "Cannot write audio file " + m_path + ": " + std::strerror(errno);
        m_errorKind = AudioOutputError::DeviceFailed;
        return false;
    }
    m_lastError.clear();
    m_errorKind = AudioOutputError::None;
    m_frames = 0;
    m_rateHz = rateHz;
    m_channels = channels;
    writeWavHeader(m_file, rateHz, channels, 0);
    {
        // The previous stop() left the flag set; without this reset the new thread would leave its
        // loop at once.
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    // Started last, because the thread uses the file and the frame count prepared above.
    m_thread = std::thread([this, pull = std::move(pull), rateHz, channels] { run(pull, rateHz, channels); });
    return true;
}

void WavFileAudioOutput::run(AudioPullFn pull, uint32_t rateHz, uint32_t channels) {
    setCurrentThreadName("audio-wav");
    // 20 ms at 44100 Hz is 882 frames; fractions are dropped, and rates below 50 Hz still get one
    // frame.
    const size_t period = std::max<size_t>(1, static_cast<size_t>(rateHz) * kWavPeriodMs / 1000);
    std::vector<float> buffer(period * channels);
    CallbackGuard producer("audio");
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // The mutex is free during the pull and the write, so stop() can set its flag meanwhile;
        // its join then waits for this period to finish.
        lock.unlock();
        if (!producer.call("Audio output callback failed", [&] { pull(buffer.data(), period); }))
            std::fill(buffer.begin(), buffer.end(), 0.0f);
        // A failed pull was zeroed above, so it counts as silent and is left out under Skip.
        const bool silent = std::all_of(buffer.begin(), buffer.end(), [](float x) { return x == 0.0f; });
        const bool write = !(silent && m_silent == SilentPeriods::Skip);
        if (write) std::fwrite(buffer.data(), sizeof(float), buffer.size(), m_file);
        lock.lock();
        // Only written periods count, so that the header matches the data in the file.
        if (write) m_frames += period;
        // Deadlines advance from the previous deadline, not from now, so time spent pulling does
        // not add up. After a delay the wait returns at once until the loop has caught up.
        next += std::chrono::milliseconds(kWavPeriodMs);
        m_cv.wait_until(lock, next, [this] { return m_stop; });
    }
}

void WavFileAudioOutput::stop() {
    // A joinable thread stands for a running output, so a second stop() or one after a failed
    // start does not touch the file.
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the change can't fall between the writer's check of the flag and
        // its sleep and be missed.
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
    // After the join no other thread uses the file or m_frames, so both are used here without the
    // lock.
    writeWavHeader(m_file, m_rateHz, m_channels, m_frames);
    std::fclose(m_file);
    m_file = nullptr;
}

bool WavFileAudioOutput::isRunning() const { return m_thread.joinable(); }

std::string WavFileAudioOutput::lastError() const { return m_lastError; }

AudioOutputError WavFileAudioOutput::lastErrorKind() const { return m_errorKind; }

// Also keeps the frame size non-zero, by which the back ends divide.
bool isSupportedChannelCount(uint32_t channels) { return channels == 1 || channels == 2; }

std::string unsupportedChannelsError(uint32_t channels) {
    return "Audio output cannot play " + std::to_string(channels) + " channels (only 1 or 2)";
}

// An empty variable counts as unset. The WAV output made here writes silent periods too, so the
// file keeps real-time length.
std::shared_ptr<IAudioOutput> createDefaultAudioOutput() {
    const char* wav = std::getenv(kAudioWavFileEnv);
    if (wav && *wav) return std::make_shared<WavFileAudioOutput>(wav);
    return std::make_shared<QtAudioOutput>();
}

}  // namespace QELTQuorvel
