// What one waterfall frame draws: time-grid labels from capture times, the
// quads and the cell textures with their colour cache.
#include "tovrin.graphics.waterfall.frame.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

#include <cmath>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::system_clock;
// Fixed rather than read from the clock, so capture times are the same on every run. The expected
// labels depend on the differences between rows, not on this instant.
const Clock::time_point kEpoch = Clock::time_point(std::chrono::seconds(1'700'000'000));

// Rows newest first, `spacing` apart, as the history hands them out.
std::vector<WaterfallRowPtr> rowsEvery(size_t count, std::chrono::milliseconds spacing) {
    // A single bin over 0..1000 Hz makes a row that paints one cell across the view {0, 1000}. The
    // quad count in such a test then equals the number of rows drawn.
    std::vector<WaterfallRowPtr> rows;
    for (size_t i = 0; i < count; ++i) {
        auto row = std::make_shared<WaterfallRow>();
        row->bins = {-100.0};
        row->startHz = 0;
        row->stopHz = 1000;
        // Row i is i spacings older than row 0, so with 150 rows a second apart the last was
        // captured 149 s before kEpoch. The order matters: index 0 is drawn as the newest row, at
        // the bottom of the plot.
        row->capturedAt = kEpoch - spacing * static_cast<int>(i);
        rows.push_back(row);
    }
    return rows;
}

std::vector<QString> labelsOf(const std::vector<WaterfallTimeTick>& ticks) {
    std::vector<QString> out;
    for (const auto& t : ticks) out.push_back(t.label);
    return out;
}

}  // namespace

// Ages come from capture times, not from the row count. In the 500 ms case 200 rows span 100 s, a
// sixth of that is 16.67 s, and rounding each multiple by itself gives -17s, -33s and -50s. Adding
// up a rounded step would give -34s and -51s instead.
TEST(WaterfallText, TimeGridLabelsFollowCaptureTimes) {
    // One row a second: the labels read as seconds.
    const WaterfallGeometry geo(800, 440);
    // The plot is 400 px high and is cut into six steps. The 150 rows count as 150 s, 25 s a step.
    // The top label reads -2:30 although the oldest capture is 149 s old, because the oldest row
    // takes up an interval of its own.
    const auto ticks = waterfallTimeTicks(rowsEvery(150, 1000ms), geo);
    EXPECT_EQ(labelsOf(ticks),
              (std::vector<QString>{"now", "-25s", "-50s", "-1:15", "-1:40", "-2:05", "-2:30"}));
    ASSERT_EQ(ticks.size(), 7u);
    EXPECT_EQ(ticks.front().y, 408);
    EXPECT_EQ(ticks.back().y, 8);

    // A tinySA delivers a row every 500 ms: 200 rows span 100 s, not 200 s.
    EXPECT_EQ(labelsOf(waterfallTimeTicks(rowsEvery(200, 500ms), geo)),
              (std::vector<QString>{"now", "-17s", "-33s", "-50s", "-1:07", "-1:23", "-1:40"}));

    // More rows than plot pixels: the labels describe the rows drawn.
    const WaterfallGeometry small(800, 140);  // 100 pixel rows, two grid steps
    // One pixel per row leaves room for 100 of the 500 rows, so the top edge is 100 s back.
    // Counting the whole history would label it -8:20.
    EXPECT_EQ(labelsOf(waterfallTimeTicks(rowsEvery(500, 1000ms), small)),
              (std::vector<QString>{"now", "-50s", "-1:40"}));

    // One capture gives no interval between rows, so there is nothing to derive an age from.
    EXPECT_TRUE(waterfallTimeTicks(rowsEvery(1, 1000ms), geo).empty()) << "a single row has no time grid";
    EXPECT_EQ(waterfallTimeTicks(rowsEvery(5, 1000ms), WaterfallGeometry(800, 70)).size(), 1u)
        << "a plot under 40 pixels has only the bottom line";
}

// ---------------------------------------------------------------- quads

TEST(WaterfallQuadsTest, OneRowFillsThePlotAndBinsClipToTheView) {
    auto rows = rowsEvery(1, 1000ms);
    // A changed copy takes the place of the shared row, so the row that rowsEvery made is not
    // altered behind another holder's back.
    auto row = std::make_shared<WaterfallRow>(*rows[0]);
    row->bins = {-120, -70, -20, -70};
    rows[0] = row;
    WaterfallQuads quads;
    const WaterfallGeometry geo(400, 240);  // plot 72..328 x 8..208
    buildWaterfallQuads(rows, {0, 1000}, geo, airSpyGradient(), -120, -20, quads);
    // Four bins of 250 Hz over 256 px are 64 px each. A quad is eight floats, x and y of its
    // corners, clockwise from the top left.
    ASSERT_EQ(quads.quadCount(), 4u);
    // First quad: x 72..136, whole plot height.
    EXPECT_EQ(std::vector<float>(quads.vertices.begin(), quads.vertices.begin() + 8),
              (std::vector<float>{72, 8, 136, 8, 136, 208, 72, 208}));
    EXPECT_EQ(quads.colors[0], 10);   // -120 dBm: the gradient's first stop
    // A quad takes twelve colour values, three channels for four corners, so this is the red of
    // the third quad. Its level is the top of the range.
    EXPECT_EQ(quads.colors[12 * 2 + 0], 255) << "-20 dBm: white";

    // Zoomed onto 300..600 Hz: bins 1 and 2, the first cut at the plot edge.
    buildWaterfallQuads(rows, {300, 600}, geo, airSpyGradient(), -120, -20, quads);
    // Bins 250..500 and 500..750 overlap the view. The first starts left of it and is cut to x 72;
    // its right edge, 500 Hz, lies 200/300 along the 256 px, at about 242.67. The drop from four
    // quads to two also shows that a build replaces what the buffer held.
    ASSERT_EQ(quads.quadCount(), 2u);
    EXPECT_FLOAT_EQ(quads.vertices[0], 72.0f);
    EXPECT_NEAR(quads.vertices[2], 72 + 200.0 / 300.0 * 256.0, 1e-3);

    // Mirrored: the lowest bin is on the right.
    buildWaterfallQuads(rows, {0, 1000}, WaterfallGeometry(400, 240, true), airSpyGradient(), -120, -20, quads);
    // The bin's 64 px now end at the right edge, 328. The smaller x still comes first, so
    // mirroring does not turn the corner order round.
    EXPECT_FLOAT_EQ(quads.vertices[0], 264.0f);
    EXPECT_FLOAT_EQ(quads.vertices[2], 328.0f);
}

TEST(WaterfallQuadsTest, MoreRowsThanPixelsDrawOnlyTheNewestOnePixelEach) {
    WaterfallQuads quads;
    const WaterfallGeometry geo(400, 140);  // 100 pixel rows
    buildWaterfallQuads(rowsEvery(150, 1000ms), {0, 1000}, geo, airSpyGradient(), -120, -20, quads);
    ASSERT_EQ(quads.quadCount(), 100u);
    // Quads come newest row first. Row k covers y 107-k to 108-k, so row 99 starts at 8, the top
    // of the plot, and rows 100 to 149 get no quad.
    EXPECT_FLOAT_EQ(quads.vertices[1], 107.0f) << "newest row: top";
    EXPECT_FLOAT_EQ(quads.vertices[5], 108.0f) << "newest row: bottom";
    EXPECT_FLOAT_EQ(quads.vertices[99 * 8 + 1], 8.0f) << "the hundredth row reaches the top";
}

TEST(WaterfallQuadsTest, RowsAndBinsThatPaintNothing) {
    auto make = [](std::vector<double> bins, double start, double stop) {
        auto row = std::make_shared<WaterfallRow>();
        row->bins = std::move(bins);
        row->startHz = start;
        row->stopHz = stop;
        return WaterfallRowPtr(row);
    };
    WaterfallQuads quads;
    const WaterfallGeometry geo(400, 240);
    buildWaterfallQuads({make({-50, std::nan(""), -50}, 0, 300)}, {0, 300}, geo, airSpyGradient(), -120, -20, quads);
    EXPECT_EQ(quads.quadCount(), 2u) << "a NaN level draws no cell";
    buildWaterfallQuads({make({-50}, 500, 500)}, {0, 1000}, geo, airSpyGradient(), -120, -20, quads);
    EXPECT_EQ(quads.quadCount(), 0u) << "empty span";
    buildWaterfallQuads({make({-50, -50}, 2000, 3000)}, {0, 1000}, geo, airSpyGradient(), -120, -20, quads);
    EXPECT_EQ(quads.quadCount(), 0u) << "outside the view";
    // The side margins take 72 px each, so a width of 144 leaves a plot 0 px wide.
    buildWaterfallQuads({make({-50}, 0, 1000)}, {0, 1000}, WaterfallGeometry(144, 240), airSpyGradient(), -120, -20,
                        quads);
    EXPECT_EQ(quads.quadCount(), 0u) << "too narrow to draw";
}

// ---------------------------------------------------------------- band images

namespace {

WaterfallRowPtr rowOf(std::vector<double> bins, double startHz, double stopHz) {
    auto row = std::make_shared<WaterfallRow>();
    row->bins = std::move(bins);
    row->startHz = startHz;
    row->stopHz = stopHz;
    return row;
}

// Packs a colour with red in the lowest byte and full alpha in the highest. The table's first stop
// (10, 20, 130) becomes 0xff82140a. Rounding, not truncating, brings a channel stored as n/255
// back to n.
uint32_t texel(const WaterfallColor& c) {
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(v * 255.0f)); };
    return byte(c.red) | byte(c.green) << 8 | byte(c.blue) << 16 | 0xffu << 24;
}

}  // namespace

