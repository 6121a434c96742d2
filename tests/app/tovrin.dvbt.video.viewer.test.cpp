// The television picture widget (fit, outline, messages) and the DVB-T
// viewer's states over a real pipeline with the fake ffmpeg; the viewer in
// the SDR test bed with the real ffmpeg.
#include "tovrin.dvbt.video.viewer.h"

#include "dvbt.video.fixture.h"
#include "module.log.capture.h"
#include "program.run.h"
#include "qt.event.wait.h"
#include "tovrin.dvbt.demod.pipeline.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <memory>

using namespace QELTQuorvel;
using QELTQuorvel::test::waitFor;
using QELTQuorvel::testing::PacedDongle;
using QELTQuorvel::testing::ScopedEnv;
using QELTQuorvel::testing::fakeFFmpegPath;
using QELTQuorvel::testing::testChannel;

namespace {

// qRgb sets alpha to 255, and pixel() on an RGB32 image reports 255 as well, so these values
// compare directly with painted pixels.
const QRgb kBackground = qRgb(10, 10, 10);
const QRgb kOutline = qRgb(40, 40, 50);

QImage paint(DVBTVideoWidget& widget, QSize size) {
    widget.resize(size);
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A frame of one colour keeps that colour when scaled, so tests can expect exact pixel values at
// any widget size.
QImage solidFrame(QRgb colour, QSize size = {640, 480}) {
    QImage frame(size, QImage::Format_RGB888);
    frame.fill(colour);
    return frame;
}

// Pixels in a band across the middle that are not the background.
int inkAcrossTheMiddle(const QImage& image) {
    // The band is 24 rows high, from 12 above the centre to 11 below, so the image must be at
    // least 24 pixels high. Text, picture and outline all count as ink.
    int ink = 0;
    for (int y = image.height() / 2 - 12; y < image.height() / 2 + 12; ++y)
        for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) != kBackground;
    return ink;
}

}  // namespace

// The tighter side sets the scale and the other is truncated: in 1000 x 500 the height limits, 640
// * 500 / 480 gives 666, and the left margin is (1000 - 666) / 2 = 167. In 400 x 900 the width
// limits, giving a height of 300 with 300 above it. An empty frame gives a null rectangle.
TEST(DvbtVideoFit, FramesKeepTheirProportionsAndAreCentred) {
    const struct {
        const char* name;
        QSize frame, area;
        QRect want;
    } kCases[] = {
        {"wide-area-truncates-the-width", {640, 480}, {1000, 500}, {167, 0, 666, 500}},
        {"tall-area-letterboxes", {640, 480}, {400, 900}, {0, 300, 400, 300}},
        {"exact-fit-fills", {640, 480}, {640, 480}, {0, 0, 640, 480}},
        {"odd-margin-rounds-toward-zero", {640, 480}, {645, 480}, {2, 0, 640, 480}},
        {"no-frame-draws-nothing", {0, 0}, {1000, 500}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitVideoFrame(c.frame, c.area), c.want);
    }
}

TEST(DvbtVideoWidget, AFreshWidgetShowsTheHintCentredOnTheBackground) {
    DVBTVideoWidget widget;
    EXPECT_EQ(widget.minimumSize(), QSize(320, 240));
    EXPECT_EQ(widget.message(), "Select a locked channel and click WATCH");
    const QImage image = paint(widget, {640, 400});
    EXPECT_EQ(image.pixel(0, 0), kBackground);
    EXPECT_EQ(image.pixel(639, 399), kBackground);
    // The limit is low because the number of inked pixels varies with the font; it just has to
    // tell a drawn hint from an empty band.
    EXPECT_GT(inkAcrossTheMiddle(image), 50) << "the hint is drawn across the middle";
    // Row 40 is far above the middle band, so ink here would mean that the hint is not vertically
    // centred.
    int inkAtTop = 0;
    for (int x = 0; x < 640; ++x) inkAtTop += image.pixel(x, 40) != kBackground;
    EXPECT_EQ(inkAtTop, 0);
}

