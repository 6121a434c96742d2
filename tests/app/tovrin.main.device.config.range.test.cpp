// The RF Explorer's range in force, seen from the window: the spectrum
// displays' axis, the window summary's deviceSettings and the dialog follow
// the range the analyser last reported, never one only sent; a range not
// confirmed goes out again at the next Apply, and a report that comes after
// the wait is said once.
#include "tovrin.main.window.h"

#include "command.centre.labels.h"
#include "fake.window.services.h"
#include "qt.event.wait.h"
#include "serial.port.entry.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "three.instruments.window.h"
#include "tovrin.device.ports.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.main.diagnostics.h"
#include "tovrin.settings.dialog.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace QELTQuorvel;

namespace {

using test::waitFor;

// A WSUB1G sweeping 390.5-400.5 MHz (112 points, 90090 Hz apart) alone on
// the window, so the spectrum displays follow it.
struct AnalyserAlone {
    AnalyserAlone() {
        if (!pty.isReady()) return;
        rfe = std::make_unique<test::RFExplorerEmulator>(pty.peerPath());
        rfe->setInstrumentLines("#C2-M:003,255,01.12B13\r\n",
                                "#C2-F:0390500,0090090,-010,-120,0112,0,000,0240000,0960000,0100000,00100,0000,000\r\n");
        rfe->setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 50);
        port = QString::fromStdString(pty.devicePath());
        MainWindowEnvironment env = test::isolatedWindowEnvironment();
        env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{
            test::portEntry(port, 0x10C4, 0xEA60, "CP2102 USB to UART Bridge Controller")});
        window = std::make_unique<TovrinMainWindow>(env, BootMessageCallback{});
    }
    bool connected() const { return window && window->rfExplorerDevice() && window->rfExplorerDevice()->isConnected(); }
    AutoFeatureConfigDialog* openDialog() {
        window->openRFExplorerConfigDialog();
        const QList<AutoFeatureConfigDialog*> open = window->findChildren<AutoFeatureConfigDialog*>();
        return open.size() == 1 ? open[0] : nullptr;
    }
    QString console() const { return window->consoleView()->toPlainText(); }
    QString where() const { return QStringLiteral("%1 @ 500000 baud").arg(port); }
    // Runs the window's events until `n` more sweeps have reached the displays.
    bool freshSweeps(int n = 3) {
        const qsizetype before = console().count("[RF Explorer] Sweep: ");
        return waitFor([&] { return console().count("[RF Explorer] Sweep: ") >= before + n; });
    }
    // What the window summary says the analyser runs with.
    QJsonObject inForce() const {
        return windowSummary(*window)["deviceSettings"].toObject()["rfExplorer"].toObject();
    }
    // The frequency axes of the sweep displays' 2-D plots ("RF Spectrum",
    // "2D Spectrum"), as the window summary gives them.
    std::vector<std::pair<double, double>> plotAxes() const {
        std::vector<std::pair<double, double>> out;
        for (const QJsonValue& v : windowSummary(*window)["sweepDisplays"].toObject()["paints"].toArray()) {
            const QJsonObject o = v.toObject();
            const QString tab = o["tab"].toString();
            if (o["view"].toString() == "spectrum2D" && (tab == "RF Spectrum" || tab == "2D Spectrum"))
                out.emplace_back(o["startHz"].toDouble(), o["stopHz"].toDouble());
        }
        return out;
    }

    test::PtyPair pty;
    std::unique_ptr<test::RFExplorerEmulator> rfe;
    QString port;
    std::unique_ptr<TovrinMainWindow> window;  // last, so it goes first
};

QLabel* statusLine(AutoFeatureConfigDialog* dialog) {
    return dialog->findChild<QLabel*>(QStringLiteral("instrumentJobStatus"));
}

// Every 2-D plot's axis spans startHz..stopHz (to within one point's step).
void expectAxes(const AnalyserAlone& bench, double startHz, double stopHz) {
    const auto axes = bench.plotAxes();
    ASSERT_EQ(axes.size(), 2u);
    for (const auto& [start, stop] : axes) {
        EXPECT_NEAR(start, startHz, 1.0);
        EXPECT_NEAR(stop, stopHz, 100e3);
    }
}

