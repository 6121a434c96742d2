// The "QDM Camera" tab offscreen on fake cameras with a scripted body-pose
// detector: the camera combo, start failures told on the tab and the
// console, counts with a crowd, a skeleton over the left lens of a stereo
// frame, the GUI step kept to one pending under a fast camera, a camera
// lost mid-run, destruction with frames in flight, and the applier.
#include "tovrin.paranormal.qdm.camera.h"

#include "camera.pictures.h"
#include "camera.tab.failure.h"
#include "camera.tab.stall.h"
#include "instrument.tab.fixture.h"
#include "log.capture.h"
#include "instrument.testbed.run.h"
#include "tovrin.camera.capture.fake.h"
#include "tovrin.feature.rows.h"
#include "tovrin.paranormal.skeleton.camera.h"
#include "tovrin.settings.store.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::rgbText;

namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds, so a large value
// costs time only when a test fails.
constexpr int kCameraWaitMs = 10000;

// Finds `people` standing bodies in every frame: body i has a vertical
// nose-to-neck bone at x = 0.25 + 0.04 i over the whole frame.
class CrowdDetector : public BodyPoseDetector {
public:
    // The counter is optional and belongs to the test, which must declare it before the tab so
    // that it outlives the detector. It is atomic because the test reads it while the camera is
    // running.
    explicit CrowdDetector(int people, std::atomic<uint64_t>* calls = nullptr) : m_people(people), m_calls(calls) {}
    bool isAvailable() const override { return true; }
    // The picture is ignored, so the result is the same for each frame and the tests can calculate
    // pixel positions. With 20 people the first 16 reach x = 0.25 + 0.04 * 15 = 0.85, inside the
    // frame.
    PoseDetection detect(const QImage&, uint64_t) override {
        if (m_calls) m_calls->fetch_add(1);
        PoseDetection detection;
        for (int i = 0; i < m_people; ++i) {
            PoseObservation o;
            o.confidence = 0.9;
            o.points[size_t(PoseJoint::Nose)] = {true, 0.25 + 0.04 * i, 0.7, 0.9};
            o.points[size_t(PoseJoint::Neck)] = {true, 0.25 + 0.04 * i, 0.4, 0.9};
            detection.observations.push_back(o);
        }
        return detection;
    }

private:
    const int m_people;
    std::atomic<uint64_t>* m_calls;
};

// The name doubles as the id, so cameras sharing one backend need different names. A negative
// failAfter means the camera does not fail by itself; 30 makes it stop after 30 frames. The black
// picture lets entity colours stand out.
FakeCameraDevice solidCamera(const QString& name, int width, int height, double fps, int failAfter = -1) {
    FakeCameraDevice d;
    d.info.name = name;
    d.info.id = name;
    d.frames.kind = FakeCameraFrames::Kind::Solid;
    d.frames.color = Qt::black;
    d.frames.width = width;
    d.frames.height = height;
    d.frames.fps = fps;
    d.frames.failAfterFrames = failAfter;
    return d;
}

// The backend is shared so that two tabs can compete for one camera, and so that a test can keep
// its own handle to it.
std::shared_ptr<FakeCameraBackend> backendOf(QList<FakeCameraDevice> devices) {
    return std::make_shared<FakeCameraBackend>(std::move(devices));
}

// qWaitFor keeps the event loop turning, which the tab needs to carry out its queued GUI steps; a
// plain sleep would hold the label still. The whole text must match, not just a part.
bool waitForQdmText(QLabel* label, const QString& text) {
    return QTest::qWaitFor([&] { return label->text() == text; }, kCameraWaitMs);
}

// The tolerance allows for antialiased edges and blending in the grabbed picture.
bool closeTo(QRgb a, const QColor& b) {
    return std::abs(qRed(a) - b.red()) < 40 && std::abs(qGreen(a) - b.green()) < 40 && std::abs(qBlue(a) - b.blue()) < 40;
}

}  // namespace

