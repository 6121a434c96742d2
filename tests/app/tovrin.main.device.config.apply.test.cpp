// The serial instruments' dialogs put in force what they show: each value
// changed alone and applied reaches the driver (and the wire, where the
// instrument takes it), only that value is sent, an inverted range is refused
// with a warning, and the values stored by an earlier run are in force from
// start-up.
#include "three.instruments.window.h"

#include "command.centre.labels.h"
#include "qt.event.wait.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.spectrum3d.h"
#include "tovrin.graphics.waterfall.h"
#include "tovrin.main.diagnostics.h"
#include "tovrin.main.device.config.model.h"
#include "tovrin.settings.store.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace QELTQuorvel;

namespace {

using test::ThreeInstruments;
using test::waitFor;
using test::applyAndSettle;

QString applyConsole(const TovrinMainWindow& window) { return window.consoleView()->toPlainText(); }

using test::setDialogCheck;
using test::setDialogChoiceValue;
using test::setDialogInt;
using test::setDialogReal;
using test::shellSettingLines;

// The bench with its RF Explorer hearing only its own rate, 500000 baud,
// opened and connected; null when it could not be.
std::unique_ptr<ThreeInstruments> benchAtTheAnalysersRate() {
    auto bench = std::make_unique<ThreeInstruments>(false);
    if (!bench->ready || !bench->rfe->setLineRate(500000, bench->rfePty.devicePath())) return nullptr;
    bench->open();
    return bench->connected() ? std::move(bench) : nullptr;
}

void storeSettings(const char* group, const std::vector<std::pair<const char*, QVariant>>& values) {
    FeatureSettings settings{QLatin1String(group), QLatin1String(group)};
    for (const auto& [key, value] : values) settings.setValue(QLatin1String(key), value);
}

}  // namespace

// One value changed at a time on a tinySA Ultra: the shell gets that value
// alone (the sweep command carrying the range and count in force), the
// driver keeps it, and the console's line names what the analyser runs.
TEST(DeviceDialogsApply, TinySAEachValueAloneReachesTheAnalyser) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    TinyRSADevice* sa = bench.window->tinySADevice();
    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openTinySAConfigDialog);
    ASSERT_NE(dialog, nullptr);

    const struct {
        const char* name;
        std::function<void(AutoFeatureConfigDialog*)> change;
        const char* wire;  // "" when the value is the program's, not a command
        std::function<bool(const TinyRSADevice&)> inForce;
        const char* console;
    } kCases[] = {
        {"points-keep-the-range-in-force", [](auto* d) { setDialogInt(d, "points", 300); },
         "sweep 100000 960000000 300", [](const auto& a) { return a.sweepPoints() == 300; },
         "Config applied: 0.100-960.000 MHz, 300 pts, RBW 200 kHz, sweep interval 500 ms"},
        {"start-keeps-stop-and-points", [](auto* d) { setDialogReal(d, "startMhz", 90.0); },
         "sweep 90000000 960000000 300", [](const auto& a) { return a.sweepStartHz() == 90e6; },
         "Config applied: 90.000-960.000 MHz, 300 pts"},
        {"stop-keeps-start-and-points", [](auto* d) { setDialogReal(d, "stopMhz", 500.0); },
         "sweep 90000000 500000000 300", [](const auto& a) { return a.sweepStopHz() == 500e6; },
         "Config applied: 90.000-500.000 MHz, 300 pts"},
        {"rbw", [](auto* d) { setDialogChoiceValue(d, "rbwKhz", 100.0); }, "rbw 100",
         [](const auto& a) { return a.rbwHz() == 100000.0; }, "RBW 100 kHz"},
        {"attenuation", [](auto* d) { setDialogInt(d, "attenDb", 5); }, "attenuate 5",
         [](const auto& a) { return a.attenuationDb() == 5.0; }, "Config applied: 90.000-500.000 MHz"},
        {"input-mode", [](auto* d) { setDialogChoiceValue(d, "mode", 1); }, "mode high input",
         [](const auto& a) { return a.isHighInput(); }, "Config applied: 90.000-500.000 MHz"},
        {"interval-is-the-poll-not-a-command", [](auto* d) { setDialogInt(d, "sweepIntervalMs", 1000); }, "",
         [](const auto& a) { return a.sweepIntervalMs() == 1000 && a.isSweeping(); }, "sweep interval 1000 ms"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t from = bench.sa.tinysa->commands().size();
        const qsizetype shown = applyConsole(*bench.window).size();
        c.change(dialog);
        ASSERT_TRUE(applyAndSettle(dialog));
        const std::vector<std::string> sent = shellSettingLines(*bench.sa.tinysa, from);
        if (*c.wire)
            EXPECT_EQ(sent, std::vector<std::string>{c.wire});
        else
            EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(c.inForce(*sa));
        // The apply's line (the window's events ran while the analyser
        // answered, so other lines may follow it).
        const QString said = applyConsole(*bench.window).mid(shown);
        QString applied;
        for (const QString& line : said.split('\n'))
            if (line.contains("[TINYRSA]") || line.contains("[WARN] TinySA")) applied = line;
        EXPECT_TRUE(applied.contains(c.console)) << said.toStdString();
    }
    const size_t polls = bench.sa.tinysa->dataRequests();
    EXPECT_TRUE(waitFor([&] { return bench.sa.tinysa->dataRequests() > polls + 1; })) << "polling goes on";
}

