// Main window: the settings dialogs of the three serial instruments, opened
// from the command centre (Configure buttons, overview double-click and
// context menu). Each refuses with a console warning when its instrument is
// missing. With the instrument connected, every field opens on what it runs
// with (port, rate, range, points, filter, interval), and an apply sends only
// what differs from that: Apply with nothing changed sends nothing and
// reconnects nothing; an inverted sweep range is refused whole with a
// warning. What the dialogs stored is put in force again at start-up (the
// "start-up" section below). The dialogs open with Live Apply off: an apply
// talks to the instrument (a reconnect can take seconds), so it runs only
// when the operator presses Apply. The RF Explorer's and the meter's applies
// run on the window's instrument worker: the dialog says it is connecting
// and then what came of it, and the window answers throughout. Rows, probe
// parsing and the comparisons live in tovrin.main.device.config.model.*.
#include "tovrin.main.window.h"

#include "tovrin.device.emf390.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.device.open.failure.h"
#include "tovrin.device.ports.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.device.types.h"
#include "tovrin.main.device.config.model.h"
#include "tovrin.main.device.reconnect.h"
#include "tovrin.main.sweep.source.model.h"
#include "tovrin.settings.dialog.h"
#include "tovrin.settings.profile.check.h"
#include "tovrin.settings.store.h"

#include "quorvel.thread.post.qt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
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

// Writes `value` under `key` of the feature's group even where it equals
// the registered default, which FeatureSettings::setValue skips: what is in
// force must be in the store itself, or a dialog opened once the instrument
// is lost (on the form's own defaults) would offer those instead.
void storeInForce(const QString& featureId, const QString& key, const QVariant& value) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                    QString::fromLatin1(kSettingsApplication));
    store.beginGroup(featureId);
    store.setValue(key, value);
}

// Stores what the instrument runs with (the rows' defaults) under `keys`, so
// the dialog opens on it rather than on what an earlier apply stored.
void holdInForce(FeatureSettings& settings, const QList<SettingSpec>& rows, const QStringList& keys) {
    for (const SettingSpec& row : rows) {
        if (!keys.contains(row.key)) continue;
        storeInForce(settings.featureId(), row.key, row.defaultValue);
        settings.registerDefault(row.key, row.defaultValue);
    }
}

// The dialogs of `featureId` that are open.
QList<AutoFeatureConfigDialog*> openDialogs(QWidget& window, const QString& featureId) {
    QList<AutoFeatureConfigDialog*> out;
    for (AutoFeatureConfigDialog* d : window.findChildren<AutoFeatureConfigDialog*>())
        if (d->settings() && d->settings()->featureId() == featureId) out << d;
    return out;
}

// The line under a device dialog's form that says what its apply is doing
// and what came of it; made the first time it is asked for.
QLabel* jobStatusLine(AutoFeatureConfigDialog* dialog) {
    static const char kName[] = "instrumentJobStatus";
    if (auto* line = dialog->findChild<QLabel*>(QLatin1String(kName))) return line;
    auto* layout = qobject_cast<QVBoxLayout*>(dialog->layout());
    if (!layout) return nullptr;
    auto* line = new QLabel(dialog);
    line->setObjectName(QLatin1String(kName));
    line->setTextFormat(Qt::PlainText);  // port names and reasons come from outside
    line->setWordWrap(true);
    // Room under the last line: some faces (Cantarell) draw their
    // descenders below the line box their metrics declare, and the
    // separator follows at once.
    line->setContentsMargins(12, 6, 12, 6);
    // Above the separator and the button row, the last two items.
    layout->insertWidget(std::max(0, layout->count() - 2), line);
    return line;
}

// What the analyser runs with as its driver keeps it: the sweep it set or
// took from the analyser, and the last filter, attenuation, input and
// interval it set.
TinySAInForce tinySADriverState(const TinyRSADevice& analyser) {
    TinySAInForce now;
    now.sweep.startMhz = analyser.sweepStartHz() / 1e6;
    now.sweep.stopMhz = analyser.sweepStopHz() / 1e6;
    now.sweep.points = analyser.sweepPoints();
    now.sweep.rbwKhz = analyser.rbwHz() / 1000.0;
    now.attenDb = static_cast<int>(std::lround(analyser.attenuationDb()));
    now.highInput = analyser.isHighInput();
    now.sweepIntervalMs = static_cast<int>(analyser.sweepIntervalMs());
    return now;
}