TEST(QdmCameraWidget, StartsIdleWithTheStereoCameraPreselected) {
    // Capturing starts before the tab exists, because the initialized message checked below may be
    // logged as early as construction.
    test::LogCapture log;
    QDMCameraWidget tab(backendOf({solidCamera("Integrated Camera", 1280, 720, 30),
                                   solidCamera("EMEET Dual Lens", 2560, 720, 30)}),
                        makeUnavailableBodyPoseDetector(), nullptr);
    EXPECT_EQ(tab.cameraComboWidget()->count(), 2);
    // The second entry wins through its name, although the first camera would be the plain
    // default.
    EXPECT_EQ(tab.cameraComboWidget()->currentIndex(), 1);
    EXPECT_EQ(tab.statusLabelWidget()->text(), "Idle");
    EXPECT_EQ(tab.entityLabelWidget()->text(), "Entities: 0 / 16");
    EXPECT_EQ(tab.viewComboWidget()->currentIndex(), 4);
    EXPECT_EQ(tab.viewComboWidget()->itemText(4), "2D Color (skeleton-style)");
    EXPECT_FALSE(tab.stopButtonWidget()->isEnabled());
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "qdm-camera", "QDM 3D mapping camera initialized"));

    // The click needs no camera argument: START takes the preselected combo entry, which the log
    // line confirms as device index 1.
    tab.startButtonWidget()->click();
    ASSERT_TRUE(tab.isRunning());
    EXPECT_EQ(tab.statusLabelWidget()->text(), "MAPPING...");
    EXPECT_FALSE(tab.startButtonWidget()->isEnabled());
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "qdm-camera", "Capture session started on device index 1"));
    // The unavailable detector: pictures, no entities.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.paintState().displayFrame.isNull(); }, kCameraWaitMs));
    // The camera sends 2560 x 720 and the view shows the left half, hence 1280 columns.
    EXPECT_EQ(tab.paintState().displayFrame.size(), QSize(1280, 720)) << "the left lens of the dual camera";
    EXPECT_EQ(tab.totalEntities(), 0);
    tab.stopButtonWidget()->click();
    EXPECT_EQ(tab.statusLabelWidget()->text(), "Idle");
    EXPECT_TRUE(tab.paintState().displayFrame.isNull()) << "Idle keeps no picture";
}

