// Bin levels, band selection, windows, averaging, peaks and failure frames of
// the FFT spectrum analyser.
#include "quorvel.signal.processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>

#include "module.log.capture.h"

using namespace QELTQuorvel;

namespace {

// Most tests share this size and rate: 2048 real samples give 2048 / 2 + 1 = 1025 bins, from bin 0
// at 0 Hz to bin 1024 at 24000 Hz. Expected bin numbers below are worked out from these values, so
// changing either one means recalculating the case tables.
constexpr unsigned kN = 2048;
constexpr double kRate = 48000.0;
constexpr double kBinHz = kRate / kN;  // 23.4375 Hz
const double kPi = std::acos(-1.0);

// The generator is seeded by the caller, so the same seed, length and amplitude give the same
// block again within a run. Tests use different seeds where they need blocks that differ.
std::vector<double> noiseBlock(size_t n, unsigned seed, double amplitude = 1.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> out(n);
    for (double& v : out) v = dist(gen);
    return out;
}

// Level of bin k by a direct DFT sum, with the Hann window written out here,
// independent of the analyser's code path.
double referenceLevelDb(const std::vector<double>& x, size_t n, size_t k) {
    // Each sample is weighted and turned by its own phase, then summed, which costs n steps per
    // bin. That is why callers compare a handful of bins rather than whole spectra. Samples past
    // the end of x count as zero, which gives the padding expected of short blocks. The window
    // divides by n - 1, so it reaches zero at both ends.
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 * (1.0 - std::cos(2.0 * kPi * double(i) / double(n - 1)));
        const double sample = i < x.size() ? x[i] : 0.0;
        sum += sample * w * std::polar(1.0, -2.0 * kPi * double(k) * double(i) / double(n));
    }
    // Dividing the squared magnitude by n squared makes a constant 1.0 without a window read 0 dB.
    // The added 1e-20 keeps the logarithm finite for an empty bin: 10 * log10(1e-20) = -200 dB.
    return 10.0 * std::log10(std::norm(sum) / (double(n) * double(n)) + 1e-20);
}

// GoogleTest builds a new fixture for each test, and the member initialiser attaches the log
// capture before the test body runs. Messages logged while an analyser is being constructed are
// therefore caught too. TearDown detaches the capture after the body, even when an ASSERT has left
// it early.
class SpectrumAnalyzerTest : public ::testing::Test {
protected:
    void TearDown() override { m_log->detach(); }
    std::shared_ptr<Testing::ModuleLogCapture> m_log = Testing::ModuleLogCapture::attach("signal");
};

}  // namespace

TEST_F(SpectrumAnalyzerTest, ConstructionLogsSizeWindowAndThreshold) {
    SpectrumAnalyzer analyzer(kN);
    EXPECT_EQ(analyzer.getFFTSize(), kN);
    EXPECT_TRUE(m_log->has("INFO SpectrumAnalyzer initialized: FFT size=2048, window=BlackmanHarris, threshold=-80 dBm"));
    analyzer.setPeakThresholdDb(-72.5);
    EXPECT_TRUE(m_log->has("DEBUG Peak threshold set to -72.5 dBm"));
    // Counts below 1 are stored as 1, and the log line shows the stored value, not the requested
    // -4.
    analyzer.setAveragingCount(-4);
    EXPECT_TRUE(m_log->has("DEBUG Averaging count set to 1"));
    analyzer.setWindowFunction(WindowFunction::Hann);
    EXPECT_TRUE(m_log->has("DEBUG Window function changed"));
    const auto files = m_log->files();
    // This has to be an ASSERT, because calling back() on an empty list is undefined.
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back(), "src/quorvel.signal.processing");
}

TEST_F(SpectrumAnalyzerTest, FullBandHoldsEveryBinUpToNyquist) {
    SpectrumAnalyzer analyzer(kN);
    const auto frame = analyzer.analyze(noiseBlock(kN, 1), kRate);
    EXPECT_EQ(frame.bin_count, 1025u);
    EXPECT_EQ(frame.power_db.size(), 1025u);
    EXPECT_EQ(frame.start_freq_hz, 0.0);
    EXPECT_EQ(frame.stop_freq_hz, 24000.0);
    EXPECT_GT(frame.timestamp_us, 0);
}

