// Main window: the live readouts. The 1 s metrics tick (CPU and memory in
// the status bar), the 2 s device tick (scanner status, overview dots, and
// the pages of a device that came or went), the Wi-Fi and Bluetooth top
// lists after each scan and their "Unavailable" look after a failed one,
// and the tinySA and EMF-390 pages refreshed from their drivers. GUI thread
// only; the texts come from tovrin.main.status.model.
#include "tovrin.main.window.h"
#include "quorvel.fixed.font.qt.h"

#include "quorvel.system.metrics.h"
#include "tovrin.device.bluetooth.scanner.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.open.failure.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.device.wifi.scanner.h"
#include "tovrin.main.status.model.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace QELTQuorvel {

// What a scanner page and its overview row show of the scanner.
struct TovrinMainWindow::ScannerRows {
    QLabel* status;     // page "Status:"
    QLabel* overview;   // overview row status
    QLabel* dot;        // overview row dot
    QLabel* count;      // page "Networks:" / "Devices:"
    QLabel* monitor;    // page "Rogue:" / "Tracker:"
    QVBoxLayout* list;  // page top list
};

namespace {

using ScannerRows = TovrinMainWindow::ScannerRows;

// The dot the bring-up gives the RF Explorer and the RTL-SDR when they start.
constexpr char kBroughtUpDotStyle[] = "color: #4caf50; font-size: 16px;";

void setText(QLabel* label, const QString& text) {
    if (label) label->setText(text);
}

// Text that came from a device or from the air: shown as typed, never as
// mark-up (a name such as "<img src=x>" must not load or draw anything).
void setPlainText(QLabel* label, const QString& text) {
    if (!label) return;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

// The text, and the window style-sheet rule its object name selects; the
// style re-reads the rule only when the name changes.
void setLook(QLabel* label, const QString& text, const char* objectName) {
    if (!label) return;
    label->setText(text);
    if (label->objectName() == QLatin1String(objectName)) return;
    label->setObjectName(QLatin1String(objectName));
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// The page's combined values when no reading is current: "--", the EMF in
// the grey of the axes beside it rather than the colour of the last
// reading's severity.
void showNoEmfValues(QLabel* emf, QLabel* ef) {
    if (emf) {
        emf->setText(QStringLiteral("-- mG"));
        emf->setStyleSheet(QStringLiteral(QUORVEL_FIXED_FONT_CSS "font-size: 18px; font-weight: bold; color: #8c96aa;"));
    }
    setText(ef, QStringLiteral("-- V/m"));
}

void setDot(QLabel* dot, const char* style) {
    if (dot && dot->styleSheet() != QLatin1String(style)) dot->setStyleSheet(QLatin1String(style));
}

// "Rogue:" / "Tracker:": watching only while the scanner works.
void showMonitor(QLabel* label, bool watching) {
    if (!label) return;
    label->setText(watching ? QStringLiteral("Monitoring") : QStringLiteral("Paused"));
    const QLatin1String style(watching ? kMonitorStyle : kMonitorPausedStyle);
    if (label->styleSheet() != style) label->setStyleSheet(style);
}

// Replaces every line of a top list: the old labels go at once.
void showTopLines(QVBoxLayout* layout, const std::vector<ScanListLine>& lines) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ScanListLine& line : lines) {
        auto* label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setText(line.text);
        label->setStyleSheet(line.styleSheet);
        label->setWordWrap(true);  // a long name wraps rather than widening the dock
        layout->addWidget(label);
    }
}

// The running texts while the scanner works.
void showScannerActive(const ScannerRows& rows, const QString& overviewText) {
    setLook(rows.status, QStringLiteral("Active"), "activeLabel");
    if (rows.status) rows.status->setToolTip(QString());
    setText(rows.overview, overviewText);
    setDot(rows.dot, kOverviewDotOnStyle);
    showMonitor(rows.monitor, true);
}

// "Unavailable" in red with a grey dot and the reason while it cannot scan;
// the list of an earlier scan is taken down, not shown as current.
void showScannerUnavailable(const ScannerRows& rows, const QString& reason) {
    setLook(rows.status, QStringLiteral("Unavailable"), "inactiveLabel");
    if (rows.status) rows.status->setToolTip(reason);
    setPlainText(rows.overview, scannerUnavailableText(reason));
    setDot(rows.dot, kOverviewDotOffStyle);
    showMonitor(rows.monitor, false);
    if (rows.count && rows.count->text() != QLatin1String("--")) {
        rows.count->setText(QStringLiteral("--"));
        showTopLines(rows.list, wifiTopLines({}));  // fillers only
    }
}

// "Starting..." with a grey dot until the platform first answered: the
// scanner neither works nor is known to be unavailable.
void showScannerStarting(const ScannerRows& rows) {
    setLook(rows.status, QStringLiteral("Starting..."), "inactiveLabel");
    if (rows.status) rows.status->setToolTip(QString());
    setPlainText(rows.overview, QStringLiteral("Starting..."));
    setDot(rows.dot, kOverviewDotOffStyle);
    showMonitor(rows.monitor, false);
}

}  // namespace

