// Frequency generator: the mix without a device, waveforms, sweeps on an
// injected clock, presets, and sound through the fake and WAV outputs.
#include "tovrin.frequency.generator.h"

#include "float.wav.read.h"
#include "module.log.capture.h"
#include "program.run.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

namespace QELTQuorvel {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr uint32_t kRate = kGeneratorSampleRateHz;

using Testing::measuredHz;

// The result of one mix() call: both channels, and in `mixed` what mixTones() returned, which is
// false when no tone was enabled.
struct Mix {
    std::vector<float> left, right;
    bool mixed = false;
};

// Mixes without a device, at the generator's own rate and master volume. The default of a quarter
// second is 12000 frames.
Mix mix(const std::vector<ToneConfig>& tones, size_t frames = kRate / 4) {
    std::vector<double> phases;
    // Each tone needs two running phases, one per channel, because a binaural tone advances at a
    // different rate on the right. Both begin at the tone's starting phase.
    for (const ToneConfig& tone : tones) phases.insert(phases.end(), 2, tone.phase);
    // The buffers start at 7, a value no clipped mix can hold, so a sample that mixTones() failed
    // to write stands out in the peak checks.
    Mix out{std::vector<float>(frames, 7.0f), std::vector<float>(frames, 7.0f)};
    out.mixed = mixTones(tones, phases, kRate, kGeneratorMasterVolume, frames, out.left.data(), out.right.data());
    return out;
}

float peak(const std::vector<float>& samples) {
    float result = 0.0f;
    for (float s : samples) result = std::max(result, std::abs(s));
    return result;
}

ToneConfig tone(double hz, double amplitude, WaveformType type = WaveformType::Sine, double beat = 0.0) {
    return {hz, amplitude, type, 0.0, beat, true};
}

// Returns a reference into the caller's vector, so that vector must outlive its use. This is why
// callers keep the catalogue in a local variable and don't pass a temporary.
const StimulationPreset& presetNamed(const std::vector<StimulationPreset>& presets, const std::string& name) {
    auto it = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.name == name; });
    EXPECT_NE(it, presets.end()) << name;
    return *it;
}

// An amplitude of 0.5 times the master volume of 0.5 gives 0.25. At 48000 frames a second one
// cycle takes 48 samples, so a sample falls right on the crest and the tolerance can be tight.
TEST(FrequencyGeneratorMix, OneKilohertzSineAtHalfAmplitudePeaksAtAQuarter) {
    const Mix out = mix({tone(1000.0, 0.5)});
    EXPECT_TRUE(out.mixed);
    EXPECT_NEAR(peak(out.left), 0.25f, 1e-4);
    EXPECT_NEAR(peak(out.right), 0.25f, 1e-4);
    EXPECT_NEAR(measuredHz(out.left, kRate), 1000.0, 0.01);
}

TEST(FrequencyGeneratorMix, SolfeggioFullScaleStaysUnderHalfItsSumAndNeverClips) {
    const auto presets = FrequencyGenerator::getAllPresets();
    // A full second, not the default quarter, gives nine tones of different pitch time to drift
    // into and out of step before the peak is taken.
    const Mix out = mix(presetNamed(presets, "Solfeggio Full Scale").tones, kRate);
    // Nine tones of 0.15 add up to 1.35, and the master volume of 0.5 halves that to 0.675. The
    // small extra allows for float rounding.
    EXPECT_LE(peak(out.left), 0.675f + 1e-5f);
    EXPECT_LT(peak(out.left), 1.0f);
    // One tone of 0.15 alone would peak at only 0.075.
    EXPECT_GT(peak(out.left), 0.3f);  // really mixed all nine, not one
}

