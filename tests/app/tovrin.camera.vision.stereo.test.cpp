// Stereo renderings: orb candidates per cell, the parallax match, the orb
// picture, parallax specter, depth field and anaglyph, lens B of another
// size, and missing lenses.
#include "tovrin.camera.vision.stereo.h"

#include "camera.pictures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <random>
#include <string>

using namespace QELTQuorvel;

namespace {

QImage solid(int width, int height, QRgb color) { return Testing::solidPicture(width, height, color); }

// Nothing clips the square, so callers keep x + side and y + side inside the picture.
void square(QImage& picture, int x, int y, int side, QRgb color) {
    for (int dy = 0; dy < side; ++dy)
        for (int dx = 0; dx < side; ++dx) picture.setPixel(x + dx, y + dy, color);
}

using Testing::rgbText;

constexpr QRgb kNight = qRgb(30, 30, 60);  // lum 34: never an orb
constexpr QRgb kWhite = qRgb(255, 255, 255);

// ------------------------------------------------------------ candidates

TEST(StereoOrbs, ACellNeedsMoreThanThreeBrightPixels) {
    QImage picture = solid(400, 300, kNight);  // cells 10 x 10
    picture.setPixel(52, 102, kWhite);
    picture.setPixel(53, 102, kWhite);
    picture.setPixel(52, 103, kWhite);
    // Three bright pixels share column cell 5 and row cell 10; the picture stays empty of orbs
    // until the fourth one below.
    EXPECT_TRUE(findOrbCandidates(picture, 180).empty());
    picture.setPixel(53, 103, kWhite);
    const std::vector<OrbCandidate> one = findOrbCandidates(picture, 180);
    // The centre is the truncated mean of the bright pixels: (52 + 53 + 52 + 53) / 4 = 52.5 gives
    // 52, and 102.5 gives 102.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x, 52);
    EXPECT_EQ(one[0].y, 102);
    EXPECT_EQ(one[0].count, 4);
    EXPECT_TRUE(findOrbCandidates(picture, 255).empty()) << "lum must exceed the threshold";
}

TEST(StereoOrbs, CellOrderAndPixelsOutsideTheGrid) {
    QImage picture = solid(405, 305, kNight);  // cells 10 x 10; x 400.., y 300.. belong to none
    // This square and the next have nine bright pixels each, enough to count inside a cell, so
    // they can only be missing from the result because of their position.
    square(picture, 401, 20, 3, kWhite);        // right of the grid
    square(picture, 20, 301, 3, kWhite);        // below the grid
    // The two squares of row 1 are painted right before left, so the result order must come from
    // the grid and not from the painting.
    square(picture, 300, 10, 2, kWhite);        // row 1
    square(picture, 10, 10, 2, kWhite);         // row 1, earlier column
    square(picture, 5, 200, 3, kWhite);         // row 20
    const std::vector<OrbCandidate> c = findOrbCandidates(picture, 180);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].x, 10);
    EXPECT_EQ(c[1].x, 300);
    EXPECT_EQ(c[2].y, 201);
    EXPECT_EQ(c[2].count, 9);

    EXPECT_TRUE(findOrbCandidates(solid(39, 300, kWhite), 180).empty()) << "narrower than 40";
    EXPECT_TRUE(findOrbCandidates(solid(400, 29, kWhite), 180).empty()) << "lower than 30";
    EXPECT_TRUE(findOrbCandidates(QImage(), 180).empty());
}

// ------------------------------------------------------------ matching

TEST(StereoOrbs, MatchingKeepsParallaxToleranceAndTheBestScore) {
    // The parallax is a.x - b.x: a partner at x 90 has 10, one at 80 has 20, and one at 110 has
    // -10, outside the range 3..80.
    const OrbCandidate a{100, 50, 10};
    struct Case {
        const char* name;  // the fault the row catches
        std::vector<OrbCandidate> b;
        int minDisparity, maxDisparity;
        bool matched;
        int partnerX;
    };
    // The rows fit a score of twice the height difference plus half the count difference in whole
    // numbers, lowest first. {90, 53, 10} scores 6 and {80, 50, 14} scores 2, so 80 wins. {90, 51,
    // 10} scores 2 as well, a tie the earlier entry takes. {80, 50, 15} has 5 / 2 = 2 and still
    // ties; with 2.5 it would lose to 90.
    const Case cases[] = {
        {"equal-bounds-match-exactly-that-parallax", {{90, 50, 10}}, 10, 10, true, 90},
        {"equal-bounds-reject-one-less", {{91, 50, 10}}, 10, 10, false, 0},
        {"equal-bounds-reject-one-more", {{89, 50, 10}}, 10, 10, false, 0},
        {"b-right-of-a-is-negative-parallax", {{110, 50, 10}}, 3, 80, false, 0},
        {"vertical-tolerance-is-inclusive", {{90, 56, 10}}, 3, 80, true, 90},
        {"beyond-vertical-tolerance", {{90, 57, 10}}, 3, 80, false, 0},
        {"lower-score-wins-over-order", {{90, 53, 10}, {80, 50, 14}}, 3, 80, true, 80},
        {"first-wins-among-equal-scores", {{90, 51, 10}, {80, 50, 14}}, 3, 80, true, 90},
        {"count-difference-halves-in-integers", {{80, 50, 15}, {90, 51, 10}}, 3, 80, true, 80},
        {"no-candidates-in-b", {}, 3, 80, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OrbMatch> m = matchOrbCandidates({a}, c.b, c.minDisparity, c.maxDisparity, 6);
        // A candidate of lens A without a partner still gets its entry, with matched false; its b
        // is not looked at then.
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].matched, c.matched);
        if (c.matched) {
            EXPECT_EQ(m[0].b.x, c.partnerX);
        }
    }
    EXPECT_EQ(orbVerticalTolerance(720), 12);
    // Plain scaling from 720 would give 12 * 300 / 720 = 5, so 6 here shows that the tolerance
    // does not shrink in proportion to the height.
    EXPECT_EQ(orbVerticalTolerance(300), 6);
}