void TovrinMainWindow::updateMetrics() {
    const SystemMetricsSnapshot snapshot = SystemMetrics::instance().getLatest();
    // The read-outs' sizes are fixed (see createStatusBar); a text wider
    // than that widens its read-out once.
    for (auto [label, text] : {std::pair{m_cpuLabel, cpuLoadText(snapshot.cpu_usage_percent)},
                               std::pair{m_memLabel, memoryUsedText(snapshot.memory_used_bytes)}}) {
        if (!label) continue;
        label->setText(text);
        if (label->sizeHint().width() > label->width()) label->setFixedWidth(label->sizeHint().width());
    }
}

void TovrinMainWindow::showWiFiRows() {
    if (m_wifiScanner && m_wifiScanner->isActive())
        showScannerActive(wifiRows(), m_wifiOverviewText);
    else if (m_wifiScanner && m_wifiScanner->isStarting())
        showScannerStarting(wifiRows());
    else
        showScannerUnavailable(wifiRows(), m_wifiScanner ? m_wifiScanner->unavailableReason() : QString());
}

void TovrinMainWindow::updateDeviceStatus() {
    showWiFiRows();
    if (m_bluetoothScanner && m_bluetoothScanner->isActive())
        showScannerActive(bluetoothRows(), m_bluetoothOverviewText);
    else
        showScannerUnavailable(bluetoothRows(),
                               m_bluetoothScanner ? m_bluetoothScanner->unavailableReason() : QString());
    if (m_wifiInterfaceLabel && m_wifiScanner) {
        const QString name = QString::fromStdString(m_wifiScanner->getInterfaceName());
        if (!name.isEmpty()) setPlainText(m_wifiInterfaceLabel, name);
    }
    const bool tinySAConnected = m_tinySADevice && m_tinySADevice->isConnected();
    const bool emf390Connected = m_emf390Device && m_emf390Device->isConnected();
    // Green only while the instrument's data comes in.
    const bool tinySALive = tinySAConnected && m_instrumentHealth.isLive(QLatin1String(kTinySAAnalyser));
    const bool emf390Live = emf390Connected && m_instrumentHealth.isLive(QStringLiteral("GQ-EMF-390"));
    setDot(m_tinySADot, tinySALive ? kOverviewDotOnStyle : kOverviewDotOffStyle);
    setDot(m_emf390Dot, emf390Live ? kOverviewDotOnStyle : kOverviewDotOffStyle);
    // A page written once would say "Connected" after its port is gone.
    if (tinySAConnected != m_tinySAShownConnected) updateTinySAStatus();
    if (emf390Connected != m_emf390ShownConnected) updateEMF390Status();
    refreshRfExplorerReadout();
    refreshRtlSdrReadout();
}

void TovrinMainWindow::showRfExplorerSweep() {
    // What the analyser reported last: the range and points its sweeps carry.
    if (!m_rfExplorerDevice || !m_rfExplorerDevice->isConnected()) return;
    const RFExplorerDevice::SweepSettings sweep = m_rfExplorerDevice->sweepSettings();
    setText(m_rfExplorerSweepLabel, tinySASweepText(sweep.startHz, sweep.stopHz, sweep.points));
}

void TovrinMainWindow::refreshRfExplorerReadout() {
    showRfExplorerSweep();
    // A dialog's reconnect says what it does until it ends.
    if (instrumentBusy(QLatin1String(kRfExplorerAnalyser))) return;
    const bool connected = m_rfExplorerDevice && m_rfExplorerDevice->isConnected();
    if (connected == m_rfExplorerShownConnected) return;
    m_rfExplorerShownConnected = connected;
    if (connected) {
        setDot(m_rfExplorerDot, kBroughtUpDotStyle);
        setText(m_rfExplorerOverviewStatus, rfExplorerOverviewText(m_rfExplorerDevice->getDeviceInfo()));
        setLook(m_rfExplorerPageStatus, QStringLiteral("Connected"), "activeLabel");
        if (!m_instrumentHealth.isLive(QLatin1String(kRfExplorerAnalyser)))
            showInstrumentHealth(QLatin1String(kRfExplorerAnalyser));
    } else {
        setDot(m_rfExplorerDot, kOverviewDotOffStyle);
        setText(m_rfExplorerOverviewStatus, QStringLiteral("Disconnected"));
        setLook(m_rfExplorerPageStatus, QStringLiteral("Searching..."), "inactiveLabel");
    }
}