TEST(QdmCameraWidget, StartFailuresSayWhyOnTheTabAndTheConsoleAndLeaveItIdle) {
    FakeCameraDevice broken;  // listed, but without frames it cannot be opened
    broken.info.name = "Broken Cam";
    broken.info.id = "broken";
    const struct {
        const char* name;
        QList<FakeCameraDevice> devices;
        bool heldBySkeleton;
        QString reason;
        const char* log;
    } kCases[] = {
        {"no-camera", {}, false, "no camera device at index 0", "No camera device at index 0"},
        {"camera-cannot-be-opened", {broken}, false, "Broken Cam cannot be opened",
         "Failed to create device input (Broken Cam cannot be opened)"},
        {"camera-in-use-by-the-skeleton-tab", {solidCamera("Desk Cam", 320, 180, 30)}, true,
         "Desk Cam is in use by another tab", "Failed to create device input (Desk Cam is in use by another tab)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // Both tabs get the same backend; with separate ones neither could find the camera taken
        // by the other.
        auto backend = backendOf(c.devices);
        // The skeleton tab is built for each row but started only where it has to hold the camera,
        // so in the other rows it must be found not running at the end.
        SkeletonCameraWidget skeleton(backend, makeUnavailableBodyPoseDetector(), nullptr);
        if (c.heldBySkeleton) {
            skeleton.startButtonWidget()->click();
            ASSERT_TRUE(skeleton.isRunning());
        }
        QDMCameraWidget tab(backend, makeUnavailableBodyPoseDetector(), nullptr);
        // With no devices the combo holds one placeholder entry, so a count of 1 does not mean
        // that a camera exists.
        if (c.devices.isEmpty()) {
            EXPECT_EQ(tab.cameraComboWidget()->count(), 1);
            EXPECT_EQ(tab.cameraComboWidget()->itemText(0), "No cameras found");
        }
        test::expectStartFailureSaid(tab, "QDM Camera could not start", c.reason);
        EXPECT_TRUE(log.waitFor(LogLevel::WARN, "qdm-camera", c.log));
        // The refused start must not disturb the other tab: it is still running if it was before,
        // and still stopped if it was not.
        EXPECT_EQ(skeleton.isRunning(), c.heldBySkeleton) << "the tab holding the camera runs on";
        if (c.heldBySkeleton) {
            // Once the camera is free again, START works and says so.
            skeleton.stopButtonWidget()->click();
            // The same tab object is used again, so this also shows that a failed start leaves
            // nothing behind that blocks the next one.
            tab.startButtonWidget()->click();
            EXPECT_TRUE(tab.isRunning());
            EXPECT_EQ(tab.statusLabelWidget()->text(), "MAPPING...");
            tab.stopButtonWidget()->click();
            EXPECT_EQ(tab.statusLabelWidget()->text(), "Idle");
        }
    }
}

// Unlike the Skeleton Camera, which takes the default camera instead, the
// QDM Camera refuses an index past the end of its list.
TEST(QdmCameraWidget, AnIndexPastTheEndIsRefused) {
    test::LogCapture log;
    QDMCameraWidget tab(backendOf({solidCamera("Desk Cam", 320, 180, 30)}), makeUnavailableBodyPoseDetector(), nullptr);
    // Called directly, because the combo has a single entry here and could not offer index 5.
    EXPECT_FALSE(tab.startCamera(5));
    EXPECT_TRUE(log.waitFor(LogLevel::WARN, "qdm-camera", "No camera device at index 5"));
}

TEST(QdmCameraWidget, TwentyPeopleCountSixteenAndMaxBodiesDrawsThree) {
    // No camera is involved: the backend is empty and the test hands frames to processFrame()
    // itself, which fixes the number of frames exactly.
    QDMCameraWidget tab(backendOf({}), std::make_unique<CrowdDetector>(20), nullptr);
    tab.resize(1292, 820);  // a picture area of exactly 1280 x 720 at (6, 88)
    tab.maxEntitiesSliderWidget()->setValue(3);
    tab.showOrbs = false;
    const QImage black = Testing::solidPicture(1280, 720, qRgb(0, 0, 0));
    // Two frames tell the running total from the current count. Each adds the 16 bodies kept, not
    // the 20 detected, so the total is 32 and not 40, while the label stays at 16.
    tab.processFrame(black);
    tab.processFrame(black);
    // processFrame() leaves the label and picture to a queued GUI step, so the events must run
    // before anything is read from the tab.
    test::drainEvents();
    EXPECT_EQ(tab.entityLabelWidget()->text(), "Entities: 16 / 3");
    EXPECT_EQ(tab.totalEntities(), 32);
    // maxBodies is 3, yet all 16 bodies stay in the paint state: the limit applies to drawing
    // only.
    EXPECT_EQ(tab.paintState().bodies.size(), 16u);

    const QImage shot = tab.grab().toImage();
    // Body i is sampled halfway down its bone: body 0 at x = 6 + 320 = 326, y = 88 + 324 = 412,
    // with about 51 pixels between neighbours. Bodies 3 to 15 were detected too, so their colour
    // is looked for at the places where they would have been drawn.
    for (int i = 0; i < 16; ++i) {
        const QRgb p = shot.pixel(6 + int((0.25 + 0.04 * i) * 1280), 88 + int(0.45 * 720));
        if (i < 3) EXPECT_TRUE(closeTo(p, Qdm::entityColor(i))) << "body " << i << " " << rgbText(p);
        else EXPECT_FALSE(closeTo(p, Qdm::entityColor(i))) << "body " << i << " drawn past maxBodies";
    }
}

TEST(QdmCameraWidget, AFrameWithoutBodiesClearsTheSkeletonsAndKeepsTheTotal) {
    struct TwoThenNone : BodyPoseDetector {
        bool isAvailable() const override { return true; }
        // The second argument is the frame's number counted from 0, so the first frame has two
        // bodies and later ones have none. The detector needs no state of its own for this.
        PoseDetection detect(const QImage& frame, uint64_t n) override {
            return n == 0 ? CrowdDetector(2).detect(frame, n) : PoseDetection{};
        }
    };
    QDMCameraWidget tab(backendOf({}), std::make_unique<TwoThenNone>(), nullptr);
    const QImage black = Testing::solidPicture(320, 180, qRgb(0, 0, 0));
    tab.processFrame(black);
    // Drained after each frame so that the two results reach the label separately; otherwise the
    // steps could be merged and "2 / 16" never seen.
    test::drainEvents();
    EXPECT_EQ(tab.entityLabelWidget()->text(), "Entities: 2 / 16");
    tab.processFrame(black);
    test::drainEvents();
    EXPECT_EQ(tab.entityLabelWidget()->text(), "Entities: 0 / 16");
    EXPECT_TRUE(tab.paintState().bodies.empty());
    // The total adds up over the run, 2 + 0, while the label and the bodies describe the latest
    // frame only.
    EXPECT_EQ(tab.totalEntities(), 2);
}

TEST(QdmCameraWidget, SkeletonOnAStereoFrameIsDrawnOverTheLeftLens) {
    QDMCameraWidget tab(backendOf({}), std::make_unique<CrowdDetector>(1), nullptr);
    tab.resize(1292, 820);
    tab.showOrbs = false;
    // One body at x 0.25 of a 2560 x 720 frame: the middle of the left lens.
    tab.processFrame(Testing::solidPicture(2560, 720, qRgb(0, 0, 0)));
    test::drainEvents();
    // Copied, so it keeps the values of this frame while the tab goes on to the next view and
    // frame below.
    const Qdm::PaintState state = tab.paintState();
    ASSERT_EQ(state.displayFrame.size(), QSize(1280, 720));
    EXPECT_DOUBLE_EQ(state.shownFraction, 0.5);
    const QImage shot = tab.grab().toImage();
    const int boneY = 88 + int(0.45 * 720);
    // Joint positions refer to the whole frame, while the picture shows its left half: 0.25 / 0.5
    // = 0.5, so the bone belongs at 6 + 640 = 646. Without the division it would land at 6 + 320 =
    // 326, which the next check rules out.
    EXPECT_TRUE(closeTo(shot.pixel(6 + 640, boneY), Qdm::entityColor(0))) << rgbText(shot.pixel(6 + 640, boneY));
    EXPECT_FALSE(closeTo(shot.pixel(6 + 320, boneY), Qdm::entityColor(0))) << "drawn at its whole-frame position";

    // In the motion view the whole frame is shown: no skeleton at all.
    tab.viewComboWidget()->setCurrentIndex(6);
    tab.processFrame(Testing::solidPicture(2560, 720, qRgb(0, 0, 0)));
    test::drainEvents();
    EXPECT_EQ(tab.paintState().displayFrame.size(), QSize(2560, 720));
    EXPECT_DOUBLE_EQ(tab.paintState().shownFraction, 1.0);
}

TEST(QdmCameraWidget, ASlowGuiKeepsOneStepPendingAndCountsEveryFrame) {
    std::atomic<uint64_t> detections{0};
    auto backend = backendOf({solidCamera("Fast Cam", 640, 360, 60)});
    QDMCameraWidget tab(backend, std::make_unique<CrowdDetector>(1, &detections), nullptr);
    // A GUI thread slower than the camera.
    tab.setGuiStepHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); });
    tab.startButtonWidget()->click();
    ASSERT_TRUE(tab.isRunning());
    // Forty frames take at least about 0.65 s, long enough for many steps to overlap with new
    // frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return detections.load() >= 40; }, kCameraWaitMs));
    tab.stopButtonWidget()->click();
    // A last step may still be pending after the stop; it has to run before the numbers below are
    // compared.
    test::drainEvents();
    EXPECT_EQ(tab.maxQueuedGuiSteps(), 1);
    EXPECT_LT(tab.guiStepsRun(), detections.load()) << "steps were merged";
    EXPECT_GT(tab.guiStepsRun(), 0u);
    // The detector finds one body per frame, so the total must equal the number of calls. Adding
    // up in the GUI step instead would lose the frames that were merged away.
    EXPECT_EQ(uint64_t(tab.totalEntities()), detections.load()) << "every frame's bodies are counted";
}