// Makes the driver take the sweep the probe read (the user may have changed
// it on the analyser's own screen) and returns what the analyser then runs
// with; an RBW the probe read wins over the one the driver assumes.
TinySAInForce adoptProbedSweep(TinyRSADevice& analyser, const TinySAProbe& probe) {
    if (probe.rangeRead || probe.pointsRead)
        analyser.takeLiveSweep(probe.rangeRead ? probe.startMhz * 1e6 : analyser.sweepStartHz(),
                               probe.rangeRead ? probe.stopMhz * 1e6 : analyser.sweepStopHz(),
                               probe.pointsRead ? probe.points : analyser.sweepPoints());
    TinySAInForce now = tinySADriverState(analyser);
    if (probe.rbwRead) now.sweep.rbwKhz = probe.rbwKhz;
    return now;
}

// Whether a value of the store is to be used.
using UseStored = std::function<bool(const QString& key)>;

// `base` with the values `s` holds; with `use`, only those it lets through
// (at start-up: the ones stored and usable, as nothing else is asked for).
TinySAInForce tinySARequest(const FeatureSettings& s, TinySAInForce base, const UseStored& use = {}) {
    auto has = [&](const char* key) { return !use || use(QLatin1String(key)); };
    if (has("startMhz")) base.sweep.startMhz = s.value(QStringLiteral("startMhz")).toDouble();
    if (has("stopMhz")) base.sweep.stopMhz = s.value(QStringLiteral("stopMhz")).toDouble();
    if (has("points")) base.sweep.points = static_cast<uint32_t>(std::max(0, s.value(QStringLiteral("points")).toInt()));
    if (has("rbwKhz")) base.sweep.rbwKhz = s.value(QStringLiteral("rbwKhz")).toDouble();
    if (has("attenDb")) base.attenDb = s.value(QStringLiteral("attenDb")).toInt();
    if (has("mode")) base.highInput = s.value(QStringLiteral("mode")).toInt() == 1;
    if (has("sweepIntervalMs")) base.sweepIntervalMs = s.value(QStringLiteral("sweepIntervalMs")).toInt();
    return base;
}

QString rangeRefusal(const QString& device, double startMhz, double stopMhz) {
    return QStringLiteral("[WARN] %1 settings not applied: sweep range %2-%3 MHz - the stop must be above the start")
        .arg(device, mhz3(startMhz), mhz3(stopMhz));
}

// The console line after an apply: what the analyser now runs.
QString tinySAAppliedLine(const TinyRSADevice& analyser) {
    const double rbwKhz = analyser.rbwHz() / 1000.0;
    return QStringLiteral("[TINYRSA] Config applied: %1-%2 MHz, %3 pts, RBW %4, sweep interval %5 ms")
        .arg(mhz3(analyser.sweepStartHz() / 1e6), mhz3(analyser.sweepStopHz() / 1e6))
        .arg(analyser.sweepPoints())
        .arg(rbwKhz > 0 ? QStringLiteral("%1 kHz").arg(rbwKhz, 0, 'f', 0) : QStringLiteral("auto"))
        .arg(analyser.sweepIntervalMs());
}

// What an apply left in force: the analyser's settings afterwards (the RBW
// as set, or as it was) and the asked-for changes it did not take.
struct TinySAPushed {
    TinySAInForce inForce;
    TinySAChanges refused;
};

// The thread that controls the analyser (the instrument worker, or the GUI
// thread at start-up); blocks for the analyser's answers. Sends what
// `wanted` changes from `now`, only that, and adds to `lines` what the
// analyser now runs, or what it did not take. An inverted range sends
// nothing at all.
TinySAPushed pushTinySASettings(QStringList& lines, TinyRSADevice& analyser, const TinySAInForce& wanted,
                                const TinySAInForce& now, const QString& unchangedLine) {
    const TinySAChanges changes = tinySAChanges(wanted, now);
    if (!changes.any()) {
        if (!unchangedLine.isEmpty()) lines << unchangedLine;
        return {now, {}};
    }
    if (changes.range && isInvertedRange(wanted.sweep.startMhz, wanted.sweep.stopMhz)) {
        lines << rangeRefusal(QStringLiteral("TinySA"), wanted.sweep.startMhz, wanted.sweep.stopMhz);
        return {now, changes};
    }
    QStringList notTaken;
    TinySAChanges refused;
    double rbwKhz = now.sweep.rbwKhz;
    refused.range = changes.range && !analyser.setSweepRange(wanted.sweep.startMhz * 1e6, wanted.sweep.stopMhz * 1e6);
    if (refused.range)
        notTaken << QStringLiteral("sweep range %1-%2 MHz").arg(mhz3(wanted.sweep.startMhz), mhz3(wanted.sweep.stopMhz));
    refused.points = changes.points && !analyser.setSweepPoints(wanted.sweep.points);
    if (refused.points) notTaken << QStringLiteral("%1 points").arg(wanted.sweep.points);
    if (changes.rbw && wanted.sweep.rbwKhz > 0) {
        // A clamped RBW is sent and in force, though not the one asked for;
        // a refused one leaves the RBW as it was.
        const double beforeHz = analyser.rbwHz();
        const bool exact = analyser.setRBW(wanted.sweep.rbwKhz * 1000.0);
        if (exact || analyser.rbwHz() != beforeHz) rbwKhz = analyser.rbwHz() / 1000.0;
        refused.rbw = !exact;
        if (!exact) notTaken << QStringLiteral("RBW %1 kHz").arg(wanted.sweep.rbwKhz, 0, 'f', 0);
    }
    refused.attenuation = changes.attenuation && !analyser.setAttenuation(wanted.attenDb);
    if (refused.attenuation) notTaken << QStringLiteral("attenuation %1 dB").arg(wanted.attenDb);
    refused.mode = changes.mode && !analyser.setMode(wanted.highInput);
    if (refused.mode)
        notTaken << (wanted.highInput ? QStringLiteral("high input mode") : QStringLiteral("low input mode"));
    if (changes.interval && wanted.sweepIntervalMs > 0)
        analyser.setSweepInterval(static_cast<uint32_t>(wanted.sweepIntervalMs));
    refused.interval = changes.interval && !(wanted.sweepIntervalMs > 0);
    if (notTaken.isEmpty())
        lines << tinySAAppliedLine(analyser);
    else
        lines << QStringLiteral("[WARN] TinySA did not take: ") + notTaken.join(QStringLiteral(", "));
    TinySAInForce after = tinySADriverState(analyser);
    after.sweep.rbwKhz = rbwKhz;
    return {after, refused};
}