TEST(FrequencyGeneratorMix, BinauralPutsTheBeatOnTheRightChannelOnly) {
    const Mix beat = mix({tone(200.0, 0.5, WaveformType::Binaural, 7.83)});
    EXPECT_NEAR(measuredHz(beat.left, kRate), 200.0, 0.01);
    // The beat is added to the base frequency: 200 + 7.83 = 207.83 Hz.
    EXPECT_NEAR(measuredHz(beat.right, kRate), 207.83, 0.01);
    const Mix none = mix({tone(200.0, 0.5, WaveformType::Binaural, 0.0)});
    EXPECT_NEAR(measuredHz(none.right, kRate), 200.0, 0.01);
    // A beat on a non-binaural waveform is ignored.
    const Mix sine = mix({tone(200.0, 0.5, WaveformType::Sine, 7.83)});
    EXPECT_NEAR(measuredHz(sine.right, kRate), 200.0, 0.01);
}

TEST(FrequencyGeneratorMix, NothingEnabledIsSilenceWithoutVolumeOrClipping) {
    // An amplitude of 5 would reach the clipping limit if the disabled tone leaked into the mix,
    // so the fault could not be missed.
    ToneConfig off = tone(440.0, 5.0);
    off.enabled = false;
    for (const auto& tones : {std::vector<ToneConfig>{}, std::vector<ToneConfig>{off}}) {
        const Mix out = mix(tones, 256);
        EXPECT_FALSE(out.mixed);
        // Exact zero also shows that the buffers were really written, since mix() had filled them
        // with 7.
        EXPECT_EQ(peak(out.left), 0.0f);
        EXPECT_EQ(peak(out.right), 0.0f);
    }
}

TEST(FrequencyGeneratorMix, LoudSumIsClippedToUnity) {
    // The squares are in step and add up to 3, which the volume brings to 1.5 and the clip to 1.
    // One of them alone would reach only 0.75 and never touch the limit.
    const Mix out = mix({tone(100.0, 1.5, WaveformType::Square), tone(100.0, 1.5, WaveformType::Square)}, 1024);
    EXPECT_EQ(peak(out.left), 1.0f);
}

TEST(FrequencyGeneratorMix, StartingPhaseIsUsedAndPhaseCarriesAcrossBuffers) {
    ToneConfig start = tone(1000.0, 1.0);
    start.phase = 3.0 * kPi / 2.0;
    // One frame is enough: the first sample must use the starting phase itself, before any
    // advance.
    EXPECT_NEAR(mix({start}, 1).left[0], -0.5f, 1e-6);  // −1 after the volume of 0.5
    // Two buffers of 100 equal one of 200.
    std::vector<ToneConfig> tones{tone(997.0, 1.0)};
    // Both calls below share these phases, and mixTones() moves them on. That is what joins the
    // two buffers.
    std::vector<double> phases(2, 0.0);
    std::vector<float> l(200), r(200);
    mixTones(tones, phases, kRate, 0.5f, 100, l.data(), r.data());
    // At 997 Hz, 100 frames hold about 2.08 cycles, so the second buffer starts in mid-cycle.
    // Restarting at phase zero would make a jump at sample 100 that the loop below finds.
    mixTones(tones, phases, kRate, 0.5f, 100, l.data() + 100, r.data() + 100);
    const Mix whole = mix(tones, 200);
    for (size_t n = 0; n < 200; ++n) ASSERT_NEAR(l[n], whole.left[n], 1e-5) << n;
}

TEST(FrequencyGeneratorWaveform, Edges) {
    // The phase is in radians and the expected value is the raw waveform, before amplitude and
    // volume. The cases sit on the corners: a square is still high just below pi and low at pi
    // itself, and a sawtooth climbs from -1 at 0 to nearly 1 just before 2 pi.
    struct Case {
        const char* fault;
        WaveformType type;
        double phase;
        float expected;
    } cases[] = {
        {"sine sign or phase unit wrong", WaveformType::Sine, 3 * kPi / 2, -1.0f},
        {"binaural not a sine", WaveformType::Binaural, kPi / 2, 1.0f},
        {"sawtooth does not start at -1", WaveformType::Sawtooth, 0.0, -1.0f},
        {"sawtooth does not reach 1 at 2 pi", WaveformType::Sawtooth, 2 * kPi - 1e-6, 1.0f},
        {"square low before pi", WaveformType::Square, kPi - 1e-9, 1.0f},
        {"square high at pi", WaveformType::Square, kPi, -1.0f},
        {"triangle peak off", WaveformType::Triangle, kPi / 2, 1.0f},
        {"triangle not linear", WaveformType::Triangle, kPi / 4, 0.5f},
        {"unknown waveform not silent", static_cast<WaveformType>(42), 1.0, 0.0f},
    };
    // The tolerance of 1e-5 covers the sawtooth case taken 1e-6 short of 2 pi, which comes out
    // slightly under 1.
    for (const Case& c : cases)
        EXPECT_NEAR(FrequencyGenerator::generateWaveformSample(c.type, c.phase), c.expected, 1e-5) << c.fault;
}

