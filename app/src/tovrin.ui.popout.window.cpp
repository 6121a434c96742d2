// Detachable tabs: the tab menu, pop-out windows and docking pages back.
#include "tovrin.ui.popout.window.h"

#include "quorvel.logging.engine.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QStatusBar>
#include <QTabBar>

namespace QELTQuorvel {

namespace {

// Moves tab pages between a tab widget and free-standing windows. popOutTab removes a tab, wraps
// its page in a PopOutWindow and records page, title and index; closing that window releases the
// page and emits windowClosed, and the directly connected onPopOutWindowClosed inserts it as a tab
// again. The page pointer is the key that links a window to its record, and the window list and
// the record list lose their entries together. Docking everything and destroying the tab widget
// both run through this same close path.
constexpr char kModule[] = "ui.popout";

constexpr int kMinWidthPx = 400;
constexpr int kMinHeightPx = 300;
constexpr int kInitialWidthPx = 800;
constexpr int kInitialHeightPx = 600;
// New windows appear a little below and right of the main window, so they
// never cover it exactly.
constexpr int kCascadeOffsetPx = 40;

constexpr char kTitlePrefix[] = "QELT-QuorvelTovrin - ";
constexpr char kStatusInfo[] = "QELT-QuorvelTovrin Tactical Trovner - Detached View";
constexpr char kMakerDomain[] = "qeltcorp.example ";

constexpr char kStyleSheet[] =
    "QMainWindow { background-color: #12182a; }"
    "QStatusBar { background: #0a0e1a; color: #8c96aa; border-top: 1px solid #182038; }"
    "QStatusBar::item { border: none; }"
    "QLabel { color: #dce1eb; }"
    "QLabel#popoutStatusTitle { color: #00bcd4; font-weight: bold; font-size: 11px; }"
    "QLabel#popoutStatusInfo { color: #8c96aa; font-size: 11px; }";

// Most of these shades also stand as hex text in kStyleSheet, for example 0x12, 0x18, 0x2a as
// #12182a, so a colour change belongs in both places.
QPalette popOutPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x12, 0x18, 0x2a));
    p.setColor(QPalette::WindowText, QColor(0xdc, 0xe1, 0xeb));
    p.setColor(QPalette::Base, QColor(0x0a, 0x0e, 0x1a));
    p.setColor(QPalette::AlternateBase, QColor(0x18, 0x20, 0x38));
    p.setColor(QPalette::ToolTipBase, QColor(0x18, 0x20, 0x38));
    p.setColor(QPalette::ToolTipText, QColor(0xdc, 0xe1, 0xeb));
    p.setColor(QPalette::Text, QColor(0xdc, 0xe1, 0xeb));
    p.setColor(QPalette::Button, QColor(0x18, 0x20, 0x38));
    p.setColor(QPalette::ButtonText, QColor(0xdc, 0xe1, 0xeb));
    p.setColor(QPalette::BrightText, QColor(0xff, 0xc1, 0x07));
    p.setColor(QPalette::Link, QColor(0x00, 0xbc, 0xd4));
    p.setColor(QPalette::Highlight, QColor(0x00, 0xbc, 0xd4));
    p.setColor(QPalette::HighlightedText, QColor(0x0a, 0x0e, 0x1a));
    // setColor without a group writes the role for every colour group, so the two Disabled
    // overrides must come after the general Text and ButtonText lines or they would be
    // overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8c, 0x96, 0xaa));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8c, 0x96, 0xaa));
    return p;
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// ---------------------------------------------------------------- PopOutWindow

PopOutWindow::PopOutWindow(QWidget* content, const QString& title, QWidget* parent)
    : QMainWindow(parent, Qt::Window), m_contentWidget(content) {
    // Qt::Window keeps this a top-level window although it has a parent. Changing the flags hides
    // a visible window, so this belongs before the first show().
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowFullscreenButtonHint);
    // Closing only hides the window. Its deletion is scheduled by onPopOutWindowClosed, which
    // still needs the object while closeEvent is running.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(kMinWidthPx, kMinHeightPx);
    setWindowTitle(QLatin1String(kTitlePrefix) + title);
    applyAppearance();
    if (content) {
        content->setParent(this);
        setCentralWidget(content);
        // Re-parenting a widget hides it, so the page has to be shown explicitly.
        content->show();
    }
    buildStatusBar(title);
    resize(kInitialWidthPx, kInitialHeightPx);
    // With the main window at (100, 50) the new one opens at (140, 90). Without a parent the
    // placement is left to the platform.
    if (parent) move(parent->window()->pos() + QPoint(kCascadeOffsetPx, kCascadeOffsetPx));
    QUORVEL_LOG(LogLevel::INFO, kModule, "Pop-out window created: " + utf8(title));
}

