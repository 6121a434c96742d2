// The "Skeleton Camera" tab offscreen on fake cameras and scripted bodies:
// counting over a run and START's reset, a start that fails told on the tab
// and the console, an index past the end, a camera lost mid-run, the camera
// details sheet, the applier's clamps, and frames, paints and applies at once.
#include "tovrin.paranormal.skeleton.camera.h"

#include "quorvel.window.placement.qt.h"

#include "camera.pictures.h"
#include "camera.tab.failure.h"
#include "camera.tab.stall.h"
#include "log.capture.h"
#include "instrument.testbed.run.h"
#include "tovrin.camera.capture.fake.h"
#include "tovrin.camera.pose.script.h"
#include "tovrin.feature.rows.h"
#include "tovrin.settings.store.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::solidPicture;

namespace {

// Drives the whole tab through its buttons, combos and settings, with fake cameras in place of
// hardware and a text script in place of a pose detector. Frames reach the tab while the Qt event
// loop runs, so the tests wait on a condition with a time limit and then read a snapshot, a label
// or the captured log. The bodies label follows the counters at a paint, so it is read after a
// forced one. Settings tests write to the real settings store under their own ids and remove them
// at the end.
constexpr int kSkeletonWaitMs = 10000;

// A camera that plays `frames` pictures of 1280 x 720 once, then stays silent.
FakeCameraDevice pictureCamera(const QTemporaryDir& dir, const QString& name, int frames) {
    FakeCameraDevice d;
    d.info.name = name;
    d.info.id = name;
    for (int i = 0; i < frames; ++i) {
        const QString file = dir.filePath(QStringLiteral("%1-%2.png").arg(name).arg(i));
        // Each picture's red value is 30 plus its index, so a test can tell from one pixel which
        // frame is shown. The camera gets file paths, so the directory has to outlive its use.
        solidPicture(1280, 720, qRgb(30 + i, 30, 30)).save(file);
        d.frames.files << file;
    }
    d.frames.kind = FakeCameraFrames::Kind::Pictures;
    d.frames.fps = 60;
    // Looping would keep feeding frames and leave no fixed total to compare with.
    d.frames.loop = false;
    return d;
}

// A failAfter of 5 makes the camera count as lost after five frames; tests that expect no loss
// leave it at -1. The race test passes a width of 800 for a picture far wider than 16:9.
FakeCameraDevice patternCamera(const QString& name, double fps, int failAfter = -1, int width = 320) {
    FakeCameraDevice d;
    d.info.name = name;
    d.info.id = name;
    d.frames.kind = FakeCameraFrames::Kind::Square;
    d.frames.width = width;
    d.frames.height = 180;
    d.frames.fps = fps;
    d.frames.failAfterFrames = failAfter;
    return d;
}

// A script that does not parse fails the test with the parser's message, but the detector is still
// built: ASSERT_TRUE needs a function returning void, so EXPECT_TRUE is used here.
std::unique_ptr<BodyPoseDetector> scripted(const char* text) {
    PoseScript script;
    QString error;
    EXPECT_TRUE(parsePoseScript(text, &script, &error)) << error.toStdString();
    return makeScriptedBodyPoseDetector(std::move(script), QStringLiteral("test"));
}

// Two people in frames 0 to 2, nobody afterwards.
const char kTwoPeopleThreeFrames[] =
    "0-2 body 0.9 nose=0.3,0.8,0.9 neck=0.3,0.7,0.9 root=0.3,0.45,0.8\n"
    "0-2 body 0.8 nose=0.7,0.8,0.9 neck=0.7,0.7,0.9\n"
    "* none\n";

// The backend is shared by pointer so that two tabs, or several tabs in turn, can work on the same
// cameras.
std::shared_ptr<FakeCameraBackend> camerasBackend(QList<FakeCameraDevice> devices) {
    return std::make_shared<FakeCameraBackend>(std::move(devices));
}

// Paints once, so bodiesLabel follows the members.
QString paintedBodiesText(SkeletonCameraWidget& widget) {
    // grab() renders the widget at once, even though it was never shown, so the label is up to
    // date on the next line.
    widget.grab();
    return widget.bodiesLabelWidget()->text();
}

}  // namespace

