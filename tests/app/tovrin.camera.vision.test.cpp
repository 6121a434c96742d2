// Vision modes: one-pixel cases worked by hand for every per-pixel mode,
// Sobel and Kirlian neighbourhoods, the ghost trail's memory, the near-IR
// hotspot grid, stereo fallbacks, bad input, and small golden pictures.
#include "tovrin.camera.vision.h"

#include "tovrin.camera.lens.split.h"
#include "tovrin.camera.vision.stereo.h"

#include "camera.pictures.h"
#include "program.run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

using namespace QELTQuorvel;

namespace {

QImage plainPicture(int width, int height, QRgb color) { return Testing::solidPicture(width, height, color); }

// One mode on one picture, without lenses or an earlier trail.
QImage render(const QImage& picture, const VisionParams& params) {
    // A fresh trail for each call keeps one rendering from showing in the next.
    QImage trail;
    return applyVisionMode(picture, params, QImage(), QImage(), trail);
}

// Everything but the mode keeps its default from VisionParams, so changing a default there moves
// the expected colours of the tests that set nothing else.
VisionParams mode(int visionMode) {
    VisionParams p;
    p.visionMode = visionMode;
    return p;
}

using Testing::rgbText;

// ------------------------------------------------------------ one pixel

struct PixelCase {
    const char* name;  // the fault the row catches
    VisionParams params;
    QRgb in;
    // Values are cut off, not rounded. For near-IR reveal, (145, 100, 100) has a red excess of 45;
    // the default gain gives 180 and a quarter of it, 45, while gain 0.5 gives 22 (from 22.5) and
    // then 22 / 4 = 5, hence (22, 5, 22).
    QRgb want;
};

// The tweak is a plain function pointer, so a lambda passed here must capture nothing.
VisionParams with(int visionMode, void (*tweak)(VisionParams&)) {
    VisionParams p = mode(visionMode);
    tweak(p);
    return p;
}

// brightness 17/16 puts the thermal ramp's v on exact quarters and eighths,
// so each band's value is worked by hand without rounding doubt.
void thermalBrightness(VisionParams& p) { p.brightness = 1.0625f; }

const PixelCase kPixels[] = {
    {"night-vision-clamps-gain-times-average", mode(1), qRgb(128, 128, 128), qRgb(63, 255, 42)},
    {"night-vision-uses-integer-average", with(1, [](VisionParams& p) { p.gain = 0.5f; }), qRgb(100, 50, 0), qRgb(6, 25, 4)},
    {"thermal-black-is-black", with(2, thermalBrightness), qRgb(0, 0, 0), qRgb(0, 0, 0)},
    {"thermal-band-1-blue", with(2, thermalBrightness), qRgb(30, 30, 30), qRgb(0, 0, 127)},
    {"thermal-band-2-cyan", with(2, thermalBrightness), qRgb(90, 90, 90), qRgb(0, 127, 128)},
    {"thermal-band-3-green", with(2, thermalBrightness), qRgb(150, 150, 150), qRgb(127, 255, 0)},
    {"thermal-band-4-yellow-to-red", with(2, thermalBrightness), qRgb(210, 210, 210), qRgb(255, 128, 0)},
    {"thermal-clamps-v-to-one", with(2, thermalBrightness), qRgb(255, 255, 255), qRgb(255, 0, 0)},
    {"high-contrast-below-mid-grey", mode(3), qRgb(100, 100, 100), qRgb(86, 86, 86)},
    {"high-contrast-clamps-before-brightness", with(3, [](VisionParams& p) { p.brightness = 0.5f; }),
     qRgb(250, 250, 250), qRgb(127, 127, 127)},
    {"high-contrast-clamps-at-black", mode(3), qRgb(10, 10, 10), qRgb(0, 0, 0)},
    {"uv-dim-violet-below-the-glow", mode(10), qRgb(128, 128, 128), qRgb(21, 16, 42)},
    {"uv-no-glow-at-luma-160", mode(10), qRgb(160, 160, 160), qRgb(26, 20, 53)},
    {"uv-glow-starts-at-luma-161", mode(10), qRgb(161, 161, 161), qRgb(27, 20, 55)},
    {"uv-white-glows-full-and-caps-blue", mode(10), qRgb(255, 255, 255), qRgb(222, 91, 255)},
    {"near-ir-reveal-below-threshold-is-dim-grey", mode(16), qRgb(120, 100, 90), qRgb(26, 26, 26)},
    {"near-ir-reveal-magenta-default", mode(16), qRgb(200, 100, 50), qRgb(255, 63, 255)},
    {"near-ir-reveal-capital-Magenta-is-magenta", with(16, [](VisionParams& p) { p.nirColor = "Magenta"; }),
     qRgb(145, 100, 100), qRgb(180, 45, 180)},
    {"near-ir-reveal-capital-Cyan-is-magenta-too", with(16, [](VisionParams& p) { p.nirColor = "Cyan"; }),
     qRgb(145, 100, 100), qRgb(180, 45, 180)},
    {"near-ir-reveal-cyan", with(16, [](VisionParams& p) { p.nirColor = "cyan"; }), qRgb(200, 100, 50), qRgb(0, 255, 255)},
    {"near-ir-reveal-yellow", with(16, [](VisionParams& p) { p.nirColor = "yellow"; }), qRgb(200, 100, 50), qRgb(255, 255, 0)},
    {"near-ir-reveal-green", with(16, [](VisionParams& p) { p.nirColor = "green"; }), qRgb(200, 100, 50), qRgb(63, 255, 63)},
    {"near-ir-reveal-white", with(16, [](VisionParams& p) { p.nirColor = "white"; }), qRgb(200, 100, 50), qRgb(255, 255, 255)},
    {"near-ir-reveal-truncates-fractional-gain", with(16, [](VisionParams& p) { p.nirGain = 0.5; }), qRgb(145, 100, 100),
     qRgb(22, 5, 22)},
    {"near-ir-reveal-at-threshold-counts", with(16, [](VisionParams& p) { p.nirGain = 1.0; }), qRgb(140, 100, 100),
     qRgb(40, 10, 40)},
    {"near-ir-mono-gain-is-double", with(18, [](VisionParams& p) { p.nirGain = 1.3; }), qRgb(110, 100, 100),
     qRgb(13, 13, 13)},
    {"near-ir-mono-blue-is-black", mode(18), qRgb(50, 100, 200), qRgb(0, 0, 0)},
    {"near-ir-mono-clamps", mode(18), qRgb(200, 100, 50), qRgb(255, 255, 255)},
    {"kirlian-single-pixel-is-an-eighth", mode(11), qRgb(255, 100, 17), qRgb(31, 12, 2)},
    {"ghost-trail-first-frame", mode(12), qRgb(200, 100, 50), qRgb(50, 100, 100)},
    {"anaglyph-without-lenses-is-unchanged", mode(8), qRgb(1, 2, 3), qRgb(1, 2, 3)},
    {"unknown-mode-is-unchanged", mode(19), qRgb(9, 8, 7), qRgb(9, 8, 7)},
    {"negative-mode-is-unchanged", mode(-1), qRgb(9, 8, 7), qRgb(9, 8, 7)},
    {"normal-is-unchanged", mode(0), qRgb(9, 8, 7), qRgb(9, 8, 7)},
};

// A single pixel has no neighbours, so modes that read them show only their base here: Kirlian
// gives 255 / 8 = 31, 100 / 8 = 12 and 17 / 8 = 2.
TEST(VisionModes, OnePixelCasesWorkedByHand) {
    for (const PixelCase& c : kPixels) {
        SCOPED_TRACE(c.name);
        const QImage out = render(plainPicture(1, 1, c.in), c.params);
        ASSERT_EQ(out.size(), QSize(1, 1));
        EXPECT_EQ(rgbText(out.pixel(0, 0)), rgbText(c.want));
    }
}

// The warm-spot grain depends on the position: (0, 0) has none, (1, 0) has
// 30, (9, 0) has 15 once the 32-bit product wraps.
TEST(VisionModes, WarmSpotGrainFollowsThePosition) {
    // Black pixels have no heat and so show the grain alone; y stays 0, which leaves x as the only
    // thing the grain varies with.
    QImage row = plainPicture(10, 1, qRgb(0, 0, 0));
    row.setPixel(2, 0, qRgb(100, 100, 100));
    row.setPixel(3, 0, qRgb(255, 0, 0));
    VisionParams p = mode(9);
    // At gain 1 a grey of 100 gives a heat of exactly 100, so w is simply grain plus heat, and b
    // is w - 16.
    p.gain = 1.0f;
    const QImage out = render(row, p);
    EXPECT_EQ(rgbText(out.pixel(0, 0)), rgbText(qRgb(0, 0, 0))) << "w 0";
    EXPECT_EQ(rgbText(out.pixel(1, 0)), rgbText(qRgb(28, 0, 0))) << "w 30: b 14";
    EXPECT_EQ(rgbText(out.pixel(9, 0)), rgbText(qRgb(0, 0, 0))) << "w 15 is below 16";
    // (2, 0): grain 28 + heat 100 = 128, b 112: ((112 - 64) / 2 + 128, 224 - 128, 0).
    EXPECT_EQ(rgbText(out.pixel(2, 0)), rgbText(qRgb(152, 96, 0)));
    // Gain scales the heat and not the grain: pixel 3 keeps its grain of 26 while the heat
    // doubles. The heat is limited before the sum and b after it, so 281 - 16 = 265 still ends at
    // 255.
    p.gain = 2.0f;
    // (3, 0): grain (3 * 506952113 mod 2^32) >> 24 & 31 = 26, heat 2 * 178.5 clamps to
    // 255: w 281 gives b 255: (255, 239, 190).
    EXPECT_EQ(rgbText(render(row, p).pixel(3, 0)), rgbText(qRgb(255, 239, 190)));
}

// ------------------------------------------------------------ neighbourhoods

// Three columns: black, mid-grey, white; three rows alike.
QImage stepPicture() {
    // The rows are alike so that the vertical gradient is 0 and the expected values rest on the
    // horizontal one alone.
    QImage picture(3, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y) {
        picture.setPixel(0, y, qRgb(0, 0, 0));
        picture.setPixel(1, y, qRgb(100, 100, 100));
        picture.setPixel(2, y, qRgb(255, 255, 255));
    }
    return picture;
}

TEST(VisionModes, SobelMeasuresTheCentreAndKeepsTheBorder) {
    QImage picture = stepPicture();
    picture.setPixel(0, 0, qRgba(0, 0, 0, 10));  // a border pixel keeps even its alpha
    VisionParams p = mode(4);
    // The small gain keeps the result below 255, so the test sees the gradient's size and not the
    // clamp; green is 204, red half and blue a third of it.
    p.gain = 0.2f;
    const QImage out = render(picture, p);
    // gx = 4 * 255 = 1020, gy = 0; sqrt 1020 * 0.2 = 204: (102, 204, 68).
    EXPECT_EQ(rgbText(out.pixel(1, 1)), rgbText(qRgb(102, 204, 68)));
    // These comparisons use the whole QRgb word, so a border pixel with changed alpha fails too.
    for (const QPoint border : {QPoint(0, 0), QPoint(2, 0), QPoint(0, 1), QPoint(2, 2), QPoint(1, 2)})
        EXPECT_EQ(out.pixel(border), picture.pixel(border)) << border.x() << "," << border.y();

    // With two columns no pixel has a neighbour on both sides, so there is nothing to measure.
    const QImage narrow = plainPicture(2, 5, qRgb(40, 50, 60));
    EXPECT_EQ(render(narrow, p), narrow) << "too narrow for Sobel: unchanged";
}

TEST(VisionModes, KirlianAddsTheAuraOverAnEighth) {
    // The centre is grey 100, so its dimmed base is 100 / 8 = 12; the aura fills red and green and
    // leaves blue at that base.
    const QImage out = render(stepPicture(), mode(11));
    // gx 255, gy 0: u = 255 (2 * 255 clamped), d = 255: aura (255, 255, 0) over (12, 12, 12).
    EXPECT_EQ(rgbText(out.pixel(1, 1)), rgbText(qRgb(255, 255, 12)));
    EXPECT_EQ(rgbText(out.pixel(2, 0)), rgbText(qRgb(31, 31, 31))) << "the border has no aura";
    // A neighbourhood needs a row above and one below, which two rows cannot give. What is left is
    // an eighth of each channel: 80 / 8, 160 / 8 and 240 / 8.
    const QImage flat = render(plainPicture(8, 2, qRgb(80, 160, 240)), mode(11));
    EXPECT_EQ(rgbText(flat.pixel(3, 1)), rgbText(qRgb(10, 20, 30))) << "two rows high: the aura stays black";
}

// ------------------------------------------------------------ ghost trail

TEST(VisionModes, GhostTrailFadesKeepsItsMemoryAndResetsOnANewSize) {
    const VisionParams p = mode(12);
    // The calls below share this trail and each depends on what the one before left in it, so
    // their order matters.
    QImage trail;
    const QImage bright = plainPicture(4, 3, qRgb(200, 100, 50));
    const QImage dark = plainPicture(4, 3, qRgb(0, 0, 0));
    // The first frame enters the trail without fading and is shown as (100 / 2, 100, 200 / 2).
    EXPECT_EQ(rgbText(applyVisionMode(bright, p, {}, {}, trail).pixel(2, 1)), rgbText(qRgb(50, 100, 100)));
    ASSERT_EQ(trail.size(), QSize(4, 3));
    // Faded to 240/256: (187, 93, 46); shown as (93 / 2, 93, 187 / 2).
    EXPECT_EQ(rgbText(applyVisionMode(dark, p, {}, {}, trail).pixel(2, 1)), rgbText(qRgb(46, 93, 93)));
    // The trail keeps the frame's own colours and not the tinted ones on show: 200 * 240 / 256 =
    // 187, 100 gives 93 and 50 gives 46. Storing the shown picture instead would tint it again
    // with every frame.
    EXPECT_EQ(rgbText(trail.pixel(2, 1)), rgbText(qRgb(187, 93, 46)));
    // Another size starts again from black.
    const QImage otherDark = plainPicture(5, 3, qRgb(0, 0, 0));
    // A dark frame adds no light of its own, so any remnant of the old trail would show here.
    EXPECT_EQ(rgbText(applyVisionMode(otherDark, p, {}, {}, trail).pixel(2, 1)), rgbText(qRgb(0, 0, 0)));
    EXPECT_EQ(trail.size(), QSize(5, 3));
    // Other modes leave the trail alone.
    applyVisionMode(bright, mode(1), {}, {}, trail);
    // The frame just rendered is 4 x 3, so a trail touched by mode 1 would have changed its size.
    EXPECT_EQ(trail.size(), QSize(5, 3));
}

// ------------------------------------------------------------ hotspots

// A dark room 320 x 240 (cells 10 x 10) with a red LED of `pixels` pixels
// starting at (105, 105).
QImage ledRoom(int pixels) {
    QImage room = plainPicture(320, 240, qRgb(60, 60, 60));
    // The first four points form a 2 x 2 block inside one cell, and the fifth extends it to the
    // right. At most five pixels can be asked for.
    const QPoint led[] = {{105, 105}, {106, 105}, {105, 106}, {106, 106}, {107, 106}};
    for (int i = 0; i < pixels; ++i) room.setPixel(led[i], qRgb(255, 0, 0));
    return room;
}

TEST(VisionModes, HotspotNeedsMoreThanThreePixelsInACell) {
    // The limit of 40 is far below the LED's red excess of 255, so the number of pixels alone
    // decides between the two rooms.
    EXPECT_TRUE(findNearIrHotspots(ledRoom(3), 40).empty());
    const std::vector<QPoint> one = findNearIrHotspots(ledRoom(4), 40);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], QPoint(105, 105)) << "mean 105.5 truncates";

    // The reticle's left arm runs through (cx - 13, cy) in the reticle colour;
    // without a source the room is grey (60 * 1000 / 5000 = 12) there.
    const QImage marked = render(ledRoom(4), mode(17));
    EXPECT_EQ(rgbText(marked.pixel(92, 105)), rgbText(qRgb(255, 80, 255)));
    // Three LED pixels make no hotspot, so the same point must show the dimmed room: 60 / 5 = 12.
    const QImage unmarked = render(ledRoom(3), mode(17));
    EXPECT_EQ(rgbText(unmarked.pixel(92, 105)), rgbText(qRgb(12, 12, 12)));
    EXPECT_EQ(rgbText(unmarked.pixel(200, 200)), rgbText(qRgb(12, 12, 12)));
}

