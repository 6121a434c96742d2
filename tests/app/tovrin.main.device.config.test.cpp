// The serial instruments' settings dialogs in the window: refusals without
// an instrument, and the apply steps on emulated instruments (the bytes on
// the wire, the console lines, refusals reported as warnings).
#include "tovrin.main.window.h"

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
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>

using namespace QELTQuorvel;

namespace {

using test::waitFor;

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

// Lines the shell received that were not sweep polls.
std::vector<std::string> settingCommands(const test::TinySAEmulator& tinysa, size_t from) {
    std::vector<std::string> out;
    const std::vector<std::string> all = tinysa.commands();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].rfind("data", 0) != 0) out.push_back(all[i]);
    return out;
}

void setReal(AutoFeatureConfigDialog* d, const char* key, double v) {
    qobject_cast<QDoubleSpinBox*>(d->editorFor(key))->setValue(v);
}
void setInt(AutoFeatureConfigDialog* d, const char* key, int v) {
    qobject_cast<QSpinBox*>(d->editorFor(key))->setValue(v);
}
void setChoice(AutoFeatureConfigDialog* d, const char* key, const QString& label) {
    auto* box = qobject_cast<QComboBox*>(d->editorFor(key));
    box->setCurrentIndex(box->findText(label));
}

struct EmulatedTinySA {
    EmulatedTinySA() {
        if (!pty.isReady()) return;
        peer = std::make_unique<test::ScriptedSerialPeer>(pty.peerPath());
        tinysa = std::make_unique<test::TinySAEmulator>(*peer);
        tinysa->setVersion("tinySA_v1.3-2\r\nHW Version:V0.3.1");
    }
    SerialPortEntry port() const { return entry(QString::fromStdString(pty.devicePath()), 0x0483, 0x5740, "tinySA"); }
    test::PtyPair pty;
    // The emulator answers on the peer's thread: the peer (and its thread)
    // goes first.
    std::unique_ptr<test::TinySAEmulator> tinysa;
    std::unique_ptr<test::ScriptedSerialPeer> peer;
};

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
    ASSERT_EQ(dialogs(window).size(), 1);
    AutoFeatureConfigDialog* dialog = dialogs(window)[0];
    EXPECT_FALSE(dialog->liveApplyCheck()->isChecked());
    EXPECT_TRUE(console(window).contains(" 0.100..960.000 MHz"));
    EXPECT_TRUE(console(window).contains("[TINYRSA] Live sweep state: "));
    // The header carrying the firmware text renders no mark-up.
    bool headerPlain = false;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->text().startsWith("Device: ")) headerPlain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(headerPlain);
    // The probed 200 kHz is no choice: the editor shows its first entry.
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog->editorFor("rbwKhz"))->currentText(), "3 kHz");

    setReal(dialog, "startMhz", 88.0);
    setReal(dialog, "stopMhz", 108.0);
    setInt(dialog, "points", 102);
    setChoice(dialog, "rbwKhz", "30 kHz");
    setInt(dialog, "attenDb", 10);
    setChoice(dialog, "mode", "High Input");
    size_t from = sa.tinysa->commands().size();
    dialog->applyButton()->click();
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
    dialog->applyButton()->click();
    EXPECT_TRUE(console(window).contains("[WARN] TinySA did not take: attenuation 11 dB"));
    EXPECT_EQ(console(window).count("[TINYRSA] Config applied:"), 1);

    // Unplugged while the dialog stays open.
    sa.pty.unplug();
    ASSERT_TRUE(waitFor([&] { return !window.tinySADevice()->isConnected(); }));
    dialog->applyButton()->click();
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

    const size_t before = rfe.peer().receivedBytes().size();
    setReal(dialog, "startMhz", 2500.0);
    setReal(dialog, "stopMhz", 2400.0);
    setInt(dialog, "points", 224);
    dialog->applyButton()->click();
    EXPECT_EQ(window.rfExplorerDevice()->sweepSettings().points, 224u);
    EXPECT_FALSE(console(window).contains("[RFExplorer] Sweep range"));

    // Wider than the analyser's span: refused by the driver, said as a warning.
    setReal(dialog, "startMhz", 1000.0);
    setReal(dialog, "stopMhz", 1700.0);
    dialog->applyButton()->click();
    EXPECT_TRUE(console(window).contains("[WARN] RF Explorer did not take the sweep range 1000.000-1700.000 MHz"));
    EXPECT_FALSE(console(window).contains("[RFExplorer] Sweep range"));

    setReal(dialog, "startMhz", 2400.0);
    setReal(dialog, "stopMhz", 2500.0);
    setInt(dialog, "points", 112);
    dialog->applyButton()->click();
    EXPECT_TRUE(console(window).contains("[RFExplorer] Sweep range 2400.000-2500.000 MHz (112 points)"));
    const std::string want = std::string("#\x20") + "C2-F:2400000,2500000";
    ASSERT_TRUE(rfe.peer().waitForReceived(want, std::chrono::seconds(2)));
    const std::string after = rfe.peer().receivedBytes().substr(before);
    EXPECT_EQ(after.find("C2-F"), after.find(want) + 2) << "only the last apply sent a range";
}

TEST(DeviceConfigDialogs, MeterApplyAlwaysReconnectsAndAFailureLeavesPollingStopped) {
    test::Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    QTemporaryDir dir;
    const QString location = dir.filePath("cu.wchusbserial-CFG");
    ASSERT_TRUE(QFile::link(QString::fromStdString(meter.pty.devicePath()), location));
    const QString missing = dir.filePath("ttyUSB-missing");
    test::LogCapture logs;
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

    // Nothing changed: still a full disconnect and connect.
    const size_t disconnects = logs.count(LogLevel::INFO, "emf390", "GQ-EMF-390 disconnected");
    dialog->applyButton()->click();
    EXPECT_TRUE(console(window).contains(QStringLiteral("[EMF-390] Reconnected on %1 @ 115200 baud").arg(location)));
    EXPECT_EQ(logs.count(LogLevel::INFO, "emf390", "GQ-EMF-390 disconnected"), disconnects + 1);
    EXPECT_EQ(logs.count(LogLevel::WARN, "emf390", "Already connected"), 0u);
    EXPECT_TRUE(window.emf390Device()->isPolling());

    port->setCurrentIndex(1);
    dialog->applyButton()->click();
    EXPECT_TRUE(console(window).contains(QStringLiteral("[EMF-390] Reconnection failed on %1").arg(missing)));
    EXPECT_FALSE(window.emf390Device()->isPolling());
    EXPECT_FALSE(window.emf390Device()->isConnected());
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

    window.openEMF390ConfigDialog();
    ASSERT_EQ(dialogs(window).size(), 1);
    AutoFeatureConfigDialog* dialog = dialogs(window)[0];
    auto* port = qobject_cast<QComboBox*>(dialog->editorFor("port"));
    ASSERT_EQ(port->count(), 1);
    EXPECT_EQ(port->itemText(0), "No serial ports detected");
    const bool polling = window.emf390Device()->isPolling();
    dialog->applyButton()->click();
    EXPECT_TRUE(window.emf390Device()->isConnected());
    EXPECT_EQ(window.emf390Device()->isPolling(), polling);
    EXPECT_FALSE(console(window).contains("[EMF-390] Reconnect"));
}