TEST_F(SpectrumAnalyzerTest, BandSelectsTheRightBins) {
    // Bins are 23.4375 Hz apart. For 1000 to 2000 Hz the edges fall at 42.67 and 85.33, rounded
    // outwards to bins 42 and 86, so 45 bins. For -500 to 100 Hz the start clamps to 0 and 4.27
    // rounds up to 5, giving 6 bins. A reversed band keeps just its rounded-down start bin, 85.
    const struct {
        const char* name;
        double startHz, stopHz;
        uint32_t firstBin, count;
    } kCases[] = {
        {"band-edges-round-outwards", 1000, 2000, 42, 45},
        {"band-above-nyquist-keeps-last-bin", 30000, 40000, 1024, 1},
        {"reversed-band-gives-one-bin", 2000, 1000, 85, 1},
        {"negative-start-clamps-to-dc", -500, 100, 0, 6},
        {"stop-beyond-nyquist-clamps", 23000, 1e12, 981, 44},
        {"negative-band-gives-dc", -2000, -1000, 0, 1},
        {"huge-start-clamps-to-last-bin", 1e300, 2e300, 1024, 1},
    };
    const auto block = noiseBlock(kN, 2);
    SpectrumAnalyzer analyzer(kN);
    // The full-band frame of the same block is the reference: a band has to be an exact slice of
    // it, with no tolerance, so selecting a band may not alter the levels.
    const auto full = analyzer.analyze(block, kRate);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto frame = analyzer.analyze(block, kRate, c.startHz, c.stopHz);
        ASSERT_EQ(frame.bin_count, c.count);
        ASSERT_EQ(frame.power_db.size(), c.count);
        // The frame repeats the requested edges, not the clamped or rounded ones. A start of -500
        // Hz is reported as -500 although the first bin returned is at 0 Hz.
        EXPECT_EQ(frame.start_freq_hz, c.startHz);
        EXPECT_EQ(frame.stop_freq_hz, c.stopHz);
        const std::vector<double> want(full.power_db.begin() + c.firstBin,
                                       full.power_db.begin() + c.firstBin + c.count);
        EXPECT_EQ(frame.power_db, want);
    }
}

TEST_F(SpectrumAnalyzerTest, InvalidRateOrBandGivesTheFailedFrame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row breaks one value and leaves the others valid, so a failure points to the check
    // concerned. Finite but odd bands, such as reversed or far above Nyquist, are not failures;
    // they are clamped in the band test above.
    const struct {
        const char* name;
        double rate, startHz, stopHz;
    } kCases[] = {
        {"zero-rate-divides-by-zero", 0.0, 0, 100},
        {"negative-rate", -48000.0, 0, 100},
        {"nan-rate", nan, 0, 100},
        {"infinite-rate", inf, 0, 100},
        {"nan-start", kRate, nan, 100},
        {"infinite-stop", kRate, 0, inf},
        {"negative-infinite-start", kRate, -inf, 100},
    };
    SpectrumAnalyzer analyzer(kN);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto frame = analyzer.analyze(noiseBlock(kN, 3), c.rate, c.startHz, c.stopHz);
        EXPECT_EQ(frame.bin_count, 0u);
        EXPECT_TRUE(frame.power_db.empty());
        EXPECT_TRUE(frame.peaks.empty());
        // A failed frame carries -999, which differs from the -200 that real silence reads, so a
        // caller can tell a refused analysis from an empty signal.
        EXPECT_EQ(frame.noise_floor_db, -999.0);
    }
    // The two-argument form derives its band from the rate.
    const auto frame = analyzer.analyze({1.0, 2.0}, nan);
    EXPECT_EQ(frame.bin_count, 0u);
    // The two messages come from different rows: the zero rate produces the first, and the NaN
    // start with a stop of 100 the second. The capture collects over the whole test, so they can
    // be checked after the loop.
    EXPECT_TRUE(m_log->has("ERROR Cannot analyze \u2014 invalid sample rate 0 Hz"));
    EXPECT_TRUE(m_log->has("ERROR Cannot analyze \u2014 invalid band nan - 100 Hz"));
}

TEST_F(SpectrumAnalyzerTest, TooSmallFftSizeRefusesEveryAnalysis) {
    for (unsigned size : {0u, 1u}) {
        SpectrumAnalyzer analyzer(size);
        const auto frame = analyzer.analyze(std::vector<double>(4, 1.0), kRate);
        EXPECT_EQ(frame.bin_count, 0u);
        EXPECT_EQ(frame.noise_floor_db, -999.0);
    }
    EXPECT_TRUE(m_log->has("ERROR Cannot analyze \u2014 FFTW not initialized"));
}

