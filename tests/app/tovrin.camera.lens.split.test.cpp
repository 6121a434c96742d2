// Dual-lens frame split: which frames split which way in every lens mode,
// which picture is shown, odd sizes, and that the halves are the right
// pixels as independent copies.
#include "tovrin.camera.lens.split.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace QELTQuorvel;

namespace {

// A frame whose every pixel names its own position: red = x, green = y (low
// bytes), so a lens picture shows where it was cut from.
QImage positionFrame(int width, int height) {
    // The pixels start out uninitialised, so the loops below must write every one of them.
    QImage frame(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
        // Blue holds the high parts, x / 256 in the upper four bits and y / 256 in the lower four.
        // At (1280, 499) that is 5 × 16 + 1 = 81. Positions stay unique while both sides are at
        // most 4096, which covers every frame here.
        for (int x = 0; x < width; ++x) line[x] = qRgb(x & 0xff, y & 0xff, (x >> 8) * 16 + (y >> 8));
    }
    return frame;
}

// The table's own way to say which picture is shown; the test maps it to ShownLens and also uses
// it to pick the picture to compare with.
enum class Shows { Whole, LensA, LensB };

struct SplitCase {
    const char* name;  // the fault the row catches
    QSize frame;
    int lensMode;
    SplitKind split;
    // Left as {} for no split. A default QSize is -1 × -1 while a null picture reports 0 × 0, so
    // the test turns empty sizes into 0 × 0 before comparing.
    QSize lensA;  // empty when not split
    QSize lensB;
    Shows shows;
};

// Shape means width / height: 2560 / 720 is 3.56 and wide, 1280 / 1440 is 0.89 and tall, 1280 /
// 720 is 1.78 and neither. The limits 2.4 and 0.95 count as wide and tall themselves. Modes 1 to 4
// choose the lens to show while the shape of a wide or tall frame sets the direction; 6 and 7 set
// the direction whatever the shape.
const SplitCase kCases[] = {
    {"auto-wide-pair-splits-side-by-side", {2560, 720}, 5, SplitKind::SideBySide, {1280, 720}, {1280, 720}, Shows::LensA},
    {"auto-tall-pair-splits-over-under", {1280, 1440}, 5, SplitKind::OverUnder, {1280, 720}, {1280, 720}, Shows::LensA},
    {"auto-single-16x9-not-split", {1280, 720}, 5, SplitKind::None, {}, {}, Shows::Whole},
    {"auto-exactly-2.4-is-wide", {240, 100}, 5, SplitKind::SideBySide, {120, 100}, {120, 100}, Shows::LensA},
    {"auto-exactly-0.95-is-tall", {95, 100}, 5, SplitKind::OverUnder, {95, 50}, {95, 50}, Shows::LensA},
    {"auto-square-not-split", {100, 100}, 5, SplitKind::None, {}, {}, Shows::Whole},
    {"left-lens-on-tall-frame-splits-over-under", {1280, 1440}, 1, SplitKind::OverUnder, {1280, 720}, {1280, 720}, Shows::LensA},
    {"top-lens-on-tall-frame", {1280, 1440}, 3, SplitKind::OverUnder, {1280, 720}, {1280, 720}, Shows::LensA},
    {"top-lens-on-wide-frame-splits-side-by-side", {2560, 720}, 3, SplitKind::SideBySide, {1280, 720}, {1280, 720}, Shows::LensA},
    {"right-lens-shows-second-half", {2560, 720}, 2, SplitKind::SideBySide, {1280, 720}, {1280, 720}, Shows::LensB},
    {"right-lens-forces-split-of-single-frame", {1280, 720}, 2, SplitKind::SideBySide, {640, 720}, {640, 720}, Shows::LensB},
    {"bottom-lens-shows-second-half", {1280, 1440}, 4, SplitKind::OverUnder, {1280, 720}, {1280, 720}, Shows::LensB},
    {"odd-width-gives-the-extra-column-to-lens-b", {1281, 500}, 5, SplitKind::SideBySide, {640, 500}, {641, 500}, Shows::LensA},
    {"odd-height-gives-the-extra-row-to-lens-b", {640, 1281}, 7, SplitKind::OverUnder, {640, 640}, {640, 641}, Shows::LensA},
    {"full-frame-splits-wide-but-shows-it-whole", {2560, 720}, 0, SplitKind::SideBySide, {1280, 720}, {1280, 720}, Shows::Whole},
    {"full-frame-single-not-split", {1280, 720}, 0, SplitKind::None, {}, {}, Shows::Whole},
    {"force-horizontal-on-tall-frame", {1280, 1440}, 6, SplitKind::SideBySide, {640, 1440}, {640, 1440}, Shows::LensA},
    {"force-vertical-on-wide-frame", {2560, 720}, 7, SplitKind::OverUnder, {2560, 360}, {2560, 360}, Shows::LensA},
    {"unknown-mode-splits-by-shape-shows-whole", {2560, 720}, 9, SplitKind::SideBySide, {1280, 720}, {1280, 720}, Shows::Whole},
    {"negative-mode-like-unknown", {1280, 720}, -1, SplitKind::None, {}, {}, Shows::Whole},
};

TEST(LensSplit, ModesAndShapesSplitAsTheTableSays) {
    for (const SplitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const QImage frame = positionFrame(c.frame.width(), c.frame.height());
        const LensSplit s = splitLensFrame(frame, c.lensMode);
        EXPECT_EQ(s.splitKind, c.split);
        EXPECT_EQ(s.dualLens, c.split != SplitKind::None);
        EXPECT_EQ(s.lensA.size(), c.lensA.isEmpty() ? QSize(0, 0) : c.lensA);
        EXPECT_EQ(s.lensB.size(), c.lensB.isEmpty() ? QSize(0, 0) : c.lensB);
        EXPECT_EQ(s.lensA.isNull(), c.split == SplitKind::None);
        // Refers to the frame or to one of the halves just cut, so the shown picture is checked
        // against the split's own result. The halves' pixels are compared with the frame in the
        // next test.
        const QImage& want = c.shows == Shows::Whole ? frame : c.shows == Shows::LensA ? s.lensA : s.lensB;
        EXPECT_EQ(s.currentFrame.size(), want.size());
        // QImage compares contents, not memory, so this holds whether the shown picture is shared
        // or copied.
        EXPECT_EQ(s.currentFrame, want);
        EXPECT_EQ(s.shown, c.shows == Shows::Whole   ? ShownLens::WholeFrame
                           : c.shows == Shows::LensA ? ShownLens::LensA
                                                     : ShownLens::LensB);
    }
}

TEST(LensSplit, HalvesHoldTheirOwnPixelsAsIndependentCopies) {
    // 1281 / 500 is 2.56, so mode 5 splits it side by side: columns 0 to 639 go to lens A and 640
    // to 1280 to lens B.
    QImage frame = positionFrame(1281, 500);
    const LensSplit side = splitLensFrame(frame, 5);
    EXPECT_EQ(side.lensA.pixel(639, 10), frame.pixel(639, 10));
    EXPECT_EQ(side.lensB.pixel(0, 10), frame.pixel(640, 10)) << "lens B starts at column width / 2";
    // Lens B is 641 columns wide, so its column 640 is the frame's last, 640 + 640 = 1280. Losing
    // the odd column would show here.
    EXPECT_EQ(side.lensB.pixel(640, 499), frame.pixel(1280, 499));

    const QImage tall = positionFrame(300, 400);
    const LensSplit over = splitLensFrame(tall, 5);
    ASSERT_EQ(over.splitKind, SplitKind::OverUnder);
    // 300 / 400 is 0.75, a tall frame, so lens B starts at row 400 / 2 = 200.
    EXPECT_EQ(over.lensB.pixel(7, 0), tall.pixel(7, 200));

    // Painting into the frame afterwards must not reach the lenses.
    const QRgb before = side.lensA.pixel(0, 0);
    // Overwrites the frame's own pixels. A lens that merely pointed into that memory would change
    // colour with it.
    frame.fill(qRgb(1, 2, 3));
    EXPECT_EQ(side.lensA.pixel(0, 0), before);
}

TEST(LensSplit, NullFrameClearsEverything) {
    // A null frame is 0 × 0 and has no shape to judge, so even the automatic mode must report no
    // split and leave all three pictures null.
    const LensSplit s = splitLensFrame(QImage(), 5);
    EXPECT_TRUE(s.currentFrame.isNull());
    EXPECT_TRUE(s.lensA.isNull());
    EXPECT_TRUE(s.lensB.isNull());
    EXPECT_FALSE(s.dualLens);
    EXPECT_EQ(s.splitKind, SplitKind::None);
}

}  // namespace
