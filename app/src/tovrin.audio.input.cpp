// Pushing audio input: QAudioSource back end, the fake and the process's choice.
#include "tovrin.audio.input.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.guarded.call.h"
#include "tovrin.audio.input.file.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace QELTQuorvel {

// Captures sound from a Qt Multimedia device and pushes it to a callback as mono float; a fake fed
// by hand and a choice between live and replayed input complete it. open() checks the handle
// against the catalog and settles a format, start() builds the source and its reader on a thread
// of their own, and stop() takes them down and joins that thread. In between, readyRead drives the
// reader, which runs the callback on the capture thread. A start needs a successful open() before
// it, and a new open() ends a running capture first.
std::string checkInputHandle(AudioDeviceCatalog& catalog, uint32_t handle,
                             const std::vector<AudioDeviceEntry>& present) {
    // Comes before the test for 0, since the system default also needs a device to stand for.
    if (present.empty()) return "No audio input device available";
    if (handle == 0) return {};
    // The catalog remembers devices that have left, so a number it never gave out and a device
    // that is merely absent get different messages.
    if (catalog.deviceId(AudioDirection::Input, handle).isEmpty())
        return "No audio input device has the handle " + std::to_string(handle);
    for (const AudioDeviceEntry& entry : present)
        if (entry.handle == handle) return {};
    return "Audio input device " + std::to_string(handle) + " has gone";
}

// ---- Qt Multimedia -------------------------------------------------------

namespace {

// How much the source buffers before it hands a block over: short, so the
// level meters follow the sound closely.
constexpr int kSourceBufferMs = 40;

// Reads what the source has captured and hands it on as mono float.
class BlockReader final : public QObject {
public:
    BlockReader(QIODevice* io, QAudioFormat format, AudioBlockFn onBlock)
        : m_io(io), m_format(format), m_onBlock(std::move(onBlock)) {}

    // Joins the new bytes to those left from the last read and hands on whole frames only. With
    // 4-byte frames, 10 bytes give 2 samples and 2 bytes wait for the next call.
    void drain() {
        const QByteArray bytes = m_io->readAll();
        const int frameBytes = m_format.bytesPerFrame();
        if (frameBytes <= 0) return;
        m_pending.append(bytes);
        const qsizetype frames = m_pending.size() / frameBytes;
        if (frames == 0) return;
        m_samples.resize(static_cast<size_t>(frames));
        const char* data = m_pending.constData();
        // Mono float already has the layout the callback gets and is copied as it is. Otherwise
        // the value at the start of each frame is converted, so only the first of several channels
        // is heard.
        if (m_format.sampleFormat() == QAudioFormat::Float && m_format.channelCount() == 1) {
            std::memcpy(m_samples.data(), data, static_cast<size_t>(frames) * sizeof(float));
        } else {
            for (qsizetype k = 0; k < frames; ++k)
                m_samples[static_cast<size_t>(k)] = m_format.normalizedSampleValue(data + k * frameBytes);
        }
        m_pending.remove(0, frames * frameBytes);
        // A failing consumer loses this block, not the capture.
        m_guard.call("Audio input callback failed", [&] { m_onBlock(m_samples.data(), m_samples.size()); });
    }

private:
    // Belongs to the QAudioSource that returned it; the reader must not delete it.
    QIODevice* m_io;
    QAudioFormat m_format;
    AudioBlockFn m_onBlock;
    QByteArray m_pending;  // a partial frame left from the last read
    std::vector<float> m_samples;
    CallbackGuard m_guard{"audio"};
};

}  // namespace

// What open() settled on. It outlives a stop, so start() can be called again without a new open().
struct QtAudioInput::Opened {
    QAudioDevice device;
    QAudioFormat format;
};

struct QtAudioInput::Running {
    QThread thread;
    QObject* context = nullptr;  // lives in thread; owns the source and reader there
    QAudioSource* source = nullptr;
};

QtAudioInput::QtAudioInput(std::shared_ptr<AudioDeviceCatalog> catalog) : m_catalog(std::move(catalog)) {}

QtAudioInput::~QtAudioInput() { stop(); }

std::vector<AudioDeviceEntry> QtAudioInput::inputs() {
    return m_catalog ? m_catalog->inputDevices() : std::vector<AudioDeviceEntry>{};
}

