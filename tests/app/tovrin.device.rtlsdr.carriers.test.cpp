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
                                              "498.0 -20 band 7.61 8\n"
                                              "509.0 -20 band 5.38 rolloff 0.62 pilot -11.5\n"
                                              "515.0 -20 band 5.38 PILOT -11.5 Rolloff 0\n"
                                              "521.0 -20 band 5.38 rolloff\n"
                                              "527.0 -20 band 5.38 rolloff 6\n"
                                              "533.0 -20 band 5.38 rolloff -0.1\n"
                                              "539.0 -20 band 5.38 pilot 3\n"
                                              "545.0 -20 band 5.38 pilot x\n"
                                              "551.0 -20 band 5.38 pilot -11.5 pilot -11.5\n"
                                              "557.0 -20 band 5.38 rolloff 0.62 0.62\n");
    ASSERT_EQ(file.carriers.size(), 7u);
    // Compared exactly, so the conversion from MHz to Hz has to land on the same double as the
    // literal.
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
    EXPECT_EQ(file.carriers[4].rolloffHz, 0.0) << "sharp edges unless asked";
    EXPECT_FALSE(file.carriers[4].pilot);
    EXPECT_EQ(file.carriers[5].widthHz, 5.38e6);
    EXPECT_EQ(file.carriers[5].rolloffHz, 0.62e6);
    EXPECT_TRUE(file.carriers[5].pilot);
    EXPECT_EQ(file.carriers[5].pilotDb, -11.5);
    EXPECT_EQ(file.carriers[6].rolloffHz, 0.0) << "either order, any case";
    EXPECT_TRUE(file.carriers[6].pilot);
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
        "line 21: expected a roll-off in MHz from 0 to the band's width",
        "line 22: expected a roll-off in MHz from 0 to the band's width",
        "line 23: expected a roll-off in MHz from 0 to the band's width",
        "line 24: expected a pilot level in dB relative to the band, at most 0",
        "line 25: expected a pilot level in dB relative to the band, at most 0",
        "line 26: unexpected \"pilot\"",
        "line 27: unexpected \"0.62\"",
    };
    EXPECT_EQ(file.rejected, want);
}