TEST_F(SpectrumAnalyzerTest, SilenceReadsMinus200WithoutPeaks) {
    SpectrumAnalyzer analyzer(kN);
    // The empty block is treated as all padding and must give the same result as explicit zeros.
    // Equal levels cannot form a peak, since a peak has to be strictly higher than both
    // neighbours.
    for (const auto& block : {std::vector<double>(kN, 0.0), std::vector<double>{}}) {
        const auto frame = analyzer.analyze(block, kRate);
        ASSERT_EQ(frame.bin_count, 1025u);
        for (double level : frame.power_db) ASSERT_EQ(level, -200.0);
        EXPECT_EQ(frame.noise_floor_db, -200.0);
        EXPECT_TRUE(frame.peaks.empty());
    }
}

TEST_F(SpectrumAnalyzerTest, PureToneMatchesAnIndependentDft) {
    constexpr size_t kToneBin = 100;  // 2343.75 Hz
    std::vector<double> tone(kN);
    // Exactly 100 cycles fit into the 2048 samples, so the tone sits on the centre of bin 100 and
    // the largest level has one definite place.
    for (size_t i = 0; i < kN; ++i) tone[i] = std::sin(2.0 * kPi * double(kToneBin) * double(i) / kN);
    SpectrumAnalyzer analyzer(kN);
    analyzer.setWindowFunction(WindowFunction::Hann);
    const auto frame = analyzer.analyze(tone, kRate);
    ASSERT_EQ(frame.bin_count, 1025u);
    // The chosen bins cover the tone, both neighbours into which the Hann window spreads it, a
    // distant bin, and the two ends of the spectrum at 0 Hz and Nyquist.
    for (size_t k : {size_t(0), kToneBin - 1, kToneBin, kToneBin + 1, size_t(300), size_t(1024)})
        EXPECT_NEAR(frame.power_db[k], referenceLevelDb(tone, kN, k), 1e-6) << "bin " << k;
    // A unit sine under Hann reads about 20*log10(1/4) at its bin.
    EXPECT_NEAR(frame.power_db[kToneBin], -12.04, 0.05);
    const auto strongest = std::max_element(frame.power_db.begin(), frame.power_db.end());
    EXPECT_EQ(strongest - frame.power_db.begin(), long(kToneBin));
    ASSERT_FALSE(frame.peaks.empty());
    // More than one peak is allowed here, so the test looks for the loudest instead of assuming a
    // position in the list.
    const auto loudest = std::max_element(frame.peaks.begin(), frame.peaks.end(),
                                          [](auto& a, auto& b) { return a.power_db < b.power_db; });
    EXPECT_DOUBLE_EQ(loudest->frequency_hz, kToneBin * kBinHz);
    EXPECT_DOUBLE_EQ(loudest->power_db, frame.power_db[kToneBin]);
}

TEST_F(SpectrumAnalyzerTest, ShortBlocksArePaddedLongBlocksCut) {
    SpectrumAnalyzer analyzer(kN);
    analyzer.setWindowFunction(WindowFunction::Hann);
    auto block = noiseBlock(kN / 2, 4);
    const auto shortFrame = analyzer.analyze(block, kRate);
    for (size_t k : {size_t(3), size_t(512)})
        EXPECT_NEAR(shortFrame.power_db[k], referenceLevelDb(block, kN, k), 1e-6);
    auto padded = block;
    padded.resize(kN, 0.0);
    EXPECT_EQ(analyzer.analyze(padded, kRate).power_db, shortFrame.power_db);

    auto longBlock = padded;
    // The first 2048 samples stay those of the padded block, and the 4096 added samples of 5.0
    // would visibly change the levels if the analyser read past its FFT size.
    longBlock.resize(3 * kN, 5.0);
    EXPECT_EQ(analyzer.analyze(longBlock, kRate).power_db, shortFrame.power_db);
}

TEST_F(SpectrumAnalyzerTest, UnknownWindowLeavesSamplesUnchanged) {
    SpectrumAnalyzer analyzer(kN);
    analyzer.setWindowFunction(static_cast<WindowFunction>(9));
    const auto frame = analyzer.analyze(std::vector<double>(kN, 1.0), kRate);
    // Without a window the 2048 ones add up to 2048 in bin 0, and 2048 squared over 2048 squared
    // is 1, or 0 dB. In bin 1 they cancel, leaving the -200 dB floor.
    EXPECT_NEAR(frame.power_db[0], 0.0, 1e-12);
    EXPECT_NEAR(frame.power_db[1], -200.0, 1e-6);
}

