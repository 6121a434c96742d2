// The QDM camera's picture computations without a widget: lens split, the
// block-matched depth map against a reference written from its rules, the
// view renderings at their thresholds, the motion accumulator and the orb
// markers.
#include "tovrin.camera.vision.qdm.h"

#include "camera.pictures.h"

#include <gtest/gtest.h>

#include <QColorSpace>

#include <QPainter>

#include <algorithm>
#include <climits>
#include <random>

using namespace QELTQuorvel;
using namespace QELTQuorvel::QdmVision;
using QELTQuorvel::Testing::rgbText;
using QELTQuorvel::Testing::solidPicture;

namespace {

// The same seed gives the same picture on every run. The order of the three draws inside one call
// is not fixed by the language, so compilers may assign them to different channels; the tests
// compare with the picture's own pixels and do not depend on it.
QImage noise(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.setPixel(x, y, qRgb(rng() & 0xff, rng() & 0xff, rng() & 0xff));
    return picture;
}

// Two lenses side by side in one frame.
QImage sideBySide(const QImage& left, const QImage& right) {
    // The frame takes its height from the left lens, so both lenses should be equally high.
    QImage frame(left.width() + right.width(), left.height(), QImage::Format_ARGB32);
    QPainter painter(&frame);
    // The new image holds undefined pixels, so the lenses have to replace them; Source mode copies
    // colour and alpha without blending.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width(), 0, right);
    return frame;
}

// The depth map as its rules read: grey first, then the grid.
QImage referenceDepthMap(const QImage& left, const QImage& right) {
    const QImage l = left.convertToFormat(QImage::Format_Grayscale8).scaled(160, 90, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage r = right.convertToFormat(QImage::Format_Grayscale8).scaled(160, 90, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage grid(160, 90, QImage::Format_Grayscale8);
    // Columns outside the grid repeat the border column, so the three-wide window stays defined
    // everywhere: at x 0 the offset -1 reads column 0 again.
    auto g = [](const QImage& p, int x, int y) { return int(p.constScanLine(y)[std::clamp(x, 0, 159)]); };
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            int best = 0, bestCost = INT_MAX;
            // The search goes up to 17 but not past the left border: column 3 tries 0 to 3 only,
            // and column 0 has just disparity 0.
            for (int d = 0; d <= std::min(x, 17); ++d) {
                int cost = 0;
                for (int o = -1; o <= 1; ++o) cost += std::abs(g(l, x + o, y) - g(r, x + o - d, y));
                // The strict comparison keeps the smallest disparity when costs are equal, which
                // is why flat areas come out as 0.
                if (cost < bestCost) bestCost = cost, best = d;
            }
            // Scales a disparity to grey with integer division: 5 gives 1275 / 18 = 70.
            grid.scanLine(y)[x] = uchar(std::min(255, best * 255 / 18));
        }
    const QImage scaled = grid.scaled(left.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(scaled.size(), QImage::Format_Grayscale8);
    // Smooth scaling may return another pixel format, so the result is read through pixel(). The
    // three channels are equal in a grey picture, and blue stands for all of them.
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x) out.scanLine(y)[x] = uchar(qBlue(scaled.pixel(x, y)));
    return out;
}

// A 160 x 90 lens whose columns hold `columns`, the same in every row.
QImage columnLens(const std::vector<int>& columns) {
    // The lens is exactly as large as the matching grid, so scaling changes nothing and one lens
    // column is one grid column. The vector needs at least 160 values.
    QImage lens(160, 90, QImage::Format_ARGB32);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) lens.setPixel(x, y, qRgb(columns[x], columns[x], columns[x]));
    return lens;
}

// Reads one byte per pixel, so it fits 8-bit grey maps only. Row 45 is the middle of a 90-row map.
int depthAt(const QImage& depth, int x, int y = 45) { return depth.constScanLine(y)[x]; }

}  // namespace