TEST(SkeletonCameraWidget, TwoPeopleInThreeFramesCountSixAndStartResets) {
    QTemporaryDir dir;
    SkeletonCameraWidget tab(camerasBackend({pictureCamera(dir, "Desk Cam", 3)}), scripted(kTwoPeopleThreeFrames), nullptr);
    tab.resize(1000, 600);
    // The spy is connected before START, so it cannot miss the first detection.
    QSignalSpy detected(&tab, &SkeletonCameraWidget::bodyDetected);
    EXPECT_EQ(tab.cameraComboWidget()->itemText(0), "Desk Cam");
    EXPECT_EQ(tab.statusLabelWidget()->text(), "Idle");
    EXPECT_EQ(tab.bodiesLabelWidget()->text(), "Bodies: 0");
    EXPECT_EQ(paintedBodiesText(tab), "Bodies: 0") << "the idle paint leaves the label alone";

    test::LogCapture log;
    tab.startButtonWidget()->click();
    ASSERT_TRUE(tab.isRunning());
    EXPECT_EQ(tab.statusLabelWidget()->text(), "SCANNING...");
    EXPECT_FALSE(tab.startButtonWidget()->isEnabled());
    EXPECT_TRUE(tab.stopButtonWidget()->isEnabled());
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "skeleton-camera", "Camera started: Desk Cam"));
    // The camera plays three pictures and the script has people in all of them, so three signals
    // mean that the run's detections are all in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return detected.size() == 3; }, kSkeletonWaitMs)) << detected.size();
    for (const auto& call : detected) EXPECT_EQ(call.at(0).toInt(), 2);
    const SkeletonViewFrame seen = tab.snapshot();
    // Two people in each of three frames add up to 2 * 3 = 6.
    EXPECT_EQ(seen.totalBodies, 6) << "detections count, not distinct people";
    ASSERT_EQ(seen.bodies.size(), 2u);
    // The script gives the nose y 0.8 from the bottom, which is stored as 1 - 0.8 = 0.2.
    EXPECT_DOUBLE_EQ(seen.bodies[0].joints[size_t(PoseJoint::Nose)].y, 0.2) << "y measured from the top";
    EXPECT_EQ(paintedBodiesText(tab), "Bodies: 2 | Total: 6");

    tab.stopButtonWidget()->click();
    EXPECT_EQ(tab.statusLabelWidget()->text(), "Idle");
    EXPECT_EQ(tab.snapshot().totalBodies, 6) << "STOP keeps the counters and the picture";
    EXPECT_FALSE(tab.snapshot().split.currentFrame.isNull());

    // Frames 3 on have nobody: the new run starts from 0 and its empty
    // frames neither count nor signal.
    tab.startButtonWidget()->click();
    // The detector was made once for the tab and its frame count runs on over STOP and START, so
    // the second run reads the script's line for everyone after frame 2.
    ASSERT_TRUE(tab.isRunning());
    EXPECT_EQ(tab.snapshot().totalBodies, 0);
    EXPECT_TRUE(tab.snapshot().bodies.empty());
    EXPECT_EQ(paintedBodiesText(tab), "Bodies: 0 | Total: 0");
    // Delivers any signal still queued, so that a wrong fourth detection would be in the spy
    // before it is counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(detected.size(), 3);
    tab.stopButtonWidget()->click();
}

TEST(SkeletonCameraWidget, AFailedDetectionEmptiesTheBodiesButKeepsTheTotal) {
    QTemporaryDir dir;
    SkeletonCameraWidget tab(camerasBackend({pictureCamera(dir, "Cam", 2)}),
                             scripted("0 body 0.9 neck=0.5,0.5,0.9\n1 fail\n"), nullptr);
    tab.startButtonWidget()->click();
    // The second frame's picture may show a moment before its (failed)
    // detection lands, on a slow machine.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // One snapshot serves both conditions, so the picture and the bodies compared come
            // from the same moment.
            const SkeletonViewFrame view = tab.snapshot();
            // Red 31 is 30 + 1, the second picture, whose detection the script fails. Waiting for
            // empty bodies alone could be met before the first frame arrives.
            return view.split.currentFrame.pixel(0, 0) == qRgb(31, 30, 30) && view.bodies.empty();
        },
        kSkeletonWaitMs));
    const SkeletonViewFrame last = tab.snapshot();
    // Frame 0 counted one person; the failed frame adds none and takes none away.
    EXPECT_EQ(last.totalBodies, 1);
    tab.stopButtonWidget()->click();
}