TEST(WaterfallBandImages, SameCellsAsTheQuads) {
    const std::vector<WaterfallRowPtr> rows{rowOf({-120, std::nan(""), -20, -70}, 0, 1000)};
    const WaterfallGeometry geo(400, 240);
    WaterfallColorCache colors;
    colors.setLook(airSpyGradient(), -120, -20);
    std::vector<WaterfallBandImage> images;
    // The 4096 is the widest texture the builder may make. This row needs four texels, one for
    // each bin, and one texel of height, which is stretched over the whole plot.
    buildWaterfallBandImages(rows, {0, 1000}, geo, colors, 4096, images);
    ASSERT_EQ(images.size(), 1u);
    const WaterfallBandImage& image = images[0];
    EXPECT_EQ(image.widthTexels, 4);
    EXPECT_EQ(image.heightTexels, 1);
    EXPECT_FLOAT_EQ(image.left, 72);
    EXPECT_FLOAT_EQ(image.right, 328);
    EXPECT_FLOAT_EQ(image.top, 8);
    EXPECT_FLOAT_EQ(image.bottom, 208);
    EXPECT_FLOAT_EQ(image.uLeft, 0);
    EXPECT_FLOAT_EQ(image.uRight, 1);
    EXPECT_EQ(image.texels[0], texel(gradientColorAt(airSpyGradient(), 0.0)));
    // The NaN bin keeps its texel, since the bins after it would otherwise shift. Zero alpha gives
    // the same result as the quad that is left out.
    EXPECT_EQ(image.texels[1] >> 24, 0u) << "NaN cell is transparent";
    EXPECT_EQ(image.texels[2], 0xffffffffu);

    // Zoomed and mirrored: the texture range follows the view.
    buildWaterfallBandImages(rows, {300, 600}, geo, colors, 4096, images);
    ASSERT_EQ(images.size(), 1u);
    // Zooming does not cut the texture as it cuts quads: the image still holds the full row, and
    // 300..600 of 1000 Hz selects its part from 0.3 to 0.6.
    EXPECT_FLOAT_EQ(images[0].uLeft, 0.3f);
    EXPECT_FLOAT_EQ(images[0].uRight, 0.6f);
    buildWaterfallBandImages(rows, {0, 1000}, WaterfallGeometry(400, 240, true), colors, 4096, images);
    // Swapped ends flip the picture: the left edge samples the last texel, the highest frequency.
    EXPECT_FLOAT_EQ(images[0].uLeft, 1.0f);
    EXPECT_FLOAT_EQ(images[0].uRight, 0.0f);

    // Rows wider than a texture are left to the quads.
    buildWaterfallBandImages(rows, {0, 1000}, geo, colors, 3, images);
    EXPECT_TRUE(images.empty());
    WaterfallQuads quads;
    buildWaterfallQuads(rows, {0, 1000}, geo, airSpyGradient(), -120, -20, quads, 3);
    // The same limit of 3 goes to both builders, so the four-bin row that gets no image is drawn
    // here. Its NaN bin leaves three quads.
    EXPECT_EQ(quads.quadCount(), 3u);
}