TEST(QdmLensSplit, WideFramesSplitIntoTwoLensesOthersStayWhole) {
    const struct {
        const char* name;  // the fault the row catches
        int width, height;
        bool stereo;
        int leftWidth, rightWidth;
    } kCases[] = {
        {"dual-16-9-lenses-split", 2560, 720, true, 1280, 1280},
        {"exactly-2.4-is-split-not-only-above", 1200, 500, true, 600, 600},
        {"just-below-2.4-stays-whole", 1199, 500, false, 1199, 1199},
        {"single-16-9-stays-whole", 1280, 720, false, 1280, 1280},
        {"odd-width-gives-the-narrower-left-lens", 2401, 1000, true, 1200, 1201},
        {"tall-frame-is-never-split-over-under", 720, 1440, false, 720, 720},
    };
    // The limit is width / height of 2.4, included: 1200 / 500 splits and 1199 / 500 = 2.398 does
    // not. An odd width is halved by truncation, so 2401 gives 1200 on the left and 1201 on the
    // right.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QImage frame(c.width, c.height, QImage::Format_ARGB32);
        // Writes each column's number into its colour, low byte in red and high byte in green:
        // column 1280 becomes (0, 5, 7). A right lens that starts one column off then shows a
        // different pixel. Only row 0 is filled, and only row 0 is read.
        for (int x = 0; x < c.width; ++x) frame.setPixel(x, 0, qRgb(x & 0xff, (x >> 8) & 0xff, 7));
        const LensPair pair = splitLenses(frame);
        EXPECT_EQ(pair.stereo, c.stereo);
        EXPECT_EQ(pair.left.size(), QSize(c.leftWidth, c.height));
        // A frame that is not split comes back whole in both lenses, so the right one is never
        // missing.
        EXPECT_EQ(pair.right.size(), QSize(c.rightWidth, c.height));
        EXPECT_EQ(pair.left.pixel(0, 0), frame.pixel(0, 0));
        // The right lens starts at w / 2 (truncated) of the frame.
        const int rightStart = c.stereo ? c.width / 2 : 0;
        EXPECT_EQ(pair.right.pixel(0, 0), frame.pixel(rightStart, 0));
    }
    EXPECT_TRUE(splitLenses(QImage()).left.isNull());
}

TEST(QdmDepthMap, IdenticalLensesGiveZeroDepthAndABlueTintOf80) {
    const QImage lens = noise(640, 360, 3);
    const QImage depth = computeDepthMap(lens, lens);
    ASSERT_EQ(depth.size(), lens.size());
    ASSERT_EQ(depth.format(), QImage::Format_Grayscale8);
    // ASSERT inside the loops stops at the first wrong pixel instead of reporting up to 230400 of
    // them.
    for (int y = 0; y < depth.height(); ++y)
        for (int x = 0; x < depth.width(); ++x) ASSERT_EQ(depthAt(depth, x, y), 0) << x << "," << y;

    // 1280 x 360 has a ratio of 3.56, so the view splits the frame again and works out the depth
    // from two equal lenses. That depth is 0, and the tint is then exactly 80 more blue, capped at
    // 255.
    const QImage frame = sideBySide(lens, lens);
    const QImage color = applyViewMode(frame, int(ViewMode::Color3D), 40, QImage());
    ASSERT_EQ(color.size(), lens.size());
    for (int y = 0; y < lens.height(); y += 7)
        for (int x = 0; x < lens.width(); x += 5) {
            const QRgb in = lens.pixel(x, y);
            const QRgb want = qRgb(qRed(in), qGreen(in), std::min(255, qBlue(in) + 80));
            ASSERT_EQ(color.pixel(x, y), want) << x << "," << y << " " << rgbText(color.pixel(x, y));
        }
}