PopOutWindow::~PopOutWindow() { QUORVEL_LOG(LogLevel::DEBUG, kModule, "Pop-out window destroyed"); }

void PopOutWindow::applyAppearance() {
    setPalette(popOutPalette());
    setStyleSheet(QLatin1String(kStyleSheet));
}

void PopOutWindow::buildStatusBar(const QString& title) {
    QStatusBar* bar = statusBar();
    m_statusTitleLabel = new QLabel(title, bar);
    // The object names must match the #popoutStatusTitle and #popoutStatusInfo selectors in
    // kStyleSheet, or the labels fall back to the plain QLabel rule.
    m_statusTitleLabel->setObjectName(QStringLiteral("popoutStatusTitle"));
    m_statusInfoLabel = new QLabel(QLatin1String(kStatusInfo), bar);
    m_statusInfoLabel->setObjectName(QStringLiteral("popoutStatusInfo"));
    bar->addWidget(m_statusTitleLabel);
    bar->addWidget(new QLabel(QStringLiteral(" | "), bar));
    bar->addWidget(m_statusInfoLabel);
    bar->addPermanentWidget(new QLabel(QLatin1String(kMakerDomain), bar));
}

void PopOutWindow::closeEvent(QCloseEvent* event) {
    // The QPointer is null when the page was already handed back or was deleted elsewhere; the
    // window then just closes.
    if (QWidget* page = m_contentWidget.data()) {
        // takeCentralWidget gives the page up without deleting it. Clearing the parent as well
        // means that destroying this window can no longer destroy the page.
        takeCentralWidget();
        page->setParent(nullptr);
        page->hide();
        // m_contentWidget must still be set during this emission, because the receiver finds the
        // closing window by comparing content() with the page.
        emit windowClosed(page);
        // The page belongs to the tabs again; a second close hands nothing back.
        m_contentWidget = nullptr;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Pop-out window closed, content returned to tab bar");
    event->accept();
}

// ---------------------------------------------------------- DetachableTabWidget

DetachableTabWidget::DetachableTabWidget(QWidget* parent) : QTabWidget(parent) {
    tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The custom policy makes the tab bar emit this signal with a position in its own coordinates,
    // which is what tabAt and mapToGlobal in showTabMenu expect.
    connect(tabBar(), &QWidget::customContextMenuRequested, this, &DetachableTabWidget::showTabMenu);
    QUORVEL_LOG(LogLevel::INFO, kModule, "DetachableTabWidget initialized");
}

DetachableTabWidget::~DetachableTabWidget() {
    // Has to run in the destructor body, while the lists and the slot connections still exist; the
    // closing windows call back into this object.
    dockAllTabs();
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "DetachableTabWidget destroyed");
}

void DetachableTabWidget::contextMenuEvent(QContextMenuEvent* event) { QTabWidget::contextMenuEvent(event); }

PopOutWindow* DetachableTabWidget::popOutTab(int index) {
    if (index < 0 || index >= count()) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "Invalid tab index for pop-out: " + std::to_string(index));
        return nullptr;
    }
    QWidget* page = widget(index);
    // The title is read before removeTab, after which the same index means the next tab or none.
    const QString title = tabText(index);
    if (!page) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "Null widget at tab index: " + std::to_string(index));
        return nullptr;
    }
    // removeTab does not delete the page, so the new window can take it over.
    removeTab(index);

    auto* popOut = new PopOutWindow(page, title, window());
    // The direct connection docks the page before closeEvent goes on. Until then the page has no
    // parent, so nothing else would own it.
    connect(popOut, &PopOutWindow::windowClosed, this, &DetachableTabWidget::onPopOutWindowClosed,
            Qt::DirectConnection);
    // A window destroyed from outside (with its parent) must not stay in the
    // list; its page went with it.
    connect(popOut, &QObject::destroyed, this, [this, popOut, page] {
        // The captured pointers are only compared, not followed, since both objects may be gone.
        // The early return also protects a page that was docked and popped out again before the
        // old window's deferred deletion: its new record has the same page pointer and must stay.
        if (!m_popOutWindows.removeOne(popOut)) return;  // docked normally
        for (qsizetype i = 0; i < m_poppedTabs.size(); ++i) {
            if (m_poppedTabs[i].widget == page) {
                m_poppedTabs.removeAt(i);
                break;
            }
        }
    });
    m_popOutWindows.append(popOut);
    m_poppedTabs.append({page, title, index});

    popOut->show();
    popOut->raise();
    popOut->activateWindow();
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Tab popped out: " + utf8(title) + " (original index " + std::to_string(index) + ")");
    return popOut;
}

