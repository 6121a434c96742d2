// Thermal cameras: recognition by device name (table order, case, the log
// line) and the three false-colour palettes (table samples, end stops, grey
// reduction, formats and empty pictures).
#include "tovrin.flir.thermal.h"

#include "log.capture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

using namespace QELTQuorvel;

namespace {

// ------------------------------------------------------------ detection

struct NameCase {
    const char* name;  // the fault the row catches
    const char* deviceName;
    bool detected;
    const char* model;
    int width;
    int height;
    bool radiometric;
};

// Several names hold more than one known model, so the expected column pins which one wins.
// "PureThermal 2 Lepton 3.5" also contains "Lepton 3", and must still come back as the longer
// "Lepton 3.5". "SEEK THERMAL COMPACT" holds both words of "Seek Compact", but not side by side,
// so it must come back as "Seek Thermal".
const NameCase kNames[] = {
    {"longer-needle-before-prefix", "PureThermal 2 Lepton 3.5", true, "Lepton 3.5", 160, 120, true},
    {"table-order-not-position-in-name", "Lepton 3 on PureThermal", true, "Lepton 3", 160, 120, true},
    {"capitals-match-and-non-adjacent-words-dont", "SEEK THERMAL COMPACT", true, "Seek Thermal", 206, 156, false},
    {"adjacent-seek-compact", "Seek Compact Pro", true, "Seek Compact", 206, 156, false},
    {"tau-with-640-is-no-boson", "FLIR tau 2 640", true, "Tau 2", 640, 512, true},
    {"boson-640-before-boson", "FLIR Boson 640 USB", true, "Boson 640", 640, 512, true},
    {"bare-boson", "Boson", true, "Boson", 320, 256, true},
    {"lepton-2", "GroupGets Lepton 2.5", true, "Lepton 2", 80, 60, true},
    {"flir-one-before-generic", "FLIR ONE Pro Camera", true, "FLIR ONE", 160, 120, false},
    {"generic-flir-has-no-size", "FLIR Streaming Video", true, "FLIR (generic)", 0, 0, false},
    {"plain-webcam-is-nothing", "FaceTime HD Camera", false, "", 0, 0, false},
    {"empty-name-is-nothing", "", false, "", 0, 0, false},
};

// Runs each row as its own trace, so a failure names the fault and the remaining rows are still
// checked.
TEST(FLIRThermalDetect, NamesMatchTheTableInOrder) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        const FLIRDetection d = FLIRThermal::detectFromName(QString::fromUtf8(c.deviceName));
        EXPECT_EQ(d.detected, c.detected);
        EXPECT_EQ(d.model, QString::fromUtf8(c.model));
        // A miss must leave the device name empty too, not hand back the name that was asked for.
        // Together with the zero sizes in the table, a caller then finds no leftovers of a failed
        // match.
        EXPECT_EQ(d.deviceName, c.detected ? QString::fromUtf8(c.deviceName) : QString());
        EXPECT_EQ(d.sensorWidth, c.width);
        EXPECT_EQ(d.sensorHeight, c.height);
        EXPECT_EQ(d.radiometric, c.radiometric);
    }
}

TEST(FLIRThermalDetect, LogsOneLineOnAMatchAndNoneOtherwise) {
    {
        // Lines of earlier tests come out before this capture starts.
        test::LogCapture earlier;
        earlier.drain();
    }
    // Opened only after the scope above has closed, so the counts below cover just the two calls
    // that follow.
    test::LogCapture capture;
    FLIRThermal::detectFromName(QStringLiteral("Integrated Webcam"));
    FLIRThermal::detectFromName(QStringLiteral("PureThermal 2 Lepton 3.5"));
    // The entries are read only after this drain, so that lines still on their way are counted.
    capture.drain();
    const std::string line = "Detected FLIR-compatible camera: Lepton 3.5 (PureThermal 2 Lepton 3.5)";
    // Two names go in and one is a thermal camera, so the module's count must be 1. A count of 2
    // would mean the webcam logged as well.
    EXPECT_EQ(capture.count(LogLevel::INFO, "flir", ""), 1u) << "the webcam must log nothing";
    ASSERT_EQ(capture.count(LogLevel::INFO, "flir", line), 1u);
    for (const LogEntry& e : capture.entries())
        if (e.module == "flir") {
            // The source is recorded as a path without its extension, and a change of that form
            // breaks this check.
            EXPECT_EQ(e.file, "src/tovrin.flir.thermal");
        }
}

// ------------------------------------------------------------ palettes

using PaletteFn = QImage (*)(const QImage&);

// A one-row grey picture holding the levels 0..255.
QImage greyRamp() {
    // One row of 256 pixels makes the column equal to the grey level, so after a palette has run,
    // pixel (g, 0) is that palette's entry g.
    QImage ramp(256, 1, QImage::Format_Grayscale8);
    for (int i = 0; i < 256; ++i) ramp.scanLine(0)[i] = uchar(i);
    return ramp;
}

struct PaletteSample {
    const char* palette;
    // The three palettes share one signature, so a plain function pointer lets a single loop test
    // them all.
    PaletteFn apply;
    int grey;
    QRgb want;
};