// Puts the values in force back in the store for the changes the analyser
// refused, so that neither the dialog nor the next start-up holds them.
void storeTinySARefused(FeatureSettings& s, const TinySAPushed& pushed) {
    const TinySAInForce& v = pushed.inForce;
    if (pushed.refused.range) {
        s.setValue(QStringLiteral("startMhz"), v.sweep.startMhz);
        s.setValue(QStringLiteral("stopMhz"), v.sweep.stopMhz);
    }
    if (pushed.refused.points) s.setValue(QStringLiteral("points"), static_cast<int>(v.sweep.points));
    if (pushed.refused.rbw) s.setValue(QStringLiteral("rbwKhz"), v.sweep.rbwKhz);
    if (pushed.refused.attenuation) s.setValue(QStringLiteral("attenDb"), v.attenDb);
    if (pushed.refused.mode) s.setValue(QStringLiteral("mode"), v.highInput ? 1 : 0);
    if (pushed.refused.interval) s.setValue(QStringLiteral("sweepIntervalMs"), v.sweepIntervalMs);
}

// The tinySA form's limits: the unit's own, and no more points than the
// driver asks the analyser for.
TinySAHardware tinySAFormLimits(const TinyRSADevice& analyser) {
    TinySAHardware limits = tinySAHardware(analyser.getDeviceInfo(), analyser.isUltra());
    limits.maxPoints = std::min(limits.maxPoints, static_cast<int>(TinyRSADevice::kMaxSweepPoints));
    return limits;
}

// At start-up, whether the stored value of `key` is to be used: one the
// store holds and its row (the dialog's limits and choices) accepts. A value
// the row refuses is skipped with a warning naming it; the others still go.
bool usableStoredValue(TovrinMainWindow& window, const QString& device, const FeatureSettings& stored,
                       const QList<SettingSpec>& rows, const QString& key) {
    if (!stored.isStored(key)) return false;
    const SettingSpec* row = storedRow(rows, key);
    if (!row) return true;
    const ProfileValue checked = checkProfileValue(*row, stored.value(key).toString().toStdString());
    if (checked.accepted) return true;
    window.appendLog(QStringLiteral("[WARN] %1 stored %2 not used: %3").arg(device, row->label, checked.reason));
    return false;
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


// The meter's poll interval is also the HUD's "Device poll interval": both
// settings say the same, so that neither dialog shows an interval not in force.
void shareMeterInterval(int intervalMs) {
    FeatureSettings hud(QStringLiteral("EMF390HUD"), QStringLiteral("EMF-390 HUD"));
    hud.setValue(QStringLiteral("devicePollMs"), intervalMs);
}


// `now` with the values `s` holds; with `storedOnly`, only those the store holds.
RfExplorerRequest rfExplorerRequest(const FeatureSettings& s, const RfExplorerInForce& now, bool storedOnly = false) {
    auto has = [&](const char* key) { return !storedOnly || s.isStored(QLatin1String(key)); };
    RfExplorerRequest r = inForceRequest(now);
    if (has("port")) r.port = s.value(QStringLiteral("port")).toString();
    if (has("baudRate")) r.baudRate = s.value(QStringLiteral("baudRate")).toInt();
    if (has("startMhz")) r.startMhz = s.value(QStringLiteral("startMhz")).toDouble();
    if (has("stopMhz")) r.stopMhz = s.value(QStringLiteral("stopMhz")).toDouble();
    if (has("points")) r.points = s.value(QStringLiteral("points")).toInt();
    if (has("sweepIntervalMs")) r.sweepIntervalMs = s.value(QStringLiteral("sweepIntervalMs")).toInt();
    if (has("holdOnDisconnect")) r.holdOnDisconnect = s.value(QStringLiteral("holdOnDisconnect")).toBool();
    return r;
}

// Stores a request's values under the dialog's keys.
void storeRfExplorerRequest(FeatureSettings& s, const RfExplorerRequest& r) {
    s.setValue(QStringLiteral("port"), r.port);
    s.setValue(QStringLiteral("baudRate"), r.baudRate);
    s.setValue(QStringLiteral("startMhz"), r.startMhz);
    s.setValue(QStringLiteral("stopMhz"), r.stopMhz);
    s.setValue(QStringLiteral("points"), r.points);
    s.setValue(QStringLiteral("sweepIntervalMs"), r.sweepIntervalMs);
    s.setValue(QStringLiteral("holdOnDisconnect"), r.holdOnDisconnect);
}

}  // namespace

