// The 3-D surface widget on a real OpenGL context: history, input, overlay,
// export, and appends from other threads while it paints.
#include "program.run.h"
#include "tovrin.graphics.spectrum3d.h"

#include "log.capture.h"
#include "display.image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <atomic>
#include <cmath>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::test::differingPixels;
using QELTQuorvel::test::paintsOffscreen;

namespace {

// A sweep of `bins` points with a peak moving with `phase`.
std::vector<double> sweep(int bins, int phase) {
    // The peak rises 85 above a floor of -110, to -25, and falls off over about 20 bins. It moves
    // 7 bins per phase and wraps at the row's end: phase 40 with 450 bins puts it at bin 280.
    std::vector<double> out(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i) {
        const double d = (i - (phase * 7) % bins) / 20.0;
        out[static_cast<size_t>(i)] = -110.0 + 85.0 * std::exp(-d * d);
    }
    return out;
}

// Each test gets a new widget, so history, camera and visibility start from their defaults. A skip
// or a failed assertion in SetUp() keeps the test body from running, so the bodies use the view
// without checking it.
class Spectrum3DView : public ::testing::Test {
protected:
    void SetUp() override {
        if (paintsOffscreen()) GTEST_SKIP() << "OpenGL views need an X server (make test runs one)";
        view = std::make_unique<Spectrum3DWidget>();
        view->resize(640, 400);
        view->show();
        // A shown window is not yet on screen. Waiting for exposure comes before any input or
        // frame grab, which need a window that can really paint.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // sendEvent() delivers at once and does not take ownership, so the event can live on the stack
    // and the tests can check the result on the next line. postEvent() would need a heap object
    // and an event loop.
    void sendKey(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &press);
    }
    // The delta goes in as the angle, in units where 120 is one notch of an ordinary wheel. The
    // pixel delta is left empty, as it is for a plain mouse.
    void sendWheel(int deltaY) {
        const QPointF pos(100, 100);
        QWheelEvent ev(pos, view->mapToGlobal(pos), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &ev);
    }
    // Qt reports no changed button for a move; what is held down is in the second set. A drag is
    // thus a move with the left button in that set, and a hover is a move with none.
    void sendMouse(QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
        QMouseEvent ev(type, QPointF(pos), view->mapToGlobal(QPointF(pos)),
                       type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &ev);
    }

    std::unique_ptr<Spectrum3DWidget> view;
};

}  // namespace

// The history drops rows but the counter goes on, so 101 lines leave 100 rows and a count of 101.
// An empty line changes neither. Line i holds -100 + i * 0.1, which identifies the survivors:
// -90.0 in front and -99.9 at the back.
TEST_F(Spectrum3DView, HistoryKeepsHundredNewestRowsAndIgnoresEmptyLines) {
    view->addSpectrumLine({}, 1e6, 2e6);
    EXPECT_EQ(view->linesReceived(), 0);
    EXPECT_EQ(view->rowCount(), 0);
    for (int i = 0; i < 101; ++i) view->addSpectrumLine(std::vector<double>(10, -100.0 + i * 0.1), 1e6, 2e6);
    EXPECT_EQ(view->rowCount(), 100);
    EXPECT_EQ(view->linesReceived(), 101);
    const SurfaceRows rows = view->rowsSnapshot();
    EXPECT_NEAR(rows.front()[0], -100.0 + 100 * 0.1, 1e-9);  // newest in front
    EXPECT_NEAR(rows.back()[0], -100.0 + 1 * 0.1, 1e-9);     // line 0 dropped
}

TEST_F(Spectrum3DView, FrequencyRangeSetsTheSpanFromAnyThread) {
    EXPECT_DOUBLE_EQ(view->lineStopHz(), 6e9);
    // Joining the thread before reading makes its writes visible here, so the getters must return
    // the new limits without the event loop running.
    std::thread([&] { view->setFrequencyRange(2.4e9, 2.5e9); }).join();
    EXPECT_DOUBLE_EQ(view->lineStartHz(), 2.4e9);
    EXPECT_DOUBLE_EQ(view->lineStopHz(), 2.5e9);
    // Setting the range alone adds no row to the history.
    EXPECT_EQ(view->rowCount(), 0);
    // The unit follows the size of the value, and so do the decimals: two for GHz, one for MHz and
    // kHz, none for Hz. 433.92 kHz is therefore shown as 433.9.
    EXPECT_EQ(Spectrum3DWidget::formatFrequency(2.4e9), "2.40 GHz");
    EXPECT_EQ(Spectrum3DWidget::formatFrequency(915e6), "915.0 MHz");
    EXPECT_EQ(Spectrum3DWidget::formatFrequency(433.92e3), "433.9 kHz");
    EXPECT_EQ(Spectrum3DWidget::formatFrequency(50), "50 Hz");
}