TEST(SkeletonCameraWidget, AStartThatFailsSaysWhyOnTheTabAndTheConsole) {
    const struct {
        const char* name;
        QList<FakeCameraDevice> devices;
        bool heldByAnotherTab;
        QString reason;
    } kCases[] = {
        {"no-camera", {}, false, "no camera found"},
        {"camera-in-use-by-another-tab", {patternCamera("Desk Cam", 30)}, true, "Desk Cam is in use by another tab"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        auto backend = camerasBackend(c.devices);
        // The holder shares the backend with the tab under test and must be running before that
        // tab tries to start. In the row without cameras it exists but is never started.
        SkeletonCameraWidget holder(backend, scripted("* none"), nullptr);
        if (c.heldByAnotherTab) {
            holder.startButtonWidget()->click();
            ASSERT_TRUE(holder.isRunning());
        }
        SkeletonCameraWidget tab(backend, scripted("* none"), nullptr);
        if (c.devices.isEmpty()) {
            // With no devices the combo holds a single placeholder row instead of being empty.
            EXPECT_EQ(tab.cameraComboWidget()->count(), 1);
            EXPECT_EQ(tab.cameraComboWidget()->itemText(0), "No cameras found");
        }
        test::expectStartFailureSaid(tab, "Skeleton Camera could not start", c.reason);
        EXPECT_TRUE(log.waitFor(LogLevel::WARN, "skeleton-camera", "Camera start failed: " + c.reason.toStdString()));
        if (c.heldByAnotherTab) holder.stopButtonWidget()->click();
    }
}

TEST(SkeletonCameraWidget, AnIndexPastTheEndTakesTheDefaultCamera) {
    FakeCameraDevice first = patternCamera("USB Cam", 30);
    FakeCameraDevice builtIn = patternCamera("Built-in Cam", 30);
    builtIn.info.isDefault = true;
    SkeletonCameraWidget tab(camerasBackend({first, builtIn}), scripted("* none"), nullptr);
    test::LogCapture log;
    // Index 7 is past the two cameras. The default one is placed second, so falling back to the
    // first entry or to the last index modulo the count could not be mistaken for it by name
    // alone; the log line names the camera used.
    ASSERT_TRUE(tab.startCamera(7));
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "skeleton-camera", "Camera started: Built-in Cam"));
}

TEST(SkeletonCameraWidget, ACameraLostMidRunEndsTheRunWithAWarning) {
    test::LogCapture log;
    SkeletonCameraWidget tab(camerasBackend({patternCamera("Square Cam", 100.0, 5)}), scripted("* none"), nullptr);
    QStringList console;
    tab.setConsoleCallback([&](const QString& line) { console << line; });
    tab.startButtonWidget()->click();
    ASSERT_TRUE(tab.isRunning());
    const QString reason = "Square Cam stopped delivering after 5 frames";
    // The loss arrives through the event loop, so the status text is the signal to wait for; the
    // run state and buttons are checked once it shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.statusLabelWidget()->text() == "Camera lost: " + reason; }, kSkeletonWaitMs));
    EXPECT_FALSE(tab.isRunning());
    EXPECT_TRUE(tab.startButtonWidget()->isEnabled());
    // Comparing the whole list also proves that the loss is told once and that nothing else was
    // written to the console during the run.
    EXPECT_EQ(console, QStringList{"[WARN] Skeleton Camera stopped, camera lost: " + reason});
    EXPECT_TRUE(log.waitFor(LogLevel::WARN, "skeleton-camera", "Camera lost: Square Cam ("));
}

