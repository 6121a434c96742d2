// Main window: the construction sequence, theme, toolbar, profiles, status
// bar, IPC server, scanners, timers, debug console, run controls and
// teardown. The device bring-up and the sweep hand-off live in
// tovrin.main.devices.cpp, the menu bar in tovrin.main.menus.cpp.
#include "tovrin.main.window.h"
#include "quorvel.fixed.font.qt.h"

#include "quorvel.build.stamp.h"
#include "quorvel.ipc.bridge.h"
#include "quorvel.logging.engine.h"
#include "quorvel.system.metrics.h"
#include "quorvel.thread.feed.qt.h"
#include "quorvel.thread.post.qt.h"
#include "quorvel.window.placement.qt.h"
#include "tovrin.app.identity.h"
#include "tovrin.device.bluetooth.scanner.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.device.wifi.scanner.h"
#include "tovrin.frequency.generator.h"
#include "tovrin.investigation.profile.h"
#include "tovrin.main.diagnostics.h"
#include "tovrin.main.display.tabs.h"
#include "tovrin.main.feature.tabs.h"
#include "tovrin.main.ipc.h"
#include "tovrin.main.menus.h"
#include "tovrin.main.status.model.h"
#include "tovrin.settings.io.h"

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <chrono>
#include <optional>