TEST(FrequencyGeneratorWaveform, NoiseStaysInRangeAndVaries) {
    for (WaveformType type : {WaveformType::WhiteNoise, WaveformType::PinkNoise}) {
        // The limits start crossed over, so the first sample sets both of them.
        float lo = 1.0f, hi = -1.0f;
        for (int i = 0; i < 10000; ++i) {
            // The phase stays at 0 throughout, so the spread checked below has to come from the
            // noise itself.
            const float s = FrequencyGenerator::generateWaveformSample(type, 0.0);
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        EXPECT_GE(lo, -1.0f);
        // The upper limit is strict while the lower one is not: noise may reach -1 but must stay
        // below 1.
        EXPECT_LT(hi, 1.0f);
        EXPECT_GT(hi - lo, 0.5f);
    }
}

TEST(FrequencyGeneratorWaveform, PinkRowsFollowTrailingZeros) {
    // The row is the number of trailing zero bits of the counter. 12 is 1100 in binary and gives
    // 2, while 8 is 1000 and gives 3. Counter 0 has no set bit to stop at, and is expected to give
    // row 0.
    const int expected[] = {0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2};
    for (uint32_t counter = 0; counter < std::size(expected); ++counter)
        EXPECT_EQ(pinkNoiseRow(counter), expected[counter]) << counter;
    // 128 is 2 to the 7th, the first counter to reach the last row without the cap.
    EXPECT_EQ(pinkNoiseRow(128), 7);
    EXPECT_EQ(pinkNoiseRow(256), 7);  // capped at the last of eight rows
    EXPECT_EQ(pinkNoiseRow(64), 6);
}

TEST(FrequencyGeneratorSweep, FrequencyAtHalfTime) {
    FrequencySweep sweep{20.0, 20000.0, 30.0, WaveformType::Sine, 0.5, true, false};
    // Halfway through a logarithmic sweep the frequency is the geometric mean: the square root of
    // 20 x 20000 is 632.456.
    EXPECT_NEAR(sweepFrequencyAt(sweep, 15.0), 632.456, 0.01);
    sweep.logarithmic = false;
    // Halfway through a linear sweep it is the plain mean: (20 + 20000) / 2 = 10010.
    EXPECT_NEAR(sweepFrequencyAt(sweep, 15.0), 10010.0, 1e-9);
}

// A clock the test moves by hand.
struct ManualClock {
    // Atomic because the test moves it while the generator's own thread reads it.
    std::atomic<int64_t> ms{1'000'000};
    FrequencyGenerator::Clock fn() {
        // The returned function keeps a pointer to this object, so the clock must outlive the
        // generator. The tests declare it first, which makes it the last to be destroyed.
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
    }
};

// Polls without running Qt events (the generator's own thread changes
// what it reads); a name apart from test::waitFor, which runs them.
template <typename Pred>
bool pollUntil(Pred pred) {
    // The limit runs on the real clock, not on ManualClock, so a sweep that never gets there fails
    // after five seconds and doesn't hang the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double firstToneHz(const FrequencyGenerator& generator) {
    // One call is kept in a local, so the empty check and the read see the same list even if the
    // sweep changes the tones in between.
    const auto tones = generator.tones();
    // -1 can't be mistaken for a frequency that a test waits for, so polling simply goes on while
    // there is no tone.
    return tones.empty() ? -1.0 : tones.front().frequencyHz;
}

TEST(FrequencyGeneratorSweep, FollowsTheClockBothWays) {
    for (bool logarithmic : {true, false}) {
        ManualClock clock;
        FrequencyGenerator generator;
        // Set before the sweep starts, so that its start time is taken from the manual clock too.
        generator.setClock(clock.fn());
        generator.startSweep({20.0, 20000.0, 30.0, WaveformType::Sine, 0.5, logarithmic, false});
        // Waits until the sweep has shown its first frequency. If the clock moved earlier, the
        // sweep could take the later time as its start and would never reach the value expected at
        // half time.
        ASSERT_TRUE(pollUntil([&] { return std::abs(firstToneHz(generator) - 20.0) < 1e-9; }));
        // 15 of the 30 seconds, the same halfway point as in FrequencyAtHalfTime.
        clock.ms += 15'000;
        const double expected = logarithmic ? 632.456 : 10010.0;
        EXPECT_TRUE(pollUntil([&] { return std::abs(firstToneHz(generator) - expected) < 0.01; }))
            << firstToneHz(generator);
        EXPECT_TRUE(generator.isSweeping());
        generator.stopSweep();
        // Read at once and without polling: the sweep must be over by the time stopSweep()
        // returns.
        EXPECT_FALSE(generator.isSweeping());
        EXPECT_TRUE(generator.tones().empty());
    }
}

TEST(FrequencyGeneratorSweep, TakesOverTheFirstToneAndItsEndSilencesAll) {
    ManualClock clock;
    FrequencyGenerator generator;
    generator.setClock(clock.fn());
    // The first tone is a square while the sweep asks for a sine, which lets the test tell a
    // changed frequency from a replaced tone.
    generator.playTones({tone(440.0, 0.3, WaveformType::Square), tone(880.0, 0.2)});
    generator.startSweep({100.0, 200.0, 2.0, WaveformType::Sine, 0.5, false, false});
    ASSERT_TRUE(pollUntil([&] { return firstToneHz(generator) == 100.0; }));  // the pass has begun
    // One second into a two-second linear sweep from 100 to 200 Hz gives 150 Hz.
    clock.ms += 1'000;
    ASSERT_TRUE(pollUntil([&] { return std::abs(firstToneHz(generator) - 150.0) < 1e-9; }));
    const auto tones = generator.tones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].waveform, WaveformType::Square);  // only the frequency is taken over
    // The second tone plays on unchanged while the first one is swept.
    EXPECT_EQ(tones[1].frequencyHz, 880.0);

    // Six seconds in all, well past the sweep's two, so it must finish without a call to
    // stopSweep().
    clock.ms += 5'000;
    ASSERT_TRUE(pollUntil([&] { return !generator.isSweeping(); }));
    // The end of the sweep also clears the 880 Hz tone, which was never part of it.
    EXPECT_TRUE(generator.tones().empty());

    // A later sweep after one that ended by itself starts normally.
    generator.startSweep({300.0, 400.0, 2.0, WaveformType::Sine, 0.5, false, false});
    // The clock stands still from here, so seeing 300 Hz means the new sweep counts from its own
    // start. Counted from the first sweep's start, six seconds would already have passed and it
    // would be over.
    EXPECT_TRUE(pollUntil([&] { return firstToneHz(generator) == 300.0; }));
    generator.stopSweep();
}

