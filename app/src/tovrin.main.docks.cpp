// Main window: the docks ("Tactical Command Center" on the left, "Alerts &
// Anomalies" on the right with "Frequency Generator" tabified behind it,
// "Debug Console" at the bottom), the command
// centre's view selector and page stack, and the overview labels that open
// an instrument's settings by double-click or context menu. The pages
// themselves are built in tovrin.main.devicepages.cpp.
#include "tovrin.main.window.h"
#include "quorvel.fixed.font.qt.h"

#include "tovrin.frequency.dock.h"
#include "tovrin.main.commandcenter.model.h"
#include "tovrin.ui.shown.text.h"

#include <QComboBox>
#include <QDockWidget>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace QELTQuorvel {

namespace {

// The console never grows taller than this; the central tabs keep the rest.
constexpr int kConsoleMaxHeightPx = 200;
constexpr int kConsoleFontPt = 11;
constexpr int kCommandCenterMinWidthPx = 300;
constexpr int kAlertsMinWidthPx = 280;
// On a window narrower than its usual minimum (a 1280 px work area) the
// side docks give way, so that the tabs keep the 720 px or so their pages
// are drawn for; the command centre no further than its pages' titles let it.
constexpr int kNarrowCommandCenterMinWidthPx = 250;
constexpr int kNarrowAlertsMinWidthPx = 220;
// The tabs' least width before the docks give way as the window is sized,
// whatever their pages ask: a page drawn for 720 px and the tab frame.
constexpr int kTabsLeastWidthPx = 740;

constexpr char kSelectorStyle[] = "QComboBox { font-weight: bold; font-size: 13px; padding: 5px 10px; }";
constexpr char kAlertsStandbyLine[] = "<span style='color:#ffc107;'>STANDBY</span> - Monitoring for anomalies...";
constexpr char kConfigureToolTip[] = "Double-click or right-click to configure";

// Watches the window's size. Where the tabs, with the side docks at their
// usual least widths, would be narrower than their widest page needs (a
// window below its usual minimum width, or a larger desktop font), the
// docks take their narrow least widths, and otherwise their usual ones; and
// whenever a new window size leaves the tabs narrower than that, the docks
// are set to their least widths. The user may widen the docks again at any
// time: moving a dock's edge sizes no window. A page that grows as it runs
// (a list of channels filling) and so starts to scroll sideways in its tab
// has the same done at once. A child of the window.
class NarrowWindowDocks : public QObject {
public:
    NarrowWindowDocks(TovrinMainWindow* window, QDockWidget* left, QDockWidget* right)
        : QObject(window), m_window(window), m_left(left), m_right(right) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // After the window's own layout has taken the new size.
        if (watched == m_window && event->type() == QEvent::Resize)
            QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
        return false;
    }

private:
    // A page's sideways scroll range changed: with anything to scroll, the docks are fitted anew.
    void onPageScrollRangeChanged(int, int maximum) {
        if (maximum > 0) QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
    }

    // Watches the sideways scroll bar of each tab's page, once.
    void watchPages() {
        const QTabWidget* tabs = m_window->tabWidget();
        for (int i = 0; i < tabs->count(); ++i)
            if (const auto* area = qobject_cast<const QScrollArea*>(tabs->widget(i)))
                connect(area->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
                        &NarrowWindowDocks::onPageScrollRangeChanged, Qt::UniqueConnection);
    }

    // The widest least width of a shown tab's page, with the tab frame.
    int tabsNeedPx() const {
        const QTabWidget* tabs = m_window->tabWidget();
        if (!tabs || !tabs->currentWidget()) return kTabsLeastWidthPx;
        int need = 0;
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i)) continue;
            const QWidget* page = tabs->widget(i);
            const auto* area = qobject_cast<const QScrollArea*>(page);
            need = std::max(need, area && area->widget() ? area->widget()->minimumSizeHint().width()
                                                         : page->minimumSizeHint().width());
        }
        return std::max(kTabsLeastWidthPx, need + tabs->width() - tabs->currentWidget()->width());
    }

    // What the command centre's widest page needs beside the dock's frame:
    // a title that cannot wrap.
    int commandCentreNeedPx() const {
        const QStackedWidget* pages = m_window->deviceStack();
        if (!pages || !pages->currentWidget()) return kNarrowCommandCenterMinWidthPx;
        int need = 0;
        for (int i = 0; i < pages->count(); ++i) {
            const QWidget* page = pages->widget(i);
            const auto* area = qobject_cast<const QScrollArea*>(page);
            need = std::max(need, area && area->widget()
                                      ? area->widget()->minimumSizeHint().width() + area->width() -
                                            area->viewport()->width()
                                      : page->minimumSizeHint().width());
        }
        return std::max(kNarrowCommandCenterMinWidthPx, need + m_left->width() - pages->width());
    }

    void fit() {
        const QTabWidget* tabs = m_window->tabWidget();
        if (!tabs) return;
        watchPages();
        const int need = tabsNeedPx();
        // A dock at its usual least width is wider still where its content asks for more (a larger font).
        const auto usualPx = [](const QDockWidget* dock, int leastPx) {
            return std::max(leastPx, dock->minimumSizeHint().width());
        };
        const int roomAtUsualPx = tabs->width() + m_left->width() + m_right->width() -
                                  usualPx(m_left, kCommandCenterMinWidthPx) - usualPx(m_right, kAlertsMinWidthPx);
        const bool narrow = m_window->width() < TovrinMainWindow::kSmallestWidthPx || roomAtUsualPx < need;
        if (narrow != m_narrow) {
            m_narrow = narrow;
            m_left->setMinimumWidth(narrow ? std::min(kCommandCenterMinWidthPx, commandCentreNeedPx())
                                           : kCommandCenterMinWidthPx);
            m_right->setMinimumWidth(narrow ? kNarrowAlertsMinWidthPx : kAlertsMinWidthPx);
        }
        if (tabs->width() < need)
            m_window->resizeDocks({m_left, m_right}, {m_left->minimumWidth(), m_right->minimumWidth()}, Qt::Horizontal);
    }

    TovrinMainWindow* const m_window;
    QDockWidget* const m_left;
    QDockWidget* const m_right;
    bool m_narrow = false;
};