void TovrinMainWindow::refreshRtlSdrReadout() {
    // Without a dongle at start-up the row and page keep "Searching...".
    if (!m_rtlSdrDevice) return;
    if (!m_rtlSdrDevice->isConnected()) {
        setDot(m_rtlSdrDot, kOverviewDotOffStyle);
        setText(m_rtlSdrOverviewStatus, QStringLiteral("Disconnected"));
        setLook(m_rtlSdrPageStatus, QStringLiteral("Searching..."), "inactiveLabel");
        return;
    }
    // The SDR tabs retune the dongle and start and stop its stream.
    // The status names the feature holding the dongle, where it listens now
    // (a scan's channel) and what it does.
    const QString text = rtlSdrStatusText(m_rtlSdrDevice->activity(), m_rtlSdrDevice->deviceInfo());
    setDot(m_rtlSdrDot, kBroughtUpDotStyle);
    setText(m_rtlSdrOverviewStatus, text);
    setLook(m_rtlSdrPageStatus, text, "activeLabel");
}

TovrinMainWindow::ScannerRows TovrinMainWindow::wifiRows() const {
    return {m_wifiStatusLabel, m_wifiOverviewStatus, m_wifiDot, m_wifiCountLabel, m_wifiRogueLabel, m_wifiTopLayout};
}

TovrinMainWindow::ScannerRows TovrinMainWindow::bluetoothRows() const {
    return {m_bluetoothStatusLabel, m_bluetoothOverviewStatus, m_bluetoothDot,
            m_bluetoothCountLabel,  m_bluetoothTrackerLabel,   m_bluetoothTopLayout};
}

void TovrinMainWindow::onWiFiNetworksUpdated(const std::vector<WiFiNetwork>& networks) {
    m_wifiFailureSaid = false;
    m_wifiOverviewText = QStringLiteral("Active | %1 networks").arg(networks.size());
    setText(m_wifiCountLabel, QStringLiteral("%1 found").arg(networks.size()));
    // A scanner that is not working keeps its row at "Unavailable".
    if (m_wifiScanner && m_wifiScanner->isActive())
        showScannerActive(wifiRows(), m_wifiOverviewText);
    showTopLines(m_wifiTopLayout, wifiTopLines(networks));
    appendLog(QStringLiteral("[WIFI] Scan complete: %1 networks").arg(networks.size()));
}

void TovrinMainWindow::onWiFiScanFailed(const QString& reason) {
    showScannerUnavailable(wifiRows(), reason);
    if (m_wifiFailureSaid) return;
    m_wifiFailureSaid = true;
    appendLog(QStringLiteral("[WARN] WiFi scan failed: "), reason);
}

void TovrinMainWindow::onWiFiStartFailed(const QString& reason) {
    showScannerUnavailable(wifiRows(), reason);
    m_wifiFailureSaid = true;
    appendLog(QStringLiteral("[WARN] WiFi scanner failed to initialize: "), reason);
}

void TovrinMainWindow::onBluetoothDevicesUpdated(const std::vector<BluetoothDevice>& devices) {
    m_bluetoothFailureSaid = false;
    m_bluetoothOverviewText = QStringLiteral("Active | %1 devices").arg(devices.size());
    setText(m_bluetoothCountLabel, QStringLiteral("%1 found").arg(devices.size()));
    if (m_bluetoothScanner && m_bluetoothScanner->isActive())
        showScannerActive(bluetoothRows(), m_bluetoothOverviewText);
    showTopLines(m_bluetoothTopLayout, bluetoothTopLines(devices));
    appendLog(QStringLiteral("[BLUETOOTH] Scan complete: %1 devices").arg(devices.size()));
}

void TovrinMainWindow::onBluetoothScanFailed(const QString& reason) {
    showScannerUnavailable(bluetoothRows(), reason);
    if (m_bluetoothFailureSaid) return;
    m_bluetoothFailureSaid = true;
    appendLog(QStringLiteral("[WARN] Bluetooth scan failed: "), reason);
}

void TovrinMainWindow::showDeviceFailure(QLabel* pageStatus, QLabel* overview, const OpenFailureAdvice& advice) {
    if (pageStatus) {
        pageStatus->setWordWrap(true);
        setPlainText(pageStatus, QString::fromStdString(openFailurePageText(advice)));
        setLook(pageStatus, pageStatus->text(), "inactiveLabel");
    }
    setPlainText(overview, QString::fromStdString(openFailureOverviewText(advice)));
}