// A camera that stops sending without being lost used to leave
// "SCANNING..." over a frozen picture for as long as the tab was open.
TEST(SkeletonCameraWidget, ACameraThatStallsIsSaidAndTakenBackWhenFramesCome) {
    auto backend = std::make_shared<test::GatedCameraBackend>();
    SkeletonCameraWidget tab(backend, scripted("* none"), nullptr);
    // The shared helper gets the gated backend to hold frames back and let them flow, and the
    // running text that should return once they do.
    test::expectStallSaidAndTakenBack(tab, *backend, "Skeleton Camera", "SCANNING...");
}

TEST(SkeletonCameraWidget, EachInfoClickOpensASpecSheet) {
    SkeletonCameraWidget tab(camerasBackend({patternCamera("Square Cam", 30)}), scripted("* none"), nullptr);
    QPushButton* info = nullptr;
    for (QPushButton* b : tab.findChildren<QPushButton*>())
        if (b->text().endsWith("Info")) info = b;
    ASSERT_NE(info, nullptr);
    // Both clicks return while their sheets stay open, so the sheets must not block; a modal
    // exec() would hang the test here.
    info->click();
    info->click();
    const QList<QDialog*> sheets = tab.findChildren<QDialog*>();
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[0]->windowTitle(), "Camera Spec Sheet");
    // 900 x 700 where the screen's work area holds it with a title bar, cut
    // to the area where it does not (the offscreen screen is 800 px wide).
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The expected size is the smaller of the wish and the room left inside the frame: on an 800
    // px wide area the width is 800 less the left and right frame, not 900.
    EXPECT_EQ(sheets[0]->size(), QSize(std::min(900, area.width() - kAssumedWindowFrame.left - kAssumedWindowFrame.right),
                                       std::min(700, area.height() - kAssumedWindowFrame.top - kAssumedWindowFrame.bottom)));
    EXPECT_TRUE(sheets[0]->testAttribute(Qt::WA_DeleteOnClose));
    // With WA_DeleteOnClose the sheets are deleted after closing, so the pointers in the list are
    // not used again.
    for (QDialog* d : sheets) d->close();
}

TEST(SkeletonCameraWidget, VisionComboAndItsTooltipsSayWhatThisBuildDoes) {
    SkeletonCameraWidget withScript(camerasBackend({}), scripted("* none"), nullptr);
    // The two tabs differ only in their detector, so differences between their tooltips come from
    // whether body poses are available.
    SkeletonCameraWidget without(camerasBackend({}), makeUnavailableBodyPoseDetector(), nullptr);
    QComboBox* combo = without.visionComboWidget();
    ASSERT_EQ(combo->count(), 19);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(combo->itemText(1), "Night Vision (Green)   [SK]");
    EXPECT_EQ(combo->itemText(17), "Near-IR Hotspot Detector");
    EXPECT_EQ(combo->itemData(17, Qt::ToolTipRole).toString(), "Mode replaces the view — skeleton overlay disabled");
    EXPECT_FALSE(combo->itemData(0, Qt::ToolTipRole).toString().contains("Apple"));
    EXPECT_TRUE(combo->itemData(0, Qt::ToolTipRole).toString().contains("this build has none"));
    EXPECT_EQ(withScript.visionComboWidget()->itemData(0, Qt::ToolTipRole).toString(),
              "Body-pose skeleton overlay supported");

    // Choosing a mode sets it; the sliders set their factors.
    combo->setCurrentIndex(12);
    EXPECT_EQ(without.visionMode, 12);
    without.brightnessSliderWidget()->setValue(250);
    // The slider works in hundredths: 250 stands for a factor of 2.5.
    EXPECT_FLOAT_EQ(without.brightness, 2.5f);
    without.compositionComboWidget()->setCurrentIndex(7);
    EXPECT_EQ(without.compositionMode, 7);
}