TEST(VisionModes, HotspotCellsAreNumberedBandByBandAndEdgesJoinTheLastCell) {
    // Cell sizes are whole numbers, 100 / 32 = 3 and 50 / 24 = 2, which leaves 4 columns and 2
    // rows over at the edges.
    QImage room = plainPicture(100, 50, qRgb(0, 0, 0));  // cells 3 x 2; column 31 takes x 93..99, band 23 y 46..49
    // i % 2 and i / 2 lay out a 2 x 2 block, four pixels, the fewest that count as a hotspot.
    auto spot = [&room](int x, int y) {
        for (int i = 0; i < 4; ++i) room.setPixel(x + i % 2, y + i / 2, qRgb(255, 0, 0));
    };
    // Plain division gives column 98 / 3 = 32 and band 48 / 2 = 24, one past the last of each, so
    // both must be held at 31 and 23.
    spot(98, 48);  // last column, last band: beyond 32 * 3 and 24 * 2
    spot(10, 2);   // band 1
    spot(3, 20);   // band 10, column 1
    const std::vector<QPoint> spots = findNearIrHotspots(room, 40);
    // The order follows band * 32 + column: 1 * 32 + 3 = 35, 10 * 32 + 1 = 321 and 23 * 32 + 31 =
    // 767. It differs from the painting order, and numbering by columns would put (3, 20) first.
    ASSERT_EQ(spots.size(), 3u);
    EXPECT_EQ(spots[0], QPoint(10, 2));
    EXPECT_EQ(spots[1], QPoint(3, 20));
    EXPECT_EQ(spots[2], QPoint(98, 48));
    EXPECT_TRUE(findNearIrHotspots(plainPicture(5, 3, qRgb(255, 0, 0)), 40).empty()) << "one pixel per cell is noise";
}

