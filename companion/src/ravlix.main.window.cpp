// The companion window: construction, console, alerts dock, status refresh
// and the reading slot that applies the anomaly rules.
#include "ravlix.main.window.h"
#include "quorvel.fixed.font.qt.h"

#include "quorvel.alert.system.h"
#include "quorvel.build.stamp.h"
#include "quorvel.ipc.bridge.h"
#include "quorvel.ipc.peer.log.h"
#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "quorvel.window.placement.qt.h"
#include "ravlix.anomaly.rules.h"
#include "ravlix.application.h"
#include "ravlix.ble.manager.h"
#include "ravlix.correlation.engine.h"
#include "ravlix.ipc.client.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDockWidget>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QStatusBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace QELTQuorvel {

namespace {

// Builds the companion's window and connects the sensors, anomaly rules, alert system, correlation
// engine and IPC client to it. A reading first updates its panel; if the rules call it an anomaly,
// it goes on to the console, the alert system, the main program and the engine, in that order.
// Other threads do not touch the widgets: their lines go through the console feed and their alerts
// are posted to the window's thread. The status timer drives connection polling and log summaries.
// On teardown the client must stop before the engine is destroyed, since it feeds the engine.
constexpr char kStyleSheet[] = R"CSS(
QMainWindow { background-color: #12182a; }
QDockWidget::title { background: #182038; padding: 6px; color: #00bcd4; font-weight: bold; }
QTextEdit { background-color: #0a0e1a; color: #dce1eb; border: 1px solid #182038; )CSS" QUORVEL_FIXED_FONT_CSS R"CSS(font-size: 12px; }
QStatusBar { background: #0a0e1a; color: #8c96aa; }
QStatusBar::item { border: none; }
QComboBox { background: #182038; color: #dce1eb; border: 1px solid #00bcd4; padding: 4px 8px; border-radius: 3px; }
QComboBox::drop-down { border: none; }
QPushButton { background: #182038; color: #00bcd4; border: 1px solid #00bcd4; padding: 6px 16px; border-radius: 3px; font-weight: bold; }
QPushButton:hover { background: #00bcd4; color: #0a0e1a; }
QPushButton:pressed { background: #0097a7; }
QGroupBox { color: #00bcd4; border: 1px solid #182038; border-radius: 4px; margin-top: 8px; padding-top: 16px; font-weight: bold; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
QLabel { color: #dce1eb; }
QLabel#statusLabel { color: #8c96aa; font-size: 11px; }
QLabel#normalStatus { color: #4caf50; font-weight: bold; font-size: 13px; }
QLabel#warningStatus { color: #ffc107; font-weight: bold; font-size: 13px; }
QLabel#criticalStatus { color: #f44336; font-weight: bold; font-size: 13px; }
QLabel#sensorValue { color: #00bcd4; font-size: 32pt; font-weight: bold; )CSS" QUORVEL_FIXED_FONT_CSS R"CSS(}
QLabel#sensorUnit { color: #8c96aa; font-size: 14px; }
QLabel#trendUp { color: #f44336; font-size: 18px; font-weight: bold; }
QLabel#trendDown { color: #2196f3; font-size: 18px; font-weight: bold; }
QLabel#trendStable { color: #4caf50; font-size: 18px; font-weight: bold; }
QLabel#headerLabel { color: #00bcd4; font-size: 14px; font-weight: bold; }
QMenuBar { background: #0a0e1a; color: #dce1eb; }
QMenuBar::item:selected { background: #182038; }
QMenu { background: #182038; color: #dce1eb; border: 1px solid #0a0e1a; }
QMenu::item:selected { background: #00bcd4; color: #0a0e1a; }
)CSS";

// Goes into the alerts view as ready markup, without formatAlertLine. It is an ordinary first
// block, so it is trimmed away once enough alerts have followed.
constexpr char kAlertsStandbyLine[] =
    "<span style='color:#ffc107;'>STANDBY</span> - Monitoring environmental sensors for paranormal anomalies...";

// All lines in one edit of the document: one layout pass and one trim to
// the block limit for the lot instead of one for each line.
void appendToView(QTextEdit* view, const QStringList& htmlLines) {
    if (!view || htmlLines.isEmpty()) return;
    // This cursor inserts nothing itself. It opens an edit block on the document, and the appends
    // made through the view fall inside that block.
    QTextCursor edit(view->document());
    edit.beginEditBlock();
    for (const QString& html : htmlLines) view->append(html);
    edit.endEditBlock();
    // Moving the view's cursor to the end scrolls the newest line into sight. It also clears a
    // selection and brings a reader who had scrolled up back to the bottom.
    QTextCursor cursor = view->textCursor();
    cursor.movePosition(QTextCursor::End);
    view->setTextCursor(cursor);
}

// The one kind of line m_correlationLog bounds.
constexpr size_t kCorrelatedEvents = 0;

// Local time at the moment of formatting. For a queued line this is when it is shown, not when it
// was pushed.
QString consoleStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")); }

// The tag that colours a line of the alert store in the console.
QString storeNoticeTag(LogLevel level) {
    // Levels are compared by order, so anything above ERROR also gets the error tag.
    // formatConsoleLine later looks for exactly these tags to choose the colour.
    if (level >= LogLevel::ERROR) return QStringLiteral("[ERROR] ");
    if (level == LogLevel::WARN) return QStringLiteral("[WARN] ");
    return QStringLiteral("[SYSTEM] ");
}

// Qt picks style sheet rules by object name when a widget is polished. After setObjectName the old
// look would stay until the label is unpolished and polished again, so call this after each
// rename.
void restyle(QLabel* label) {
    label->style()->unpolish(label);
    label->style()->polish(label);
}

}  // namespace

// The order of the steps matters: the docks must exist before the first appendLog, and the
// correlation engine before the IPC client that receives its pointer. Readings that arrive before
// those two exist are covered by the null checks in onSensorReading.
RavlixMainWindow::RavlixMainWindow(QWidget* parent) : QMainWindow(nullptr) {
    (void)parent;
    applyTheme();
    buildMenus();
    buildCentralPanels();
    buildDocks();
    buildStatusBar();
    setWindowTitle(QStringLiteral("%1 - Environmental Sensor Monitor v%2")
                       .arg(QLatin1String(RavlixIdentity::kApplicationName), QLatin1String(RavlixIdentity::kVersion)));
    placeWindow();

    m_bleManager = new RavlixBleManager(this);
    // Connected before initialize and startScanning, so that a reading delivered early is not
    // lost.
    connect(m_bleManager, &RavlixBleManager::sensorReadingReceived, this, &RavlixMainWindow::onSensorReading);
    if (m_bleManager->initialize()) m_bleManager->startScanning();

    m_statusTimer = new QTimer(this);
    connect(m_statusTimer, &QTimer::timeout, this, &RavlixMainWindow::refreshSensorStatus);
    m_statusTimer->start(kStatusRefreshMs);

    // The store speaks from its writer thread.
    AlertSystem::instance().setStorageNoticeCallback([this](LogLevel level, const std::string& message) {
        // Queued in the feed instead of appended, because a widget may only be touched from the
        // window's thread.
        postConsoleLine({storeNoticeTag(level), QString::fromStdString(message)});
    });
    AlertSystem::instance().addCallback([this](const AlertEvent& alert) {
        // Alerts fired by onSensorReading arrive on the window's thread and are shown at once.
        // From another thread the alert is copied into the posted call, since the reference may
        // not outlive this callback.
        if (QThread::currentThread() == thread()) {
            appendAlertLine(alert);
        } else {
            postToThread(this, [this, alert] { appendAlertLine(alert); });
        }
    });

    appendLog(QStringLiteral("[SYSTEM] %1 initialized").arg(QLatin1String(RavlixIdentity::kApplicationName)));
    appendLog(QStringLiteral("[SYSTEM] Build: %1 (%2)")
                  .arg(QLatin1String(BuildStamp::buildTime()), QLatin1String(BuildStamp::buildRevision())));
    appendLog(QStringLiteral("[SYSTEM] %1 - %2")
                  .arg(QLatin1String(RavlixIdentity::kMakerName), QLatin1String(RavlixIdentity::kMakerWebAddress)));
    appendLog(QStringLiteral("[SYSTEM] Scanning for real BLE environmental sensors (no simulated data)"));
    appendLog(QStringLiteral("[SYSTEM] Monitoring for paranormal anomalies..."));

    // Must come before setUpIpc, which hands the engine's pointer to the client and starts
    // receiving.
    setUpCorrelation();
    appendLog(QStringLiteral("[SYSTEM] Correlation engine online (window=30s)"));
    setUpIpc();

    QUORVEL_LOG(LogLevel::INFO, "ui", "Ravlix main window created and displayed");
}

// Takes things down against the flow of data: first the timer, then the alert system's callbacks
// that capture this window, then the client whose receive thread calls the engine, and only then
// the engine. Destroying the engine earlier would leave the client with a dangling pointer.
RavlixMainWindow::~RavlixMainWindow() {
    if (m_statusTimer) m_statusTimer->stop();
    AlertSystem::instance().setStorageNoticeCallback({});
    AlertSystem::instance().clearCallbacks();
    if (m_ipcClient) {
        m_ipcClient->stop();
        m_ipcClient.reset();
    }
    m_correlationEngine.reset();
    QUORVEL_LOG(LogLevel::INFO, "ui", "Ravlix main window destroyed");
}

// Ends the traffic but keeps the objects, so the window can still be deleted later. The destructor
// stops the timer and the client again, which does nothing the second time.
void RavlixMainWindow::stopLinks() {
    if (m_statusTimer) m_statusTimer->stop();
    if (m_ipcClient) m_ipcClient->stop();
    if (m_bleManager) m_bleManager->stopScanning();
    // Said while the log still writes: the window is deleted after it stops.
    if (m_correlationEngine) m_correlationEngine->sumUpLogAll();
    if (m_correlationLog) m_correlationLog->sumUpAll();
}

// ----- construction --------------------------------------------------------------

void RavlixMainWindow::applyTheme() {
    // The palette colours what the style sheet does not name. Both are set on the application, so
    // they also reach windows other than this one.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor("#12182a"));
    palette.setColor(QPalette::WindowText, QColor("#dce1eb"));
    palette.setColor(QPalette::Base, QColor("#0a0e1a"));
    palette.setColor(QPalette::AlternateBase, QColor("#182038"));
    palette.setColor(QPalette::ToolTipBase, QColor("#182038"));
    palette.setColor(QPalette::ToolTipText, QColor("#dce1eb"));
    palette.setColor(QPalette::Text, QColor("#dce1eb"));
    palette.setColor(QPalette::Button, QColor("#182038"));
    palette.setColor(QPalette::ButtonText, QColor("#dce1eb"));
    palette.setColor(QPalette::BrightText, QColor("#ffc107"));
    palette.setColor(QPalette::Link, QColor("#00bcd4"));
    palette.setColor(QPalette::Highlight, QColor("#00bcd4"));
    palette.setColor(QPalette::HighlightedText, QColor("#0a0e1a"));
    // Setting a role without a group sets it for all groups, so these two overrides for disabled
    // widgets must come after the general Text and ButtonText calls.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor("#8c96aa"));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#8c96aa"));
    QApplication::setPalette(palette);
    qApp->setStyleSheet(QString::fromLatin1(kStyleSheet));
}

void RavlixMainWindow::buildMenus() {
    // Items without an effect yet are plain enabled actions.
    const auto addItem = [this](QMenu* menu, const QString& text, QKeySequence shortcut = {}) {
        QAction* action = menu->addAction(text);
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, [] {});
        return action;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    addItem(file, QStringLiteral("&New Session"), QKeySequence::New);
    addItem(file, QStringLiteral("&Open Session..."), QKeySequence::Open);
    addItem(file, QStringLiteral("&Save Session"), QKeySequence::Save);
    file->addSeparator();
    addItem(file, QStringLiteral("E&xport CSV..."));
    addItem(file, QStringLiteral("Export &SVG..."));
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit);

    QMenu* sensors = menuBar()->addMenu(QStringLiteral("&Sensors"));
    addItem(sensors, QStringLiteral("&Scan for BLE Sensors..."));
    sensors->addSeparator();
    addItem(sensors, QStringLiteral("&Temperature Sensor"));
    addItem(sensors, QStringLiteral("&EMF Sensor"));
    addItem(sensors, QStringLiteral("&Barometric Sensor"));
    addItem(sensors, QStringLiteral("&Humidity Sensor"));
    sensors->addSeparator();
    addItem(sensors, QStringLiteral("&Auto-Reconnect"));

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    addItem(view, QStringLiteral("&Dashboard"));
    addItem(view, QStringLiteral("&Live Graphs"));
    addItem(view, QStringLiteral("&Heatmap"));
    view->addSeparator();
    QAction* fullScreen = view->addAction(QStringLiteral("&Full Screen"));
    fullScreen->setShortcut(QKeySequence::FullScreen);
    // One action serves both directions by asking the window for its present state, so it stays
    // right when the window manager changed that state.
    connect(fullScreen, &QAction::triggered, this, [this] {
        if (isFullScreen()) {
            showNormal();
        } else {
            showFullScreen();
        }
    });

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    addItem(tools, QStringLiteral("&Paranormal Analyzer..."));
    addItem(tools, QStringLiteral("&Correlation Engine..."));
    tools->addSeparator();
    addItem(tools, QStringLiteral("&IPC Bridge Settings..."));
    tools->addSeparator();
    addItem(tools, QStringLiteral("&Configuration..."));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    addItem(help, QStringLiteral("&About QuorvelTovrinRavlix"));
    addItem(help, QStringLiteral("&") + QLatin1String(RavlixIdentity::kOrganisationDomain));
}

// Builds one panel and returns its three changing labels through the reference parameters; the
// unit label is fixed and not handed out. The box has no parent yet: the caller's layout has to
// adopt it, and the widgets are deleted with it.
QGroupBox* RavlixMainWindow::createSensorPanel(const QString& title, const QString& unit, QLabel*& valueLabel,
                                               QLabel*& statusLabel, QLabel*& trendLabel) {
    auto* box = new QGroupBox(title);
    box->setMinimumSize(280, 220);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 20, 16, 12);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignCenter);

    valueLabel = new QLabel(QStringLiteral("---"));
    valueLabel->setObjectName(QStringLiteral("sensorValue"));
    valueLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(valueLabel);

    auto* unitLabel = new QLabel(unit);
    unitLabel->setObjectName(QStringLiteral("sensorUnit"));
    unitLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(unitLabel);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    statusLabel = new QLabel(QStringLiteral("NORMAL"));
    // The object name selects the style sheet rule, here the green one. onSensorReading replaces
    // both text and name with those from the rules.
    statusLabel->setObjectName(QStringLiteral("normalStatus"));
    statusLabel->setAlignment(Qt::AlignCenter);
    trendLabel = new QLabel(QStringLiteral("--"));
    trendLabel->setObjectName(QStringLiteral("trendStable"));
    trendLabel->setAlignment(Qt::AlignCenter);
    row->addWidget(statusLabel);
    row->addWidget(trendLabel);
    layout->addLayout(row);
    return box;
}

void RavlixMainWindow::buildCentralPanels() {
    struct Panel {
        int row, column;
        const char* title;
        const char* unit;
    };
    // The position in this table is the index into the three label arrays and must match the kind
    // that the anomaly rules return. Index 2, for example, is the pressure panel in row 1, column
    // 0; reordering the entries would show readings under the wrong title.
    static const Panel kPanels[4] = {
        {0, 0, "Temperature", "Celsius (\u00b0C)"},
        {0, 1, "EMF (Electromagnetic Field)", "milliGauss (mG)"},
        {1, 0, "Barometric Pressure", "hPa"},
        {1, 1, "Humidity", "%RH (Relative Humidity)"},
    };
    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(12);
    for (int k = 0; k < 4; ++k) {
        const Panel& p = kPanels[k];
        // The titles and units are decoded as UTF-8 because the temperature unit contains a degree
        // sign.
        grid->addWidget(createSensorPanel(QString::fromUtf8(p.title), QString::fromUtf8(p.unit), m_valueLabels[k],
                                          m_statusLabels[k], m_trendLabels[k]),
                        p.row, p.column);
    }
    setCentralWidget(central);
}

void RavlixMainWindow::buildDocks() {
    m_alertsDock = new QDockWidget(QStringLiteral("Paranormal Alerts"), this);
    // DockWidgetClosable is left out, so the user can move or float the dock but not close it.
    m_alertsDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    auto* alertsPanel = new QWidget;
    auto* alertsLayout = new QVBoxLayout(alertsPanel);
    alertsLayout->setContentsMargins(4, 4, 4, 4);
    m_alertsView = new QTextEdit;
    m_alertsView->setReadOnly(true);
    // Beyond this limit the document drops its oldest blocks, which bounds memory over a long
    // session. Setting a limit also turns off the document's undo history.
    m_alertsView->document()->setMaximumBlockCount(kMaxViewLines);
    m_alertsView->append(QString::fromLatin1(kAlertsStandbyLine));
    alertsLayout->addWidget(m_alertsView);
    m_alertsDock->setWidget(alertsPanel);
    m_alertsDock->setMinimumWidth(300);
    addDockWidget(Qt::RightDockWidgetArea, m_alertsDock);

    m_consoleDock = new QDockWidget(QStringLiteral("Debug Console"), this);
    m_consoleDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    m_consoleView = new QTextEdit;
    m_consoleView->setReadOnly(true);
    m_consoleView->setMaximumHeight(200);
    m_consoleView->setFont(fixedFont(11));
    m_consoleView->document()->setMaximumBlockCount(kMaxViewLines);
    m_consoleDock->setWidget(m_consoleView);
    addDockWidget(Qt::BottomDockWidgetArea, m_consoleDock);
}

void RavlixMainWindow::buildStatusBar() {
    m_bleStatusLabel = new QLabel(QStringLiteral("BLE: off"));
    m_sensorCountLabel = new QLabel(QStringLiteral("Sensors: 0"));
    m_ipcStatusLabel = new QLabel(QStringLiteral("IPC: Not Connected"));
    // The three labels share one object name, and so one style rule, until setIpcStatus gives the
    // IPC label a style of its own.
    for (QLabel* label : {m_bleStatusLabel, m_sensorCountLabel, m_ipcStatusLabel})
        label->setObjectName(QStringLiteral("statusLabel"));
    statusBar()->addWidget(m_bleStatusLabel);
    statusBar()->addWidget(new QLabel(QStringLiteral(" | ")));
    statusBar()->addWidget(m_sensorCountLabel);
    statusBar()->addWidget(new QLabel(QStringLiteral(" | ")));
    statusBar()->addWidget(m_ipcStatusLabel);
    statusBar()->addPermanentWidget(new QLabel(QLatin1String(RavlixIdentity::kOrganisationDomain) + QLatin1Char(' ')));
}

void RavlixMainWindow::placeWindow() {
    // 1200 x 800 where the screen has room; never smaller than the panels
    // and docks ask for unless the screen is.
    FirstWindowPlacement::apply(this, {kWidthPx, kHeightPx}, minimumSizeHint());
}

void RavlixMainWindow::setUpCorrelation() {
    m_correlationEngine = std::make_unique<CorrelationEngine>();
    m_correlationEngine->setCorrelationWindow(CorrelationEngine::kDefaultWindowSeconds);
    // Created before the callback is installed, because the callback dereferences it without a
    // check.
    m_correlationLog = std::make_unique<PeerMessageLog>(
        "correlation", "QuorvelTovrin",
        std::vector<PeerMessageLog::Kind>{{LogLevel::INFO, "correlated events with RF alerts"}});
    // Runs on the ingesting thread under the engine's lock: log, then queue.
    m_correlationEngine->setCorrelationCallback([this](const CorrelatedEvent& event) {
        QUORVEL_LOG_PEER(*m_correlationLog, kCorrelatedEvents,
                         "Correlated event " + event.correlation_id + ": env=" + event.paranormal_event.type +
                             " + rf=" + event.rf_alert.alert_type +
                             " (confidence=" + std::to_string(event.confidence) + ")");
        // All five values go into a single arg call, so a percent sign inside one of them is not
        // taken for a placeholder.
        const QString line = QStringLiteral("[PARANORMAL] CORRELATED EVENT %1: %2 + %3 (dt=%4s, conf=%5)")
                                 .arg(QString::fromStdString(event.correlation_id),
                                      QString::fromStdString(event.paranormal_event.type),
                                      QString::fromStdString(event.rf_alert.alert_type),
                                      QString::number(event.time_delta_seconds, 'f', 2),
                                      QString::number(event.confidence, 'f', 2));
        // The engine's mutex is held here and the thread may be the client's receive thread, so
        // the line is only queued. Calling back into the engine from this place would deadlock.
        postConsoleLine(line);
    });
    QUORVEL_LOG(LogLevel::INFO, "correlation", "Correlation engine initialized");
}

// Connects the signals before start(), because start() already emits its first console lines and
// status and these would otherwise be lost. Its return value is not needed, as the outcome arrives
// through those signals.
void RavlixMainWindow::setUpIpc() {
    m_ipcClient = std::make_unique<RavlixIpcClient>(m_correlationEngine.get());
    // The client emits on this thread only (it posts what its receive thread
    // has to say), so these run directly.
    connect(m_ipcClient.get(), &RavlixIpcClient::consoleLine, this, &RavlixMainWindow::appendConsoleLine);
    // The receive thread's lines join this window's own feed, so a flood of
    // them is shown at the same measured pace.
    connect(m_ipcClient.get(), &RavlixIpcClient::consoleLines, this, [this](const QList<ConsoleLine>& lines) {
        // These lines were already taken from the client's feed. Pushing them again merges them
        // with correlation lines and notices of the alert store, all shown by showFedConsoleLines.
        for (const ConsoleLine& line : lines) postConsoleLine(line);
    });
    connect(m_ipcClient.get(), &RavlixIpcClient::statusChanged, this, &RavlixMainWindow::setIpcStatus);
    m_ipcClient->start();
}

void RavlixMainWindow::setIpcStatus(const QString& text, const QString& style) {
    if (!m_ipcStatusLabel) return;
    m_ipcStatusLabel->setText(text);
    // A style sheet set on the label itself takes precedence over the application's statusLabel
    // rule, so the colour follows the link state.
    m_ipcStatusLabel->setStyleSheet(style);
}

// ----- console and alerts --------------------------------------------------------

namespace {

// A reading's number and its unit ("14.1 °C", "3.2 mG") stay on one line
// where a narrow view wraps the text: the blank between them does not break.
QString withUnitsKeptByTheirNumbers(const QString& html) {
    // Static, so the pattern is compiled once. It needs a digit, one blank and a known unit: "14.1
    // °C" becomes "14.1&nbsp;°C", while "5 volts" stays as it is.
    static const QRegularExpression kNumberAndUnit(QStringLiteral("(\\d) (°C|mG|hPa|%)"));
    QString kept = html;
    return kept.replace(kNumberAndUnit, QStringLiteral("\\1&nbsp;\\2"));
}

}  // namespace

QString RavlixMainWindow::formatConsoleLine(const ConsoleLine& line, const QString& stamp) {
    // Escaping has to come first. In the other order the ampersand of the inserted entity would be
    // escaped as well and the reader would see the entity's text.
    const QString escaped = withUnitsKeptByTheirNumbers(line.shown().toHtmlEscaped());
    // The colour is decided by own(), while the displayed text comes from shown(). Searching the
    // displayed text instead would let tags in its other parts choose the colour.
    const QString& message = line.own();
    const auto coloured = [&](const char* style) {
        // Filled in one pass, so a percent sign in the message is not replaced by a later
        // argument.
        return QStringLiteral("<span style='%1'>[%2] %3</span>").arg(QLatin1String(style), stamp, escaped);
    };
    // The first match wins, so the order of these tests is a ranking: a line with both [WARN] and
    // [IPC] gets the warning colour. A line with no known tag falls through to the neutral format
    // at the end.
    if (message.contains(QLatin1String("[ERROR]")) || message.contains(QLatin1String("[FATAL]")))
        return coloured("color:#f44336;");
    if (message.contains(QLatin1String("[WARN]"))) return coloured("color:#ffc107;");
    if (message.contains(QLatin1String("[ALERT]")) || message.contains(QLatin1String("[ANOMALY]")))
        return coloured("color:#ff9800;font-weight:bold;");
    if (message.contains(QLatin1String("[PARANORMAL]"))) return coloured("color:#f44336;font-weight:bold;");
    if (message.contains(QLatin1String("[IPC]"))) return coloured("color:#00bcd4;");
    return QStringLiteral("<span style='color:#8c96aa;'>[%1]</span> <span style='color:#dce1eb;'>%2</span>")
        .arg(stamp, escaped);
}

QString RavlixMainWindow::formatAlertLine(const AlertEvent& alert, const QString& stamp) {
    static const char* const kLabels[4] = {"INFO", "WARN", "CRIT", "EMRG"};
    static const char* const kColours[4] = {"#4caf50", "#ffc107", "#ff9800", "#f44336"};
    // Guards the two tables of four entries. Severity 1 gives WARN in yellow; a severity of 4 or
    // more gives an empty label and no colour, but the description is still shown.
    const bool known = alert.severity < 4;
    // Filled in one pass, so a '%' in the description stays as it is.
    return QStringLiteral("<span style='color:%1;font-weight:bold;'>[%2] [%3]</span> <span style='color:#dce1eb;'>%4</span>")
        .arg(known ? QLatin1String(kColours[alert.severity]) : QLatin1String(""), stamp,
             known ? QLatin1String(kLabels[alert.severity]) : QLatin1String(""),
             withUnitsKeptByTheirNumbers(visibleText(QString::fromStdString(alert.description)).toHtmlEscaped()));
}

void RavlixMainWindow::appendLog(const QString& message) { appendConsoleLine(message); }

void RavlixMainWindow::appendConsoleLine(const ConsoleLine& line) {
    // Writes to the widget at once, so it must run on the window's thread. Such a line can appear
    // above older ones that still wait in the feed.
    appendToView(m_consoleView, {formatConsoleLine(line, consoleStamp())});
}

// Shows nothing by itself: the feed hands its lines over in batches to showFedConsoleLines. This
// is the way in for callbacks that run on other threads.
void RavlixMainWindow::postConsoleLine(const ConsoleLine& line) { m_consoleFeed.push(line); }

void RavlixMainWindow::showFedConsoleLines(PacedFeed<ConsoleLine>::Taken&& taken) {
    // One stamp serves the whole batch, so lines shown together carry the same time even if they
    // were pushed at different moments.
    const QString stamp = consoleStamp();
    QStringList html;
    html.reserve(static_cast<qsizetype>(taken.items.size()) + 1);
    // The dropped lines came before those still held, so their count goes on top.
    if (taken.dropped > 0) html << formatConsoleLine(ConsoleFeed::droppedLine(taken.dropped), stamp);
    for (const ConsoleLine& line : taken.items) html << formatConsoleLine(line, stamp);
    appendToView(m_consoleView, html);
}

void RavlixMainWindow::appendAlertLine(const AlertEvent& alert) {
    appendToView(m_alertsView, {formatAlertLine(alert, QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss")))});
}

// ----- status --------------------------------------------------------------------

void RavlixMainWindow::refreshSensorStatus() {
    if (m_bleManager) {
        const int count = m_bleManager->getSensorCount();
        m_sensorCountLabel->setText(QStringLiteral("Sensors: %1").arg(count));
        // Scanning is tested before the count, so a manager that has stopped scanning reads as off
        // even while it still counts sensors. With scanning on, a count of 2 reads as connected
        // and 0 as scanning.
        if (!m_bleManager->isScanning()) {
            m_bleStatusLabel->setText(QStringLiteral("BLE: off"));
        } else if (count > 0) {
            m_bleStatusLabel->setText(QStringLiteral("BLE: connected"));
        } else {
            m_bleStatusLabel->setText(QStringLiteral("BLE: scanning\u2026"));
        }
    }
    // This tick is what notices a lost link and starts the reconnect, so without the timer the
    // client would stay disconnected. The two calls after it write summaries for floods that have
    // ended.
    if (m_ipcClient) m_ipcClient->pollConnection();
    if (m_correlationEngine) m_correlationEngine->sumUpLog();
    if (m_correlationLog) m_correlationLog->sumUp();
}

// ----- readings ------------------------------------------------------------------

void RavlixMainWindow::onSensorReading(const SensorReading& reading) {
    // Every reading goes through the rules, not just suspicious ones, because the outcome also
    // carries the value, status and trend texts for the panel.
    const RuleOutcome outcome = AnomalyRules::instance().evaluate(reading);
    if (!outcome.handled) return;
    // Indexes the label arrays, so it has to be 0 to 3 in the order of the table in
    // buildCentralPanels. It is read only after the check that the reading was handled.
    const int k = outcome.kind;

    if (QLabel* value = m_valueLabels[k]) value->setText(QString::fromStdString(outcome.valueText));
    if (QLabel* status = m_statusLabels[k]) {
        status->setText(QString::fromStdString(outcome.statusText));
        // The name must change before restyle, which looks up the rule for the name the label has
        // at that moment.
        status->setObjectName(QString::fromStdString(outcome.statusObjectName));
        restyle(status);
    }
    if (QLabel* trend = m_trendLabels[k]) {
        trend->setText(QString::fromStdString(outcome.trendText));
        trend->setObjectName(QString::fromStdString(outcome.trendObjectName));
        restyle(trend);
    }
    // Normal readings end here, after the panel is updated; everything below happens for anomalies
    // only.
    if (!outcome.anomaly) return;

    appendLog(QStringLiteral("[PARANORMAL] ") + QString::fromStdString(outcome.detail));

    // This time is used again for the paranormal event below, so the alert and the event carry the
    // same timestamp. The message to the main program takes its own, slightly later one.
    const AlertEvent alert = AnomalyRules::makeAlert(outcome, systemNowUs());
    // A duplicate within the de-duplication window is still reported to the
    // main program and still correlated.
    AlertSystem::instance().fireAlert(alert);

    // The alert has already been fired locally, so a missing link costs only the message to the
    // main program. It is not kept for sending later.
    if (m_ipcClient && m_ipcClient->isConnected()) {
        IPCMessage message;
        // The number for a sensor alert. It differs from the types the client handles on receipt,
        // as this one goes only from the companion to the main program.
        message.type = 2;
        message.source = RavlixIpcClient::kSource;
        message.payload = AnomalyRules::sensorAlertPayload(outcome);
        message.timestamp_us = systemNowUs();
        // A failed send is logged and not repeated; the anomaly is still correlated below.
        if (m_ipcClient->sendMessage(message)) {
            QUORVEL_LOG(LogLevel::INFO, "ipc", "Sent SensorAlert: " + outcome.alertType);
        } else {
            QUORVEL_LOG(LogLevel::INFO, "ipc", "Failed to send SensorAlert: " + outcome.alertType);
        }
    }

    // Runs on the window's thread and may call the correlation callback before it returns. That
    // callback only logs and queues, so the correlated line appears after the anomaly line written
    // above.
    if (m_correlationEngine)
        m_correlationEngine->ingestParanormalEvent(AnomalyRules::makeParanormalEvent(outcome, alert.timestamp_us));
}

}  // namespace QELTQuorvel
