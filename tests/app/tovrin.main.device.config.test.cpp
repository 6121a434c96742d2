// The serial instruments' settings dialogs in the window: refusals without
// an instrument, and the apply steps on emulated instruments (the bytes on
// the wire, the console lines, refusals reported as warnings).
#include "tovrin.main.window.h"

#include "three.instruments.window.h"
#include "command.centre.labels.h"

#include "emf390.emulator.h"
#include "fake.window.services.h"
#include "log.capture.h"
#include "qt.event.wait.h"
#include "serial.port.entry.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "serial.scripted.peer.h"
#include "serial.tinysa.emulator.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.ports.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.settings.dialog.h"
#include "tovrin.settings.store.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTest>
#include <QApplication>

#include <functional>

using namespace QELTQuorvel;

namespace {

using test::EmulatedTinySA;
using test::ThreeInstruments;
using test::waitFor;
using test::applyAndSettle;

SerialPortEntry entry(const QString& location, int vid, int pid, const QString& description) {
    return test::portEntry(location, vid, pid, description);
}

MainWindowEnvironment withPorts(std::vector<SerialPortEntry> ports) {
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::move(ports));
    return env;
}

QList<AutoFeatureConfigDialog*> dialogs(const TovrinMainWindow& window) {
    return window.findChildren<AutoFeatureConfigDialog*>();
}

QString console(const TovrinMainWindow& window) { return window.consoleView()->toPlainText(); }

// The console's warnings about the instruments; the Wi-Fi and Bluetooth
// scanners warn on their own time (a bench has neither), so theirs are left out.
int instrumentWarnings(const TovrinMainWindow& window) {
    const QString text = console(window);
    // The scanners' own failures, whenever they come, are no instrument's.
    return text.count("[WARN]") - text.count("[WARN] WiFi scan failed") -
           text.count("[WARN] WiFi scanner failed to initialize") - text.count("[WARN] Bluetooth scan failed");
}

constexpr auto settingCommands = test::shellSettingLines;
constexpr auto setReal = test::setDialogReal;
constexpr auto setInt = test::setDialogInt;
constexpr auto setChoice = test::setDialogChoiceText;


}  // namespace

TEST(DeviceConfigDialogs, RefusalsWriteTheirWarningAndOpenNothing) {
    {
        TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
        window.openTinySAConfigDialog();
        window.openEMF390ConfigDialog();
        window.openRFExplorerConfigDialog();
        EXPECT_TRUE(console(window).contains("[WARN] TinySA4 not connected -- cannot open configuration"));
        EXPECT_TRUE(console(window).contains("[WARN] EMF-390 device driver not initialized"));
        EXPECT_TRUE(console(window).contains("[WARN] RF Explorer not connected"));
        EXPECT_TRUE(dialogs(window).isEmpty());
    }
    // A tinySA that is present but no longer connected.
    EmulatedTinySA sa;
    ASSERT_TRUE(sa.pty.isReady());
    TovrinMainWindow window(withPorts({sa.port()}), {});
    ASSERT_NE(window.tinySADevice(), nullptr);
    sa.pty.unplug();
    ASSERT_TRUE(waitFor([&] { return !window.tinySADevice()->isConnected(); }));
    window.openTinySAConfigDialog();
    EXPECT_TRUE(console(window).contains("[WARN] TinySA4 not connected -- cannot open configuration"));
    EXPECT_TRUE(dialogs(window).isEmpty());
}

