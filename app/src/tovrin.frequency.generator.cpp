// Frequency generator: waveforms, the stereo mix, sweeps and presets.
#include "tovrin.frequency.generator.h"

#include "quorvel.logging.engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>

namespace QELTQuorvel {

namespace {

// Turns tones and frequency sweeps into stereo sound. A caller installs tones under the tone
// mutex, and the output's thread pulls them through pullInterleaved and render into mixTones,
// which advances two phases per tone and stores them back so that consecutive buffers join. A
// sweep adds no signal path of its own: its thread rewrites the frequency of the first tone in the
// shared list every few milliseconds. The atomic sweeping flag decides which side clears the tones
// when a sweep ends. The catalogue functions build presets by value and touch no generator state.
constexpr char kModule[] = "freqgen";
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// A sweep changes pitch at most once per step, so a 30 s pass makes no more than about 3000
// changes; stopSweep may wait about this long for the thread to notice.
constexpr auto kSweepStep = std::chrono::milliseconds(10);
constexpr uint32_t kStereo = 2;
// Tied to the factor 0.125 in PinkNoise::next, which is one over this number of rows; change both
// together.
constexpr int kPinkRows = 8;

// Keeps the low 32 bits of the nanosecond count, which is enough to make seeds differ between runs
// and threads.
uint32_t clockSeed() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Noise state of the calling thread, seeded on first use there.
struct WhiteNoise {
    std::mt19937 rng{clockSeed()};
    std::uniform_real_distribution<float> dist{-1.0f, 1.0f};
};

struct PinkNoise {
    // The offset keeps this generator from starting on the same sequence as a white one seeded at
    // the same instant.
    std::mt19937 rng{clockSeed() + 12345u};
    std::uniform_real_distribution<float> dist{-1.0f, 1.0f};
    std::array<float, kPinkRows> octaveBands{};
    uint32_t counter = 0;