// The user sets the analyser itself to 88-108 MHz: the dialog opens on it,
// a new point count goes out with that range, and the console names what the
// analyser sweeps. At 1000 points (beyond the form's 450) the dialog shows
// 1000 and an unchanged Apply sends nothing; an inverted range sends nothing
// and is said as a warning.
TEST(DeviceDialogsApply, TinySAAppliesOnTheSweepTheAnalyserRuns) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    TinyRSADevice* sa = bench.window->tinySADevice();
    bench.sa.tinysa->setSweep(88e6, 108e6, 290);

    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openTinySAConfigDialog);
    ASSERT_NE(dialog, nullptr);
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(dialog->editorFor("startMhz"))->value(), 88.0);
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(dialog->editorFor("stopMhz"))->value(), 108.0);
    EXPECT_DOUBLE_EQ(sa->sweepStartHz(), 88e6) << "sweeps are labelled with the analyser's range";
    size_t from = bench.sa.tinysa->commands().size();
    setDialogInt(dialog, "points", 300);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_EQ(shellSettingLines(*bench.sa.tinysa, from), std::vector<std::string>{"sweep 88000000 108000000 300"});
    EXPECT_TRUE(applyConsole(*bench.window).contains("[TINYRSA] Config applied: 88.000-108.000 MHz, 300 pts"));
    dialog->close();
    ASSERT_TRUE(waitFor([&] { return bench.onlyDialog() == nullptr; }));

    bench.sa.tinysa->setSweep(88e6, 108e6, 1000);
    dialog = bench.openDialog(&TovrinMainWindow::openTinySAConfigDialog);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog->editorFor("points"))->value(), 1000);
    EXPECT_EQ(sa->sweepPoints(), 1000u) << "the analyser's 1000-point sweeps are taken, not dropped";
    from = bench.sa.tinysa->commands().size();
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(shellSettingLines(*bench.sa.tinysa, from).empty());
    EXPECT_TRUE(applyConsole(*bench.window).contains("[TINYRSA] Settings unchanged - nothing sent"));

    const int applied = applyConsole(*bench.window).count("[TINYRSA] Config applied");
    setDialogReal(dialog, "startMhz", 500.0);
    setDialogReal(dialog, "stopMhz", 100.0);
    setDialogInt(dialog, "attenDb", 7);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(shellSettingLines(*bench.sa.tinysa, from).empty());
    EXPECT_TRUE(applyConsole(*bench.window)
                    .contains("[WARN] TinySA settings not applied: sweep range 500.000-100.000 MHz - the stop must "
                              "be above the start"));
    EXPECT_EQ(applyConsole(*bench.window).count("[TINYRSA] Config applied"), applied);
    EXPECT_DOUBLE_EQ(sa->sweepStartHz(), 88e6);
    EXPECT_EQ(sa->attenuationDb(), 0.0);
    // Nothing refused is kept: the store and the form hold what is in force,
    // so the next start-up finds no refused set.
    const FeatureSettings stored(QStringLiteral("TinySA"), QStringLiteral("TinySA"));
    EXPECT_DOUBLE_EQ(stored.value("startMhz").toDouble(), 88.0);
    EXPECT_DOUBLE_EQ(stored.value("stopMhz").toDouble(), 108.0);
    EXPECT_EQ(stored.value("attenDb").toInt(), 0);
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(dialog->editorFor("startMhz"))->value(), 88.0);
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(dialog->editorFor("stopMhz"))->value(), 108.0);
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog->editorFor("attenDb"))->value(), 0);

    // A value the shell refuses goes back alone; what it took stays.
    bench.sa.tinysa->setCommandReply("attenuate", "usage: attenuate 0..31|auto");
    setDialogInt(dialog, "attenDb", 9);
    setDialogChoiceValue(dialog, "mode", 1);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(applyConsole(*bench.window).contains("[WARN] TinySA did not take: attenuation 9 dB"));
    EXPECT_TRUE(sa->isHighInput());
    EXPECT_EQ(stored.value("attenDb").toInt(), 0);
    EXPECT_EQ(stored.value("mode").toInt(), 1);
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog->editorFor("attenDb"))->value(), 0);
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog->editorFor("mode"))->currentData().toInt(), 1);
}

// A stored set with one unusable value was refused whole at start-up, so the
// stored points and interval were lost with it: now each value the form
// would refuse is skipped with a warning naming it and the rest is in force.
TEST(DeviceDialogsApply, StoredValuesTheFormRefusesAreSkippedAloneAtStartUp) {
    ThreeInstruments bench(false);
    ASSERT_TRUE(bench.ready);
    storeSettings("TinySA", {{"startMhz", 500.0}, {"stopMhz", 100.0}, {"points", 300}, {"attenDb", 5},
                             {"sweepIntervalMs", 20}});
    storeSettings("EMF390Device", {{"pollIntervalMs", 100}});
    storeSettings("RFExplorerDevice", {{"sweepIntervalMs", 6000}, {"holdOnDisconnect", false}});
    bench.open();
    ASSERT_TRUE(bench.connected());
    const QString shown = applyConsole(*bench.window);

    TinyRSADevice* sa = bench.window->tinySADevice();
    EXPECT_TRUE(shown.contains("[WARN] TinySA settings not applied: sweep range 500.000-100.000 MHz - the stop must "
                               "be above the start"));
    EXPECT_TRUE(shown.contains("[WARN] TinySA stored Continuous sweep interval not used: 20 is outside 50 to 5000"));
    EXPECT_EQ(bench.sa.tinysa->points(), 300u);
    EXPECT_EQ(sa->attenuationDb(), 5.0);
    EXPECT_EQ(sa->sweepIntervalMs(), 500u);

    EXPECT_TRUE(shown.contains("[WARN] EMF-390 stored Poll interval not used: 100 is outside 500 to 30000"));
    EXPECT_NE(FeatureSettings(QStringLiteral("EMF390HUD"), QString()).value("devicePollMs").toInt(), 100);

    RFExplorerDevice* rfe = bench.window->rfExplorerDevice();
    EXPECT_TRUE(shown.contains("[WARN] RF Explorer stored Sweep interval not used: 6000 is outside 20 to 5000"));
    EXPECT_EQ(rfe->sweepIntervalMs(), 100u);
    EXPECT_FALSE(rfe->holdOnDisconnect());
}