TEST(FrequencyGeneratorSweep, StopSweepWithoutASweepLeavesTonesPlaying) {
    FrequencyGenerator generator;
    generator.playTones({tone(440.0, 0.3)});
    // Must do nothing here. After a real sweep the same call empties the tone list, so it has to
    // check first that a sweep is running.
    generator.stopSweep();
    EXPECT_EQ(generator.tones().size(), 1u);
    generator.stopPreset();
    EXPECT_TRUE(generator.tones().empty());
}

TEST(FrequencyGeneratorPresets, CatalogueInOrder) {
    const auto presets = FrequencyGenerator::getAllPresets();
    // Asserted because the lines below index up to 17 without checking.
    ASSERT_EQ(presets.size(), 18u);
    // Callers may pick presets by position, so the test pins the index together with the name. It
    // lists a selection: positions such as 1 to 3 and 11 are not checked here.
    const std::pair<size_t, const char*> names[] = {
        {0, "Solfeggio 174 Hz - Pain Relief"},
        {4, "Solfeggio 528 Hz - DNA Repair / Love Frequency"},
        {8, "Solfeggio 963 Hz - Pineal Gland Activation"},
        {9, "Solfeggio Full Scale"},
        {10, "Schumann Resonance (7.83 Hz)"},
        {12, "Brainwave: Theta Waves (6 Hz)"},
        {13, "Brainwave: Alpha Waves (10 Hz)"},
        {15, "Skinwalker Ranch Stimulation"},
        {16, "Full Audio Spectrum Sweep"},
        {17, "White Noise Environment Probe"},
    };
    for (const auto& [index, name] : names) EXPECT_EQ(presets[index].name, name) << index;
    EXPECT_EQ(presets[9].tones.size(), 9u);
    EXPECT_EQ(presets[9].tones[8].frequencyHz, 963.0);
    EXPECT_EQ(presets[9].tones[8].amplitude, 0.15);
    EXPECT_EQ(presets[10].tones[0].binauralBeatHz, 7.83);
    EXPECT_EQ(presets[10].tones[0].waveform, WaveformType::Binaural);
    EXPECT_EQ(presets[15].tones[0].frequencyHz, 18.98);
    EXPECT_EQ(presets[15].tones[1].amplitude, 0.4);
    // The size is asserted first because the next line reads the first sweep.
    ASSERT_EQ(presets[16].sweeps.size(), 1u);
    EXPECT_TRUE(presets[16].sweeps[0].logarithmic);
    EXPECT_EQ(presets[16].durationSec, 30.0);
    EXPECT_EQ(presets[17].tones[0].waveform, WaveformType::WhiteNoise);
    EXPECT_EQ(presets[4].description, "We emit 528 Hz, the 'Love Frequency', associated with DNA repair");
}

