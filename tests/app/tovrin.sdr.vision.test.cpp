// RF vision: the four drawing rules and their fades, the combo order, the
// frequency fallback, the applier, the dongle hand-over (granted, busy,
// refused tuning) and that nothing is drawn once STOP returns.
#include "tovrin.sdr.vision.h"

#include "module.log.capture.h"
#include "program.run.h"
#include "sdr.dongle.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.feature.rows.h"
#include "tovrin.help.button.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

// 512 x 256: at one sample per pixel a full block fills 256 rows of the 512-pixel picture, which
// leaves rows 256 to 511 untouched.
constexpr size_t kFullBlockSamples = 131072;

std::vector<uint8_t> samples(size_t count, uint8_t i, uint8_t q) {
    std::vector<uint8_t> b(2 * count);
    for (size_t k = 0; k < count; ++k) {
        b[2 * k] = i;
        b[2 * k + 1] = q;
    }
    return b;
}

QColor at(const QImage& picture, int x, int y) { return picture.pixelColor(x, y); }

// Starting at fromX lets a caller leave out leading columns.
bool rowBlack(const QImage& picture, int y, int fromX = 0) {
    for (int x = fromX; x < kVisionSide; ++x)
        if (at(picture, x, y) != QColor(Qt::black)) return false;
    return true;
}

// Not the opposite of rowBlack: a row with both lit and black pixels fails both checks.
bool rowLit(const QImage& picture, int y, int fromX = 0) {
    for (int x = fromX; x < kVisionSide; ++x)
        if (at(picture, x, y) == QColor(Qt::black)) return false;
    return true;
}

// The row is passed by reference because the heatmap advances it from block to block; the caller
// has to keep it together with the picture.
void draw(QImage& picture, int& row, RFVisionMode mode, const std::vector<uint8_t>& iq, float brightness = 1.0f) {
    drawVisionBlock(picture, row, static_cast<int>(mode), iq.data(), iq.size(), brightness);
}

// Blocks after which a full channel fades to 0 in mode.
int blocksToFade(RFVisionMode mode, int x, int y, const std::vector<uint8_t>& lighting, int channel) {
    // Works on its own picture: one block lights the point, then further blocks let it fade. The
    // lighting block is not counted, so a result of 62 means 62 blocks after it.
    QImage picture = makeVisionPicture();
    int row = 0;
    draw(picture, row, mode, lighting);
    // Each block drawn also fades what is already there, so the filler must not light the watched
    // point again. In the phase portrait a one-sample block draws nothing at all, because sample 0
    // is skipped, and only the fade acts.
    const auto elsewhere = samples(1, 0, 0);  // lights (0, 0), far from the point watched
    // The limit keeps a fade that stalls above 0 from looping for ever; the -1 it then returns
    // matches no expected count.
    for (int n = 1; n < 200; ++n) {
        draw(picture, row, mode, elsewhere);
        const QColor c = at(picture, x, y);
        if ((channel == 0 ? c.red() : c.green()) == 0) return n;
    }
    return -1;
}

}  // namespace

TEST(RfVisionModel, FullBlocksFillTheirRows) {
    const struct {
        const char* name;
        RFVisionMode mode;
        int lastRowLit;
    } kCases[] = {
        {"amplitude-grid-stops-at-row-255", RFVisionMode::AmplitudeGrid, 255},
        {"phase-portrait-stops-at-row-255", RFVisionMode::PhasePortrait, 255},
    };
    const auto block = samples(kFullBlockSamples, 250, 200);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QImage picture = makeVisionPicture();
        int row = 0;
        draw(picture, row, c.mode, block);
        // Row 0 is checked from column 1, because the phase portrait leaves sample 0, the pixel at
        // (0, 0), black.
        for (int y = 0; y <= c.lastRowLit; ++y) ASSERT_TRUE(rowLit(picture, y, y == 0 ? 1 : 0)) << "row " << y;
        // The lower half must stay black: the block has no samples for it, and reading on would
        // run past the end of the data.
        for (int y = c.lastRowLit + 1; y < kVisionSide; ++y) ASSERT_TRUE(rowBlack(picture, y)) << "row " << y;
        EXPECT_EQ(row, 0) << "only the heatmap moves its row";
    }

    QImage phase = makeVisionPicture();
    int row = 0;
    draw(phase, row, RFVisionMode::PhasePortrait, block);
    EXPECT_EQ(at(phase, 0, 0), QColor(Qt::black)) << "sample 0 is not drawn";

    // The constellation spans the whole picture: byte 255 lands at 510.
    QImage constellation = makeVisionPicture();
    // Coordinates are twice the byte values, so 255 gives 510 and only even ones can be hit.
    draw(constellation, row, RFVisionMode::Constellation, samples(1, 255, 255));
    EXPECT_EQ(at(constellation, 510, 510), QColor(0, 255, 120));
    EXPECT_EQ(at(constellation, 511, 511), QColor(Qt::black)) << "odd coordinates are never lit";
}