// The DVB-T2 tab's idle message is wider than its pane on a laptop: it
// wraps, and no line runs into either edge.
TEST(DvbtVideoWidget, AMessageWiderThanTheWidgetWrapsClearOfItsEdges) {
    constexpr int kEdgePx = 4;
    DVBTVideoWidget widget;
    widget.showMessage(QStringLiteral("Scan for DVB-T2 channels, then click WATCH\n\nEuropean Digital TV (OFDM 256-QAM)"));
    const QImage image = paint(widget, {330, 300});
    int inkAtEdges = 0, ink = 0;
    // Every row is scanned because wrapping may put a line at any height. The edge strips are
    // columns 0 to 3 and 326 to 329 of the 330 pixel image.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < kEdgePx; ++x)
            inkAtEdges += (image.pixel(x, y) != kBackground) + (image.pixel(image.width() - 1 - x, y) != kBackground);
        for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) != kBackground;
    }
    EXPECT_EQ(inkAtEdges, 0);
    // Without this check a widget that drew nothing would pass the edge test.
    EXPECT_GT(ink, 500) << "the message is drawn";
}

TEST(DvbtVideoWidget, AFrameIsDrawnFittedWithItsOutlineJustAround) {
    DVBTVideoWidget widget;
    widget.setFrame(solidFrame(qRgb(200, 30, 30)));
    // A 640 x 480 frame fits here as 666 x 500 at x 167, so the picture covers columns 167 to 832
    // and the full height.
    const QImage image = paint(widget, {1000, 500});
    const QRgb red = qRgb(200, 30, 30);
    EXPECT_EQ(image.pixel(167, 250), red) << "first picture column";
    EXPECT_EQ(image.pixel(832, 250), red) << "last picture column (167 + 666 - 1)";
    // The picture reaches the first and last rows, so the outline's top and bottom sides fall
    // outside the widget and just its left and right sides can be seen.
    EXPECT_EQ(image.pixel(500, 0), red);
    EXPECT_EQ(image.pixel(500, 499), red);
    EXPECT_EQ(image.pixel(166, 250), kOutline) << "outline rectangle at x = 166";
    EXPECT_EQ(image.pixel(833, 250), kOutline) << "667 wide: its right side at 166 + 667";
    // Background directly beyond the outline on both sides shows that it is one pixel wide.
    EXPECT_EQ(image.pixel(165, 250), kBackground);
    EXPECT_EQ(image.pixel(834, 250), kBackground);
    EXPECT_EQ(image.pixel(50, 50), kBackground);
}

TEST(DvbtVideoWidget, AMessageHidesTheFrameWithoutDiscardingIt) {
    DVBTVideoWidget widget;
    widget.setFrame(solidFrame(qRgb(0, 200, 0)));
    widget.showMessage("Stopped");
    // hasFrame() tells whether a picture is being shown, while frame() returns the stored image
    // even when a message covers it.
    EXPECT_FALSE(widget.hasFrame());
    EXPECT_FALSE(widget.frame().isNull()) << "kept, not shown";
    // At the frame's own size the picture would cover the whole widget, so a green pixel near the
    // corner would mean that it is still being painted.
    QImage image = paint(widget, {640, 480});
    EXPECT_NE(image.pixel(10, 10), qRgb(0, 200, 0));

    // A new frame takes the display back and clears the message; no separate call is needed to
    // leave the message state.
    widget.setFrame(solidFrame(qRgb(0, 0, 200)));
    EXPECT_TRUE(widget.hasFrame());
    EXPECT_TRUE(widget.message().isEmpty());
    image = paint(widget, {640, 480});
    EXPECT_EQ(image.pixel(10, 10), qRgb(0, 0, 200));

    // Unlike showMessage(), clearDisplay() drops the stored frame too and brings back the hint of
    // a fresh widget.
    widget.clearDisplay();
    EXPECT_TRUE(widget.frame().isNull());
    EXPECT_EQ(widget.message(), DVBTVideoWidget::kIdleMessage);
}

TEST(DvbtVideoWidget, ANullFrameWithoutMessagePaintsOnlyTheBackground) {
    DVBTVideoWidget widget;
    // setFrame() clears the idle hint even when the image is null, which leaves neither text nor
    // picture to draw, and no outline either.
    widget.setFrame(QImage());
    const QImage image = paint(widget, {400, 300});
    EXPECT_EQ(inkAcrossTheMiddle(image), 0);
    EXPECT_EQ(image.pixel(200, 150), kBackground);
}

