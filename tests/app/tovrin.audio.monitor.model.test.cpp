// The Audio Monitor's rules without a widget: thinning, the full-rate
// analysis input, bands, the infrasound level, hold, transients, the GiB
// warnings, the waveform geometry, zoom and the REC line's texts.
#include "tovrin.audio.monitor.model.h"

#include "quorvel.signal.processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace QELTQuorvel;
using namespace QELTQuorvel::audiomonitor;

namespace {

// The parameter first is the index of the block's first sample in the whole signal. It lets
// successive blocks continue the same sine; restarting at phase 0 would put a jump at each seam
// and spread energy into other bands.
std::vector<float> tone(double hz, double amplitude, double rateHz, size_t n, double offset = 0.0, size_t first = 0) {
    std::vector<float> out(n);
    for (size_t k = 0; k < n; ++k)
        out[k] = static_cast<float>(offset + amplitude * std::sin(2 * std::numbers::pi * hz * double(first + k) / rateHz));
    return out;
}

// The band that holds `hz` (its lower edge at or below, the next above).
int bandHolding(double hz) {
    // The ranges are half open, so a frequency on an edge belongs to the upper band. The last band
    // asks for the edge one past the end, and a frequency outside the range gives -1.
    for (int i = 0; i < kBandCount; ++i)
        if (bandLowHz(i) <= hz && hz < bandLowHz(i + 1)) return i;
    return -1;
}

// Feeds `blocks` blocks of a tone into a feed and returns the bands the
// analyser finds in the newest full-rate samples.
std::vector<double> bandsOfTone(double hz, double rateHz, size_t blockSize, int blocks) {
    AnalysisFeed feed(rateHz);
    for (int b = 0; b < blocks; ++b) {
        const auto block = tone(hz, 0.5, rateHz, blockSize, 0.0, size_t(b) * blockSize);
        feed.push(block.data(), block.size());
    }
    std::vector<double> samples;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper has to
    // return its bands.
    EXPECT_TRUE(feed.newestFullRate(samples));
    SpectrumAnalyzer analyzer(kFftSize);
    analyzer.setWindowFunction(WindowFunction::Hann);
    // The second argument is the width of one FFT bin, 48000 / 2048 = 23.4375 Hz. It must come
    // from the same rate as the samples, or the bands are read at the wrong frequencies.
    return bandLevels(analyzer.analyze(samples, rateHz).power_db, rateHz / kFftSize);
}

double infrasoundOf(const std::vector<float>& audio, double rateHz) {
    AnalysisFeed feed(rateHz);
    // Feeds blocks of 480 samples, 10 ms at 48 kHz, with a shorter last one if needed: 40000
    // samples end in a block of 160.
    for (size_t k = 0; k < audio.size(); k += 480) feed.push(audio.data() + k, std::min<size_t>(480, audio.size() - k));
    std::vector<double> decimated;
    if (!feed.lastSecondDecimated(decimated)) return kEmptyLevelDb;
    return infrasoundLevelDb(decimated, feed.decimatedRateHz());
}

}  // namespace