TEST(RfVisionModel, PixelRulesOfTheGridAndTheHeatmap) {
    QImage grid = makeVisionPicture();
    int row = 0;
    // Four samples light columns 0 to 3 of row 0, which makes column 4 the first one that must
    // stay black.
    draw(grid, row, RFVisionMode::AmplitudeGrid, samples(4, 0, 0));
    EXPECT_EQ(at(grid, 3, 0), QColor(255, 241, 171)) << "zero bytes: I = Q = -1, |IQ| = sqrt 2";
    EXPECT_EQ(at(grid, 4, 0), QColor(Qt::black));

    QImage heat = makeVisionPicture();
    int heatRow = 0;
    // One block is one heatmap row with a column per sample: 100 samples cover columns 0 to 99,
    // and the remaining columns are drawn as value 0, a dark blue and not black.
    draw(heat, heatRow, RFVisionMode::Heatmap, samples(100, 255, 128));
    EXPECT_EQ(heatRow, 1);
    for (int x : {100, 300, 511}) EXPECT_EQ(at(heat, x, 0), QColor(0, 0, 100)) << "column " << x << ": v = 0";
    EXPECT_NE(at(heat, 99, 0), QColor(0, 0, 100)) << "column 99 has its sample";
    // The row after the drawn one is painted as a green cursor, which shows where the next block
    // will go.
    EXPECT_TRUE(rowLit(heat, 1));
    EXPECT_EQ(at(heat, 0, 1), QColor(0, 255, 0)) << "cursor row";
    EXPECT_TRUE(rowBlack(heat, 2));

    // The heatmap walks the whole picture and its cursor wraps to row 0.
    heatRow = 511;
    draw(heat, heatRow, RFVisionMode::Heatmap, samples(100, 255, 128));
    EXPECT_EQ(at(heat, 300, 511), QColor(0, 0, 100));
    EXPECT_EQ(at(heat, 300, 0), QColor(0, 255, 0));
    // The counter itself is not wrapped: it goes on to 512 while the cursor is drawn at 512 - 512
    // = 0. Code that uses it as a picture row has to reduce it first.
    EXPECT_EQ(heatRow, 512);

    // A mode outside 0..3 draws nothing.
    QImage untouched = makeVisionPicture();
    // The temporary vector lives until the end of the full statement, so its data pointer is valid
    // for the whole call. The 8 is a byte count, four pairs.
    drawVisionBlock(untouched, row, 7, samples(4, 0, 0).data(), 8, 1.0f);
    // QImage compares pixels, so this covers the entire picture and not just a few points.
    EXPECT_EQ(untouched, makeVisionPicture());
}