// One value changed at a time on the RF Explorer: the interval paces the
// sweeps the program takes, the hold switch decides how the analyser is let
// go, the range goes out as a range command, and a new rate or port
// connects again. Held off, the analyser is left streaming when the window
// closes.
TEST(DeviceDialogsApply, RfExplorerEachValueAloneTakesEffect) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    test::PtyPair otherPty;
    ASSERT_TRUE(otherPty.isReady());
    test::RFExplorerEmulator other(otherPty.peerPath());
    other.setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 180)), 50);
    const QString otherPort = QString::fromStdString(otherPty.devicePath());
    std::vector<SerialPortEntry> listed = bench.ports->availablePorts();
    listed.push_back(test::portEntry(otherPort, 0x0403, 0x6001, "FT232R USB UART"));
    *bench.ports = StaticSerialPortEnumerator(listed);
    RFExplorerDevice* rfe = bench.window->rfExplorerDevice();
    EXPECT_EQ(rfe->sweepIntervalMs(), 100u) << "the dialog's default is in force";

    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openRFExplorerConfigDialog);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog->editorFor("sweepIntervalMs"))->value(), 100);

    auto sentSince = [](const test::RFExplorerEmulator& e, size_t from) {
        const std::vector<std::string> all = e.commands();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    };
    const struct {
        const char* name;
        std::function<void(AutoFeatureConfigDialog*)> change;
        std::vector<std::string> wire;  // command prefixes, in order (a repeated request counts once)
        std::function<bool()> inForce;
        const char* console;
    } kCases[] = {
        {"interval-paces-the-stream", [](auto* d) { setDialogInt(d, "sweepIntervalMs", 500); }, {},
         [&] { return rfe->sweepIntervalMs() == 500 && waitFor([&] { return rfe->sweepsSkipped() > 0; }); },
         "[RFExplorer] Sweep interval 500 ms, HOLD on disconnect on"},
        {"range", [](auto* d) { setDialogReal(d, "startMhz", 395.0); }, {"C2-F:0395000,0400500"},
         [&] { return rfe->sweepSettings().startHz == 395e6; }, "[RFExplorer] Sweep range 395.000-400.500 MHz"},
        // No command sets the count: the analyser sweeps the one it reports.
        {"points", [](auto* d) { setDialogInt(d, "points", 224); }, {},
         [&] { return rfe->sweepSettings().requestedPoints == 224 && rfe->sweepSettings().points == 112; },
         "[RFExplorer] 224 points per sweep asked - the analyser sweeps 112 points, the count it reports"},
        // Held (never powered off) and let go, then connected again: the
        // analyser reports its own range (the emulator's is fixed), so the
        // dialog's range goes out again.
        {"baud-rate-reconnects", [](auto* d) { setDialogChoiceValue(d, "baudRate", 115200); },
         {"CH", "C0", "CD", "C2-F:0395000,0400500"},
         [&] { return rfe->isConnected() && rfe->baudRate() == 115200 && rfe->isSweeping(); },
         "@ 115200 baud"},
        {"hold-switch", [](auto* d) { setDialogCheck(d, "holdOnDisconnect", false); }, {},
         [&] { return !rfe->holdOnDisconnect(); }, "[RFExplorer] Sweep interval 500 ms, HOLD on disconnect off"},
    };
    // The analyser hears a command a little after it was written.
    auto heardSince = [&](size_t from, size_t atLeast) {
        std::vector<std::string> heard;
        waitFor([&] {
            heard = sentSince(*bench.rfe, from);
            heard.erase(std::unique(heard.begin(), heard.end()), heard.end());
            return heard.size() >= atLeast;
        });
        return heard;
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t from = bench.rfe->commands().size();
        const qsizetype shown = applyConsole(*bench.window).size();
        c.change(dialog);
        ASSERT_TRUE(applyAndSettle(dialog));
        // The page said it was applying meanwhile; it says what is true after.
        EXPECT_EQ(test::value(*bench.window, test::kRfExplorerPage, "", "Status:")->text(), "Connected");
        const std::vector<std::string> sent = heardSince(from, c.wire.size());
        std::string seen;
        for (const std::string& command : sent) seen += command + " ";
        ASSERT_EQ(sent.size(), c.wire.size()) << seen;
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].rfind(c.wire[i], 0), 0u) << sent[i];
        EXPECT_TRUE(c.inForce());
        EXPECT_TRUE(applyConsole(*bench.window).mid(shown).contains(c.console));
    }

    // Another port: the analyser there is connected and streams; the first
    // one, held off, was let go without a hold.
    const size_t before = bench.rfe->commands().size();
    setDialogChoiceValue(dialog, "port", otherPort);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(applyConsole(*bench.window).contains(QStringLiteral("[RFExplorer] Reconnected on %1 @ 115200 baud").arg(otherPort)));
    EXPECT_EQ(rfe->portPath(), otherPort.toStdString());
    EXPECT_TRUE(other.waitForCommand("CD", std::chrono::seconds(3)));
    EXPECT_TRUE(sentSince(*bench.rfe, before).empty()) << "no hold, no goodbye";
    EXPECT_TRUE(bench.rfe->streaming());

    bench.window.reset();
    for (const std::string& command : other.commands()) EXPECT_TRUE(command != "CH" && command != "CS") << command;
    EXPECT_TRUE(other.streaming()) << "left sweeping when the program let it go";
}

