// The spectrum displays follow one analyser: with the tinySA and the RF
// Explorer both connected (each emulated on a pty), every waterfall row,
// surface row, plot and live-trace sample comes from the tinySA, which
// connected first, while the RF Explorer's sweeps still reach the console;
// unplugging the tinySA hands the displays, cleared, to the RF Explorer.
// Every display tab names the analyser it shows.
#include "tovrin.main.window.h"

#include "fake.window.services.h"
#include "qt.event.wait.h"
#include "serial.port.entry.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "serial.scripted.peer.h"
#include "serial.tinysa.emulator.h"
#include "tovrin.device.ports.h"
#include "tovrin.device.types.h"
#include "tovrin.graphics.live.trace.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.spectrum3d.h"
#include "tovrin.graphics.waterfall.h"
#include "tovrin.main.diagnostics.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTabWidget>
#include <QTextEdit>

#include <memory>

using namespace QELTQuorvel;

namespace {

// The RF Explorer's emulated sweep: 112 points from 2400 MHz.
constexpr size_t kRfePoints = 112;
constexpr double kRfeStartHz = 2400e6;
// Every tinySA range the window asks for lies below this, every RF
// Explorer range above.
constexpr double kBetweenTheRangesHz = 1500e6;

struct TwoAnalysers {
    TwoAnalysers() {
        if (!tinyPty.isReady() || !rfePty.isReady()) return;
        tinyPeer = std::make_unique<test::ScriptedSerialPeer>(tinyPty.peerPath());
        tinysa = std::make_unique<test::TinySAEmulator>(*tinyPeer);
        tinysa->setVersion("tinySA_v1.3-2\r\nHW Version:V0.3.1");
        tinysa->setCarrier(433.92e6, -45.0);
        rfe = std::make_unique<test::RFExplorerEmulator>(rfePty.peerPath());
        std::vector<uint8_t> samples(kRfePoints, 200);
        samples[40] = 120;
        rfe->setSweepFrame(test::RFExplorerEmulator::countFrame(samples), 30);
    }
    bool ready() const { return tinyPeer && tinyPeer->isOpen() && rfe && rfe->isOpen(); }
    MainWindowEnvironment environment() const {
        MainWindowEnvironment env = test::isolatedWindowEnvironment();
        env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{
            test::portEntry(QString::fromStdString(tinyPty.devicePath()), 0x0483, 0x5740, "tinySA"),
            test::portEntry(QString::fromStdString(rfePty.devicePath()), 0x10C4, 0xEA60,
                            "CP2102 USB to UART Bridge Controller")});
        return env;
    }
    test::PtyPair tinyPty;
    test::PtyPair rfePty;
    // Each emulator answers on its peer's thread: the peers go first.
    std::unique_ptr<test::TinySAEmulator> tinysa;
    std::unique_ptr<test::ScriptedSerialPeer> tinyPeer;
    std::unique_ptr<test::RFExplorerEmulator> rfe;
};

bool fromTinySA(size_t bins, double startHz, double stopHz, size_t tinyPoints) {
    return bins == tinyPoints && startHz < kBetweenTheRangesHz && stopHz < kBetweenTheRangesHz;
}
bool fromRfExplorer(size_t bins, double startHz) { return bins == kRfePoints && startHz >= kRfeStartHz; }

int rfExplorerConsoleLines(const TovrinMainWindow& window) {
    return int(window.consoleView()->toPlainText().count(QStringLiteral("[RF Explorer] Sweep: 112 pts")));
}

// What every display holds, checked against one analyser.
void expectEveryDisplayFrom(TovrinMainWindow& window, const std::function<bool(size_t, double, double)>& from,
                            const std::function<bool(double)>& peakFrom) {
    for (WaterfallWidget* waterfall : window.findChildren<WaterfallWidget*>()) {
        const WaterfallSnapshot snap = waterfall->snapshot();
        ASSERT_FALSE(snap.rows.empty());
        for (const WaterfallRowPtr& row : snap.rows)
            ASSERT_TRUE(from(row->bins.size(), row->startHz, row->stopHz))
                << row->bins.size() << " bins " << row->startHz << " - " << row->stopHz << " Hz";
    }
    auto* surface = window.findChild<Spectrum3DWidget*>();
    ASSERT_NE(surface, nullptr);
    const SurfaceRows rows = surface->rowsSnapshot();
    ASSERT_FALSE(rows.empty());
    for (const std::vector<double>& row : rows)
        ASSERT_TRUE(from(row.size(), surface->lineStartHz(), surface->lineStopHz())) << row.size() << " bins";
    for (Spectrum2DWidget* plot : window.findChildren<Spectrum2DWidget*>()) {
        EXPECT_TRUE(from(plot->liveTrace().size(), plot->dataSpan().startHz, plot->dataSpan().stopHz));
        if (!plot->maxHoldTrace().empty()) EXPECT_EQ(plot->maxHoldTrace().size(), plot->liveTrace().size());
    }
    auto* trace = window.findChild<LiveTraceWidget*>();
    ASSERT_NE(trace, nullptr);
    for (const LiveTraceWidget::TraceSample& sample : trace->samplesSnapshot())
        ASSERT_TRUE(peakFrom(sample.freqHz)) << sample.freqHz << " Hz";
}

}  // namespace