TEST(RfVisionModel, FadesReachZeroAfterTheirBlockCounts) {
    // I byte 10, Q byte 20 lands at (20, 40) in full green.
    EXPECT_EQ(blocksToFade(RFVisionMode::Constellation, 20, 40, samples(1, 10, 20), 1), 62);
    // Phase portrait: sample 1 of a bright block lands at (1, 0).
    QImage picture = makeVisionPicture();
    int row = 0;
    // I = -1, Q just below 0: phase -pi, hue 0, red at full value.
    const auto bright = samples(2, 0, 127);
    draw(picture, row, RFVisionMode::PhasePortrait, bright);
    // Full red here fixes the starting point of the count below, which watches channel 0.
    ASSERT_EQ(at(picture, 1, 0).red(), 255);
    // The two modes fade at different speeds: 88 blocks here against 62 for the constellation.
    EXPECT_EQ(blocksToFade(RFVisionMode::PhasePortrait, 1, 0, bright, 0), 88);

    // A new brightness recolours pairs already seen (value = 0.25 x |IQ|).
    QImage dim = makeVisionPicture();
    draw(dim, row, RFVisionMode::PhasePortrait, bright, 0.25f);
    // |IQ| is practically 1 here, so the red value is 0.25 x 255 = 63.75; the margin of 1 allows
    // for rounding.
    EXPECT_NEAR(at(dim, 1, 0).red(), 64, 1);
}

TEST(RfVisionModel, ComboOrderFrequencyFallbackAndBrightness) {
    // The combo lists the modes in another order than their numbers: mode 3 comes first, then 0, 1
    // and 2. Stored settings use the mode number, so an index must be converted before it is
    // stored or drawn with.
    const struct {
        int mode, index;
    } kMap[] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
    for (const auto& m : kMap) {
        EXPECT_EQ(visionComboIndexForMode(m.mode), m.index);
        EXPECT_EQ(visionModeForComboIndex(m.index), m.mode);
    }
    // Both conversions answer -1 for a value outside their range, so callers can tell an unknown
    // mode from entry 0.
    EXPECT_EQ(visionComboIndexForMode(4), -1);
    EXPECT_EQ(visionModeForComboIndex(-1), -1);

    // The words nan and inf are accepted as numbers by Qt's text conversion, so a check that
    // parsing succeeded is not enough. The limit itself is valid: 1.0 is kept and 0.5 falls back
    // to 100.
    const struct {
        const char* name;
        const char* text;
        double mhz;
    } kTexts[] = {
        {"letters-fall-back", "abc", 100.0},     {"below-one-falls-back", "0.5", 100.0},
        {"empty-falls-back", "", 100.0},         {"nan-falls-back", "nan", 100.0},
        {"infinity-falls-back", "inf", 100.0},   {"one-is-kept", "1.0", 1.0},
        {"spaces-are-trimmed", " 433.92 ", 433.92},
    };
    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.name);
        EXPECT_DOUBLE_EQ(visionStartMhz(QString::fromLatin1(t.text)), t.mhz);
    }

    // Percent becomes a factor and is held between 0.1 and 4.0: 150 gives 1.5, 1000 is cut to 4.0
    // and 5 is raised to 0.1.
    EXPECT_FLOAT_EQ(visionBrightnessFromPercent(400), 4.0f);
    EXPECT_FLOAT_EQ(visionBrightnessFromPercent(1000), 4.0f);
    EXPECT_FLOAT_EQ(visionBrightnessFromPercent(5), 0.1f);
    EXPECT_FLOAT_EQ(visionBrightnessFromPercent(150), 1.5f);
}

