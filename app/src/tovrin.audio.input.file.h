// Audio input without a sound card: a WAV file played in real time (looping),
// silence, or no device at all. Chosen by QELT_AUDIO_INPUT so the program and
// its tests run, and can be checked, without a microphone.
#pragma once

#include "tovrin.audio.input.h"

#include <condition_variable>
#include <cstdio>
#include <thread>

namespace QELTQuorvel {

// What a WAV file holds, as far as this input reads it.
struct WavInputFormat {
    uint16_t formatTag = 0;  // 1 PCM, 3 IEEE float
    uint16_t channels = 0;
    uint32_t rateHz = 0;
    uint16_t bitsPerSample = 0;
    uint64_t dataOffset = 0;  // first sample byte
    uint64_t dataBytes = 0;   // whole frames only; a data size past the end of the file is cut to it
    uint32_t bytesPerFrame() const { return uint32_t{channels} * (bitsPerSample / 8u); }
};

// Reads the RIFF header of f (16- or 24-bit PCM or 32-bit float, any number
// of channels). Empty on success, else why the file is refused. Pure but for
// reading f; leaves f anywhere.
std::string readWavInputFormat(std::FILE* f, WavInputFormat& out);

// First channel of frames whole frames at bytes, as float in -1..1. Pure.
void decodeFirstChannel(const uint8_t* bytes, size_t frames, const WavInputFormat& format, float* out);

class ReplayAudioInput final : public IAudioInput {
public:
    enum class Source : uint8_t { NoDevice, Silence, WavFile };
    // path: the WAV file for Source::WavFile. Handles other than 0 must be
    // known to catalog; the source stands in for every input device.
    explicit ReplayAudioInput(Source source, std::string path = {},
                              std::shared_ptr<AudioDeviceCatalog> catalog = audioDeviceCatalog());
    ~ReplayAudioInput() override;

    std::vector<AudioDeviceEntry> inputs() override;
    // Each open of a file reads it afresh and plays it from its start. A
    // file that cannot be played logs ERROR "Audio input file <path>
    // rejected: <reason>" and leaves the input with no device. A file runs
    // at its own rate; silence at the requested one.
    bool open(uint32_t deviceHandle, uint32_t requestedRateHz) override;
    // Blocks arrive every kReplayPeriodMs on the thread "audio-in-file".
    bool start(AudioBlockFn onBlock) override;
    void stop() override;
    bool isRunning() const override;
    uint32_t rateHz() const override;
    std::string lastError() const override;

    static constexpr int kReplayPeriodMs = 20;

private:
    void run(AudioBlockFn onBlock);
    void closeFile();

    const Source m_source;
    const std::string m_path;
    std::shared_ptr<AudioDeviceCatalog> m_catalog;
    std::FILE* m_file = nullptr;  // open WAV file, read only by the replay thread while it runs
    WavInputFormat m_format;
    uint32_t m_rateHz = 0;
    bool m_open = false;
    std::string m_lastError;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
};

}  // namespace QELTQuorvel
