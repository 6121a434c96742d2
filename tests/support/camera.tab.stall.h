// A camera whose frames the test turns off and on (a stall without a
// loss), and the check both camera tabs pass: while the frames stop the
// status says "Camera not responding since ..." and the console warns once,
// and when they come again the running status is back with one "[INFO]"
// line. GUI thread, except the source's worker.
#pragma once

#include "tovrin.camera.capture.h"
#include "tovrin.camera.capture.run.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>

namespace QELTQuorvel::test {

// One camera, "Gate Cam", sending a grey 320 x 180 frame every 20 ms
// while its gate is open.
class GatedCameraBackend : public CameraBackend {
public:
    std::atomic<bool> open{true};
    std::atomic<uint64_t> delivered{0};

    QList<CameraDeviceInfo> devices() override {
        CameraDeviceInfo info;
        info.name = info.id = QStringLiteral("Gate Cam");
        info.isDefault = true;
        return {info};
    }
    std::unique_ptr<CameraFrameSource> createSource() override { return std::make_unique<Source>(this); }

private:
    class Source : public ThreadedCameraSource {
    public:
        explicit Source(GatedCameraBackend* backend) : m_backend(backend) {}
        ~Source() override { stop(); }
        bool start(int, bool, FrameCallback onFrame, EndCallback onEnd) override {
            return startRun(QStringLiteral("Gate Cam"), QStringLiteral("Gate Cam"), std::move(onFrame),
                            std::move(onEnd), "camera-gated", [backend = m_backend](CameraRunState& run) {
                                QImage frame(320, 180, QImage::Format_ARGB32);
                                frame.fill(Qt::gray);
                                for (;;) {
                                    if (backend->open.load()) {
                                        run.deliver(frame.copy());
                                        backend->delivered.fetch_add(1);
                                    }
                                    if (run.waitForStop(std::chrono::steady_clock::now() +
                                                        std::chrono::milliseconds(20)))
                                        return;
                                }
                            });
        }
        uint64_t droppedFrames() const override { return 0; }

    private:
        GatedCameraBackend* m_backend;
    };
};

// `tab` runs on `backend` (START pressed here); `name` is the tab's name on
// the console, `runningText` its status while it runs.
template <typename Tab>
void expectStallSaidAndTakenBack(Tab& tab, GatedCameraBackend& backend, const QString& name,
                                 const QString& runningText) {
    constexpr int kWaitMs = 20000;
    QStringList console;
    tab.setConsoleCallback([&](const QString& line) { console << line; });
    tab.startButtonWidget()->click();
    ASSERT_TRUE(tab.isRunning());
    ASSERT_EQ(tab.statusLabelWidget()->text(), runningText);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first stall" : "second stall");
        backend.open.store(false);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return tab.statusLabelWidget()->text().startsWith("Camera not responding since "); }, kWaitMs));
        EXPECT_TRUE(tab.statusLabelWidget()->text().endsWith(" - last picture held"));
        EXPECT_TRUE(tab.isRunning()) << "a stalled camera is not lost: the run goes on";
        EXPECT_TRUE(tab.stopButtonWidget()->isEnabled());
        ASSERT_EQ(console.size(), 2 * round + 1);
        EXPECT_TRUE(console.last().startsWith("[WARN] " + name + ": Gate Cam not responding since "));
        EXPECT_TRUE(console.last().endsWith(", last picture held"));

        // Said once, however long it lasts: the watch looks every 250 ms.
        const uint64_t before = backend.delivered.load();
        QTest::qWait(1000);
        EXPECT_EQ(console.size(), 2 * round + 1);
        EXPECT_EQ(backend.delivered.load(), before);

        backend.open.store(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab.statusLabelWidget()->text() == runningText; }, kWaitMs));
        ASSERT_EQ(console.size(), 2 * round + 2);
        EXPECT_TRUE(console.last().startsWith("[INFO] " + name + ": Gate Cam is delivering frames again (none for "));
    }
    tab.stopButtonWidget()->click();
    EXPECT_EQ(tab.statusLabelWidget()->text(), "Idle");
    tab.setConsoleCallback({});
}

}  // namespace QELTQuorvel::test