// ------------------------------------------------------------ stereo and bad input

TEST(VisionModes, StereoModesWithoutALensPairFallBack) {
    const QImage picture = plainPicture(6, 4, qRgb(90, 90, 90));
    // The lens colour differs from the picture's, so a rendering that used the single lens would
    // not equal the fallback.
    const QImage lens = plainPicture(6, 4, qRgb(10, 200, 30));
    QImage trail;
    for (int m : {5, 6, 7}) {
        VisionParams p = mode(m);
        // A brightness set by hand shows that the fallback passes the parameter on to the thermal
        // view.
        p.brightness = 1.0625f;
        SCOPED_TRACE(m);
        const QImage thermal = applyThermalView(picture, p.brightness);
        EXPECT_EQ(applyVisionMode(picture, p, QImage(), QImage(), trail), thermal);
        EXPECT_EQ(applyVisionMode(picture, p, lens, QImage(), trail), thermal) << "one lens is no pair";
        EXPECT_EQ(applyVisionMode(picture, p, QImage(), lens, trail), thermal);
    }
    // Mode 8 falls back to the unchanged picture and not to the thermal view.
    EXPECT_EQ(applyVisionMode(picture, mode(8), lens, QImage(), trail), picture);
    // With a pair, the stereo rendering has lens A's size, whatever the picture's.
    EXPECT_EQ(applyVisionMode(picture, mode(8), lens, lens, trail).size(), lens.size());
    // Both sides come from the same lens, so the anaglyph is grey at its luminance: (10 * 11 + 200
    // * 16 + 30 * 5) / 32 = 108.
    EXPECT_EQ(rgbText(applyVisionMode(picture, mode(8), lens, lens, trail).pixel(0, 0)),
              rgbText(qRgb(108, 108, 108)));
}