TEST(DeviceConfigDialogs, TinySAApplySendsEachSettingAndReportsRefusals) {
    EmulatedTinySA sa;
    ASSERT_TRUE(sa.pty.isReady());
    TovrinMainWindow window(withPorts({sa.port()}), {});
    ASSERT_NE(window.tinySADevice(), nullptr);

    window.openTinySAConfigDialog();
    ASSERT_TRUE(waitFor([&] { return dialogs(window).size() == 1; }));
    AutoFeatureConfigDialog* dialog = dialogs(window)[0];
    EXPECT_FALSE(dialog->liveApplyCheck()->isChecked());
    EXPECT_TRUE(console(window).contains(" 0.100..960.000 MHz"));
    EXPECT_TRUE(console(window).contains("[TINYRSA] Live sweep state: "));
    // The header carrying the firmware text renders no mark-up.
    bool headerPlain = false;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->text().startsWith("Device: ")) headerPlain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(headerPlain);
    // The shell names no RBW: the 200 kHz the driver assumes is shown as it
    // is, not as the list's first entry.
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog->editorFor("rbwKhz"))->currentText(), "200 kHz");

    setReal(dialog, "startMhz", 88.0);
    setReal(dialog, "stopMhz", 108.0);
    setInt(dialog, "points", 102);
    setChoice(dialog, "rbwKhz", "30 kHz");
    setInt(dialog, "attenDb", 10);
    setChoice(dialog, "mode", "High Input");
    size_t from = sa.tinysa->commands().size();
    ASSERT_TRUE(applyAndSettle(dialog));
    const std::vector<std::string> sent = settingCommands(*sa.tinysa, from);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].substr(0, 24), "sweep 88000000 108000000");
    EXPECT_EQ(sent[1], "sweep 88000000 108000000 102");
    EXPECT_EQ(sent[2], "rbw 30");
    EXPECT_EQ(sent[3], "attenuate 10");
    EXPECT_EQ(sent[4], "mode high input");
    EXPECT_TRUE(console(window).contains("[TINYRSA] Config applied: 88.000-108.000 MHz, 102 pts, RBW 30 kHz"));

    // The shell refuses the attenuation: a warning instead of the line.
    sa.tinysa->setCommandReply("attenuate", "usage: attenuate 0..31|auto");
    setInt(dialog, "attenDb", 11);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(console(window).contains("[WARN] TinySA did not take: attenuation 11 dB"));
    EXPECT_EQ(console(window).count("[TINYRSA] Config applied:"), 1);

    // Unplugged while the dialog stays open.
    sa.pty.unplug();
    ASSERT_TRUE(waitFor([&] { return !window.tinySADevice()->isConnected(); }));
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(console(window).contains("[TINYRSA] Apply skipped \u2014 device disconnected"));
}

TEST(DeviceConfigDialogs, RfExplorerSendsTheRangeOnlyWhenStopIsAboveStart) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.isReady());
    test::RFExplorerEmulator rfe(pty.peerPath());
    ASSERT_TRUE(rfe.isOpen());
    rfe.setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 50);
    TovrinMainWindow window(withPorts({entry(QString::fromStdString(pty.devicePath()), 0x10C4, 0xEA60,
                                             "CP2102 USB to UART Bridge Controller")}),
                            {});
    ASSERT_NE(window.rfExplorerDevice(), nullptr);
    window.openRFExplorerConfigDialog();
    ASSERT_EQ(dialogs(window).size(), 1);
    AutoFeatureConfigDialog* dialog = dialogs(window)[0];
    EXPECT_FALSE(dialog->liveApplyCheck()->isChecked());

    // An inverted range refuses the whole apply, the point count included.
    const size_t before = rfe.peer().receivedBytes().size();
    const uint32_t points = window.rfExplorerDevice()->sweepSettings().points;
    setReal(dialog, "startMhz", 2500.0);
    setReal(dialog, "stopMhz", 2400.0);
    setInt(dialog, "points", 224);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_EQ(window.rfExplorerDevice()->sweepSettings().points, points);
    EXPECT_TRUE(console(window).contains("[WARN] RF Explorer settings not applied: sweep range 2500.000-2400.000 MHz"));
    EXPECT_FALSE(console(window).contains("[RFExplorer] Sweep range"));

    // Wider than the analyser's span: refused by the driver, said as a warning.
    setReal(dialog, "startMhz", 1000.0);
    setReal(dialog, "stopMhz", 1700.0);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(console(window).contains("[WARN] RF Explorer did not take the sweep range 1000.000-1700.000 MHz"));
    EXPECT_FALSE(console(window).contains("[RFExplorer] Sweep range"));

    setReal(dialog, "startMhz", 2400.0);
    setReal(dialog, "stopMhz", 2500.0);
    setInt(dialog, "points", 112);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(console(window).contains("[RFExplorer] Sweep range 2400.000-2500.000 MHz (112 points)"));
    const std::string want = std::string("#\x20") + "C2-F:2400000,2500000";
    ASSERT_TRUE(rfe.peer().waitForReceived(want, std::chrono::seconds(2)));
    const std::string after = rfe.peer().receivedBytes().substr(before);
    EXPECT_EQ(after.find("C2-F"), after.find(want) + 2) << "only the last apply sent a range";
}

