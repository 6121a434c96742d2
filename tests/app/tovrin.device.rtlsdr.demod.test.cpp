// Demodulators: tone frequency through FM and AM at the dongle's rates, the
// exact 48 kHz output rate, and the squelch.
#include "tovrin.device.rtlsdr.demod.h"

#include "rtlsdr.iq.synthetic.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

// Demodulates in streaming-sized reads, as the device does.
std::vector<float> demodulateInBlocks(DemodMode mode, const std::vector<uint8_t>& iq, uint32_t rate, size_t block) {
    DemodState state;
    std::vector<float> out;
    for (size_t at = 0; at < iq.size(); at += block)
        demodulate(mode, iq.data() + at, std::min(block, iq.size() - at), rate, state, out);
    return out;
}

}  // namespace

// Catches an output rate that is not 48 000 samples/s (2 048 000 / 42 gives
// 48 761.9 and raises every pitch by 1.6 %), a broken detector and lost blocks.
TEST(RtlSdrDemod, ToneFilesComeOutAtTheirFrequencyAt48kHz) {
    const struct {
        const char* name;
        DemodMode mode;
        uint32_t rate;
        double deviationHz;  // FM only
    } kCases[] = {
        {"wfm-240k", DemodMode::WFM, 240000, 75000},   {"wfm-2048k", DemodMode::WFM, 2048000, 75000},
        {"nfm-240k", DemodMode::NFM, 240000, 5000},    {"nfm-2048k", DemodMode::NFM, 2048000, 5000},
        {"am-240k", DemodMode::AM, 240000, 0},         {"am-2048k", DemodMode::AM, 2048000, 0},
    };
    const double toneHz = 1000.0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const double seconds = 0.6;
        const auto generated = c.mode == DemodMode::AM ? makeAmToneIq(c.rate, seconds, toneHz, 0.5)
                                                       : makeFmToneIq(c.rate, seconds, toneHz, c.deviationHz, 3000.0);
        const std::string path = scratchPath(std::string("tone-") + c.name + ".cu8");
        ASSERT_TRUE(writeFile(path, generated));
        const auto iq = readFile(path);
        ASSERT_EQ(iq.size(), generated.size());

        const auto audio = demodulateInBlocks(c.mode, iq, c.rate, 262144);
        const double expectedSamples = seconds * kAudioRateHz;
        EXPECT_NEAR(static_cast<double>(audio.size()), expectedSamples, 2.0);
        const double measured = measureToneHz(audio, kAudioRateHz, 4800);
        EXPECT_NEAR(measured, toneHz, toneHz * 0.005) << "measured " << measured << " Hz";
        double peak = 0;
        for (size_t k = 4800; k < audio.size(); ++k) peak = std::max(peak, std::fabs(static_cast<double>(audio[k])));
        EXPECT_GT(peak, 0.01) << "no tone at all";
    }
}