void TovrinMainWindow::beginInstrumentJob(const QString& device, const QString& featureId, const QString& progress) {
    m_instrumentsBusy.insert(device);
    for (AutoFeatureConfigDialog* dialog : openDialogs(*this, featureId)) {
        if (dialog->applyButton()) dialog->applyButton()->setEnabled(false);
        if (QLabel* line = jobStatusLine(dialog)) line->setText(progress);
    }
    // A reconnect's page says so meanwhile; the tinySA's applies do not
    // touch its connection.
    QLabel* page = device == QLatin1String(kRfExplorerAnalyser) ? m_rfExplorerPageStatus
                   : device == QLatin1String(kTinySAAnalyser)   ? nullptr
                                                                : m_emf390StatusLabel;
    if (page) {
        page->setTextFormat(Qt::PlainText);
        page->setText(progress);
    }
}

void TovrinMainWindow::endInstrumentJob(const QString& device, const QString& featureId, const QString& outcome) {
    m_instrumentsBusy.erase(device);
    for (AutoFeatureConfigDialog* dialog : openDialogs(*this, featureId)) {
        if (dialog->applyButton()) dialog->applyButton()->setEnabled(true);
        if (QLabel* line = jobStatusLine(dialog)) line->setText(outcome);
        dialog->showStoredChanges();  // what the job put back in the store
    }
}

void TovrinMainWindow::onRfExplorerLateRange(const RfeRangeConfirmation::Result& late) {
    m_rfExplorerLateRange = late;
    // The apply that sent the range says its outcome first.
    if (!instrumentBusy(QLatin1String(kRfExplorerAnalyser))) sayRfExplorerLateRange();
}

void TovrinMainWindow::sayRfExplorerLateRange() {
    if (!m_rfExplorerLateRange || !m_rfExplorerDevice) return;
    const RfeRangeConfirmation::Result late = *m_rfExplorerLateRange;
    m_rfExplorerLateRange.reset();
    const QString asked = rfExplorerRangeText(late.askedStartHz, late.askedStopHz);
    const QString where = baudText(QString::fromStdString(m_rfExplorerDevice->portPath()),
                                   static_cast<int>(m_rfExplorerDevice->baudRate()));
    QString shown;
    if (late.outcome == RfeRangeConfirmation::Outcome::Shown) {
        appendLog(QStringLiteral("[RFExplorer] Sweep range %1 (%2 points): confirmed by the analyser's late report")
                      .arg(asked)
                      .arg(m_rfExplorerDevice->sweepSettings().points));
        shown = QStringLiteral("Applied on %1 (the analyser's report came late)").arg(where);
    } else {
        const QString why = rfExplorerOtherRangeText(late);
        appendLog(QStringLiteral("[WARN] RF Explorer did not confirm the sweep range %1: %2 (a late report)").arg(asked, why));
        shown = QStringLiteral("Not confirmed on %1: %2").arg(where, why);
    }
    for (AutoFeatureConfigDialog* dialog : openDialogs(*this, QStringLiteral("RFExplorerDevice")))
        if (QLabel* line = jobStatusLine(dialog)) line->setText(shown);
    showRfExplorerSweep();
}

void TovrinMainWindow::keepRfExplorerSettingsInForce() {
    const std::optional<RfExplorerInForce> last = rfExplorerInForce(m_rfExplorerDevice, true);
    if (!last || last->port.isEmpty()) return;
    const QString id = QStringLiteral("RFExplorerDevice");
    const RfExplorerRequest r = inForceRequest(*last);
    storeInForce(id, QStringLiteral("port"), r.port);
    storeInForce(id, QStringLiteral("baudRate"), r.baudRate);
    storeInForce(id, QStringLiteral("startMhz"), r.startMhz);
    storeInForce(id, QStringLiteral("stopMhz"), r.stopMhz);
    storeInForce(id, QStringLiteral("points"), r.points);
    storeInForce(id, QStringLiteral("sweepIntervalMs"), r.sweepIntervalMs);
    storeInForce(id, QStringLiteral("holdOnDisconnect"), r.holdOnDisconnect);
}

