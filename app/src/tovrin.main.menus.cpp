// Main window: the menu bar (File, Trovning, Devices, View with its Panels
// submenu, Tools, Help), the Preferences dialog's device handlers, and the
// menu tree for the window summary. Menus are built before the tabs and
// docks exist, so every action looks its target up when it is triggered.
#include "tovrin.main.menus.h"

#include "tovrin.app.identity.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.doc.browser.h"
#include "tovrin.help.browser.h"
#include "tovrin.main.display.tabs.h"
#include "tovrin.main.window.h"
#include "tovrin.settings.io.h"
#include "tovrin.ui.preferences.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QJsonObject>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabWidget>

namespace QELTQuorvel {

namespace {

// View items and the display tab each selects. The tabs are found by title:
// a page popped out into its own window (or a tab this build lacks) would
// otherwise shift every later position onto its neighbour.
constexpr struct {
    const char* item;
    const char* tabTitle;
} kViewTabs[] = {
    {"&Waterfall", DisplayTabTitle::kWaterfall},   {"&2D Spectrum", DisplayTabTitle::kSpectrum2D},
    {"&3D Surface", DisplayTabTitle::kSurface3D},  {"&Live Trace", DisplayTabTitle::kLiveTrace},
    {"&Audio Monitor", DisplayTabTitle::kAudioMonitor},
};
// The heads-up display's tab exists only when a meter was connected at
// start-up; its item takes the first tab whose title carries this.
constexpr char kEmfTabMark[] = "EMF";

constexpr char kDocumentationTip[] = "Open the QELT-QuorvelTovrin documentation";
constexpr char kQuickReferenceTip[] = "Open the built-in feature reference for all 19 tabs";

// An item that is there to be seen and does nothing yet.
QAction* addPlaceholder(QMenu* menu, const QString& text, QObject* context) {
    QAction* action = menu->addAction(text);
    QObject::connect(action, &QAction::triggered, context, [] {});
    return action;
}

// The platform's full-screen keys, or F11 where it has none (plain X11
// without a desktop's key scheme), as the quick reference promises.
QList<QKeySequence> fullScreenKeys() {
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::FullScreen);
    if (keys.isEmpty()) keys << QKeySequence(Qt::Key_F11);
    return keys;
}

void showOwnWindow(QWidget* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

QJsonArray menuItems(const QMenu& menu) {
    QJsonArray items;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            items.append(QJsonObject{{"separator", true}});
        } else if (const QMenu* sub = action->menu()) {
            items.append(QJsonObject{{"text", action->text()}, {"items", menuItems(*sub)}});
        } else {
            QJsonObject item{{"text", action->text()},
                             {"shortcut", action->shortcut().toString(QKeySequence::PortableText)}};
            if (!action->statusTip().isEmpty()) item["statusTip"] = action->statusTip();
            items.append(item);
        }
    }
    return items;
}

}  // namespace

int tabIndexTitled(const QTabWidget& tabs, const QString& title) {
    for (int i = 0; i < tabs.count(); ++i)
        if (tabs.tabText(i) == title) return i;
    return -1;
}

int firstTabContaining(const QTabWidget& tabs, const QString& part) {
    for (int i = 0; i < tabs.count(); ++i)
        if (tabs.tabText(i).contains(part)) return i;
    return -1;
}

QJsonArray menuBarSummary(const QMenuBar& bar) {
    QJsonArray menus;
    for (const QAction* action : bar.actions())
        if (const QMenu* menu = action->menu())
            menus.append(QJsonObject{{"title", action->text()}, {"items", menuItems(*menu)}});
    return menus;
}

void TovrinMainWindow::createMenus() {
    createFileMenu();
    createTrovningMenu();
    createDevicesMenu();
    createViewMenu();
    createToolsMenu();
    createHelpMenu();
}

void TovrinMainWindow::createFileMenu() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    addPlaceholder(file, tr("&New Session"), this)->setShortcut(QKeySequence::New);
    addPlaceholder(file, tr("&Open Session..."), this)->setShortcut(QKeySequence::Open);
    addPlaceholder(file, tr("&Save Session"), this)->setShortcut(QKeySequence::Save);
    file->addSeparator();
    addPlaceholder(file, tr("E&xport SVG..."), this);
    file->addSeparator();
    m_profileCommands = std::make_unique<SettingsProfileCommands>(
        this, [this](const QString& line) { appendLog(line); });
    QAction* exportProfile = file->addAction(tr("E&xport Settings Profile..."));
    connect(exportProfile, &QAction::triggered, this, [this] { m_profileCommands->runExport(); });
    QAction* importProfile = file->addAction(tr("&Import Settings Profile..."));
    connect(importProfile, &QAction::triggered, this, [this] { m_profileCommands->runImport(); });
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

void TovrinMainWindow::createTrovningMenu() {
    QMenu* trovning = menuBar()->addMenu(tr("&Trovning"));
    QAction* start = trovning->addAction(tr("&Start Trovning"));
    start->setShortcut(QKeySequence(Qt::Key_F5));
    connect(start, &QAction::triggered, this, &TovrinMainWindow::onStartTrovning);
    QAction* stop = trovning->addAction(tr("S&top Trovning"));
    stop->setShortcut(QKeySequence(Qt::Key_F6));
    connect(stop, &QAction::triggered, this, &TovrinMainWindow::onStopTrovning);
    trovning->addSeparator();
    addPlaceholder(trovning, tr("&WiFi Trov (2.4/5/6 GHz)"), this);
    addPlaceholder(trovning, tr("&Bluetooth Trov (BLE + Classic)"), this);
    trovning->addSeparator();
    for (const QString& mode : {tr("&Ranch Mode"), tr("&Ground Radar"), tr("&Full Spectrum Sweep"),
                                tr("&Anomaly Watch"), tr("Rogue &Device Hunt")})
        addPlaceholder(trovning, mode, this);
}