// A baud rate change reconnects without powering the analyser off ("CS"),
// holding it or not as the switch says, and is "Reconnected" only when the
// analyser identified itself at the new rate. When it did not, nothing of
// the request is kept (the store and the form hold the setting in force)
// and that setting is tried again; a failed reconnect used to store the new
// rate, which the next start then failed at.
TEST(DeviceDialogsApply, RfExplorerBaudChangeNeverPowersTheAnalyserOff) {
    const std::unique_ptr<ThreeInstruments> opened = benchAtTheAnalysersRate();
    ASSERT_NE(opened, nullptr);
    ThreeInstruments& bench = *opened;
    RFExplorerDevice* rfe = bench.window->rfExplorerDevice();
    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openRFExplorerConfigDialog);
    ASSERT_NE(dialog, nullptr);
    auto* baudBox = qobject_cast<QComboBox*>(dialog->editorFor("baudRate"));
    auto* holdBox = qobject_cast<QCheckBox*>(dialog->editorFor("holdOnDisconnect"));
    ASSERT_TRUE(baudBox && holdBox);

    const struct {
        const char* name;
        bool hold;
        int baudRate;
        uint32_t analyserRate;  // the analyser's own setting meanwhile
        int runsAt;             // the rate connected at afterwards; 0: none
    } kSteps[] = {
        {"hold-on-analyser-still-at-500000", true, 115200, 500000, 500000},
        {"analyser-set-to-115200-too", true, 115200, 115200, 115200},
        {"hold-off-analyser-still-at-115200", false, 921600, 115200, 115200},
        {"analyser-at-neither-rate", true, 500000, 230400, 0},
    };
    int inForce = 500000;
    for (const auto& s : kSteps) {
        SCOPED_TRACE(s.name);
        const std::string before = bench.rfe->peer().receivedBytes();
        const qsizetype shown = applyConsole(*bench.window).size();
        const bool wasConnected = rfe->isConnected();
        const bool heldBefore = rfe->holdOnDisconnect();
        ASSERT_TRUE(bench.rfe->setLineRate(s.analyserRate, bench.rfePty.devicePath()));
        setDialogCheck(dialog, "holdOnDisconnect", s.hold);
        setDialogChoiceValue(dialog, "baudRate", s.baudRate);
        ASSERT_TRUE(applyAndSettle(dialog));
        const QString said = applyConsole(*bench.window).mid(shown);
        const QString where = QStringLiteral("%1 @ %2 baud").arg(bench.rfePort).arg(s.baudRate);
        const QString old = QStringLiteral("%1 @ %2 baud").arg(bench.rfePort).arg(inForce);
        EXPECT_EQ(rfe->isConnected(), s.runsAt != 0) << said.toStdString();
        const FeatureSettings stored(QStringLiteral("RFExplorerDevice"), QStringLiteral("RF Explorer"));
        if (s.runsAt == s.baudRate) {
            EXPECT_TRUE(said.contains("[RFExplorer] Reconnected on " + where)) << said.toStdString();
            const uint64_t delivered = rfe->sweepsDelivered();
            EXPECT_TRUE(test::waitFor([&] { return rfe->sweepsDelivered() > delivered + 2; })) << "no sweep came";
            inForce = s.baudRate;
        } else {
            EXPECT_TRUE(said.contains(QStringLiteral("[RFExplorer] Reconnection failed on %1: No configuration from "
                                                     "the analyser within 3 s at %2 baud on %3")
                                          .arg(where)
                                          .arg(s.baudRate)
                                          .arg(bench.rfePort)))
                << said.toStdString();
            EXPECT_FALSE(said.contains("Reconnected on " + where));
            EXPECT_EQ(said.contains("[RFExplorer] Reconnected on " + old + " (the setting in force before)"),
                      s.runsAt != 0)
                << said.toStdString();
            if (s.runsAt != 0) EXPECT_EQ(rfe->baudRate(), uint32_t(s.runsAt));
            // What was in force, not what was asked for.
            EXPECT_TRUE(!stored.isStored("holdOnDisconnect") || stored.value("holdOnDisconnect").toBool() == heldBefore);
            EXPECT_EQ(holdBox->isChecked(), heldBefore);
        }
        EXPECT_EQ(stored.value("baudRate").toInt(), inForce);
        EXPECT_EQ(baudBox->currentData().toInt(), inForce);
        if (s.runsAt == 0) {
            bench.window->updateDeviceStatus();
            bool rowSaysIt = false;
            for (const QLabel* label : bench.window->overviewPanel()->findChildren<QLabel*>())
                rowSaysIt = rowSaysIt || label->text().startsWith(QLatin1String("Disconnected"));
            EXPECT_TRUE(rowSaysIt) << "the overview row still calls the analyser connected";
        }
        const std::string wire = bench.rfe->peer().receivedBytes().substr(before.size());
        EXPECT_EQ(wire.find(rfeCommandFrame("CS")), std::string::npos) << "the analyser was powered off";
        if (wasConnected) EXPECT_EQ(wire.find(rfeCommandFrame("CH")) != std::string::npos, s.hold);
    }
}