void TovrinMainWindow::openTinySAConfigDialog() {
    if (!m_tinySADevice || !m_tinySADevice->isConnected()) {
        appendLog(QStringLiteral("[WARN] TinySA4 not connected -- cannot open configuration"));
        return;
    }
    const QString device = QLatin1String(kTinySAAnalyser);
    const QString featureId = QStringLiteral("TinySA");
    if (instrumentBusy(device)) return;  // a probe or an apply is under way: its dialog comes or is open
    const TinySAHardware hw = tinySAHardware(m_tinySADevice->getDeviceInfo(), m_tinySADevice->isUltra());
    appendLog(QStringLiteral("[TINYRSA] Probing capabilities: %1 %2..%3 MHz")
                  .arg(hw.modelText, mhz3(hw.minMhz), mhz3(hw.maxMhz)));
    // The analyser's own state is asked on the instrument worker (up to
    // 1.5 s a question); the dialog opens when the answers are in.
    beginInstrumentJob(device, featureId, QString());
    const bool posted = m_instrumentWorker->post([this, analyser = m_tinySADevice, hw, device, featureId] {
        QStringList lines;
        TinySAProbe probe;
        try {
            const std::string sweepReply = analyser->sendRawCommand("sweep");
            const std::string rbwReply = analyser->sendRawCommand("rbw");
            probe = parseTinySAProbe(sweepReply, rbwReply, hw);
            lines << tinySALiveStateLine(probe);
        } catch (const std::exception&) {
            lines << QStringLiteral("[TINYRSA] Probe threw \u2014 falling back to defaults");
            probe = tinySAProbeFallback(hw);
        }
        postToThread(this, [this, lines, probe, hw, device, featureId] {
            for (const QString& line : lines) appendLog(line);
            endInstrumentJob(device, featureId, QString());
            if (!m_tinySADevice || !m_tinySADevice->isConnected()) {
                appendLog(QStringLiteral("[WARN] TinySA4 not connected -- cannot open configuration"));
                return;
            }
            showTinySAConfigDialog(hw, probe);
        });
    });
    if (!posted) endInstrumentJob(device, featureId, QString());
}