// Stopped, or stopped by a lost camera, the tab reads Idle: no picture and
// no entities are left from the last frame.
TEST(QdmCameraWidget, StoppingClearsTheLastFrameAndItsEntities) {
    const struct {
        const char* name;
        int failAfterFrames;  // -1: the user stops it
        const char* status;
    } kCases[] = {
        {"stop-button", -1, "Idle"},
        {"camera-lost", 30, "Camera lost: Crowd Cam stopped delivering after 30 frames"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // For the lost camera, 30 frames at 100 a second leave about 0.3 s in which the label can
        // show one entity before the run ends.
        QDMCameraWidget tab(backendOf({solidCamera("Crowd Cam", 320, 180, 100, c.failAfterFrames)}),
                            std::make_unique<CrowdDetector>(1), nullptr);
        tab.resize(800, 500);
        tab.startButtonWidget()->click();
        ASSERT_TRUE(tab.isRunning());
        // The tab must first have an entity and a picture; otherwise the empty state checked at
        // the end would also hold for a tab that never received a frame.
        ASSERT_TRUE(waitForQdmText(tab.entityLabelWidget(), "Entities: 1 / 16"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.paintState().displayFrame.isNull(); }, kCameraWaitMs));
        // Only the first row presses STOP. In the other the test just waits until the camera gives
        // up.
        if (c.failAfterFrames < 0) tab.stopButtonWidget()->click();
        ASSERT_TRUE(waitForQdmText(tab.statusLabelWidget(), QString::fromUtf8(c.status)));
        // Steps queued by the last frames run here, after the status has changed, and must not
        // bring the old picture or count back.
        test::drainEvents();
        EXPECT_EQ(tab.entityLabelWidget()->text(), "Entities: 0 / 16");
        EXPECT_TRUE(tab.paintState().displayFrame.isNull());
        EXPECT_TRUE(tab.paintState().bodies.empty());
    }
}