TEST(DeviceConfigDialogs, MeterReconnectsOnlyForAnotherPortAndAFailureOfBothPortsLeavesPollingStopped) {
    test::Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    QTemporaryDir dir;
    const QString location = dir.filePath("cu.wchusbserial-CFG");
    ASSERT_TRUE(QFile::link(QString::fromStdString(meter.pty.devicePath()), location));
    const QString missing = dir.filePath("ttyUSB-missing");
    TovrinMainWindow window(withPorts({entry(location, 0x1A86, 0x7523, "USB Serial"), entry(missing, -1, -1, "")}),
                            {});
    ASSERT_NE(window.emf390Device(), nullptr);
    ASSERT_TRUE(window.emf390Device()->isConnected());

    window.openEMF390ConfigDialog();
    ASSERT_EQ(dialogs(window).size(), 1);
    AutoFeatureConfigDialog* dialog = dialogs(window)[0];
    EXPECT_FALSE(dialog->liveApplyCheck()->isChecked());
    auto* port = qobject_cast<QComboBox*>(dialog->editorFor("port"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->itemText(0), "cu.wchusbserial-CFG (USB Serial)");
    EXPECT_EQ(port->itemText(1), "ttyUSB-missing (unknown)");

    // Another port: disconnect, then a connect that fails; the port in
    // force before, tried again, finds the meter silent too.
    const size_t identifications = meter.requests("GETVER");
    meter.remove("GETVER");
    port->setCurrentIndex(1);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(console(window).contains(QStringLiteral("[EMF-390] Reconnection failed on %1").arg(missing)));
    EXPECT_TRUE(console(window).contains(QStringLiteral("[EMF-390] Reconnection failed on %1").arg(location)));
    EXPECT_FALSE(window.emf390Device()->isPolling());
    EXPECT_FALSE(window.emf390Device()->isConnected());
    EXPECT_EQ(port->currentIndex(), 0) << "the form shows the port in force before, not the one that failed";
    // The page names the setting tried last, the one in force before.
    EXPECT_EQ(test::value(window, test::kEmf390Page, "GQ-EMF-390", "Status:")->text(),
              QStringLiteral("Disconnected: reconnection failed on %1 @ 115200 baud").arg(location));
    meter.set("GETVER", "GQ-EMF390 Re2.31\r\n");

    // Back to the meter's port: a meter that is not connected is connected
    // again, even though the port is the one it was on before.
    port->setCurrentIndex(0);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(console(window).contains(QStringLiteral("[EMF-390] Reconnected on %1 @ 115200 baud").arg(location)));
    // The silent meter was asked twice before the failure was said, the
    // answering one once.
    EXPECT_EQ(meter.requests("GETVER"), identifications + 3);
    EXPECT_TRUE(window.emf390Device()->isConnected());
    EXPECT_TRUE(window.emf390Device()->isPolling());
}

TEST(DeviceConfigDialogs, NoPortListedMakesTheMeterApplyChangeNothing) {
    test::Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    QTemporaryDir dir;
    const QString location = dir.filePath("cu.wchusbserial-NONE");
    ASSERT_TRUE(QFile::link(QString::fromStdString(meter.pty.devicePath()), location));
    auto ports = std::make_shared<StaticSerialPortEnumerator>(
        std::vector<SerialPortEntry>{entry(location, 0x1A86, 0x7523, "USB Serial")});
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = ports;
    TovrinMainWindow window(env, {});
    ASSERT_NE(window.emf390Device(), nullptr);
    *ports = StaticSerialPortEnumerator(std::vector<SerialPortEntry>{});  // the meter's port went away from the list

    // Still connected: its port is offered all the same, and nothing changes.
    window.openEMF390ConfigDialog();
    ASSERT_EQ(dialogs(window).size(), 1);
    AutoFeatureConfigDialog* dialog = dialogs(window)[0];
    auto* port = qobject_cast<QComboBox*>(dialog->editorFor("port"));
    ASSERT_EQ(port->count(), 1);
    EXPECT_EQ(port->itemText(0), "cu.wchusbserial-NONE (unknown)");
    const bool polling = window.emf390Device()->isPolling();
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(window.emf390Device()->isConnected());
    EXPECT_EQ(window.emf390Device()->isPolling(), polling);
    EXPECT_FALSE(console(window).contains("[EMF-390] Reconnect"));
    dialog->close();

    // Unplugged: no port at all, and an Apply does nothing.
    meter.pty.unplug();
    ASSERT_TRUE(waitFor([&] { return !window.emf390Device()->isConnected(); }));
    window.openEMF390ConfigDialog();
    ASSERT_TRUE(waitFor([&] { return dialogs(window).size() == 1; }));
    dialog = dialogs(window)[0];
    port = qobject_cast<QComboBox*>(dialog->editorFor("port"));
    ASSERT_EQ(port->count(), 1);
    EXPECT_EQ(port->itemText(0), "No serial ports detected");
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_FALSE(window.emf390Device()->isConnected());
    EXPECT_FALSE(console(window).contains("[EMF-390] Reconnect"));
}

namespace {


double realIn(AutoFeatureConfigDialog* d, const char* key) {
    return qobject_cast<QDoubleSpinBox*>(d->editorFor(key))->value();
}
int intIn(AutoFeatureConfigDialog* d, const char* key) { return qobject_cast<QSpinBox*>(d->editorFor(key))->value(); }
QVariant choiceIn(AutoFeatureConfigDialog* d, const char* key) {
    return qobject_cast<QComboBox*>(d->editorFor(key))->currentData();
}

}  // namespace

// Stored values from an earlier run (a refused 600 points among them) do not
// win over what the analyser sweeps; Apply with nothing changed sends
// nothing; a new interval only changes the poll.
TEST(DeviceDialogsInForce, TinySAOpensOnItsLiveStateAndAnUnchangedApplySendsNothing) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    TinyRSADevice* sa = bench.window->tinySADevice();
    ASSERT_TRUE(sa->isUltra());
    ASSERT_TRUE(sa->setSweepRange(88e6, 108e6));
    ASSERT_TRUE(sa->setSweepPoints(153));
    ASSERT_TRUE(sa->setRBW(30000.0));
    ASSERT_TRUE(sa->setAttenuation(10));
    ASSERT_TRUE(sa->setMode(true));
    sa->setSweepInterval(250);
    {
        FeatureSettings stored(QStringLiteral("TinySA"), QStringLiteral("TinySA"));
        stored.setValue(QStringLiteral("startMhz"), 2400.0);
        stored.setValue(QStringLiteral("points"), 600);
        stored.setValue(QStringLiteral("sweepIntervalMs"), 1000);
    }

    bench.window->openTinySAConfigDialog();
    AutoFeatureConfigDialog* dialog = bench.onlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_DOUBLE_EQ(realIn(dialog, "startMhz"), 88.0);
    EXPECT_DOUBLE_EQ(realIn(dialog, "stopMhz"), 108.0);
    EXPECT_EQ(intIn(dialog, "points"), 153);
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog->editorFor("points"))->maximum(), 450) << "the driver takes 450 at most";
    EXPECT_DOUBLE_EQ(choiceIn(dialog, "rbwKhz").toDouble(), 30.0);
    EXPECT_EQ(intIn(dialog, "attenDb"), 10);
    EXPECT_EQ(choiceIn(dialog, "mode").toInt(), 1);
    EXPECT_EQ(intIn(dialog, "sweepIntervalMs"), 250);

    const int warnings = instrumentWarnings(*bench.window);
    size_t from = bench.sa.tinysa->commands().size();
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(settingCommands(*bench.sa.tinysa, from).empty());
    EXPECT_TRUE(console(*bench.window).contains("[TINYRSA] Settings unchanged - nothing sent"));
    EXPECT_EQ(bench.sa.tinysa->points(), 153u);
    EXPECT_DOUBLE_EQ(bench.sa.tinysa->startHz(), 88e6);

    setInt(dialog, "sweepIntervalMs", 300);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(settingCommands(*bench.sa.tinysa, from).empty()) << "the interval is the driver's poll, not a command";
    EXPECT_EQ(sa->sweepIntervalMs(), 300u);
    EXPECT_TRUE(sa->isSweeping());
    EXPECT_TRUE(sa->isConnected());
    const size_t polls = bench.sa.tinysa->dataRequests();
    EXPECT_TRUE(waitFor([&] { return bench.sa.tinysa->dataRequests() > polls + 1; })) << "polling goes on";

    // Over what the Ultra's driver takes: the spin box stops at 450, and the
    // analyser sweeps what the next opening shows.
    setInt(dialog, "points", 600);
    EXPECT_EQ(intIn(dialog, "points"), 450);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_EQ(bench.sa.tinysa->points(), 450u);
    EXPECT_EQ(instrumentWarnings(*bench.window), warnings);
    dialog->close();
    ASSERT_TRUE(waitFor([&] { return dialogs(*bench.window).isEmpty(); }));
    bench.window->openTinySAConfigDialog();
    dialog = bench.onlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(intIn(dialog, "points"), 450);
    EXPECT_EQ(intIn(dialog, "sweepIntervalMs"), 300);
}