namespace QELTQuorvel {

namespace {

constexpr int kComboMinWidthPx = 180;
constexpr int kSystemSamplingMs = 1000;

// Application-wide rules; the object names statusLabel, activeLabel,
// inactiveLabel, headerLabel and stopBtn select the named ones. A disabled
// button is dimmed, so a Configure... that cannot act does not look as if
// it could.
constexpr char kStyleSheet[] = R"CSS(
    QMainWindow { background-color: #12182a; }
    QDockWidget::title { background: #182038; padding: 6px; color: #00bcd4; font-weight: bold; }
    QTabWidget::pane { border: 1px solid #182038; }
    QTabBar::tab { background: #182038; color: #8c96aa; padding: 8px 16px; border: none; border-bottom: 2px solid transparent; }
    QTabBar::tab:selected { color: #00bcd4; border-bottom: 2px solid #00bcd4; }
    QTabBar::tab:hover { color: #dce1eb; }
    QTextEdit { background-color: #0a0e1a; color: #dce1eb; border: 1px solid #182038; )CSS" QUORVEL_FIXED_FONT_CSS R"CSS(font-size: 12px; }
    QStatusBar { background: #0a0e1a; color: #8c96aa; }
    QStatusBar::item { border: none; }
    QToolBar { background: #182038; border-bottom: 1px solid #0a0e1a; spacing: 8px; padding: 4px; }
    QComboBox { background: #182038; color: #dce1eb; border: 1px solid #00bcd4; padding: 4px 8px; border-radius: 3px; }
    QComboBox::drop-down { border: none; }
    QPushButton { background: #182038; color: #00bcd4; border: 1px solid #00bcd4; padding: 6px 16px; border-radius: 3px; font-weight: bold; }
    QPushButton:hover { background: #00bcd4; color: #0a0e1a; }
    QPushButton:pressed { background: #0097a7; }
    QPushButton:disabled { background: #12182a; color: #8c96aa; border-color: #2a3350; }
    QPushButton#stopBtn { color: #f44336; border-color: #f44336; }
    QPushButton#stopBtn:hover { background: #f44336; color: #0a0e1a; }
    QGroupBox { color: #00bcd4; border: 1px solid #182038; border-radius: 4px; margin-top: 8px; padding-top: 16px; font-weight: bold; }
    QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
    QLabel { color: #dce1eb; }
    QLabel#statusLabel { color: #8c96aa; font-size: 11px; }
    QLabel#activeLabel { color: #4caf50; font-weight: bold; }
    QLabel#inactiveLabel { color: #f44336; }
    QLabel#headerLabel { color: #00bcd4; font-size: 14px; font-weight: bold; }
    QProgressBar { background: #0a0e1a; border: 1px solid #182038; border-radius: 3px; text-align: center; color: #dce1eb; }
    QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #00bcd4, stop:1 #ffc107); border-radius: 2px; }
    QMenuBar { background: #0a0e1a; color: #dce1eb; }
    QMenuBar::item:selected { background: #182038; }
    QMenu { background: #182038; color: #dce1eb; border: 1px solid #0a0e1a; }
    QMenu::item:selected { background: #00bcd4; color: #0a0e1a; }
)CSS";

QLabel* statusLabel(const QString& text, QWidget* parent, bool named) {
    auto* label = new QLabel(text, parent);
    if (named) label->setObjectName(QStringLiteral("statusLabel"));
    return label;
}

// A read-out of fixed size, wide enough for `widest` in its font: a label
// whose size is fixed repaints alone when its text changes.
void fixReadoutSize(QLabel* label, const QString& widest) {
    label->ensurePolished();
    label->setFixedSize(label->fontMetrics().horizontalAdvance(widest) + 2, label->sizeHint().height());
}

QString onOff(bool on) { return on ? QStringLiteral("ON") : QStringLiteral("OFF"); }

}  // namespace

ConsoleLineClass classifyConsoleLine(const QString& own) {
    if (own.contains(QLatin1String("[ERROR]")) || own.contains(QLatin1String("[FATAL]")))
        return ConsoleLineClass::Error;
    if (own.contains(QLatin1String("[WARN]"))) return ConsoleLineClass::Warning;
    if (own.contains(QLatin1String("[ALERT]"))) return ConsoleLineClass::Alert;
    return ConsoleLineClass::Plain;
}

QString formatConsoleLine(const ConsoleLine& line, const QString& timeText) {
    const QString escaped = line.shown().toHtmlEscaped();
    switch (classifyConsoleLine(line.own())) {
    case ConsoleLineClass::Error:
        return QStringLiteral("<span style='color:#f44336;'>[%1] %2</span>").arg(timeText, escaped);
    case ConsoleLineClass::Warning:
        return QStringLiteral("<span style='color:#ffc107;'>[%1] %2</span>").arg(timeText, escaped);
    case ConsoleLineClass::Alert:
        return QStringLiteral("<span style='color:#ff9800;font-weight:bold;'>[%1] %2</span>").arg(timeText, escaped);
    case ConsoleLineClass::Plain:
        break;
    }
    return QStringLiteral("<span style='color:#8c96aa;'>[%1]</span> <span style='color:#dce1eb;'>%2</span>")
        .arg(timeText, escaped);
}

MainWindowEnvironment MainWindowEnvironment::fromProcessEnvironment() {
    MainWindowEnvironment env;
    const QString socket = qEnvironmentVariable("QELT_IPC_SOCKET");
    if (!socket.isEmpty()) env.ipcSocketPath = socket.toStdString();
    const QString shm = qEnvironmentVariable("QELT_IPC_SHM");
    if (!shm.isEmpty()) env.ipcShmName = shm.toStdString();
    return env;
}

TovrinMainWindow::TovrinMainWindow(QWidget* /*parent*/, BootMessageCallback bootMessage)
    : TovrinMainWindow(MainWindowEnvironment::fromProcessEnvironment(), std::move(bootMessage)) {}

TovrinMainWindow::TovrinMainWindow(MainWindowEnvironment environment, BootMessageCallback bootMessage)
    : QMainWindow(nullptr),
      m_environment(std::move(environment)),
      m_logCallback(std::move(bootMessage)),
      m_consoleCopy(ConsoleCopyFile::fromEnvironment()) {
    applyTheme();
    createMenus();
    createToolbar();
    createInvestigationProfiles();
    createCentralWidget();
    createDockWidgets();
    createStatusBar();
    initIPCBridge();
    initScanners();
    bringUpDevices();
    watchSerialPortLoss();
    watchInstrumentHealth();
    showBroughtUpDevicesOnPages();
    setWindowTitle(QStringLiteral("%1 v%2").arg(QLatin1String(AppIdentity::kProductTitle),
                                                  QLatin1String(AppIdentity::kVersion)));
    placeWindow();
    startTimers();
    SystemMetrics::instance().startSampling(kSystemSamplingMs);
    writeClosingLines();
    installTemperatureFanOut();
    QUORVEL_LOG(LogLevel::INFO, "ui", "Main window created and displayed");
}

TovrinMainWindow::~TovrinMainWindow() {
    stopLinks();
    delete m_profileManager;
    m_profileManager = nullptr;
    // Idempotent: the entry point normally stopped sampling already.
    SystemMetrics::instance().stopSampling();
    QUORVEL_LOG(LogLevel::INFO, "ui", "Main window destroyed");
    m_logCallback = nullptr;
    // The feature pages use the dongle until they go, and the dongle is
    // released on destroyed(), which QWidget emits before it deletes its
    // children: the child widgets go here, while the dongle still exists.
    std::vector<QPointer<QWidget>> children;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) children.emplace_back(child);
    for (const QPointer<QWidget>& child : children) delete child.data();
}

void TovrinMainWindow::stopLinks() {
    // The peer first: a flooding companion stops taking a processor from the
    // rest of the shutdown, and its alerts waiting for the window are let go
    // unshown. Detached before the bridge goes: a forwarder call already
    // under way finishes its send, and a later one sends nothing.
    if (m_peerLink) m_peerLink->detach();
    if (m_alertForwarderId) AlertSystem::instance().removeCallback(m_alertForwarderId);
    m_alertForwarderId = 0;
    if (m_ipcBridge) {
        m_ipcBridge->stop();
        delete m_ipcBridge;
        m_ipcBridge = nullptr;
        QUORVEL_LOG(LogLevel::INFO, "ipc", "IPC bridge shut down");
    }
    // Whatever the companion's last second held back, said while the log
    // still writes.
    if (m_peerLog) m_peerLog->sumUpAll();
    // Nothing renders into a closing window; a WAV output gets its header.
    if (m_frequencyGenerator) m_frequencyGenerator->shutdown();
    if (m_wifiScanner) m_wifiScanner->stopScanning();
    if (m_bluetoothScanner) m_bluetoothScanner->stopScanning();
    stopDevices();
}

void TovrinMainWindow::appendLog(const QString& message) { appendConsoleLine(message); }

void TovrinMainWindow::appendLog(const QString& own, const QString& outside) {
    appendConsoleLine({own, outside});
}

void TovrinMainWindow::appendConsoleLine(const ConsoleLine& line) {
    if (m_logCallback) m_logCallback(line.shown());
    if (m_consoleCopy) m_consoleCopy->write(line.shown());
    if (!m_consoleView) return;
    appendBoundedLine(m_consoleView,
                      formatConsoleLine(line, QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))));
    QTextCursor cursor = m_consoleView->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_consoleView->setTextCursor(cursor);
}

void TovrinMainWindow::applyTheme() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x12, 0x18, 0x2a));
    palette.setColor(QPalette::WindowText, QColor(0xdc, 0xe1, 0xeb));
    palette.setColor(QPalette::Base, QColor(0x0a, 0x0e, 0x1a));
    palette.setColor(QPalette::AlternateBase, QColor(0x18, 0x20, 0x38));
    palette.setColor(QPalette::ToolTipBase, QColor(0x18, 0x20, 0x38));
    palette.setColor(QPalette::ToolTipText, QColor(0xdc, 0xe1, 0xeb));
    palette.setColor(QPalette::Text, QColor(0xdc, 0xe1, 0xeb));
    palette.setColor(QPalette::Button, QColor(0x18, 0x20, 0x38));
    palette.setColor(QPalette::ButtonText, QColor(0xdc, 0xe1, 0xeb));
    palette.setColor(QPalette::BrightText, QColor(0xff, 0xc1, 0x07));
    palette.setColor(QPalette::Link, QColor(0x00, 0xbc, 0xd4));
    palette.setColor(QPalette::Highlight, QColor(0x00, 0xbc, 0xd4));
    palette.setColor(QPalette::HighlightedText, QColor(0x0a, 0x0e, 0x1a));
    // Entry hints in the theme's dim text: Qt's default, black at half
    // strength, vanishes on the dark base.
    palette.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x96, 0xaa));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8c, 0x96, 0xaa));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8c, 0x96, 0xaa));
    QApplication::setPalette(palette);
    qApp->setStyleSheet(QString::fromLatin1(kStyleSheet));
}

void TovrinMainWindow::createToolbar() {
    QToolBar* toolbar = addToolBar(QStringLiteral("Main"));
    toolbar->setObjectName(QStringLiteral("mainToolBar"));
    toolbar->setMovable(false);
    toolbar->addWidget(statusLabel(QStringLiteral(" Trovning Profile: "), toolbar, true));
    m_trovningProfileCombo = new QComboBox(toolbar);
    m_trovningProfileCombo->addItems({QStringLiteral("Ranch Mode"), QStringLiteral("Ground Radar"),
                                      QStringLiteral("Full Spectrum Sweep"), QStringLiteral("Anomaly Watch"),
                                      QStringLiteral("Rogue Device Hunt")});
    m_trovningProfileCombo->setMinimumWidth(kComboMinWidthPx);
    toolbar->addWidget(m_trovningProfileCombo);
    toolbar->addSeparator();
    auto* start = new QPushButton(QStringLiteral("Start Trovning"), toolbar);
    auto* stop = new QPushButton(QStringLiteral("Stop"), toolbar);
    stop->setObjectName(QStringLiteral("stopBtn"));
    toolbar->addWidget(start);
    toolbar->addWidget(stop);
    toolbar->addSeparator();
    m_recordButton = new QPushButton(QStringLiteral("Record"), toolbar);
    m_recordButton->setObjectName(QStringLiteral("recordBtn"));
    toolbar->addWidget(m_recordButton);
    connect(start, &QPushButton::clicked, this, &TovrinMainWindow::onStartTrovning);
    connect(stop, &QPushButton::clicked, this, &TovrinMainWindow::onStopTrovning);
    connect(m_recordButton, &QPushButton::clicked, this, &TovrinMainWindow::onToggleRecording);
    toolbar->addSeparator();
    toolbar->addWidget(statusLabel(QStringLiteral(" Investigation: "), toolbar, true));
}

void TovrinMainWindow::createInvestigationProfiles() {
    m_profileManager = new InvestigationProfileManager();
    QToolBar* toolbar = findChild<QToolBar*>(QStringLiteral("mainToolBar"));
    m_investigationCombo = new QComboBox(toolbar);
    for (const std::string& name : m_profileManager->profileNames())
        m_investigationCombo->addItem(QString::fromStdString(name));
    m_investigationCombo->setMinimumWidth(kComboMinWidthPx);
    if (toolbar) toolbar->addWidget(m_investigationCombo);
    // Connected only now: filling the combo made its first entry current
    // without applying it.
    connect(m_investigationCombo, &QComboBox::currentIndexChanged, this,
            &TovrinMainWindow::onInvestigationProfileChanged);
}

void TovrinMainWindow::createStatusBar() {
    QStatusBar* bar = statusBar();
    auto add = [bar](const QString& text, bool named) {
        QLabel* label = statusLabel(text, bar, named);
        bar->addWidget(label);
        return label;
    };
    m_profileLabel = add(QStringLiteral("Profile: Ranch Mode"), true);
    add(QStringLiteral(" | "), false);
    m_cpuLabel = add(QStringLiteral("CPU: ---%"), true);
    // The load read-out keeps room for its widest value, so a busy machine's
    // "CPU: 100.0%" is never cut while the bar catches up with the new text.
    // Its size is fixed, so that the new text of every second repaints the
    // read-out alone: a label that may change size lays out the whole bar
    // and the window around it again.
    fixReadoutSize(m_cpuLabel, cpuLoadText(100.0));
    add(QStringLiteral(" | "), false);
    m_memLabel = add(QStringLiteral("Mem: ---MB"), true);
    // Likewise the memory read-out, up to a six-figure count of MB.
    fixReadoutSize(m_memLabel, memoryUsedText(999999ull << 20));
    add(QStringLiteral(" | "), false);
    m_fpsLabel = add(QStringLiteral("FPS: ---"), true);
    bar->addPermanentWidget(
        new QLabel(QStringLiteral("%1 ").arg(QLatin1String(AppIdentity::kOrganisationDomain)), bar));
}

void TovrinMainWindow::initIPCBridge() {
    m_ipcBridge = new IPCBridge(IPCMode::Server, "QuorvelTovrinRavlix");
    if (!m_ipcBridge->start(m_environment.ipcSocketPath)) {
        QUORVEL_LOG(LogLevel::ERROR, "ipc", "Failed to start IPC bridge on Unix socket");
        appendLog(QStringLiteral("[IPC] ERROR - IPC bridge failed to start"));
        delete m_ipcBridge;
        m_ipcBridge = nullptr;
        return;
    }
    if (!m_ipcBridge->initSharedMemory(m_environment.ipcShmName, MainWindowEnvironment::kShmBytes)) {
        QUORVEL_LOG(LogLevel::WARN, "ipc", "Shared memory init failed -- socket-only mode");
        appendLog(QStringLiteral("[IPC] WARN - Shared memory unavailable, falling back to socket-only"));
    }
    // The handler dies with the bridge, which the destructor stops first, so
    // the window and its feed outlive every call of it. The receive thread
    // cuts and reads each alert; the window takes them in batches.
    m_sensorAlertFeed = std::make_unique<PacedFeed<ShownSensorAlert>>(
        this, kMaxPendingSensorAlerts, kMaxPendingSensorAlertBytes,
        [](const ShownSensorAlert& alert) { return shownSize(alert); },
        std::chrono::milliseconds(kSensorAlertUpdateMs),
        [this](PacedFeed<ShownSensorAlert>::Taken&& taken) { showSensorAlerts(taken.items, taken.dropped); });
    m_peerLog = makeCompanionMessageLog();
    m_ipcBridge->setMessageCallback(makeIpcMessageHandler(
        m_ipcBridge, [this](ShownSensorAlert alert) { m_sensorAlertFeed->push(std::move(alert)); }, {}, m_peerLog));
    m_peerLink = std::make_shared<IpcPeerLink>(m_ipcBridge);
    m_alertForwarderId = AlertSystem::instance().addCallback(makeAlertForwarder(m_peerLink));
    appendLog(QStringLiteral("[IPC] IPC bridge started in Server mode -- awaiting QuorvelTovrinRavlix"));
    QUORVEL_LOG(LogLevel::INFO, "ipc", "IPC bridge initialized in Server mode");
}

void TovrinMainWindow::showSensorAlerts(const std::vector<ShownSensorAlert>& alerts, uint64_t dropped) {
    // One edit of each view for the lot: the views are laid out once per
    // batch, not once per line.
    const BoundedViewBatch consoleBatch(m_consoleView), alertsBatch(m_alertsView);
    if (dropped > 0)
        appendLog(QStringLiteral("[IPC] %1 sensor alerts from QuorvelTovrinRavlix not shown (too many at once)")
                      .arg(dropped));
    for (const ShownSensorAlert& alert : alerts) {
        const QString payload = QString::fromStdString(alert.payload);
        appendLog(QStringLiteral("[IPC] SensorAlert from QuorvelTovrinRavlix: "), payload);
        // The receive thread logged an alert that has no temperature.
        if (m_temperatureCallback && alert.reading.kind == SensorAlertKind::Temperature)
            m_temperatureCallback(alert.reading.celsius);
        if (m_alertsView)
            appendBoundedLine(m_alertsView, QStringLiteral("<span style='color:#e040fb;font-weight:bold;'>[RAVLIX] ") +
                                                visibleText(payload).toHtmlEscaped() + QStringLiteral("</span>"));
    }
}

void TovrinMainWindow::initScanners() {
    m_wifiScanner = new WiFiScanner(this, m_environment.wifiBackend);
    connect(m_wifiScanner, &WiFiScanner::networksUpdated, this, &TovrinMainWindow::onWiFiNetworksUpdated);
    connect(m_wifiScanner, &WiFiScanner::scanFailed, this, &TovrinMainWindow::onWiFiScanFailed);
    const QString wifiReady = QStringLiteral("[WIFI] WiFi scanner initialized - scanning 2.4/5/6 GHz bands");
    connect(m_wifiScanner, &WiFiScanner::ready, this, [this, wifiReady] { appendLog(wifiReady); });
    connect(m_wifiScanner, &WiFiScanner::startFailed, this, &TovrinMainWindow::onWiFiStartFailed);
    // NetworkManager is asked on a worker thread: an nmcli that hangs leaves
    // the row at "Starting..." instead of holding up the window.
    m_wifiScanner->start(kWiFiScanIntervalMs);
    showWiFiRows();

    m_bluetoothScanner = new BluetoothScanner(
        this, m_environment.bluetoothBackend ? m_environment.bluetoothBackend() : nullptr);
    if (m_bluetoothScanner->initialize()) {
        connect(m_bluetoothScanner, &BluetoothScanner::devicesUpdated, this,
                &TovrinMainWindow::onBluetoothDevicesUpdated);
        connect(m_bluetoothScanner, &BluetoothScanner::scanFailed, this, &TovrinMainWindow::onBluetoothScanFailed);
        m_bluetoothScanner->startScanning(kBluetoothScanIntervalMs);
        appendLog(QStringLiteral("[BLUETOOTH] Bluetooth scanner initialized - BLE + Classic"));
    } else {
        appendLog(QStringLiteral("[WARN] Bluetooth scanner failed to initialize"));
    }
}

void TovrinMainWindow::placeWindow() {
    FirstWindowPlacement::apply(this, {kWidthPx, kHeightPx}, {kSmallestWidthPx, kSmallestHeightPx});
}

void TovrinMainWindow::startTimers() {
    m_metricsTimer = new QTimer(this);
    connect(m_metricsTimer, &QTimer::timeout, this, &TovrinMainWindow::updateMetrics);
    // A flood of messages or connections from the companion that stopped is
    // summed up in the log although nothing follows it.
    connect(m_metricsTimer, &QTimer::timeout, this, [this] {
        if (m_peerLog) m_peerLog->sumUp();
        if (m_ipcBridge) m_ipcBridge->sumUpLog();
    });
    m_metricsTimer->start(kMetricsIntervalMs);
    m_deviceStatusTimer = new QTimer(this);
    connect(m_deviceStatusTimer, &QTimer::timeout, this, &TovrinMainWindow::updateDeviceStatus);
    m_deviceStatusTimer->start(kDeviceStatusIntervalMs);
}

void TovrinMainWindow::writeClosingLines() {
    appendLog(QStringLiteral("[SYSTEM] QELT-QuorvelTovrin Tactical Trovner initialized"));
    appendLog(QStringLiteral("[SYSTEM] Build: %1 (%2)")
                  .arg(QLatin1String(BuildStamp::buildTime()), QLatin1String(BuildStamp::buildRevision())));
    appendLog(QStringLiteral("[SYSTEM] %1 - %2")
                  .arg(QLatin1String(AppIdentity::kMakerName), QLatin1String(AppIdentity::kMakerWebAddress)));
    appendLog(QStringLiteral("[SYSTEM] Waiting for device connections..."));
}

void TovrinMainWindow::onInvestigationProfileChanged(int index) {
    if (!m_investigationCombo || !m_profileManager) return;
    const QString name = m_investigationCombo->itemText(index);
    const auto profile = m_profileManager->findProfile(name.toStdString());
    if (!profile) {
        appendLog(QStringLiteral("[WARN] Investigation Profile not found: ") + name);
        return;
    }
    m_profileManager->setActiveProfile(profile->name);
    appendLog(QStringLiteral("[PROFILE] Applying Investigation Profile: ") + name);

    if (m_tabWidget) {
        const FeatureTabSpec* hud = findFeatureTab(QStringLiteral("EMF390HUD"));
        const std::pair<const char*, bool> shows[] = {
            {DisplayTabTitle::kWaterfall, profile->showWaterfall},
            {DisplayTabTitle::kSpectrum2D, profile->show2DSpectrum},
            {DisplayTabTitle::kSurface3D, profile->show3DSurface},
            {DisplayTabTitle::kLiveTrace, profile->showLiveTrace},
            {hud ? hud->tabText : nullptr, profile->showEMFHUD},
            {DisplayTabTitle::kAudioMonitor, profile->showAudioMonitor},
        };
        for (const auto& [title, visible] : shows) {
            if (!title) continue;
            if (const int at = tabIndexTitled(*m_tabWidget, QString::fromUtf8(title)); at >= 0)
                m_tabWidget->setTabVisible(at, visible);
        }
        for (int i = 0; i < m_tabWidget->count(); ++i) {
            if (!m_tabWidget->isTabVisible(i)) continue;
            m_tabWidget->setCurrentIndex(i);
            break;
        }
    }

    if (profile->enableTinySA && m_tinySADevice && m_tinySADevice->isConnected()) {
        const QString range = QStringLiteral("%1 - %2 MHz")
                                  .arg(profile->sweepStartMHz, 0, 'f', 1)
                                  .arg(profile->sweepStopMHz, 0, 'f', 1);
        if (m_tinySADevice->setSweepRange(profile->sweepStartMHz * 1e6, profile->sweepStopMHz * 1e6))
            appendLog(QStringLiteral("[TINYRSA] Sweep range set: ") + range);
        else
            appendLog(QStringLiteral("[WARN] TinySA refused sweep range: ") + range);
    }

    if (m_profileLabel) m_profileLabel->setText(QStringLiteral("Investigation: ") + name);
    appendLog(QStringLiteral("[PROFILE] %1 - Devices: TinySA=%2 EMF=%3 WiFi=%4 BT=%5 Audio=%6")
                  .arg(name, onOff(profile->enableTinySA), onOff(profile->enableEMF), onOff(profile->enableWiFi),
                       onOff(profile->enableBT), onOff(profile->enableAudio)));
    appendLog(QStringLiteral("[PROFILE] EMF Thresholds: warn=%1 mG  crit=%2 mG  emerg=%3 mG")
                  .arg(profile->emfWarnMg, 0, 'f', 1)
                  .arg(profile->emfCritMg, 0, 'f', 1)
                  .arg(profile->emfEmergMg, 0, 'f', 1));
}

void TovrinMainWindow::onStartTrovning() {
    int sources = 0;
    if (m_tinySADevice && m_tinySADevice->isConnected()) {
        if (!m_tinySADevice->isSweeping()) m_tinySADevice->startContinuousSweep();
        ++sources;
    }
    if (m_rfExplorerDevice && m_rfExplorerDevice->isConnected()) {
        // The stream's start waits for the analyser: on the instrument worker,
        // in turn with a dialog's reconnect.
        m_instrumentWorker->post([analyser = m_rfExplorerDevice] {
            if (!analyser->isConnected()) return;
            analyser->sendCommand("CD");
            if (!analyser->isSweeping()) analyser->startContinuousSweep();
        });
        ++sources;
    }
    if (sources == 0)
        appendLog(QStringLiteral("[TROV] Start Trovning \u2014 no SDR sweep device connected (WiFi/Bluetooth scanning remains active)"));
    else
        appendLog(QStringLiteral("[TROV] Start Trovning \u2014 %1 SDR sweep source(s) active").arg(sources));
}

void TovrinMainWindow::onStopTrovning() {
    bool handled = false;
    if (m_tinySADevice && m_tinySADevice->isConnected()) {
        m_tinySADevice->stopContinuousSweep();
        handled = true;
    }
    if (m_rfExplorerDevice && m_rfExplorerDevice->isConnected()) {
        // Hold only: the stream reader stays, so Start resumes it with "CD".
        m_instrumentWorker->post([analyser = m_rfExplorerDevice] {
            if (analyser->isConnected()) analyser->sendCommand("CH");
        });
        handled = true;
    }
    appendLog(handled ? QStringLiteral("[TROV] Stop Trovning \u2014 SDR sweeping paused (WiFi/Bluetooth still active)")
                      : QStringLiteral("[TROV] Stop Trovning \u2014 no SDR sweep device connected"));
}

void TovrinMainWindow::onToggleRecording() {
    // Only a flag for now: nothing writes sweeps or alerts on its account,
    // so the armed line promises nothing more.
    m_recording = !m_recording;
    if (m_recordButton) m_recordButton->setText(m_recording ? QStringLiteral("\u25CF Recording") : QStringLiteral("Record"));
    appendLog(m_recording ? QStringLiteral("[REC] Recording armed") : QStringLiteral("[REC] Recording stopped"));
}

}  // namespace QELTQuorvel