// The former choice is dropped before anything is checked, so after a failed open() start() is
// refused instead of using the old device.
bool QtAudioInput::open(uint32_t deviceHandle, uint32_t requestedRateHz) {
    stop();
    m_opened.reset();
    m_lastError.clear();
    if (!m_catalog) {
        m_lastError = "No audio input device available";
        return false;
    }
    const std::vector<AudioDeviceEntry> present = m_catalog->inputDevices();
    if (std::string why = checkInputHandle(*m_catalog, deviceHandle, present); !why.empty()) {
        m_lastError = why;
        return false;
    }
    QAudioDevice device;
    if (deviceHandle == 0) {
        device = QMediaDevices::defaultAudioInput();
    } else {
        const QByteArray id = m_catalog->deviceId(AudioDirection::Input, deviceHandle);
        for (const QAudioDevice& candidate : QMediaDevices::audioInputs())
            if (candidate.id() == id) device = candidate;
    }
    // Null when Qt has no default input, or when the id the catalog listed is not among Qt's
    // inputs, for instance because the device left between the two queries.
    if (device.isNull()) {
        m_lastError = deviceHandle == 0 ? "No audio input device available"
                                        : "Audio input device " + std::to_string(deviceHandle) + " has gone";
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(requestedRateHz));
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    // Three steps: mono float at the requested rate, mono float at the device's preferred rate,
    // then the preferred format as a whole. If 48000 is asked of a device that takes only 44100 Hz
    // stereo, the third step applies; rateHz() then says 44100, which callers must use in place of
    // their request.
    if (!device.isFormatSupported(format)) {
        const QAudioFormat preferred = device.preferredFormat();
        format.setSampleRate(preferred.sampleRate());
        if (!device.isFormatSupported(format)) format = preferred;  // converted to mono float as it arrives
    }
    if (format.sampleRate() <= 0 || format.bytesPerFrame() <= 0) {
        m_lastError = "Audio input device \"" + device.description().toStdString() + "\" offers no usable format";
        return false;
    }
    m_opened = std::make_unique<Opened>(Opened{device, format});
    return true;
}

bool QtAudioInput::start(AudioBlockFn onBlock) {
    // The first callback stays in use; the one passed to this call is dropped.
    if (m_running) return true;
    if (!m_opened) {
        m_lastError = "No audio input device is open";
        return false;
    }
    auto running = std::make_unique<Running>();
    running->thread.setObjectName("audio-in");
    announceThreadEnd(&running->thread);
    running->thread.start();
    // Created without a parent, because Qt does not move an object that has one to another thread.
    running->context = new QObject;
    running->context->moveToThread(&running->thread);

    bool ok = false;
    std::string error;
    Running* r = running.get();
    const Opened opened = *m_opened;
    // The lambda refers to locals of this method, so the call must not return while the lambda can
    // still run.
    const bool ran = callOnThreadAndWait(r->context, [r, &opened, &onBlock, &ok, &error] {
        setCurrentThreadName("audio-in");
        // Made on the capture thread because its parent lives there, and so that its signals are
        // served by that thread's event loop.
        r->source = new QAudioSource(opened.device, opened.format, r->context);
        // bytesForDuration() takes microseconds, hence the factor 1000. For 48000 Hz mono float,
        // 40 ms are 1920 frames or 7680 bytes.
        r->source->setBufferSize(static_cast<qsizetype>(opened.format.bytesForDuration(kSourceBufferMs * 1000)));
        QIODevice* io = r->source->start();
        ok = io != nullptr && r->source->error() == QAudio::NoError;
        if (!ok) {
            error = "Audio input device \"" + opened.device.description().toStdString() + "\" failed to start";
            return;
        }
        auto* reader = new BlockReader(io, opened.format, std::move(onBlock));
        reader->setParent(r->context);
        // With the reader as context object, drain() runs on the reader's thread and the
        // connection ends when the reader is deleted.
        QObject::connect(io, &QIODevice::readyRead, reader, [reader] { reader->drain(); });
    });
    // Stored before the outcome is looked at, because stop() cleans up a failed start too and does
    // nothing without it.
    m_running = std::move(running);
    if (!ran) error = "Audio input thread \"audio-in\" could not be started";
    if (!ok) {
        stop();
        m_lastError = error;
        return false;
    }
    return true;
}

// Waits for the capture thread, which is also the thread the callback runs on, so the callback
// must not call it.
void QtAudioInput::stop() {
    if (!m_running) return;
    Running* r = m_running.get();
    const bool ran = callOnThreadAndWait(r->context, [r] {
        if (r->source) r->source->stop();
        // A copy of the list, since each delete below takes the child out of the context's own
        // list.
        const auto children = r->context->children();
        for (QObject* child : children) delete child;  // the source and the reader
        r->source = nullptr;
    });
    if (!ran && r->source) {
        // The capture thread ended on its own: nothing captures any more, and
        // the source and reader go with the context below, once it is joined.
        QUORVEL_LOG(LogLevel::WARN, "audio", "Audio input thread had already ended; its device is released on stop");
        r->source = nullptr;
    }
    r->thread.quit();
    // The join has to precede both the delete of the context, whose thread must no longer use it,
    // and the reset, since destroying a running QThread aborts the program.
    waitForThreadEnd(&r->thread);
    delete r->context;  // its thread has ended
    m_running.reset();
}

