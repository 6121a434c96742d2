// Stimulation sound: tones (sine, square, triangle, sawtooth, white and pink
// noise, binaural pairs) and frequency sweeps mixed to stereo and played
// through an IAudioOutput, plus the catalogue of built-in presets.
//
// Threads: the GUI thread calls everything but the mix; the output's own
// thread pulls the mix (render); a sweep runs on a thread of its own
// ("freqgen-sweep"), owned and joined here. The tone mutex guards the tone
// list, its phases and the current sweep.
#pragma once

#include "tovrin.audio.output.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel {

enum class WaveformType : uint8_t {
    Sine = 0,
    Square = 1,
    Triangle = 2,
    Sawtooth = 3,
    WhiteNoise = 4,
    PinkNoise = 5,
    Binaural = 6,
};

struct ToneConfig {
    double frequencyHz = 0.0;  // both channels; the left one of a binaural pair
    double amplitude = 0.0;    // linear gain on the waveform's −1..1 value
    WaveformType waveform = WaveformType::Sine;
    double phase = 0.0;           // radians, where both channels start
    double binauralBeatHz = 0.0;  // binaural only: right channel at frequency + beat
    bool enabled = true;
};

struct FrequencySweep {
    double startHz = 0.0;
    double endHz = 0.0;
    double durationSec = 1.0;  // greater than 0
    WaveformType waveform = WaveformType::Sine;
    double amplitude = 0.5;
    bool logarithmic = false;
    bool repeat = false;
};

struct StimulationPreset {
    std::string name;
    std::string description;
    std::vector<ToneConfig> tones;
    std::vector<FrequencySweep> sweeps;  // only the first is played
    double durationSec = 0.0;            // carried, not acted on
};

inline constexpr uint32_t kGeneratorSampleRateHz = 48000;
inline constexpr uint32_t kGeneratorBufferFrames = 1024;
inline constexpr double kGeneratorMasterVolume = 0.5;

// The whole mix of one buffer, without a device: every enabled tone added to
// left and right (frames samples each, zeroed first), phases (two per tone,
// left then right) advanced and stored back; then, only when something was
// mixed, master volume and clipping to −1..1. True when something was mixed.
bool mixTones(const std::vector<ToneConfig>& tones, std::vector<double>& phases, uint32_t sampleRateHz,
              float masterVolume, size_t frames, float* left, float* right);

// The Voss–McCartney row a pink-noise counter value refreshes: 0 for 0,
// otherwise its trailing zero bits, at most 7.
int pinkNoiseRow(uint32_t counter);

// The frequency a sweep is at elapsedSec into a pass.
double sweepFrequencyAt(const FrequencySweep& sweep, double elapsedSec);

class FrequencyGenerator {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    FrequencyGenerator();
    // Stops a sweep and the output (see shutdown).
    ~FrequencyGenerator();
    FrequencyGenerator(const FrequencyGenerator&) = delete;
    FrequencyGenerator& operator=(const FrequencyGenerator&) = delete;

    // Before any sweep: the clock sweeps follow (tests inject one).
    void setClock(Clock clock);

    // GUI thread; blocks while the device opens. Opens output in stereo at
    // sampleRateHz on the default device (handle 0) and pulls the mix from
    // it. A failure is logged with the output's reason; the generator then
    // keeps accepting tones and sweeps silently.
    void initialize(std::shared_ptr<IAudioOutput> output, uint32_t sampleRateHz = kGeneratorSampleRateHz,
                    uint32_t bufferFrames = kGeneratorBufferFrames);
    // GUI thread; blocks until the sweep thread has ended and the output
    // will not pull again. Idempotent.
    void shutdown();
    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }

    // GUI thread.
    void playTones(const std::vector<ToneConfig>& tones);
    void stopTones();
    void startSweep(const FrequencySweep& sweep);
    void stopSweep();  // joins the sweep thread
    bool isSweeping() const { return m_sweeping.load(std::memory_order_acquire); }
    void playPreset(const StimulationPreset& preset);
    void stopPreset();

    // Any thread: a copy of the current tone list.
    std::vector<ToneConfig> tones() const;
    // Output thread (or a test): the next frames of both channels.
    void render(size_t frames, float* left, float* right);

    static float generateWaveformSample(WaveformType type, double phase);
    static std::vector<StimulationPreset> getSolfeggioPresets();
    static std::vector<StimulationPreset> getBrainwavePresets();
    static std::vector<StimulationPreset> getAllPresets();

private:
    void pullInterleaved(float* out, size_t frames);
    void sweepLoop();

    uint32_t m_sampleRateHz = kGeneratorSampleRateHz;
    uint32_t m_bufferFrames = kGeneratorBufferFrames;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_sweeping{false};
    std::atomic<double> m_masterVolume{kGeneratorMasterVolume};
    std::vector<ToneConfig> m_tones;
    std::vector<double> m_phases;
    mutable std::mutex m_toneMutex;
    FrequencySweep m_sweep;
    std::thread m_sweepThread;
    Clock m_clock;
    std::shared_ptr<IAudioOutput> m_output;
    // Output thread only.
    std::vector<float> m_scratchLeft;
    std::vector<float> m_scratchRight;
};

// The generator's output: a stereo WAV file when QELT_GENERATOR_OUTPUT_WAV
// names one (never the SDR's file), holding only the periods in which
// something plays; Qt Multimedia otherwise.
inline constexpr const char* kGeneratorWavFileEnv = "QELT_GENERATOR_OUTPUT_WAV";
std::shared_ptr<IAudioOutput> createGeneratorAudioOutput();

}  // namespace QELTQuorvel
