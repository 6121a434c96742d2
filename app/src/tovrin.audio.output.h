// Float audio output (mono or interleaved stereo) that pulls its samples: an interface, the Qt
// Multimedia back end (QAudioSink on a thread of its own) and a fake that a
// test pulls by hand.
#pragma once

#include "tovrin.audio.devices.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel {

// Fills out with frames × channels interleaved samples; runs on the output's
// own thread and must not block for long. Whatever it does not fill must be
// zeroed by it.
using AudioPullFn = std::function<void(float* out, size_t frames)>;

enum class AudioOutputError : uint8_t { None = 0, NoDevice = 1, DeviceFailed = 2 };

class IAudioOutput {
public:
    virtual ~IAudioOutput() = default;
    // GUI thread. Opens the output device with the given handle (0: the
    // system default; a handle whose device has gone falls back to the
    // default) for 32-bit float at rateHz with channels (1 or 2, frames
    // interleaved) and starts pulling. A running output is stopped first.
    // Blocks while the device opens. False, with lastError() saying why, when
    // there is no device, it refuses, its thread cannot be started, or
    // channels is neither 1 nor 2.
    virtual bool start(uint32_t deviceHandle, uint32_t rateHz, AudioPullFn pull, uint32_t channels = 1) = 0;
    // GUI thread. Blocks until the pull function will not be called again.
    // Does nothing when stopped.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual std::string lastError() const = 0;
    virtual AudioOutputError lastErrorKind() const = 0;
};

// QAudioSink in pull mode on a private thread ("audio-out"); device handles
// resolve through catalog.
class QtAudioOutput final : public IAudioOutput {
public:
    explicit QtAudioOutput(std::shared_ptr<AudioDeviceCatalog> catalog = audioDeviceCatalog());
    ~QtAudioOutput() override;
    bool start(uint32_t deviceHandle, uint32_t rateHz, AudioPullFn pull, uint32_t channels = 1) override;
    void stop() override;
    bool isRunning() const override;
    std::string lastError() const override;
    AudioOutputError lastErrorKind() const override { return m_errorKind; }

private:
    struct Running;
    std::shared_ptr<AudioDeviceCatalog> m_catalog;
    std::unique_ptr<Running> m_running;
    std::string m_lastError;
    AudioOutputError m_errorKind = AudioOutputError::None;
};

// Plays nothing; a test calls pull() where a sound card would.
class FakeAudioOutput final : public IAudioOutput {
public:
    bool start(uint32_t deviceHandle, uint32_t rateHz, AudioPullFn pull, uint32_t channels = 1) override;
    void stop() override;
    bool isRunning() const override;
    std::string lastError() const override;
    AudioOutputError lastErrorKind() const override;

    // Any thread. frames × channels interleaved samples from the pull
    // function, zeros when stopped.
    std::vector<float> pull(size_t frames);
    // Every start() fails with this kind and text until set back to None.
    void setStartFailure(AudioOutputError kind, std::string error);
    uint32_t deviceHandle() const;
    uint32_t rateHz() const;
    uint32_t channels() const;
    int startCount() const;

private:
    mutable std::mutex m_mutex;
    AudioPullFn m_pull;
    bool m_running = false;
    AudioOutputError m_failureKind = AudioOutputError::None;
    std::string m_failure;
    std::string m_lastError;
    AudioOutputError m_errorKind = AudioOutputError::None;
    uint32_t m_handle = 0;
    uint32_t m_rateHz = 0;
    uint32_t m_channels = 1;
    int m_starts = 0;
};

// Plays into a 32-bit float WAV file in real time: a thread of its own
// ("audio-wav") pulls one 20 ms period at a time at the nominal rate. The
// header is completed at stop(). Lets the program run, and be checked,
// without sound hardware. The device handle is ignored.
class WavFileAudioOutput final : public IAudioOutput {
public:
    // Skip: a period whose every sample is zero is not written, so the file
    // holds only what played and an idle source leaves it at its header.
    enum class SilentPeriods : uint8_t { Write, Skip };

    explicit WavFileAudioOutput(std::string path, SilentPeriods silent = SilentPeriods::Write);
    ~WavFileAudioOutput() override;
    bool start(uint32_t deviceHandle, uint32_t rateHz, AudioPullFn pull, uint32_t channels = 1) override;
    void stop() override;
    bool isRunning() const override;
    std::string lastError() const override;
    AudioOutputError lastErrorKind() const override;

private:
    void run(AudioPullFn pull, uint32_t rateHz, uint32_t channels);

    const std::string m_path;
    const SilentPeriods m_silent;
    std::FILE* m_file = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    uint64_t m_frames = 0;
    uint32_t m_rateHz = 0;
    uint32_t m_channels = 1;
    std::string m_lastError;
    AudioOutputError m_errorKind = AudioOutputError::None;
};

// The output of this process: a WAV file when QELT_AUDIO_OUTPUT_WAV names
// one, Qt Multimedia otherwise.
std::shared_ptr<IAudioOutput> createDefaultAudioOutput();

inline constexpr const char* kAudioWavFileEnv = "QELT_AUDIO_OUTPUT_WAV";

// The one check every back end makes on a requested channel count.
bool isSupportedChannelCount(uint32_t channels);
std::string unsupportedChannelsError(uint32_t channels);

}  // namespace QELTQuorvel