bool QtAudioInput::isRunning() const { return m_running != nullptr; }

uint32_t QtAudioInput::rateHz() const {
    return m_opened ? static_cast<uint32_t>(m_opened->format.sampleRate()) : 0;
}

std::string QtAudioInput::lastError() const { return m_lastError; }

// ---- Fake ------------------------------------------------------------------

FakeAudioInput::FakeAudioInput(std::shared_ptr<AudioDeviceCatalog> catalog) : m_catalog(std::move(catalog)) {
    // Without a catalog the fake brings its own with a single default microphone, so handles 0 and
    // 1 can both be opened.
    if (!m_catalog) {
        auto fake = std::make_shared<FakeAudioDeviceCatalog>();
        fake->setDevices(AudioDirection::Input, {{"fake-mic", "Fake microphone", true}});
        m_catalog = fake;
    }
}

std::vector<AudioDeviceEntry> FakeAudioInput::inputs() { return m_catalog->inputDevices(); }

bool FakeAudioInput::open(uint32_t deviceHandle, uint32_t requestedRateHz) {
    stop();
    const std::vector<AudioDeviceEntry> present = m_catalog->inputDevices();
    std::lock_guard lock(m_mutex);
    m_open = false;
    // A failure set by the test wins over the handle check; an empty text means success.
    m_lastError = m_openFailure.empty() ? checkInputHandle(*m_catalog, deviceHandle, present) : m_openFailure;
    if (!m_lastError.empty()) return false;
    m_open = true;
    m_handle = deviceHandle;
    // A device rate of 0 means that the request is granted. With 44100 set, opening at 48000
    // yields 44100.
    m_rateHz = m_deviceRateHz ? m_deviceRateHz : requestedRateHz;
    return true;
}

bool FakeAudioInput::start(AudioBlockFn onBlock) {
    std::lock_guard lock(m_mutex);
    if (m_running) return true;
    // Counts refused starts as well, but not calls made while already running.
    ++m_starts;
    m_lastError = !m_open ? "No audio input device is open" : m_startFailure;
    if (!m_lastError.empty()) return false;
    m_onBlock = std::move(onBlock);
    m_running = true;
    return true;
}

void FakeAudioInput::stop() {
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_onBlock = nullptr;
}

bool FakeAudioInput::isRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

uint32_t FakeAudioInput::rateHz() const {
    std::lock_guard lock(m_mutex);
    return m_open ? m_rateHz : 0;
}

std::string FakeAudioInput::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

// Runs the callback on the caller's thread with m_mutex held. The callback must therefore not call
// back into this object, and a stop() from another thread waits until the block is done.
bool FakeAudioInput::push(const std::vector<float>& samples) {
    std::lock_guard lock(m_mutex);
    if (!m_running || !m_onBlock) return false;
    m_onBlock(samples.data(), samples.size());
    return true;
}

void FakeAudioInput::setDeviceRateHz(uint32_t rateHz) {
    std::lock_guard lock(m_mutex);
    m_deviceRateHz = rateHz;
}

// The failure stays in force for later calls until an empty text replaces it.
void FakeAudioInput::setFailure(bool atOpen, std::string error) {
    std::lock_guard lock(m_mutex);
    (atOpen ? m_openFailure : m_startFailure) = std::move(error);
}

int FakeAudioInput::startCount() const {
    std::lock_guard lock(m_mutex);
    return m_starts;
}

uint32_t FakeAudioInput::openedHandle() const {
    std::lock_guard lock(m_mutex);
    return m_handle;
}

// ---- The process's input ---------------------------------------------------

std::unique_ptr<IAudioInput> createDefaultAudioInput() {
    // An unset and an empty variable both mean the live device. Any text other than the two words
    // below is taken as a path, so a file called "none" has to be given as "./none".
    const char* value = std::getenv(kAudioInputEnv);
    const std::string choice = value ? value : "";
    if (choice.empty()) return std::make_unique<QtAudioInput>();
    if (choice == "none") return std::make_unique<ReplayAudioInput>(ReplayAudioInput::Source::NoDevice);
    if (choice == "silence") return std::make_unique<ReplayAudioInput>(ReplayAudioInput::Source::Silence);
    return std::make_unique<ReplayAudioInput>(ReplayAudioInput::Source::WavFile, choice);
}

}  // namespace QELTQuorvel