// A read-only rich-text view for appendBoundedLine. It keeps no undo
// history, which would otherwise hold every line ever written.
QTextEdit* boundedTextView(QWidget* parent) {
    auto* view = new QTextEdit(parent);
    view->setReadOnly(true);
    view->document()->setUndoRedoEnabled(false);
    return view;
}

// A dock of the window, named for saved layouts and the window summary.
QDockWidget* makeDock(const QString& title, const char* objectName, QDockWidget::DockWidgetFeatures features,
                      QWidget* window) {
    auto* dock = new QDockWidget(title, window);
    dock->setObjectName(QLatin1String(objectName));
    dock->setFeatures(features);
    return dock;
}

constexpr QDockWidget::DockWidgetFeatures kClosableDock =
    QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;

}  // namespace

namespace {

// The view's property that counts the BoundedViewBatch objects open on it.
constexpr char kOpenBatches[] = "qeltOpenViewBatches";

int openBatches(const QTextEdit* view) { return view->property(kOpenBatches).toInt(); }

void dropOldestLines(QTextEdit* view) {
    QTextDocument* document = view->document();
    const int surplus = document->blockCount() - TovrinMainWindow::kMaxViewLines;
    if (surplus <= TovrinMainWindow::kViewTrimBatchLines) return;
    QTextCursor cut(document);
    cut.movePosition(QTextCursor::Start);
    cut.setPosition(document->findBlockByNumber(surplus).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
}

bool showsTheLastLine(const QTextEdit* view) {
    const QScrollBar* bar = view->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

// After a batch, what a line appended on its own does: a view whose cursor
// is at the end (the console puts it there with each line) shows it, and a
// view that showed its last line shows its new last line. Within the
// batch's edit the view was not laid out, so neither could happen then.
void followTheNewestLine(QTextEdit* view, bool showedTheLastLine) {
    if (view->textCursor().atEnd()) view->ensureCursorVisible();
    if (showedTheLastLine) {
        QTextCursor end(view->document());
        end.movePosition(QTextCursor::End);
        view->cursorRect(end);  // lays the view out to its end, which sets the scroll range
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    }
}

}  // namespace

void appendBoundedLine(QTextEdit* view, const QString& html) {
    view->append(html);
    if (openBatches(view) == 0) dropOldestLines(view);
}

BoundedViewBatch::BoundedViewBatch(QTextEdit* view) : m_view(view) {
    if (!m_view) return;
    m_showedTheLastLine = showsTheLastLine(m_view);
    m_view->setProperty(kOpenBatches, openBatches(m_view) + 1);
    QTextCursor(m_view->document()).beginEditBlock();
}

BoundedViewBatch::~BoundedViewBatch() {
    if (!m_view) return;
    QTextCursor(m_view->document()).endEditBlock();
    const int open = openBatches(m_view) - 1;
    m_view->setProperty(kOpenBatches, open);
    if (open > 0) return;
    dropOldestLines(m_view);
    followTheNewestLine(m_view, m_showedTheLastLine);
}

void TovrinMainWindow::createDockWidgets() {
    drawTabTextsLiterally(this);
    createCommandCenterDock();
    createAlertsDock();
    createGeneratorDock();
    createConsoleDock();
    new NarrowWindowDocks(this, m_commandCenterDock, m_alertsDock);
}

void TovrinMainWindow::createCommandCenterDock() {
    // Closed only through the Panels menu, never from its title bar.
    m_commandCenterDock = makeDock(tr("Tactical Command Center"), "commandCenterDock",
                                   QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable, this);

    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    m_deviceSelector = new QComboBox;
    m_deviceSelector->addItems(deviceSelectorEntries());
    m_deviceSelector->setStyleSheet(QLatin1String(kSelectorStyle));
    connect(m_deviceSelector, &QComboBox::currentIndexChanged, this, &TovrinMainWindow::onDeviceSelectionChanged);
    layout->addWidget(m_deviceSelector, 0);

    m_deviceStack = new QStackedWidget;
    m_overviewPanel = createCombinedDevicePanel();
    m_deviceStack->addWidget(m_overviewPanel);
    m_tinySAPanel = createTinySADevicePanel();
    m_deviceStack->addWidget(m_tinySAPanel);
    m_emf390Panel = createEMF390DevicePanel();
    m_deviceStack->addWidget(m_emf390Panel);
    m_deviceStack->addWidget(createRfExplorerDevicePanel());
    m_deviceStack->addWidget(createRtlSdrDevicePanel());
    m_wifiPanel = createWiFiDevicePanel();
    m_deviceStack->addWidget(m_wifiPanel);
    m_bluetoothPanel = createBluetoothDevicePanel();
    m_deviceStack->addWidget(m_bluetoothPanel);
    m_deviceStack->setCurrentIndex(kOverviewPage);
    layout->addWidget(m_deviceStack, 1);

    m_commandCenterDock->setWidget(container);
    m_commandCenterDock->setMinimumWidth(kCommandCenterMinWidthPx);
    addDockWidget(Qt::LeftDockWidgetArea, m_commandCenterDock);
}

void TovrinMainWindow::createAlertsDock() {
    m_alertsDock = makeDock(tr("Alerts & Anomalies"), "alertsDock", kClosableDock, this);
    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(4, 4, 4, 4);
    m_alertsView = boundedTextView(container);
    appendBoundedLine(m_alertsView, QLatin1String(kAlertsStandbyLine));
    layout->addWidget(m_alertsView);
    m_alertsDock->setWidget(container);
    m_alertsDock->setMinimumWidth(kAlertsMinWidthPx);
    addDockWidget(Qt::RightDockWidgetArea, m_alertsDock);
}

void TovrinMainWindow::createGeneratorDock() {
    m_generatorDock = makeDock(tr("Frequency Generator"), "generatorDock", kClosableDock, this);
    auto* panel = new FrequencyGeneratorPanel(
        m_environment.generatorOutput ? m_environment.generatorOutput() : createGeneratorAudioOutput(),
        [this](const QString& line) { appendLog(line); });
    m_generatorPresetCombo = panel->presetCombo();
    m_generatorPlayButton = panel->playButton();
    m_generatorStopButton = panel->stopButton();
    m_frequencyGenerator = panel->generator();
    m_generatorDock->setWidget(panel);

    addDockWidget(Qt::RightDockWidgetArea, m_generatorDock);
    tabifyDockWidget(m_alertsDock, m_generatorDock);
    m_alertsDock->raise();
}

void TovrinMainWindow::createConsoleDock() {
    m_consoleDock = makeDock(tr("Debug Console"), "consoleDock", kClosableDock, this);
    m_consoleView = boundedTextView(m_consoleDock);
    m_consoleView->setMaximumHeight(kConsoleMaxHeightPx);
    m_consoleView->setFont(fixedFont(kConsoleFontPt));
    m_consoleDock->setWidget(m_consoleView);
    addDockWidget(Qt::BottomDockWidgetArea, m_consoleDock);
}

void TovrinMainWindow::makeConfigurable(QLabel* label, const QString& target, void (TovrinMainWindow::*open)()) {
    label->setCursor(Qt::PointingHandCursor);
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    label->setToolTip(QLatin1String(kConfigureToolTip));
    label->setProperty(kConfigTargetProperty, target);
    label->installEventFilter(this);
    connect(label, &QWidget::customContextMenuRequested, this, [this, label, open](const QPoint& pos) {
        // Lives for this call only; dismissing it opens nothing.
        QMenu menu(this);
        QAction* configure = menu.addAction(QStringLiteral("Configure..."));
        connect(configure, &QAction::triggered, this, open);
        menu.exec(label->mapToGlobal(pos));
    });
}

bool TovrinMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonDblClick) return QObject::eventFilter(watched, event);
    switch (configTargetOf(watched->property(kConfigTargetProperty))) {
    case ConfigTarget::RFExplorer: openRFExplorerConfigDialog(); return true;
    case ConfigTarget::EMF390: openEMF390ConfigDialog(); return true;
    case ConfigTarget::TinySA: openTinySAConfigDialog(); return true;
    case ConfigTarget::None: break;
    }
    return QObject::eventFilter(watched, event);
}

void TovrinMainWindow::onDeviceSelectionChanged(int index) {
    if (!m_deviceStack || !isShowableDevicePage(index, m_deviceStack->count())) return;
    m_deviceStack->setCurrentIndex(index);
}

}  // namespace QELTQuorvel