void TovrinMainWindow::createDevicesMenu() {
    QMenu* devices = menuBar()->addMenu(tr("&Devices"));
    addPlaceholder(devices, tr("Scan for &Devices..."), this);
    devices->addSeparator();
    addPlaceholder(devices, tr("&WiFi Scanner"), this);
    addPlaceholder(devices, tr("&Bluetooth Scanner"), this);
}

void TovrinMainWindow::createViewMenu() {
    QMenu* view = menuBar()->addMenu(tr("&View"));
    for (const auto& entry : kViewTabs) {
        const QString title = QLatin1String(entry.tabTitle);
        connect(view->addAction(tr(entry.item)), &QAction::triggered, this, [this, title] {
            if (!m_tabWidget) return;
            if (const int at = tabIndexTitled(*m_tabWidget, title); at >= 0) m_tabWidget->setCurrentIndex(at);
        });
    }
    connect(view->addAction(tr("&EMF-390 HUD")), &QAction::triggered, this, [this] {
        if (!m_tabWidget) return;
        if (const int at = firstTabContaining(*m_tabWidget, QLatin1String(kEmfTabMark)); at >= 0)
            m_tabWidget->setCurrentIndex(at);
    });
    view->addSeparator();

    QMenu* panels = view->addMenu(tr("&Panels"));
    const std::pair<QString, QDockWidget* TovrinMainWindow::*> kPanels[] = {
        {tr("Tactical Command Center"), &TovrinMainWindow::m_commandCenterDock},
        {tr("Alert Panel"), &TovrinMainWindow::m_alertsDock},
        {tr("Frequency Generator"), &TovrinMainWindow::m_generatorDock},
        {tr("Debug Console"), &TovrinMainWindow::m_consoleDock},
    };
    for (const auto& panel : kPanels) {
        QDockWidget* TovrinMainWindow::*member = panel.second;
        connect(panels->addAction(panel.first), &QAction::triggered, this, [this, member] { togglePanel(this->*member); });
    }
    view->addSeparator();

    QAction* fullScreen = view->addAction(tr("&Full Screen"));
    fullScreen->setShortcuts(fullScreenKeys());
    connect(fullScreen, &QAction::triggered, this, [this] { isFullScreen() ? showNormal() : showFullScreen(); });
}

void TovrinMainWindow::togglePanel(QDockWidget* dock) {
    if (!dock) return;
    // A dock tabbed away behind another is parked outside the window, where
    // nothing of it shows: the item brings its tab to the front rather than
    // closing what the user cannot see.
    const bool shown = isVisible() ? dock->isVisible() && !dock->visibleRegion().isEmpty() : !dock->isHidden();
    if (shown) {
        dock->hide();
        return;
    }
    dock->show();
    dock->raise();
}

void TovrinMainWindow::createToolsMenu() {
    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    addPlaceholder(tools, tr("&Frequency Generator..."), this);
    addPlaceholder(tools, tr("&Audio Recorder..."), this);
    tools->addSeparator();
    connect(tools->addAction(tr("&Preferences...")), &QAction::triggered, this, &TovrinMainWindow::openPreferences);
}

void TovrinMainWindow::openPreferences() {
    auto* dialog = new PreferencesDialog(this);
    connect(dialog, &PreferencesDialog::audioOutputChanged, this, &TovrinMainWindow::onAudioOutputDeviceChanged);
    connect(dialog, &PreferencesDialog::audioInputChanged, this, &TovrinMainWindow::onAudioInputDeviceChanged);
    showOwnWindow(dialog);
}

void TovrinMainWindow::onAudioOutputDeviceChanged(int handle) {
    if (!m_rtlSdrDevice) return;
    // Kept for the next start; output that plays moves to the new device.
    m_rtlSdrDevice->setAudioOutputDevice(static_cast<uint32_t>(handle));
    appendLog(QStringLiteral("[SDR] Audio output device changed to ID %1").arg(handle));
}

void TovrinMainWindow::createHelpMenu() {
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* documentation = help->addAction(tr("&Documentation"));
    documentation->setShortcut(QKeySequence(Qt::Key_F1));
    documentation->setStatusTip(tr(kDocumentationTip));
    // A new browser at every use, each with its own history.
    connect(documentation, &QAction::triggered, this, [this] {
        // Opening it anyway would end the whole program without a word.
        if (const QString blocked = webEngineBlockedReason(); !blocked.isEmpty()) {
            appendLog(QStringLiteral("[WARN] ") + blocked);
            QMessageBox::warning(this, tr("Documentation"), blocked);
            return;
        }
        showOwnWindow(new DocBrowser(this));
    });
    QAction* reference = help->addAction(tr("All-&Features Quick Reference"));
    reference->setStatusTip(tr(kQuickReferenceTip));
    connect(reference, &QAction::triggered, this, [this] { showOwnWindow(new HelpBrowserDialog(this)); });
    help->addSeparator();
    addPlaceholder(help, tr("&About QuorvelTovrin"), this);
    addPlaceholder(help, QLatin1Char('&') + QLatin1String(AppIdentity::kMakerWebAddress), this);
}

}  // namespace QELTQuorvel