    // Replaces one row per call and returns the average of all eight, so the result stays within
    // −1..1. Row 0 changes on every second call and row 7 only on every 128th, which puts more
    // energy in the low frequencies. The rows start at zero, so the very first samples are
    // quieter.
    float next() {
        octaveBands[static_cast<size_t>(pinkNoiseRow(counter))] = dist(rng);
        float sum = 0.0f;
        for (float band : octaveBands) sum += band;
        // Wrapping to 0 after the largest value is harmless, since pinkNoiseRow accepts 0.
        ++counter;
        return sum * 0.125f;
    }
};

std::string fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

ToneConfig sineTone(double hz, double amplitude) { return {hz, amplitude, WaveformType::Sine, 0.0, 0.0, true}; }

struct SolfeggioRow {
    double hz;
    const char* label;
    const char* description;
};

// The order matters: these rows become catalogue entries 0 to 8, and the dock's map picks the 528
// Hz one by its index 4.
constexpr std::array<SolfeggioRow, 9> kSolfeggio{{
    {174, "174 Hz - Pain Relief", "We emit 174 Hz to promote pain relief and reduce stress"},
    {285, "285 Hz - Tissue Healing", "We emit 285 Hz to promote cellular and tissue healing"},
    {396, "396 Hz - Liberation from Fear", "We emit 396 Hz to help liberate from fear and guilt"},
    {417, "417 Hz - Facilitating Change", "We emit 417 Hz to facilitate positive change and undo situations"},
    {528, "528 Hz - DNA Repair / Love Frequency", "We emit 528 Hz, the 'Love Frequency', associated with DNA repair"},
    {639, "639 Hz - Connecting Relationships", "We emit 639 Hz to promote harmonious interpersonal relationships"},
    {741, "741 Hz - Expression / Solutions", "We emit 741 Hz to stimulate expression and problem solving"},
    {852, "852 Hz - Spiritual Order", "We emit 852 Hz to encourage return to spiritual order"},
    {963, "963 Hz - Pineal Gland Activation", "We emit 963 Hz to activate the pineal gland and awaken intuition"},
}};

struct BrainwaveRow {
    const char* name;
    double beatHz;
    const char* description;
};

constexpr std::array<BrainwaveRow, 4> kBrainwaves{{
    {"Delta Waves (2 Hz)", 2,
     "We generate 2 Hz binaural beats to promote deep sleep states, useful for extended overnight monitoring "
     "sessions"},
    {"Theta Waves (6 Hz)", 6,
     "We generate theta-band binaural beats at 6 Hz to induce a meditative state for heightened environmental "
     "sensitivity"},
    {"Alpha Waves (10 Hz)", 10,
     "We generate alpha-band binaural beats at 10 Hz to promote relaxed alertness for sustained observation"},
    {"Beta Waves (20 Hz)", 20,
     "We generate beta-band binaural beats at 20 Hz to promote active focus during investigative analysis"},
}};

// Uses a 200 Hz carrier, so a beat of 7.83 Hz puts 200 Hz on the left and 207.83 Hz on the right.
// The beat exists only as the difference between the ears, so it needs both channels kept apart.
StimulationPreset binauralPreset(std::string name, double beatHz, std::string description) {
    return {std::move(name), std::move(description), {{200.0, 0.5, WaveformType::Binaural, 0.0, beatHz, true}}, {}, 0.0};
}

}  // namespace

std::shared_ptr<IAudioOutput> createGeneratorAudioOutput() {
    // Null when the variable is unset; an empty value is treated the same way and falls through to
    // Qt.
    const char* wav = std::getenv(kGeneratorWavFileEnv);
    // Only what plays goes into the file: a dock left idle leaves it at its header.
    if (wav && *wav) return std::make_shared<WavFileAudioOutput>(wav, WavFileAudioOutput::SilentPeriods::Skip);
    return std::make_shared<QtAudioOutput>();
}

// Zero needs its own case because countr_zero(0) is 32, which would land in row 7. Otherwise 1
// gives row 0, 8 gives row 3, and 256, with eight zero bits, is held at row 7 to stay inside the
// array.
int pinkNoiseRow(uint32_t counter) {
    if (counter == 0) return 0;
    return std::min(std::countr_zero(counter), kPinkRows - 1);
}

// The logarithmic form interpolates the logarithms, so equal times cover equal musical intervals,
// and it needs both ends above 0. Halfway through 20 Hz to 20000 Hz it gives about 632 Hz, where
// the linear form gives 10010 Hz. The fraction is not clamped here; sweepLoop ends the pass before
// it reaches 1.
double sweepFrequencyAt(const FrequencySweep& sweep, double elapsedSec) {
    const double fraction = elapsedSec / sweep.durationSec;
    if (sweep.logarithmic) {
        const double logStart = std::log(sweep.startHz);
        return std::exp(logStart + (std::log(sweep.endHz) - logStart) * fraction);
    }
    return sweep.startHz + (sweep.endHz - sweep.startHz) * fraction;
}

bool mixTones(const std::vector<ToneConfig>& tones, std::vector<double>& phases, uint32_t sampleRateHz,
              float masterVolume, size_t frames, float* left, float* right) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    bool mixed = false;
    // The second condition stops at a tone whose pair of phases is missing instead of reading past
    // the end of phases.
    for (size_t i = 0; i < tones.size() && 2 * i + 1 < phases.size(); ++i) {
        const ToneConfig& tone = tones[i];
        // A disabled tone keeps its stored phase and continues from there once enabled.
        if (!tone.enabled) continue;
        mixed = true;
        const double leftStep = kTwoPi * tone.frequencyHz / sampleRateHz;
        // Only a binaural tone with a nonzero beat gets a different right step; for other periodic
        // waveforms both channels match when their phases start equal.
        const double rightStep = tone.waveform == WaveformType::Binaural && tone.binauralBeatHz != 0.0
                                     ? kTwoPi * (tone.frequencyHz + tone.binauralBeatHz) / sampleRateHz
                                     : leftStep;
        const float amplitude = static_cast<float>(tone.amplitude);
        double leftPhase = phases[2 * i];
        double rightPhase = phases[2 * i + 1];
        for (size_t n = 0; n < frames; ++n) {
            left[n] += amplitude * FrequencyGenerator::generateWaveformSample(tone.waveform, leftPhase);
            right[n] += amplitude * FrequencyGenerator::generateWaveformSample(tone.waveform, rightPhase);
            leftPhase += leftStep;
            // One subtraction is enough while the step is below a full turn, that is, while the
            // frequency is below the sample rate. Square and sawtooth compare or scale the phase
            // directly, so they depend on it staying within one turn.
            if (leftPhase >= kTwoPi) leftPhase -= kTwoPi;
            rightPhase += rightStep;
            if (rightPhase >= kTwoPi) rightPhase -= kTwoPi;
        }
        phases[2 * i] = leftPhase;
        phases[2 * i + 1] = rightPhase;
    }
    // The buffers were zeroed at the top, so the caller still gets silence.
    if (!mixed) return false;
    // Clipping comes after all tones are summed, so an intermediate sum may pass 1 without being
    // cut. Two tones at 0.6 and 0.4 peak at 1.0 and leave here at 0.5 with the default volume.
    for (float* channel : {left, right})
        for (size_t n = 0; n < frames; ++n) channel[n] = std::clamp(channel[n] * masterVolume, -1.0f, 1.0f);
    return true;
}