// ---------------------------------------------------------------- viewer

namespace {

// Each test gets its own dongle, pipeline and viewer, so no mode, channel or message carries over
// from one test to the next.
class DvbtViewer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(fakeFFmpegPath())) << "fake-ffmpeg is built with this test";
        // The capture starts after the members are built, so what their constructors log is not in
        // it.
        log = Testing::ModuleLogCapture::attach("dvbt-decode");
    }
    void TearDown() override { log->detach(); }

    PacedDongle dongle;
    // Declaration order matters: the pipeline is given the dongle's device and the viewer is given
    // the pipeline. Members are destroyed in reverse, so each one goes before the object it was
    // handed.
    DVBTDemodPipeline pipeline{dongle.device.get()};
    DVBTVideoViewer viewer{&pipeline};
    std::shared_ptr<Testing::ModuleLogCapture> log;
};

}  // namespace

TEST_F(DvbtViewer, StartsIdleAndWatchWithoutAChannelDoesNothing) {
    EXPECT_TRUE(viewer.watchButton()->isEnabled());
    EXPECT_FALSE(viewer.stopButton()->isEnabled());
    EXPECT_EQ(viewer.channelLabel()->text(), "No channel");
    EXPECT_EQ(viewer.statusLabel()->text(), "Idle");
    EXPECT_EQ(viewer.volumeSlider()->value(), 75);
    // WATCH is enabled even with no channel chosen, so the click must be harmless: the status
    // stays the same and the dongle is not claimed.
    viewer.watchButton()->click();
    EXPECT_EQ(viewer.statusLabel()->text(), "Idle");
    EXPECT_FALSE(pipeline.isActive());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
}

TEST_F(DvbtViewer, MissingFFmpegShowsTheErrorInRedAndLeavesWatchOn) {
    // The variable overrides which ffmpeg is used. A path that does not exist must end in the
    // error, even on a machine that has a real ffmpeg installed.
    ScopedEnv none(kFFmpegProgramEnv, "/nonexistent/ffmpeg");
    // The failure is reported before viewChannel() returns, so the checks that follow need no
    // waiting.
    viewer.viewChannel(testChannel(21, 474.0));
    EXPECT_EQ(viewer.channelLabel()->text(), "Ch 21  474.0 MHz");
    EXPECT_EQ(viewer.statusLabel()->text(), "Error");
    EXPECT_TRUE(viewer.statusLabel()->styleSheet().contains("#ff4444"));
    EXPECT_EQ(viewer.videoWidget()->message(), "Error: Missing dependencies: leandvb and/or ffmpeg not found");
    EXPECT_TRUE(viewer.watchButton()->isEnabled());
    EXPECT_FALSE(viewer.stopButton()->isEnabled());
    EXPECT_TRUE(log->has("ERROR Pipeline error: Missing dependencies: leandvb and/or ffmpeg not found"));
}

TEST_F(DvbtViewer, ARefusedDongleIsShownAsTheError) {
    ScopedEnv program(kFFmpegProgramEnv, fakeFFmpegPath().toUtf8());
    // The scan mode is claimed first, so the viewer finds the dongle taken and must name the
    // holder in its error.
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::DVBTScan));
    viewer.viewChannel(testChannel(21, 474.0));
    EXPECT_EQ(viewer.videoWidget()->message(), "Error: Failed to acquire SDR for DVB-T viewing: DVB-T Scan holds it");
    EXPECT_EQ(viewer.statusLabel()->text(), "Error");
    // The test claimed this mode itself, so it also gives it back; the refused viewer never owned
    // it.
    dongle.device->releaseMode();
}

