// The waterfall's logic without OpenGL: frequency, band and age texts,
// colour range, plot geometry, history depth under concurrent producers and
// zoom thresholds.
#include "tovrin.graphics.waterfall.frame.h"
#include "tovrin.graphics.waterfall.model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::system_clock;
// A fixed instant, so tests that store rows do not depend on when they run. Only the concurrency
// test stamps its lines with the current time.
const Clock::time_point kFirstRowTime = Clock::time_point(std::chrono::seconds(1'700'000'000));

// A model holding one line over [startHz, stopHz].
struct ModelOver : WaterfallModel {
    // One line is enough to set the data span, and as the model is not zoomed yet, the view takes
    // the same span. The zoom tests start from this state with a factor of 1.
    ModelOver(double startHz, double stopHz) { addLine({-100.0, -90.0}, startHz, stopHz, kFirstRowTime); }
};

}  // namespace

// ---------------------------------------------------------------- texts

TEST(WaterfallText, FrequencyFormatting) {
    // The unit is chosen by thresholds, then the number is rounded to at most four decimals and
    // trailing zeros go. 1'000'000'049 Hz becomes 1.0000 and then "1G", without a bare point.
    // Negative values lie below the kilohertz threshold, so they stay in hertz whatever their
    // size.
    const struct {
        const char* name;
        double hz;
        const char* want;
    } kCases[] = {
        {"gigahertz-trailing-zeros-trimmed", 2'400'000'000.0, "2.4G"},
        {"megahertz-keeps-significant-decimals", 433'920'000.0, "433.92M"},
        {"whole-megahertz-drops-the-point", 100'000'000.0, "100M"},
        {"kilohertz", 1'500.0, "1.5k"},
        {"exactly-one-kilohertz", 1'000.0, "1k"},
        {"below-a-kilohertz-in-hertz", 500.0, "500 Hz"},
        {"zero", 0.0, "0 Hz"},
        {"negative-in-hertz", -2'500.0, "-2500 Hz"},
        {"four-decimals-rounded", 1'234'567.0, "1.2346M"},
        {"full-span-upper-edge", 6'000'000'000.0, "6G"},
        {"zero-after-rounding-trimmed", 1'000'000'049.0, "1G"},
    };
    for (const auto& c : kCases) EXPECT_EQ(formatWaterfallFrequency(c.hz), QString::fromUtf8(c.want)) << c.name;
}

TEST(WaterfallText, BandDescriptionPicksTheFirstMatchingEntry) {
    // Ranges overlap, so the order of the checks decides: 19 Hz also lies below 20 Hz, but the
    // narrower entry is tried first. 1 GHz falls between two specific entries and gets the general
    // UHF text. NaN fails each comparison and so reaches the last, catch-all text.
    const struct {
        const char* name;
        double hz;
        const char* firstLine;
    } kCases[] = {
        {"fear-frequency-before-infrasound", 19.0, "Band: Infrasound \"Fear Frequency\" (~19 Hz)"},
        {"fear-frequency-lower-edge-inclusive", 18.5, "Band: Infrasound \"Fear Frequency\" (~19 Hz)"},
        {"just-below-20-is-infrasound", 19.9, "Band: Sub-audible / Infrasound"},
        {"20-hz-is-vlf", 20.0, "Band: VLF (Very Low Frequency)"},
        {"lf", 100'000.0, "Band: LF (Low Frequency)"},
        {"mf", 1'000'000.0, "Band: MF (Medium Frequency)"},
        {"hf", 14'000'000.0, "Band: HF (High Frequency)"},
        {"vhf-takes-everything-below-300m", 299'999'999.0, "Band: VHF (Very High Frequency)"},
        {"ism-900-inclusive-edge", 950'000'000.0, "Band: UHF - 900 MHz ISM"},
        {"l-band-1.2", 1'200'000'000.0, "Band: L-Band - 1.2 GHz"},
        {"l-band-1.6", 1'600'000'000.0, "Band: L-Band - 1.6 GHz Skinwalker Signature"},
        {"ism-2.4", 2'450'000'000.0, "Band: S-Band - 2.4 GHz ISM"},
        {"gpr", 3'500'000'000.0, "Band: S-Band / GPR Frequencies"},
        {"c-band", 5'800'000'000.0, "Band: C-Band - 5 GHz ISM/UNII"},
        {"uhf-gap-between-tables", 1'000'000'000.0, "Band: UHF (Ultra High Frequency)"},
        {"exactly-3g-is-microwave", 3'000'000'000.0, "Band: SHF/Microwave (3G)"},
        {"above-c-band-is-microwave", 10'000'000'000.0, "Band: SHF/Microwave (10G)"},
        {"nan-matches-nothing", std::nan(""), "Band: SHF/Microwave (nan Hz)"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(describeWaterfallBand(c.hz).split(QLatin1Char('\n')).first(), QString::fromUtf8(c.firstLine))
            << c.name;

    // The catch-all text puts the formatted frequency in its first line and has three lines, while
    // the 900 MHz entry has four. Code that shows these texts cannot count on a fixed number of
    // lines.
    EXPECT_EQ(describeWaterfallBand(3'000'000'000.0),
              "Band: SHF/Microwave (3G)\nKnown signals: Radar, satellite, point-to-point links\n"
              "Skinwalker significance: Variable - check for anomalous patterns");
    EXPECT_EQ(describeWaterfallBand(900'000'000.0).split(QLatin1Char('\n')).size(), 4);
}

TEST(WaterfallText, AgeLabels) {
    // Rounding comes before the choice of form: 9'960 ms rounds to 10.0 and so reads "-10s", not
    // "-10.0s". The word "now" depends on the flag, not on the age, which is why a negative age
    // clamped to zero still reads "-0.0s".
    const struct {
        const char* name;
        std::chrono::milliseconds age;
        bool newest;
        const char* want;
    } kCases[] = {
        {"newest-row-is-now", 0ms, true, "now"},
        {"half-second-keeps-its-fraction", 500ms, false, "-0.5s"},
        {"tenths-under-ten-seconds", 1'260ms, false, "-1.3s"},
        {"ten-seconds-after-rounding", 9'960ms, false, "-10s"},
        {"whole-seconds", 25'000ms, false, "-25s"},
        {"rounds-to-nearest-second", 16'500ms, false, "-17s"},
        {"minute-and-seconds-zero-padded", 75'000ms, false, "-1:15"},
        {"exact-minutes", 120'000ms, false, "-2:00"},
        {"clock-stepped-back-counts-as-zero", -3'000ms, false, "-0.0s"},
    };
    for (const auto& c : kCases) EXPECT_EQ(waterfallAgeLabel(c.age, c.newest), QString::fromUtf8(c.want)) << c.name;
}

// ---------------------------------------------------------------- colours

TEST(WaterfallColor, LevelFractionClampsAndSurvivesBadRanges) {
    EXPECT_DOUBLE_EQ(levelFraction(-70, -120, -20), 0.5);
    EXPECT_DOUBLE_EQ(levelFraction(-200, -120, -20), 0.0);
    EXPECT_DOUBLE_EQ(levelFraction(10, -120, -20), 1.0);
    // NaN has to come through the clamp unchanged, as the cell builders rely on it to leave a cell
    // unpainted. Clamped to 0 it would show as the weakest signal.
    EXPECT_TRUE(std::isnan(levelFraction(std::nan(""), -120, -20)));
    // An empty or inverted range must not divide by zero.
    EXPECT_DOUBLE_EQ(levelFraction(-50, -50, -50), 1.0);
    // With no usable range the result is a step at the minimum: levels at or above it give 1,
    // lower ones 0. For the inverted range -20..-120 that puts -10 at 1 and -40 at 0.
    EXPECT_DOUBLE_EQ(levelFraction(-60, -50, -50), 0.0);
    EXPECT_DOUBLE_EQ(levelFraction(-10, -20, -120), 1.0);
    EXPECT_DOUBLE_EQ(levelFraction(-40, -20, -120), 0.0);
}

TEST(WaterfallColor, FewerThanTwoStopsGiveGrey) {
    // Interpolation needs two stops, so an empty gradient and a single red stop both give grey;
    // the red is ignored.
    for (const WaterfallGradient& g : {WaterfallGradient{}, WaterfallGradient{waterfallStop(0.0, 255, 0, 0)}}) {
        const WaterfallColor c = gradientColorAt(g, 0.3);
        EXPECT_FLOAT_EQ(c.red, 0.5f);
        EXPECT_FLOAT_EQ(c.green, 0.5f);
        EXPECT_FLOAT_EQ(c.blue, 0.5f);
        // Half of 255 is 127.5, and the bar form cuts it to 127 where the float form keeps 0.5.
        EXPECT_EQ(gradientBarColorAt(g, 0.3), QColor(127, 127, 127));
    }
}

TEST(WaterfallColor, NanPositionCountsAsBottom) {
    const WaterfallGradient g = airSpyGradient();
    // NaN compares false with every stop, so a plain search for the segment would find none. The
    // function must still return a defined colour, the first stop's.
    const WaterfallColor c = gradientColorAt(g, std::nan(""));
    EXPECT_FLOAT_EQ(c.red, g.front().red);
    EXPECT_FLOAT_EQ(c.blue, g.front().blue);
}

// ---------------------------------------------------------------- geometry

TEST(WaterfallGeometry, PixelAndFrequencyMapping) {
    const WaterfallSpan view{0.0, 1000.0};
    const WaterfallGeometry geo(400, 300);  // plot 72..328, 256 wide
    // QRect built from two corners includes both, so 327 and 267 are the last pixels inside a plot
    // whose far edges are 328 and 268.
    EXPECT_EQ(geo.plotRect(), QRect(QPoint(72, 8), QPoint(327, 267)));
    EXPECT_DOUBLE_EQ(geo.xOf(500.0, view), 200.0);
    // The exact place is 72 + 0.999 * 256 = 327.74, and cutting the fraction keeps it on the last
    // plot pixel. Rounding would give 328, which is outside.
    EXPECT_EQ(geo.pixelOf(999.0, view), 327);
    EXPECT_DOUBLE_EQ(geo.frequencyAt(200, view), 500.0);
    EXPECT_DOUBLE_EQ(geo.frequencyAt(10, view), 0.0) << "left margin clamps to the view start";
    EXPECT_DOUBLE_EQ(geo.frequencyAt(390, view), 1000.0);
    // A view without width would mean a division by zero, so it is handled apart, as is the plot 0
    // px wide on the next line.
    EXPECT_EQ(geo.pixelOf(500.0, WaterfallSpan{5.0, 5.0}), 72) << "empty view maps to the plot edge";
    EXPECT_DOUBLE_EQ(WaterfallGeometry(144, 300).frequencyAt(100, view), 0.0);

    // Mirrored: low frequencies on the right, and pointer mapping agrees.
    const WaterfallGeometry mirrored(400, 300, true);
    EXPECT_DOUBLE_EQ(mirrored.xOf(0.0, view), 328.0);
    // 250 Hz lies 64 px in from the right edge, at pixel 264, and maps back without loss. Both
    // directions must mirror alike, or the pointer would read the wrong side of the plot.
    EXPECT_DOUBLE_EQ(mirrored.frequencyAt(mirrored.pixelOf(250.0, view), view), 250.0);
    EXPECT_DOUBLE_EQ(mirrored.frequencyAt(72, view), 1000.0);
}

// ---------------------------------------------------------------- history

TEST(WaterfallHistory, DepthTrimsOldestAndEmptyLinesAreIgnored) {
    WaterfallModel model;
    // A line without bins is refused before the model changes, so neither the counter nor the
    // history moves.
    EXPECT_FALSE(model.addLine({}, 0, 100, kFirstRowTime));
    EXPECT_EQ(model.linesReceived(), 0);
    EXPECT_EQ(model.rowCount(), 0u);

    // The bin value is the line's number, which tells later which rows survived. With a depth of
    // 200 the 201st line pushes out number 0.
    for (int i = 0; i < 201; ++i) model.addLine({double(i)}, 0, 1000, kFirstRowTime + std::chrono::seconds(i));
    const WaterfallSnapshot snap = model.snapshot();
    ASSERT_EQ(snap.rows.size(), 200u);
    // The counter goes on past the depth, so it gives lines seen and not rows held.
    EXPECT_EQ(snap.linesReceived, 201);
    EXPECT_EQ(snap.rows.front()->bins[0], 200.0) << "newest first";
    EXPECT_EQ(snap.rows.back()->bins[0], 1.0) << "the first line was dropped";

    // A smaller depth trims at once, without waiting for the next line, and keeps the newest rows:
    // numbers 200 down to 191.
    model.setHistoryDepth(10);
    EXPECT_EQ(model.rowCount(), 10u);
    EXPECT_EQ(model.snapshot().rows.back()->bins[0], 191.0);
}

TEST(WaterfallHistory, ViewFollowsLinesOnlyWhileNotZoomed) {
    WaterfallModel model;
    model.addLine({1, 2}, 100e6, 200e6, kFirstRowTime);
    EXPECT_EQ(model.view(), (WaterfallSpan{100e6, 200e6}));
    ASSERT_TRUE(model.zoomIn().changed);
    model.addLine({1, 2}, 300e6, 500e6, kFirstRowTime);
    EXPECT_EQ(model.data(), (WaterfallSpan{300e6, 500e6}));
    // Zooming in halved 100 MHz about its centre to 125..175 MHz. The new line moves the data span
    // away completely, yet the view is neither clamped nor moved until the reset, which then takes
    // the latest data span.
    EXPECT_EQ(model.view(), (WaterfallSpan{125e6, 175e6})) << "zoomed view stays put";
    model.resetZoom();
    EXPECT_EQ(model.view(), (WaterfallSpan{300e6, 500e6}));
}

TEST(WaterfallHistory, ConcurrentProducersKeepDepthAndCountEveryLine) {
    constexpr int kProducers = 4;
    constexpr int kLinesEach = 2000;
    WaterfallModel model;
    std::atomic<bool> done{false};
    std::atomic<int> framesBuilt{0};
    // A painter stand-in: snapshots and builds quads while the producers run.
    std::thread painter([&] {
        // The quad buffer belongs to this thread and is reused from frame to frame. The snapshot
        // holds shared pointers, so rows that a producer trims meanwhile stay alive until the
        // frame is built.
        WaterfallQuads quads;
        const WaterfallGeometry geo(800, 300);
        while (!done.load()) {
            const WaterfallSnapshot snap = model.snapshot();
            buildWaterfallQuads(snap.rows, snap.view, geo, airSpyGradient(), -120, -20, quads);
            model.levelAt(500.0, -120.0);
            ++framesBuilt;
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&model, &framesBuilt, p] {
            // Start once the painter runs, so the two really overlap even on
            // a machine with few cores.
            while (framesBuilt.load() == 0) std::this_thread::yield();
            // Each producer fills its 450 bins with one value of its own, so a row with differing
            // ends would be a mix of two lines.
            const std::vector<double> bins(450, -100.0 + p);
            for (int i = 0; i < kLinesEach; ++i) model.addLine(bins, 0, 1000, Clock::now());
        });
    }
    for (auto& t : producers) t.join();
    // Set only after the producers are joined, so the painter runs for as long as they do. As they
    // wait for the first frame, at least one is built before this point.
    done = true;
    painter.join();

    const WaterfallSnapshot snap = model.snapshot();
    // 4 * 2000 = 8000 lines. A counter raised without locking could lose some of them.
    EXPECT_EQ(snap.linesReceived, kProducers * kLinesEach);
    ASSERT_EQ(snap.rows.size(), static_cast<size_t>(WaterfallModel::kDefaultHistoryDepth));
    for (const auto& row : snap.rows) {
        ASSERT_EQ(row->bins.size(), 450u);
        EXPECT_EQ(row->bins.front(), row->bins.back()) << "a row was torn";
    }
    EXPECT_GT(framesBuilt.load(), 0);
}

TEST(WaterfallHistory, LevelAtReadsTheNewestRow) {
    WaterfallModel model;
    EXPECT_DOUBLE_EQ(model.levelAt(500, -120), -120) << "no rows: the range minimum";
    model.addLine({-10, -20, -30, -40, -50}, 0, 1000, kFirstRowTime);
    EXPECT_DOUBLE_EQ(model.levelAt(0, -120), -10);
    // The fraction is scaled by the last index, 4, and not by the count of 5, which would give bin
    // 3 and -40.
    EXPECT_DOUBLE_EQ(model.levelAt(600, -120), -30) << "index trunc(0.6 * 4) = 2";
    EXPECT_DOUBLE_EQ(model.levelAt(5000, -120), -50) << "clamped to the last bin";
    model.addLine({-1}, 500, 500, kFirstRowTime);
    // Only the newest row is asked. The older one covers 500 Hz, but it does not fill in for a
    // newest row without a span.
    EXPECT_DOUBLE_EQ(model.levelAt(500, -120), -120) << "an empty span reads as no data";
}

// ---------------------------------------------------------------- zoom

TEST(WaterfallZoom, ThresholdsOfButtonsAndRanges) {
    {
        ModelOver m(0, 150);
        EXPECT_FALSE(m.zoomIn().changed) << "75 Hz would be under the 100 Hz floor";
        EXPECT_EQ(m.view(), (WaterfallSpan{0, 150}));
    }
    {
        ModelOver m(0, 200);
        // The view shrinks about its centre, 100 Hz, to half its width. The floor is inclusive, so
        // 100 Hz passes where 75 Hz above was refused outright.
        const auto change = m.zoomIn();
        EXPECT_TRUE(change.changed) << "exactly 100 Hz is allowed";
        EXPECT_EQ(change.view, (WaterfallSpan{50, 150}));
        EXPECT_DOUBLE_EQ(change.zoomFactor, 2.0);
    }
    {
        ModelOver m(0, 1000);
        EXPECT_FALSE(m.zoomToRange(100, 199).changed) << "99 Hz range";
        EXPECT_FALSE(m.zoomToRange(300, 300).changed) << "empty range";
        EXPECT_FALSE(m.zoomToRange(400, 300).changed) << "inverted range";
        EXPECT_TRUE(m.zoomToRange(100, 200).changed) << "100 Hz range";
        // The factor is data width over view width, 1000 / 100.
        EXPECT_DOUBLE_EQ(m.zoomFactor(), 10.0);
        // Ranges are clamped to the data and not to the current view, which is 100..200 here, so a
        // new selection may reach outside it.
        EXPECT_EQ(m.zoomToRange(-500, 300).view, (WaterfallSpan{0, 300})) << "clamped to the data";
        EXPECT_EQ(m.zoomToRange(2000, 3000).view, (WaterfallSpan{0, 1000})) << "wholly outside: full view";
        EXPECT_DOUBLE_EQ(m.zoomFactor(), 1.0);
    }
}

TEST(WaterfallZoom, NearlyFullSelectionIsNotAZoomUntilZoomOutSnaps) {
    ModelOver m(0, 1000);
    // 1000 / 996 is about 1.004, too little to count as zoomed. Following new lines is decided
    // separately: the view has already left the full span, so a new line does not pull it back.
    const auto change = m.zoomToRange(2, 998);
    EXPECT_GT(change.zoomFactor, 1.0);
    EXPECT_LT(change.zoomFactor, 1.01);
    EXPECT_FALSE(m.zoomed());
    m.addLine({1}, 0, 1000, kFirstRowTime);
    EXPECT_EQ(m.view(), (WaterfallSpan{2, 998})) << "the view no longer follows lines";
    const auto out = m.zoomOut();
    // Halving 1.004 goes below 1, so the model returns to the full span with a factor of exactly
    // 1.0, compared here without tolerance.
    EXPECT_EQ(out.zoomFactor, 1.0);
    EXPECT_EQ(out.view, (WaterfallSpan{0, 1000}));
}

TEST(WaterfallZoom, WheelSteps) {
    {
        ModelOver m(0, 6e9);
        const auto c = m.wheelZoom(3e9, true);
        EXPECT_EQ(c.view, (WaterfallSpan{1.5e9, 4.5e9})) << "halved about the pointer";
        EXPECT_DOUBLE_EQ(c.zoomFactor, 2.0);
    }
    {
        ModelOver m(0, 6e9);
        // The pointer is a sixth of the way along 6 GHz. In the new 3 GHz view a sixth is 0.5 GHz,
        // so the view starts at 1 - 0.5 = 0.5 GHz.
        EXPECT_EQ(m.wheelZoom(1e9, true).view, (WaterfallSpan{0.5e9, 3.5e9})) << "pointer frequency keeps its place";
        EXPECT_EQ(m.wheelZoom(0.6e9, false).view, (WaterfallSpan{0, 6e9})) << "doubling back to full snaps to 1.0";
        EXPECT_EQ(m.zoomFactor(), 1.0);
    }
    {
        ModelOver m(0, 6e9);
        m.zoomToRange(5e9, 6e9);
        // Doubling about 5.9 GHz gives 4.1..6.1 GHz. The view is shifted down by 0.1 GHz instead
        // of being cut, so its width stays 2 GHz.
        EXPECT_EQ(m.wheelZoom(5.9e9, false).view, (WaterfallSpan{4e9, 6e9})) << "kept inside the data";
    }
    {
        ModelOver m(0, 1000);
        m.zoomToRange(400, 550);
        // Half of 150 Hz is 75 Hz. The wheel stops at the floor of 100 Hz, unlike zoomIn, which
        // refuses the step and leaves the view as it was.
        EXPECT_DOUBLE_EQ(m.wheelZoom(475, true).view.width(), 100.0) << "never under 100 Hz";
    }
}

TEST(WaterfallZoom, OutResetAndPan) {
    ModelOver m(0, 1000);
    m.zoomToRange(400, 500);
    auto out = m.zoomOut();
    // Doubled about the centre, 450 Hz, which makes the view 200 Hz wide and the factor 1000 / 200
    // = 5.
    EXPECT_EQ(out.view, (WaterfallSpan{350, 550}));
    EXPECT_DOUBLE_EQ(out.zoomFactor, 5.0);
    EXPECT_EQ(m.panTo(-100).view, (WaterfallSpan{0, 200})) << "pan stops at the data start";
    EXPECT_EQ(m.panTo(900).view, (WaterfallSpan{800, 1000})) << "pan stops at the data end";
    // Panning slides the view without changing its width, even when it stops at an edge, so the
    // factor holds.
    EXPECT_DOUBLE_EQ(m.zoomFactor(), 5.0);
    EXPECT_EQ(m.resetZoom().view, (WaterfallSpan{0, 1000}));
    EXPECT_EQ(m.zoomFactor(), 1.0);
}