// Expects a phase in radians within 0..2π and returns a value in −1..1. The noise types ignore the
// phase and draw the next value from per-thread state, so all noise tones of one type on a thread
// share one sequence, and left and right receive different values.
float FrequencyGenerator::generateWaveformSample(WaveformType type, double phase) {
    switch (type) {
    case WaveformType::Sine:
    case WaveformType::Binaural: return static_cast<float>(std::sin(phase));
    case WaveformType::Square: return phase < std::numbers::pi ? 1.0f : -1.0f;
    // asin(sin) folds the phase into a straight-sided wave between −π/2 and π/2, and the factor
    // 2/π stretches it to −1..1.
    case WaveformType::Triangle: return static_cast<float>(std::asin(std::sin(phase)) * 2.0 / std::numbers::pi);
    // Rises from −1 at phase 0 through 0 at π and drops back at the wrap.
    case WaveformType::Sawtooth: return static_cast<float>((phase / kTwoPi) * 2.0 - 1.0);
    case WaveformType::WhiteNoise: {
        thread_local WhiteNoise white;
        return white.dist(white.rng);
    }
    case WaveformType::PinkNoise: {
        thread_local PinkNoise pink;
        return pink.next();
    }
    }
    return 0.0f;
}

FrequencyGenerator::FrequencyGenerator() : m_clock([] { return std::chrono::steady_clock::now(); }) {
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "FrequencyGenerator constructed");
}

FrequencyGenerator::~FrequencyGenerator() { shutdown(); }

// No lock guards the clock, and sweepLoop reads it on its own thread, so replacing it during a
// sweep would be a data race.
void FrequencyGenerator::setClock(Clock clock) { m_clock = std::move(clock); }

void FrequencyGenerator::initialize(std::shared_ptr<IAudioOutput> output, uint32_t sampleRateHz,
                                    uint32_t bufferFrames) {
    if (m_initialized.load(std::memory_order_acquire)) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "Already initialized -- call shutdown() first");
        return;
    }
    // Stored before start because the output may pull as soon as it runs, and render reads the
    // rate without a lock.
    m_sampleRateHz = sampleRateHz;
    m_bufferFrames = bufferFrames;
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Initializing audio output (rate=" + std::to_string(sampleRateHz) +
                    " Hz, buffer=" + std::to_string(bufferFrames) + " frames)");
    if (!output) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Audio output failed: no output");
        return;
    }
    // The callback captures this, so the output has to be stopped before the generator goes away;
    // shutdown, which the destructor calls, does that.
    if (!output->start(0, sampleRateHz, [this](float* out, size_t frames) { pullInterleaved(out, frames); },
                       kStereo)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Audio output failed: " + output->lastError());
        return;
    }
    // Kept only after a successful start. After a failure the initialized flag stays false, so
    // initialize can be called again.
    m_output = std::move(output);
    m_initialized.store(true, std::memory_order_release);
    QUORVEL_LOG(LogLevel::INFO, kModule, "Audio output initialized successfully");
}

void FrequencyGenerator::shutdown() {
    stopSweep();
    // A sweep that ended by itself has already cleared the flag, so stopSweep returns early
    // without joining. Its thread is still joinable, and destroying a joinable std::thread
    // terminates the program.
    if (m_sweepThread.joinable()) m_sweepThread.join();
    if (m_output) m_output->stop();
    m_output.reset();
    m_initialized.store(false, std::memory_order_release);
}

// render fills separate channels, while the output wants them interleaved: frame 0 goes to out[0]
// and out[1], frame 1 to out[2] and out[3]. out must hold 2 * frames values.
void FrequencyGenerator::pullInterleaved(float* out, size_t frames) {
    m_scratchLeft.resize(frames);
    m_scratchRight.resize(frames);
    render(frames, m_scratchLeft.data(), m_scratchRight.data());
    for (size_t n = 0; n < frames; ++n) {
        out[2 * n] = m_scratchLeft[n];
        out[2 * n + 1] = m_scratchRight[n];
    }
}