TEST_F(SpectrumAnalyzerTest, ApplyWindowFollowsTheFormulas) {
    // The input is all ones, so the output is the window itself. At the second point theta is pi /
    // 2: the odd cosine terms vanish and cos(2 * theta) is -1, so Blackman-Harris gives 0.35875 -
    // 0.14128 = 0.21747. Flat-top even goes negative there: 1 - 1.29 + 0.0322 = -0.2578.
    const struct {
        const char* name;
        WindowFunction window;
        std::vector<double> want;  // five points, so theta steps by pi / 2
    } kCases[] = {
        {"hann", WindowFunction::Hann, {0.0, 0.5, 1.0, 0.5, 0.0}},
        {"hamming", WindowFunction::Hamming, {0.08, 0.54, 1.0, 0.54, 0.08}},
        {"blackman-harris", WindowFunction::BlackmanHarris,
         {0.00006, 0.35875 - 0.14128, 0.35875 + 0.48829 + 0.14128 + 0.01168, 0.35875 - 0.14128, 0.00006}},
        {"flat-top", WindowFunction::FlatTop,
         {1 - 1.93 + 1.29 - 0.388 + 0.0322, 1 - 1.29 + 0.0322, 1 + 1.93 + 1.29 + 0.388 + 0.0322,
          1 - 1.29 + 0.0322, 1 - 1.93 + 1.29 - 0.388 + 0.0322}},
        {"unknown-is-identity", static_cast<WindowFunction>(4), {1, 1, 1, 1, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<double> data(5, 1.0);
        SpectrumAnalyzer::applyWindow(data.data(), data.size(), c.window);
        for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(data[i], c.want[i], 1e-9) << i;
    }
    double untouched = 3.0;
    // A length of zero has to leave the pointed-to value alone.
    SpectrumAnalyzer::applyWindow(&untouched, 0, WindowFunction::Hann);
    EXPECT_EQ(untouched, 3.0);
}

TEST_F(SpectrumAnalyzerTest, PeakPicking) {
    const struct {
        const char* name;
        std::vector<double> levels;
        std::vector<std::pair<size_t, double>> want;  // index, level
    } kCases[] = {
        {"higher-second-peak-two-bins-later-replaces", {-100, -50, -90, -40, -100}, {{3, -40}}},
        {"lower-second-peak-two-bins-later-dropped", {-100, -40, -90, -50, -100}, {{1, -40}}},
        {"three-bins-apart-both-kept", {-100, -50, -90, -95, -40, -100}, {{1, -50}, {4, -40}}},
        {"exactly-at-threshold-is-a-peak", {-100, -80, -100}, {{1, -80}}},
        {"just-below-threshold-is-not", {-100, -80.0001, -100}, {}},
        {"plateau-is-not-a-peak", {-100, -50, -50, -100}, {}},
        {"edges-never-peak", {-10, -50, -10}, {}},
        {"fewer-than-three-levels", {-100, -10}, {}},
        {"dropped-candidate-does-not-move-anchor", {-100, -40, -90, -50, -90, -45, -100}, {{1, -40}, {5, -45}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A start of 1000 and a step of 10 turn index 3 into 1030 Hz, so the frequency also proves
        // which bin was picked.
        const auto peaks = SpectrumAnalyzer::findPeaks(c.levels, -80.0, 1000.0, 10.0);
        ASSERT_EQ(peaks.size(), c.want.size());
        for (size_t i = 0; i < peaks.size(); ++i) {
            EXPECT_DOUBLE_EQ(peaks[i].frequency_hz, 1000.0 + 10.0 * double(c.want[i].first));
            EXPECT_DOUBLE_EQ(peaks[i].power_db, c.want[i].second);
        }
    }
}

TEST_F(SpectrumAnalyzerTest, PeakPickingMatchesAPlainWalkOnLongSpectra) {
    // The rule written out as one straightforward walk; the analyser skips
    // quiet blocks of bins, so peaks on block edges and merges across them
    // must come out the same.
    const auto plainWalk = [](const std::vector<double>& l, double threshold) {
        // Peaks are compared with the last one kept. Fewer than 3 bins away, the higher of the two
        // stays and a tie keeps the earlier. A replacement moves the anchor to the new bin, while
        // a dropped candidate leaves it: with peaks kept at 1 and dropped at 3, a peak at 5 is 4
        // bins from the anchor and is kept.
        std::vector<std::pair<size_t, double>> out;
        for (size_t i = 1; i + 1 < l.size(); ++i) {
            if (!(l[i - 1] < l[i] && l[i] > l[i + 1] && l[i] >= threshold)) continue;
            if (!out.empty() && i - out.back().first < 3) {
                if (l[i] > out.back().second) out.back() = {i, l[i]};
            } else {
                out.push_back({i, l[i]});
            }
        }
        return out;
    };
    std::mt19937 gen(77);
    // With a mean of -90 and a deviation of 6, the thresholds below range from letting practically
    // all local maxima through at -200 to leaving rare ones at -70, so both busy and mostly quiet
    // stretches occur.
    std::normal_distribution<double> level(-90.0, 6.0);
    for (size_t size : {size_t(3), size_t(16), size_t(17), size_t(18), size_t(33), size_t(1025), size_t(4097)}) {
        std::vector<double> levels(size);
        for (double& v : levels) v = level(gen);
        for (double threshold : {-200.0, -85.0, -80.0, -70.0}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " threshold " << threshold);
            const auto want = plainWalk(levels, threshold);
            // Starting at 0 with a step of 1 makes the reported frequency equal to the bin index,
            // which allows an exact comparison.
            const auto got = SpectrumAnalyzer::findPeaks(levels, threshold, 0.0, 1.0);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].frequency_hz, double(want[i].first));
                EXPECT_EQ(got[i].power_db, want[i].second);
            }
        }
    }
}