TEST(QdmDepthMap, ShiftedLensFindsItsDisparityWithinEachColumnsReach) {
    std::mt19937 rng(11);
    std::vector<int> left(160);
    for (int& v : left) v = int(rng() % 256);
    // The right lens sees every detail `shift` columns further left.
    for (const int shift : {5, 17}) {
        SCOPED_TRACE(shift);
        std::vector<int> right(160);
        // A detail at left column x sits at right column x - shift, so the cost is 0 at d = shift.
        // Columns past the end repeat the last value.
        for (int x = 0; x < 160; ++x) right[x] = left[std::min(159, x + shift)];
        const QImage depth = computeDepthMap(columnLens(left), columnLens(right));
        const int want = shift * 255 / 18;  // 17 gives 240
        EXPECT_EQ(want, shift == 17 ? 240 : 70);
        // Starts where the whole window still fits after the shift: at shift 5, column 6 reads
        // right columns 0 to 2. It ends short of the right border, where repeated columns would
        // blur the match.
        for (int x = shift + 1; x < 158 - shift; ++x) EXPECT_EQ(depthAt(depth, x), want) << "column " << x;
        EXPECT_EQ(depthAt(depth, 0), 0) << "column 0 tries only disparity 0";
        // Columns nearer the border than the shift cannot reach the true disparity. They may pick
        // any they can try, so only the upper bound is checked: column 3 can reach 3 * 255 / 18 =
        // 42 at most.
        for (int x = 1; x < shift; ++x) EXPECT_LE(depthAt(depth, x), x * 255 / 18) << "column " << x << " tries 0.." << x;
    }
    // A flat picture costs the same at every disparity: the smallest stays.
    const QImage flat = columnLens(std::vector<int>(160, 90));
    EXPECT_EQ(depthAt(computeDepthMap(flat, flat), 120), 0);
}

TEST(QdmDepthMap, MatchesItsRulesOnCameraSizedLenses) {
    const QImage left = noise(1280, 720, 5);
    // The copy reaches 40 columns past the picture, and Qt fills those with transparent pixels.
    // The last grid columns therefore have no true match, and both versions must still choose the
    // same disparity there.
    const QImage right = left.copy(40, 0, 1280, 720);  // a shift of 40 px, 5 grid columns
    const QImage depth = computeDepthMap(left, right);
    const QImage want = referenceDepthMap(left, right);
    ASSERT_EQ(depth.size(), want.size());
    // Counts the differences over all 921600 pixels and reports one number, so a broken rule does
    // not flood the output.
    int differing = 0;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) differing += depthAt(depth, x, y) != depthAt(want, x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_TRUE(computeDepthMap(QImage(), left).isNull());
    EXPECT_TRUE(computeDepthMap(left, QImage()).isNull());
}