TEST(SkeletonCameraWidget, ApplierClampsAndStoresWithoutMovingControls) {
    const QString id = QStringLiteral("SkeletonCameraApplierTest");
    // Clears this test's group from the user's settings. It runs first so that values left by an
    // aborted run cannot pass for defaults, and last so that nothing stays behind.
    auto forget = [&] {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                  QString::fromLatin1(kSettingsApplication))
            .remove(id);
    };
    forget();
    FeatureSettings settings(id, QStringLiteral("Skeleton Camera"));
    // Section rows are headings without a value, so they get no default.
    for (const SettingSpec& row : skeletonCameraSettingSpecs())
        if (row.type != SettingSpec::Section) settings.registerDefault(row.key, row.defaultValue);
    SkeletonCameraWidget tab(camerasBackend({}), scripted("* none"), nullptr);

    settings.setValue("visionMode", 5);
    settings.setValue("cameraIndex", 3);
    settings.setValue("detectionThreshold", 0.65);
    settings.setValue("lensMode", 7);
    settings.setValue("showSkeleton", false);
    settings.setValue("brightness", 250);
    applySkeletonCameraSettings(&tab, settings);
    EXPECT_EQ(tab.visionMode, 5);
    EXPECT_EQ(tab.visionComboWidget()->currentData().toInt(), 5) << "the combo names the view drawn";
    // The index is kept as stored even though this tab has no cameras; a start is what resolves an
    // index past the end.
    EXPECT_EQ(tab.cameraIndex, 3);
    EXPECT_FLOAT_EQ(tab.detectionThreshold, 0.65f);
    EXPECT_EQ(tab.lensModeValue(), 7);
    EXPECT_FALSE(tab.showSkeleton);
    EXPECT_FLOAT_EQ(tab.brightness, 2.5f);
    EXPECT_EQ(tab.brightnessSliderWidget()->value(), 250) << "the slider shows the applied brightness";
    EXPECT_FLOAT_EQ(tab.gain, 2.0f) << "gain is no setting";

    // The rows build on each other, as settings and tab carry over from one to the next: the gain
    // of 0.5 from the third row is expected in all later ones, and the same goes for the
    // thresholds. Reordering rows or adding one means adjusting the expectations below it.
    const struct {
        const char* name;  // the fault the row catches
        const char* key;
        QVariant stored;
        int orbMin, orbMax;
        double nirGain;
        int orbThreshold, nirThreshold;
    } kCases[] = {
        {"zero-parallax-range", "orbMinDisparity", 0, 1, 2, 4.0, 180, 40},
        {"gain-past-sixteen", "nirGain", 20.0, 1, 2, 16.0, 180, 40},
        {"gain-below-half", "nirGain", 0.1, 1, 2, 0.5, 180, 40},
        {"orb-threshold-below-range", "orbThreshold", 10, 1, 2, 0.5, 50, 40},
        {"orb-threshold-past-a-byte", "orbThreshold", 400, 1, 2, 0.5, 255, 40},
        {"nir-threshold-below-range", "nirThreshold", 0, 1, 2, 0.5, 255, 5},
        {"nir-threshold-past-range", "nirThreshold", 999, 1, 2, 0.5, 255, 200},
        {"max-below-min", "orbMinDisparity", 30, 30, 31, 0.5, 255, 200},
    };
    // The maximum stays 0 for all rows, so it is raised to one above the minimum: a minimum of 0
    // becomes 1 with maximum 2, and a minimum of 30 gives 31.
    settings.setValue("orbMaxDisparity", 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        settings.setValue(c.key, c.stored);
        applySkeletonCameraSettings(&tab, settings);
        EXPECT_EQ(tab.orbMinDisparity, c.orbMin);
        EXPECT_EQ(tab.orbMaxDisparity, c.orbMax);
        EXPECT_DOUBLE_EQ(tab.nirGain, c.nirGain);
        EXPECT_EQ(tab.orbThreshold, c.orbThreshold);
        EXPECT_EQ(tab.nirThreshold, c.nirThreshold);
    }
    // 261 is 256 + 5, so its low eight bits are 5.
    settings.setValue("lensMode", 261);
    applySkeletonCameraSettings(&tab, settings);
    EXPECT_EQ(tab.lensModeValue(), 5) << "kept as an 8-bit value";
    forget();
}