void TovrinMainWindow::showTinySAConfigDialog(const TinySAHardware& hw, const TinySAProbe& probe) {
    const TinySAHardware limits = tinySAFormLimits(*m_tinySADevice);
    const TinySAInForce inForce = adoptProbedSweep(*m_tinySADevice, probe);
    if (!m_tinySASettings) m_tinySASettings = new FeatureSettings(QStringLiteral("TinySA"), hw.modelText, this);
    const QList<SettingSpec> rows = tinySAConfigSpecs(limits, inForce);
    holdInForce(*m_tinySASettings, rows, tinySAKeysInForce());

    // What the analyser runs with is read from its driver at each apply
    // (a profile or the run controls may have changed it meanwhile); the
    // RBW as the probe read it, then as the driver set it. The settings go
    // to the analyser on the instrument worker. What it refused is not
    // kept: the store, and with it the form, go back to what is in force.
    auto rbwKhz = std::make_shared<double>(inForce.sweep.rbwKhz);
    auto apply = [this, rbwKhz](FeatureSettings& s) {
        TinyRSADevice* analyser = m_tinySADevice;  // read afresh: the analyser may have gone since opening
        if (!analyser || !analyser->isConnected()) {
            appendLog(QStringLiteral("[TINYRSA] Apply skipped \u2014 device disconnected"));
            return;
        }
        const QString device = QLatin1String(kTinySAAnalyser);
        if (instrumentBusy(device)) return;  // its Apply is off meanwhile
        TinySAInForce now = tinySADriverState(*analyser);
        now.sweep.rbwKhz = *rbwKhz;
        const TinySAInForce wanted = tinySARequest(s, now);
        const QString featureId = s.featureId();
        beginInstrumentJob(device, featureId, QStringLiteral("Applying..."));
        const bool posted = m_instrumentWorker->post([this, analyser, wanted, now, rbwKhz, device, featureId] {
            QStringList lines;
            const TinySAPushed pushed = pushTinySASettings(lines, *analyser, wanted, now,
                                                           QStringLiteral("[TINYRSA] Settings unchanged - nothing sent"));
            postToThread(this, [this, lines, pushed, rbwKhz, device, featureId] {
                for (const QString& line : lines) appendLog(line);
                *rbwKhz = pushed.inForce.sweep.rbwKhz;
                if (m_tinySASettings) storeTinySARefused(*m_tinySASettings, pushed);
                endInstrumentJob(device, featureId, lines.isEmpty() ? QString() : lines.last());
                requestDevicePageRefresh(*this);
            });
        });
        if (!posted) endInstrumentJob(device, featureId, QString());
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
    // What the store held when the dialog opened, and after each apply that
    // connected: what a failed connect of a meter that was not connected
    // puts back.
    auto lastStored = std::make_shared<MeterRequest>();
    auto storedRequest = [](const FeatureSettings& s) {
        return MeterRequest{s.value(QStringLiteral("port")).toString(), s.value(QStringLiteral("baudRate")).toInt(),
                            s.value(QStringLiteral("pollIntervalMs")).toInt()};
    };
    auto apply = [this, lastStored, storedRequest](FeatureSettings& s) {
        EMF390Device* meter = m_emf390Device;
        if (!meter) return;
        const QString device = QStringLiteral("GQ-EMF-390");
        if (instrumentBusy(device)) return;  // its Apply is off meanwhile
        const MeterRequest wanted = storedRequest(s);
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
            shareMeterInterval(wanted.pollIntervalMs);
            appendLog(QStringLiteral("[EMF-390] Polling every %1 ms on %2").arg(wanted.pollIntervalMs).arg(wanted.port));
            requestDevicePageRefresh(*this);
            return;
        case MeterApply::Reconnect:
            break;
        }
        // As the RF Explorer's dialog: a failed connect keeps nothing of the
        // request, and the setting in force before is tried again.
        const MeterRequest before =
            inForce ? MeterRequest{inForce->port, inForce->baudRate, inForce->pollIntervalMs} : *lastStored;
        const QString featureId = s.featureId();
        beginInstrumentJob(device, featureId,
                           QStringLiteral("Connecting on %1...").arg(baudText(wanted.port, wanted.baudRate)));
        const bool posted = m_instrumentWorker->post([this, meter, wanted, before, device, featureId, lastStored,
                                                      wasConnected = inForce.has_value()] {
            const InstrumentJobOutcome out = runMeterReconnect(*meter, wanted, wasConnected, before);
            postToThread(this, [this, out, wanted, before, device, featureId, lastStored] {
                for (const QString& line : out.lines) appendLog(line);
                const MeterRequest& kept = out.link == InstrumentJobOutcome::Link::Wanted ? wanted : before;
                if (out.link == InstrumentJobOutcome::Link::Wanted) *lastStored = wanted;
                if (out.link != InstrumentJobOutcome::Link::Wanted) {
                    // Nothing of the failed request stays in the store.
                    storeInForce(featureId, QStringLiteral("port"), before.port);
                    storeInForce(featureId, QStringLiteral("baudRate"), before.baudRate);
                    storeInForce(featureId, QStringLiteral("pollIntervalMs"), before.pollIntervalMs);
                }
                if (out.link != InstrumentJobOutcome::Link::Lost) shareMeterInterval(kept.pollIntervalMs);
                endInstrumentJob(device, featureId, out.shown);
                if (out.link == InstrumentJobOutcome::Link::Lost)
                    onDialogDisconnected(device, out.reason);
                else
                    onDialogConnected(device);
            });
        });
        if (!posted) endInstrumentJob(device, featureId, QString());
    };
    auto* dialog = new AutoFeatureConfigDialog(settings, rows, apply, this);
    *lastStored = storedRequest(*settings);
    QObject::connect(dialog, &QObject::destroyed, settings, &QObject::deleteLater);
    if (m_emf390Device->isConnected()) {
        // Shown as it is in force, and not offered as a choice.
        if (QWidget* autoConnect = dialog->editorFor(QStringLiteral("autoConnect"))) {
            autoConnect->setEnabled(false);
            autoConnect->setToolTip(QString::fromLatin1(kMeterAutoConnectReason));
        }
    }
    if (instrumentBusy(QStringLiteral("GQ-EMF-390"))) {
        dialog->applyButton()->setEnabled(false);
        if (QLabel* line = jobStatusLine(dialog)) line->setText(QStringLiteral("Connecting..."));
    }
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
        // A lost analyser: the form opens on what was last in force, which
        // the store keeps (keepRfExplorerSettingsInForce), not on its defaults.
        rows = rfExplorerConfigSpecs(ports);
    }
    // What the store held when the dialog opened (read once the dialog has
    // declared its defaults), and after each apply that connected: what a
    // failed connect of an analyser that was not connected puts back.
    auto lastStored = std::make_shared<RfExplorerRequest>();
    auto apply = [this, lastStored](FeatureSettings& s) {
        RFExplorerDevice* analyser = m_rfExplorerDevice;  // read afresh: the window deletes it at teardown
        if (!analyser) return;
        const QString device = QLatin1String(kRfExplorerAnalyser);
        if (instrumentBusy(device)) return;  // its Apply is off meanwhile
        const std::optional<RfExplorerInForce> now = rfExplorerInForce(analyser);
        const RfExplorerRequest wanted = rfExplorerRequest(s, now.value_or(RfExplorerInForce{}));
        if (isInvertedRange(wanted.startMhz, wanted.stopMhz)) {
            appendLog(rangeRefusal(QStringLiteral("RF Explorer"), wanted.startMhz, wanted.stopMhz));
            // Refused whole: the store, and with it the form, keep what is in force.
            if (now) storeRfExplorerRequest(s, inForceRequest(*now));
            return;
        }
        // Another port or rate, or an analyser that is not connected: connect
        // again, as the meter's dialog does. The connect succeeds only when
        // the analyser identifies itself there. When it fails, nothing of the
        // request is kept: the store, and with it the form, go back to the
        // setting in force before, and that setting is tried again.
        const bool reconnect =
            !wanted.port.isEmpty() && (!now || wanted.port != now->port || wanted.baudRate != now->baudRate);
        if (!reconnect && !now) return;  // not connected, and no port to connect on
        const RfExplorerRequest before = now ? inForceRequest(*now) : *lastStored;
        const QString featureId = s.featureId();
        beginInstrumentJob(device, featureId,
                           reconnect ? QStringLiteral("Connecting on %1...").arg(baudText(wanted.port, wanted.baudRate))
                                     : QStringLiteral("Applying on %1...").arg(baudText(now->port, now->baudRate)));
        const bool posted = m_instrumentWorker->post([this, analyser, wanted, now, before, reconnect, device, featureId,
                                                      lastStored] {
            // While the apply waits for the analyser's report, the dialog and
            // the page say the range was sent.
            auto sent = [this, device, featureId](const QString& shown) {
                postToThread(this, [this, device, featureId, shown] { beginInstrumentJob(device, featureId, shown); });
            };
            const InstrumentJobOutcome out = runRfExplorerApply(*analyser, wanted, now, before, reconnect, sent);
            postToThread(this, [this, out, wanted, before, reconnect, device, featureId, lastStored] {
                for (const QString& line : out.lines) appendLog(line);
                if (out.link == InstrumentJobOutcome::Link::Wanted) *lastStored = wanted;
                endInstrumentJob(device, featureId, out.shown);
                sayRfExplorerLateRange();  // a report that came while the apply ended
                if (!reconnect) {
                    m_rfExplorerShownConnected = false;  // the page said it was applying: redrawn
                    refreshRfExplorerReadout();
                    return;
                }
                if (out.link != InstrumentJobOutcome::Link::Wanted) {
                    // Nothing of the failed request stays in the store.
                    FeatureSettings store(featureId, QStringLiteral("RF Explorer"));
                    storeRfExplorerRequest(store, before);
                    keepRfExplorerSettingsInForce();
                }
                if (out.link == InstrumentJobOutcome::Link::Lost)
                    onDialogDisconnected(device, out.reason);
                else
                    onDialogConnected(device);
                for (AutoFeatureConfigDialog* dialog : openDialogs(*this, featureId)) dialog->showStoredChanges();
            });
        });
        if (!posted) endInstrumentJob(device, featureId, QString());
    };
    auto* dialog = new AutoFeatureConfigDialog(settings, rows, apply, this);
    *lastStored = rfExplorerRequest(*settings, RfExplorerInForce{});
    QObject::connect(dialog, &QObject::destroyed, settings, &QObject::deleteLater);
    if (instrumentBusy(QLatin1String(kRfExplorerAnalyser))) {
        dialog->applyButton()->setEnabled(false);
        if (QLabel* line = jobStatusLine(dialog)) line->setText(QStringLiteral("Connecting..."));
    }
    showDeviceDialog(dialog);
}