// The meter opens on its own port although the tinySA's is listed first;
// Apply unchanged, Reset Defaults then Apply, and a new interval all leave
// it connected where it is.
TEST(DeviceDialogsInForce, MeterStaysOnItsPortWhenOnlyTheIntervalChanges) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    EMF390Device* meter = bench.window->emf390Device();
    meter->stopPolling();
    meter->startPolling(1500);

    bench.window->openEMF390ConfigDialog();
    AutoFeatureConfigDialog* dialog = bench.onlyDialog();
    ASSERT_NE(dialog, nullptr);
    auto* port = qobject_cast<QComboBox*>(dialog->editorFor("port"));
    EXPECT_EQ(port->itemText(0), QFileInfo(QString::fromStdString(bench.sa.pty.devicePath())).fileName() + " (tinySA4)");
    EXPECT_EQ(port->currentData().toString(), bench.meterPort);
    EXPECT_EQ(choiceIn(dialog, "baudRate").toInt(), 115200);
    EXPECT_EQ(intIn(dialog, "pollIntervalMs"), 1500);

    const int warnings = instrumentWarnings(*bench.window);
    const size_t identifications = bench.meter.requests("GETVER");
    ASSERT_TRUE(applyAndSettle(dialog));
    dialog->resetButton()->click();
    EXPECT_EQ(port->currentData().toString(), bench.meterPort) << "with the meter connected, its port is the default";
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_EQ(console(*bench.window).count("[EMF-390] Port, rate and poll interval unchanged - nothing sent"), 2);
    EXPECT_EQ(meter->pollIntervalMs(), 1500u);

    setInt(dialog, "pollIntervalMs", 2000);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(console(*bench.window).contains(QStringLiteral("[EMF-390] Polling every 2000 ms on %1").arg(bench.meterPort)));
    EXPECT_EQ(bench.meter.requests("GETVER"), identifications) << "the meter was not connected again";
    EXPECT_FALSE(console(*bench.window).contains("[EMF-390] Reconnect"));
    EXPECT_EQ(instrumentWarnings(*bench.window), warnings);
    EXPECT_TRUE(meter->isConnected());
    EXPECT_EQ(QString::fromStdString(meter->portPath()), bench.meterPort);
    EXPECT_TRUE(meter->isPolling());
    EXPECT_EQ(meter->pollIntervalMs(), 2000u);
    const size_t cycles = bench.meter.requests("GETEMF_X");
    EXPECT_TRUE(waitFor([&] { return bench.meter.requests("GETEMF_X") > cycles; })) << "readings go on";
}