TEST(RfVisionModel, PictureAndCaptionStartBelowTheControls) {
    const struct {
        const char* name;
        int controlsBottom;
        int wantTop;
    } kCases[] = {
        {"controls-above-the-caption-keep-the-usual-place", 40, 70},
        {"taller-controls-push-caption-and-picture-down", 60, 60 + 2 + 12 + 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The picture starts at 70 or below the controls and caption, whichever is lower. With
        // controls ending at 40 the sum is 40 + 2 + 12 + 5 = 59, so 70 stands; ending at 60 it is
        // 79 and the picture moves down.
        const VisionPictureLayout place = visionPictureLayout(600, 600, c.controlsBottom, 12);
        EXPECT_EQ(place.picture.top(), c.wantTop);
        // Ten pixels stay free at the bottom. The further -1 is there because QRect::bottom()
        // names the last row inside the rectangle.
        EXPECT_EQ(place.picture.bottom(), 600 - 10 - 1);
        EXPECT_EQ(place.captionBaseline, c.wantTop - 5);
        // The baseline less the text height is the caption's top: 79 - 5 - 12 = 62, just clear of
        // controls that end at 60.
        EXPECT_GT(place.captionBaseline - 12, c.controlsBottom) << "the caption's top clears the controls";
        EXPECT_EQ(place.frame, place.picture.adjusted(-1, -1, 1, 1));
        // The height sets the side: 590 - 70 = 520 in the first case and 590 - 79 = 511 in the
        // second, both narrower than the window.
        EXPECT_EQ(place.picture.width(), place.picture.height()) << "square";
    }
}

TEST(RfVisionWidget, BuildsIdleWithItsGuideAndLogLine) {
    // Attached before the widget is built, because the line looked for is logged during
    // construction.
    auto log = Testing::ModuleLogCapture::attach("rf-vision");
    RFVisionWidget vision(nullptr);
    EXPECT_TRUE(log->has("INFO RF Visual Imager initialized — 4 visualization modes ready"));
    log->detach();
    EXPECT_EQ(vision.mode(), 3);
    EXPECT_EQ(vision.modeSelector()->count(), 4);
    EXPECT_EQ(vision.modeSelector()->itemText(0), "Amplitude Grid (Ghost Imager)");
    EXPECT_EQ(vision.modeSelector()->itemText(3), "Phase Portrait");
    EXPECT_EQ(vision.frequencyEntry()->text(), "100.0");
    EXPECT_FALSE(vision.stopControl()->isEnabled());
    EXPECT_EQ(vision.tunedReadout()->text(), "Tuned: -- MHz");
    EXPECT_EQ(vision.status()->text(), "Idle");
    EXPECT_EQ(vision.help()->title(), "RF Vision");

    const QStringList lines = RFVisionWidget::helpGuide().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 28) << "27 lines and a final line break";
    EXPECT_TRUE(lines[0].isEmpty());
    EXPECT_EQ(lines[1], "<h2 style='color:#9c27b0;'>RF Vision — Electromagnetic Visual Imager</h2>");
    EXPECT_EQ(lines[26], "</ul>");
    EXPECT_TRUE(lines[27].isEmpty());

    // With a null device START has to end in a message and leave the imager idle.
    vision.start();
    EXPECT_EQ(vision.status()->text(), "No SDR connected");
    EXPECT_FALSE(vision.isRunning());
}

TEST(RfVisionWidget, ApplierMapsModesToComboEntriesAndStoresTheRest) {
    // The rows share one widget and run in order: the unknown mode 9 expects mode 2 and entry 3,
    // which the row before it has set.
    const struct {
        const char* name;
        int stored, mode, index;
    } kCases[] = {
        {"default-amplitude-grid-is-entry-0", 3, 3, 0},
        {"constellation-is-entry-1", 0, 0, 1},
        {"heatmap-is-entry-2", 1, 1, 2},
        {"phase-portrait-is-entry-3", 2, 2, 3},
        {"unknown-mode-is-ignored", 9, 2, 3},
    };
    RFVisionWidget vision(nullptr);
    auto settings = freshSettings("RfVision", rfVisionSettingSpecs());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        settings->setValue("defaultMode", c.stored);
        applyRfVisionSettings(&vision, *settings);
        EXPECT_EQ(vision.mode(), c.mode);
        EXPECT_EQ(vision.modeSelector()->currentIndex(), c.index);
    }

    // Choosing an entry clears the picture; the combo shows the mode.
    vision.onIQBlock(IQSamples{});  // idle: ignored
    EXPECT_EQ(vision.blocksDrawn(), 0u);

    settings->setValue("defaultFreqMhz", 433.92);
    settings->setValue("brightness", 400);
    settings->setValue("phosphor", false);
    settings->setValue("decay", 0.5);
    applyRfVisionSettings(&vision, *settings);
    // The stored number is written into the entry with three decimals, so 433.92 reads 433.920.
    EXPECT_EQ(vision.frequencyEntry()->text(), "433.920");
    EXPECT_FLOAT_EQ(vision.brightnessGain(), 4.0f);
    EXPECT_EQ(vision.brightnessControl()->value(), 400) << "the slider shows the gain in force";
    settings->setValue("brightness", 900);  // beyond the slider's own 500
    applyRfVisionSettings(&vision, *settings);
    EXPECT_FLOAT_EQ(vision.brightnessGain(), 4.0f);
    // The slider could go up to 500, but it is put at 400 to match the capped gain; otherwise it
    // would show a brightness that is not in force.
    EXPECT_EQ(vision.brightnessControl()->value(), 400);
    EXPECT_FALSE(vision.phosphorEnabled());
    EXPECT_DOUBLE_EQ(vision.decayFactor(), 0.5);
    EXPECT_EQ(vision.tunedReadout()->text(), "Tuned: -- MHz") << "idle: nothing tuned";
}