TEST(WaterfallBandImages, LikeRowsShareABlockOldestOnTop) {
    // Newest first: two rows over 0..1000, one over 0..2000, one more over 0..1000.
    const std::vector<WaterfallRowPtr> rows{rowOf({-20, -20}, 0, 1000), rowOf({-120, -120}, 0, 1000),
                                            rowOf({-70}, 0, 2000), rowOf({-20, -20}, 0, 1000),
                                            rowOf({}, 0, 1000)};
    WaterfallColorCache colors;
    colors.setLook(airSpyGradient(), -120, -20);
    std::vector<WaterfallBandImage> images;
    buildWaterfallBandImages(rows, {0, 1000}, WaterfallGeometry(400, 240), colors, 4096, images);
    // Five rows share 200 px, 40 px each. Neighbours with the same span and bin count form one
    // image, so the fourth row cannot join the first two across the wider one. The empty row makes
    // no image but still takes its 40 px.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].heightTexels, 2);
    EXPECT_FLOAT_EQ(images[0].top, 208 - 2 * 40);
    // Texture rows run from the top down while the history runs newest first, so the builder has
    // to turn the order round within a block.
    EXPECT_EQ(images[0].texels[0], texel(gradientColorAt(airSpyGradient(), 0.0))) << "older row on top";
    EXPECT_FLOAT_EQ(images[1].right, 328) << "the wider row is cut at the plot edge";
    // The view covers half of the row's 2000 Hz, so half of the texture is shown.
    EXPECT_FLOAT_EQ(images[1].uRight, 0.5f);
    EXPECT_FLOAT_EQ(images[2].bottom, 208 - 3 * 40);
}