void DetachableTabWidget::onPopOutWindowClosed(QWidget* content) {
    if (!content) return;

    // Stays -1 when the page has no record; it is then docked at the end under a substitute title.
    qsizetype infoAt = -1;
    for (qsizetype i = 0; i < m_poppedTabs.size(); ++i) {
        if (m_poppedTabs[i].widget == content) {
            infoAt = i;
            break;
        }
    }
    QString title = infoAt >= 0 ? m_poppedTabs[infoAt].title : QString();
    if (title.isEmpty()) title = QStringLiteral("Unknown");

    PopOutWindow* closing = nullptr;
    for (PopOutWindow* window : m_popOutWindows) {
        if (window->content() == content) {
            closing = window;
            break;
        }
    }
    // The window is still inside its closeEvent here, so deletion has to wait for the event loop.
    // Taking it off the list first makes the later destroyed handler return at once.
    if (closing && m_popOutWindows.removeOne(closing)) closing->deleteLater();

    // While the top-level window is being destroyed it has already left its
    // focus chain (Qt clears the links before deleting children), and no
    // widget may be re-parented into it any more. The page would be
    // destroyed with this widget anyway, so it is destroyed here.
    if (window() != this && window()->nextInFocusChain() == nullptr) {
        // The record goes first, so the list does not keep a pointer to a deleted page.
        if (infoAt >= 0) m_poppedTabs.removeAt(infoAt);
        delete content;
        return;
    }

    const int tabs = count();
    int position = tabs;
    if (infoAt >= 0) {
        const int original = m_poppedTabs[infoAt].originalIndex;
        // With two tabs present, a recorded index of 1 is used as it is, while 3 is past the end
        // and the page is appended at 2.
        if (original >= 0 && original <= tabs) position = original;
    }
    content->setParent(this);
    const int inserted = insertTab(position, content, title);
    setCurrentIndex(inserted);
    content->show();
    if (infoAt >= 0) m_poppedTabs.removeAt(infoAt);
    QUORVEL_LOG(LogLevel::INFO, kModule, "Tab docked: " + utf8(title) + " at index " + std::to_string(inserted));
}

void DetachableTabWidget::dockAllTabs() {
    // Iterates over a copy, because close() docks the page synchronously and thereby removes the
    // window from m_popOutWindows. The contains check skips windows that left the list during an
    // earlier close.
    const QList<PopOutWindow*> windows = m_popOutWindows;
    for (PopOutWindow* window : windows) {
        if (m_popOutWindows.contains(window)) window->close();
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "All pop-out windows docked");
}

QMenu* DetachableTabWidget::buildTabMenu(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto* menu = new QMenu(this);
    // The index is captured when the menu is built, so the menu is meant for immediate use, before
    // tabs are added, removed or moved.
    connect(menu->addAction(tr("Pop Out to Window")), &QAction::triggered, this, [this, index] { popOutTab(index); });
    if (count() > 1)
        connect(menu->addAction(tr("Pop Out All Tabs")), &QAction::triggered, this, &DetachableTabWidget::popOutAllTabs);
    menu->addSeparator();
    connect(menu->addAction(tr("Full Screen")), &QAction::triggered, this, [this, index] {
        // popOutTab returns null if the index has gone stale, and then nothing is made full
        // screen.
        if (PopOutWindow* window = popOutTab(index)) window->showFullScreen();
    });
    if (!m_popOutWindows.isEmpty()) {
        menu->addSeparator();
        connect(menu->addAction(tr("Dock All Windows")), &QAction::triggered, this, &DetachableTabWidget::dockAllTabs);
    }
    return menu;
}

void DetachableTabWidget::showTabMenu(const QPoint& pos) {
    // tabAt gives -1 for a point beside the tabs, which buildTabMenu turns into null, so no menu
    // opens there.
    QMenu* menu = buildTabMenu(tabBar()->tabAt(pos));
    if (!menu) return;
    menu->exec(tabBar()->mapToGlobal(pos));
    menu->deleteLater();
}

void DetachableTabWidget::popOutAllTabs() {
    // Each removal shifts the remaining tabs left, so index 0 is the next one to go and the count
    // falls on every pass.
    while (count() > 0) {
        if (!popOutTab(0)) break;  // a tab without a page would never leave
    }
}

}  // namespace QELTQuorvel