// A WSUB1G sweeping 390.5-400.5 MHz: the dialog opens on that range within
// the model's 240-960 MHz and on the analyser's own port, fits its window,
// and an unchanged Apply or a new interval (the program's pace) sends nothing.
TEST(DeviceDialogsInForce, RfExplorerOpensOnItsSweepAndAnUnchangedApplySendsNothing) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    RFExplorerDevice* rfe = bench.window->rfExplorerDevice();
    ASSERT_NEAR(rfe->sweepSettings().startHz, 390.5e6, 1.0);

    bench.window->openRFExplorerConfigDialog();
    AutoFeatureConfigDialog* dialog = bench.onlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(choiceIn(dialog, "port").toString(), bench.rfePort);
    EXPECT_EQ(choiceIn(dialog, "baudRate").toInt(), 500000);
    EXPECT_DOUBLE_EQ(realIn(dialog, "startMhz"), 390.5);
    EXPECT_DOUBLE_EQ(realIn(dialog, "stopMhz"), 400.5);
    auto* stop = qobject_cast<QDoubleSpinBox*>(dialog->editorFor("stopMhz"));
    EXPECT_DOUBLE_EQ(stop->minimum(), 240.0);
    EXPECT_DOUBLE_EQ(stop->maximum(), 960.0);
    EXPECT_EQ(intIn(dialog, "points"), 112);

    // Every field within the dialog's form, without a horizontal scroll bar.
    auto* scroll = dialog->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    for (const char* key : {"port", "baudRate", "startMhz", "stopMhz", "points", "sweepIntervalMs", "holdOnDisconnect"}) {
        SCOPED_TRACE(key);
        QWidget* editor = dialog->editorFor(key);
        const QRect shown(editor->mapTo(scroll->viewport(), QPoint(0, 0)), editor->size());
        EXPECT_LE(shown.right(), scroll->viewport()->width()) << "cut at the right";
    }
    EXPECT_LE(dialog->frameGeometry().width(), 1366);
    // The screen has room for the whole port label ("... (CP2102 USB to UART
    // Bridge Controller)").
    auto* port = qobject_cast<QComboBox*>(dialog->editorFor("port"));
    EXPECT_LT(port->fontMetrics().horizontalAdvance(port->currentText()), port->width());

    const int warnings = instrumentWarnings(*bench.window);
    const size_t sent = bench.rfe->commands().size();
    ASSERT_TRUE(applyAndSettle(dialog));
    setInt(dialog, "sweepIntervalMs", 250);
    ASSERT_TRUE(applyAndSettle(dialog));
    const std::vector<std::string> commands = bench.rfe->commands();
    EXPECT_EQ(commands.size(), sent) << "nothing went to the analyser";
    EXPECT_EQ(console(*bench.window).count("[RFExplorer] Settings unchanged - nothing sent"), 1);
    EXPECT_TRUE(console(*bench.window).contains("[RFExplorer] Sweep interval 250 ms, HOLD on disconnect on"));
    EXPECT_EQ(rfe->sweepIntervalMs(), 250u);
    EXPECT_EQ(instrumentWarnings(*bench.window), warnings);
    EXPECT_TRUE(rfe->isConnected());
    EXPECT_EQ(QString::fromStdString(rfe->portPath()), bench.rfePort);
    EXPECT_NEAR(rfe->sweepSettings().startHz, 390.5e6, 1.0);
}