// The drag runs 200 px down at half a degree per pixel, so 30 + 100 = 130 is cut to 89. The press
// must come first, since it gives the move a starting point.
TEST_F(Spectrum3DView, MouseWheelAndKeysMoveTheCameraWithinLimits) {
    sendMouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
    sendMouse(QEvent::MouseMove, {100, 300}, Qt::LeftButton);
    EXPECT_FLOAT_EQ(view->camera().pitchDeg(), 89.0f);
    sendMouse(QEvent::MouseMove, {140, 300}, Qt::NoButton);  // hover: no orbit
    EXPECT_FLOAT_EQ(view->camera().yawDeg(), -45.0f);

    for (int i = 0; i < 10; ++i) sendWheel(120);
    EXPECT_FLOAT_EQ(view->camera().distance(), 0.5f);
    for (int i = 0; i < 30; ++i) sendWheel(-120);
    EXPECT_NEAR(view->camera().distance(), 9.5f, 1e-4);

    // Left turns the yaw by 5 degrees, from -45 to -50. Down leaves the pitch at its upper limit,
    // and Plus moves in by one step of 0.3, from 9.5 to 9.2.
    sendKey(Qt::Key_Left);
    sendKey(Qt::Key_Down);
    sendKey(Qt::Key_Plus);
    EXPECT_FLOAT_EQ(view->camera().yawDeg(), -50.0f);
    EXPECT_FLOAT_EQ(view->camera().pitchDeg(), 89.0f);
    EXPECT_NEAR(view->camera().distance(), 9.2f, 1e-4);
    sendKey(Qt::Key_R);
    // The text is checked instead of the numbers, which covers reset and formatting together:
    // angles without decimals, distance with one.
    EXPECT_EQ(view->cameraText(), "Orbit: 30, -45  Zoom: 3.0x");
    sendKey(Qt::Key_W);
    EXPECT_FALSE(view->isWireframeVisible());
}

TEST_F(Spectrum3DView, ScreenshotsChangeWhereTheyShould) {
    // The later images are compared with earlier ones rather than with stored pictures, so fonts
    // and drivers may differ between machines.
    const QImage empty = view->grabFramebuffer();
    ASSERT_FALSE(empty.isNull());
    // The centre of an empty view holds the "No supported device" text.
    const QRect centre(160, 150, 320, 100);
    view->addSpectrumLine(std::vector<double>(450, -120.0), 100e6, 200e6);
    const QImage oneLine = view->grabFramebuffer();
    EXPECT_GT(differingPixels(empty, oneLine, centre), 50) << "the waiting text stays up after a line";

    // One row draws no surface: turning solid and wireframe off changes
    // nothing but the mode text.
    view->setSolidVisible(false);
    view->setWireframeVisible(false);
    const QImage hidden = view->grabFramebuffer();
    // The compared band covers y from 40 to 339 and leaves out the top and bottom edges, where
    // overlay text may change.
    EXPECT_EQ(differingPixels(oneLine, hidden, QRect(0, 40, 640, 300)), 0);
    // Both layers must be back on before the sweeps are added, or the next image would show no
    // surface to compare.
    view->setSolidVisible(true);
    view->setWireframeVisible(true);

    for (int i = 0; i < 40; ++i) view->addSpectrumLine(sweep(450, i), 100e6, 200e6);
    const QImage surface = view->grabFramebuffer();
    // The threshold is 12800 pixels, a twentieth of the view. Changed overlay text alone should
    // stay well below that.
    EXPECT_GT(differingPixels(oneLine, surface), 640 * 400 / 20) << "no surface drawn";
    // A newest row made up of NaN still has to give a frame. Just the grab is checked here; where
    // such points are drawn is covered by the mesh tests.
    const QImage glitch = [&] {
        view->addSpectrumLine(std::vector<double>(450, std::nan("")), 100e6, 200e6);
        return view->grabFramebuffer();
    }();
    EXPECT_FALSE(glitch.isNull());
}