// An RF Explorer its dialog left disconnected (the analyser answers at
// neither rate): the page used to read "Searching..." though nothing
// searches, and the displays kept "Analyser: RF Explorer" with its last
// sweep. Connected again from the dialog, it holds the displays again.
TEST(DeviceDialogsApply, RfExplorerLeftDisconnectedByItsDialogIsShownSo) {
    ThreeInstruments bench(false);
    ASSERT_TRUE(bench.ready);
    bench.sa.tinysa->setSilent(true);  // no tinySA: the RF Explorer holds the displays
    ASSERT_TRUE(bench.rfe->setLineRate(500000, bench.rfePty.devicePath()));
    bench.open();
    TovrinMainWindow& window = *bench.window;
    RFExplorerDevice* rfe = window.rfExplorerDevice();
    ASSERT_TRUE(rfe && rfe->isConnected());
    ASSERT_TRUE(waitFor([&] { return rfe->sweepsDelivered() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.sweepDisplayAnalyser(), "RF Explorer");
    QLabel* page = test::value(window, test::kRfExplorerPage, "", "Status:");
    const test::OverviewRow row = test::overviewRow(window, "RF Explorer");
    ASSERT_TRUE(page && row.status);
    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openRFExplorerConfigDialog);
    ASSERT_NE(dialog, nullptr);

    ASSERT_TRUE(bench.rfe->setLineRate(230400, bench.rfePty.devicePath()));
    setDialogChoiceValue(dialog, "baudRate", 921600);
    ASSERT_TRUE(applyAndSettle(dialog));
    ASSERT_FALSE(rfe->isConnected());
    // The setting in force before was tried last, and failed too: the page
    // names that one, not the one asked for.
    const QString reason = QStringLiteral("reconnection failed on %1 @ 500000 baud").arg(bench.rfePort);
    EXPECT_EQ(page->text(), "Disconnected: " + reason);
    EXPECT_EQ(page->objectName(), "inactiveLabel");
    EXPECT_EQ(row.status->text(), "Disconnected | " + reason);
    EXPECT_EQ(window.sweepDisplayAnalyser(), "");
    for (const QString& caption : window.sweepSourceCaptions()) EXPECT_EQ(caption, "Analyser: none");
    EXPECT_TRUE(applyConsole(window).contains("[DISPLAY] RF Explorer lost - the spectrum displays wait for an analyser"));
    // The cleared displays kept the lost analyser's frequency axis; they go
    // back to the span they show before any analyser.
    for (WaterfallWidget* waterfall : window.findChildren<WaterfallWidget*>()) {
        const WaterfallSnapshot snap = waterfall->snapshot();
        EXPECT_TRUE(snap.rows.empty());
        EXPECT_EQ(snap.view.startHz, 0.0);
        EXPECT_EQ(snap.view.stopHz, WaterfallModel::kDefaultStopHz);
    }
    for (Spectrum2DWidget* plot : window.findChildren<Spectrum2DWidget*>()) {
        EXPECT_EQ(plot->viewSpan().startHz, 0.0);
        EXPECT_EQ(plot->viewSpan().stopHz, WaterfallModel::kDefaultStopHz);
    }
    auto* surface = window.findChild<Spectrum3DWidget*>();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->lineStartHz(), 0.0);
    EXPECT_EQ(surface->lineStopHz(), WaterfallModel::kDefaultStopHz);
    ASSERT_TRUE(test::nextTick(window));
    EXPECT_EQ(page->text(), "Disconnected: " + reason) << "the tick keeps what is true";
    EXPECT_EQ(row.dot->styleSheet(), test::kDotOff);

    setDialogChoiceValue(dialog, "baudRate", 230400);
    ASSERT_TRUE(applyAndSettle(dialog));
    ASSERT_TRUE(rfe->isConnected());
    EXPECT_EQ(page->text(), "Connected");
    EXPECT_TRUE(row.status->text().startsWith("Active | SA Mode")) << row.status->text().toStdString();
    const uint64_t delivered = rfe->sweepsDelivered();
    ASSERT_TRUE(waitFor([&] { return rfe->sweepsDelivered() > delivered + 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.sweepDisplayAnalyser(), "RF Explorer");
    for (const QString& caption : window.sweepSourceCaptions()) EXPECT_EQ(caption, "Analyser: RF Explorer");
}

// The meter's dialog as the RF Explorer's: a port that does not open keeps
// nothing of the request, and the port and rate in force are tried again.
TEST(DeviceDialogsApply, MeterFailedReconnectTriesTheSettingInForceAgain) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    EMF390Device* meter = bench.window->emf390Device();
    const QString gone = bench.links.filePath("cu.wchusbserial-GONE");
    std::vector<SerialPortEntry> listed = bench.ports->availablePorts();
    listed.push_back(test::portEntry(gone, 0x1A86, 0x7523, "USB Serial"));
    *bench.ports = StaticSerialPortEnumerator(listed);
    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openEMF390ConfigDialog);
    ASSERT_NE(dialog, nullptr);

    setDialogChoiceValue(dialog, "port", gone);
    setDialogChoiceValue(dialog, "baudRate", 57600);
    ASSERT_TRUE(applyAndSettle(dialog));
    const QString said = applyConsole(*bench.window);
    // Rate and reason, as the RF Explorer's line gives them.
    EXPECT_TRUE(said.contains("[EMF-390] Reconnection failed on " + gone + " @ 57600 baud: ")) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("[EMF-390] Reconnected on %1 @ 115200 baud (the setting in force before)")
                                  .arg(bench.meterPort)))
        << said.toStdString();
    EXPECT_TRUE(meter->isConnected());
    EXPECT_TRUE(meter->isPolling());
    const FeatureSettings stored(QStringLiteral("EMF390Device"), QStringLiteral("EMF-390 Device"));
    EXPECT_EQ(stored.value("port").toString(), bench.meterPort);
    EXPECT_EQ(stored.value("baudRate").toInt(), 115200);
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog->editorFor("port"))->currentData().toString(), bench.meterPort);
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog->editorFor("baudRate"))->currentData().toInt(), 115200);
    EXPECT_EQ(test::value(*bench.window, test::kEmf390Page, "GQ-EMF-390", "Status:")->text(), "Connected");
}