void TovrinMainWindow::onDialogConnected(const QString& device) {
    m_instrumentHealth.forget(device);  // the new connection starts live
    if (device == QLatin1String(kRfExplorerAnalyser)) {
        onAnalyserConnected(device);
        m_rfExplorerShownConnected = false;  // drawn as connected now
        refreshRfExplorerReadout();
        return;
    }
    // The row's reading is coloured mark-up; the disconnect text was plain.
    if (m_emf390OverviewStatus) m_emf390OverviewStatus->setTextFormat(Qt::AutoText);
    requestDevicePageRefresh(*this);
}

void TovrinMainWindow::onDialogDisconnected(const QString& device, const QString& reason) {
    m_instrumentHealth.forget(device);
    if (device == QLatin1String(kRfExplorerAnalyser)) {
        refreshRfExplorerReadout();
        showDialogDisconnect(m_rfExplorerPageStatus, m_rfExplorerOverviewStatus, reason);
        onAnalyserLost(device);
        return;
    }
    updateEMF390Status();
    showDialogDisconnect(m_emf390StatusLabel, m_emf390OverviewStatus, reason);
    if (auto* hud = qobject_cast<EMF390HUDWidget*>(featurePage(QStringLiteral("EMF390HUD")))) hud->showConnectionState();
}