// Lens A with a 6 x 6 orb at (200, 150) (centre 202, 152; count 36; ring
// radius 10) and lens B with it 10 pixels further left.
struct OrbPair {
    QImage a = solid(400, 300, kNight);
    QImage b = solid(400, 300, kNight);
    // The member initialisers have filled both pictures before this body paints the orbs into
    // them.
    OrbPair() {
        square(a, 200, 150, 6, kWhite);
        square(b, 190, 150, 6, kWhite);
    }
};

TEST(StereoOrbs, TheRingMarksOnlyAMatchAtTheSetParallax) {
    const OrbPair pair;
    // Equal bounds of 10 let through just the pair's own parallax, 202 - 192 = 10.
    const QImage real = applyStereoOrbDetect(pair.a, pair.b, 180, 10, 10);
    ASSERT_EQ(real.size(), pair.a.size());
    // The ring's left edge lies at the centre less the radius, 202 - 10 = 192.
    EXPECT_EQ(rgbText(real.pixel(192, 152)), rgbText(qRgb(0, 255, 100))) << "the ring's left edge";
    EXPECT_EQ(rgbText(real.pixel(300, 250)), rgbText(qRgb(10, 10, 20))) << "lens A at a third elsewhere";

    // The same lenses with bounds of 11 leave the parallax of 10 outside, so only the setting
    // turns the match into an artifact.
    const QImage artifact = applyStereoOrbDetect(pair.a, pair.b, 180, 11, 11);
    EXPECT_EQ(rgbText(artifact.pixel(192, 152)), rgbText(qRgb(10, 10, 20))) << "no ring without a match";
    // The search covers five pixels on every side of the centre (202, 152) and asks only for a
    // clear excess of red over green. The dimmed orb and room have equal red and green, so only
    // drawn colour can pass, and the cross may change its exact shape.
    bool redCross = false;
    for (int y = 147; y <= 157; ++y)
        for (int x = 197; x <= 207; ++x)
            if (qRed(artifact.pixel(x, y)) > qGreen(artifact.pixel(x, y)) + 60) redCross = true;
    EXPECT_TRUE(redCross) << "an unmatched candidate gets a red cross";
}

// ------------------------------------------------------------ per-pixel pairs

TEST(StereoRenderings, ParallaxSpecterAndAnaglyphPixels) {
    const QImage a = solid(4, 3, qRgb(200, 100, 50));  // lum 126
    const QImage b = solid(4, 3, qRgb(100, 100, 100));  // lum 100; channel distance 150
    EXPECT_EQ(rgbText(applyParallaxSpecter(a, b).pixel(1, 1)), rgbText(qRgb(58, 255, 58)));
    // A lens against itself has distance 0 and leaves plain grey, here 126 / 6 = 21; the distance
    // of 150 above lifts all three channels, green up to its limit of 255.
    EXPECT_EQ(rgbText(applyParallaxSpecter(a, a).pixel(1, 1)), rgbText(qRgb(21, 21, 21)));
    // Red carries the luminance of lens A, 126, and green and blue that of lens B, 100.
    EXPECT_EQ(rgbText(applyAnaglyph3D(a, b).pixel(3, 2)), rgbText(qRgb(126, 100, 100)));
    EXPECT_EQ(qAlpha(applyAnaglyph3D(a, b).pixel(0, 0)), 255);
}

