// Main window: the settings dialogs of the three serial instruments, opened
// from the command centre (Configure buttons, overview double-click and
// context menu). Each refuses with a console warning when its instrument is
// missing. With the instrument connected, every field opens on what it runs
// with (port, rate, range, points, filter, interval), and an apply sends only
// what differs from that: Apply with nothing changed sends nothing and
// reconnects nothing. The dialogs open with Live Apply off: every apply here
// blocks the window on serial exchanges (a reconnect can take seconds), so it
// runs only when the operator presses Apply. Rows, probe parsing and the
// comparisons live in tovrin.main.device.config.model.*.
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
#include <QComboBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace QELTQuorvel {

namespace {

std::vector<SerialPortEntry> listPorts(const std::shared_ptr<ISerialPortEnumerator>& windowPorts) {
    if (windowPorts) return windowPorts->availablePorts();
    return makeSerialPortEnumerator()->availablePorts();
}

// Wide enough for a port name and the start of its description.
constexpr int kPortChoiceMinChars = 24;

// Shows a new modeless dialog that deletes itself when closed, Live Apply off.
void showDeviceDialog(AutoFeatureConfigDialog* dialog) {
    // Port descriptions run long ("CP2102 USB to UART Bridge Controller"):
    // the dialog widens to show the whole port label where the screen has
    // room, and past that the closed choice gives way instead of pushing the
    // form past the dialog (a horizontal scroll bar, fields cut at the
    // right); its list still shows the labels whole.
    auto* port = qobject_cast<QComboBox*>(dialog->editorFor(QStringLiteral("port")));
    auto* form = dialog->findChild<QScrollArea*>();
    if (port && form && form->widget()) {
        const int wanted = form->widget()->sizeHint().width() + form->verticalScrollBar()->sizeHint().width();
        const int room = dialog->screen() ? dialog->screen()->availableGeometry().width() : dialog->width();
        dialog->resize(std::max(dialog->width(), std::min(wanted, room)), dialog->height());
        port->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        port->setMinimumContentsLength(kPortChoiceMinChars);
    }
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

// Stores what the instrument runs with (the rows' defaults) under `keys`, so
// the dialog opens on it rather than on what an earlier apply stored.
void holdInForce(FeatureSettings& settings, const QList<SettingSpec>& rows, const QStringList& keys) {
    for (const SettingSpec& row : rows) {
        if (!keys.contains(row.key)) continue;
        settings.registerDefault(row.key, row.defaultValue);
        settings.setValue(row.key, row.defaultValue);
    }
}

// The analyser's probed sweep and filter, with what its driver last set. An
// RBW the probe could not read is the one the driver last set.
TinySAInForce tinySAInForce(const TinyRSADevice& analyser, const TinySAProbe& probe) {
    TinySAInForce now;
    now.sweep = probe;
    if (!probe.rbwRead && analyser.rbwHz() > 0) now.sweep.rbwKhz = analyser.rbwHz() / 1000.0;
    now.attenDb = static_cast<int>(std::lround(analyser.attenuationDb()));
    now.highInput = analyser.isHighInput();
    now.sweepIntervalMs = static_cast<int>(analyser.sweepIntervalMs());
    return now;
}

// After an apply: what the driver now keeps of each setting that was sent
// (it keeps only what the analyser took).
void takeWhatTheDriverKeeps(TinySAInForce& now, const TinyRSADevice& analyser, const TinySAChanges& sent) {
    if (sent.range || sent.points) {
        now.sweep.startMhz = analyser.sweepStartHz() / 1e6;
        now.sweep.stopMhz = analyser.sweepStopHz() / 1e6;
        now.sweep.points = analyser.sweepPoints();
    }
    if (sent.rbw) now.sweep.rbwKhz = analyser.rbwHz() / 1000.0;
    if (sent.attenuation) now.attenDb = static_cast<int>(std::lround(analyser.attenuationDb()));
    if (sent.mode) now.highInput = analyser.isHighInput();
    if (sent.interval) now.sweepIntervalMs = static_cast<int>(analyser.sweepIntervalMs());
}

TinySAInForce tinySARequest(const FeatureSettings& s, TinySAInForce base) {
    base.sweep.startMhz = s.value(QStringLiteral("startMhz")).toDouble();
    base.sweep.stopMhz = s.value(QStringLiteral("stopMhz")).toDouble();
    base.sweep.points = static_cast<uint32_t>(std::max(0, s.value(QStringLiteral("points")).toInt()));
    base.sweep.rbwKhz = s.value(QStringLiteral("rbwKhz")).toDouble();
    base.attenDb = s.value(QStringLiteral("attenDb")).toInt();
    base.highInput = s.value(QStringLiteral("mode")).toInt() == 1;
    base.sweepIntervalMs = s.value(QStringLiteral("sweepIntervalMs")).toInt();
    return base;
}

// What a connected meter runs with; nothing when it is missing or not connected.
std::optional<MeterInForce> meterInForce(const EMF390Device* meter) {
    if (!meter || !meter->isConnected()) return std::nullopt;
    MeterInForce now;
    now.port = QString::fromStdString(meter->portPath());
    now.baudRate = static_cast<int>(meter->baudRate());
    now.pollIntervalMs = static_cast<int>(meter->pollIntervalMs());
    now.polling = meter->isPolling();
    return now;
}

// What a connected RF Explorer runs with; nothing when it is missing or not connected.
std::optional<RfExplorerInForce> rfExplorerInForce(const RFExplorerDevice* analyser) {
    if (!analyser || !analyser->isConnected()) return std::nullopt;
    const RFExplorerDevice::SweepSettings sweep = analyser->sweepSettings();
    RfExplorerInForce now;
    now.port = QString::fromStdString(analyser->portPath());
    now.baudRate = static_cast<int>(RFExplorerDevice::kBaudRate);
    now.startMhz = sweep.startHz / 1e6;
    now.stopMhz = sweep.stopHz / 1e6;
    now.minMhz = sweep.minHz / 1e6;
    now.maxMhz = sweep.maxHz / 1e6;
    now.points = static_cast<int>(sweep.points);
    return now;
}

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
    // The form offers no more points than the driver asks the analyser for.
    TinySAHardware limits = hw;
    limits.maxPoints = std::min(limits.maxPoints, static_cast<int>(TinyRSADevice::kMaxSweepPoints));
    const TinySAInForce inForce = tinySAInForce(*m_tinySADevice, probe);
    if (!m_tinySASettings) m_tinySASettings = new FeatureSettings(QStringLiteral("TinySA"), hw.modelText, this);
    const QList<SettingSpec> rows = tinySAConfigSpecs(limits, inForce);
    holdInForce(*m_tinySASettings, rows, tinySAKeysInForce());

    // `now` is what the analyser runs with, as far as this dialog knows: the
    // opening probe, then what the driver kept after each apply.
    auto apply = [this, now = inForce](FeatureSettings& s) mutable {
        TinyRSADevice* analyser = m_tinySADevice;  // read afresh: the analyser may have gone since opening
        if (!analyser || !analyser->isConnected()) {
            appendLog(QStringLiteral("[TINYRSA] Apply skipped \u2014 device disconnected"));
            return;
        }
        const TinySAInForce wanted = tinySARequest(s, now);
        const TinySAChanges changes = tinySAChanges(wanted, now);
        if (!changes.any()) {
            appendLog(QStringLiteral("[TINYRSA] Settings unchanged - nothing sent"));
            return;
        }
        QStringList notTaken;
        const double startHz = wanted.sweep.startMhz * 1e6;
        const double stopHz = wanted.sweep.stopMhz * 1e6;
        if (changes.range && stopHz > startHz && !analyser->setSweepRange(startHz, stopHz))
            notTaken << QStringLiteral("sweep range %1-%2 MHz").arg(mhz3(wanted.sweep.startMhz), mhz3(wanted.sweep.stopMhz));
        if (changes.points && !analyser->setSweepPoints(wanted.sweep.points))
            notTaken << QStringLiteral("%1 points").arg(wanted.sweep.points);
        const double rbwKhz = wanted.sweep.rbwKhz;
        if (changes.rbw && rbwKhz * 1000.0 > 0 && !analyser->setRBW(rbwKhz * 1000.0))
            notTaken << QStringLiteral("RBW %1 kHz").arg(rbwKhz, 0, 'f', 0);
        if (changes.attenuation && !analyser->setAttenuation(wanted.attenDb))
            notTaken << QStringLiteral("attenuation %1 dB").arg(wanted.attenDb);
        if (changes.mode && !analyser->setMode(wanted.highInput))
            notTaken << (wanted.highInput ? QStringLiteral("high input mode") : QStringLiteral("low input mode"));
        if (changes.interval && wanted.sweepIntervalMs > 0)
            analyser->setSweepInterval(static_cast<uint32_t>(wanted.sweepIntervalMs));
        takeWhatTheDriverKeeps(now, *analyser, changes);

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
    showDeviceDialog(new AutoFeatureConfigDialog(m_tinySASettings, rows, apply, this));
}

void TovrinMainWindow::openEMF390ConfigDialog() {
    // A meter that exists but is disconnected still gets its dialog.
    if (!m_emf390Device) {
        appendLog(QStringLiteral("[WARN] EMF-390 device driver not initialized"));
        return;
    }
    auto* settings = new FeatureSettings(QStringLiteral("EMF390Device"), QStringLiteral("EMF-390 Device"), this);
    const PortChoices ports = serialPortChoices(listPorts(m_environment.serialPorts));
    QList<SettingSpec> rows;
    if (const std::optional<MeterInForce> inForce = meterInForce(m_emf390Device)) {
        rows = emf390ConfigSpecs(ports, &*inForce);
        holdInForce(*settings, rows, emf390KeysInForce(*inForce));
    } else {
        rows = emf390ConfigSpecs(ports);
    }
    auto apply = [this](FeatureSettings& s) {
        EMF390Device* meter = m_emf390Device;
        if (!meter) return;
        const MeterRequest wanted{s.value(QStringLiteral("port")).toString(), s.value(QStringLiteral("baudRate")).toInt(),
                                  s.value(QStringLiteral("pollIntervalMs")).toInt()};
        const std::optional<MeterInForce> inForce = meterInForce(m_emf390Device);
        switch (meterApplyStep(wanted, inForce ? &*inForce : nullptr)) {
        case MeterApply::Nothing:
            if (!wanted.port.isEmpty())
                appendLog(QStringLiteral("[EMF-390] Port, rate and poll interval unchanged - nothing sent"));
            return;
        case MeterApply::RestartPolling:
            // Same port and rate: the meter stays connected where it is.
            meter->stopPolling();
            meter->startPolling(static_cast<uint32_t>(wanted.pollIntervalMs));
            appendLog(QStringLiteral("[EMF-390] Polling every %1 ms on %2").arg(wanted.pollIntervalMs).arg(wanted.port));
            requestDevicePageRefresh(*this);
            return;
        case MeterApply::Reconnect:
            break;
        }
        if (meter->isConnected()) {
            meter->stopPolling();
            meter->disconnect();
        }
        if (meter->connect(wanted.port.toUtf8().toStdString(), static_cast<uint32_t>(wanted.baudRate))) {
            appendLog(QStringLiteral("[EMF-390] Reconnected on %1 @ %2 baud").arg(wanted.port).arg(wanted.baudRate));
            meter->startPolling(static_cast<uint32_t>(wanted.pollIntervalMs));
            requestDevicePageRefresh(*this);
        } else {
            appendLog(QStringLiteral("[EMF-390] Reconnection failed on %1").arg(wanted.port));
        }
    };
    auto* dialog = new AutoFeatureConfigDialog(settings, rows, apply, this);
    QObject::connect(dialog, &QObject::destroyed, settings, &QObject::deleteLater);
    showDeviceDialog(dialog);
}

void TovrinMainWindow::openRFExplorerConfigDialog() {
    if (!m_rfExplorerDevice) {
        appendLog(QStringLiteral("[WARN] RF Explorer not connected"));
        return;
    }
    auto* settings = new FeatureSettings(QStringLiteral("RFExplorerDevice"), QStringLiteral("RF Explorer"), this);
    const PortChoices ports = serialPortChoices(listPorts(m_environment.serialPorts));
    QList<SettingSpec> rows;
    if (const std::optional<RfExplorerInForce> inForce = rfExplorerInForce(m_rfExplorerDevice)) {
        rows = rfExplorerConfigSpecs(ports, &*inForce);
        holdInForce(*settings, rows, rfExplorerKeysInForce());
    } else {
        rows = rfExplorerConfigSpecs(ports);
    }
    auto apply = [this](FeatureSettings& s) {
        const double startMhz = s.value(QStringLiteral("startMhz")).toDouble();
        const double stopMhz = s.value(QStringLiteral("stopMhz")).toDouble();
        const int points = s.value(QStringLiteral("points")).toInt();
        // Read afresh: the window deletes the driver at teardown.
        RFExplorerDevice* analyser = m_rfExplorerDevice;
        const std::optional<RfExplorerInForce> now = rfExplorerInForce(m_rfExplorerDevice);
        if (!analyser || !now) return;
        // The port, rate, interval and HOLD switch are stored only: the
        // driver keeps the line it opened at start-up.
        const bool rangeChanged = !sameKhz(startMhz, now->startMhz) || !sameKhz(stopMhz, now->stopMhz);
        const bool pointsChanged = points != now->points;
        if (!rangeChanged && !pointsChanged) {
            appendLog(QStringLiteral("[RFExplorer] Sweep range and points unchanged - nothing sent"));
            return;
        }
        const double startHz = startMhz * 1e6;
        const double stopHz = stopMhz * 1e6;
        if (rangeChanged && stopHz > startHz) {
            if (analyser->setSweepRange(startHz, stopHz))
                appendLog(QStringLiteral("[RFExplorer] Sweep range %1-%2 MHz (%3 points)")
                              .arg(mhz3(startMhz), mhz3(stopMhz))
                              .arg(points));
            else
                appendLog(QStringLiteral("[WARN] RF Explorer did not take the sweep range %1-%2 MHz")
                              .arg(mhz3(startMhz), mhz3(stopMhz)));
        }
        if (pointsChanged) analyser->setSweepPoints(static_cast<uint32_t>(points));
    };
    auto* dialog = new AutoFeatureConfigDialog(settings, rows, apply, this);
    QObject::connect(dialog, &QObject::destroyed, settings, &QObject::deleteLater);
    showDeviceDialog(dialog);
}

}  // namespace QELTQuorvel