size_t sent(const test::RFExplorerEmulator& rfe, const std::string& prefix) {
    const std::vector<std::string> all = rfe.commands();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

}  // namespace

// After "Not confirmed" to a frozen analyser that then answered again, the
// axis read 400-410 MHz while the analyser still swept 390.5-400.5 MHz, and
// Apply again sent nothing ("Settings unchanged") yet said "Applied". The
// range in force stays the reported one, and the next Apply sends the range
// again and says "Applied" once the analyser's report shows it.
TEST(RfExplorerRangeInForce, FrozenAnalyserKeepsItsAxisAndTheNextApplySendsTheRangeAgain) {
    AnalyserAlone bench;
    ASSERT_TRUE(bench.connected());
    AutoFeatureConfigDialog* dialog = bench.openDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(bench.freshSweeps());
    expectAxes(bench, 390.5e6, 400.5e6);

    test::setDialogReal(dialog, "startMhz", 400.0);
    test::setDialogReal(dialog, "stopMhz", 410.0);
    bench.rfe->setFrozen(true);
    ASSERT_TRUE(test::applyAndSettle(dialog));
    EXPECT_EQ(statusLine(dialog)->text(),
              QStringLiteral("Not confirmed on %1: the analyser sent no configuration report within 2 s").arg(bench.where()));
    EXPECT_NEAR(bench.inForce()["startHz"].toDouble(), 390.5e6, 1.0) << "a range only sent is not in force";

    bench.rfe->setFrozen(false);
    ASSERT_TRUE(bench.freshSweeps());
    expectAxes(bench, 390.5e6, 400.5e6);
    EXPECT_NEAR(bench.inForce()["startHz"].toDouble(), 390.5e6, 1.0);
    EXPECT_NEAR(bench.inForce()["stopHz"].toDouble(), 400.5e6, 100e3);
    EXPECT_EQ(bench.inForce()["points"].toInt(), 112);
    auto pageSweep = [&] { return test::value(*bench.window, test::kRfExplorerPage, "", "Sweep:")->text(); };
    EXPECT_EQ(pageSweep(), "390.5 MHz - 400.5 MHz (112 pts)");
    // The form keeps what the user asked for.
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(dialog->editorFor("startMhz"))->value(), 400.0);

    const qsizetype shown = bench.console().size();
    ASSERT_TRUE(test::applyAndSettle(dialog));
    const QString said = bench.console().mid(shown);
    EXPECT_FALSE(said.contains("Settings unchanged")) << said.toStdString();
    EXPECT_EQ(sent(*bench.rfe, "C2-F:0400000,0410000"), 2u) << "the unconfirmed range goes out again";
    EXPECT_TRUE(said.contains("[RFExplorer] Sweep range 400.000-410.000 MHz (112 points)")) << said.toStdString();
    EXPECT_EQ(statusLine(dialog)->text(), QStringLiteral("Applied on ") + bench.where());
    ASSERT_TRUE(bench.freshSweeps());
    expectAxes(bench, 400e6, 410e6);
    EXPECT_NEAR(bench.inForce()["startHz"].toDouble(), 400e6, 1.0);
    EXPECT_EQ(pageSweep(), "400 MHz - 410 MHz (112 pts)");

    // Now in force: Apply unchanged sends nothing.
    ASSERT_TRUE(test::applyAndSettle(dialog));
    EXPECT_EQ(sent(*bench.rfe, "C2-F:0400000,0410000"), 2u);
    EXPECT_EQ(bench.console().count("[RFExplorer] Settings unchanged - nothing sent"), 1);
}