// An inverted range is refused as a whole, with a warning naming it.
TEST(DeviceDialogsApply, RfExplorerRefusesAnInvertedRange) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openRFExplorerConfigDialog);
    ASSERT_NE(dialog, nullptr);
    const size_t from = bench.rfe->commands().size();
    setDialogReal(dialog, "startMhz", 500.0);
    setDialogReal(dialog, "stopMhz", 400.0);
    setDialogInt(dialog, "sweepIntervalMs", 300);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(applyConsole(*bench.window)
                    .contains("[WARN] RF Explorer settings not applied: sweep range 500.000-400.000 MHz - the stop "
                              "must be above the start"));
    EXPECT_EQ(bench.rfe->commands().size(), from);
    EXPECT_EQ(bench.window->rfExplorerDevice()->sweepIntervalMs(), 100u);
    // Nothing of the refused set is kept: the form and the store show what
    // the analyser runs with.
    const FeatureSettings stored(QStringLiteral("RFExplorerDevice"), QStringLiteral("RF Explorer"));
    EXPECT_DOUBLE_EQ(stored.value("startMhz").toDouble(), 390.5);
    EXPECT_EQ(stored.value("sweepIntervalMs").toInt(), 100);
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(dialog->editorFor("startMhz"))->value(), 390.5);
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog->editorFor("sweepIntervalMs"))->value(), 100);
}

// The meter: the interval alone restarts polling where it is and is the
// HUD's interval too; the rate alone connects again at it; the auto-connect
// switch is shown as it is in force and cannot be changed.
TEST(DeviceDialogsApply, MeterEachValueAloneTakesEffect) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    EMF390Device* meter = bench.window->emf390Device();
    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openEMF390ConfigDialog);
    ASSERT_NE(dialog, nullptr);
    QWidget* autoConnect = dialog->editorFor("autoConnect");
    ASSERT_NE(autoConnect, nullptr);
    EXPECT_FALSE(autoConnect->isEnabled());
    EXPECT_TRUE(qobject_cast<QCheckBox*>(autoConnect)->isChecked());
    EXPECT_EQ(autoConnect->toolTip(), QString::fromLatin1(kMeterAutoConnectReason));

    const size_t identifications = bench.meter.requests("GETVER");
    setDialogInt(dialog, "pollIntervalMs", 2000);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_EQ(meter->pollIntervalMs(), 2000u);
    EXPECT_EQ(bench.meter.requests("GETVER"), identifications);
    EXPECT_EQ(FeatureSettings(QStringLiteral("EMF390HUD"), QString()).value("devicePollMs").toInt(), 2000);

    setDialogChoiceValue(dialog, "baudRate", 57600);
    ASSERT_TRUE(applyAndSettle(dialog));
    EXPECT_TRUE(applyConsole(*bench.window).contains(QStringLiteral("[EMF-390] Reconnected on %1 @ 57600 baud").arg(bench.meterPort)));
    EXPECT_EQ(meter->baudRate(), 57600u);
    EXPECT_EQ(bench.meter.requests("GETVER"), identifications + 1);
    EXPECT_TRUE(meter->isPolling());
    EXPECT_EQ(meter->pollIntervalMs(), 2000u);
}

// Values stored by an earlier run are in force once the program has started,
// and the dialogs open on them.
TEST(DeviceDialogsApply, StoredValuesAreInForceFromStartUp) {
    ThreeInstruments bench(false);
    ASSERT_TRUE(bench.ready);
    storeSettings("TinySA", {{"startMhz", 88.0}, {"stopMhz", 108.0}, {"points", 300}, {"rbwKhz", 100.0},
                             {"attenDb", 5}, {"mode", 1}, {"sweepIntervalMs", 1000}});
    storeSettings("EMF390Device", {{"pollIntervalMs", 2000}, {"baudRate", 57600}});
    storeSettings("RFExplorerDevice", {{"baudRate", 230400}, {"sweepIntervalMs", 500}, {"holdOnDisconnect", false},
                                       {"startMhz", 395.0}, {"stopMhz", 405.0}});
    bench.open();
    ASSERT_TRUE(bench.connected());

    TinyRSADevice* sa = bench.window->tinySADevice();
    EXPECT_EQ(sa->sweepIntervalMs(), 1000u);
    EXPECT_TRUE(sa->isSweeping());
    EXPECT_DOUBLE_EQ(bench.sa.tinysa->startHz(), 88e6);
    EXPECT_DOUBLE_EQ(bench.sa.tinysa->stopHz(), 108e6);
    EXPECT_EQ(bench.sa.tinysa->points(), 300u);
    EXPECT_EQ(sa->rbwHz(), 100000.0);
    EXPECT_EQ(sa->attenuationDb(), 5.0);
    EXPECT_TRUE(sa->isHighInput());
    EXPECT_TRUE(applyConsole(*bench.window)
                    .contains("[TINYRSA] Config applied: 88.000-108.000 MHz, 300 pts, RBW 100 kHz, sweep interval "
                              "1000 ms"));

    EMF390Device* meter = bench.window->emf390Device();
    EXPECT_EQ(meter->baudRate(), 57600u);
    EXPECT_TRUE(meter->isPolling());
    EXPECT_EQ(meter->pollIntervalMs(), 2000u);
    EXPECT_EQ(FeatureSettings(QStringLiteral("EMF390HUD"), QString()).value("devicePollMs").toInt(), 2000);

    RFExplorerDevice* rfe = bench.window->rfExplorerDevice();
    EXPECT_EQ(rfe->baudRate(), 230400u);
    EXPECT_EQ(rfe->sweepIntervalMs(), 500u);
    EXPECT_FALSE(rfe->holdOnDisconnect());
    EXPECT_EQ(rfe->sweepSettings().startHz, 395e6);
    EXPECT_TRUE(bench.rfe->waitForCommand("C2-F:0395000,0405000,-010,-120", std::chrono::seconds(2)));

    // The window summary tells a black-box run the same.
    const QJsonObject settings = windowSummary(*bench.window)["deviceSettings"].toObject();
    EXPECT_EQ(settings["tinySA"].toObject()["sweepIntervalMs"].toInt(), 1000);
    EXPECT_EQ(settings["emf390"].toObject()["pollIntervalMs"].toInt(), 2000);
    EXPECT_EQ(settings["rfExplorer"].toObject()["baudRate"].toInt(), 230400);
    EXPECT_FALSE(settings["rfExplorer"].toObject()["holdOnDisconnect"].toBool(true));

    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openRFExplorerConfigDialog);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog->editorFor("baudRate"))->currentData().toInt(), 230400);
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog->editorFor("sweepIntervalMs"))->value(), 500);
    EXPECT_FALSE(qobject_cast<QCheckBox*>(dialog->editorFor("holdOnDisconnect"))->isChecked());
}