// Catches leftovers dropped at block ends (26 214.4 samples per 240 kS/s
// block) and drift from inexact fractional steps.
TEST(RtlSdrDemod, OutputCountIsExactWhateverTheBlockSize) {
    const struct {
        const char* name;
        uint32_t rate;
        size_t block;
    } kCases[] = {
        {"240k-full-blocks", 240000, 262144},     {"240k-odd-blocks", 240000, 10001 * 2},
        {"2048k-full-blocks", 2048000, 262144},   {"2048k-odd-blocks", 2048000, 7777 * 2},
        {"2400k", 2400000, 262144},               {"1024k", 1024000, 131072},
        {"below-48k-upsamples", 24000, 1000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> iq(static_cast<size_t>(c.rate) * 2, 128);  // one second
        for (DemodMode mode : {DemodMode::NFM, DemodMode::AM}) {
            const auto audio = demodulateInBlocks(mode, iq, c.rate, c.block);
            EXPECT_NEAR(static_cast<double>(audio.size()), 48000.0, 1.0);
        }
    }
}

TEST(RtlSdrDemod, RawAndSidebandModesMakeNoAudio) {
    const auto iq = makeFmToneIq(240000, 0.05, 1000, 5000);
    for (DemodMode mode : {DemodMode::Raw, DemodMode::USB, DemodMode::LSB}) {
        DemodState state;
        std::vector<float> out;
        EXPECT_EQ(demodulate(mode, iq.data(), iq.size(), 240000, state, out), 0u);
        EXPECT_TRUE(out.empty());
    }
}

TEST(RtlSdrDemod, RateChangeStartsAFreshWindowAndKeepsFilters) {
    DemodState state;
    std::vector<float> out;
    const auto a = makeFmToneIq(240000, 0.1, 1000, 5000);
    demodulateFm(a.data(), a.size(), 240000, false, state, out);
    const float smooth = state.fmSmooth;
    const auto b = makeFmToneIq(2048000, 0.1, 1000, 5000);
    out.clear();
    demodulateFm(b.data(), 2, 2048000, false, state, out);
    EXPECT_EQ(state.inputRateSps, 2048000u);
    EXPECT_EQ(state.fmSmooth, smooth);  // one pair: no output sample yet
    EXPECT_TRUE(out.empty());
}

TEST(RtlSdrDemod, SquelchTable) {
    const struct {
        const char* name;
        float levelDb;
        float amplitude;  // constant block value
        size_t count;
        bool silenced;
    } kCases[] = {
        {"initial-level-never-silences", -999.0f, 0.0001f, 480, false},
        {"level-at-off-threshold-never-silences", -900.0f, 0.0f, 480, false},
        {"digital-zero-under-a-low-level", -300.0f, 0.0f, 480, true},
        {"zero-db-silences-anything-below-full-scale", 0.0f, 0.99f, 480, true},
        {"full-scale-passes-zero-db", 0.0f, 1.0f, 480, false},
        {"quiet-block-under-level", -20.0f, 0.05f, 480, true},   // -26 dB
        {"loud-block-over-level", -20.0f, 0.2f, 480, false},     // -14 dB
        {"empty-block-untouched", -20.0f, 0.0f, 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<float> block(c.count, c.amplitude);
        EXPECT_EQ(applySquelch(block, c.levelDb), c.silenced);
        for (float v : block) ASSERT_EQ(v, c.silenced ? 0.0f : c.amplitude);
    }
    const std::vector<float> half(100, 0.5f);
    EXPECT_NEAR(blockLevelDb(half.data(), half.size()), -6.0206f, 1e-3f);
}

namespace {

// RMS level in dB of a tone after the filters have settled.
double toneLevelDb(DemodMode mode, uint32_t rate, double deviationHz, double toneHz = 1000.0) {
    const auto iq = mode == DemodMode::AM ? makeAmToneIq(rate, 0.5, toneHz, 0.5)
                                          : makeFmToneIq(rate, 0.5, toneHz, deviationHz, 3000.0);
    const auto audio = demodulateInBlocks(mode, iq, rate, 262144);
    const size_t settle = 9600;  // 200 ms: the DC tracker's time constant is 20 ms
    return blockLevelDb(audio.data() + settle, audio.size() - settle);
}

}  // namespace

// A fixed detector gain made loudness follow the sample rate: narrow FM at
// full deviation was near silent at 2 048 000 S/s and wide FM clipped at
// 240 000 S/s.
TEST(RtlSdrDemod, ToneLevelIsTheSameAtEverySampleRate) {
    const struct {
        const char* name;
        DemodMode mode;
        double deviationHz;
    } kModes[] = {
        {"wfm-full-deviation", DemodMode::WFM, 75000},
        {"wfm-a-third", DemodMode::WFM, 25000},
        {"nfm-full-deviation", DemodMode::NFM, 5000},
        {"am-half-depth", DemodMode::AM, 0},
    };
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.name);
        const double slow = toneLevelDb(m.mode, 240000, m.deviationHz);
        const double fast = toneLevelDb(m.mode, 2048000, m.deviationHz);
        EXPECT_NEAR(slow, fast, 1.0) << "240k " << slow << " dB, 2048k " << fast << " dB";
        EXPECT_GT(fast, -30.0) << "audible";
    }
    // Full deviation is as loud in narrow FM as in wide FM, below the corner
    // of wide FM's de-emphasis.
    EXPECT_NEAR(toneLevelDb(DemodMode::NFM, 2048000, 5000, 100.0), toneLevelDb(DemodMode::WFM, 2048000, 75000, 100.0),
                1.0);
}