TEST(RfVisionWidget, StartStreamsInTheTunerModeAndStopGivesEverythingBack) {
    SdrDongle dongle;
    RFVisionWidget vision(dongle.device.get());
    // Text that is no number falls back to 100 MHz, which is the frequency expected from the
    // dongle below.
    vision.frequencyEntry()->setText(QStringLiteral("abc"));
    vision.start();
    ASSERT_TRUE(vision.isRunning());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::SDRTuner);
    EXPECT_EQ(dongle.device->sampleRate(), 2400000u);
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 100e6);
    EXPECT_EQ(dongle.device->demodMode(), DemodMode::Raw);
    EXPECT_TRUE(dongle.device->isStreaming());
    EXPECT_EQ(vision.tunedReadout()->text(), "Tuned: 100.0 MHz");
    EXPECT_EQ(vision.status()->text(), "SCANNING...");
    EXPECT_FALSE(vision.startControl()->isEnabled());
    EXPECT_TRUE(vision.stopControl()->isEnabled());
    const auto calls = dongle.api->calls();
    // Gain mode 0 is automatic, so no gain value has to be chosen for imaging.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set_tuner_gain_mode 0"), calls.end()) << "automatic gain";
    // Two drawn blocks show that the stream keeps coming and did not end after the first one.
    ASSERT_TRUE(pumpEventsUntil([&] { return vision.blocksDrawn() >= 2; }));

    // Retuning while running labels only what the dongle accepted.
    vision.frequencyEntry()->setText(QStringLiteral("433.92"));
    vision.enterFrequency();
    EXPECT_EQ(vision.tunedReadout()->text(), "Tuned: 433.9 MHz");
    vision.frequencyEntry()->setText(QStringLiteral("3000"));
    vision.enterFrequency();
    // The label keeps the accepted 433.9 and adds the refused value, so the reader sees both where
    // the dongle is and what failed.
    EXPECT_EQ(vision.tunedReadout()->text(), "Tuned: 433.9 MHz (3000.0 MHz refused)");
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 433.92e6);

    vision.stop();
    // Taken after stop() has returned: the count and the picture must not change from here on.
    const uint64_t drawn = vision.blocksDrawn();
    const QImage picture = vision.picture();
    EXPECT_FALSE(vision.isRunning());
    EXPECT_FALSE(dongle.device->isStreaming());
    // A callback left behind would go on delivering blocks to an imager that has stopped, or that
    // no longer exists.
    EXPECT_FALSE(dongle.device->hasIQCallback());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    EXPECT_EQ(vision.status()->text(), "Idle");
    EXPECT_TRUE(vision.startControl()->isEnabled());
    EXPECT_FALSE(vision.stopControl()->isEnabled());
    // A block that reaches the imager after STOP (a late call) is not drawn.
    IQSamples late;
    late.data = samples(1024, 255, 255);
    vision.onIQBlock(late);
    // Runs whatever the late block may have queued; without it a delayed draw would escape the two
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(vision.blocksDrawn(), drawn);
    EXPECT_EQ(vision.picture(), picture);

    // Idle: the frequency entry is ignored.
    dongle.api->clearCalls();
    vision.enterFrequency();
    EXPECT_TRUE(dongle.api->calls().empty());
}