TEST(VisionModes, NullPicturesGiveNullInEveryMode) {
    // The lens pair is complete on purpose: a null picture must win even in the stereo modes,
    // which could otherwise render from the lenses.
    const QImage lens = plainPicture(64, 48, qRgb(1, 2, 3));
    // The range runs one past the known modes at each end, so the path for unknown modes is
    // covered too.
    for (int m = -1; m <= 19; ++m) {
        QImage trail;
        EXPECT_TRUE(applyVisionMode(QImage(), mode(m), lens, lens, trail).isNull()) << m;
        // Mode 12 must not start a trail from a picture that has no size.
        EXPECT_TRUE(trail.isNull()) << m;
    }
}

// Frames that are not 32-bit words per pixel are converted before their rows
// are read; each renders like its ARGB32 twin.
TEST(VisionModes, OtherFormatsRenderLikeTheirArgbTwin) {
    // A 24-bit row takes 37 * 3 = 111 bytes and is padded to 112, so code that treats the picture
    // as one unbroken run of pixels drifts from the second row on.
    QImage argb(37, 29, QImage::Format_ARGB32);  // odd width: 24-bit rows are padded
    // Red reaches 36 * 7 = 252 and green 28 * 8 = 224 without wrapping; only x * y needs the mask.
    // The pixels are opaque, so the premultiplied format loses nothing.
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) argb.setPixel(x, y, qRgb(x * 7, y * 8, (x * y) & 0xff));
    // The list mixes 24-bit rows, other byte orders and 32-bit formats whose words are not plain
    // ARGB32.
    const QImage::Format formats[] = {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_RGBA8888,
                                      QImage::Format_ARGB32_Premultiplied, QImage::Format_BGR888};
    for (QImage::Format format : formats) {
        const QImage other = argb.convertToFormat(format);
        // The modes that write text can take part here, unlike in the golden pictures, since both
        // sides are drawn in the same run with the same font.
        for (int m = 0; m <= 18; ++m) {
            SCOPED_TRACE("format " + std::to_string(int(format)) + " mode " + std::to_string(m));
            const QImage want = render(argb, mode(m));
            const QImage got = render(other, mode(m));
            // The format is checked first because QImage's comparison counts pictures of different
            // formats as unequal, which would hide the real reason.
            ASSERT_EQ(got.format(), QImage::Format_ARGB32);
            EXPECT_EQ(got, want);
        }
    }
    // A grey picture has no colour to excess: near-IR mono is black.
    const QImage grey = argb.convertToFormat(QImage::Format_Grayscale8);
    // Equal red, green and blue leave an excess of 0 whatever the gain.
    EXPECT_EQ(rgbText(render(grey, mode(18)).pixel(20, 20)), rgbText(qRgb(0, 0, 0)));
}