TEST(FrequencyGeneratorPresets, PlayAndStopLogLines) {
    auto capture = Testing::ModuleLogCapture::attach("freqgen");
    {
        FrequencyGenerator generator;
        // Preset 16 holds one sweep and no tones, so playing it must start the sweep by itself.
        generator.playPreset(FrequencyGenerator::getAllPresets()[16]);
        EXPECT_TRUE(generator.isSweeping());
        generator.stopPreset();
    }
    // The line for the stopped preset is the last one the test looks for, so it serves as the mark
    // that the others have been logged.
    const auto lines = capture->linesAfter("INFO Preset stopped");
    capture->detach();
    // Each line is looked up by its full text, in no particular order. "Sweep stopped" must appear
    // although the test never calls stopSweep(), and numbers are written with six decimals.
    for (const char* line : {"DEBUG Loaded 18 built-in presets",
                             "INFO Playing preset: \"Full Audio Spectrum Sweep\" (0 tones, 1 sweeps)",
                             "INFO Starting frequency sweep: 20.000000 Hz -> 20000.000000 Hz over 30.000000s "
                             "(logarithmic)",
                             "DEBUG Sweep stopped", "INFO Preset stopped"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << ::testing::PrintToString(lines);
}

TEST(FrequencyGeneratorOutput, OpensStereoOnTheDefaultOutputAndPullsTheMix) {
    // Shared, so the test can go on asking the fake output after handing it to the generator.
    auto output = std::make_shared<FakeAudioOutput>();
    FrequencyGenerator generator;
    generator.initialize(output);
    ASSERT_TRUE(generator.isInitialized());
    EXPECT_EQ(output->channels(), 2u);
    EXPECT_EQ(output->rateHz(), 48000u);
    EXPECT_EQ(output->deviceHandle(), 0u);
    generator.playTones({tone(200.0, 0.5, WaveformType::Binaural, 7.83)});
    // Asks for 12000 frames. They come back interleaved, left then right, so the vector holds
    // 24000 values, which is kRate / 2.
    const std::vector<float> frames = output->pull(kRate / 4);
    ASSERT_EQ(frames.size(), kRate / 2);
    std::vector<float> left, right;
    for (size_t n = 0; n < frames.size(); n += 2) {
        left.push_back(frames[n]);
        right.push_back(frames[n + 1]);
    }
    EXPECT_NEAR(measuredHz(left, kRate), 200.0, 0.01);
    EXPECT_NEAR(measuredHz(right, kRate), 207.83, 0.01);
    generator.shutdown();
    // shutdown() must stop the output itself. The test still holds a reference, so the output
    // would not go away just because the generator let go of it.
    EXPECT_FALSE(output->isRunning());
}

TEST(FrequencyGeneratorOutput, FailedOutputIsOneErrorLineAndPlayingGoesOnSilently) {
    auto capture = Testing::ModuleLogCapture::attach("freqgen");
    auto output = std::make_shared<FakeAudioOutput>();
    // Set before initialize(), since that is the call which tries to start the output.
    output->setStartFailure(AudioOutputError::NoDevice, "No audio output device available");
    FrequencyGenerator generator;
    generator.initialize(output);
    EXPECT_FALSE(generator.isInitialized());
    generator.playPreset(FrequencyGenerator::getAllPresets()[10]);
    // The tone list is kept even without a device, so the preset counts as playing although
    // nothing is heard.
    EXPECT_EQ(generator.tones().size(), 1u);
    generator.stopPreset();
    const auto lines = capture->linesAfter("INFO Preset stopped");
    capture->detach();
    // Searching backwards from position 0 finds the text only at the very start, so this counts
    // lines of ERROR level. Exactly one is allowed: playing and stopping must not report the
    // failed output again.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("ERROR", 0) == 0; }), 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR Audio output failed: No audio output device available"),
              lines.end());
}

TEST(FrequencyGeneratorOutput, StereoWavCarriesBothBinauralChannels) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("generator.wav").toStdString();
    {
        FrequencyGenerator generator;
        // The tones are set before the output opens, so there is sound to write from the start.
        generator.playTones({tone(200.0, 0.5, WaveformType::Binaural, 7.83)});
        generator.initialize(std::make_shared<WavFileAudioOutput>(path));
        ASSERT_TRUE(generator.isInitialized());
        // A quarter of a second of stereo float frames after the header.
        ASSERT_TRUE(pollUntil([&] {
            // Opened at the end of the file, so the position is its current size.
            std::ifstream f(path, std::ios::binary | std::ios::ate);
            // 44 bytes of header plus 12000 frames of 8 bytes is 96044. Polling the size rather
            // than sleeping keeps the test independent of how fast the machine writes.
            return f && f.tellg() > 44 + kRate / 4 * 8;
        }));
        generator.shutdown();  // completes the header
    }
    const Testing::FloatWav wav = Testing::readFloatWav(path);
    ASSERT_TRUE(wav.read);
    EXPECT_EQ(wav.channels, 2);
    // Two channels of four-byte floats make 8 bytes a frame.
    EXPECT_EQ(wav.blockAlign, 8);
    // Holds only after shutdown() has written the final size into the header.
    EXPECT_EQ(wav.dataBytes, wav.fileBytes - wav.dataOffset);
    const std::vector<float>& left = wav.samples[0];
    const std::vector<float>& right = wav.samples[1];
    EXPECT_NEAR(measuredHz(left, kRate), 200.0, 0.01);
    EXPECT_NEAR(measuredHz(right, kRate), 207.83, 0.01);
}

