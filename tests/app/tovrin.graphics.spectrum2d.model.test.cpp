// Plain rules of the 2-D spectrum plot: span rules, max hold and mean, the
// rebuild throttle, grid steps, median and peaks, nearest peak, signal bands,
// frequency text and the zoom arithmetic.
#include "tovrin.graphics.spectrum2d.model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kGHz = 1e9;
constexpr double kMHz = 1e6;

}  // namespace

// ---------------------------------------------------------------- span rules

TEST(SpectrumSpans, SweepSpanRules) {
    // Each case may apply the prior sweep, then sets a zoom, then applies the sweep under test.
    // The reset rule is strict: an end must move by more than 1 MHz, so a move of exactly 1 MHz
    // keeps the zoom, and either end alone is enough to reset.
    struct Case {
        const char* name;
        bool priorSweep;       // a 100 kHz..350 MHz sweep came before
        SpectrumSpan zoom;     // view set between the sweeps ({0,0}: none)
        SpectrumSpan sweep;
        bool wantReset;
    };
    const SpectrumSpan prior{100e3, 350 * kMHz};
    const Case cases[] = {
        {"first-sweep-replaces-initial-0-6GHz-view", false, {}, prior, true},
        {"first-sweep-resets-zoom-even-on-same-span", false, {1 * kGHz, 2 * kGHz}, {0, 6 * kGHz}, true},
        {"jitter-under-1MHz-keeps-zoom", true, {100 * kMHz, 120 * kMHz}, {100e3 + 0.4 * kMHz, 350 * kMHz - 0.9 * kMHz}, false},
        {"move-of-exactly-1MHz-keeps-zoom", true, {100 * kMHz, 120 * kMHz}, {1.1 * kMHz, 351 * kMHz}, false},
        {"stop-moved-over-1MHz-resets", true, {100 * kMHz, 120 * kMHz}, {100e3, 352 * kMHz}, true},
        {"start-moved-2MHz-resets-with-same-stop", true, {100 * kMHz, 120 * kMHz}, {2.1 * kMHz, 350 * kMHz}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpectrumSpans spans;
        // A first sweep always resets the view, whatever its span, so this call must report true
        // as well.
        if (c.priorSweep) EXPECT_TRUE(spans.applySweep(prior.startHz, prior.stopHz));
        // A case without a zoom has a zero-width span and leaves the view as it stands.
        if (c.zoom.widthHz() > 0) spans.view = c.zoom;
        const SpectrumSpan before = spans.view;
        EXPECT_EQ(spans.applySweep(c.sweep.startHz, c.sweep.stopHz), c.wantReset);
        // The data span follows each sweep even when the view is kept, so jitter in the sweep is
        // still recorded.
        EXPECT_EQ(spans.data.startHz, c.sweep.startHz);
        EXPECT_EQ(spans.data.stopHz, c.sweep.stopHz);
        const SpectrumSpan want = c.wantReset ? c.sweep : before;
        EXPECT_EQ(spans.view.startHz, want.startHz);
        EXPECT_EQ(spans.view.stopHz, want.stopHz);
    }
}

// A 6 GHz analyser sweep must not undo a zoom on every sweep just because the
// view ends above 5 GHz.
TEST(SpectrumSpans, ZoomAboveFiveGigahertzSurvivesRepeatedSweeps) {
    SpectrumSpans spans;
    spans.applySweep(0, 6 * kGHz);
    // The zoom is set after the first sweep because that sweep resets the view.
    spans.view = {5.7 * kGHz, 5.9 * kGHz};
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(spans.applySweep(0, 6 * kGHz));
    EXPECT_EQ(spans.view.startHz, 5.7 * kGHz);
    EXPECT_EQ(spans.view.stopHz, 5.9 * kGHz);
}

// ---------------------------------------------------------------- traces

TEST(SpectrumTraces, MaxHoldKeepsElementwiseMaximumAndRestartsOnLengthChange) {
    SpectrumTraces t;
    t.ingest({-90, -80}, true, false);
    t.ingest({-85, -95}, true, false);
    // Each bin keeps its own maximum: -85 comes from the second sweep and -80 from the first.
    EXPECT_EQ(t.maxHold(), (std::vector<double>{-85, -80}));
    EXPECT_TRUE(t.average().empty());

    // Three bins cannot be matched with the two held so far, so the hold starts over from this
    // sweep alone.
    t.ingest({-70, -71, -72}, true, false);
    EXPECT_EQ(t.maxHold(), (std::vector<double>{-70, -71, -72}));
    EXPECT_EQ(t.live(), (std::vector<double>{-70, -71, -72}));

    t.clearMaxHold();
    // These levels are below the old hold of -70 to -72, so they show up only if the clear really
    // dropped it.
    t.ingest({-99, -99, -99}, true, false);
    EXPECT_EQ(t.maxHold(), (std::vector<double>{-99, -99, -99}));
}

TEST(SpectrumTraces, AverageIsArithmeticMeanAndRestarts) {
    SpectrumTraces t;
    for (double v : {-90.0, -80.0, -70.0}) t.ingest({v}, false, true);
    ASSERT_EQ(t.average().size(), 1u);
    EXPECT_DOUBLE_EQ(t.average()[0], -80.0);
    EXPECT_EQ(t.averageCount(), 3);

    // Switched off and on: the mean starts again at the next sweep.
    t.clearAverage();
    EXPECT_EQ(t.averageCount(), 0);
    t.ingest({-50.0}, false, true);
    EXPECT_DOUBLE_EQ(t.average()[0], -50.0);
    EXPECT_EQ(t.averageCount(), 1);

    // Another length restarts it too.
    t.ingest({-60.0, -61.0}, false, true);
    EXPECT_EQ(t.average(), (std::vector<double>{-60.0, -61.0}));
    EXPECT_EQ(t.averageCount(), 1);
}

TEST(SpectrumTraces, NaNBinsNeverPoisonHoldOrMean) {
    SpectrumTraces t;
    t.ingest({-90, kNaN, -70}, true, true);
    t.ingest({kNaN, -60, -80}, true, true);
    t.ingest({-80, -80, kNaN}, true, true);
    // In the second bin the very first level is NaN, so a hold that starts from it must still give
    // way to the finite -60 that follows.
    EXPECT_EQ(t.maxHold(), (std::vector<double>{-80, -60, -70}));
    ASSERT_EQ(t.average().size(), 3u);
    // Each bin is the mean of its own finite samples.
    EXPECT_DOUBLE_EQ(t.average()[0], -85.0);
    EXPECT_DOUBLE_EQ(t.average()[1], -70.0);
    EXPECT_DOUBLE_EQ(t.average()[2], -75.0);
    // The count is of sweeps taken in, not of finite samples: each bin here averaged only two
    // levels, yet the count is 3.
    EXPECT_EQ(t.averageCount(), 3);
    // The live trace keeps the gap of the newest sweep, while hold and mean bridge it.
    EXPECT_TRUE(std::isnan(t.live()[2]));
}

// ---------------------------------------------------------------- throttle

namespace {

// Time stands still until a test moves it. The returned function holds a pointer to this object,
// so the clock has to be declared before the throttle that uses it and must stay in place.
struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    RebuildThrottle::Clock clock() {
        return [this] { return now; };
    }
};

}  // namespace