TEST(QdmCameraWidget, ACameraLostMidRunEndsTheRunWithAWarning) {
    test::LogCapture log;
    QDMCameraWidget tab(backendOf({solidCamera("Flaky Cam", 320, 180, 100, 5)}), makeUnavailableBodyPoseDetector(),
                        nullptr);
    QStringList console;
    tab.setConsoleCallback([&](const QString& line) { console << line; });
    tab.startButtonWidget()->click();
    ASSERT_TRUE(tab.isRunning());
    ASSERT_TRUE(waitForQdmText(tab.statusLabelWidget(), "Camera lost: Flaky Cam stopped delivering after 5 frames"));
    EXPECT_FALSE(tab.isRunning());
    EXPECT_TRUE(tab.startButtonWidget()->isEnabled());
    // The whole list is compared, so the warning must come exactly once and without other console
    // lines.
    EXPECT_EQ(console, QStringList{"[WARN] QDM Camera stopped, camera lost: Flaky Cam stopped delivering after 5 frames"});
    EXPECT_TRUE(log.waitFor(LogLevel::WARN, "qdm-camera", "Camera lost: Flaky Cam (Flaky Cam stopped delivering after 5 frames)"));
    // The lost camera can be started again on the same tab, so the loss must have released the
    // device.
    tab.startButtonWidget()->click();
    EXPECT_TRUE(tab.isRunning());
    tab.stopButtonWidget()->click();
}

TEST(QdmCameraWidget, DestructionAndStopWithFramesInFlight) {
    // One backend serves all rounds. Each new tab can start only if the one before gave the camera
    // back, whether it was stopped or simply destroyed.
    auto backend = backendOf({solidCamera("Stereo Cam", 1280, 360, 240)});
    for (int round = 0; round < 8; ++round) {
        auto tab = std::make_unique<QDMCameraWidget>(backend, std::make_unique<CrowdDetector>(3), nullptr);
        tab->resize(800, 500);
        // Eight rounds go through views 0 to 7, so each view is torn down once while frames
        // arrive.
        tab->viewComboWidget()->setCurrentIndex(round % 8);
        tab->startButtonWidget()->click();
        ASSERT_TRUE(tab->isRunning());
        // The backend's counter goes on across rounds, so the five frames to wait for are counted
        // from its present value.
        const uint64_t seen = backend->framesDelivered();
        ASSERT_TRUE(QTest::qWaitFor([&] { return backend->framesDelivered() >= seen + 5; }, kCameraWaitMs));
        tab->grab();  // painting while frames arrive
        // Odd rounds stop the camera before destruction; even rounds destroy a tab that is still
        // running, so its destructor has to end the delivery.
        if (round % 2) tab->stopButtonWidget()->click();
        tab.reset();
        // Steps still queued for the destroyed tab are dropped.
        QCoreApplication::processEvents();
    }
}