void TovrinMainWindow::showDialogDisconnect(QLabel* pageStatus, QLabel* overview, const QString& reason) {
    if (pageStatus) {
        pageStatus->setWordWrap(true);
        setPlainText(pageStatus, QStringLiteral("Disconnected: ") + reason);
        setLook(pageStatus, pageStatus->text(), "inactiveLabel");
    }
    setPlainText(overview, QStringLiteral("Disconnected | ") + reason);
}

void TovrinMainWindow::showInstrumentHealth(const QString& device) {
    const bool tinySA = device == QLatin1String(kTinySAAnalyser);
    const bool rfExplorer = device == QLatin1String(kRfExplorerAnalyser);
    if (m_instrumentHealth.isLive(device)) {
        // The next sweep or reading brings the values back.
        if (tinySA) {
            updateTinySAStatus();
            setDot(m_tinySADot, kOverviewDotOnStyle);
        } else if (rfExplorer) {
            m_rfExplorerShownConnected = false;  // redrawn as connected now
            refreshRfExplorerReadout();
        } else {
            updateEMF390Status();
            setDot(m_emf390Dot, kOverviewDotOnStyle);
        }
        return;
    }
    const QString page = m_instrumentHealth.pageText(device);
    setLook(tinySA ? m_tinySAStatusLabel : rfExplorer ? m_rfExplorerPageStatus : m_emf390StatusLabel, page,
            "inactiveLabel");
    setText(tinySA ? m_tinySAOverviewStatus : rfExplorer ? m_rfExplorerOverviewStatus : m_emf390OverviewStatus,
            m_instrumentHealth.overviewText(device));
    setDot(tinySA ? m_tinySADot : rfExplorer ? m_rfExplorerDot : m_emf390Dot, kOverviewDotOffStyle);
    // The group's title no longer says "(Active)".
    if (tinySA && m_tinySAGroup)
        m_tinySAGroup->setTitle(m_instrumentHealth.groupTitle(device, QStringLiteral("TinySA4 Ultra"), true));
    if (!tinySA && !rfExplorer && m_emf390Group)
        m_emf390Group->setTitle(m_instrumentHealth.groupTitle(device, QStringLiteral("GQ-EMF-390"), true));
    // The last sweep's peak, or the meter's last reading, is no current one.
    if (tinySA) {
        setText(m_tinySAPeakFreqLabel, QStringLiteral("-- MHz"));
        setText(m_tinySAPeakPowerLabel, QStringLiteral("-- dBm"));
    } else if (!rfExplorer) {
        showNoEmfValues(m_emfValueLabel, m_efValueLabel);
        clearEMF390Axes();
        if (auto* hud = qobject_cast<EMF390HUDWidget*>(featurePage(QStringLiteral("EMF390HUD"))))
            hud->showDataProblem(page.toUpper());
    }
}

void TovrinMainWindow::clearEMF390Axes() {
    for (QLabel* axis : {m_emfXLabel, m_emfYLabel, m_emfZLabel, m_efXLabel, m_efYLabel, m_efZLabel, m_gyroXLabel,
                         m_gyroYLabel, m_gyroZLabel})
        if (axis) axis->setText(axis->text().section(QLatin1Char(':'), 0, 0) + QStringLiteral(": --"));
}