// A reconnect ran inside Apply on the GUI thread: 4 to 11 s of a frozen
// window with nothing said. Apply now returns at once; the dialog says it is
// connecting, the window handles its events meanwhile, and the dialog then
// says what came of it.
TEST(DeviceDialogsApply, ApplyReturnsBeforeTheReconnectEndsAndTheWindowAnswersMeanwhile) {
    const std::unique_ptr<ThreeInstruments> opened = benchAtTheAnalysersRate();
    ASSERT_NE(opened, nullptr);
    ThreeInstruments& bench = *opened;
    TovrinMainWindow& window = *bench.window;
    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openRFExplorerConfigDialog);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(bench.rfe->setLineRate(230400, bench.rfePty.devicePath()));  // it answers at neither rate
    setDialogChoiceValue(dialog, "baudRate", 921600);

    bool handledWhileConnecting = false;
    postToThread(&window, [&] { handledWhileConnecting = !dialog->applyButton()->isEnabled(); });
    dialog->applyButton()->click();
    auto* line = dialog->findChild<QLabel*>(QStringLiteral("instrumentJobStatus"));
    ASSERT_NE(line, nullptr) << "the dialog does not say what it does";
    EXPECT_EQ(line->text(), QStringLiteral("Connecting on %1 @ 921600 baud...").arg(bench.rfePort));
    EXPECT_FALSE(dialog->applyButton()->isEnabled()) << "Apply returned after the reconnect ended";
    ASSERT_TRUE(waitFor([&] { return dialog->applyButton()->isEnabled(); }, 60000 * test::kSanitizerSlowdown));
    EXPECT_TRUE(handledWhileConnecting) << "the window handled nothing while the analyser was tried";
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Failed on %1 @ 921600 baud: ").arg(bench.rfePort)))
        << line->text().toStdString();
    EXPECT_TRUE(line->text().contains(QStringLiteral("\nFailed on %1 @ 500000 baud too: ").arg(bench.rfePort)))
        << line->text().toStdString();
    EXPECT_FALSE(window.rfExplorerDevice()->isConnected());
}

// Apply said "Applied on ... @ 500000 baud" and the console "Sweep range
// 395.000-400.500 MHz" at once while the analyser was frozen and answered
// nothing; two seconds later it was "not responding". A range is applied
// once the analyser's own configuration report shows it: until then the
// dialog says it was sent, and when no report comes it was not confirmed.
// The window answers meanwhile.
TEST(DeviceDialogsApply, RfExplorerRangeIsAppliedOnlyWhenTheAnalyserReportsIt) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    TovrinMainWindow& window = *bench.window;
    AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openRFExplorerConfigDialog);
    ASSERT_NE(dialog, nullptr);
    const QString where = QStringLiteral("%1 @ 500000 baud").arg(bench.rfePort);
    const struct {
        const char* name;
        bool frozen;
        double startMhz;
        const char* range;  // as the console names it
    } kCases[] = {
        {"frozen-analyser", true, 395.0, "395.000-400.500 MHz"},
        {"analyser-reports-the-range", false, 396.0, "396.000-400.500 MHz"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        bench.rfe->setFrozen(c.frozen);
        const qsizetype shown = applyConsole(window).size();
        setDialogReal(dialog, "startMhz", c.startMhz);
        dialog->applyButton()->click();
        auto* line = dialog->findChild<QLabel*>(QStringLiteral("instrumentJobStatus"));
        ASSERT_NE(line, nullptr);
        if (c.frozen) {
            // Sent, and said so while the report is awaited; the window answers meanwhile.
            ASSERT_TRUE(waitFor([&] { return line->text().startsWith(QStringLiteral("Sent on ") + where); }))
                << line->text().toStdString();
            EXPECT_FALSE(dialog->applyButton()->isEnabled());
        }
        ASSERT_TRUE(waitFor([&] { return dialog->applyButton()->isEnabled(); }, 60000 * test::kSanitizerSlowdown));
        const QString said = applyConsole(window).mid(shown);
        const QString confirmed = QStringLiteral("[RFExplorer] Sweep range %1").arg(QLatin1String(c.range));
        if (c.frozen) {
            EXPECT_EQ(line->text(), QStringLiteral("Not confirmed on %1: the analyser sent no configuration report "
                                                   "within 2 s")
                                        .arg(where));
            EXPECT_FALSE(said.contains(confirmed)) << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("[WARN] RF Explorer did not confirm the sweep range %1: the "
                                                     "analyser sent no configuration report within 2 s")
                                          .arg(QLatin1String(c.range))))
                << said.toStdString();
        } else {
            EXPECT_EQ(line->text(), QStringLiteral("Applied on ") + where);
            EXPECT_TRUE(said.contains(confirmed)) << said.toStdString();
            EXPECT_FALSE(said.contains("did not confirm")) << said.toStdString();
        }
    }
}

