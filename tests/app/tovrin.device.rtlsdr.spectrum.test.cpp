// Spectra of dongle captures: the transform, where a tone lands and that the
// bins keep the capture's power.
#include "tovrin.device.rtlsdr.spectrum.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QELTQuorvel;

namespace {

// IQ bytes of a tone of the given frequency (cycles per sample) and amplitude.
std::vector<uint8_t> toneBytes(size_t pairs, double cyclesPerSample, double amplitude) {
    std::vector<uint8_t> iq(2 * pairs);
    for (size_t n = 0; n < pairs; ++n) {
        const double phase = 2.0 * 3.141592653589793 * cyclesPerSample * static_cast<double>(n);
        // Maps -1..1 onto the unsigned bytes 0..255 with zero at 127.5: amplitude 0.5 swings
        // between 64 and 191. An amplitude above 1 would leave that range, and the cast would wrap
        // instead of clipping.
        iq[2 * n] = static_cast<uint8_t>(std::lround(127.5 + 127.5 * amplitude * std::cos(phase)));
        iq[2 * n + 1] = static_cast<uint8_t>(std::lround(127.5 + 127.5 * amplitude * std::sin(phase)));
    }
    return iq;
}

double meanPower(const std::vector<uint8_t>& iq) {
    double sum = 0.0;
    for (uint8_t byte : iq) sum += std::pow((byte - 127.5) / 127.5, 2);
    return sum / (iq.size() / 2.0);
}

}  // namespace

TEST(IqSpectrum, InverseUndoesForwardAndOtherSizesAreRefused) {
    std::vector<std::complex<double>> data = {{1, 0}, {2, -1}, {0, 3}, {-1, 0.5}, {4, 4}, {0, 0}, {-2, 1}, {1, 1}};
    const auto original = data;
    ASSERT_TRUE(fftInPlace(data, false));
    EXPECT_NEAR(data[0].real(), 5.0, 1e-12) << "bin 0 is the sum";
    EXPECT_NEAR(data[0].imag(), 8.5, 1e-12);
    ASSERT_TRUE(fftInPlace(data, true));
    // Neither direction scales the data, so forward and inverse together multiply by the length;
    // dividing by 8 gives the input back.
    for (size_t k = 0; k < data.size(); ++k) EXPECT_NEAR(std::abs(data[k] / 8.0 - original[k]), 0.0, 1e-12);

    std::vector<std::complex<double>> six(6, {1, 0});
    EXPECT_FALSE(fftInPlace(six, false));
    EXPECT_EQ(six, std::vector<std::complex<double>>(6, {1, 0}));
    // 2000 bytes do hold one frame of 1000 pairs, so the empty result here can come only from the
    // frame size.
    EXPECT_TRUE(iqBinPowers(toneBytes(1000, 0.0, 0.5).data(), 2000, 1000).empty());
    EXPECT_TRUE(iqBinPowers(toneBytes(500, 0.0, 0.5).data(), 1000, 1024).empty()) << "less than one frame";
}

TEST(IqSpectrum, ToneLandsInItsBinOnItsSideAndTheBinsKeepThePower) {
    const struct {
        const char* name;
        double cyclesPerSample;
        // Zero offset sits in the middle bin, 512 of 1024, and one bin is 1/1024 cycle per sample:
        // an offset of 100/1024 lands in bin 612, one of -37/1024 in bin 475.
        size_t wantBin;
    } kCases[] = {
        {"positive-offset-above-the-middle", 100.0 / 1024.0, 512 + 100},
        {"negative-offset-below-the-middle", -37.0 / 1024.0, 512 - 37},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto iq = toneBytes(16384, c.cyclesPerSample, 0.5);
        const std::vector<double> bins = iqBinPowers(iq.data(), iq.size(), 1024);
        ASSERT_EQ(bins.size(), 1024u);
        size_t peak = 0;
        double total = 0.0;
        for (size_t k = 0; k < bins.size(); ++k) {
            total += bins[k];
            if (bins[k] > bins[peak]) peak = k;
        }
        EXPECT_EQ(peak, c.wantBin);
        // The bins are summed before the logarithm is taken, so power that leaks into neighbouring
        // bins still counts; 0.1 dB allows an error of about 2.3 percent.
        EXPECT_NEAR(10.0 * std::log10(total), 10.0 * std::log10(meanPower(iq)), 0.1);
    }
}