TEST(RebuildThrottle, OneDataRebuildPer101MsWithTrailingRebuild) {
    using A = RebuildThrottle::Action;
    FakeClock clock;
    RebuildThrottle throttle(clock.clock());

    // The first entry draws nothing yet but books a trailing rebuild two
    // windows past the end of its window.
    auto d = throttle.onData();
    EXPECT_EQ(d.action, A::Schedule);
    // The window is 101 ms, and two more windows on top make 303 ms. The long wait gives the next
    // sweep the chance to do the rebuild itself.
    EXPECT_EQ(d.delay, 303ms);

    clock.now += 100ms;
    // The trailing rebuild is already booked, so a second sweep in the window asks for nothing
    // more.
    EXPECT_EQ(throttle.onData().action, A::Nothing) << "100 ms is inside the window";
    EXPECT_TRUE(throttle.trailingPending());

    clock.now += 1ms;
    EXPECT_EQ(throttle.onData().action, A::Rebuild) << "101 ms opens the window";
    // A rebuild on a sweep also cancels the booked trailing one, which would only draw the same
    // data again.
    EXPECT_FALSE(throttle.trailingPending());

    // A burst inside the next window asks once for the trailing rebuild.
    clock.now += 30ms;
    d = throttle.onData();
    EXPECT_EQ(d.action, A::Schedule);
    // The last rebuild was at 101 ms, so the trailing one is due at 404 ms. It is now 131 ms,
    // which leaves 273.
    EXPECT_EQ(d.delay, 273ms);
    clock.now += 10ms;
    EXPECT_EQ(throttle.onData().action, A::Nothing);

    // A timer that fires early is told to wait for the rest.
    clock.now += 262ms;
    d = throttle.onTimer();
    EXPECT_EQ(d.action, A::Schedule);
    // The clock reads 403 ms and the rebuild is due at 404, so the rest to wait is 1 ms.
    EXPECT_EQ(d.delay, 1ms);
    clock.now += 1ms;
    EXPECT_EQ(throttle.onTimer().action, A::Rebuild);
    EXPECT_EQ(throttle.onTimer().action, A::Nothing) << "one trailing rebuild, not two";

    // The trailing rebuild moved the window: 100 ms later is still inside.
    clock.now += 100ms;
    // The window now runs from 404 to 505 ms and the clock reads 504. Nothing was pending any
    // more, so this sweep books a new trailing rebuild.
    EXPECT_EQ(throttle.onData().action, A::Schedule);
}

