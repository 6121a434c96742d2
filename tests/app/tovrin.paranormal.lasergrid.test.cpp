// The "Laser Grid" tab offscreen on fake cameras: a run from START to the
// alarm, STOP and START again, a failed start and a camera lost mid-run
// told on the tab and the console, one tab per camera, destruction with frames in flight, and the applier.
#include "tovrin.paranormal.lasergrid.h"
#include "instrument.testbed.run.h"

#include "camera.pictures.h"
#include "camera.tab.failure.h"
#include "log.capture.h"
#include "tovrin.camera.capture.fake.h"
#include "tovrin.settings.store.h"

#include <gtest/gtest.h>

#include <QFile>

#include <QRegularExpression>

#include <QImage>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::solidPicture;

namespace {

constexpr int kWaitMs = 10000;

// A camera that shows a black 1280 x 720 scene, then the same scene with
// six grid points (spacing 30) lit, and then nothing more.
FakeCameraDevice twoFrameCamera(const QTemporaryDir& dir) {
    const QImage black = solidPicture(1280, 720, qRgb(0, 0, 0));
    QImage lit = black;
    for (int i = 1; i <= 6; ++i) lit.setPixel(i * 30, 30, qRgb(255, 255, 255));
    black.save(dir.filePath("0.png"));
    lit.save(dir.filePath("1.png"));
    FakeCameraDevice d;
    d.info.name = "Grid Cam";
    d.info.id = "grid";
    d.info.isDefault = true;
    d.frames.kind = FakeCameraFrames::Kind::Pictures;
    d.frames.files = {dir.filePath("0.png"), dir.filePath("1.png")};
    d.frames.fps = 50;
    d.frames.loop = false;
    return d;
}

FakeCameraDevice patternCamera(double fps, int failAfter = -1) {
    FakeCameraDevice d;
    d.info.name = "Square Cam";
    d.info.id = "square";
    d.frames.kind = FakeCameraFrames::Kind::Square;
    d.frames.width = 320;
    d.frames.height = 180;
    d.frames.fps = fps;
    d.frames.failAfterFrames = failAfter;
    return d;
}

bool waitForText(QLabel* label, const QString& text) {
    return QTest::qWaitFor([&] { return label->text() == text; }, kWaitMs);
}

}  // namespace

TEST(LaserGridWidget, TwoFramesRaiseTheAlarmAndARestartCountsAfresh) {
    QTemporaryDir dir;
    auto backend = std::make_shared<FakeCameraBackend>(QList<FakeCameraDevice>{twoFrameCamera(dir)});
    LaserGridWidget grid(backend, nullptr);
    grid.resize(1290, 760);
    EXPECT_EQ(grid.statusLabelWidget()->text(), "Idle");
    EXPECT_EQ(grid.breakLabelWidget()->text(), "Breaks: 0");
    EXPECT_FALSE(grid.stopButtonWidget()->isEnabled());

    grid.startButtonWidget()->click();
    EXPECT_EQ(grid.statusLabelWidget()->text(), "ACTIVE");
    EXPECT_FALSE(grid.startButtonWidget()->isEnabled());
    EXPECT_TRUE(grid.stopButtonWidget()->isEnabled());
    ASSERT_TRUE(waitForText(grid.breakLabelWidget(), "Breaks: 6 (total: 6)"))
        << grid.breakLabelWidget()->text().toStdString();
    EXPECT_EQ(grid.breakLabelWidget()->styleSheet(), LaserGrid::breakLabelStyle(6));
    // The alarm frame runs down the left of the picture, 2 px out.
    const QImage shot = grid.grab().toImage();
    const QRect picture = LaserGrid::pictureRect(grid.size(), grid.pictureTop());
    const QRgb frame = shot.pixel(picture.left() - 2, picture.center().y());
    EXPECT_GT(qRed(frame), 150) << Testing::rgbText(frame);
    EXPECT_LT(qGreen(frame), 80) << Testing::rgbText(frame);

    grid.stopButtonWidget()->click();
    EXPECT_EQ(grid.statusLabelWidget()->text(), "Idle");
    EXPECT_TRUE(grid.startButtonWidget()->isEnabled());
    EXPECT_FALSE(grid.snapshot().currentFrame.isNull()) << "the last picture stays";

    // A new run: the black scene is the reference again and the total
    // restarts (a kept total would read 12 here). The 0-break label of the
    // first frame may already be gone, so only the end state is awaited.
    grid.startButtonWidget()->click();
    ASSERT_TRUE(waitForText(grid.breakLabelWidget(), "Breaks: 6 (total: 6)"))
        << grid.breakLabelWidget()->text().toStdString();
    grid.stopButtonWidget()->click();
}

TEST(LaserGridWidget, AFailedStartSaysWhyAndChangesNothingElse) {
    test::LogCapture log;
    LaserGridWidget grid(std::make_shared<FakeCameraBackend>(QList<FakeCameraDevice>{}), nullptr);
    test::expectStartFailureSaid(grid, "Laser Grid could not start", "no camera found");
    EXPECT_TRUE(log.waitFor(LogLevel::WARN, "lasergrid", "Camera start failed: no camera found"));
    EXPECT_EQ(grid.breakLabelWidget()->text(), "Breaks: 0");
}

