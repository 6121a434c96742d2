// The live trace widget: history, glitched levels, zoom, direction, clear,
// screenshots, and samples from other threads while it paints.
#include "program.run.h"
#include "tovrin.graphics.live.trace.h"

#include "log.capture.h"
#include "display.image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::test::differingPixels;

namespace {

// The event is sent, not posted, so it is handled before this returns and callers can read the new
// range at once. It can also live on the stack, as sendEvent does not take ownership.
void wheel(QWidget& w, int deltaY) {
    const QPointF pos(100, 100);
    QWheelEvent ev(pos, w.mapToGlobal(pos), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &ev);
}

double rangeDb(const LiveTraceWidget& w) { return w.rangeMaxDbm() - w.rangeMinDbm(); }

}  // namespace

TEST(LiveTrace, KeepsSixHundredNewestSamples) {
    LiveTraceWidget w;
    for (int i = 0; i < 601; ++i) w.addSample(-100.0 + i * 0.01, 433e6);
    ASSERT_EQ(w.sampleCount(), 600);
    const auto s = w.samplesSnapshot();
    // The snapshot runs newest first: the front is sample 600 at -94.00 dBm. With 601 samples
    // added, sample 0 at -100.00 has gone and sample 1 at -99.99 is last.
    EXPECT_NEAR(s.front().dbm, -100.0 + 600 * 0.01, 1e-9);
    EXPECT_NEAR(s.back().dbm, -100.0 + 1 * 0.01, 1e-9) << "the oldest sample should be the one dropped";
    // Equal stamps are allowed, since two samples can be added within the same microsecond.
    EXPECT_GE(s.front().timestampUs, s.back().timestampUs);
}

TEST(LiveTrace, NonFiniteLevelsAreDropped) {
    LiveTraceWidget w;
    w.addSample(std::numeric_limits<double>::quiet_NaN(), 1e9);
    w.addSample(std::numeric_limits<double>::infinity(), 1e9);
    w.addSample(-std::numeric_limits<double>::infinity(), 1e9);
    EXPECT_EQ(w.sampleCount(), 0);
    // A finite level after the rejected ones must still be counted, so a glitch does not stop the
    // history.
    w.addSample(-55.0, 1e9);
    EXPECT_EQ(w.sampleCount(), 1);
}

TEST(LiveTrace, WheelAndMenuZoomWithinBounds) {
    LiveTraceWidget w;
    wheel(w, 120);
    EXPECT_NEAR(rangeDb(w), 85.0, 1e-9);
    // Both ends move about the centre: -112.5 and -27.5 still add up to -140, twice the centre of
    // -70.
    EXPECT_NEAR(w.rangeMinDbm() + w.rangeMaxDbm(), -140.0, 1e-9);
    for (int i = 0; i < 40; ++i) wheel(w, 120);
    EXPECT_NEAR(rangeDb(w), 10.0, 1e-9);
    // The range is at its 10 dB floor here, so a zero delta mistaken for wheel-down would widen it
    // and be noticed.
    wheel(w, 0);
    EXPECT_NEAR(rangeDb(w), 10.0, 1e-9);
    for (int i = 0; i < 40; ++i) wheel(w, -120);
    EXPECT_NEAR(rangeDb(w), 200.0, 1e-9);

    // Capture starts after the wheel steps, and the entries counted below belong to the reset and
    // the menu steps.
    test::LogCapture log;
    w.resetZoom();
    EXPECT_DOUBLE_EQ(w.rangeMinDbm(), -120.0);
    EXPECT_DOUBLE_EQ(w.rangeMaxDbm(), -20.0);
    w.zoomIn();
    EXPECT_NEAR(rangeDb(w), 75.0, 1e-9);
    // In and out are not inverses: 100 * 0.75 = 75, then 75 * 1.33 = 99.75. Only the reset brings
    // back exactly -120 to -20.
    w.zoomOut();
    EXPECT_NEAR(rangeDb(w), 99.75, 1e-9);
    log.drain();
    EXPECT_EQ(log.count(LogLevel::INFO, "livetrace", "Amplitude zoom in: -107.500000 to -32.500000 dBm"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, "livetrace", "Amplitude zoom reset to default range"), 1u);
    const auto entries = log.entries();
    for (const auto& e : entries)
        if (e.module == "livetrace") EXPECT_EQ(e.file, "src/tovrin.graphics.live.trace");
}

TEST(LiveTrace, ClearAndDirection) {
    LiveTraceWidget w;
    for (int i = 0; i < 10; ++i) w.addSample(-60.0, 1e9);
    test::LogCapture log;
    w.clearTrace();
    EXPECT_EQ(w.sampleCount(), 0);
    // Right-to-left is what a new widget starts with, and clearing the samples leaves it alone.
    EXPECT_EQ(w.streamDirection(), LiveTraceWidget::kRightToLeft);
    w.setStreamDirection(LiveTraceWidget::kLeftToRight);
    EXPECT_EQ(w.streamDirection(), LiveTraceWidget::kLeftToRight);
    log.drain();
    EXPECT_EQ(log.count(LogLevel::INFO, "livetrace", "Trace cleared"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, "livetrace", "Stream direction set to Left-to-Right (EU)"), 1u);
}