TEST(SweepDisplays, DisplaysFollowTheFirstAnalyserAndTheOtherTakesOverOnUnplug) {
    TwoAnalysers analysers;
    ASSERT_TRUE(analysers.ready());
    TovrinMainWindow window(analysers.environment(), {});
    ASSERT_NE(window.tinySADevice(), nullptr);
    ASSERT_NE(window.rfExplorerDevice(), nullptr);
    EXPECT_EQ(window.sweepDisplayAnalyser(), "TinySA4");
    const QStringList tinyCaptions(5, QStringLiteral("Analyser: TinySA4"));
    EXPECT_EQ(window.sweepSourceCaptions(), tinyCaptions) << "RF Spectrum, Waterfall, 2D, 3D and Live Trace";
    // Each caption sits in its display tab.
    QTabWidget* tabs = window.tabWidget();
    for (int i = 0; i < 5; ++i) {
        const QList<QLabel*> captions = tabs->widget(i)->findChildren<QLabel*>(QStringLiteral("sweepSourceCaption"));
        EXPECT_EQ(captions.size(), 1) << tabs->tabText(i).toStdString();
    }

    // Both stream: the RF Explorer at least ten times as often as the tinySA.
    auto* waterfall = window.findChild<WaterfallWidget*>();
    ASSERT_NE(waterfall, nullptr);
    ASSERT_TRUE(test::waitFor([&] { return waterfall->snapshot().linesReceived >= 3 && rfExplorerConsoleLines(window) >= 10; },
                              15000));
    const size_t tinyPoints = window.findChild<Spectrum2DWidget*>()->liveTrace().size();
    ASSERT_GT(tinyPoints, 0u);
    ASSERT_NE(tinyPoints, kRfePoints);
    expectEveryDisplayFrom(
        window, [&](size_t bins, double startHz, double stopHz) { return fromTinySA(bins, startHz, stopHz, tinyPoints); },
        [](double peakHz) { return peakHz < kBetweenTheRangesHz; });

    // The tinySA goes: the RF Explorer takes the displays, cleared of the
    // tinySA's picture.
    analysers.tinyPty.unplug();
    ASSERT_TRUE(test::waitFor([&] {
        return window.consoleView()->toPlainText().contains(
            "[DISPLAY] TinySA4 lost - the spectrum displays now show RF Explorer");
    }, 15000));
    EXPECT_EQ(window.sweepDisplayAnalyser(), "RF Explorer");
    EXPECT_EQ(window.sweepSourceCaptions(), QStringList(5, QStringLiteral("Analyser: RF Explorer")));
    ASSERT_TRUE(test::waitFor([&] { return waterfall->snapshot().rows.size() >= 5; }));
    expectEveryDisplayFrom(
        window, [](size_t bins, double startHz, double) { return fromRfExplorer(bins, startHz); },
        [](double peakHz) { return peakHz >= kRfeStartHz; });
    // The view follows the new range.
    EXPECT_GE(waterfall->snapshot().view.startHz, kRfeStartHz);
}

TEST(SweepDisplays, WithoutAnAnalyserTheCaptionsSayNone) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    EXPECT_EQ(window.sweepDisplayAnalyser(), "");
    EXPECT_EQ(window.sweepSourceCaptions(), QStringList(5, QStringLiteral("Analyser: none")));
    // The window summary shows the same.
    const QJsonObject shown = windowSummary(window)["sweepDisplays"].toObject();
    EXPECT_EQ(shown["analyser"].toString(), "");
    EXPECT_EQ(shown["captions"].toArray().size(), 5);
    EXPECT_EQ(shown["captions"].toArray().first().toString(), "Analyser: none");
}