TEST(WaterfallBandImages, ColourCacheFollowsTheLookAndTheRows) {
    auto a = rowOf({-70}, 0, 1000);
    auto b = rowOf({-70}, 0, 1000);
    WaterfallColorCache colors;
    colors.setLook(airSpyGradient(), -120, -20);
    // Taken by value, because the cached texels are dropped when the look changes below.
    const uint32_t mid = colors.texelsOf(a)[0];
    colors.texelsOf(b);
    // Entries belong to row objects, not to their contents: a and b hold equal levels and still
    // count as two.
    EXPECT_EQ(colors.size(), 2u);
    colors.setLook(airSpyGradient(), -120, -20);
    EXPECT_EQ(colors.size(), 2u) << "the same look keeps the colours";
    colors.retainOnly({b});
    EXPECT_EQ(colors.size(), 1u);
    colors.setLook(airSpyGradient(), -70, -20);
    EXPECT_EQ(colors.size(), 0u) << "a new range recolours";
    // Level -70 was the middle of -120..-20 and is now the bottom of -70..-20, so it moves from
    // fraction 0.5 to 0.
    EXPECT_NE(colors.texelsOf(b)[0], mid);
}

namespace {

// The frequency a grid label names, in Hz: "433.95M", "1.002G", "500 Hz".
double labelledHz(const QString& label) {
    if (label.endsWith(QLatin1String(" Hz"))) return label.chopped(3).toDouble();
    // An unknown suffix gives a scale of 0, so such a label fails the comparison for a line that
    // is not at 0 Hz.
    const double scale = label.endsWith('G') ? 1e9 : label.endsWith('M') ? 1e6 : label.endsWith('k') ? 1e3 : 0.0;
    return scale * label.chopped(1).toDouble();
}

// Whether `stepHz` is 1, 2 or 5 times a power of ten.
bool roundStep(double stepHz) {
    // The small addition keeps a step a hair under a power of ten, such as 999.9999999, in the
    // right decade; without it the mantissa would come out near 10 and be refused. A step of 2.5e6
    // gives 2.5 and fails. A negative step fails too, so ticks must ascend in frequency.
    const double mantissa = stepHz / std::pow(10.0, std::floor(std::log10(stepHz) + 1e-9));
    return std::abs(mantissa - 1.0) < 1e-6 || std::abs(mantissa - 2.0) < 1e-6 || std::abs(mantissa - 5.0) < 1e-6;
}

}  // namespace