TEST_F(DvbtViewer, WatchingShowsFramesAndStopEndsWithStopped) {
    ScopedEnv program(kFFmpegProgramEnv, fakeFFmpegPath().toUtf8());
    ScopedEnv mode("FAKE_FFMPEG_MODE", "grey");
    // Measured before the info line has any text, as the width to compare with once the long
    // description is set.
    const int leastWidth = viewer.minimumSizeHint().width();
    // The label rounds to one decimal, so 578.166 reads 578.2.
    viewer.viewChannel(testChannel(34, 578.166));
    EXPECT_EQ(viewer.channelLabel()->text(), "Ch 34  578.2 MHz");
    EXPECT_EQ(viewer.statusLabel()->text(), "Decoding...");
    EXPECT_FALSE(viewer.watchButton()->isEnabled());
    EXPECT_TRUE(viewer.stopButton()->isEnabled());
    EXPECT_TRUE(viewer.infoLabel()->text().startsWith("RF Vision — live IQ visualization"));
    // The stream's description is elided: it widened the page, and with it the window.
    EXPECT_EQ(viewer.minimumSizeHint().width(), leastWidth);
    // Frames come from a child process and arrive through the event loop, so the test has to wait
    // for the first one.
    ASSERT_TRUE(waitFor([&] { return viewer.videoWidget()->hasFrame(); }, 10000));
    EXPECT_EQ(viewer.videoWidget()->frame().size(), QSize(640, 480));

    viewer.volumeSlider()->setValue(30);
    // The slider runs in percent and the pipeline takes a fraction, so 30 becomes 0.30.
    EXPECT_FLOAT_EQ(pipeline.volume(), 0.30f);

    viewer.stopButton()->click();
    // Stopping completes within the click, so the checks from here on need no waiting either.
    EXPECT_EQ(viewer.videoWidget()->message(), "Stopped") << "replaces \"Pipeline stopped\" at once";
    EXPECT_EQ(viewer.statusLabel()->text(), "Idle");
    EXPECT_TRUE(viewer.infoLabel()->text().isEmpty());
    EXPECT_TRUE(viewer.watchButton()->isEnabled());
    EXPECT_FALSE(viewer.stopButton()->isEnabled());
    EXPECT_FALSE(pipeline.isActive());

    // The viewer remembers its channel after a stop, so WATCH starts it again without another
    // viewChannel().
    viewer.watchButton()->click();  // the same channel again
    EXPECT_TRUE(pipeline.isActive());
    EXPECT_EQ(pipeline.currentChannel().channel, 34);
}

TEST_F(DvbtViewer, AChildThatEndsBadlyLeavesTheErrorShowing) {
    ScopedEnv program(kFFmpegProgramEnv, fakeFFmpegPath().toUtf8());
    ScopedEnv mode("FAKE_FFMPEG_MODE", "exit");
    ScopedEnv code("FAKE_FFMPEG_EXIT", "1");
    viewer.viewChannel(testChannel(21, 474.0));
    // The child's exit is noticed through the event loop, so the test waits for the pipeline to
    // become inactive before it looks at the labels.
    ASSERT_TRUE(waitFor([&] { return !pipeline.isActive(); }, 10000));
    // The error, then the stop: the picture says the pipeline stopped, the
    // status stays red.
    EXPECT_EQ(viewer.videoWidget()->message(), "Pipeline stopped");
    EXPECT_EQ(viewer.statusLabel()->text(), "Idle");
    EXPECT_TRUE(viewer.statusLabel()->styleSheet().contains("#ff4444"));
    // The stop message has replaced the error in the picture by now, so the cause is looked for in
    // the log.
    EXPECT_TRUE(log->has("ERROR Pipeline error: Video decode failed (exit 1)"));
    EXPECT_TRUE(viewer.watchButton()->isEnabled());
}