void FrequencyGenerator::render(size_t frames, float* left, float* right) {
    const float volume = static_cast<float>(m_masterVolume.load());
    // Held for the whole mix, so a change of tones falls between two buffers and never inside one.
    // Long work under this mutex elsewhere would delay the audio.
    std::lock_guard lock(m_toneMutex);
    mixTones(m_tones, m_phases, m_sampleRateHz, volume, frames, left, right);
}

std::vector<ToneConfig> FrequencyGenerator::tones() const {
    std::lock_guard lock(m_toneMutex);
    return m_tones;
}

void FrequencyGenerator::playTones(const std::vector<ToneConfig>& tones) {
    {
        // Tones and phases change under one lock because mixTones pairs them by index. The braces
        // end the lock before logging, so the output thread does not wait for the log.
        std::lock_guard lock(m_toneMutex);
        m_tones = tones;
        m_phases.clear();
        // Two copies of the starting phase per tone, left then right; replaying the same list
        // therefore restarts its waves.
        for (const ToneConfig& tone : tones) m_phases.insert(m_phases.end(), 2, tone.phase);
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Playing " + std::to_string(tones.size()) + " simultaneous tones");
}

void FrequencyGenerator::stopTones() {
    {
        std::lock_guard lock(m_toneMutex);
        m_tones.clear();
        m_phases.clear();
    }
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "All tones stopped");
}

void FrequencyGenerator::startSweep(const FrequencySweep& sweep) {
    stopSweep();
    if (m_sweepThread.joinable()) m_sweepThread.join();  // a sweep that ended by itself
    {
        std::lock_guard lock(m_toneMutex);
        m_sweep = sweep;
    }
    // Set before the thread starts, because sweepLoop checks the flag first and would otherwise
    // leave at once.
    m_sweeping.store(true, std::memory_order_release);
    m_sweepThread = std::thread([this] { sweepLoop(); });
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Starting frequency sweep: " + fixed6(sweep.startHz) + " Hz -> " + fixed6(sweep.endHz) + " Hz over " +
                    fixed6(sweep.durationSec) + "s" + (sweep.logarithmic ? " (logarithmic)" : " (linear)"));
}

void FrequencyGenerator::sweepLoop() {
    setCurrentThreadName("freqgen-sweep");
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Sweep thread started");
    FrequencySweep sweep;
    {
        std::lock_guard lock(m_toneMutex);
        // Works on a copy, so the lock is not needed while frequencies are computed.
        sweep = m_sweep;
    }
    do {
        // Taken anew for each pass, so a repeating sweep jumps back to startHz.
        const auto t0 = m_clock();
        if (!m_sweeping.load(std::memory_order_acquire)) break;
        for (;;) {
            const double elapsedSec = std::chrono::duration<double>(m_clock() - t0).count();
            // The pass ends here before a frequency is set, so the last one applied lies just
            // short of endHz.
            if (elapsedSec >= sweep.durationSec) break;
            const double hz = sweepFrequencyAt(sweep, elapsedSec);
            {
                std::lock_guard lock(m_toneMutex);
                // With no tones the sweep adds its own, and only then do its amplitude and
                // waveform count. Otherwise the first tone keeps its own and just changes pitch;
                // its phase is left alone, so the wave stays continuous.
                if (m_tones.empty()) {
                    m_tones.push_back({hz, sweep.amplitude, sweep.waveform, 0.0, 0.0, true});
                    m_phases.assign(2, 0.0);
                } else {
                    m_tones.front().frequencyHz = hz;
                }
            }
            // Sleeps with the mutex released, so mixing goes on between steps.
            std::this_thread::sleep_for(kSweepStep);
            // Leaves only the inner loop; the outer condition tests the flag again and ends a
            // repeating sweep too.
            if (!m_sweeping.load(std::memory_order_acquire)) break;
        }
    } while (sweep.repeat && m_sweeping.load(std::memory_order_acquire));
    // The exchange yields true to one side only. If the sweep ran out, this thread silences the
    // tones; if stopSweep cleared the flag first, it does so after the join.
    if (m_sweeping.exchange(false, std::memory_order_acq_rel)) stopTones();
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Sweep thread finished");
}