// ---------------------------------------------------------------- start-up

uint32_t TovrinMainWindow::storedBaudRate(const QString& featureId, uint32_t fallback) {
    const FeatureSettings stored(featureId, featureId);
    if (!stored.isStored(QStringLiteral("baudRate"))) return fallback;
    bool ok = false;
    const int baud = stored.value(QStringLiteral("baudRate")).toInt(&ok);
    const QList<SettingSpec> rows = featureId == QLatin1String("RFExplorerDevice")
                                        ? rfExplorerConfigSpecs(PortChoices{})
                                        : emf390ConfigSpecs(PortChoices{});
    for (const SettingSpec& row : rows)
        if (row.key == QLatin1String("baudRate") && ok && row.choiceValues.contains(QVariant(baud)))
            return static_cast<uint32_t>(baud);
    return fallback;
}

void TovrinMainWindow::applyStoredTinySASettings() {
    if (!m_tinySADevice || !m_tinySADevice->isConnected()) return;
    const FeatureSettings stored(QStringLiteral("TinySA"), QStringLiteral("TinySA"));
    const TinySAInForce now = tinySADriverState(*m_tinySADevice);
    // The form's limits hold for stored values too. The RBW is the driver's
    // to check: the form lists a few steps, the analyser takes any in its range.
    const QList<SettingSpec> rows = tinySAConfigSpecs(tinySAFormLimits(*m_tinySADevice), now);
    QStringList usable;
    for (const QString& key : tinySAKeysInForce())
        if (key == QLatin1String("rbwKhz") ? stored.isStored(key)
                                           : usableStoredValue(*this, QStringLiteral("TinySA"), stored, rows, key))
            usable << key;
    TinySAInForce wanted = tinySARequest(stored, now, [&](const QString& key) { return usable.contains(key); });
    if (isInvertedRange(wanted.sweep.startMhz, wanted.sweep.stopMhz)) {
        appendLog(rangeRefusal(QStringLiteral("TinySA"), wanted.sweep.startMhz, wanted.sweep.stopMhz));
        wanted.sweep.startMhz = now.sweep.startMhz;
        wanted.sweep.stopMhz = now.sweep.stopMhz;
    }
    QStringList lines;
    pushTinySASettings(lines, *m_tinySADevice, wanted, now, QString());
    for (const QString& line : lines) appendLog(line);
}

void TovrinMainWindow::shareStoredEMF390Interval() {
    const FeatureSettings stored(QStringLiteral("EMF390Device"), QStringLiteral("EMF-390 Device"));
    if (!stored.isStored(QStringLiteral("pollIntervalMs"))) return;
    if (usableStoredValue(*this, QStringLiteral("EMF-390"), stored, emf390ConfigSpecs(PortChoices{}),
                          QStringLiteral("pollIntervalMs")))
        shareMeterInterval(stored.value(QStringLiteral("pollIntervalMs")).toInt());
}

void TovrinMainWindow::applyStoredRFExplorerSettings() {
    RFExplorerDevice* analyser = m_rfExplorerDevice;
    if (!analyser) return;
    // Without a stored interval the dialog's default is in force.
    if (analyser->sweepIntervalMs() == 0) analyser->setSweepIntervalMs(kRfExplorerDefaultIntervalMs);
    const std::optional<RfExplorerInForce> now = rfExplorerInForce(analyser);
    if (!now) return;
    const FeatureSettings stored(QStringLiteral("RFExplorerDevice"), QStringLiteral("RF Explorer"));
    RfExplorerRequest wanted = rfExplorerRequest(stored, *now, true);
    if (stored.isStored(QStringLiteral("sweepIntervalMs")) &&
        !usableStoredValue(*this, QStringLiteral("RF Explorer"), stored, rfExplorerConfigSpecs(PortChoices{}),
                           QStringLiteral("sweepIntervalMs")))
        wanted.sweepIntervalMs = now->sweepIntervalMs;
    if (isInvertedRange(wanted.startMhz, wanted.stopMhz)) {
        appendLog(rangeRefusal(QStringLiteral("RF Explorer"), wanted.startMhz, wanted.stopMhz));
        wanted.startMhz = now->startMhz;
        wanted.stopMhz = now->stopMhz;
    }
    QStringList lines;
    pushRfExplorerSettings(lines, *analyser, wanted, *now);
    for (const QString& line : lines) appendLog(line);
}

}  // namespace QELTQuorvel