// ------------------------------------------------------------ golden pictures

// The scene of the golden pictures, 96 x 32: two lenses side by side, lens B
// showing lens A's content 3 pixels further left. Colour ramps, a bright
// disc, a red LED and hard edges.
QImage goldenScene() {
    // The function is defined past the 48 columns of a lens, as lens B asks for x up to 50.
    auto scene = [](int x, int y) -> QRgb {
        const int dx = x - 30, dy = y - 14;
        if (dx * dx + dy * dy < 30) return qRgb(250, 250, 240);      // bright disc
        if (x >= 8 && x < 11 && y >= 24 && y < 27) return qRgb(230, 40, 30);  // red LED
        if (x >= 38 && y < 8) return qRgb(20, 20, 30);               // dark corner
        return qRgb((x * 5) & 0xff, (y * 7) & 0xff, ((x + y) * 3) & 0xff);
    };
    QImage pair(96, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            pair.setPixel(x, y, scene(x, y));
            // Column x of lens B shows scene column x + 3, so the disc centred on 30 in lens A
            // sits at 27 here, a parallax of 3.
            pair.setPixel(48 + x, y, scene(x + 3, y));
        }
    return pair;
}

// Modes without text: their pictures depend on no font.
const int kGoldenModes[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18};

TEST(VisionModes, GoldenPicturesOfTheScene) {
    const QString dir = QStringLiteral(QUORVEL_SOURCE_DIR "/tests/app/data/camera-vision");
    const LensSplit split = splitLensFrame(goldenScene(), 5);
    // Without a pair the stereo modes would take their fallback, and a first run would store that
    // as their golden picture.
    ASSERT_TRUE(split.dualLens);
    QTemporaryDir actualDir;
    // The folder has to outlive the test, because a failure message points to the pictures in it.
    actualDir.setAutoRemove(false);
    bool wroteNew = false;
    for (int m : kGoldenModes) {
        SCOPED_TRACE(m);
        // Each mode starts with no trail, so the ghost trail's golden picture is that of a first
        // frame and does not depend on the order of the modes.
        QImage trail;
        const QImage got = applyVisionMode(split.currentFrame, mode(m), split.lensA, split.lensB, trail);
        // The number is padded to two digits: mode 1 reads scene.mode01.png.
        const QString name = QStringLiteral("scene.mode%1.png").arg(m, 2, 10, QLatin1Char('0'));
        const QString path = dir + QLatin1Char('/') + name;
        if (!QFile::exists(path)) {
            // A new mode: write its golden picture for a look by eye.
            QDir().mkpath(dir);
            ASSERT_TRUE(got.save(path));
            // The run goes on to the other modes and fails at the end, so one run writes all the
            // new pictures.
            wroteNew = true;
            continue;
        }
        // A loaded PNG may come in another 32-bit format, and the comparison below would then fail
        // on the format even with equal pixels.
        const QImage want = QImage(path).convertToFormat(QImage::Format_ARGB32);
        // The comparison is exact: a single pixel off by one fails the mode.
        if (got != want) {
            got.save(actualDir.filePath(name));
            // ADD_FAILURE does not end the test, so the remaining modes are still compared.
            ADD_FAILURE() << "mode " << m << " differs from " << path.toStdString() << "; got "
                          << actualDir.filePath(name).toStdString();
        }
    }
    // A picture nobody has looked at must not count as a pass. The next run finds the file and
    // compares against it.
    EXPECT_FALSE(wroteNew) << "new golden pictures written to " << dir.toStdString() << ": look at them, then rerun";
}

}  // namespace