// A dongle whose reads failed used to leave "SCANNING..." over a frozen
// picture. The imager stops, gives the mode back and says why, at START or
// after a while, and a later START on the dongle that is gone says it too.
TEST(RfVisionWidget, AStreamThatEndsByItselfStopsTheImagerAndSaysWhy) {
    const struct {
        const char* name;
        int okReads;
    } kCases[] = {{"fails-at-start", 0}, {"fails-after-a-while", 300}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SdrDongle dongle;
        RFVisionWidget vision(dongle.device.get());
        // Round 0 fails after the case's number of good reads, round 1 at the first read. The same
        // widget is used for both, so START has to work again after a stream has ended by itself.
        for (int round = 0; round < 2; ++round) {
            dongle.api->failReadsAfter(round == 0 ? c.okReads : 0, -4);
            vision.start();
            // The end of the stream reaches the widget through the event loop, so the test pumps
            // events until the imager reports that it has stopped.
            ASSERT_TRUE(pumpEventsUntil([&] { return !vision.isRunning(); }, 30000));
            EXPECT_EQ(vision.status()->text(), "SDR stream ended - Read error: -4 (no device: the dongle was unplugged)");
            EXPECT_TRUE(vision.startControl()->isEnabled());
            EXPECT_FALSE(vision.stopControl()->isEnabled());
            // With the mode back at Idle another user can claim the dongle without the imager
            // being closed.
            EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
            EXPECT_FALSE(dongle.device->hasIQCallback());
        }
    }
}

TEST(RfVisionWidget, BusyDongleOrRefusedTuningIsShownNotHidden) {
    SdrDongle dongle;
    // The scan's claim is made on the device directly, before the imager exists, so START meets an
    // owner that is not its own.
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::DVBTScan));
    // Removes the calls of the setup; what is recorded afterwards comes from the imager alone.
    dongle.api->clearCalls();
    RFVisionWidget vision(dongle.device.get());
    vision.start();
    EXPECT_EQ(vision.status()->text(), "SDR busy: DVB-T Scan");
    EXPECT_FALSE(vision.isRunning());
    EXPECT_TRUE(vision.startControl()->isEnabled());
    EXPECT_FALSE(vision.stopControl()->isEnabled());
    EXPECT_TRUE(dongle.api->calls().empty()) << "no device call while the scan holds it";
    EXPECT_FALSE(dongle.device->hasIQCallback());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTScan) << "the scan keeps the dongle";
    vision.stop();  // STOP is disabled, but a stray stop must not release the scan's mode either
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTScan);
    dongle.device->releaseMode();

    // A frequency the tuner cannot reach: imaging starts where the dongle is.
    const double before = dongle.device->centerFrequencyHz();
    vision.frequencyEntry()->setText(QStringLiteral("5000"));
    vision.start();
    // A refused frequency does not stop the start; only the label tells that the wanted one was
    // not reached.
    ASSERT_TRUE(vision.isRunning());
    EXPECT_EQ(vision.tunedReadout()->text(),
              QStringLiteral("Tuned: %1 MHz (5000.0 MHz refused)").arg(before / 1e6, 0, 'f', 1));
}

TEST(RfVisionWidget, DestroyingARunningImagerReleasesTheDongle) {
    SdrDongle dongle;
    {
        RFVisionWidget vision(dongle.device.get());
        vision.start();
        // At least one drawn block makes sure that the widget is destroyed in the middle of a live
        // stream.
        ASSERT_TRUE(pumpEventsUntil([&] { return vision.blocksDrawn() >= 1; }));
    }
    // The dongle outlives the inner block, so its state can be read after the destructor has run.
    // The destructor has to do what STOP does, since stop() is never called here.
    EXPECT_FALSE(dongle.device->isStreaming());
    EXPECT_FALSE(dongle.device->hasIQCallback());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    QCoreApplication::processEvents();  // queued repaints of the gone widget are dropped
}