TEST(SkeletonCameraWidget, FramesPaintsAndAppliesAtOnce) {
    const QString id = QStringLiteral("SkeletonCameraRaceTest");
    FeatureSettings settings(id, QStringLiteral("Skeleton Camera"));
    for (const SettingSpec& row : skeletonCameraSettingSpecs())
        if (row.type != SettingSpec::Section) settings.registerDefault(row.key, row.defaultValue);
    // One backend serves all six rounds, so a tab that did not release the camera when destroyed
    // would make the next round's start fail.
    auto backend = camerasBackend({patternCamera("Stereo Cam", 240.0, -1, 800)});
    for (int round = 0; round < 6; ++round) {
        auto tab = std::make_unique<SkeletonCameraWidget>(backend, scripted(kTwoPeopleThreeFrames), nullptr);
        tab->resize(700, 450);
        tab->compositionComboWidget()->setCurrentIndex(round + 1);
        tab->startButtonWidget()->click();
        ASSERT_TRUE(tab->isRunning());
        for (int i = 0; i < 8; ++i) {
            // The count is taken before the settings change, so the wait below ends once at least
            // one more frame has been delivered, and each pass really overlaps with capture.
            const uint64_t seen = backend->framesDelivered();
            // Over the eight passes of a round this runs through all lens modes from 0 to 7,
            // starting at a different one each round.
            settings.setValue("lensMode", (round + i) % 8);  // read by the capture thread
            settings.setValue("visionMode", i % 2 ? 11 : 1);
            applySkeletonCameraSettings(tab.get(), settings);
            tab->grab();
            ASSERT_TRUE(QTest::qWaitFor([&] { return backend->framesDelivered() > seen; }, kSkeletonWaitMs));
        }
        // Odd rounds stop before the tab is destroyed, even rounds destroy it while it is still
        // running, so both ways of ending are covered.
        if (round % 2) tab->stopButtonWidget()->click();
        tab.reset();  // with frames in flight
        // Runs what the capture left in the event queue, so that a late call into the destroyed
        // tab would show up in this round.
        QCoreApplication::processEvents();
    }
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
              QString::fromLatin1(kSettingsApplication))
        .remove(id);
}

// Black box: the instrument test bed hosts the tab on a three-picture fake
// camera (QELT_CAMERA_DEVICES) with two scripted people (QELT_POSE_SCRIPT).
TEST(SkeletonCameraTestbed, ScriptedPeopleOnAFakeCamera) {
    if (!QFile::exists(test::kInstrumentTestbed)) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i) solidPicture(1280, 720, qRgb(60, 60, 60)).save(dir.filePath(QStringLiteral("%1.png").arg(i)));
    // The file is closed when the helper returns, so its text is on disk before the test bed
    // starts and reads it.
    auto write = [&](const char* name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    const QString cameras =
        write("cameras.json", R"([{"name": "Hall Cam", "frames": {"folder": ".", "loop": false, "fps": 30}}])");
    const QString script = write("people.pose", kTwoPeopleThreeFrames);
    // The run waits until a paint has shown the third frame's count.
    const auto run = test::runInstrumentTestbed(
        dir, "skeleton", {{"settings", "visionMode=0\n"}},
        {"--size", "1000x600", "--press", "START SKELETON@0", "--wait-label", "Bodies: 2 | Total: 6", "--screenshot",
         dir.filePath("shot.png")},
        {{"QELT_CAMERA_DEVICES", cameras}, {"QELT_POSE_SCRIPT", script}});
    // A run that fails prints the test bed's own output, the only view into that separate process.
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: Bodies: 2 | Total: 6\n")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: SCANNING...\n")) << run.output.toStdString();
    // The first body's skeleton in its colour, on the picture below the
    // controls (whose rows end where the tab's width puts them).
    const QImage shot(dir.filePath("shot.png"));
    ASSERT_EQ(shot.size(), QSize(1000, 600));
    // Only exact matches of the first body's colour count. The second body has another colour and
    // antialiased rims are blends, so the floor of 100 pixels is set well below a whole skeleton.
    int skeletonPixels = 0, aboveThePicture = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (QColor(shot.pixel(x, y)) == QColor(0, 255, 100)) {
                ++skeletonPixels;
                // The comparison adds 1 for a skeleton pixel above the display area, where the
                // controls are, and 0 otherwise.
                aboveThePicture += y < SkeletonCamera::kDisplayTopPx;
            }
    EXPECT_GT(skeletonPixels, 100);
    EXPECT_EQ(aboveThePicture, 0);
}