TEST(StereoRenderings, LensBOfAnotherSizeIsScaledToLensA) {
    // Lens A is one pixel wider and one lower than lens B, so the scaling has to stretch one axis
    // and shrink the other.
    const QImage a = solid(641, 360, qRgb(200, 100, 50));
    const QImage b = solid(640, 361, qRgb(100, 100, 100));
    for (const QImage& out : {applyAnaglyph3D(a, b), applyParallaxSpecter(a, b), applyDepthField(a, b),
                              applyStereoOrbDetect(a, b, 180, 3, 80)}) {
        EXPECT_EQ(out.size(), a.size());
        EXPECT_EQ(out.format(), QImage::Format_ARGB32);
    }
    // Column 640 exists only in lens A; reading lens B there without scaling would run past its
    // row.
    EXPECT_EQ(rgbText(applyAnaglyph3D(a, b).pixel(640, 359)), rgbText(qRgb(126, 100, 100)));
}

TEST(StereoRenderings, MissingLensesGiveNullPictures) {
    const QImage lens = solid(64, 48, kNight);
    // Between them the four calls leave out lens B, lens A and both.
    EXPECT_TRUE(applyStereoOrbDetect(lens, QImage(), 180, 3, 80).isNull());
    EXPECT_TRUE(applyParallaxSpecter(QImage(), lens).isNull());
    EXPECT_TRUE(applyDepthField(QImage(), QImage()).isNull());
    EXPECT_TRUE(applyAnaglyph3D(lens, QImage()).isNull());
}

// ------------------------------------------------------------ depth

// A random texture 1600 x 900: ten lens pixels per depth-grid pixel.
QImage texture(unsigned seed) {
    // The seed makes runs repeatable, but the order in which the three qRgb arguments are drawn is
    // up to the compiler. Tests may compare a texture with itself, not with fixed colours.
    std::mt19937 rng(seed);
    QImage picture(1600, 900, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        // Writing whole QRgb words is valid because ARGB32 has 32 bits per pixel. A new QImage
        // holds undefined pixels, so the loop must fill the full row.
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) line[x] = qRgb(rng() & 0xff, rng() & 0xff, rng() & 0xff);
    }
    return picture;
}

// The depth field picks its 160 x 90 grid before reducing it to grey; that
// must give the grid of reducing the whole lens first.
TEST(StereoRenderings, DepthGridPickingCommutesWithGreyReduction) {
    std::mt19937 rng(3);
    // The sizes cover a width just off a multiple of 160, odd sides, a lens smaller than the grid
    // and one narrower but taller than it.
    for (const QSize size : {QSize(1281, 720), QSize(641, 359), QSize(48, 32), QSize(100, 1000)}) {
        QImage lens(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) lens.setPixel(x, y, qRgb(rng() & 0xff, rng() & 0xff, rng() & 0xff));
        // Qt::FastTransformation copies single source pixels, so grey before or after picks the
        // same values. A smooth scaling would blend neighbours and round differently in the two
        // orders.
        const QImage greyFirst = lens.convertToFormat(QImage::Format_Grayscale8)
                                     .scaled(kDepthGridWidth, kDepthGridHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QImage pickFirst = lens.scaled(kDepthGridWidth, kDepthGridHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                     .convertToFormat(QImage::Format_Grayscale8);
        EXPECT_EQ(greyFirst, pickFirst) << size.width() << "x" << size.height();
    }
}

TEST(StereoRenderings, DepthFieldOfIdenticalLensesIsUniformlyBlue) {
    const QImage lens = texture(7);
    const QImage depth = applyDepthField(lens, lens);
    ASSERT_EQ(depth.size(), lens.size());
    // A step of 7 is shorter than the 10 lens pixels of a grid pixel, so the samples touch every
    // grid cell.
    for (int y = 0; y < depth.height(); y += 7)
        for (int x = 0; x < depth.width(); x += 7)
            ASSERT_EQ(rgbText(depth.pixel(x, y)), rgbText(qRgb(0, 0, 255))) << x << "," << y;
}

TEST(StereoRenderings, DepthFieldFindsAShiftOfTenGridPixelsAsGreen) {
    const QImage a = texture(11);
    // Lens B sees everything 100 lens pixels (10 grid pixels) further left.
    QImage b = texture(12);
    // The last 100 columns have no source in lens A and keep the unrelated texture 12, so they
    // offer no true match.
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x + 100 < b.width(); ++x) b.setPixel(x, y, a.pixel(x + 100, y));
    const QImage depth = applyDepthField(a, b);
    // Disparity 10 of 20: q = 0.5, (0, 255, 0). Columns left of grid x 10 cannot
    // reach it, and the last one meets the clamped edge.
    for (int y = 20; y < 880; y += 37)
        for (int x = 200; x < 1500; x += 31) ASSERT_EQ(rgbText(depth.pixel(x, y)), rgbText(qRgb(0, 255, 0))) << x << "," << y;
    EXPECT_EQ(rgbText(depth.pixel(2, 450)), rgbText(qRgb(0, 0, 255))) << "grid column 0 only tries disparity 0";
}

}  // namespace
