// The documentation window: the HTML help pages that ship beside the program,
// each framed by the help folder's header and footer, with a navigation tree
// of the page list and Back, Forward and Home over a history of its own.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QWebEngineView;

namespace QELTQuorvel {

// One row of the navigation tree.
struct DocNavEntry {
    const char* group;
    const char* title;
    const char* file;
};
// The fixed page list, in tree order (17 rows). Every file is expected in the
// help folder.
const std::vector<DocNavEntry>& docNavigation();

// Where the help folder may be, best first: the install-relative folders
// (`installedResourcesDir`/docs/help when the program runs installed, then
// beside the executable in `appDir`), and only then the working folder
// `cwd`, so pages in whatever folder the program was started from never
// shadow the installed ones. Pure.
QStringList docHelpCandidates(const QString& appDir, const QString& installedResourcesDir, const QString& cwd);
// The first candidate holding a "header.html", absolute and cleaned; with
// none, `cwd`/docs/help. Reads the file system only.
QString findDocHelpFolder(const QStringList& candidates, const QString& cwd);

// The complete page shown for `page`: header + page + footer as read from
// `helpDir` (UTF-8; an unreadable file reads as empty). An empty or missing
// page becomes a "Page not found" text naming the page and the folder,
// HTML-escaped. Reads three files; nothing is cached.
QString frameDocPage(const QString& helpDir, const QString& page);

// Why the web engine cannot run in this process, or empty text when it can.
// As root Qt WebEngine cannot sandbox its page renderer and ends the whole
// process, silently, unless the sandbox is switched off explicitly
// (QTWEBENGINE_DISABLE_SANDBOX=1 or --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS).
// Pure.
QString webEngineBlockedReason(bool runningAsRoot, const QByteArray& disableSandbox, const QByteArray& chromiumFlags);
// The same for this process (effective user and environment). Any thread.
QString webEngineBlockedReason();

// The browser's page history: file names in the order shown and the position
// of the current one (-1 while empty). Pure.
class DocHistory {
public:
    // Drops every entry after the current one, appends `page` and makes it current.
    void record(const QString& page);
    // Moves one step; returns the page now current, or empty text (and
    // nothing moves) at either end.
    QString back();
    QString forward();

    const QStringList& entries() const { return m_entries; }
    int index() const { return m_index; }

private:
    QStringList m_entries;
    int m_index = -1;
};

// GUI thread only. The opener sets delete-on-close; several browsers may be
// open at once, each with its own history.
class DocBrowser : public QMainWindow {
    Q_OBJECT
public:
    // Finds the help folder (docHelpCandidates for this process), builds the
    // window, shows the home page and logs the folder chosen.
    explicit DocBrowser(QWidget* parent = nullptr);
    // The same with a given help folder (used as is, made absolute).
    DocBrowser(const QString& helpDir, QWidget* parent);
    ~DocBrowser() override;

    // Records `page` in the history (unless Back or Forward is loading) and loads it.
    void showPage(const QString& page);
    // Frames and renders `page` without touching the history.
    void loadPage(const QString& page);

    const QString& helpDir() const { return m_helpDir; }
    const QStringList& history() const { return m_history.entries(); }
    int historyIndex() const { return m_history.index(); }
    // The document last handed to the web view.
    const QString& framedHtml() const { return m_framedHtml; }
    QTreeWidget* navigationTree() const { return m_navTree; }
    QWebEngineView* webView() const { return m_webView; }

public slots:
    void onNavItemActivated(QTreeWidgetItem* item, int column);
    void goBack();
    void goForward();
    void goHome();

private:
    void buildWindow();

    QWebEngineView* m_webView = nullptr;
    QTreeWidget* m_navTree = nullptr;
    QLabel* m_titleLabel = nullptr;
    QString m_helpDir;
    DocHistory m_history;
    bool m_navigating = false;
    QString m_framedHtml;
};

}  // namespace QELTQuorvel
