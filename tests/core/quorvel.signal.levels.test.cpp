// Bin levels in dB four bins at a time against glibc's scalar log bin by bin, and the
// vector row means and median buckets against their scalar loops.
#include "quorvel.signal.levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace QELTQuorvel::SignalLevels;

namespace {

constexpr double kInvN2 = 1.0 / (65536.0 * 65536.0);
// A few units in the last place of a level.
constexpr double kMaxRelativeError = 8 * std::numeric_limits<double>::epsilon();

// Interleaved complex bins with magnitudes spread over 30 decades, so every
// exponent the reduction meets and both halves of each mantissa octave occur.
std::vector<double> wideBins(size_t bins, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> decade(-14.0, 16.0);
    std::vector<double> spectrum(2 * bins);
    for (double& v : spectrum) v = ((gen() & 1) ? 1.0 : -1.0) * std::pow(10.0, decade(gen));
    return spectrum;
}

void expectLikeScalar(const std::vector<double>& spectrum, const char* name) {
    const size_t bins = spectrum.size() / 2;
    std::vector<double> got(bins), want(bins);
    powerLevelsDb(spectrum.data(), bins, kInvN2, got.data());
    powerLevelsDbScalar(spectrum.data(), bins, kInvN2, want.data());
    for (size_t k = 0; k < bins; ++k) {
        if (std::isnan(want[k]) || std::isinf(want[k]) || want[k] == kEmptyBinDb) {
            // Special bins are the scalar result exactly, whatever their lane.
            if (std::isnan(want[k]))
                ASSERT_TRUE(std::isnan(got[k])) << name << " bin " << k;
            else
                ASSERT_EQ(got[k], want[k]) << name << " bin " << k;
            continue;
        }
        ASSERT_LE(std::abs(got[k] - want[k]), kMaxRelativeError * std::abs(want[k]))
            << name << " bin " << k << ": " << got[k] << " against " << want[k];
    }
}

}  // namespace

TEST(SignalLevels, EveryBinMatchesTheScalarLogOverThirtyDecades) {
    expectLikeScalar(wideBins(100003, 7), "wide");
}

TEST(SignalLevels, TailsAndShortSpectraMatchTheScalarLog) {
    // Every remainder of the four-bin blocks, and spectra shorter than one block.
    for (size_t bins = 0; bins <= 13; ++bins) expectLikeScalar(wideBins(bins, unsigned(bins + 1)), "short");
}

TEST(SignalLevels, SpecialBinsInsideABlockDoNotSpoilTheirNeighbours) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        size_t bin;       // the special bin, inside an otherwise ordinary spectrum
        double re, im;
    } kCases[] = {
        {"empty-bin-first-lane", 4, 0.0, 0.0},
        {"empty-bin-last-lane", 7, 0.0, -0.0},
        {"nan-bin-reads-nan", 9, nan, 1.0},
        {"infinite-bin-reads-infinity", 14, 1.0, inf},
        {"special-bin-in-the-tail", 16, nan, nan},
        {"smallest-nonzero-power", 2, 1e-300, 0.0},
    };
    for (const auto& c : kCases) {
        auto spectrum = wideBins(17, 3);
        spectrum[2 * c.bin] = c.re;
        spectrum[2 * c.bin + 1] = c.im;
        expectLikeScalar(spectrum, c.name);
    }
    // An empty bin reads exactly the floor, not a level rounded near it.
    std::vector<double> silence(2 * 9, 0.0);
    std::vector<double> got(9);
    powerLevelsDb(silence.data(), 9, kInvN2, got.data());
    for (double level : got) EXPECT_EQ(level, kEmptyBinDb);
}

TEST(SignalLevels, RowMeansAndBucketIndexesRoundAsTheScalarLoops) {
    // Every remainder of the four-value blocks; values from the levels' range.
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> level(-200.0, 20.0);
    for (size_t n : {size_t(0), size_t(1), size_t(5), size_t(6), size_t(7), size_t(1027)}) {
        SCOPED_TRACE(n);
        std::vector<std::vector<double>> rows(5, std::vector<double>(n));
        for (auto& row : rows)
            for (double& v : row) v = level(gen);
        const double* starts[5];
        for (size_t r = 0; r < rows.size(); ++r) starts[r] = rows[r].data();
        for (size_t rowCount : {size_t(1), size_t(5)}) {
            std::vector<double> mean(n);
            meanOfRows(starts, rowCount, n, mean.data());
            for (size_t j = 0; j < n; ++j) {
                double sum = rows[0][j];
                for (size_t r = 1; r < rowCount; ++r) sum += rows[r][j];
                ASSERT_EQ(mean[j], sum / double(rowCount)) << "rows " << rowCount << " value " << j;
            }
        }
        // The highest value lands exactly on the bucket past the last and is
        // clamped back; the lowest is bucket 0.
        std::vector<double> values = rows[0];
        if (n >= 2) {
            values[0] = -200.0;
            values[n - 1] = 20.0;
        }
        constexpr uint16_t kLast = 63;
        const double scale = 64.0 / 220.0;
        std::vector<uint16_t> got(n);
        bucketIndexes(values.data(), n, -200.0, scale, kLast, got.data());
        for (size_t k = 0; k < n; ++k)
            ASSERT_EQ(got[k], std::min<int64_t>(int64_t((values[k] + 200.0) * scale), kLast)) << k;
    }
}