// Sweeps that keep coming every 100 ms, just inside the window: each
// rebuild comes with a sweep (every other one), never from the timer
// between them, so the plot changes in the frames the other displays draw.
TEST(RebuildThrottle, ASteadyStreamRebuildsWithItsSweepsAndTheTimerOnlyAfterItStops) {
    using A = RebuildThrottle::Action;
    FakeClock clock;
    RebuildThrottle throttle(clock.clock());
    // These two variables play the part of the real timer: it is armed by a Schedule answer with
    // its delay and disarmed by a Rebuild.
    auto timerDue = clock.now;
    bool armed = false;
    int rebuilds = 0;
    for (int sweep = 0; sweep < 20; ++sweep) {
        if (sweep > 0) clock.now += 100ms;
        // This is checked before the sweep is handed over, because a real timer due by now would
        // have fired first. The sweep at 300 ms books 503 ms, and the one at 400 ms rebuilds
        // before that.
        EXPECT_FALSE(armed && clock.now >= timerDue) << "the trailing timer fired between sweeps " << sweep;
        const auto d = throttle.onData();
        if (d.action == A::Rebuild) ++rebuilds, armed = false;
        if (d.action == A::Schedule) armed = true, timerDue = clock.now + d.delay;
    }
    // Sweeps 2, 4 and so on up to 18 each rebuild, which makes nine. Sweep 19 falls inside the
    // window that sweep 18 opened and is left to the timer.
    EXPECT_EQ(rebuilds, 9) << "every other sweep, from the third";
    ASSERT_TRUE(armed) << "the last sweep waits for its rebuild";
    clock.now = timerDue;
    EXPECT_EQ(throttle.onTimer().action, A::Rebuild) << "the stream stopped: the newest sweep is drawn";
}

// ---------------------------------------------------------------- grid

TEST(SpectrumGrid, AmplitudeSteps) {
    // The upper bounds belong to the finer step: exactly 15 dB still gets 2 dB lines and exactly
    // 30 dB still gets 5 dB lines.
    const struct { const char* name; double range; double step; } cases[] = {
        {"range-15-uses-2dB", 15.0, 2.0},
        {"range-30-uses-5dB", 30.0, 5.0},
        {"range-30.5-uses-10dB", 30.5, 10.0},
        {"range-100-uses-10dB", 100.0, 10.0},
    };
    for (const auto& c : cases) EXPECT_EQ(amplitudeGridStepDb(c.range), c.step) << c.name;
}

// A tenth of the span is compared with the power of ten below it, and the ratio picks 1, 2, 5 or
// 10. For 250 MHz the tenth is 25 MHz, the ratio 2.5 and the step 20 MHz. For 800 MHz the ratio is
// 8, which goes up to 100 MHz.
TEST(SpectrumGrid, FrequencyStepsFollowOneTwoFive) {
    const struct { const char* name; double span; double step; } cases[] = {
        {"1GHz-ratio-1-gives-100M", 1 * kGHz, 100 * kMHz},
        {"250MHz-ratio-2.5-gives-20M", 250 * kMHz, 20 * kMHz},
        {"600MHz-ratio-6-gives-50M", 600 * kMHz, 50 * kMHz},
        {"800MHz-ratio-8-gives-100M", 800 * kMHz, 100 * kMHz},
        {"6GHz-gives-500M", 6 * kGHz, 500 * kMHz},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(frequencyGridStepHz(c.span), c.step) << c.name;
}

TEST(SpectrumGrid, MultiplesIncludeBothEndsWithoutDrift) {
    // Both 0 and 1 GHz are multiples of the step, so ten intervals give eleven lines.
    EXPECT_EQ(gridMultiples(0, 1 * kGHz, 100 * kMHz).size(), 11u);
    const auto lines = gridMultiples(433.05 * kMHz, 434.79 * kMHz, 0.2 * kMHz);
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(lines.front(), 433.05 * kMHz);
    EXPECT_LE(lines.back(), 434.79 * kMHz);
    // The lines run from 433.2 to 434.6 MHz in steps of 0.2. Rounding errors that pile up while
    // stepping could lose or add a line at the ends.
    EXPECT_EQ(lines.size(), 8u);
    // A step of zero gives no lines, where a plain loop over multiples would never end.
    EXPECT_TRUE(gridMultiples(0, 1, 0).empty());
}

// ---------------------------------------------------------------- median and peaks

TEST(SpectrumPeaks, MedianSkipsNaNAndTakesUpperMiddle) {
    // With an even count the upper of the two middle levels is taken, not their mean: -80 here,
    // rather than -85. The result is therefore always a level that was measured.
    EXPECT_EQ(medianLevelDbm({-100, -90, -80, -70}), -80.0);
    EXPECT_EQ(medianLevelDbm({kNaN, -100, kNaN, -90, -80}), -90.0);
    // Without a finite level there is no median at all, so callers have to check before they use
    // it.
    EXPECT_FALSE(medianLevelDbm({kNaN, kNaN}).has_value());
    EXPECT_FALSE(medianLevelDbm({}).has_value());
}

TEST(SpectrumPeaks, PeakRules) {
    const SpectrumSpan data{0, 999e6};  // bin i at i MHz
    std::vector<double> flat(1000, -100.0);
    // The caller works out the threshold, so the search itself does not compute the median of the
    // trace.
    const double threshold = -100.0 + kPeakAboveMedianDb;

    auto one = flat;
    one[500] = -60;
    auto peaks = findPeakLabels(one, data, data, threshold);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].index, 500u);
    EXPECT_DOUBLE_EQ(peaks[0].freqHz, 500e6);
    EXPECT_EQ(peaks[0].dbm, -60.0);

    auto shoulder = flat;
    shoulder[300] = -60;
    shoulder[301] = -62.5;  // bin 300 is only 2.5 dB above this neighbour
    EXPECT_TRUE(findPeakLabels(shoulder, data, data, threshold).empty());

    auto low = flat;
    low[200] = -95;  // prominent but not 6 dB above the median
    EXPECT_TRUE(findPeakLabels(low, data, data, threshold).empty());

    auto edge = flat;
    edge[0] = -40;
    edge[999] = -40;  // edge bins are never peaks
    EXPECT_TRUE(findPeakLabels(edge, data, data, threshold).empty());

    auto many = flat;
    // Twenty spikes stand 40 bins apart, from bin 10 at -80 dBm up to bin 770 at -61 dBm, so they
    // grow stronger with frequency.
    for (int k = 0; k < 20; ++k) many[10 + 40 * k] = -80 + k;
    peaks = findPeakLabels(many, data, data, threshold);
    // The cap keeps the fifteen strongest, ordered by level: -61 comes first and -75 last, while
    // the five weakest, at the lowest frequencies, are dropped.
    ASSERT_EQ(peaks.size(), 15u);
    EXPECT_EQ(peaks.front().dbm, -61.0);
    EXPECT_EQ(peaks.back().dbm, -75.0);

    // Peaks outside the view are skipped.
    peaks = findPeakLabels(many, data, {0, 100e6}, threshold);
    EXPECT_EQ(peaks.size(), 3u);  // bins 10, 50, 90

    auto withNaN = one;
    // A missing neighbour gives no proof that bin 500 stands out, so the peak that was found above
    // is no longer reported.
    withNaN[499] = kNaN;
    EXPECT_TRUE(findPeakLabels(withNaN, data, data, threshold).empty());
}

