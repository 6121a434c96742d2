// Main window: construction steps, menus, debug console and teardown.
#include "tovrin.main.window.h"

#include "quorvel.logging.engine.h"
#include "quorvel.system.metrics.h"
#include "tovrin.doc.browser.h"
#include "tovrin.settings.io.h"

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>

namespace QELTQuorvel {

namespace {

// The console never grows taller than this; the central tabs keep the rest.
constexpr int kConsoleMaxHeightPx = 200;
constexpr int kConsoleFontPt = 11;

}  // namespace

ConsoleLineClass classifyConsoleLine(const QString& line) {
    if (line.contains(QLatin1String("[ERROR]")) || line.contains(QLatin1String("[FATAL]")))
        return ConsoleLineClass::Error;
    if (line.contains(QLatin1String("[WARN]"))) return ConsoleLineClass::Warning;
    if (line.contains(QLatin1String("[ALERT]"))) return ConsoleLineClass::Alert;
    return ConsoleLineClass::Plain;
}

QString formatConsoleLine(const QString& line, const QString& timeText) {
    const QString escaped = line.toHtmlEscaped();
    switch (classifyConsoleLine(line)) {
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

TovrinMainWindow::TovrinMainWindow(QWidget* /*parent*/, BootMessageCallback bootMessage)
    : QMainWindow(nullptr), m_logCallback(std::move(bootMessage)) {
    createMenus();
    createDockWidgets();
}

TovrinMainWindow::~TovrinMainWindow() {
    // Idempotent: the entry point normally stopped sampling already.
    SystemMetrics::instance().stopSampling();
    QUORVEL_LOG(LogLevel::INFO, "ui", "Main window destroyed");
    m_logCallback = nullptr;
}

void TovrinMainWindow::appendLog(const QString& message) {
    if (m_logCallback) m_logCallback(message);
    if (!m_consoleView) return;
    m_consoleView->append(formatConsoleLine(message, QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))));
    QTextCursor cursor = m_consoleView->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_consoleView->setTextCursor(cursor);
}

void TovrinMainWindow::createMenus() {
    createFileMenu();
    createHelpMenu();
}

void TovrinMainWindow::createFileMenu() {
    m_fileMenu = menuBar()->addMenu(tr("&File"));
    m_profileCommands = std::make_unique<SettingsProfileCommands>(
        this, [this](const QString& line) { appendLog(line); });
    QAction* exportProfile = m_fileMenu->addAction(tr("E&xport Settings Profile..."));
    connect(exportProfile, &QAction::triggered, this, [this] { m_profileCommands->runExport(); });
    QAction* importProfile = m_fileMenu->addAction(tr("&Import Settings Profile..."));
    connect(importProfile, &QAction::triggered, this, [this] { m_profileCommands->runImport(); });
    m_fileMenu->addSeparator();
    QAction* quit = m_fileMenu->addAction(tr("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

void TovrinMainWindow::createHelpMenu() {
    m_helpMenu = menuBar()->addMenu(tr("&Help"));
    QAction* documentation = m_helpMenu->addAction(tr("&Documentation"));
    documentation->setShortcut(QKeySequence(Qt::Key_F1));
    documentation->setStatusTip(tr("Open the QELT-QuorvelTovrin documentation"));
    // A new browser at every use, each with its own history.
    connect(documentation, &QAction::triggered, this, [this] {
        // Opening it anyway would end the whole program without a word.
        if (const QString blocked = webEngineBlockedReason(); !blocked.isEmpty()) {
            appendLog(QStringLiteral("[WARN] ") + blocked);
            QMessageBox::warning(this, tr("Documentation"), blocked);
            return;
        }
        auto* browser = new DocBrowser(this);
        browser->setAttribute(Qt::WA_DeleteOnClose);
        browser->show();
        browser->raise();
        browser->activateWindow();
    });
}

void TovrinMainWindow::createDockWidgets() {
    m_consoleDock = new QDockWidget(tr("Debug Console"), this);
    m_consoleDock->setObjectName(QStringLiteral("consoleDock"));
    m_consoleDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                               QDockWidget::DockWidgetFloatable);
    m_consoleView = new QTextEdit(m_consoleDock);
    m_consoleView->setReadOnly(true);
    m_consoleView->setMaximumHeight(kConsoleMaxHeightPx);
    QFont consoleFont(QStringLiteral("SF Mono"));
    consoleFont.setStyleHint(QFont::Monospace);
    consoleFont.setPointSize(kConsoleFontPt);
    m_consoleView->setFont(consoleFont);
    m_consoleDock->setWidget(m_consoleView);
    addDockWidget(Qt::BottomDockWidgetArea, m_consoleDock);
}

}  // namespace QELTQuorvel