TEST_F(Spectrum3DView, ExportWritesPngAndReportsFailure) {
    QTemporaryDir dir;
    for (int i = 0; i < 5; ++i) view->addSpectrumLine(sweep(200, i), 1e9, 2e9);
    // The capture starts before both exports, so it can count one message for each.
    test::LogCapture log;
    const QString good = dir.filePath("surface.png");
    ASSERT_TRUE(view->exportPng(good));
    QImage written(good);
    // The size is compared with a fresh grab, not with 640 by 400, because a framebuffer is larger
    // than the widget on a scaled display.
    EXPECT_EQ(written.size(), view->grabFramebuffer().size());

    // The parent folder does not exist, so the write has to fail. The call must return false and
    // leave no file behind.
    const QString bad = dir.filePath("no-such-folder/surface.png");
    EXPECT_FALSE(view->exportPng(bad));
    EXPECT_FALSE(QFile::exists(bad));
    log.drain();
    EXPECT_EQ(log.count(LogLevel::INFO, "spectrum3d", "Exported 3D surface to PNG"), 1u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "spectrum3d", "3D surface PNG export failed"), 1u);
}

// Two threads add rows of 450 and 290 bins, so neighbouring rows often differ in length while the
// main thread paints. The limit of 2000 lines ends a feeder even if the stop flag comes late.
TEST_F(Spectrum3DView, AppendsFromOtherThreadsWhilePainting) {
    std::atomic<bool> stop{false};
    std::atomic<int> added{0};
    std::vector<std::thread> feeders;
    for (int t = 0; t < 2; ++t)
        feeders.emplace_back([&, t] {
            for (int i = 0; !stop.load() && i < 2000; ++i) {
                view->addSpectrumLine(sweep(t == 0 ? 450 : 290, i), 1e9, 2e9 + t);
                if (i % 16 == 0) view->setFrequencyRange(1e9, 3e9);
                added.fetch_add(1);
            }
        });
    for (int frame = 0; frame < 15; ++frame) {
        // This is an EXPECT on purpose: an ASSERT would return with the threads still joinable,
        // and destroying those ends the whole program.
        EXPECT_FALSE(view->grabFramebuffer().isNull());
        QApplication::processEvents();
    }
    stop = true;
    // The counts are compared after both threads have ended, because a line is added before its
    // counter goes up and the two may differ for a moment.
    for (auto& f : feeders) f.join();
    QApplication::processEvents();
    EXPECT_EQ(view->linesReceived(), added.load());
    EXPECT_EQ(view->rowCount(), std::min(100, added.load()));
}

// Black box: the display test bed hosts the view, feeds it from a worker
// thread, drags the camera and exports the frame.
TEST(Spectrum3DTestbed, WorkerFeedDragAndExport) {
    // This test does not use the fixture, so it needs its own check for a display.
    if (paintsOffscreen()) GTEST_SKIP() << "OpenGL views need an X server (make test runs one)";
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-display-testbed");
    if (!QFile::exists(tool)) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    QFile sweeps(dir.filePath("sweeps.txt"));
    ASSERT_TRUE(sweeps.open(QIODevice::WriteOnly));
    // These 120 sweeps and the NaN line after them make 121 received lines, of which the history
    // keeps 100.
    for (int r = 0; r < 120; ++r) {
        QStringList line{"2.4e9", "2.5e9"};
        for (double v : sweep(120, r)) line << QString::number(v);
        sweeps.write(line.join(' ').toUtf8() + "\n");
    }
    sweeps.write("2.4e9 2.5e9 nan nan nan\n");
    // Closing writes out buffered data, so the file is complete before the other program reads it.
    sweeps.close();

    QELTQuorvel::test::ProgramRun run;
    // The drag goes 40 px right and 200 px down. Yaw becomes -45 + 20 = -25 and pitch stops at 89,
    // as the camera text in the state file must show.
    run.start(tool, {"--display", "spectrum3d", "--size", "500x320", "--sweeps", sweeps.fileName(), "--feed", "worker",
                     "--action", "drag:100,100,140,300", "--screenshot", dir.filePath("shot.png"), "--export",
                     "png:" + dir.filePath("out.png"), "--state", dir.filePath("state.json")});
    ASSERT_TRUE(run.waitForFinished(20000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    QFile stateFile(dir.filePath("state.json"));
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(stateFile.readAll()).object().value("state").toObject();
    EXPECT_EQ(state.value("rows").toInt(), 100);
    EXPECT_EQ(state.value("linesReceived").toInt(), 121);
    EXPECT_EQ(state.value("cameraText").toString(), "Orbit: 89, -25  Zoom: 3.0x");
    EXPECT_EQ(QImage(dir.filePath("out.png")).size(), QSize(500, 320));
    EXPECT_EQ(QImage(dir.filePath("shot.png")).size(), QSize(500, 320));
}