// Grid labels read "432.8571M" and "137.2286M" where the lines divided the
// view into equal parts. Over views from 100 Hz to 6 GHz wide, starting on
// round and odd frequencies, at plot widths from 100 to 2000 px, mirrored
// too: every line stands on a multiple of one 1-2-5 step, its label names
// it exactly, the lines are at least 80 px apart, and the labels stay
// inside the plot, a space apart.
TEST(WaterfallFrame, FrequencyGridLinesStandOnRoundFrequencies) {
    const QFontMetrics metrics(QFont(QStringLiteral("Monospace"), 9));
    const int space = metrics.horizontalAdvance(QLatin1Char(' '));
    const double kStarts[] = {0.0, 88e6, 137.1e6, 432.8e6, 433.9123e6, 2.4e9, 5.7e9};
    const double kSpans[] = {100.0, 1e3, 12.5e3, 200e3, 1e6, 7e6, 30e6, 100e6, 350e6, 1e9, 6e9};
    int views = 0, lines = 0;
    for (const double start : kStarts)
        for (const double span : kSpans)
            for (int width = 244; width <= 2144; width += 37)
                for (const bool mirrored : {false, true}) {
                    const WaterfallSpan view{start, start + span};
                    const WaterfallGeometry geo(width, 400, mirrored);
                    const auto ticks = waterfallFrequencyTicks(view, geo, metrics);
                    const std::string where = "view " + std::to_string(start) + " + " + std::to_string(span) +
                                              " Hz at " + std::to_string(width) + " px" + (mirrored ? " mirrored" : "");
                    ++views;
                    // Narrower plots may have fewer lines, since the spacing between lines and
                    // labels comes first.
                    if (geo.plotWidth() >= 400) EXPECT_GE(ticks.size(), 2u) << where;
                    for (size_t i = 0; i < ticks.size(); ++i) {
                        const auto& t = ticks[i];
                        ++lines;
                        EXPECT_GE(t.hz, start - 1e-6 * span) << where;
                        EXPECT_LE(t.hz, start + span + 1e-6 * span) << where;
                        // The tolerance shrinks with the view: for 100 Hz at 5.7 GHz it is 0.0001
                        // Hz. Four decimals of a gigahertz, 100 kHz, would not do, so labels need
                        // digits to suit the step.
                        EXPECT_NEAR(labelledHz(t.label), t.hz, 1e-6 * span) << where << ": \"" << t.label.toStdString() << "\"";
                        EXPECT_GE(t.labelLeft, geo.plotLeft()) << where;
                        EXPECT_LE(t.labelLeft + metrics.horizontalAdvance(t.label), geo.plotRight()) << where;
                        if (i == 0) continue;
                        const double step = t.hz - ticks[i - 1].hz;
                        EXPECT_TRUE(roundStep(step)) << where << ": a step of " << step << " Hz";
                        // std::remainder measures to the nearest multiple, so a line a hair below
                        // one gives a value near 0, where fmod would give nearly a whole step.
                        EXPECT_NEAR(std::remainder(t.hz, step), 0.0, 1e-6 * step) << where << ": " << t.hz << " Hz";
                        // One pixel less than the 80 px spacing, as slack for rounding. The
                        // absolute value is needed because x falls as frequency rises in a
                        // mirrored plot.
                        EXPECT_GE(std::abs(t.x - ticks[i - 1].x), 79) << where;
                        // Puts the two labels in screen order, whichever way the plot runs, so the
                        // gap is measured from the left one's end to the right one's start.
                        const auto& [a, b] = t.labelLeft > ticks[i - 1].labelLeft ? std::pair(ticks[i - 1], t) : std::pair(t, ticks[i - 1]);
                        EXPECT_GE(b.labelLeft - (a.labelLeft + metrics.horizontalAdvance(a.label)), space)
                            << where << ": \"" << a.label.toStdString() << "\" and \"" << b.label.toStdString() << "\"";
                    }
                    // Stops at the first view that fails, rather than repeating the messages over
                    // thousands of others.
                    if (HasFailure()) return;
                }
    // Guards against the loop passing because hardly any lines were made, as its checks run only
    // on ticks that exist.
    EXPECT_GT(lines, 2 * views);
    // The views the issue saw.
    const auto seen = waterfallFrequencyTicks({0.0, 6e9}, WaterfallGeometry(900, 400), metrics);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().label, "0 Hz");
    // The plot is 756 px wide, so 1 GHz is 126 px. The next smaller step, 500 MHz, would be 63 px,
    // under the 80 px minimum.
    EXPECT_EQ(seen[1].label, "1G");
}
