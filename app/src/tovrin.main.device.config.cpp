// Main window: the settings dialogs of the three serial instruments, opened
// from the command centre (Configure buttons, overview double-click and
// context menu). Each refuses with a console warning when its instrument is
// missing. The dialogs open with Live Apply off: every apply here blocks the
// window on serial exchanges (a reconnect can take seconds), so it runs only
// when the operator presses Apply. Rows and probe parsing live in
// tovrin.main.device.config.model.*.
#include "tovrin.main.window.h"

#include "tovrin.device.emf390.h"
#include "tovrin.device.ports.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.device.types.h"
#include "tovrin.main.device.config.model.h"
#include "tovrin.settings.dialog.h"
#include "tovrin.settings.store.h"

#include <QCheckBox>

#include <exception>

namespace QELTQuorvel {

namespace {

std::vector<SerialPortEntry> listPorts(const std::shared_ptr<ISerialPortEnumerator>& windowPorts) {
    if (windowPorts) return windowPorts->availablePorts();
    return makeSerialPortEnumerator()->availablePorts();
}

// Shows a new modeless dialog that deletes itself when closed, Live Apply off.
void showDeviceDialog(AutoFeatureConfigDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->liveApplyCheck()->setChecked(false);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// After an apply: the tinySA and EMF-390 pages say what the drivers now
// report (range and points, or the meter that reconnected). Each refresh
// only reads its driver, so both run whichever dialog applied.
void requestDevicePageRefresh(TovrinMainWindow& window) {
    window.updateTinySAStatus();
    window.updateEMF390Status();
}

QString mhz3(double mhz) { return QString::number(mhz, 'f', 3); }

}  // namespace

void TovrinMainWindow::openTinySAConfigDialog() {
    if (!m_tinySADevice || !m_tinySADevice->isConnected()) {
        appendLog(QStringLiteral("[WARN] TinySA4 not connected -- cannot open configuration"));
        return;
    }
    const TinySAHardware hw = tinySAHardware(m_tinySADevice->getDeviceInfo(), m_tinySADevice->isUltra());
    appendLog(QStringLiteral("[TINYRSA] Probing capabilities: %1 %2..%3 MHz")
                  .arg(hw.modelText, mhz3(hw.minMhz), mhz3(hw.maxMhz)));
    TinySAProbe probe;
    try {
        const std::string sweepReply = m_tinySADevice->sendRawCommand("sweep");
        const std::string rbwReply = m_tinySADevice->sendRawCommand("rbw");
        probe = parseTinySAProbe(sweepReply, rbwReply, hw);
        appendLog(QStringLiteral("[TINYRSA] Live sweep state: %1-%2 MHz, %3 points")
                      .arg(mhz3(probe.startMhz), mhz3(probe.stopMhz))
                      .arg(probe.points));
    } catch (const std::exception&) {
        appendLog(QStringLiteral("[TINYRSA] Probe threw \u2014 falling back to defaults"));
        probe = tinySAProbeFallback(hw);
    }
    if (!m_tinySASettings) m_tinySASettings = new FeatureSettings(QStringLiteral("TinySA"), hw.modelText, this);

    auto apply = [this](FeatureSettings& s) {
        TinyRSADevice* analyser = m_tinySADevice;  // read afresh: the analyser may have gone since opening
        if (!analyser || !analyser->isConnected()) {
            appendLog(QStringLiteral("[TINYRSA] Apply skipped \u2014 device disconnected"));
            return;
        }
        QStringList notTaken;
        const double startMhz = s.value(QStringLiteral("startMhz")).toDouble();
        const double stopMhz = s.value(QStringLiteral("stopMhz")).toDouble();
        const double startHz = startMhz * 1e6;
        const double stopHz = stopMhz * 1e6;
        if (stopHz > startHz && !analyser->setSweepRange(startHz, stopHz))
            notTaken << QStringLiteral("sweep range %1-%2 MHz").arg(mhz3(startMhz), mhz3(stopMhz));
        const int points = s.value(QStringLiteral("points")).toInt();
        if (!analyser->setSweepPoints(static_cast<uint32_t>(points)))
            notTaken << QStringLiteral("%1 points").arg(points);
        const double rbwKhz = s.value(QStringLiteral("rbwKhz")).toDouble();
        if (rbwKhz * 1000.0 > 0 && !analyser->setRBW(rbwKhz * 1000.0))
            notTaken << QStringLiteral("RBW %1 kHz").arg(rbwKhz, 0, 'f', 0);
        const int attenDb = s.value(QStringLiteral("attenDb")).toInt();
        if (!analyser->setAttenuation(attenDb)) notTaken << QStringLiteral("attenuation %1 dB").arg(attenDb);
        const bool highInput = s.value(QStringLiteral("mode")).toInt() == 1;
        if (!analyser->setMode(highInput))
            notTaken << (highInput ? QStringLiteral("high input mode") : QStringLiteral("low input mode"));

        if (notTaken.isEmpty()) {
            appendLog(QStringLiteral("[TINYRSA] Config applied: %1-%2 MHz, %3 pts, RBW %4 kHz")
                          .arg(mhz3(s.value(QStringLiteral("startMhz")).toDouble()),
                               mhz3(s.value(QStringLiteral("stopMhz")).toDouble()))
                          .arg(s.value(QStringLiteral("points")).toInt())
                          .arg(s.value(QStringLiteral("rbwKhz")).toDouble(), 0, 'f', 0));
        } else {
            appendLog(QStringLiteral("[WARN] TinySA did not take: ") + notTaken.join(QStringLiteral(", ")));
        }
        requestDevicePageRefresh(*this);
    };
    showDeviceDialog(new AutoFeatureConfigDialog(m_tinySASettings, tinySAConfigSpecs(hw, probe), apply, this));
}

void TovrinMainWindow::openEMF390ConfigDialog() {
    // A meter that exists but is disconnected still gets its dialog.
    if (!m_emf390Device) {
        appendLog(QStringLiteral("[WARN] EMF-390 device driver not initialized"));
        return;
    }
    auto* settings = new FeatureSettings(QStringLiteral("EMF390Device"), QStringLiteral("EMF-390 Device"), this);
    auto apply = [this](FeatureSettings& s) {
        const QString port = s.value(QStringLiteral("port")).toString();
        const int baud = s.value(QStringLiteral("baudRate")).toInt();
        const int intervalMs = s.value(QStringLiteral("pollIntervalMs")).toInt();
        EMF390Device* meter = m_emf390Device;
        if (!meter || port.isEmpty()) return;
        // Always a full reconnect, also with nothing changed: the port may
        // have been replugged under the same name.
        if (meter->isConnected()) {
            meter->stopPolling();
            meter->disconnect();
        }
        if (meter->connect(port.toUtf8().toStdString(), static_cast<uint32_t>(baud))) {
            appendLog(QStringLiteral("[EMF-390] Reconnected on %1 @ %2 baud").arg(port).arg(baud));
            meter->startPolling(static_cast<uint32_t>(intervalMs));
            requestDevicePageRefresh(*this);
        } else {
            appendLog(QStringLiteral("[EMF-390] Reconnection failed on %1").arg(port));
        }
    };
    auto* dialog = new AutoFeatureConfigDialog(settings, emf390ConfigSpecs(serialPortChoices(listPorts(m_environment.serialPorts))),
                                               apply, this);
    QObject::connect(dialog, &QObject::destroyed, settings, &QObject::deleteLater);
    showDeviceDialog(dialog);
}

void TovrinMainWindow::openRFExplorerConfigDialog() {
    if (!m_rfExplorerDevice) {
        appendLog(QStringLiteral("[WARN] RF Explorer not connected"));
        return;
    }
    auto* settings = new FeatureSettings(QStringLiteral("RFExplorerDevice"), QStringLiteral("RF Explorer"), this);
    auto apply = [this](FeatureSettings& s) {
        const double startMhz = s.value(QStringLiteral("startMhz")).toDouble();
        const double stopMhz = s.value(QStringLiteral("stopMhz")).toDouble();
        const int points = s.value(QStringLiteral("points")).toInt();
        // Read afresh: the window deletes the driver at teardown.
        RFExplorerDevice* analyser = m_rfExplorerDevice;
        if (!analyser || !analyser->isConnected()) return;
        const double startHz = startMhz * 1e6;
        const double stopHz = stopMhz * 1e6;
        if (stopHz > startHz) {
            if (analyser->setSweepRange(startHz, stopHz))
                appendLog(QStringLiteral("[RFExplorer] Sweep range %1-%2 MHz (%3 points)")
                              .arg(mhz3(startMhz), mhz3(stopMhz))
                              .arg(points));
            else
                appendLog(QStringLiteral("[WARN] RF Explorer did not take the sweep range %1-%2 MHz")
                              .arg(mhz3(startMhz), mhz3(stopMhz)));
        }
        analyser->setSweepPoints(static_cast<uint32_t>(points));
    };
    auto* dialog = new AutoFeatureConfigDialog(
        settings, rfExplorerConfigSpecs(serialPortChoices(listPorts(m_environment.serialPorts))), apply, this);
    QObject::connect(dialog, &QObject::destroyed, settings, &QObject::deleteLater);
    showDeviceDialog(dialog);
}

}  // namespace QELTQuorvel