// The render tool from outside: a preset through the same mix, as 16-bit
// stereo PCM, and bad command lines refused before anything is written.
const QString kRenderTool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/generator-render");

TEST(GeneratorRenderTool, WritesAPresetAsStereoPcm) {
    ASSERT_TRUE(QFile::exists(kRenderTool)) << "build the tools first";
    QTemporaryDir dir;
    const QString wav = dir.filePath("schumann.wav");
    test::ProgramRun run;
    ASSERT_TRUE(run.start(kRenderTool, {"--preset", "Schumann Resonance (7.83 Hz)", "--seconds", "0.5", "--out", wav}));
    ASSERT_TRUE(run.waitForFinished());
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // The tool reports on standard output as a single JSON object. Text that can't be parsed gives
    // an empty object, so the counts below would read as 0 and fail.
    const QJsonObject line = QJsonDocument::fromJson(run.readAllStandardOutput().trimmed()).object();
    // Half a second at 48000 frames a second.
    EXPECT_EQ(line["frames"].toInt(), 24000);
    EXPECT_EQ(line["channels"].toInt(), 2);

    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Two channels of 16 bits are 4 bytes a frame, so the file must be 96044 bytes long. Asserted
    // because the lines below index into these bytes.
    ASSERT_EQ(bytes.size(), 44 + 24000 * 4);
    EXPECT_EQ(bytes.mid(0, 4), "RIFF");
    // Byte 22 is the low byte of the channel count in a WAV header.
    EXPECT_EQ(uint8_t(bytes[22]), 2) << "two channels in the header";
    std::vector<float> left, right;
    for (qsizetype i = 44; i + 3 < bytes.size(); i += 4) {
        const auto sample = [&](qsizetype at) {
            // Samples are little-endian. The bytes FF 7F make 0x7FFF, which is 32767 and so
            // exactly 1.0. The uint8_t casts come first because QByteArray holds char, and a
            // negative low byte would otherwise spread its sign over the high one.
            return float(int16_t(uint16_t(uint8_t(bytes[at])) | uint16_t(uint8_t(bytes[at + 1])) << 8)) / 32767.0f;
        };
        left.push_back(sample(i));
        // The right sample follows the left one's two bytes.
        right.push_back(sample(i + 2));
    }
    EXPECT_NEAR(measuredHz(left, kRate), 200.0, 0.05);
    EXPECT_NEAR(measuredHz(right, kRate), 207.83, 0.05);
}