TEST(QdmViews, PixelRulesAtTheirEdges) {
    const struct {
        const char* name;  // the fault the row catches
        ViewMode mode;
        QRgb in;
        QRgb want;
    } kCases[] = {
        {"orb-field-539-takes-the-dark-tint", ViewMode::OrbField, qRgb(200, 200, 139), qRgb(35, 35, 59)},
        {"orb-field-540-keeps-its-grey", ViewMode::OrbField, qRgb(200, 200, 140), qRgb(180, 180, 180)},
        {"ir2d-excess-equal-to-threshold-is-green", ViewMode::IrNight2D, qRgb(100, 60, 50), qRgb(40, 120, 40)},
        {"ir2d-one-below-is-dim-grey", ViewMode::IrNight2D, qRgb(99, 60, 50), qRgb(17, 17, 17)},
        {"ir2d-green-capped-at-255", ViewMode::IrNight2D, qRgb(255, 0, 0), qRgb(85, 255, 85)},
        {"textured-picture-below-3x3-keeps-colours", ViewMode::Textured3D, qRgb(10, 20, 30), qRgb(10, 20, 30)},
        {"2d-color-unchanged", ViewMode::Color2D, qRgb(1, 2, 3), qRgb(1, 2, 3)},
        {"3d-color-single-lens-unchanged", ViewMode::Color3D, qRgb(1, 2, 3), qRgb(1, 2, 3)},
        {"unknown-mode-shows-the-picture", ViewMode(12), qRgb(4, 5, 6), qRgb(4, 5, 6)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The 2 x 2 picture counts as a single lens, and 40 is the near-infrared threshold. The
        // excess is red minus the larger of green and blue: 100 - 60 = 40 still glows, 99 - 60 =
        // 39 does not. The glow is green 3 * 40 = 120 with a third of it, 40, in red and blue; at
        // the cap of 255 the third is 85.
        const QImage out = applyViewMode(solidPicture(2, 2, c.in), int(c.mode), 40, QImage());
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(out.pixel(1, 1), c.want) << rgbText(out.pixel(1, 1));
    }
}

TEST(QdmViews, IrNight3DOnGreyOrDepth) {
    // Single lens: D is the picture's own grey level.
    const QImage red = solidPicture(4, 4, qRgb(200, 50, 50));
    // The grey level is taken from the toolkit and not written as a number, so the expected value
    // follows the conversion of the Qt in use.
    const int d = qGray(red.convertToFormat(QImage::Format_Grayscale8).pixel(0, 0));
    // The excess is 200 - 50 = 150, so green is far beyond the cap and reads 255 whatever the grey
    // level; only blue shows it here.
    EXPECT_EQ(applyViewMode(red, int(ViewMode::IrNight3D), 40, QImage()).pixel(1, 1),
              qRgb(0, std::min(255, 3 * 150 + d / 2), d / 2));
    const QImage grey = solidPicture(4, 4, qRgb(90, 90, 90));
    const int g = qGray(grey.convertToFormat(QImage::Format_Grayscale8).pixel(0, 0));
    // With no excess, the level is dimmed to about a third in green and a sixth in blue. A level
    // of 90 gives 30 and 15.
    EXPECT_EQ(applyViewMode(grey, int(ViewMode::IrNight3D), 40, QImage()).pixel(1, 1),
              qRgb(0, g * 171 / 512, g * 171 / 1024));
    // Stereo with identical lenses: depth 0, so only near-IR pixels glow.
    const QImage lens = noise(240, 100, 9);
    const QImage out = applyViewMode(sideBySide(lens, lens), int(ViewMode::IrNight3D), 40, QImage());
    EXPECT_EQ(out.size(), lens.size());
    for (int x = 0; x < 240; x += 3) {
        const QRgb p = lens.pixel(x, 50);
        const int e = std::max(0, qRed(p) - std::max(qGreen(p), qBlue(p)));
        // With depth 0 the dim part vanishes, so a pixel is either black or pure green of three
        // times its excess, starting at 120 for an excess of 40.
        ASSERT_EQ(out.pixel(x, 50), e < 40 ? qRgb(0, 0, 0) : qRgb(0, std::min(255, 3 * e), 0)) << x;
    }
    EXPECT_EQ(applyViewMode(sideBySide(lens, lens), int(ViewMode::Mono3D), 40, QImage()).pixel(7, 7), qRgb(0, 0, 0));
}

// The single-lens grey is converted in bands on several threads: every
// band, the last short one included, must match the toolkit's whole-frame
// conversion, in the picture's own colour space.
TEST(QdmViews, SingleLensGreyIsTheToolkitsInEveryBand) {
    QImage p3 = noise(320, 181, 5);
    // This only labels the picture; the stored values stay the same. A conversion that loses the
    // label in its bands would then differ from the whole-frame one.
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    // All three pictures are narrower than the 2.4 ratio, so the grey path is used and not the
    // depth map. The heights 181 and 1001 are odd, so equal bands of an even number of rows cannot
    // cover them.
    for (const QImage& picture : {noise(320, 180, 4), noise(97, 1001, 6), p3}) {
        SCOPED_TRACE(testing::Message() << picture.width() << " x " << picture.height());
        const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
        const QImage mono = applyViewMode(picture, int(ViewMode::Mono3D), 40, QImage());
        ASSERT_EQ(mono.size(), picture.size());
        const QImage ir = applyViewMode(picture, int(ViewMode::IrNight3D), 40, QImage());
        ASSERT_EQ(ir.size(), picture.size());
        int differing = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                const int e = std::max(0, qRed(p) - std::max(qGreen(p), qBlue(p)));
                const int d = grey.constScanLine(y)[x];
                const QRgb want = e < 40 ? qRgb(0, d * 171 / 512, d * 171 / 1024)
                                         : qRgb(0, std::min(255, 3 * e + d / 2), d / 2);
                // One counter serves both views, so a wrong grey level can count twice for the
                // same pixel; only zero passes.
                differing += ir.pixel(x, y) != want;
                differing += mono.pixel(x, y) != qRgb(d, d, d);
            }
        EXPECT_EQ(differing, 0);
    }
}