TEST(AudioMonitorModel, BlocksAreThinnedToAbout512SamplesAndTheRingKeepsOneSecond) {
    // The step is the block length divided by 512, rounded down, and the first sample is kept. For
    // 4800 that is 9, which leaves 534 samples; 1023 gives a step of 1 and 1024 a step of 2.
    const struct {
        const char* name;
        size_t block;
        size_t want;
    } kCases[] = {
        {"short-block-enters-whole", 1023, 1023},
        {"4800-block-keeps-every-9th", 4800, 534},
        {"exact-multiple", 1024, 512},
        {"empty-block-adds-nothing", 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::deque<float> ring;
        std::vector<float> block(c.block);
        for (size_t k = 0; k < block.size(); ++k) block[k] = float(k);
        appendThinned(ring, block.data(), block.size());
        EXPECT_EQ(ring.size(), c.want);
        // Samples hold their own index, so the second one kept shows the step directly.
        if (c.block == 4800) EXPECT_EQ(ring[1], 9.0f);
    }
    std::deque<float> ring;
    const std::vector<float> block(1000, 0.25f);
    // Blocks of 1000 enter whole, so 60000 samples are offered, more than the ring may hold.
    for (int k = 0; k < 60; ++k) appendThinned(ring, block.data(), block.size());
    EXPECT_EQ(ring.size(), kRingSamples) << "oldest samples leave beyond one second";
}

TEST(AudioMonitorModel, AnalysisSeesFullRateAudioNotTheThinnedRing) {
    // With 4800-sample blocks the ring keeps every 9th sample; a transform of
    // it would put 1 kHz elsewhere. The feed keeps every sample.
    const std::vector<double> bands = bandsOfTone(1000.0, 48000.0, 4800, 3);
    EXPECT_EQ(loudestBand(bands), bandHolding(1000.0));
    // Half scale reads about -18 dB on this scale. 1000 Hz falls between two bins, at 1000 /
    // 23.4375 = 42.67, which costs a little, so the limit leaves 2 dB.
    EXPECT_GT(bands[size_t(bandHolding(1000.0))], -20.0);

    AnalysisFeed feed(48000.0);
    std::vector<double> out;
    const auto block = tone(1000.0, 0.5, 48000.0, 2047);
    feed.push(block.data(), block.size());
    EXPECT_FALSE(feed.newestFullRate(out)) << "no analysis before 2048 samples";
    // One more sample brings the total to 2048. Its value does not matter, only the count.
    feed.push(block.data(), 1);
    EXPECT_TRUE(feed.newestFullRate(out));
    EXPECT_EQ(out.size(), kFftSize);
}

TEST(AudioMonitorModel, BandsFollowTheRateTheDeviceRuns) {
    // A tone at a band's centre: read at its true rate it stays in that band;
    // taken for 48 kHz audio it would move up by 48000/44100 into the next.
    const int band = 48;
    // Starting at the centre leaves equal room for error on both sides. The wrong rate scales the
    // tone by 48000 / 44100 = 1.088, enough to leave the band.
    const double hz = bandCentreHz(band);
    EXPECT_EQ(loudestBand(bandsOfTone(hz, 44100.0, 1024, 3)), band);
    AnalysisFeed feed(44100.0);
    const auto block = tone(hz, 0.5, 44100.0, 2048);
    feed.push(block.data(), block.size());
    std::vector<double> samples;
    ASSERT_TRUE(feed.newestFullRate(samples));
    SpectrumAnalyzer analyzer(kFftSize);
    analyzer.setWindowFunction(WindowFunction::Hann);
    // Same samples, but the bins are taken as 23.44 Hz wide instead of 21.53 Hz, so the peak keeps
    // its bin number and lands at a higher frequency.
    EXPECT_NE(loudestBand(bandLevels(analyzer.analyze(samples, 48000.0).power_db, 48000.0 / kFftSize)), band)
        << "the wrong rate misplaces the tone (the fixture would prove nothing otherwise)";
}

TEST(AudioMonitorModel, BandsCoverFifteenHertzTo22kHzAndEmptyInputReadsTheFloor) {
    EXPECT_NEAR(bandLowHz(0), 15.0, 1e-9);
    // Index 64 is the upper edge of the last band, not a band of its own.
    EXPECT_NEAR(bandLowHz(64), 22000.0, 1e-6);
    const std::vector<double> none = bandLevels({}, 23.4375);
    EXPECT_EQ(none, std::vector<double>(kBandCount, kEmptyLevelDb)) << "a failed analysis reads -120 everywhere";
    // With all bands equal the first one wins, so the result is still a valid index.
    EXPECT_EQ(loudestBand(none), 0);
}

TEST(AudioMonitorModel, InfrasoundIgnoresDcAndFindsA19HzTone) {
    const double rate = 48000.0;
    const size_t n = 72000;  // 1.5 s
    // An amplitude of -10 dBFS is 0.316, which reads 20 log10(0.316 / 4) = -22 dB, above the
    // default threshold of -30. The offset cases make sure the mean is removed: 0.3 of DC would
    // otherwise leak into the lowest bins.
    const struct {
        const char* name;
        std::vector<float> audio;
        bool detected;
    } kCases[] = {
        {"dc-offset-alone-is-not-infrasound", std::vector<float>(n, 0.3f), false},
        {"19hz-at-minus-10-dbfs", tone(19.0, std::pow(10.0, -10.0 / 20.0), rate, n), true},
        {"19hz-riding-on-dc", tone(19.0, std::pow(10.0, -10.0 / 20.0), rate, n, 0.2), true},
        {"15.5hz-band-edge", tone(15.5, std::pow(10.0, -10.0 / 20.0), rate, n), true},
        {"50hz-hum-is-outside-the-band", tone(50.0, 0.5, rate, n), false},
        {"silence", std::vector<float>(n, 0.0f), false},
    };
    const double threshold = Thresholds{}.infrasoundDb;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const double level = infrasoundOf(c.audio, rate);
        EXPECT_EQ(level > threshold, c.detected) << level << " dB";
    }
    // The band scale: a sine of amplitude A reads 20 log10(A / 4) with the Hann window.
    EXPECT_NEAR(infrasoundOf(tone(19.0, 0.5, rate, n), rate), 20 * std::log10(0.5 / 4), 0.5);
    // 40000 samples are only 0.83 s, so no level is worked out and the floor is returned, however
    // loud the tone.
    EXPECT_EQ(infrasoundOf(tone(19.0, 0.5, rate, 40000), rate), kEmptyLevelDb) << "needs a whole second";
}

