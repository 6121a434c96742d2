// Generated carriers: the file format, and what the generator lets a tuned
// dongle hear.
#include "tovrin.device.rtlsdr.carriers.h"

#include "tovrin.device.rtlsdr.demod.h"
#include "tovrin.device.rtlsdr.spectrum.h"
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
                                              "-1 -10\n"
                                              "474.0 -20 band 7.61\n"
                                              "482.0 -20 band\n"
                                              "490.0 -20 BAND 0\n"
                                              "498.0 -20 band 7.61 8\n");
    ASSERT_EQ(file.carriers.size(), 5u);
    EXPECT_EQ(file.carriers[0].frequencyHz, 98.7e6);
    EXPECT_EQ(file.carriers[0].modulation, GeneratedCarrier::Modulation::FM);
    EXPECT_EQ(file.carriers[0].deviationHz, 75000.0);
    EXPECT_EQ(file.carriers[1].deviationHz, 5000.0);
    EXPECT_EQ(file.carriers[2].modulation, GeneratedCarrier::Modulation::AM);
    EXPECT_EQ(file.carriers[2].depth, 0.8);
    EXPECT_EQ(file.carriers[3].modulation, GeneratedCarrier::Modulation::None);
    EXPECT_EQ(file.carriers[3].levelDbfs, -30.0);
    EXPECT_EQ(file.carriers[4].modulation, GeneratedCarrier::Modulation::Band);
    EXPECT_EQ(file.carriers[4].frequencyHz, 474e6);
    EXPECT_EQ(file.carriers[4].levelDbfs, -20.0);
    EXPECT_EQ(file.carriers[4].widthHz, 7.61e6);
    const std::vector<std::string> want = {
        "line 7: expected a frequency in MHz above 0",
        "line 8: expected a level in dBFS, at most 0",
        "line 9: expected a level in dBFS, at most 0",
        "line 10: unknown modulation \"pm\" (fm, am or band)",
        "line 11: expected a tone frequency in Hz above 0",
        "line 12: expected a depth from 0 to 1",
        "line 13: unexpected \"extra\"",
        "line 14: expected a frequency in MHz above 0",
        "line 16: expected a band width in MHz above 0",
        "line 17: expected a band width in MHz above 0",
        "line 18: unexpected \"8\"",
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

// Reads of firstBytes and then the rest give what one read of allBytes gives.
void expectReadsJoin(const RtlSdrIqGenerator& gen, uint32_t centerHz, uint32_t rate, size_t allBytes,
                     size_t firstBytes) {
    const auto whole = generate(gen, centerHz, rate, allBytes);
    auto split = generate(gen, centerHz, rate, firstBytes);
    const auto rest = generate(gen, centerHz, rate, allBytes - firstBytes, firstBytes);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(whole, split);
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

    expectReadsJoin(gen, 98'700'000, rate, 4000, 1000);

    DemodState state;
    std::vector<float> audio;
    const auto iq = generate(gen, 98'700'000, rate, rate);  // half a second
    demodulate(DemodMode::WFM, iq.data(), iq.size(), rate, state, audio);
    EXPECT_NEAR(measureToneHz(audio, kAudioRateHz, 4800), 1000.0, 5.0);
}

// A band as a multiplex looks to a power scan: its total power spread evenly
// over its width, flat up to sharp edges, the noise beside it untouched.
TEST(RtlSdrCarrierGenerator, BandSpreadsItsPowerEvenlyOverItsWidthAndStopsAtItsEdges) {
    const GeneratedCarrier band = parseCarrierFile("474.0 -20 band 7.61").carriers.at(0);
    const auto gen = makeCarrierGenerator({band});
    const uint32_t rate = 2048000;
    const double share = 10.0 * std::log10(rate / band.widthHz);  // of the band a capture holds

    EXPECT_NEAR(powerDb(generate(gen, 474'000'000, rate, 65536)), band.levelDbfs + share, 0.3) << "inside";
    EXPECT_NEAR(powerDb(generate(gen, 477'805'000, rate, 65536)), band.levelDbfs + share - 3.0, 0.3) << "on its edge";
    const double noise = powerDb(generate(makeCarrierGenerator({}), 474'000'000, rate, 65536));
    EXPECT_NEAR(powerDb(generate(gen, 479'000'000, rate, 65536)), noise, 0.3) << "beside it: only noise";

    // Bins across the upper edge: flat inside, the noise floor outside.
    const auto iq = generate(gen, 477'805'000, rate, 65536);
    const std::vector<double> bins = iqBinPowers(iq.data(), iq.size(), 1024);
    ASSERT_EQ(bins.size(), 1024u);
    auto meanDb = [&](int firstBin, int lastBin) {
        double sum = 0.0;
        for (int k = firstBin; k <= lastBin; ++k) sum += bins[static_cast<size_t>(k)];
        return 10.0 * std::log10(sum / (lastBin - firstBin + 1));
    };
    const double perBinNoise = noise - 10.0 * std::log10(1024.0);
    const double perBinBand = band.levelDbfs + share - 10.0 * std::log10(1024.0);
    EXPECT_NEAR(meanDb(512 - 300, 512 - 200), perBinBand, 0.5);
    EXPECT_NEAR(meanDb(512 - 100, 512 - 25), perBinBand, 0.5);
    EXPECT_NEAR(meanDb(512 + 25, 512 + 100), perBinNoise, 0.5);
    EXPECT_NEAR(meanDb(512 + 200, 512 + 300), perBinNoise, 0.5);

    expectReadsJoin(gen, 474'000'000, rate, 40000, 10002);
}