// Greys 0 and 255 pin both ends of each palette, and the middle rows pin entries between them,
// where a slip in blending or rounding would show.
const PaletteSample kSamples[] = {
    {"iron", &FLIRThermal::applyIronPalette, 0, qRgb(0, 0, 0)},
    {"iron", &FLIRThermal::applyIronPalette, 128, qRgb(180, 20, 58)},
    {"iron", &FLIRThermal::applyIronPalette, 192, qRgb(255, 151, 0)},
    {"iron", &FLIRThermal::applyIronPalette, 255, qRgb(255, 255, 255)},
    {"rainbow", &FLIRThermal::applyRainbowPalette, 0, qRgb(0, 0, 128)},
    {"rainbow", &FLIRThermal::applyRainbowPalette, 128, qRgb(2, 255, 0)},
    {"rainbow", &FLIRThermal::applyRainbowPalette, 255, qRgb(255, 0, 0)},
    {"arctic", &FLIRThermal::applyArcticPalette, 0, qRgb(0, 0, 0)},
    {"arctic", &FLIRThermal::applyArcticPalette, 64, qRgb(0, 20, 80)},
    {"arctic", &FLIRThermal::applyArcticPalette, 128, qRgb(60, 100, 180)},
    {"arctic", &FLIRThermal::applyArcticPalette, 255, qRgb(255, 255, 255)},
};

TEST(FLIRThermalPalette, TableSamplesMatchToTheBit) {
    const QImage ramp = greyRamp();
    for (const PaletteSample& s : kSamples) {
        SCOPED_TRACE(std::string(s.palette) + " grey " + std::to_string(s.grey));
        const QImage out = s.apply(ramp);
        // Format and size are asserted first, because the pixel read below relies on the column
        // still being the grey level.
        ASSERT_EQ(out.format(), QImage::Format_ARGB32);
        ASSERT_EQ(out.size(), ramp.size());
        // The comparison covers alpha as well, since qRgb() sets it to 255. The hex print on
        // failure shows the value as aarrggbb.
        EXPECT_EQ(out.pixel(s.grey, 0), s.want) << std::hex << out.pixel(s.grey, 0);
    }
}

TEST(FLIRThermalPalette, EveryEntryIsOpaque) {
    const QImage ramp = greyRamp();
    for (PaletteFn apply : {&FLIRThermal::applyIronPalette, &FLIRThermal::applyRainbowPalette,
                            &FLIRThermal::applyArcticPalette}) {
        const QImage out = apply(ramp);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(qAlpha(out.pixel(i, 0)), 255) << i;
    }
}

// A colour other than `color` that Qt's grey reduction takes to the same level.
QRgb sameGreyAs(QRgb color) {
    // Holds every red (column) and green (row) with the blue of the given colour. Converting the
    // whole grid lets Qt apply its own grey weights, so none have to be repeated here.
    QImage candidates(256, 256, QImage::Format_ARGB32);
    for (int g = 0; g < 256; ++g)
        for (int r = 0; r < 256; ++r) candidates.setPixel(r, g, qRgb(r, g, qBlue(color)));
    const QImage grey = candidates.convertToFormat(QImage::Format_Grayscale8);
    // Row is green and column is red, so this reads the level of the given colour itself. For
    // (200, 100, 50) that is row 100, column 200.
    const uchar want = grey.constScanLine(qGreen(color))[qRed(color)];
    for (int g = 0; g < 256; ++g)
        for (int r = 0; r < 256; ++r)
            if (grey.constScanLine(g)[r] == want && std::abs(r - qRed(color)) > 40) return qRgb(r, g, qBlue(color));
    // Handing back the input means that no partner was found. The caller's ASSERT_NE then stops
    // the test, which would otherwise compare a colour with itself.
    return color;
}

TEST(FLIRThermalPalette, ColoursOfEqualGreyMapAlikeAndTheInputStaysUntouched) {
    // Two colours of one grey level, and black and white at the end stops.
    QImage picture(4, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgb(200, 100, 50));
    picture.setPixel(1, 0, sameGreyAs(qRgb(200, 100, 50)));
    picture.setPixel(2, 0, qRgb(0, 0, 0));
    picture.setPixel(3, 0, qRgb(255, 255, 255));
    ASSERT_NE(picture.pixel(0, 0), picture.pixel(1, 0));
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    // A deep copy with pixels of its own, so a palette writing into its input could not change
    // both sides of the later comparison.
    const QImage before = picture.copy();
    const QImage iron = FLIRThermal::applyIronPalette(picture);
    EXPECT_EQ(iron.pixel(0, 0), iron.pixel(1, 0));
    EXPECT_EQ(iron.pixel(2, 0), qRgb(0, 0, 0));
    EXPECT_EQ(iron.pixel(3, 0), qRgb(255, 255, 255));
    EXPECT_EQ(picture, before);
    // A grey picture is used as it is, so it renders like the colours it came from.
    EXPECT_EQ(FLIRThermal::applyIronPalette(grey), iron);
}

TEST(FLIRThermalPalette, AnyInputFormatAndEmptyPictures) {
    QImage rgb888(3, 2, QImage::Format_RGB888);  // rows of 9 bytes, padded to 12
    rgb888.fill(QColor(128, 128, 128));
    const QImage out = FLIRThermal::applyIronPalette(rgb888);
    ASSERT_EQ(out.size(), QSize(3, 2));
    // Equal channels of 128 reduce to grey 128, so the expected colour is the iron sample for 128
    // in kSamples. The pixel read is the far corner of the 3 by 2 picture.
    EXPECT_EQ(out.pixel(2, 1), qRgb(180, 20, 58)) << "mid-grey through any format is iron 128";
    EXPECT_TRUE(FLIRThermal::applyArcticPalette(QImage()).isNull());
    // A width of zero already makes a QImage null, whatever its height, and the palette must
    // return a null picture for it as well.
    EXPECT_TRUE(FLIRThermal::applyRainbowPalette(QImage(0, 7, QImage::Format_ARGB32)).isNull());
}

}  // namespace
