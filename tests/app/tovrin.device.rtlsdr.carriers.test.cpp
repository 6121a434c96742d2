// Generated carriers: the file format, and what the generator lets a tuned
// dongle hear.
#include "tovrin.device.rtlsdr.carriers.h"

#include "tovrin.device.rtlsdr.demod.h"
#include "rtlsdr.iq.synthetic.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

TEST(RtlSdrCarrierFile, GoodLinesAreKeptAndEachBadLineIsRejectedAlone) {
    const CarrierFile file = parseCarrierFile("# station list\n"
                                              "98.7 -12 fm 1000\n"
                                              "\n"
                                              "162.4 -20 FM 1000 5000   # weather\n"
                                              "121.5 -15 am 400 0.8\n"
                                              "433.92 -30\n"
                                              "abc -10\n"
                                              "100.0\n"
                                              "101.0 3\n"
                                              "102.0 -10 pm 1000\n"
                                              "103.0 -10 fm\n"
                                              "104.0 -10 am 1000 1.5\n"
                                              "105.0 -10 fm 1000 5000 extra\n"
                                              "-1 -10\n");
    ASSERT_EQ(file.carriers.size(), 4u);
    EXPECT_EQ(file.carriers[0].frequencyHz, 98.7e6);
    EXPECT_EQ(file.carriers[0].modulation, GeneratedCarrier::Modulation::FM);
    EXPECT_EQ(file.carriers[0].deviationHz, 75000.0);
    EXPECT_EQ(file.carriers[1].deviationHz, 5000.0);
    EXPECT_EQ(file.carriers[2].modulation, GeneratedCarrier::Modulation::AM);
    EXPECT_EQ(file.carriers[2].depth, 0.8);
    EXPECT_EQ(file.carriers[3].modulation, GeneratedCarrier::Modulation::None);
    EXPECT_EQ(file.carriers[3].levelDbfs, -30.0);
    const std::vector<std::string> want = {
        "line 7: expected a frequency in MHz above 0",
        "line 8: expected a level in dBFS, at most 0",
        "line 9: expected a level in dBFS, at most 0",
        "line 10: unknown modulation \"pm\" (fm or am)",
        "line 11: expected a tone frequency in Hz above 0",
        "line 12: expected a depth from 0 to 1",
        "line 13: unexpected \"extra\"",
        "line 14: expected a frequency in MHz above 0",
    };
    EXPECT_EQ(file.rejected, want);
}

namespace {

std::vector<uint8_t> generate(const RtlSdrIqGenerator& gen, uint32_t centerHz, uint32_t rate, size_t bytes,
                              uint64_t offset = 0) {
    std::vector<uint8_t> iq(bytes);
    gen(centerHz, rate, offset, iq.data(), iq.size());
    return iq;
}

double powerDb(const std::vector<uint8_t>& iq) {
    double sum = 0;
    for (size_t k = 0; k + 1 < iq.size(); k += 2) {
        const double i = (iq[k] - 127.5) / 127.5, q = (iq[k + 1] - 127.5) / 127.5;
        sum += i * i + q * q;
    }
    return 10 * std::log10(sum / (iq.size() / 2.0) + 1e-20);
}

}  // namespace

TEST(RtlSdrCarrierGenerator, CarrierIsHeardWithinHalfTheRateAndCarriesItsTone) {
    GeneratedCarrier fm;
    fm.frequencyHz = 98.7e6;
    fm.levelDbfs = -6.0;
    fm.modulation = GeneratedCarrier::Modulation::FM;
    fm.toneHz = 1000.0;
    const auto gen = makeCarrierGenerator({fm});
    const uint32_t rate = 240000;

    const double near = powerDb(generate(gen, 98'650'000, rate, 96000));
    const double outside = powerDb(generate(gen, 98'820'000, rate, 96000));  // 120 kHz away: half the rate
    EXPECT_NEAR(near, -6.0, 0.5);
    EXPECT_LT(outside, -40.0) << "only noise";

    // Reads of different sizes join into one signal.
    const auto whole = generate(gen, 98'700'000, rate, 4000);
    auto split = generate(gen, 98'700'000, rate, 1000);
    const auto rest = generate(gen, 98'700'000, rate, 3000, 1000);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(whole, split);

    DemodState state;
    std::vector<float> audio;
    const auto iq = generate(gen, 98'700'000, rate, rate);  // half a second
    demodulate(DemodMode::WFM, iq.data(), iq.size(), rate, state, audio);
    EXPECT_NEAR(measureToneHz(audio, kAudioRateHz, 4800), 1000.0, 5.0);
}