void TovrinMainWindow::updateTinySAStatus() {
    const bool connected = m_tinySADevice && m_tinySADevice->isConnected();
    m_tinySAShownConnected = connected;
    if (!connected) {
        // The title drops "(Active)" with the rest of the connected look.
        if (m_tinySAGroup)
            m_tinySAGroup->setTitle(m_instrumentHealth.groupTitle(QLatin1String(kTinySAAnalyser),
                                                                  QStringLiteral("TinySA4 Ultra"), false));
        setText(m_tinySADeviceLabel, QStringLiteral("No device connected"));
        setLook(m_tinySAStatusLabel, QStringLiteral("Searching..."), "inactiveLabel");
        for (QLabel* label : {m_tinySASerialLabel, m_tinySAFirmwareLabel, m_tinySARangeLabel, m_tinySASweepRangeLabel})
            setText(label, QStringLiteral("--"));
        if (m_tinySAConfigButton) m_tinySAConfigButton->setEnabled(false);
        setText(m_tinySAPeakFreqLabel, QStringLiteral("-- MHz"));
        setText(m_tinySAPeakPowerLabel, QStringLiteral("-- dBm"));
        setText(m_tinySAOverviewStatus, QStringLiteral("Disconnected"));
        return;
    }
    const DeviceInfo info = m_tinySADevice->getDeviceInfo();
    const QString range = tinySARangeText(info.minFreqHz, info.maxFreqHz);
    if (m_tinySADeviceLabel) m_tinySADeviceLabel->setTextFormat(Qt::PlainText);
    setLook(m_tinySADeviceLabel, QString::fromStdString(info.model), "headerLabel");
    setLook(m_tinySAStatusLabel, QStringLiteral("Connected"), "activeLabel");
    setPlainText(m_tinySASerialLabel, tinySASerialText(info.id, m_tinySAPortSerial));
    setPlainText(m_tinySAFirmwareLabel, tinySAFirmwareText(info.firmwareVersion));
    setText(m_tinySARangeLabel, range);
    setText(m_tinySASweepRangeLabel, tinySASweepText(m_tinySADevice->sweepStartHz(), m_tinySADevice->sweepStopHz(),
                                                     m_tinySADevice->sweepPoints()));
    if (m_tinySAConfigButton) m_tinySAConfigButton->setEnabled(true);
    if (m_tinySAGroup)
        m_tinySAGroup->setTitle(m_instrumentHealth.groupTitle(QLatin1String(kTinySAAnalyser),
                                                              QStringLiteral("TinySA4 Ultra"), true));
    setText(m_tinySAOverviewStatus, QStringLiteral("Connected | ") + range);
    // Connected but quiet: the page keeps saying so.
    if (!m_instrumentHealth.isLive(QLatin1String(kTinySAAnalyser))) showInstrumentHealth(QLatin1String(kTinySAAnalyser));
}

void TovrinMainWindow::updateEMF390Status() {
    if (instrumentBusy(QStringLiteral("GQ-EMF-390"))) return;  // as refreshRfExplorerReadout
    const bool connected = m_emf390Device && m_emf390Device->isConnected();
    m_emf390ShownConnected = connected;
    if (!connected) {
        // The statistics keep what the session measured; the values, axes
        // and gyroscope are no current ones and read "--". The title drops
        // "(Active)" with the rest of the connected look.
        if (m_emf390Group)
            m_emf390Group->setTitle(
                m_instrumentHealth.groupTitle(QStringLiteral("GQ-EMF-390"), QStringLiteral("GQ-EMF-390"), false));
        clearEMF390Axes();
        setText(m_emf390DeviceLabel, QStringLiteral("No device connected"));
        setLook(m_emf390StatusLabel, QStringLiteral("Searching..."), "inactiveLabel");
        for (QLabel* label : {m_emf390SerialLabel, m_emf390FirmwareLabel, m_emf390SensorsLabel})
            setText(label, QStringLiteral("--"));
        showNoEmfValues(m_emfValueLabel, m_efValueLabel);
        if (m_emf390ConfigButton) m_emf390ConfigButton->setEnabled(false);
        setText(m_emf390OverviewStatus, QStringLiteral("Disconnected"));
        return;
    }
    const EMF390DeviceInfo info = m_emf390Device->deviceInfo();
    if (m_emf390DeviceLabel) m_emf390DeviceLabel->setTextFormat(Qt::PlainText);
    setLook(m_emf390DeviceLabel, QString::fromStdString(info.model), "headerLabel");
    setLook(m_emf390StatusLabel,
            m_instrumentHealth.repliesLate(QStringLiteral("GQ-EMF-390")) ? QStringLiteral("Connected - replies come late")
                                                                         : QStringLiteral("Connected"),
            "activeLabel");
    setPlainText(m_emf390SerialLabel, QString::fromStdString(info.serial));
    setPlainText(m_emf390FirmwareLabel, QStringLiteral("v") + QString::fromStdString(info.firmware));
    setText(m_emf390SensorsLabel, emf390SensorsText(info.hasEMF, info.hasEF, info.hasGyro));
    if (m_emf390ConfigButton) m_emf390ConfigButton->setEnabled(true);
    if (m_emf390Group)
        m_emf390Group->setTitle(
            m_instrumentHealth.groupTitle(QStringLiteral("GQ-EMF-390"), QStringLiteral("GQ-EMF-390"), true));
    // The row keeps rich text for the coloured reading that follows.
    setText(m_emf390OverviewStatus, QStringLiteral("Connected | Polling sensors"));
    if (!m_instrumentHealth.isLive(QStringLiteral("GQ-EMF-390"))) showInstrumentHealth(QStringLiteral("GQ-EMF-390"));
}

}  // namespace QELTQuorvel