TEST(QdmCameraWidget, ApplierClampsAndStoresWithoutMovingTheControls) {
    auto settings = test::freshFeatureSettings("QdmCamera", "QDM Camera", qdmCameraSettingSpecs());
    QDMCameraWidget tab(backendOf({}), makeUnavailableBodyPoseDetector(), nullptr);
    // Nothing has been stored yet, so the values below are the defaults from the setting specs.
    applyQdmCameraSettings(&tab, *settings);
    EXPECT_EQ(tab.viewMode, 4);
    EXPECT_EQ(tab.maxBodies, 16);
    EXPECT_DOUBLE_EQ(tab.motionDecay, 0.88);
    EXPECT_EQ(tab.irThreshold, 40);

    const struct {
        const char* name;  // the fault the row catches
        const char* key;
        QVariant stored;
        QVariant want;
    } kCases[] = {
        {"view-mode-9-shows-orb-field", "viewMode", 9, 7},
        {"negative-view-mode", "viewMode", -3, 0},
        {"max-bodies-past-16", "maxBodies", 40, 16},
        {"max-bodies-zero-would-draw-none", "maxBodies", 0, 1},
        {"decay-1.0-would-never-fade", "motionDecay", 1.0, 0.99},
        {"decay-below-half", "motionDecay", 0.1, 0.5},
        {"ir-threshold-past-200", "irThreshold", 900, 200},
        {"wireframe-density-kept-in-range", "wireframeDensity", 100, 64},
    };
    // The rows share one tab and one settings store, so each stored value stays in force
    // afterwards. The order matters: the last viewMode row stores -3, applied as 0, and the last
    // maxBodies row stores 0, applied as 1. The checks after the loop rely on both.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        settings->setValue(c.key, c.stored);
        applyQdmCameraSettings(&tab, *settings);
        // The last branch catches any key not named before it, so a row for another setting needs
        // its own branch here or it would be compared with wireframeDensity.
        const QVariant got = QString(c.key) == "viewMode"          ? QVariant(tab.viewMode)
                             : QString(c.key) == "maxBodies"       ? QVariant(tab.maxBodies)
                             : QString(c.key) == "motionDecay"     ? QVariant(tab.motionDecay)
                             : QString(c.key) == "irThreshold"     ? QVariant(tab.irThreshold)
                                                                   : QVariant(tab.wireframeDensity);
        EXPECT_EQ(got, c.want);
    }
    // The controls follow what was applied (the last rows left view 0 and
    // one body), so the combo never names another view than the one drawn.
    EXPECT_EQ(tab.viewComboWidget()->currentData().toInt(), 0);
    EXPECT_EQ(tab.maxEntitiesSliderWidget()->value(), 1);
    // Moves both controls away from the low values left by the loop. The combo must show the
    // clamped view 7, not the stored 9.
    settings->setValue("viewMode", 9);
    settings->setValue("maxBodies", 3);
    applyQdmCameraSettings(&tab, *settings);
    EXPECT_EQ(tab.viewComboWidget()->currentData().toInt(), 7);
    EXPECT_EQ(tab.maxEntitiesSliderWidget()->value(), 3);
    // The entry is looked up by its data, which holds the view mode, so the test does not depend
    // on the order of the entries.
    tab.viewComboWidget()->setCurrentIndex(tab.viewComboWidget()->findData(2));
    EXPECT_EQ(tab.viewMode, 2) << "the combo still switches the view";

    settings->setValue("cameraIndex", 3);
    settings->setValue("detectionThreshold", 0.55);
    settings->setValue("showSkeleton", false);
    settings->setValue("showOrbs", false);
    settings->setValue("showMist", false);
    applyQdmCameraSettings(&tab, *settings);
    EXPECT_EQ(tab.cameraIndex, 3);
    // The setting is stored as a double and kept as a float, so it is compared at float precision.
    EXPECT_FLOAT_EQ(tab.detectionThreshold, 0.55f);
    EXPECT_FALSE(tab.showSkeleton);
    EXPECT_FALSE(tab.showOrbs);
    EXPECT_FALSE(tab.showMist);
    // The stored index 3 reaches the tab's field but does not move the combo, which has just the
    // placeholder entry here.
    EXPECT_EQ(tab.cameraComboWidget()->currentIndex(), 0) << "START still uses the camera combo";
}