// A dongle whose reads failed used to leave "Decoding..." over a frozen
// picture. The viewing stops, the dongle is given back and the error says
// why, at WATCH or after a while of pictures.
TEST_F(DvbtViewer, AStreamThatEndsByItselfStopsTheViewingAndSaysWhy) {
    ScopedEnv program(kFFmpegProgramEnv, fakeFFmpegPath().toUtf8());
    ScopedEnv mode("FAKE_FFMPEG_MODE", "grey");
    // With 0 the very first read fails, as at WATCH; with 20 some reads succeed first. Both rounds
    // use the same viewer and dongle, so the second one also shows that viewing can start again
    // after such a failure.
    for (const int okReads : {0, 20}) {
        SCOPED_TRACE(okReads);
        dongle.api->failReadsAfter(okReads, -4);
        viewer.viewChannel(testChannel(21, 474.0));
        ASSERT_TRUE(waitFor([&] { return !pipeline.isActive(); }, 30000));
        // Here the error text must survive the stop, unlike after a failed child, where "Pipeline
        // stopped" replaces it.
        EXPECT_EQ(viewer.videoWidget()->message(),
                  "Error: SDR stream ended - Read error: -4 (no device: the dongle was unplugged)");
        EXPECT_EQ(viewer.statusLabel()->text(), "Error");
        EXPECT_TRUE(viewer.watchButton()->isEnabled());
        EXPECT_FALSE(viewer.stopButton()->isEnabled());
        // A dongle left in its viewing mode would refuse the next owner, and a callback left
        // behind would keep the viewing attached to the device.
        EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
        EXPECT_FALSE(dongle.device->hasIQCallback());
    }
}

// ---------------------------------------------------------------- test bed

TEST(DvbtViewerTestbed, AGeneratedStreamShowsFramesFromTheRealFFmpeg) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-sdr-testbed");
    ASSERT_TRUE(QFile::exists(tool)) << "the test bed is built with this test";
    QTemporaryDir dir;
    QFile iq(dir.filePath("grey.cu8"));  // every byte 77: every pixel grey 77
    ASSERT_TRUE(iq.open(QIODevice::WriteOnly));
    // With one constant byte, the picture is the same wherever in the stream a frame begins, so
    // the expected pixel does not depend on alignment.
    iq.write(QByteArray(1 << 20, static_cast<char>(77)));
    // Closing writes out buffered data before another process opens the file.
    iq.close();

    test::ProgramRun run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An override inherited from the environment could point at the fake program, so it is removed
    // to let the tool find the real ffmpeg.
    environment.remove(kFFmpegProgramEnv);
    run.setProcessEnvironment(environment);
    ASSERT_TRUE(run.start(tool, {"--tab", "dvbt-viewer", "--channel", "21:474", "--iq", dir.filePath("grey.cu8"),
                                 "--until", "showingFrame", "--run-ms", "60000", "--screenshot", dir.filePath("shot.png"), "--state",
                                 dir.filePath("state.json")}))
        << run.error().toStdString();
    // This limit is twice the run time given to the tool, so the tool reaches its own limit first
    // and can still report what it saw.
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    QFile stateFile(dir.filePath("state.json"));
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(stateFile.readAll()).object();
    // Tells a run that ended because a frame was showing from one that just used up its time.
    EXPECT_TRUE(report["until"].toObject()["met"].toBool());
    const QJsonObject tab = report["tabState"].toObject();
    EXPECT_TRUE(tab["viewing"].toBool());
    EXPECT_EQ(tab["status"].toString(), "Decoding...");
    EXPECT_GT(tab["framesEmitted"].toInt(), 0);
    EXPECT_TRUE(tab["showingFrame"].toBool());
    EXPECT_EQ(tab["frameSize"].toString(), "640x480");
    EXPECT_TRUE(tab["frameGrey"].toBool());
    EXPECT_EQ(tab["frameTopLeft"].toInt(), 77);
    EXPECT_TRUE(report["labels"].toArray().contains("Ch 21  474.0 MHz"));
    const QJsonObject dongle = report["dongle"].toObject();
    EXPECT_EQ(dongle["ownerMode"].toString(), "DVB-T View");
    EXPECT_EQ(dongle["sampleRate"].toInt(), 2400000);
    EXPECT_EQ(dongle["centerHz"].toDouble(), 474e6);
    EXPECT_TRUE(report["calls"].toArray().contains("set_tuner_gain_mode 0"));

    // The state file gives the tool's own account; the screenshot checks separately that the grey
    // picture reached the window.
    const QImage shot(dir.filePath("shot.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixel(shot.width() / 2, shot.height() / 3), qRgb(77, 77, 77)) << "the picture is on screen";

    // A channel that is not a number must be turned down as a usage error, with exit code 2 and a
    // message naming the option.
    test::ProgramRun bad;
    ASSERT_TRUE(bad.start(tool, {"--tab", "dvbt-viewer", "--channel", "twenty-one"}));
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().contains("bad --channel"));
}