TEST(AudioMonitorModel, TransientNeedsAJumpFromBelowTheFloorPastTheLowerTrigger) {
    // The trigger is the lower of -20 dB and the peak alarm: an alarm at -3 leaves it at -20, one
    // at -30 moves it to -30, so a peak of -29 fires. The previous peak must also be below -60.
    // Both comparisons are strict, as the cases on the limits show.
    const struct {
        const char* name;
        double alarmDb;
        double previousDb;
        double peakDb;
        bool fires;
    } kCases[] = {
        {"default-alarm-triggers-at-minus-20", -3.0, -70.0, -19.0, true},
        {"default-alarm-not-at-minus-21", -3.0, -70.0, -21.0, false},
        {"lower-alarm-wins", -30.0, -70.0, -29.0, true},
        {"previous-peak-at-the-floor-is-not-below-it", -3.0, -60.0, -10.0, false},
        {"previous-peak-above-the-floor", -3.0, -40.0, -1.0, false},
        {"exactly-the-trigger-is-not-above-it", -3.0, -70.0, -20.0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DetectorState state;
        state.previousPeakDb = c.previousDb;
        Thresholds t;
        t.peakAlarmDb = c.alarmDb;
        std::vector<double> bands(kBandCount, -90.0);
        // One band stands out so that the tag's position can be told from a default of 0.
        bands[17] = -30.0;
        // The peak goes in as a linear value, so -20 dB is passed as 0.1 and turned back into
        // decibels inside.
        const UpdateFindings found = runDetections(state, t, std::pow(10.0, c.peakDb / 20.0), bands, "01:02:03");
        EXPECT_EQ(found.transient, c.fires);
        EXPECT_EQ(state.anomalyActive, c.fires);
        if (c.fires) {
            EXPECT_EQ(state.anomalyFrames, kTransientUpdates - 1) << "counted down in the update that set it";
            ASSERT_EQ(state.tags.size(), 1u);
            EXPECT_EQ(state.tags[0].band, 17) << "tagged at the loudest band";
            EXPECT_EQ(state.tags[0].label, "EVP TRANSIENT 01:02:03");
            EXPECT_DOUBLE_EQ(found.transientFromDb, c.previousDb);
        }
        // The peak is stored on every update, whether or not it fired, and becomes the level the
        // next update is compared with.
        EXPECT_NEAR(state.previousPeakDb, c.peakDb, 1e-9);
    }
}

TEST(AudioMonitorModel, TransientDisplayLastsNinetyUpdatesAndFiresOnceUntilQuietAgain) {
    DetectorState state;  // previous peak -96: a fresh widget
    const Thresholds t;
    const std::vector<double> bands(kBandCount, kSilenceDb);
    // 0.5 is about -6 dB, a jump from -96 that passes the trigger at -20.
    EXPECT_TRUE(runDetections(state, t, 0.5, bands, "t").transient);
    // Starts at 1 for the update that fired. The 200 that follow outlast the display, so the count
    // also proves that it goes out.
    int lit = 1;
    for (int k = 0; k < 200; ++k) {
        // The previous peak is now -6 dB, not below the floor, so a lasting loud sound cannot fire
        // again or extend the display.
        EXPECT_FALSE(runDetections(state, t, 0.5, bands, "t").transient) << "loud again, but not from quiet";
        if (state.anomalyActive) ++lit;
    }
    EXPECT_EQ(lit, kTransientUpdates) << "lit for 90 updates, counting the one that fired";
    // 0.0001 is -80 dB. One quiet update is enough to arm the detector again.
    runDetections(state, t, 0.0001, bands, "t");  // below the -60 dB floor
    EXPECT_TRUE(runDetections(state, t, 0.5, bands, "t").transient);
}

TEST(AudioMonitorModel, PeakHoldsSixtyUpdatesThenDecaysFivePercent) {
    DetectorState state;
    const Thresholds t;
    const std::vector<double> bands(kBandCount, kSilenceDb);
    runDetections(state, t, 0.8, bands, "t");
    // An equal peak restarts the hold. If it did not, the 59 silent updates below would reach the
    // decay one update early.
    runDetections(state, t, 0.8, bands, "t");
    EXPECT_DOUBLE_EQ(state.heldPeak, 0.8) << "a steady tone holds at its peak";
    for (int k = 0; k < kHoldUpdates - 1; ++k) runDetections(state, t, 0.0, bands, "t");
    EXPECT_DOUBLE_EQ(state.heldPeak, 0.8) << "held for 60 updates";
    // The 60th silent update is the first to decay. At five percent each time the held peak goes
    // from 0.8 to 0.76 and then 0.722.
    runDetections(state, t, 0.0, bands, "t");
    EXPECT_DOUBLE_EQ(state.heldPeak, 0.8 * kHoldDecay);
    runDetections(state, t, 0.0, bands, "t");
    EXPECT_DOUBLE_EQ(state.heldPeak, 0.8 * kHoldDecay * kHoldDecay);
    // A peak above the held one replaces it at once and restarts the hold.
    runDetections(state, t, 0.9, bands, "t");
    EXPECT_DOUBLE_EQ(state.heldPeak, 0.9);
    EXPECT_EQ(state.holdCounter, 0);
}

TEST(AudioMonitorModel, InfrasoundFlagFollowsEachUpdateAndTagsBandZero) {
    DetectorState state;
    const Thresholds t;
    const std::vector<double> bands(kBandCount, kSilenceDb);
    // The level is an input here: runDetections compares the value already in the state and does
    // not compute it. A peak of 0 keeps the transient detector from adding a tag of its own.
    state.infrasoundLevelDb = -22.0;
    EXPECT_TRUE(runDetections(state, t, 0.0, bands, "12:00:00").infrasound);
    EXPECT_TRUE(runDetections(state, t, 0.0, bands, "12:00:00").infrasound) << "reported on every update above";
    // Tags are rebuilt on each update, so two updates above the threshold leave one tag rather
    // than two, and the quiet update below leaves none.
    ASSERT_EQ(state.tags.size(), 1u);
    EXPECT_EQ(state.tags[0].band, 0);
    EXPECT_EQ(state.tags[0].label, "INFRASOUND 19Hz 12:00:00");
    state.infrasoundLevelDb = -30.0;
    EXPECT_FALSE(runDetections(state, t, 0.0, bands, "t").infrasound) << "the threshold itself is not above it";
    EXPECT_FALSE(state.infrasoundActive);
    EXPECT_TRUE(state.tags.empty());
}

TEST(AudioMonitorModel, GibWarningsComeOncePerWholeGib) {
    const uint64_t gib = uint64_t{1} << 30;
    // The second argument is the last GiB already warned about. The result is the new whole number
    // reached, or 0 when there is nothing to say, so 5 bytes past the first GiB do not warn twice.
    EXPECT_EQ(gibToWarn(gib - 1, 0), 0);
    EXPECT_EQ(gibToWarn(gib, 0), 1);
    EXPECT_EQ(gibToWarn(gib + 5, 1), 0);
    EXPECT_EQ(gibToWarn(2 * gib, 1), 2);
}

TEST(AudioMonitorModel, WaveformGeometry) {
    // Visible samples are 48000 / zoom, so 64x shows 750. The pan places them between the oldest
    // and the newest: 1 starts at 48000 - 750 = 47250 and 0 at 0. The step is visible / plot
    // width, 48000 / 400 = 120, and at least 1, which also covers a width of 0.
    const struct {
        const char* name;
        float zoom, pan;
        int plotWidth;
        size_t visible, start, step;
        int points;
    } kCases[] = {
        {"whole-second-466px", 1.0f, 1.0f, 400, 48000, 0, 120, 400},
        {"zoom-64-live-edge", 64.0f, 1.0f, 400, 750, 47250, 1, 400},
        {"zoom-64-oldest", 64.0f, 0.0f, 400, 750, 0, 1, 400},
        {"zero-zoom-is-treated-as-one", 0.0f, 1.0f, 400, 48000, 0, 120, 400},
        {"no-plot-width", 1.0f, 1.0f, 0, 48000, 0, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const WaveformLayout l = waveformLayout(48000, c.zoom, c.pan, c.plotWidth);
        EXPECT_EQ(l.visible, c.visible);
        EXPECT_EQ(l.start, c.start);
        EXPECT_EQ(l.step, c.step);
        EXPECT_EQ(l.points, c.points);
    }
    // Each column spans its bucket's extremes.
    std::vector<float> ring(48000, 0.0f);
    // Column j covers samples 120 j to 120 j + 119, so 120 and 121 share column 1 and 47999 is the
    // last sample of column 399.
    ring[120] = 0.8f;
    ring[121] = -0.2f;
    ring[47999] = 3.0f;
    const auto columns = waveformColumns(ring, waveformLayout(ring.size(), 1.0f, 1.0f, 400));
    ASSERT_EQ(columns.size(), 400u);
    EXPECT_FLOAT_EQ(columns[1].low, -0.2f);
    EXPECT_FLOAT_EQ(columns[1].high, 0.8f);
    EXPECT_FLOAT_EQ(columns[399].high, 1.0f) << "clamped to full scale";
    EXPECT_EQ(waveformLayout(1, 1.0f, 1.0f, 400).points, 0) << "one sample draws no line";
}

// Each column used to plot (largest + smallest) / 2 of its bucket, so a
// cycle shorter than a column cancelled: a 1 kHz tone at half scale drew a
// flat line at 0 and a 440 Hz tone about half its height. The columns now
// span the bucket, and the strokes joining them reach the tone's crest and
// trough within a pixel, whether a cycle is shorter or longer than a column.
TEST(AudioMonitorModel, WaveformSpansReachAToneOfAnyCycleLength) {
    // Half the waveform's height at the widget's minimum size (400 x 300):
    // one pixel is 1/67 of full scale.
    constexpr float kPixel = 1.0f / 67.0f;
    constexpr double kAmplitude = 0.5;
    // At 1x a column holds 120 samples: a 1 kHz cycle takes 48, a 440 Hz one 109 and a 50 Hz one
    // 960, or eight columns. At 16x 3000 samples are visible, the step is 7 and a 1 kHz cycle
    // spans about seven columns.
    const struct {
        const char* name;
        double hz;
        float zoom;
        bool cycleShorterThanAColumn;
    } kCases[] = {
        {"1kHz-cancelled-to-a-flat-line", 1000.0, 1.0f, true},
        {"440Hz-drew-half-its-height", 440.0, 1.0f, true},
        {"50Hz-cycle-spread-over-eight-columns", 50.0, 1.0f, false},
        {"1kHz-zoomed-in-until-a-cycle-spans-seven-columns", 1000.0, 16.0f, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> ring = tone(c.hz, kAmplitude, 48000.0, kRingSamples);
        const WaveformLayout layout = waveformLayout(ring.size(), c.zoom, 1.0f, 400);
        ASSERT_EQ(layout.points, 400);
        // Checks the table's own flag against the computed step, so a changed layout cannot
        // quietly turn a case into the other kind.
        EXPECT_EQ(layout.step < static_cast<size_t>(48000.0 / c.hz), !c.cycleShorterThanAColumn);
        const std::vector<WaveformColumn> columns = waveformColumns(ring, layout);
        // A column that holds a full cycle must show crest and trough. With longer cycles a column
        // sees only part of the wave, so those cases rely on the overall extremes below.
        if (c.cycleShorterThanAColumn) {
            for (size_t j = 0; j < columns.size(); ++j) {
                ASSERT_NEAR(columns[j].high, kAmplitude, kPixel) << "column " << j;
                ASSERT_NEAR(columns[j].low, -kAmplitude, kPixel) << "column " << j;
            }
        }
        // What is drawn: the strokes' extremes are the tone's, and no
        // neighbouring columns are left unjoined.
        const std::vector<WaveformStroke> strokes = waveformStrokes(columns);
        // Each limit starts at the opposite end of the scale, so the first stroke replaces it.
        float top = -1.0f, bottom = 1.0f;
        std::vector<int> joins(columns.size(), 0);
        for (const WaveformStroke& s : strokes) {
            top = std::max({top, s.v0, s.v1});
            bottom = std::min({bottom, s.v0, s.v1});
            // A join runs exactly one column to the right and is counted at its right end; strokes
            // within a column are passed over. Column numbers are small whole numbers, so
            // comparing floats exactly works.
            if (s.x1 == s.x0 + 1.0f) ++joins[static_cast<size_t>(s.x1)];
        }
        EXPECT_NEAR(top, kAmplitude, kPixel);
        EXPECT_NEAR(bottom, -kAmplitude, kPixel);
        // Starts at 1 because nothing joins column 0 from the left. Exactly one join rules out
        // both gaps and lines drawn twice.
        for (size_t j = 1; j < joins.size(); ++j) ASSERT_EQ(joins[j], 1) << "column " << j;
    }
}

TEST(AudioMonitorModel, ColumnsOfOneSampleDrawTheLineThroughTheSamples) {
    const std::vector<float> ring = {0.0f, 0.5f, 0.5f, -0.25f};
    const WaveformLayout layout = waveformLayout(ring.size(), 1.0f, 1.0f, 400);
    // Four samples across 400 pixels would give a step of 0; the minimum of 1 makes each sample
    // its own column.
    ASSERT_EQ(layout.step, 1u);
    const std::vector<WaveformStroke> strokes = waveformStrokes(waveformColumns(ring, layout));
    ASSERT_EQ(strokes.size(), 3u) << "joins only: a column of one value has no span";
    // The middle stroke is flat, between two equal samples, and must still be drawn or the line
    // would break.
    const float want[][4] = {{0, 0.0f, 1, 0.5f}, {1, 0.5f, 2, 0.5f}, {2, 0.5f, 3, -0.25f}};
    for (size_t k = 0; k < strokes.size(); ++k) {
        EXPECT_FLOAT_EQ(strokes[k].x0, want[k][0]);
        EXPECT_FLOAT_EQ(strokes[k].v0, want[k][1]);
        EXPECT_FLOAT_EQ(strokes[k].x1, want[k][2]);
        EXPECT_FLOAT_EQ(strokes[k].v1, want[k][3]);
    }
}

TEST(AudioMonitorModel, ZoomWheelAndDrag) {
    // 120 wheel units are one notch and multiply the zoom by 1.25. Two more give 1.25 cubed,
    // 1.953125, and three back return to 1.
    auto [zoom, pan] = wheelZoom(1.0f, 1.0f, 120);
    EXPECT_FLOAT_EQ(zoom, 1.25f);
    std::tie(zoom, pan) = wheelZoom(zoom, 0.3f, 240);
    EXPECT_NEAR(zoom, 1.953125f, 1e-5);
    EXPECT_FLOAT_EQ(pan, 0.3f) << "zooming in keeps the pan";
    std::tie(zoom, pan) = wheelZoom(zoom, 0.3f, -360);
    EXPECT_FLOAT_EQ(zoom, 1.0f);
    EXPECT_FLOAT_EQ(pan, 1.0f) << "back at 1x the view snaps to the live edge";
    // Ten notches in from 60 would go far past the limit, so the zoom stops at 64.
    EXPECT_FLOAT_EQ(wheelZoom(60.0f, 1.0f, 1200).first, 64.0f);
    // A widget 466 wide has a plot of 400, so dragging right by 400 lowers the pan by 1. Below,
    // 100 to the left adds 100 / 400 = 0.25. A width of 30 leaves no plot, so the divisor becomes
    // 1 and the result is held at 1.
    EXPECT_FLOAT_EQ(dragPan(1.0f, 100, 100 + 400, 466), 0.0f) << "a drag over the plot width goes to the oldest";
    EXPECT_FLOAT_EQ(dragPan(0.5f, 100, 0, 466), 0.75f);
    EXPECT_FLOAT_EQ(dragPan(0.0f, 100, 0, 30), 1.0f) << "a tiny widget still divides by one";

    const struct {
        const char* name;
        double stored;
        float want;
    } kZoom[] = {{"zero-from-an-imported-profile", 0.0, 1.0f},
                 {"negative", -5.0, 1.0f},
                 {"above-the-range", 500.0, 64.0f},
                 {"in-range", 8.0, 8.0f},
                 {"not-a-number", std::nan(""), 1.0f}};
    for (const auto& c : kZoom) {
        SCOPED_TRACE(c.name);
        // NaN needs its own care, since it compares false with both limits and could pass through
        // a plain range check.
        EXPECT_FLOAT_EQ(clampZoom(c.stored), c.want);
    }
}

TEST(AudioMonitorModel, RecLineTexts) {
    EXPECT_EQ(formatElapsed(3723), "01:02:03");
    EXPECT_EQ(formatElapsed(0), "00:00:00");
    // Sizes count in powers of 1024: 1536 MiB is 1.5 GiB and shows two decimals, while 1023 MiB
    // stays in MB with one.
    EXPECT_EQ(formatRecordedSize(uint64_t{1536} << 20), "1.50 GB");
    EXPECT_EQ(formatRecordedSize(uint64_t{1023} << 20), "1023.0 MB");
    EXPECT_EQ(formatRecordedSize(1572864), "1.5 MB");
}

TEST(AudioMonitorModel, PeakLabelsNeverCoverEachOther) {
    // Boxes come loudest first, and earlier ones keep their place. A box that overlaps moves up to
    // 2 pixels above the one in its way: 300 - 30 - 2 = 268, and the third, blocked there too,
    // goes to 268 - 30 - 2 = 236. Its x stays the same. With the limit at 280, 268 is too high and
    // the label becomes an empty rectangle.
    const QRect a(100, 300, 60, 30), nextBand(104, 302, 60, 30), apart(400, 300, 60, 30);
    const struct {
        const char* name;
        std::vector<QRect> wanted;
        int topLimitY;
        std::vector<QRect> want;
    } kCases[] = {
        {"apart-boxes-stay-where-asked", {a, apart}, 200, {a, apart}},
        {"adjacent-band-moves-above-the-louder", {a, nextBand}, 200, {a, QRect(104, 268, 60, 30)}},
        {"third-clears-both-louder-ones", {a, nextBand, QRect(98, 298, 60, 30)}, 100,
         {a, QRect(104, 268, 60, 30), QRect(98, 236, 60, 30)}},
        {"no-room-above-leaves-the-quieter-out", {a, nextBand}, 280, {a, QRect()}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<QRect> got = peakLabelBoxes(c.wanted, c.topLimitY);
        EXPECT_EQ(got, c.want);
        // A null QRect intersects nothing, so labels that were left out pass this check as well.
        for (size_t i = 0; i < got.size(); ++i)
            for (size_t j = i + 1; j < got.size(); ++j) EXPECT_FALSE(got[i].intersects(got[j])) << i << " and " << j;
    }
}