// The analyser's report on a range: another range than the one asked (it
// clamps it), or the range asked coming after the wait, from just past it
// to seconds. The displays and the summary follow the reported range, the
// dialog says what came of it, and a confirmation is said exactly once.
TEST(RfExplorerRangeInForce, ALateOrClampedReportIsInForceAndSaidOnce) {
    AnalyserAlone bench;
    ASSERT_TRUE(bench.connected());
    AutoFeatureConfigDialog* dialog = bench.openDialog();
    ASSERT_NE(dialog, nullptr);
    const struct {
        const char* name;
        double askedStartMhz, askedStopMhz;
        uint32_t clampHighKhz;  // 0: the analyser takes the range asked
        int lateMs;             // its report this late (the wait is 2 s)
        double reportedStopHz;
    } kCases[] = {
        {"clamped-by-the-analyser", 400.0, 410.0, 405000, 0, 405e6},
        {"report-just-past-the-wait", 420.0, 430.0, 0, 2300, 430e6},
        {"report-seconds-late", 440.0, 450.0, 0, 5000, 450e6},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        bench.rfe->setRangeClamp(c.clampHighKhz ? 240000 : 0, c.clampHighKhz);
        bench.rfe->setRangeAnswerDelayMs(c.lateMs);
        test::setDialogReal(dialog, "startMhz", c.askedStartMhz);
        test::setDialogReal(dialog, "stopMhz", c.askedStopMhz);
        const qsizetype shown = bench.console().size();
        ASSERT_TRUE(test::applyAndSettle(dialog));
        const QString asked = QStringLiteral("%1-%2 MHz").arg(c.askedStartMhz, 0, 'f', 3).arg(c.askedStopMhz, 0, 'f', 3);
        if (c.clampHighKhz) {
            const QString why = QStringLiteral("the analyser reports %1-%2 MHz, the range in force")
                                    .arg(c.askedStartMhz, 0, 'f', 3)
                                    .arg(c.reportedStopHz / 1e6, 0, 'f', 3);
            EXPECT_EQ(statusLine(dialog)->text(), QStringLiteral("Not confirmed on %1: %2").arg(bench.where(), why));
            EXPECT_TRUE(bench.console().mid(shown).contains(
                QStringLiteral("[WARN] RF Explorer did not confirm the sweep range %1: %2").arg(asked, why)))
                << bench.console().mid(shown).toStdString();
        } else {
            // In time on a machine that kept the apply waiting, else late.
            const QString confirmed = QStringLiteral("[RFExplorer] Sweep range %1 (112 points)").arg(asked);
            ASSERT_TRUE(waitFor([&] { return bench.console().mid(shown).contains(confirmed); }, 20000));
            const QString said = bench.console().mid(shown);
            const bool late = said.contains(confirmed + ": confirmed by the analyser's late report");
            if (late) {
                EXPECT_LT(said.indexOf(QStringLiteral("[WARN] RF Explorer did not confirm the sweep range %1: the analyser "
                                                      "sent no configuration report within 2 s")
                                           .arg(asked)),
                          said.indexOf(confirmed))
                    << said.toStdString();
                EXPECT_EQ(statusLine(dialog)->text(),
                          QStringLiteral("Applied on %1 (the analyser's report came late)").arg(bench.where()));
            } else {
                EXPECT_EQ(statusLine(dialog)->text(), QStringLiteral("Applied on ") + bench.where());
            }
        }
        ASSERT_TRUE(bench.freshSweeps());
        expectAxes(bench, c.askedStartMhz * 1e6, c.reportedStopHz);
        EXPECT_NEAR(bench.inForce()["startHz"].toDouble(), c.askedStartMhz * 1e6, 1.0);
        EXPECT_NEAR(bench.inForce()["stopHz"].toDouble(), c.reportedStopHz, 100e3);
        // Said once, however long after.
        const QString said = bench.console().mid(shown);
        EXPECT_EQ(said.count(QStringLiteral("[RFExplorer] Sweep range %1").arg(asked)), c.clampHighKhz ? 0 : 1)
            << said.toStdString();
        if (c.clampHighKhz)
            EXPECT_EQ(said.count(QStringLiteral("did not confirm the sweep range %1").arg(asked)), 1) << said.toStdString();
        // The dialog keeps what the user asked for, for the next start.
        EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(dialog->editorFor("stopMhz"))->value(), c.askedStopMhz);
    }
}