TEST_F(SpectrumAnalyzerTest, PeaksOfABandCarryTheirBinFrequency) {
    // A tone at bin 60 seen through the band starting at bin 42.
    std::vector<double> tone(kN);
    for (size_t i = 0; i < kN; ++i) tone[i] = std::sin(2.0 * kPi * 60.0 * double(i) / kN);
    SpectrumAnalyzer analyzer(kN);
    const auto frame = analyzer.analyze(tone, kRate, 1000, 2000);
    ASSERT_FALSE(frame.peaks.empty());
    const auto loudest = std::max_element(frame.peaks.begin(), frame.peaks.end(),
                                          [](auto& a, auto& b) { return a.power_db < b.power_db; });
    // The frequency must count from the band's first bin, not from the requested 1000 Hz. Bin 60
    // is index 18 in this band: 42 + 18 = 60 gives 1406.25 Hz, whereas 1000 + 18 * 23.4375 would
    // give 1421.875 Hz.
    EXPECT_DOUBLE_EQ(loudest->frequency_hz, 60 * kBinHz);
}

TEST_F(SpectrumAnalyzerTest, AveragingTakesTheMeanOfTheLastBlocksInDb) {
    std::vector<std::vector<double>> blocks;
    // Amplitudes grow from 1 to 5, so the blocks differ in level as well as in noise and averaging
    // the wrong ones would show.
    for (unsigned i = 0; i < 5; ++i) blocks.push_back(noiseBlock(kN, 10 + i, 1.0 + i));
    // This analyser keeps its default averaging, and its frames serve as the level of each block
    // on its own.
    SpectrumAnalyzer single(kN);
    std::vector<std::vector<double>> levels;
    for (const auto& b : blocks) levels.push_back(single.analyze(b, kRate).power_db);

    SpectrumAnalyzer averaged(kN);
    averaged.setAveragingCount(3);
    const auto first = averaged.analyze(blocks[0], kRate);
    EXPECT_EQ(first.power_db, levels[0]);  // a history of one is the block itself
    const auto second = averaged.analyze(blocks[1], kRate);
    for (size_t k : {size_t(0), size_t(7), size_t(1024)})
        EXPECT_NEAR(second.power_db[k], (levels[0][k] + levels[1][k]) / 2, 1e-9);
    // The result is not needed, but the call must stay: it puts block 2 into the history. The
    // fourth call then pushes out block 0, so the mean covers blocks 1 to 3.
    averaged.analyze(blocks[2], kRate);
    const auto fourth = averaged.analyze(blocks[3], kRate);
    for (size_t k = 0; k < fourth.power_db.size(); ++k)
        ASSERT_NEAR(fourth.power_db[k], (levels[1][k] + levels[2][k] + levels[3][k]) / 3, 1e-9) << k;
    const auto fifth = averaged.analyze(blocks[4], kRate);
    EXPECT_NEAR(fifth.power_db[5], (levels[2][5] + levels[3][5] + levels[4][5]) / 3, 1e-9);

    // Resetting empties the history; 0 stores 1, so no averaging at all.
    averaged.setAveragingCount(0);
    EXPECT_EQ(averaged.analyze(blocks[0], kRate).power_db, levels[0]);
    averaged.setAveragingCount(2);
    // The previous call analysed block 0. Getting block 4 unmixed shows that changing the count
    // discards the earlier blocks.
    EXPECT_EQ(averaged.analyze(blocks[4], kRate).power_db, levels[4]);

    // The largest count costs memory only for the blocks seen so far.
    averaged.setAveragingCount(std::numeric_limits<int>::max());
    EXPECT_EQ(averaged.analyze(blocks[1], kRate).power_db, levels[1]);
    const auto two = averaged.analyze(blocks[2], kRate);
    EXPECT_NEAR(two.power_db[9], (levels[1][9] + levels[2][9]) / 2, 1e-9);
}