TEST(LiveTrace, ScreenshotsChangeWhereTheyShould) {
    LiveTraceWidget w;
    w.resize(700, 300);
    // The waiting screen is kept as the baseline, and the last check of this test compares against
    // it pixel for pixel.
    const QImage empty = w.grab().toImage();
    ASSERT_FALSE(empty.isNull());

    // One sample: no visible trace yet, but the waiting text gives way to
    // the peak box and the sample count.
    w.addSample(-40.0, 2.4e9);
    const QImage one = w.grab().toImage();
    EXPECT_GT(differingPixels(empty, one), 200);

    // The wave swings between -150 and -50 dBm, so it also runs below the default bottom of -120.
    // It covers a little under five periods, so its mirror image cannot look the same.
    for (int i = 0; i < 300; ++i) w.addSample(-100.0 + 50.0 * std::sin(i / 10.0), 2.4e9);
    const QImage trace = w.grab().toImage();
    EXPECT_GT(differingPixels(one, trace), 2000);

    w.setStreamDirection(LiveTraceWidget::kLeftToRight);
    const QImage mirrored = w.grab().toImage();
    EXPECT_GT(differingPixels(trace, mirrored), 2000);

    // Cleared, with the first direction back: the waiting screen again.
    w.setStreamDirection(LiveTraceWidget::kRightToLeft);
    w.clearTrace();
    // No pixel may differ, so anything left over from the cleared samples, such as the peak box or
    // the count, would fail here.
    EXPECT_EQ(differingPixels(w.grab().toImage(), empty), 0);
}

TEST(LiveTrace, SamplesFromOtherThreadsWhilePainting) {
    LiveTraceWidget w;
    w.resize(700, 300);
    std::atomic<bool> stop{false};
    std::atomic<int> added{0};
    std::vector<std::thread> feeders;
    for (int t = 0; t < 2; ++t)
        feeders.emplace_back([&, t] {
            // The stop flag normally ends the loop. The bound of 20000 keeps the work finite if
            // painting is slow.
            for (int i = 0; !stop.load() && i < 20000; ++i) {
                w.addSample(-90.0 + (i % 50), 1e9 + t);
                added.fetch_add(1);
            }
        });
    for (int frame = 0; frame < 30; ++frame) {
        EXPECT_FALSE(w.grab().isNull());
        QApplication::processEvents();
    }
    stop = true;
    // Both feeders use the widget, the flag and the counter by reference, so they must have ended
    // before the final count is read and before those locals go away.
    for (auto& f : feeders) f.join();
    QApplication::processEvents();
    // The feeders may have been stopped before they filled the history, so the expected count is
    // the smaller of the cap and what was really added.
    EXPECT_EQ(w.sampleCount(), std::min(600, added.load()));
}

// Black box: the display test bed feeds the view one peak per sweep from a
// worker thread; a sweep with no finite level adds nothing.
TEST(LiveTraceTestbed, PeakPerSweepFromWorker) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-display-testbed");
    if (!QFile::exists(tool)) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    QFile sweeps(dir.filePath("sweeps.txt"));
    ASSERT_TRUE(sweeps.open(QIODevice::WriteOnly));
    // The third level falls from -60 to -79 dBm over the twenty sweeps. It stays above the fixed
    // -80 beside it, so the peak is in the same bin each time and its level tells which sweep it
    // came from.
    for (int r = 0; r < 20; ++r) sweeps.write(QByteArray("100e6 200e6 -90 -80 ") + QByteArray::number(-60 - r) + " -85\n");
    // This sweep comes last, so if it were taken as a sample, both the count of 20 and the newest
    // level of -79 would be wrong.
    sweeps.write("100e6 200e6 nan nan\n");
    // Closing flushes the text to disk before the other process reads it.
    sweeps.close();

    QELTQuorvel::test::ProgramRun run;
    run.start(tool, {"--display", "livetrace", "--size", "500x300", "--sweeps", sweeps.fileName(), "--feed", "worker",
                     "--action", "wheel:200,100,120", "--screenshot", dir.filePath("shot.png"), "--state",
                     dir.filePath("state.json")});
    ASSERT_TRUE(run.waitForFinished(20000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    QFile stateFile(dir.filePath("state.json"));
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(stateFile.readAll()).object().value("state").toObject();
    EXPECT_EQ(state.value("samples").toInt(), 20);
    const QJsonObject newest = state.value("newest").toObject();
    EXPECT_DOUBLE_EQ(newest.value("dbm").toDouble(), -79.0);
    // Four levels span three intervals, so the third bin lies two thirds of the way from 100 to
    // 200 MHz, at about 166.67 MHz.
    EXPECT_NEAR(newest.value("freqHz").toDouble(), 100e6 + 2 * 100e6 / 3, 1.0);
    const QJsonArray range = state.value("rangeDbm").toArray();
    // One wheel notch up takes the default 100 dB range to 85.
    EXPECT_NEAR(range.at(1).toDouble() - range.at(0).toDouble(), 85.0, 1e-9);
    EXPECT_EQ(QImage(dir.filePath("shot.png")).size(), QSize(500, 300));
}