// The search takes the highest level within a half-window around the bin nearest the asked
// frequency. The half-window is a fiftieth of the bins but at least 5, so 1001 bins give 20. When
// the spike is at bin 521 it is out of reach, the window is flat and the centre bin is returned.
TEST(SpectrumPeaks, NearestPeakWindow) {
    const SpectrumSpan data{0, 1000e6};  // 1001 bins: bin i at i MHz
    struct Case {
        const char* name;
        size_t bins;
        std::vector<std::pair<size_t, double>> levels;  // on a -100 dBm floor
        double atHz;
        bool found;
        double wantHz;
        double wantDbm;
    };
    const Case cases[] = {
        {"1000-bins-half-window-20-reaches", 1001, {{520, -50}}, 500e6, true, 520e6, -50},
        {"1000-bins-half-window-20-stops", 1001, {{521, -50}}, 500e6, true, 500e6, -100},
        {"centre-wins-ties", 1001, {{495, -70}, {500, -70}}, 500e6, true, 500e6, -70},
        {"lowest-index-wins-other-ties", 1001, {{490, -70}, {505, -70}}, 500e6, true, 490e6, -70},
        {"below-span-clamps-to-first-bin", 1001, {{3, -40}}, -5e9, true, 3e6, -40},
        {"nan-frequency-clamps-to-first-bin", 1001, {{3, -40}}, std::nan(""), true, 3e6, -40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> trace(c.bins, -100.0);
        for (auto [i, v] : c.levels) trace[i] = v;
        // Both outputs start at -1, a value no case expects, so an output that was not written is
        // noticed.
        double f = -1, l = -1;
        ASSERT_EQ(findNearestPeak(trace, data, c.atHz, f, l), c.found);
        EXPECT_DOUBLE_EQ(f, c.wantHz);
        EXPECT_EQ(l, c.wantDbm);
    }

    // 101 bins: a half-window of 5 bins (101 / 50 is only 2).
    const SpectrumSpan small{0, 100e6};
    std::vector<double> trace(101, -100.0);
    trace[55] = -50;
    double f = -1, l = -1;
    ASSERT_TRUE(findNearestPeak(trace, small, 50e6, f, l));
    EXPECT_EQ(l, -50);
    // The spike moves from bin 55, the last one within reach of bin 50, to bin 56, the first one
    // outside.
    trace[55] = -100;
    trace[56] = -50;
    ASSERT_TRUE(findNearestPeak(trace, small, 50e6, f, l));
    EXPECT_EQ(l, -100);

    // Nothing to find: outputs untouched.
    f = l = 7;
    EXPECT_FALSE(findNearestPeak({}, data, 1e6, f, l));
    // A span of zero width cannot map a frequency to a bin, so the search fails even though there
    // are levels.
    EXPECT_FALSE(findNearestPeak({-1, -2}, {5, 5}, 1e6, f, l));
    EXPECT_FALSE(findNearestPeak(std::vector<double>(10, kNaN), data, 1e6, f, l));
    EXPECT_EQ(f, 7);
    EXPECT_EQ(l, 7);

    // A NaN centre bin does not hide a real peak beside it.
    std::vector<double> gap(101, -100.0);
    gap[50] = kNaN;
    // Bin 52 lies within the half-window of 5 around bin 50, so the finite -60 is found although
    // the search starts on a gap.
    gap[52] = -60;
    ASSERT_TRUE(findNearestPeak(gap, small, 50e6, f, l));
    EXPECT_EQ(l, -60);
}

// ---------------------------------------------------------------- bands and text

TEST(SpectrumBands, IdentifySignalTable) {
    // Bands overlap and the order of the table decides, so moving a row can change a name.
    // Distances are strict: 929.9 MHz is 19.9 MHz from 910 and matches it, while 930 MHz is
    // exactly 20 away and goes on to the 915 row. Values that match no row, NaN included, give an
    // empty text.
    const struct { const char* name; double f; const char* want; } cases[] = {
        {"wifi-channel-6-is-spy-camera-row", 2.437e9, "Spy Camera / WiFi 2.4 GHz"},
        {"wifi-row-only-above-2.48GHz", 2.481e9, "WiFi 2.4 GHz / Bluetooth"},
        {"433MHz-is-uhf-microphone", 433.92e6, "Spy Microphone UHF Band"},
        {"schumann-is-infrasound", 7.83, "Infrasound Range"},
        {"19Hz-is-fear-frequency", 19.0, "Infrasound \"Fear Frequency\" (~19 Hz)"},
        {"3GHz-is-unknown", 3e9, ""},
        {"gps-l1-falls-to-row-2-not-1", 1.57542e9, "GPS L1 (near Skinwalker zone)"},
        {"1.6GHz-range-first", 1.6e9, "Skinwalker Ranch 1.6 GHz Anomaly Zone"},
        {"iridium-just-above-1.62GHz", 1.6205e9, "Iridium Satellite Band"},
        {"910-within-strict-20MHz", 929.9e6, "Spy Camera / ISM 900 MHz"},
        {"930MHz-is-not-within-20-so-ism-915", 930e6, "ISM 915 MHz (LoRa / US IoT)"},
        {"941MHz-outside-26MHz-of-915-is-gpr-high", 941e6, "GPR High Frequency (High Resolution)"},
        {"868MHz-lora-eu", 868.5e6, "ISM 868 MHz (LoRa / EU IoT)"},
        {"5.8GHz-spy-camera-before-wifi5", 5.75e9, "Spy Camera 5.8 GHz"},
        {"5.2GHz-wifi5", 5.2e9, "WiFi 5 GHz"},
        {"6.5GHz-wifi6e", 6.5e9, "WiFi 6E"},
        {"fm-broadcast-gpr-low-inclusive-100M", 100e6, "GPR Low Frequency (Deep Penetration)"},
        {"vhf-microphone-before-gpr-mid", 150e6, "Spy Microphone VHF Band"},
        {"40kHz-ultrasonic", 40e3, "Ultrasonic Range"},
        {"negative-is-unknown", -5.0, ""},
        {"nan-is-unknown", std::nan(""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(identifySignal(c.f), QString::fromUtf8(c.want)) << c.name;
}

TEST(SpectrumText, FormatFrequency) {
    // Trailing zeros are dropped but up to four decimals are kept, so 999999900 Hz reads as
    // 999.9999M and is not rounded up to 1G. Below 1 kHz, negative values included, the number is
    // whole and the unit is spelled out.
    const struct { double hz; const char* want; } cases[] = {
        {2.4e9, "2.4G"}, {1e9, "1G"}, {999999900, "999.9999M"}, {915e6, "915M"}, {433.92e6, "433.92M"},
        {1500, "1.5k"}, {500, "500 Hz"}, {12.4, "12 Hz"}, {-5, "-5 Hz"}, {100e6, "100M"}, {1000, "1k"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFrequency(c.hz), QString::fromUtf8(c.want)) << c.hz;
}

// ---------------------------------------------------------------- zoom arithmetic

TEST(SpectrumZoom, DragSelectsOnlyMoreThanOneKilohertz) {
    // The width must be strictly above 1000 Hz, so a small slip of the mouse during a click does
    // not zoom. The direction of the drag does not matter, as the ends are put in order.
    const struct { const char* name; double from, to; bool selects; } cases[] = {
        {"exactly-1000Hz-is-a-click", 100e6, 100e6 + 1000, false},
        {"1000.5Hz-selects", 100e6, 100e6 + 1000.5, true},
        {"reversed-drag-selects-low-to-high", 100e6 + 5000, 100e6, true},
        {"no-move", 5e6, 5e6, false},
    };
    for (const auto& c : cases) {
        const auto sel = dragSelection(c.from, c.to);
        EXPECT_EQ(sel.has_value(), c.selects) << c.name;
        if (sel) EXPECT_LT(sel->startHz, sel->stopHz) << c.name;
    }
}

TEST(SpectrumZoom, CtrlWheelKeepsAmplitudeRangeBetween10And200dB) {
    auto [lo, hi] = zoomLevelsAround(-80, -68, -74, 0.8);  // 12 dB -> 9.6 -> 10
    EXPECT_DOUBLE_EQ(hi - lo, 10.0);
    EXPECT_DOUBLE_EQ((lo + hi) / 2, -74.0);
    // The anchor is the middle of the range, so even after the clamp to 200 dB both ends move by
    // the same 15 dB.
    std::tie(lo, hi) = zoomLevelsAround(-180, -10, -95, 1.25);  // 170 -> 212.5 -> 200
    EXPECT_DOUBLE_EQ(hi - lo, 200.0);
    // The level under the pointer stays where it is: with the anchor on the bottom edge, only the
    // top moves as 100 dB shrinks to 80.
    std::tie(lo, hi) = zoomLevelsAround(-120, -20, -120, 0.8);  // anchored at the bottom
    EXPECT_DOUBLE_EQ(lo, -120.0);
    EXPECT_DOUBLE_EQ(hi, -40.0);
    // The anchor's place within a range of zero width cannot be found by dividing by that width,
    // so this case also guards against a NaN axis.
    std::tie(lo, hi) = zoomLevelsAround(-50, -50, -50, 1.25);  // collapsed axis recovers
    EXPECT_DOUBLE_EQ(hi - lo, 10.0);
}

TEST(SpectrumZoom, WheelNeverLeavesTheDataSpanNorGoesBelowOneKilohertz) {
    const SpectrumSpan data{100e6, 200e6};
    SpectrumSpan view = data;
    // Zooming out from the full span has nowhere to go, so both ends must equal the data's ends
    // exactly, even with the anchor off centre.
    for (int i = 0; i < 5; ++i) view = zoomViewAround(view, data, 120e6, 1.25);
    EXPECT_EQ(view.startHz, data.startHz);
    EXPECT_EQ(view.stopHz, data.stopHz);
    // Some 52 steps of 0.8 take 100 MHz down to 1 kHz. The rest push against the floor, where the
    // width must stay put.
    for (int i = 0; i < 200; ++i) view = zoomViewAround(view, data, 150e6, 0.8);
    EXPECT_NEAR(view.widthHz(), 1000.0, 1e-3);

    // Half of 1500 Hz is 750, less than the smallest view, so 1000 Hz is asked for instead. About
    // the centre at 750 Hz past 100 MHz, that runs from 250 to 1250.
    const auto in = zoomViewAboutCentre({100e6, 100e6 + 1500}, data, std::max(1500 / 2.0, kMinViewSpanHz));
    EXPECT_DOUBLE_EQ(in.startHz, 100e6 + 250);
    EXPECT_DOUBLE_EQ(in.stopHz, 100e6 + 1250);
}

// Text width and margin are in pixels and the edge is in scene units, so the 104 px are divided by
// the scale: 208 units at half scale and 52 at double. A scale of zero is read as 1, which avoids
// dividing by it.
TEST(SpectrumPeaks, RightAlignedTextEndsShortOfTheEdgeAtAnyScale) {
    const struct {
        const char* name;
        double pixelsPerUnit;
        double want;
    } kCases[] = {
        {"unscaled-view", 1.0, 1180.0 - 104.0},
        {"half-width-view-needs-twice-the-scene-room", 0.5, 1180.0 - 208.0},
        {"stretched-view", 2.0, 1180.0 - 52.0},
        {"no-scale-yet-reads-as-unscaled", 0.0, 1180.0 - 104.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const double x = rightAlignedTextX(1180.0, 100.0, 4.0, c.pixelsPerUnit);
        EXPECT_DOUBLE_EQ(x, c.want);
        // The same rule seen from the screen: start, text and margin together end exactly on the
        // edge in pixels.
        if (c.pixelsPerUnit > 0.0) EXPECT_DOUBLE_EQ(x * c.pixelsPerUnit + 100.0 + 4.0, 1180.0 * c.pixelsPerUnit);
    }
}

// The read-out keeps its pixel size while the scene is squeezed: whether it
// fits right of the cross is a question of pixels, not scene units.
TEST(SpectrumPeaks, HoverReadoutFlipsBesideTheCrossByItsWidthInPixels) {
    constexpr double kRight = 1180.0;
    constexpr double kTop = 20.0;
    const struct {
        const char* name;
        // The cross is given in scene units and the text width in pixels, with sx and sy the
        // pixels per scene unit along each axis.
        double crossX, crossY, widthPx, sx, sy;
        bool onTheLeft, below;
    } kCases[] = {
        {"room-on-the-right-at-full-scale", 900.0, 300.0, 200.0, 1.0, 1.0, false, false},
        {"squeezed-view-has-no-room-where-scene-units-would", 900.0, 300.0, 200.0, 0.6, 0.6, true, false},
        {"stretched-view-has-room-where-scene-units-would-not", 1000.0, 300.0, 200.0, 2.0, 1.0, false, false},
        {"cross-under-the-plot-top-puts-it-below", 500.0, 30.0, 150.0, 1.0, 1.0, false, true},
        {"squeezed-height-puts-it-below-sooner", 500.0, 45.0, 150.0, 1.0, 0.5, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const SceneTextPlace at = cursorReadoutPlace(c.crossX, c.crossY, c.widthPx, kRight, kTop, c.sx, c.sy);
        // At a scale of 0.6 the cross is at 540 px and the edge at 708 px, so 200 px of text do
        // not fit and it goes to the left. In scene units 900 + 200 would wrongly seem to fit
        // below 1180.
        EXPECT_EQ(at.x < c.crossX, c.onTheLeft);
        EXPECT_EQ(at.y > c.crossY, c.below);
        // In view pixels the text ends inside the plot's right edge, clear of the cross.
        const double leftPx = at.x * c.sx;
        const double rightPx = leftPx + c.widthPx;
        EXPECT_LE(rightPx, kRight * c.sx + 1e-9);
        // The text keeps at least 8 px from the cross on whichever side it lands. The tiny
        // tolerance only absorbs rounding in the scaling.
        EXPECT_TRUE(rightPx <= c.crossX * c.sx - 8.0 + 1e-9 || leftPx >= c.crossX * c.sx + 8.0 - 1e-9);
        EXPECT_GE(at.y, kTop);
    }
}

// A view too narrow for the level labels beside the plot gets room added on
// the left, just enough: the labels never run into the plot.
TEST(SpectrumPeaks, LevelLabelsGetTheRoomTheyNeedLeftOfThePlot) {
    // Added room widens the scene and so shrinks the scale, which means the missing pixels cannot
    // simply be added. At 700 px the margin is about 41 px where 60 are needed, and the answer is
    // about 36 units: 106 * 700 / 1236 is 60.
    constexpr double kScene = 1200.0;
    constexpr double kPlotLeft = 70.0;
    const struct {
        const char* name;
        double viewPx, labelPx;
        bool added;
    } kCases[] = {
        {"wide-view-has-room", 1400.0, 60.0, false},
        {"squeezed-view-needs-room", 700.0, 60.0, true},
        {"small-laptop-view-with-wide-type", 500.0, 75.0, true},
        {"view-narrower-than-a-label-adds-nothing", 50.0, 60.0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const double extra = levelLabelRoomScene(kScene, kPlotLeft, c.viewPx, c.labelPx);
        EXPECT_EQ(extra > 0.0, c.added);
        // In a view no wider than the label no amount of room is enough, so only the zero result
        // is checked there.
        if (c.viewPx > c.labelPx) {
            const double marginPx = (kPlotLeft + extra) * c.viewPx / (kScene + extra);
            EXPECT_GE(marginPx, c.labelPx - 1e-9);
            if (c.added) EXPECT_NEAR(marginPx, c.labelPx, 1e-9);  // no more than needed
        }
    }
}

// ---------------------------------------------------------------- peak label places

namespace {

// A comb of `count` equal spikes `spacingPx` apart on a floor at `floorY`,
// their tips at `tipY`, as drawn in view pixels: the trace and the tips'
// diamond boxes.
struct CombPicture {
    // Here y grows downwards, so a tip has a smaller y than the floor.
    QPolygonF trace;
    std::vector<QRectF> tips;
};
CombPicture combPicture(int count, double firstX, double spacingPx, double tipY, double floorY) {
    CombPicture comb;
    comb.trace << QPointF(firstX - spacingPx / 2, floorY);
    for (int k = 0; k < count; ++k) {
        const double x = firstX + k * spacingPx;
        // Each spike is only 2 px wide at its foot, so the space between two spikes is nearly all
        // floor.
        comb.trace << QPointF(x - 1, floorY) << QPointF(x, tipY) << QPointF(x + 1, floorY);
        comb.tips.emplace_back(x - 4, tipY - 4, 8, 8);
    }
    comb.trace << QPointF(firstX + count * spacingPx, floorY);
    return comb;
}

// Only one box is grown, so the gap counts once. Boxes exactly the gap apart merely touch, which
// QRectF does not count as intersecting.
bool boxesMeetWithin(const QRectF& a, const QRectF& b, double gap) {
    return a.adjusted(-gap, -gap, gap, gap).intersects(b);
}

}  // namespace

TEST(SpectrumPeakPlaces, TheSkylineTellsWhereATracePassesUnderOrThroughABox) {
    TraceSkyline skyline(0, 200);
    // A single spike reaches up to y 40 at x 100 from a floor at y 150. A box that ends at y 30
    // above it is clear, one that ends at y 39 is too close, and to the left of it a right edge at
    // 96 is clear while 98 is not.
    skyline.add(QPolygonF{QPointF(0, 150), QPointF(99, 150), QPointF(100, 40), QPointF(101, 150), QPointF(199, 150)});
    const struct {
        const char* name;
        QRectF box;
        bool clear;
    } kCases[] = {
        {"above-the-spike's-tip", {80, 10, 40, 20}, true},
        {"through-the-spike", {80, 30, 40, 20}, false},
        {"within-the-gap-above-the-tip", {80, 18, 40, 21}, false},
        {"beside-the-spike-over-the-floor", {110, 100, 40, 20}, true},
        {"touching-the-floor", {110, 130, 40, 19}, false},
        {"just-left-of-the-spike", {60, 60, 36, 20}, true},
        {"left-of-the-spike-within-the-gap", {60, 60, 38, 20}, false},
    };
    for (const auto& c : kCases) EXPECT_EQ(skyline.clearOf(c.box, kPlotTextGapPx), c.clear) << c.name;
}

// Twenty equal peaks: the labels give way to each other, to the other texts
// and to every peak's tip; a label with no free place is left out rather
// than laid over another, and the next peak gets its turn.
TEST(SpectrumPeakPlaces, ACombsLabelsStayApartOffTheTracesAndOffTheTakenTexts) {
    // A label is 52 px wide and the peaks stand 50 px or less apart, so neighbours can never share
    // a row. They need a second row, or some of them go without.
    const QSizeF label(52, 24);
    const struct {
        const char* name;
        double spacingPx, tipY, floorY;
        QRectF plot;
        std::vector<QRectF> taken;
        double heldY;  // a held trace level across the plot above the tips (0: none)
        size_t wantShownAtLeast, wantShownAtMost;
        bool wantPlates;
    } kCases[] = {
        {"room-above-for-two-rows", 50, 130, 480, {60, 20, 1020, 540}, {}, 0, 15, 15, false},
        {"the-read-out-takes-the-middle", 50, 130, 480, {60, 20, 1020, 540}, {{400, 60, 200, 20}}, 0, 10, 15, false},
        {"one-row-of-room-only", 50, 60, 200, {60, 20, 1020, 200}, {}, 0, 8, 11, false},
        {"a-held-trace-above-everything-puts-labels-on-plates", 50, 130, 480, {60, 20, 1020, 540}, {}, 22, 10, 15, true},
        {"close-peaks-of-a-narrow-view", 25, 130, 480, {60, 20, 520, 540}, {}, 0, 10, 15, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const CombPicture comb = combPicture(20, c.plot.left() + 20, c.spacingPx, c.tipY, c.floorY);
        // The held line below ends on the column at left plus width, which a count of just the
        // width would not cover, so the skyline gets two more columns.
        TraceSkyline skyline(int(c.plot.left()), int(c.plot.width()) + 2);
        skyline.add(comb.trace);
        // At y 22 the held level runs 2 px below the plot's top, so no label fits above it and
        // each one has to be laid over a trace on a plate.
        if (c.heldY > 0) skyline.add(QPolygonF{QPointF(c.plot.left(), c.heldY), QPointF(c.plot.right(), c.heldY)});
        // The placing adds its labels to this list, so it works on a copy and the case's own boxes
        // stay as they were for the checks below.
        std::vector<QRectF> taken = c.taken;
        const std::vector<QSizeF> sizes(comb.tips.size(), label);
        const auto placed = placePeakLabels(comb.tips, sizes, c.plot, skyline, taken, kMaxPeakLabels);
        // There is one result for each tip, in the same order, including peaks left without a
        // label. The loop relies on this for its indices.
        ASSERT_EQ(placed.size(), comb.tips.size());
        size_t shown = 0;
        bool plated = false;
        for (size_t i = 0; i < placed.size(); ++i) {
            if (!placed[i].shown) continue;
            ++shown;
            plated = plated || placed[i].plated;
            const QRectF& box = placed[i].box;
            EXPECT_TRUE(c.plot.contains(box)) << i;
            for (size_t j = i + 1; j < placed.size(); ++j)
                if (placed[j].shown) EXPECT_FALSE(boxesMeetWithin(box, placed[j].box, kPlotTextGapPx)) << i << " " << j;
            for (const QRectF& other : c.taken) EXPECT_FALSE(boxesMeetWithin(box, other, kPlotTextGapPx)) << i;
            // The box is held against the tips of all peaks, also those that got no label and the
            // one it belongs to.
            for (const QRectF& tip : comb.tips) EXPECT_FALSE(boxesMeetWithin(box, tip, kPlotTextGapPx)) << i;
            // A plate excuses a label only from crossing a trace. Other labels, taken texts and
            // tips have to be avoided with or without one.
            if (!placed[i].plated) EXPECT_TRUE(skyline.clearOf(box, kPlotTextGapPx)) << i;
        }
        EXPECT_GE(shown, c.wantShownAtLeast);
        EXPECT_LE(shown, c.wantShownAtMost);
        EXPECT_EQ(plated, c.wantPlates);
        // The list must have grown by exactly the labels shown, so that whatever is placed next
        // avoids them and no space is held for those left out.
        EXPECT_EQ(taken.size(), c.taken.size() + shown) << "the placed labels are taken";
    }
}