// After the RF Explorer was lost its dialog reopened on the form's defaults
// (start 2400 MHz over a stored stop of 400.5 MHz) and refused Apply
// unchanged: the values in force had been registered as defaults, and the
// store skips a value equal to its default. It reopens on the values last
// in force, and Apply unchanged tries them.
TEST(DeviceDialogsApply, RfExplorerLostReopensOnTheValuesLastInForce) {
    const struct {
        const char* name;
        bool unplug;  // else a dialog's reconnect that failed twice
    } kCases[] = {{"unplugged", true}, {"reconnect-failed-twice", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ThreeInstruments> opened = benchAtTheAnalysersRate();
        ASSERT_NE(opened, nullptr);
        ThreeInstruments& bench = *opened;
        TovrinMainWindow& window = *bench.window;
        RFExplorerDevice* rfe = window.rfExplorerDevice();
        const RFExplorerDevice::SweepSettings ran = rfe->sweepSettings();
        if (c.unplug) {
            bench.rfePty.unplug();
            ASSERT_TRUE(waitFor([&] { return !rfe->isConnected(); }));
        } else {
            AutoFeatureConfigDialog* first = bench.openDialog(&TovrinMainWindow::openRFExplorerConfigDialog);
            ASSERT_NE(first, nullptr);
            ASSERT_TRUE(bench.rfe->setLineRate(230400, bench.rfePty.devicePath()));
            setDialogChoiceValue(first, "baudRate", 921600);
            ASSERT_TRUE(applyAndSettle(first));
            ASSERT_FALSE(rfe->isConnected());
            first->close();
        }
        QCoreApplication::processEvents();
        AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openRFExplorerConfigDialog);
        ASSERT_NE(dialog, nullptr);
        auto* start = qobject_cast<QDoubleSpinBox*>(dialog->editorFor("startMhz"));
        auto* stop = qobject_cast<QDoubleSpinBox*>(dialog->editorFor("stopMhz"));
        ASSERT_TRUE(start && stop);
        EXPECT_NEAR(start->value(), ran.startHz / 1e6, 0.001);
        EXPECT_NEAR(stop->value(), ran.stopHz / 1e6, 0.001);
        EXPECT_EQ(qobject_cast<QComboBox*>(dialog->editorFor("baudRate"))->currentData().toInt(), 500000);
        EXPECT_EQ(qobject_cast<QComboBox*>(dialog->editorFor("port"))->currentData().toString(), bench.rfePort);

        const qsizetype shown = applyConsole(window).size();
        ASSERT_TRUE(applyAndSettle(dialog));
        const QString said = applyConsole(window).mid(shown);
        EXPECT_FALSE(said.contains("the stop must be above the start")) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("[RFExplorer] Reconnection failed on %1 @ 500000 baud: ").arg(bench.rfePort)))
            << said.toStdString();
    }
}

// The tinySA's dialog asked the analyser for its sweep and filter on the
// GUI thread when it opened (1.5 s a question from a silent analyser), and
// its Apply waited for every answer there. Both are asked on the worker:
// the window handles its events first, the dialog opens when the answers
// are in, and Apply returns before the analyser answered.
TEST(DeviceDialogsApply, TinySAProbeAndApplyNeverHoldTheWindow) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    TovrinMainWindow& window = *bench.window;
    bench.sa.tinysa->setSilent(true);

    bool handledBeforeTheDialog = false;
    window.openTinySAConfigDialog();
    postToThread(&window, [&] { handledBeforeTheDialog = window.findChildren<AutoFeatureConfigDialog*>().isEmpty(); });
    EXPECT_TRUE(window.findChildren<AutoFeatureConfigDialog*>().isEmpty()) << "the probe ran on the GUI thread";
    AutoFeatureConfigDialog* dialog = bench.onlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(handledBeforeTheDialog);
    EXPECT_TRUE(applyConsole(window).contains("[TINYRSA] Live sweep state not read")) << applyConsole(window).toStdString();

    setDialogReal(dialog, "startMhz", 90.0);
    bool handledWhileApplying = false;
    postToThread(&window, [&] { handledWhileApplying = !dialog->applyButton()->isEnabled(); });
    dialog->applyButton()->click();
    EXPECT_FALSE(dialog->applyButton()->isEnabled()) << "Apply returned after the analyser answered";
    ASSERT_TRUE(waitFor([&] { return dialog->applyButton()->isEnabled(); }, 60000 * test::kSanitizerSlowdown));
    EXPECT_TRUE(handledWhileApplying);
    EXPECT_TRUE(applyConsole(window).contains("[WARN] TinySA did not take: sweep range 90.000-")) << applyConsole(window).toStdString();
}