// Black box: the instrument test bed hosts the tab on a fake dual-lens
// camera from QELT_CAMERA_DEVICES with stored settings, presses START and
// shows the orb field of the left lens.
TEST(QdmCameraTestbed, RunsOnAFakeDualCameraWithStoredSettings) {
    // The test runs a separate program; where it has not been built the test is skipped rather
    // than failed.
    if (!QFile::exists(test::kInstrumentTestbed)) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    QFile cameras(dir.filePath("cameras.json"));
    ASSERT_TRUE(cameras.open(QIODevice::WriteOnly));
    // The dual camera is listed second, so it is used only if preselection by name works. Its left
    // lens is 1280 x 720, exactly the picture area of the 1292 x 820 window, so the picture is
    // shown without scaling or borders.
    cameras.write(R"([{"name": "Desk Cam", "frames": {"pattern": "solid", "color": "#c8c88c", "width": 320, "height": 180}},
                     {"name": "EMEET Dual", "frames": {"pattern": "solid", "color": "#c8c88c", "width": 2560, "height": 720}}])");
    // Closing flushes the file, which has to be complete before the other process reads it.
    cameras.close();
    const test::InstrumentTestbedRun run = test::runInstrumentTestbed(
        dir, "qdmcamera", {{"settings", "viewMode=7\nmaxBodies=5\nshowOrbs=false\n"}},
        {"--size", "1292x820", "--press", QStringLiteral("\u25B6 START QDM@0"), "--hold-ms", "300", "--screenshot",
         dir.filePath("qdm.png")},
        {{"QELT_CAMERA_DEVICES", cameras.fileName()}});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: MAPPING...\n")) << run.output.toStdString();
    // The 5 comes from the stored maxBodies and shows that the settings reached the tab; the
    // default would read 16.
    EXPECT_TRUE(run.output.contains("label: Entities: 0 / 5\n")) << run.output.toStdString();
    // (200, 200, 140) sums to 540: the orb field keeps its grey, 180.
    const QImage shot(dir.filePath("qdm.png"));
    ASSERT_EQ(shot.size(), QSize(1292, 820));
    // The point lies close to the middle of the picture area, which is at (646, 448), well away
    // from its edges.
    EXPECT_EQ(shot.pixel(646, 450), qRgb(180, 180, 180)) << rgbText(shot.pixel(646, 450));

    // A camera tab takes no EMF readings.
    const test::InstrumentTestbedRun refused = test::runInstrumentTestbed(dir, "qdmcamera", {{"readings", "10 0.1\n"}});
    // Readings are refused with exit code 2 and a message, not quietly ignored.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.output.contains("takes no readings")) << refused.output.toStdString();
}

// A camera that stops sending without being lost used to leave "MAPPING..."
// over a frozen picture for as long as the tab was open.
TEST(QdmCameraWidget, ACameraThatStallsIsSaidAndTakenBackWhenFramesCome) {
    // The test keeps its own reference, since the helper has to work on the very backend that the
    // tab is using.
    auto backend = std::make_shared<test::GatedCameraBackend>();
    QDMCameraWidget tab(backend, makeUnavailableBodyPoseDetector(), nullptr);
    test::expectStallSaidAndTakenBack(tab, *backend, "QDM Camera", "MAPPING...");
}

// A folder of pictures played once ("loop": false) stays silent after its
// last picture: the tab says so rather than mapping on.
TEST(QdmCameraWidget, PicturesPlayedOnceEndInANotRespondingCamera) {
    // Borrows the name, size and rate from the solid camera, then changes the kind so that frames
    // come from the listed files.
    FakeCameraDevice once = solidCamera("Folder Cam", 320, 180, 30);
    once.frames.kind = FakeCameraFrames::Kind::Pictures;
    // Declared before the tab, so the folder is removed only after the tab is gone and its
    // pictures exist for the whole run.
    QTemporaryDir dir;
    // At 30 frames a second, three pictures are used up in about 0.1 s.
    for (int k = 0; k < 3; ++k) {
        QImage picture(64, 36, QImage::Format_ARGB32);
        picture.fill(Qt::darkGray);
        const QString path = dir.filePath(QStringLiteral("shot%1.png").arg(k));
        ASSERT_TRUE(picture.save(path));
        once.frames.files << path;
    }
    once.frames.loop = false;
    QDMCameraWidget tab(backendOf({once}), makeUnavailableBodyPoseDetector(), nullptr);
    QStringList console;
    tab.setConsoleCallback([&](const QString& line) { console << line; });
    tab.startButtonWidget()->click();
    ASSERT_TRUE(tab.isRunning());
    // Only the start of the text is compared, because what follows "since " depends on the run.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tab.statusLabelWidget()->text().startsWith("Camera not responding since "); }, kCameraWaitMs));
    // Exactly one line: the tab reports the silence once and does not repeat it while it lasts.
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].startsWith("[WARN] QDM Camera: Folder Cam not responding since ")) << console[0].toStdString();
    tab.stopButtonWidget()->click();
    EXPECT_EQ(tab.statusLabelWidget()->text(), "Idle");
}