void FrequencyGenerator::stopSweep() {
    if (!m_sweeping.exchange(false, std::memory_order_acq_rel)) return;
    // Joins before clearing the tones, since a step still in progress could put a tone back into
    // the emptied list. Calling this with m_toneMutex held would deadlock, because the sweep
    // thread needs that mutex to finish.
    if (m_sweepThread.joinable()) m_sweepThread.join();
    stopTones();
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Sweep stopped");
}

void FrequencyGenerator::playPreset(const StimulationPreset& preset) {
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Playing preset: \"" + preset.name + "\" (" + std::to_string(preset.tones.size()) + " tones, " +
                    std::to_string(preset.sweeps.size()) + " sweeps)");
    if (!preset.tones.empty()) playTones(preset.tones);
    if (!preset.sweeps.empty()) startSweep(preset.sweeps.front());
}

void FrequencyGenerator::stopPreset() {
    stopSweep();
    // Needed even after stopSweep, which clears the tones only when a sweep was running.
    stopTones();
    QUORVEL_LOG(LogLevel::INFO, kModule, "Preset stopped");
}

std::vector<StimulationPreset> FrequencyGenerator::getSolfeggioPresets() {
    std::vector<StimulationPreset> presets;
    StimulationPreset fullScale{"Solfeggio Full Scale",
                                "We emit all nine Solfeggio frequencies simultaneously at reduced amplitude for "
                                "complete harmonic immersion",
                                {},
                                {},
                                0.0};
    for (const SolfeggioRow& row : kSolfeggio) {
        presets.push_back({std::string("Solfeggio ") + row.label, row.description, {sineTone(row.hz, 0.5)}, {}, 0.0});
        // Nine tones at 0.15 add up to at most 1.35, which the default master volume of 0.5 brings
        // to 0.675, below clipping.
        fullScale.tones.push_back(sineTone(row.hz, 0.15));
    }
    presets.push_back(std::move(fullScale));
    return presets;
}

std::vector<StimulationPreset> FrequencyGenerator::getBrainwavePresets() {
    std::vector<StimulationPreset> presets;
    presets.push_back(binauralPreset("Schumann Resonance (7.83 Hz)", 7.83,
                                     "We emit Earth's fundamental electromagnetic resonance frequency of 7.83 Hz as a "
                                     "binaural beat for environmental attunement"));
    for (const BrainwaveRow& row : kBrainwaves)
        presets.push_back(binauralPreset(std::string("Brainwave: ") + row.name, row.beatHz, row.description));
    return presets;
}

// The dock's map addresses this list by position: Solfeggio tones 0 to 8, full scale 9, Schumann
// 10, brainwaves 11 to 14, then the three entries below at 15 to 17. Inserting or reordering
// entries shifts what the dock plays, so add new ones at the end.
std::vector<StimulationPreset> FrequencyGenerator::getAllPresets() {
    std::vector<StimulationPreset> presets = getSolfeggioPresets();
    for (StimulationPreset& preset : getBrainwavePresets()) presets.push_back(std::move(preset));
    // The 18.98 Hz tone has to stay first: the dock's fear item plays the front tone of this entry
    // alone.
    presets.push_back({"Skinwalker Ranch Stimulation",
                       "We broadcast the 19 Hz fear frequency combined with Schumann resonance to stimulate "
                       "environmental response at Skinwalker Ranch investigation sites",
                       {sineTone(18.98, 0.6), sineTone(7.83, 0.4)},
                       {},
                       0.0});
    presets.push_back({"Full Audio Spectrum Sweep",
                       "We sweep the entire audible range (20 Hz - 20 kHz) to detect resonance responses in the "
                       "environment",
                       {},
                       {{20.0, 20000.0, 30.0, WaveformType::Sine, 0.5, true, false}},
                       30.0});
    // Frequency 0 is fine here, as white noise does not use the phase.
    presets.push_back({"White Noise Environment Probe",
                       "We broadcast white noise to establish a baseline acoustic signature of the investigation area",
                       {{0.0, 0.4, WaveformType::WhiteNoise, 0.0, 0.0, true}},
                       {},
                       0.0});
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Loaded " + std::to_string(presets.size()) + " built-in presets");
    return presets;
}

}  // namespace QELTQuorvel