TEST(QdmViews, MotionVolumeShowsTheWholeFrameOthersTheLeftLens) {
    const QImage lens = noise(320, 120, 1);
    const QImage frame = sideBySide(lens, noise(320, 120, 2));
    QImage accumulator;
    updateMotionAccumulator(accumulator, frame, 0.88);
    // Runs through every mode number below the count, so a mode added there is held to the same
    // rule: ARGB32, and the left lens's size unless it is MotionVolume.
    for (int mode = 0; mode < kViewModeCount; ++mode) {
        SCOPED_TRACE(mode);
        const QImage out = applyViewMode(frame, mode, 40, accumulator);
        EXPECT_EQ(out.size(), mode == int(ViewMode::MotionVolume) ? frame.size() : lens.size());
        EXPECT_EQ(out.format(), QImage::Format_ARGB32);
    }
    // Column 400 lies in the right lens, which starts at 320, so a match shows that the
    // accumulator covers both lenses.
    EXPECT_EQ(applyViewMode(frame, int(ViewMode::MotionVolume), 40, accumulator).pixel(400, 60), frame.pixel(400, 60));
    // Without an accumulator yet, the left lens.
    EXPECT_EQ(applyViewMode(frame, int(ViewMode::MotionVolume), 40, QImage()).size(), lens.size());
    EXPECT_TRUE(applyViewMode(QImage(), 4, 40, accumulator).isNull());
}

TEST(QdmViews, OtherFormatsAreReadAsArgb) {
    QImage rgb888(300, 100, QImage::Format_RGB888);
    // The channels sum to 540, the first value that keeps its grey, and 540 / 3 = 180 is expected
    // below. The size 300 x 100 is wide enough to be split.
    rgb888.fill(QColor(200, 200, 140));
    const QImage out = applyViewMode(rgb888, int(ViewMode::OrbField), 40, QImage());
    EXPECT_EQ(out.size(), QSize(150, 100)) << "a 3:1 frame in any format is stereo";
    EXPECT_EQ(out.pixel(3, 3), qRgb(180, 180, 180));
    // Even a mode that leaves the colours alone converts the format, so callers get ARGB32 from it
    // as from the other modes.
    EXPECT_EQ(applyViewMode(rgb888, int(ViewMode::Color2D), 40, QImage()).format(), QImage::Format_ARGB32);
}