TEST_F(SpectrumAnalyzerTest, NoiseFloorIsTheUpperMedian) {
    SpectrumAnalyzer analyzer(kN);
    const auto block = noiseBlock(kN, 20);
    // The bands hold 5, 6 and 6 bins. For 6 sorted levels index 3 is the higher of the middle
    // pair, with no averaging of the two; for 5 it is index 2, the plain middle.
    for (double stopHz : {1070.0, 1090.0, 1000.0 + 4 * kBinHz}) {  // several band widths, odd and even
        const auto frame = analyzer.analyze(block, kRate, 1000, stopHz);
        auto sorted = frame.power_db;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(frame.noise_floor_db, sorted[frame.bin_count / 2]) << frame.bin_count;
    }
    const auto full = analyzer.analyze(block, kRate);
    auto sorted = full.power_db;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(full.noise_floor_db, sorted[512]);
}

TEST_F(SpectrumAnalyzerTest, NoiseFloorIsExactOnManyShapes) {
    // Shapes with wide spreads, heavy ties and near-empty spectra, at sizes
    // on both sides of where the selection switches strategy.
    std::vector<std::pair<std::string, std::vector<double>>> blocks;
    // These sizes give spectra of 33, 257, 513 and 4097 bins.
    for (unsigned n : {64u, 512u, 1024u, 8192u}) {
        const std::string size = std::to_string(n);
        blocks.push_back({"noise-" + size, noiseBlock(n, n)});
        std::vector<double> impulse(n, 0.0);
        impulse[n / 3] = 1.0;  // a flat spectrum: every level ties
        blocks.push_back({"impulse-" + size, impulse});
        std::vector<double> dc(n, 0.5);  // mostly empty bins at -200
        blocks.push_back({"dc-" + size, dc});
        auto tone = noiseBlock(n, n + 1, 1e-9);
        for (unsigned i = 0; i < n; ++i) tone[i] += std::sin(2.0 * kPi * 5.0 * i / n);
        blocks.push_back({"tone-over-faint-noise-" + size, tone});
    }
    for (const auto& [name, block] : blocks) {
        SCOPED_TRACE(name);
        SpectrumAnalyzer analyzer(unsigned(block.size()));
        // An unknown window value leaves the samples as they are. A real window would spread the
        // constant block into bins next to 0 Hz, and the shapes would no longer be the intended
        // ones.
        analyzer.setWindowFunction(static_cast<WindowFunction>(7));
        const auto frame = analyzer.analyze(block, kRate);
        auto sorted = frame.power_db;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(frame.noise_floor_db, sorted[sorted.size() / 2]);
    }
}

TEST_F(SpectrumAnalyzerTest, NonFiniteSamplesDoNotCrash) {
    SpectrumAnalyzer analyzer(kN);
    auto block = noiseBlock(kN, 30);
    // Each bin sums over the whole block, so two bad samples can reach all levels. The test
    // therefore checks that a frame of normal size comes back and makes no claim about its values.
    block[10] = std::numeric_limits<double>::infinity();
    block[20] = std::numeric_limits<double>::quiet_NaN();
    const auto frame = analyzer.analyze(block, kRate);
    EXPECT_EQ(frame.bin_count, 1025u);
}