// ------------------------------------------------------------ picture tool

namespace {

struct ToolRun {
    // -1 stays when the wait for the program fails, and runProbe sets -2 for a crash, so neither
    // can be mistaken for the tool's own 0, 1 or 2.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun runProbe(const QStringList& args) {
    test::ProgramRun p;
    p.start(QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/camera-vision-probe"), args);
    ToolRun run;
    // After a failed wait, out and err stay empty, so a test that prints err shows no text in that
    // case.
    if (!p.waitForFinished(30000)) return run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// Text that is not a JSON object gives an empty object, in which each key reads as undefined.
QJsonObject jsonLine(const QByteArray& out) { return QJsonDocument::fromJson(out.trimmed()).object(); }

}  // namespace

TEST(CameraVisionProbe, SplitsRendersAndReportsTheLenses) {
    ASSERT_TRUE(QFile::exists(QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/camera-vision-probe"))) << "build the tools first";
    QTemporaryDir dir;
    const QString frame = dir.filePath("odd.png");
    // Saved as 24-bit RGB, so the tool reads a frame that is not ARGB32.
    ASSERT_TRUE(plainPicture(1281, 500, qRgb(128, 128, 128)).convertToFormat(QImage::Format_RGB888).save(frame));
    const QString result = dir.filePath("night.png");
    // Gain 2 takes the grey of 128 to 256, cut to 255, which night vision shows as (255 / 4, 255,
    // 255 / 6) = (63, 255, 42).
    const ToolRun run = runProbe({"--lens-mode", "5", "--out", result, frame, "visionMode=1", "gain=2"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject line = jsonLine(run.out);
    EXPECT_TRUE(line.value("dualLens").toBool());
    EXPECT_EQ(line.value("splitKind").toInt(), 1);
    // The odd width splits as 1281 / 2 = 640 for lens A, and lens B takes the remaining 641
    // columns.
    EXPECT_EQ(line.value("lensA").toArray(), (QJsonArray{640, 500}));
    EXPECT_EQ(line.value("lensB").toArray(), (QJsonArray{641, 500}));
    EXPECT_EQ(line.value("shown").toArray(), (QJsonArray{640, 500}));
    const QImage written(result);
    // The size must hold before the last pixel, (639, 499), is read below.
    ASSERT_EQ(written.size(), QSize(640, 500));
    EXPECT_EQ(rgbText(written.pixel(639, 499)), rgbText(qRgb(63, 255, 42)));

    const QString single = dir.filePath("single.png");
    ASSERT_TRUE(plainPicture(1280, 720, qRgb(128, 128, 128)).save(single));
    const ToolRun iron = runProbe({"--out", dir.filePath("iron.png"), single, "palette=iron"});
    ASSERT_EQ(iron.exitCode, 0) << iron.err.toStdString();
    EXPECT_FALSE(jsonLine(iron.out).value("dualLens").toBool());
    // An undefined value is not null in QJsonValue, so this also requires the key to be present.
    EXPECT_TRUE(jsonLine(iron.out).value("lensA").isNull());
    EXPECT_EQ(rgbText(QImage(dir.filePath("iron.png")).pixel(5, 5)), rgbText(qRgb(180, 20, 58)));
}

TEST(CameraVisionProbe, PrintsTheDetectionRecordOfAName) {
    // The name is given in capitals while the record below has its own spelling of the model, so
    // the detection must not depend on case.
    const ToolRun run = runProbe({"--name", "SEEK THERMAL COMPACT"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject record = jsonLine(run.out);
    EXPECT_TRUE(record.value("detected").toBool());
    EXPECT_EQ(record.value("model").toString(), "Seek Thermal");
    EXPECT_EQ(record.value("sensorWidth").toInt(), 206);
    EXPECT_EQ(record.value("sensorHeight").toInt(), 156);
    EXPECT_FALSE(jsonLine(runProbe({"--name", "USB2.0 HD UVC WebCam"}).out).value("detected").toBool());
}

TEST(CameraVisionProbe, BadInputExitsTwoAndAFailedOutputOne) {
    QTemporaryDir dir;
    const QString frame = dir.filePath("frame.png");
    ASSERT_TRUE(plainPicture(64, 48, qRgb(1, 2, 3)).save(frame));
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    // Closing writes the buffered bytes to disk before the tool opens the file.
    junk.close();
    const struct {
        const char* name;  // the fault the row catches
        QStringList args;
        int exitCode;
        const char* named;  // what stderr must name
    } cases[] = {
        {"missing-frame-file", {dir.filePath("absent.png")}, 2, "absent.png"},
        {"unreadable-frame", {junk.fileName()}, 2, "junk.png"},
        {"no-frame-at-all", {}, 2, "no frame"},
        {"unknown-key", {frame, "brightnes=2"}, 2, "brightnes"},
        {"not-a-number", {frame, "gain=lots"}, 2, "gain"},
        {"not-finite", {frame, "nirGain=nan"}, 2, "nirGain"},
        {"unknown-palette", {frame, "palette=sepia"}, 2, "sepia"},
        {"setting-without-value", {frame, "visionMode"}, 2, "visionMode"},
        {"bad-lens-mode", {"--lens-mode", "auto", frame}, 2, "lens-mode"},
        {"unknown-option", {"--frobnicate", frame}, 2, "frobnicate"},
        {"output-not-writable", {"--out", dir.filePath("no/such/dir/out.png"), frame}, 1, "out.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts the tool afresh, and a row that fails does not stop the ones after it.
        const ToolRun run = runProbe(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
    }
}