TEST(QdmViews, EdgeTextureGlowsOnEdgesAndKeepsTheBorder) {
    // Left half black, right half white: a vertical edge between x 2 and 3.
    QImage picture(6, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) picture.setPixel(x, y, x < 3 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    // The kernel's weights 1, 2, 1 add up to 4, which is where the factor in the sums below comes
    // from. Both columns beside the step see the full difference, so the glow is two pixels wide.
    const QImage out = applyEdgeTexture(picture);
    // At x 2: Gx = 4 * 255 = 1020, Gy = 0, E = 255.
    EXPECT_EQ(out.pixel(2, 2), qRgb(127, 255, 255));
    // At x 3 (white): E = 255, red 127 + 255 * 171 / 1024 = 127 + 42.
    EXPECT_EQ(out.pixel(3, 2), qRgb(169, 255, 255));
    // Flat inside: E = 0, the picture darkened to a sixth.
    EXPECT_EQ(out.pixel(1, 2), qRgb(0, 0, 0));
    QImage flat = solidPicture(5, 5, qRgb(120, 60, 30));
    // The factor 171 / 1024 is a sixth in integer arithmetic: 120, 60 and 30 become 20, 10 and 5.
    EXPECT_EQ(applyEdgeTexture(flat).pixel(2, 2), qRgb(120 * 171 / 1024, 60 * 171 / 1024, 30 * 171 / 1024));
    // Border pixels lack a full 3 x 3 neighbourhood and are copied as they are. (3, 0) lies right
    // on the edge and still stays white.
    for (const QPoint border : {QPoint(0, 0), QPoint(5, 2), QPoint(3, 0), QPoint(2, 4)})
        EXPECT_EQ(out.pixel(border), picture.pixel(border)) << border.x() << "," << border.y();
}

TEST(QdmMotionAccumulator, DecayFactorFirstFrameFadeAndReset) {
    // The factor is the decay in 256ths as a whole number, ready for a shift by 8: 0.88 * 256 =
    // 225.28 gives 225, and 0.99 * 256 = 253.44 gives 253.
    const struct {
        double decay;
        int k;
    } kFactors[] = {{0.5, 128}, {0.88, 225}, {0.99, 253}};
    for (const auto& f : kFactors) EXPECT_EQ(motionDecayFactor(f.decay), f.k) << f.decay;

    // The first frame is copied unchanged, with alpha 255.
    QImage accumulator;
    // The low alpha shows up any blending: drawn over black, red would come out near 24 instead of
    // 200.
    const QImage bright = solidPicture(8, 4, qRgba(200, 100, 40, 30));
    updateMotionAccumulator(accumulator, bright, 0.88);
    ASSERT_EQ(accumulator.size(), bright.size());
    EXPECT_EQ(accumulator.pixel(3, 2), qRgb(200, 100, 40)) << rgbText(accumulator.pixel(3, 2));

    // A dark frame: each channel (v * 225) >> 8, a brighter channel wins.
    updateMotionAccumulator(accumulator, solidPicture(8, 4, qRgb(0, 90, 0)), 0.88);
    // Red fades to 45000 >> 8 = 175 and blue to 9000 >> 8 = 35. Green would fade to 87, so the new
    // frame's 90 wins; the choice is made per channel.
    EXPECT_EQ(accumulator.pixel(3, 2), qRgb(200 * 225 >> 8, 90, 40 * 225 >> 8)) << rgbText(accumulator.pixel(3, 2));

    // Another camera: a new size starts from black.
    updateMotionAccumulator(accumulator, solidPicture(6, 4, qRgb(0, 0, 0)), 0.88);
    EXPECT_EQ(accumulator.size(), QSize(6, 4));
    EXPECT_EQ(accumulator.pixel(3, 2), qRgb(0, 0, 0));

    // A null frame changes nothing.
    updateMotionAccumulator(accumulator, QImage(), 0.88);
    EXPECT_EQ(accumulator.size(), QSize(6, 4));
}

TEST(QdmOrbMarkers, SixBrightPixelsMakeAMarkerAtTheirMean) {
    const struct {
        const char* name;  // the fault the row catches
        int pixels;
        int grey;
        size_t want;
    } kCases[] = {
        {"five-pixels-are-noise", 5, 255, 0},
        {"six-pixels-are-an-orb", 6, 255, 1},
        {"grey-exactly-220-is-not-bright", 8, 220, 0},
        {"grey-221-is-bright", 8, 221, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QImage picture = solidPicture(320, 240, qRgb(0, 0, 0));  // cells of 10 x 10
        // The pixels lie side by side in columns 40 to 47 and alternate between rows 50 and 51, so
        // they all fall into one 10 x 10 cell and none is lost to a neighbour.
        for (int i = 0; i < c.pixels; ++i) picture.setPixel(40 + i, 50 + (i % 2), qRgb(c.grey, c.grey, c.grey));
        const std::vector<QPointF> markers = findOrbMarkers(picture);
        ASSERT_EQ(markers.size(), c.want);
        if (c.want) {
            // The marker is the mean of the bright pixels and not the middle of the cell: six
            // pixels in columns 40 to 45 give 42.5. An even number, half in each row, gives 50.5.
            EXPECT_DOUBLE_EQ(markers[0].x(), 40 + (c.pixels - 1) / 2.0);
            EXPECT_DOUBLE_EQ(markers[0].y(), 50.5);
        }
    }
    // Columns past 32 cell widths (100 / 32 = 3, so x >= 96) are not read.
    QImage edge = solidPicture(100, 48, qRgb(0, 0, 0));
    for (int y = 0; y < 2; ++y)
        for (int x = 96; x < 100; ++x) edge.setPixel(x, y, qRgb(255, 255, 255));
    EXPECT_TRUE(findOrbMarkers(edge).empty());
    EXPECT_TRUE(findOrbMarkers(QImage()).empty());
}

TEST(QdmOrbMarkers, OverlayMapsMarkersOntoTheTarget) {
    QImage picture = solidPicture(320, 240, qRgb(0, 0, 0));
    for (int i = 0; i < 6; ++i) picture.setPixel(160 + i % 3, 120 + i / 3, qRgb(255, 255, 255));
    // Mean (161, 120.5) on a target twice the size: a circle round (322, 241).
    QImage canvas = solidPicture(640, 480, qRgb(0, 0, 0));
    {
        // The inner block ends the painter before the canvas is read.
        QPainter painter(&canvas);
        drawOrbOverlay(painter, picture, 640, 480);
    }
    // Six pixels to the right of the centre is a point on the ring itself.
    const QRgb ring = canvas.pixel(322 + 6, 241);
    EXPECT_GT(qRed(ring), 100) << rgbText(ring);
    EXPECT_EQ(canvas.pixel(322, 241), qRgb(0, 0, 0)) << "the marker is not filled";
}

// The copied rings stand in for painted ones: on an antialiased painter
// moved by a fraction of a pixel, as the tab paints, the same pixels lit
// to within the quarter pixel the copies are placed by.
TEST(QdmOrbMarkers, CopiedRingsMatchPaintedRings) {
    QImage picture = solidPicture(320, 240, qRgb(0, 0, 0));
    // Bright spots at uneven places, so the rings land at every offset.
    for (int k = 0; k < 40; ++k) {
        // Spreads 40 spots of 6 to 8 pixels over 8 columns and 5 rows, each pushed off its place
        // by a different amount. The last one, k = 39, starts at (305, 172), still inside the
        // picture.
        const int cx = (k % 8) * 40 + 5 + (k * 7) % 23, cy = (k / 8) * 40 + 7 + (k * 5) % 19;
        for (int i = 0; i < 6 + k % 3; ++i) picture.setPixel(cx + i % 3, cy + i / 3, qRgb(255, 255, 255));
    }
    // Not all 40 spots become markers, since a cell border can split one. The spot of k = 2 starts
    // at column 99: three of its eight pixels fall in one cell and five in the next, and neither
    // reaches six.
    ASSERT_GE(findOrbMarkers(picture).size(), 30u);
    const QPointF origin(6.37, 91.81);
    const double width = 701.3, height = 525.9;
    // The second image shares the first one's pixels until it is filled; fill() then gives each
    // its own copy.
    QImage painted(720, 640, QImage::Format_ARGB32_Premultiplied), copied = painted;
    painted.fill(qRgb(12, 12, 20));
    copied.fill(qRgb(12, 12, 20));
    {
        QPainter p(&painted);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(origin);
        // The expected ring is written out here: this pen and a radius of 6. If drawOrbOverlay
        // changes either, this has to change with it.
        p.setPen(QPen(QColor(255, 160, 64, 220), 2));
        for (const QPointF& m : findOrbMarkers(picture)) {
            // Markers are in picture pixels, so they are scaled to the target's width and height
            // before the circle is laid round them; the radius is not scaled.
            const QPointF c(m.x() / 320 * width, m.y() / 240 * height);
            p.drawEllipse(QRectF(c.x() - 6, c.y() - 6, 12, 12));
        }
    }
    {
        QPainter p(&copied);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(origin);
        drawOrbOverlay(p, picture, width, height);
    }
    int64_t lightPainted = 0, lightCopied = 0;
    int worst = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x) {
            // Subtracts the background's red of 12, leaving only what the ring adds to a pixel.
            const int a = qRed(painted.pixel(x, y)) - 12, b = qRed(copied.pixel(x, y)) - 12;
            lightPainted += a;
            lightCopied += b;
            worst = std::max(worst, std::abs(a - b));
        }
    // The sum of light catches rings that are missing, doubled or too faint, while the worst
    // single pixel catches rings in the wrong place, which the sum alone would let pass.
    EXPECT_NEAR(double(lightCopied) / double(lightPainted), 1.0, 0.03);
    EXPECT_LE(worst, 80) << "a quarter pixel moves an edge pixel's share of the ring by at most about a third";
}