namespace {

// The offset counts bytes from the start of the stream, not samples. With two bytes to an I/Q
// pair, 96000 bytes at 240000 samples/s are 0.2 s.
std::vector<uint8_t> generate(const RtlSdrIqGenerator& gen, uint32_t centerHz, uint32_t rate, size_t bytes,
                              uint64_t offset = 0) {
    std::vector<uint8_t> iq(bytes);
    gen(centerHz, rate, offset, iq.data(), iq.size());
    return iq;
}

// Reads of firstBytes and then the rest give what one read of allBytes gives.
void expectReadsJoin(const RtlSdrIqGenerator& gen, uint32_t centerHz, uint32_t rate, size_t allBytes,
                     size_t firstBytes) {
    // The same generator serves all three reads, so its output has to follow from the offset
    // alone. If phase or noise carried over from an earlier call, the split read would differ from
    // the whole one.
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

    // The carrier lies 50 kHz above this centre, inside the 120 kHz half rate. FM keeps a constant
    // amplitude, so the measured power is the written level whatever the tone does.
    const double near = powerDb(generate(gen, 98'650'000, rate, 96000));
    // Exactly half the rate away already counts as out of view, so the limit is exclusive.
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
    // 10 log10(2.048 / 7.61) is -5.7 dB, so a capture wholly inside the band should read -25.7
    // dBFS.
    const double share = 10.0 * std::log10(rate / band.widthHz);  // of the band a capture holds

    EXPECT_NEAR(powerDb(generate(gen, 474'000'000, rate, 65536)), band.levelDbfs + share, 0.3) << "inside";
    // The centre sits on the upper edge, 474 + 3.805 MHz, so only the lower half of the capture
    // holds band: half the power, 3 dB less.
    EXPECT_NEAR(powerDb(generate(gen, 477'805'000, rate, 65536)), band.levelDbfs + share - 3.0, 0.3) << "on its edge";
    const double noise = powerDb(generate(makeCarrierGenerator({}), 474'000'000, rate, 65536));
    // This capture begins at 477.976 MHz, 171 kHz above the band's edge.
    EXPECT_NEAR(powerDb(generate(gen, 479'000'000, rate, 65536)), noise, 0.3) << "beside it: only noise";

    // Bins across the upper edge: flat inside, the noise floor outside.
    const auto iq = generate(gen, 477'805'000, rate, 65536);
    // Bins run from low to high frequency with the tuned centre at bin 512. Each is 2048000 / 1024
    // = 2000 Hz wide, so the band's edge falls on bin 512 here.
    const std::vector<double> bins = iqBinPowers(iq.data(), iq.size(), 1024);
    ASSERT_EQ(bins.size(), 1024u);
    // Averages the powers before taking the logarithm, with both end bins included; averaging dB
    // values would read noise too low.
    auto meanDb = [&](int firstBin, int lastBin) {
        double sum = 0.0;
        for (int k = firstBin; k <= lastBin; ++k) sum += bins[static_cast<size_t>(k)];
        return 10.0 * std::log10(sum / (lastBin - firstBin + 1));
    };
    // Noise and band power are totals over the capture. Spread over 1024 bins, each bin holds 30.1
    // dB less, which puts the band at about -55.8 dB per bin.
    const double perBinNoise = noise - 10.0 * std::log10(1024.0);
    const double perBinBand = band.levelDbfs + share - 10.0 * std::log10(1024.0);
    // Two stretches on each side of the edge show that the level is flat, not sloping. The 25 bins
    // (50 kHz) next to the edge on either side are left out, so leakage across it does not count.
    EXPECT_NEAR(meanDb(512 - 300, 512 - 200), perBinBand, 0.5);
    EXPECT_NEAR(meanDb(512 - 100, 512 - 25), perBinBand, 0.5);
    EXPECT_NEAR(meanDb(512 + 25, 512 + 100), perBinNoise, 0.5);
    EXPECT_NEAR(meanDb(512 + 200, 512 + 300), perBinNoise, 0.5);

    // 10002 bytes are 5001 pairs, an odd count, so the second read starts at no round block
    // boundary.
    expectReadsJoin(gen, 474'000'000, rate, 40000, 10002);
}

// An ATSC station as the dongle hears it: flat to 2.38 MHz from its centre,
// half power on the 2.69 MHz edges its width gives, nothing beyond 3.0 MHz,
// its total power still the line's level, and the pilot 11.5 dB below that
// on the lower edge.
TEST(RtlSdrCarrierGenerator, ARolledOffBandFallsAsARaisedCosineAndItsPilotSitsOnTheLowerEdge) {
    const GeneratedCarrier station = parseCarrierFile("509.0 -20 band 5.38 rolloff 0.62 pilot -11.5").carriers.at(0);
    // The same band without its pilot, so that the pilot's power does not disturb the measurements
    // of total power and shape.
    GeneratedCarrier bare = station;
    bare.pilot = false;
    const uint32_t rate = 2048000;
    const double noise = powerDb(generate(makeCarrierGenerator({}), 509'000'000, rate, 65536));
    const auto bandPowerDb = [&](const GeneratedCarrier& band) {
        // Five captures side by side cover 10.24 MHz: the whole band.
        double sum = 0.0;
        for (int k = -2; k <= 2; ++k) {
            const uint32_t centre = static_cast<uint32_t>(509'000'000 + k * static_cast<int>(rate));
            // Noise is subtracted from each capture as linear power; otherwise it would be counted
            // five times over. The captures are summed linearly for the same reason that dB values
            // cannot be added.
            sum += std::pow(10.0, powerDb(generate(makeCarrierGenerator({band}), centre, rate, 65536)) / 10.0) -
                   std::pow(10.0, noise / 10.0);
        }
        return 10.0 * std::log10(sum);
    };
    EXPECT_NEAR(bandPowerDb(bare), -20.0, 0.2) << "the edges keep the band's power";
    // 10^-2 for the band plus 10^-3.15 for the pilot is 0.01071, or -19.7 dB. The pilot comes on
    // top of the band's level and is not taken out of it.
    EXPECT_NEAR(bandPowerDb(station), -19.7, 0.2) << "the pilot adds 0.3 dB";

    // The shape, bin by bin, over a capture tuned 2.69 MHz above the centre.
    const auto iq = generate(makeCarrierGenerator({bare}), 511'690'000, rate, 65536);
    const std::vector<double> bins = iqBinPowers(iq.data(), iq.size(), 1024);
    ASSERT_EQ(bins.size(), 1024u);
    const double binHz = rate / 1024.0;
    // Maps an offset from the station's centre to a bin: 2.2 MHz gives 512 - 245 = 267, and 3.1
    // MHz gives 512 + 205 = 717. Rounding matters, because a quotient just short of a whole number
    // would otherwise be cut to the bin beside it. Offsets must stay within about 1 MHz of 2.69,
    // or the index leaves the 1024 bins.
    const auto levelAtDb = [&](double fromCentreMhz) {  // five bins around it
        const int k = 512 + static_cast<int>(std::lround((fromCentreMhz - 2.69) * 1e6 / binHz));
        double sum = 0.0;
        for (int j = k - 2; j <= k + 2; ++j) sum += bins[static_cast<size_t>(j)];
        return 10.0 * std::log10(sum / 5.0);
    };
    const double flat = levelAtDb(2.2);
    const double perBinNoise = noise - 10.0 * std::log10(1024.0);
    // The flat level is the total power divided by the nominal 5.38 MHz, although the band reaches
    // over 6 MHz. The flat 4.76 MHz plus two 0.62 MHz slopes that average half power again make
    // 5.38 MHz. Per 2 kHz bin that is about -54.3 dB.
    EXPECT_NEAR(flat, -20.0 + 10.0 * std::log10(binHz / 5.38e6), 0.5);
    EXPECT_NEAR(levelAtDb(2.69), flat - 3.0, 0.5) << "half power on the edge";
    EXPECT_NEAR(levelAtDb(2.38), flat, 0.5) << "flat up to where the edge begins";
    EXPECT_NEAR(levelAtDb(3.1), perBinNoise, 0.5) << "nothing beyond the edge";

    // The pilot: a plain carrier 2.69 MHz below the centre, -31.5 dBFS.
    const auto lowerEdge = generate(makeCarrierGenerator({station}), 506'310'000, rate, 65536);
    const std::vector<double> lowerBins = iqBinPowers(lowerEdge.data(), lowerEdge.size(), 1024);
    double pilot = 0.0;
    // Summed, not averaged, so that pilot power spread into neighbouring bins still counts. The
    // band's own share in these five bins is some 19 dB weaker and shifts the result by less than
    // 0.1 dB.
    for (size_t k = 510; k <= 514; ++k) pilot += lowerBins[k];
    EXPECT_NEAR(10.0 * std::log10(pilot), -31.5, 0.5);

    expectReadsJoin(makeCarrierGenerator({station}), 506'310'000, rate, 40000, 10002);
}

TEST(RtlSdrCarrierFile, AnAgcLineSetsTheAutomaticGainOnce) {
    // The target and range columns are compared only where agc is true; the zeros in the other
    // rows are fillers.
    const struct {
        const char* name;
        const char* text;
        bool agc;
        double targetDbfs, rangeDb;
        size_t rejected;
    } kCases[] = {
        {"none-by-default", "474.0 -20 band 7.61\n", false, 0, 0, 0},
        {"target-and-default-range", "AGC -25\n", true, -25.0, 10.0, 0},
        {"target-and-range", "agc -30 6 # tuner\n", true, -30.0, 6.0, 0},
        {"no-target", "agc\n", false, 0, 0, 1},
        {"target-above-full-scale", "agc 3\n", false, 0, 0, 1},
        {"range-not-above-zero", "agc -30 0\n", false, 0, 0, 1},
        {"extra-word", "agc -30 6 x\n", false, 0, 0, 1},
        {"second-line-rejected-first-kept", "agc -30 6\nagc -20\n", true, -30.0, 6.0, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const CarrierFile file = parseCarrierFile(c.text);
        // Fatal on a mismatch, since the checks below dereference the optional.
        ASSERT_EQ(file.agc.has_value(), c.agc);
        if (c.agc) {
            EXPECT_EQ(file.agc->targetDbfs, c.targetDbfs);
            EXPECT_EQ(file.agc->rangeDb, c.rangeDb);
        }
        EXPECT_EQ(file.rejected.size(), c.rejected);
    }
}

// A real tuner's automatic gain sets the level by what is in view: a
// strong station turns it down, an empty band up; manual gain delivers the
// levels as written.
TEST(RtlSdrCarrierGenerator, AutomaticGainFollowsWhatIsInViewAndManualGainDoesNot) {
    const GeneratedAgc agc{-30.0, 10.0};
    GeneratedCarrier strong;
    strong.frequencyHz = 474e6;
    strong.levelDbfs = -10.0;
    strong.modulation = GeneratedCarrier::Modulation::Band;
    strong.widthHz = 7.61e6;
    const std::vector<GeneratedCarrier> onAir = {strong};
    const auto tuned = makeTunedCarrierGenerator(onAir, agc);
    const auto asWritten = makeCarrierGenerator(onAir);
    const uint32_t rate = 2048000;
    // Reads from offset 0, as generate() does by default, so the two outputs can be compared byte
    // for byte.
    auto read = [&](uint32_t centerHz, bool manual) {
        std::vector<uint8_t> iq(65536);
        tuned({centerHz, rate, manual, 297}, 0, iq.data(), iq.size());
        return iq;
    };
    // The capture holds -10 - 5.7 = -15.7 dBFS of the band. Reaching the -30 target would take
    // about -14.3 dB, which the range of 10 limits to -10.
    EXPECT_NEAR(generatedAgcGainDb(onAir, agc, 474'000'000, rate), -10.0, 0.01) << "turned down as far as it goes";
    EXPECT_NEAR(generatedAgcGainDb(onAir, agc, 600'000'000, rate), 10.0, 0.01) << "turned up as far as it goes";
    // With nothing on air the gain is the target minus the noise power. The 3.01 dB doubles the
    // power that the noise constant gives. The target is -40 here so that the result stays inside
    // the range instead of stopping at its limit.
    EXPECT_NEAR(generatedAgcGainDb({}, GeneratedAgc{-40.0, 10.0}, 600'000'000, rate),
                -40.0 - (kGeneratedNoiseDbfs + 3.01), 0.05)
        << "within its range it brings the power in view to the target";

    EXPECT_NEAR(powerDb(read(474'000'000, false)), powerDb(generate(asWritten, 474'000'000, rate, 65536)) - 10.0, 0.3);
    EXPECT_GT(powerDb(read(600'000'000, false)), powerDb(generate(asWritten, 600'000'000, rate, 65536)) + 6.0)
        << "the noise rises with the gain (the 8-bit steps stay)";
    // Byte equality, not just equal power: in manual mode neither the carriers nor the noise may
    // be scaled.
    for (uint32_t centerHz : {474'000'000u, 600'000'000u})
        EXPECT_EQ(read(centerHz, true), generate(asWritten, centerHz, rate, 65536)) << "manual: as written";
    std::vector<uint8_t> noAgc(65536);
    // Automatic mode is requested here (manual is false), so only the absent AGC setting keeps the
    // levels unchanged.
    makeTunedCarrierGenerator(onAir, std::nullopt)({474'000'000, rate, false, 0}, 0, noAgc.data(), noAgc.size());
    EXPECT_EQ(noAgc, generate(asWritten, 474'000'000, rate, 65536)) << "without an agc line: as written";
}