// After Apply in a device dialog the keyboard focus landed on "Reset
// Defaults" (Apply turns itself off while the instrument works), so Enter
// or Space reset the form. In each device dialog whose Apply runs on the
// instrument worker the focus waits on Close meanwhile and comes back to
// Apply, and the form keeps what was applied.
TEST(DeviceDialogsInForce, ApplyByTheKeyboardKeepsTheFocusOffResetDefaults) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    const struct {
        const char* name;
        void (TovrinMainWindow::*open)();
        std::function<void(AutoFeatureConfigDialog*)> change;  // what makes Apply work on the instrument
        std::function<bool(AutoFeatureConfigDialog*)> kept;    // the form still shows it
    } kCases[] = {
        {"tinySA", &TovrinMainWindow::openTinySAConfigDialog, [](auto* d) { setInt(d, "points", 300); },
         [](auto* d) { return intIn(d, "points") == 300; }},
        {"EMF-390", &TovrinMainWindow::openEMF390ConfigDialog,
         [](auto* d) { test::setDialogChoiceValue(d, "baudRate", 57600); },
         [](auto* d) { return choiceIn(d, "baudRate").toInt() == 57600; }},
        {"RF Explorer", &TovrinMainWindow::openRFExplorerConfigDialog, [](auto* d) { setReal(d, "startMhz", 395.0); },
         [](auto* d) { return realIn(d, "startMhz") == 395.0; }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        AutoFeatureConfigDialog* dialog = bench.openDialog(c.open);
        ASSERT_NE(dialog, nullptr);
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        c.change(dialog);
        dialog->applyButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dialog->applyButton(), Qt::Key_Space);
        ASSERT_FALSE(dialog->applyButton()->isEnabled()) << "Apply works on the instrument worker";
        EXPECT_NE(QApplication::focusWidget(), dialog->resetButton());
        ASSERT_TRUE(waitFor([&] { return dialog->applyButton()->isEnabled(); }, 60000 * test::kSanitizerSlowdown));
        EXPECT_EQ(QApplication::focusWidget(), dialog->applyButton());
        EXPECT_TRUE(c.kept(dialog)) << "the form was reset";
        dialog->close();
        ASSERT_TRUE(waitFor([&] { return dialogs(*bench.window).isEmpty(); }));
    }
}