TEST(LaserGridWidget, ACameraLostMidRunEndsTheRunWithAWarning) {
    test::LogCapture log;
    LaserGridWidget grid(std::make_shared<FakeCameraBackend>(QList<FakeCameraDevice>{patternCamera(100.0, 5)}), nullptr);
    QStringList console;
    grid.setConsoleCallback([&](const QString& line) { console << line; });
    grid.startButtonWidget()->click();
    ASSERT_TRUE(grid.isRunning());
    ASSERT_TRUE(waitForText(grid.statusLabelWidget(), "Camera lost: Square Cam stopped delivering after 5 frames"));
    EXPECT_EQ(console, QStringList{"[WARN] Laser Grid stopped, camera lost: Square Cam stopped delivering after 5 frames"});
    EXPECT_FALSE(grid.isRunning());
    EXPECT_TRUE(grid.startButtonWidget()->isEnabled());
    EXPECT_FALSE(grid.stopButtonWidget()->isEnabled());
    EXPECT_TRUE(log.waitFor(LogLevel::WARN, "lasergrid", "Camera lost: Square Cam (Square Cam stopped delivering after 5 frames)"));
    // And it starts again.
    grid.startButtonWidget()->click();
    EXPECT_TRUE(grid.isRunning());
    grid.stopButtonWidget()->click();
}

TEST(LaserGridWidget, OneTabPerCamera) {
    auto backend = std::make_shared<FakeCameraBackend>(QList<FakeCameraDevice>{patternCamera(60.0)});
    LaserGridWidget first(backend, nullptr);
    LaserGridWidget second(backend, nullptr);
    first.startButtonWidget()->click();
    ASSERT_TRUE(first.isRunning());
    test::expectStartFailureSaid(second, "Laser Grid could not start", "Square Cam is in use by another tab");
    first.stopButtonWidget()->click();
    second.startButtonWidget()->click();
    EXPECT_TRUE(second.isRunning());
}

TEST(LaserGridWidget, DestructionAndStopWithFramesInFlight) {
    auto backend = std::make_shared<FakeCameraBackend>(QList<FakeCameraDevice>{patternCamera(240.0)});
    for (int round = 0; round < 10; ++round) {
        auto grid = std::make_unique<LaserGridWidget>(backend, nullptr);
        grid->resize(400, 260);
        grid->gridSpacing.store(10);
        grid->startButtonWidget()->click();
        ASSERT_TRUE(grid->isRunning());
        const uint64_t seen = backend->framesDelivered();
        ASSERT_TRUE(QTest::qWaitFor([&] { return backend->framesDelivered() >= seen + 5; }, kWaitMs));
        grid->spacingSliderWidget()->setValue(20 + round);  // written while frames read it
        grid->grab();                                       // painting while frames arrive
        if (round % 2) grid->stopButtonWidget()->click();
        grid.reset();
        // Label updates still queued for the destroyed tab are dropped.
        QCoreApplication::processEvents();
    }
}

TEST(LaserGridWidget, ApplierClampsTheSpacingAndStoresTheRest) {
    const QString id = QStringLiteral("LaserGridApplierTest");
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
              QString::fromLatin1(kSettingsApplication))
        .remove(id);
    FeatureSettings settings(id, QStringLiteral("Laser Grid"));
    settings.registerDefault("gridSpacing", 30);
    settings.registerDefault("sensitivity", 30.0);
    settings.registerDefault("gridColor", "green");
    settings.registerDefault("cameraIndex", 0);
    LaserGridWidget grid(std::make_shared<FakeCameraBackend>(QList<FakeCameraDevice>{}), nullptr);

    const struct {
        const char* name;  // the fault the row catches
        int stored;
        int want;
    } kCases[] = {
        {"zero-would-loop-for-ever", 0, 5},
        {"negative-would-loop-for-ever", -5, 5},
        {"past-the-row-maximum", 500, 200},
        {"inside-the-range-kept", 45, 45},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        settings.setValue("gridSpacing", c.stored);
        applyLaserGridSettings(&grid, settings);
        EXPECT_EQ(grid.gridSpacing.load(), c.want);
        EXPECT_EQ(grid.spacingSliderWidget()->value(), 30) << "the toolbar slider is not moved";
    }
    settings.setValue("sensitivity", 12.5);
    settings.setValue("gridColor", "magenta");
    settings.setValue("cameraIndex", 3);
    applyLaserGridSettings(&grid, settings);
    EXPECT_EQ(grid.sensitivity, 12.5);
    EXPECT_EQ(grid.gridColor, "magenta");
    EXPECT_EQ(grid.cameraIndex, 3);
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
              QString::fromLatin1(kSettingsApplication))
        .remove(id);
}

namespace QELTQuorvel {
namespace {

// Black box: the instrument test bed with a fake camera (a bright square
// moving over black): START grids it, breaks are counted, STOP returns to idle.
// STOP waits until the frames have broken the grid, however slow the machine.
TEST(LaserGridTestbed, FakeCameraBreaksTheGrid) {
    QTemporaryDir dir;
    QFile table(dir.filePath("cameras.json"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(R"([{"name": "Square Cam", "frames": {"pattern": "square", "width": 640, "height": 360, "fps": 30}}])");
    table.close();
    const auto run = test::runInstrumentTestbed(
        dir, "lasergrid",
        {{"readings", "!press:START GRID\n!wait-label:^Breaks: \\d+ \\(total: [1-9]\\d*\\)$\n!press:STOP\n"}}, {},
        {{"QELT_CAMERA_DEVICES", table.fileName()}});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(QRegularExpression("label: Breaks: \\d+ \\(total: [1-9]\\d*\\)\n").match(run.output).hasMatch())
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: Idle\n")) << run.output.toStdString();
}

}  // namespace
}  // namespace QELTQuorvel