TEST(GeneratorRenderTool, BadCommandLinesExitTwoAndWriteNothing) {
    ASSERT_TRUE(QFile::exists(kRenderTool)) << "build the tools first";
    QTemporaryDir dir;
    // All cases share this path, and none may create the file.
    const QString wav = dir.filePath("never.wav");
    const struct {
        const char* fault;
        QStringList arguments;
        // A piece of the error text that names the cause, so a command line refused for some other
        // reason still fails. In the "both sources" case the preset name isn't in the catalogue
        // either, yet the complaint must be about the two sources, so that check has to come
        // before the lookup.
        const char* says;
    } cases[] = {
        {"no source", {"--seconds", "1", "--out", wav}, "exactly one of"},
        {"both sources", {"--preset", "White Noise Probe", "--tone", "440", "--seconds", "1", "--out", wav}, "exactly one of"},
        {"unknown preset", {"--preset", "Nope", "--seconds", "1", "--out", wav}, "no preset named"},
        {"zero length", {"--tone", "440", "--seconds", "0", "--out", wav}, "--seconds"},
        {"text length", {"--tone", "440", "--seconds", "abc", "--out", wav}, "--seconds"},
        {"tone above Nyquist", {"--tone", "30000", "--seconds", "1", "--out", wav}, "--tone"},
        {"unknown waveform", {"--tone", "440", "--waveform", "chirp", "--seconds", "1", "--out", wav}, "--waveform"},
        {"amplitude above one", {"--tone", "440", "--amplitude", "2", "--seconds", "1", "--out", wav}, "--amplitude"},
        {"no output", {"--tone", "440", "--seconds", "1"}, "--out"},
    };
    for (const auto& c : cases) {
        test::ProgramRun run;
        ASSERT_TRUE(run.start(kRenderTool, c.arguments)) << c.fault;
        ASSERT_TRUE(run.waitForFinished()) << c.fault;
        // The exact code matters: a crash or a different error would also be non-zero.
        EXPECT_EQ(run.exitCode(), 2) << c.fault;
        EXPECT_TRUE(run.readAllStandardError().contains(c.says)) << c.fault;
        EXPECT_FALSE(QFile::exists(wav)) << c.fault;
    }
}

}  // namespace
}  // namespace QELTQuorvel
