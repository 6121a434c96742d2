// The main window's tab area: pages can be torn off into their own windows
// (PopOutWindow) and go back to the position they came from when that window
// closes.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTabWidget>

class QCloseEvent;
class QLabel;
class QMenu;

namespace QELTQuorvel {

// A top-level frame showing one torn-off page. Built only by
// DetachableTabWidget::popOutTab. GUI thread only.
class PopOutWindow : public QMainWindow {
    Q_OBJECT
public:
    // Takes the page over as its central widget; `parent` is the tab widget's
    // top-level window, so the pop-out lives no longer than that window.
    PopOutWindow(QWidget* content, const QString& title, QWidget* parent);
    ~PopOutWindow() override;

    QWidget* content() const { return m_contentWidget; }

signals:
    // Emitted from closeEvent once the page is out of the window (no parent,
    // hidden). The receiver puts it back before the emission returns.
    void windowClosed(QWidget* content);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void applyAppearance();
    void buildStatusBar(const QString& title);

    QPointer<QWidget> m_contentWidget;
    QLabel* m_statusTitleLabel = nullptr;
    QLabel* m_statusInfoLabel = nullptr;
};

// GUI thread only. Pages are added with the ordinary QTabWidget calls.
class DetachableTabWidget : public QTabWidget {
    Q_OBJECT
public:
    struct PoppedTabInfo {
        QWidget* widget = nullptr;  // not owned
        QString title;
        int originalIndex = 0;
    };

    explicit DetachableTabWidget(QWidget* parent = nullptr);
    // Docks every open window first, so the pages end up as tabs and are
    // destroyed with this widget.
    ~DetachableTabWidget() override;

    // Tears tab `index` off into a new window, shown and activated. Returns
    // null (and logs a warning) when the index is not a tab or has no page.
    PopOutWindow* popOutTab(int index);
    // Closes every pop-out window in the order they were opened; each page
    // goes back to its recorded position.
    void dockAllTabs();

    // The menu the tab bar shows for a right-click on tab `index`; null when
    // `index` is not a tab. The caller owns the menu.
    QMenu* buildTabMenu(int index);

    const QList<PopOutWindow*>& popOutWindows() const { return m_popOutWindows; }
    const QList<PoppedTabInfo>& poppedTabs() const { return m_poppedTabs; }

    // Puts a page that a pop-out window handed back into the tabs, at its
    // recorded position (clamped to the end) and makes it current. Connected
    // directly to every PopOutWindow::windowClosed this widget made.
    void onPopOutWindowClosed(QWidget* content);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showTabMenu(const QPoint& pos);
    void popOutAllTabs();

    QList<PopOutWindow*> m_popOutWindows;  // creation order; not owned
    QList<PoppedTabInfo> m_poppedTabs;     // pop-out order
};

}  // namespace QELTQuorvel