TEST(RfVisionWidget, PaintScalesThePictureIntoItsFrame) {
    RFVisionWidget vision(nullptr);
    vision.setMode(3);
    vision.resize(600, 600);  // side 520 at x 40, y 70
    // grab() renders the widget without showing it, so the test needs no visible window.
    const QImage shot = vision.grab().toImage();
    // The point (300, 300) lies inside the picture, which spans x 40 to 559 and y 70 to 589. The
    // point (5, 300) is left of it and shows the background.
    EXPECT_EQ(QColor(shot.pixel(300, 300)), QColor(Qt::black)) << "black picture";
    EXPECT_EQ(QColor(shot.pixel(5, 300)), QColor(10, 10, 26)) << "background";
    // At a height of 60 there is no room left below the usual top of 70, so the picture's size
    // would be negative; painting has to cope with that.
    vision.resize(120, 60);  // too small for a picture: still paints
    EXPECT_FALSE(vision.grab().isNull());
}

TEST(SdrTestbed, VisionImagesAGeneratedCarrierAndGivesTheDongleBack) {
    // The tool is a separate program. Where it has not been built the test is skipped and does not
    // count as a failure.
    const QString tool = sdrTestbedTool();
    if (tool.isEmpty()) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    auto write = [&](const char* name, const QByteArray& text) { return writeTestFile(dir, name, text); };
    ASSERT_TRUE(write("carriers.txt", "100.0 -15 fm 1000\n"));
    // Mode 0 is the constellation and 200 percent is a gain of 2.0; both are looked for in the
    // report. No frequency is stored, so the imager starts at 100 MHz, where the carrier has been
    // placed.
    ASSERT_TRUE(write("vision.ini", "defaultMode=0\nbrightness=200\n"));
    // STOP at 700 comes before the run ends at 900, so the state written at the end is that of a
    // stopped imager.
    ASSERT_TRUE(write("script.txt", "@100 click:START VISION\n@150 wait:blocksDrawn\n@700 click:STOP\n"));

    test::ProgramRun run;
    ASSERT_TRUE(run.start(tool, {"--tab", "vision", "--carriers", dir.filePath("carriers.txt"), "--settings",
                                 dir.filePath("vision.ini"), "--script", dir.filePath("script.txt"), "--run-ms", "900",
                                 "--state", dir.filePath("state.json")}))
        << run.error().toStdString();
    ASSERT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    // The checks read only the report file: the tab's state, its labels, the dongle and the calls
    // made to it.
    const QJsonObject report = readJsonObject(dir.filePath("state.json"));
    const QJsonObject state = report["tabState"].toObject();
    EXPECT_EQ(state["caption"].toString(), "IQ CONSTELLATION");
    EXPECT_EQ(state["brightness"].toDouble(), 2.0);
    EXPECT_FALSE(state["running"].toBool());
    // The count outlasts STOP, so it proves that blocks were drawn although the imager no longer
    // runs.
    EXPECT_GT(state["blocksDrawn"].toInt(), 0);
    const QJsonArray labels = report["labels"].toArray();
    // The tuned label stays after STOP while the status goes back to Idle, so both texts are
    // present in the final report.
    EXPECT_TRUE(labels.contains("Tuned: 100.0 MHz"));
    EXPECT_TRUE(labels.contains("Idle"));
    const QJsonObject dongle = report["dongle"].toObject();
    EXPECT_EQ(dongle["ownerMode"].toString(), "Idle");
    EXPECT_FALSE(dongle["streaming"].toBool());
    const QJsonArray calls = report["calls"].toArray();
    EXPECT_TRUE(calls.contains("set_sample_rate 2400000"));
    // The device call is in Hz: 100.0 MHz becomes 100000000.
    EXPECT_TRUE(calls.contains("set_center_freq 100000000"));
    EXPECT_TRUE(calls.contains("set_tuner_gain_mode 0"));
}
