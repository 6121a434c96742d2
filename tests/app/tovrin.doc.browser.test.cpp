// Documentation browser: help folder search order, framing and the
// "Page not found" page, history, the shipped help pages, and one real
// browser window (web engine, offscreen) opened from the Help menu.
#include "tovrin.doc.browser.h"

#include "module.log.capture.h"
#include "tovrin.main.window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWebEngineView>

using namespace QELTQuorvel;

namespace {

// Creates missing parent folders first, because QFile will not. The function has to return void,
// since ASSERT_TRUE leaves it with a bare return; a failure there ends only this helper, and the
// calling test runs on.
void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A help folder with a header, a footer and the given pages.
void makeHelpDir(const QString& dir, const QList<QPair<QString, QByteArray>>& pages) {
    // The header leaves body and html open and the footer closes them, so header, page and footer
    // joined in that order make one complete document.
    writeFile(dir + "/header.html", "<html><body><nav>HEAD</nav>");
    writeFile(dir + "/footer.html", "<footer>FOOT</footer></body></html>");
    for (const auto& page : pages) writeFile(dir + "/" + page.first, page.second);
}

}  // namespace

TEST(DocHelpFolder, InstalledFoldersComeBeforeTheWorkingFolder) {
    const QStringList candidates = docHelpCandidates("/opt/q/bin", "/opt/q/share/qelt-quorveltovrin", "/home/u/dl");
    // The order is the contract here: the search takes the first match. The entries are compared
    // as plain strings, so "/opt/q/bin/../docs/help" is expected with its ".." still in place;
    // cleaning happens later, in the folder search.
    const QStringList want = {
        "/opt/q/share/qelt-quorveltovrin/docs/help", "/opt/q/bin/../Resources/docs/help",
        "/opt/q/bin/../docs/help",                   "/opt/q/bin/docs/help",
        "/home/u/dl/docs/help",
    };
    EXPECT_EQ(candidates, want);
    // Not installed: no resources folder of its own, the rest stays in order.
    EXPECT_EQ(docHelpCandidates("/b/app", "", "/w").first(), "/b/app/../Resources/docs/help");
    EXPECT_EQ(docHelpCandidates("/b/app", "", "/w").last(), "/w/docs/help");
}

TEST(DocHelpFolder, PagesInTheStartFolderNeverShadowTheInstalledOnes) {
    QTemporaryDir root;
    const QString installed = root.path() + "/prefix/share/qelt-quorveltovrin";
    const QString untrusted = root.path() + "/downloads";
    makeHelpDir(installed + "/docs/help", {});
    makeHelpDir(untrusted + "/docs/help", {});
    // Both folders have a header and would qualify, so only the candidate order decides. The start
    // folder goes in twice: as the last candidate and as the fallback when nothing matches.
    const QString chosen =
        findDocHelpFolder(docHelpCandidates(root.path() + "/prefix/bin", installed, untrusted), untrusted);
    EXPECT_EQ(chosen, QDir::cleanPath(installed + "/docs/help"));
}

TEST(DocHelpFolder, FirstFolderWithAHeaderWinsElseTheWorkingFolder) {
    QTemporaryDir root;
    const QString appDir = root.path() + "/app";
    QDir().mkpath(appDir);
    // A folder without a header is passed over.
    writeFile(root.path() + "/docs/help/index.html", "x");
    makeHelpDir(appDir + "/docs/help", {});
    EXPECT_EQ(findDocHelpFolder(docHelpCandidates(appDir, "", root.path() + "/w"), root.path() + "/w"),
              appDir + "/docs/help");
    // "/app/../docs/help" has no header; nothing anywhere: the working folder, cleaned.
    QDir(appDir + "/docs").removeRecursively();
    // The folder "w" is never created, so the result names a path that does not exist instead of
    // being empty. The "/w/." input shows the cleaning: "/w/./docs/help" comes back as
    // "/w/docs/help".
    EXPECT_EQ(findDocHelpFolder(docHelpCandidates(appDir, "", root.path() + "/w/."), root.path() + "/w/."),
              root.path() + "/w/docs/help");
}

TEST(DocFraming, PagesAreFramedAndMissingOnesExplained) {
    QTemporaryDir root;
    const QString dir = root.path() + "/a<b&c";
    // The folder name contains "<" and "&" so that the error page, which prints the folder, has to
    // escape it as well as the page name.
    makeHelpDir(dir, {{"index.html", "<h1>Welcome</h1>"}, {"empty.html", ""}});
    EXPECT_EQ(frameDocPage(dir, "index.html"),
              "<html><body><nav>HEAD</nav><h1>Welcome</h1><footer>FOOT</footer></body></html>");

    // The "<" is replaced first and then only the "&" in front of "c": "a<b&c" becomes "a&lt;b&c",
    // then "a&lt;b&amp;c". Replacing every "&" in the second step would also change the one in
    // "&lt;".
    const QString escapedDir = QString(dir).replace("<", "&lt;").replace("&c", "&amp;c");
    const struct {
        const char* name;
        const char* page;
        const char* shownName;
    } kCases[] = {
        {"missing-page", "nope.html", "nope.html"},
        {"empty-page-counts-as-missing", "empty.html", "empty.html"},
        {"markup-in-the-name-is-shown-literally", "<x>&y.html", "&lt;x&gt;&amp;y.html"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameDocPage(dir, c.page),
                  "<html><body><nav>HEAD</nav><h1>Page not found</h1><p>Could not load <code>" +
                      QString(c.shownName) + "</code> from <code>" + escapedDir +
                      "</code>.</p><footer>FOOT</footer></body></html>");
    }
    // Without header and footer the page is shown unframed.
    QFile::remove(dir + "/header.html");
    QFile::remove(dir + "/footer.html");
    // A missing header or footer adds nothing to the result; only a missing or empty page leads to
    // the error text.
    EXPECT_EQ(frameDocPage(dir, "index.html"), "<h1>Welcome</h1>");
}

TEST(DocHistory, BackForwardAndCuttingForwardEntries) {
    DocHistory history;
    // An empty history has index -1, and moving in either direction returns an empty string.
    EXPECT_EQ(history.index(), -1);
    EXPECT_TRUE(history.back().isEmpty());
    EXPECT_TRUE(history.forward().isEmpty());

    history.record("index.html");
    history.record("adsb.html");
    history.record("about.html");
    EXPECT_TRUE(history.forward().isEmpty()) << "forward on the last entry";
    EXPECT_EQ(history.index(), 2);
    // A step moves the index first and returns the entry it lands on: 2 to 1 gives adsb.html, 1 to
    // 0 gives index.html. A step past either end returns an empty string and leaves the index
    // alone, so the later forward() starts from 0 and gives adsb.html.
    EXPECT_EQ(history.back(), "adsb.html");
    EXPECT_EQ(history.back(), "index.html");
    EXPECT_TRUE(history.back().isEmpty()) << "back on the first entry";
    EXPECT_EQ(history.index(), 0);
    EXPECT_EQ(history.forward(), "adsb.html");

    history.record("hardware.html");  // from adsb: about.html is dropped
    EXPECT_EQ(history.entries(), QStringList({"index.html", "adsb.html", "hardware.html"}));
    EXPECT_EQ(history.index(), 2);
    EXPECT_TRUE(history.forward().isEmpty());

    history.record("hardware.html");  // the same page again is another entry
    EXPECT_EQ(history.entries().size(), 4);
}

TEST(DocPages, EveryNavigationPageShipsWithHeaderAndFooter) {
    // The pages are read from the source tree through a path compiled in as a string literal, so
    // the test does not depend on the current folder.
    const QString dir = QStringLiteral(QUORVEL_SOURCE_DIR) + "/docs/help";
    // The count is fixed on purpose: adding or removing a navigation row means changing this
    // number too.
    ASSERT_EQ(docNavigation().size(), 17u);
    QStringList files = {"header.html", "footer.html"};
    for (const DocNavEntry& row : docNavigation()) files << QString::fromLatin1(row.file);
    for (const QString& file : files) {
        QFile f(dir + "/" + file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        // The size has to exceed 100 bytes, so an empty file or a bare stub fails even though it
        // opens.
        EXPECT_GT(f.size(), 100) << file.toStdString();
        EXPECT_FALSE(QString::fromUtf8(f.readAll()).contains("Page not found")) << file.toStdString();
    }
}

// The one test that starts the web engine: kept to a single window and a
// bounded wait for its first page.
TEST(DocBrowserWindow, NavigationTreeHistoryAndHelpMenu) {
    // Attached before the browser is built, because the "opened" line checked below is logged by
    // then.
    auto log = Testing::ModuleLogCapture::attach("docs");
    QTemporaryDir root;
    const QString dir = root.path() + "/help";
    makeHelpDir(dir, {{"index.html", "<h1>Welcome</h1>"}, {"adsb.html", "<h1>Radar</h1>"}});

    TovrinMainWindow mainWindow;
    QAction* documentation = nullptr;
    for (QAction* menu : mainWindow.menuBar()->actions()) {
        if (menu->text() != "&Help") continue;
        for (QAction* action : menu->menu()->actions())
            if (action->text() == "&Documentation") documentation = action;
    }
    // Stops the test here if the menu entry was not found, since the next lines dereference the
    // pointer. The texts are compared with their "&" mnemonic marks included.
    ASSERT_NE(documentation, nullptr);
    EXPECT_EQ(documentation->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(documentation->statusTip(), "Open the QELT-QuorvelTovrin documentation");

    // The main window owns this browser as its parent and deletes it at the end of the test. It
    // must still be a top-level window, not a widget embedded in its parent.
    auto* browser = new DocBrowser(dir, &mainWindow);
    EXPECT_TRUE(browser->isWindow());
    EXPECT_EQ(browser->windowTitle(), QString::fromUtf8("QELT-QuorvelTovrin — Documentation"));
    EXPECT_EQ(browser->history(), QStringList({"index.html"}));
    EXPECT_EQ(browser->historyIndex(), 0);
    EXPECT_TRUE(browser->framedHtml().contains("<h1>Welcome</h1>"));
    EXPECT_TRUE(log->has("INFO Documentation browser opened (help dir: " + dir.toStdString() + ")"));

    // The spy has to exist before show(). The load may finish before wait() starts, and wait()
    // only notices later signals, so the count is checked first; otherwise the wait is limited to
    // 15 seconds.
    QSignalSpy loaded(browser->webView(), &QWebEngineView::loadFinished);
    browser->show();
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(15000)) << "first page never finished loading";

    QTreeWidget* tree = browser->navigationTree();
    EXPECT_EQ(tree->objectName(), "docNav");
    ASSERT_EQ(tree->topLevelItemCount(), 5);
    QTreeWidgetItem* heading = tree->topLevelItem(2);  // "Radios & Signals"
    // Enabled and nothing else, so a heading cannot be selected.
    EXPECT_EQ(heading->flags(), Qt::ItemIsEnabled);
    browser->onNavItemActivated(heading, 0);
    EXPECT_EQ(browser->history().size(), 1) << "a heading opens nothing";

    QTreeWidgetItem* adsb = heading->child(2);
    ASSERT_EQ(adsb->data(0, Qt::UserRole).toString(), "adsb.html");
    // The handler is called directly, without simulated clicks. After these two calls the history
    // is index, adsb, about with index 2: a page that cannot be loaded is still recorded.
    browser->onNavItemActivated(adsb, 0);
    browser->onNavItemActivated(tree->topLevelItem(4)->child(1), 0);  // about.html: not in this folder
    EXPECT_TRUE(browser->framedHtml().contains("<h1>Page not found</h1>"));
    browser->goBack();
    EXPECT_TRUE(browser->framedHtml().contains("<h1>Radar</h1>"));
    browser->goHome();  // from the middle: about.html is cut
    EXPECT_EQ(browser->history(), QStringList({"index.html", "adsb.html", "index.html"}));
    // goHome() recorded a new last entry, so there is nothing ahead and the index stays at 2.
    browser->goForward();
    EXPECT_EQ(browser->historyIndex(), 2);
    // Three steps back from index 2 go to 1, then 0, and the third changes nothing.
    browser->goBack();
    browser->goBack();
    browser->goBack();
    EXPECT_EQ(browser->historyIndex(), 0);
    EXPECT_TRUE(browser->framedHtml().contains("<h1>Welcome</h1>"));

    // The Help menu opens a browser of its own that deletes itself on close.
    const int before = static_cast<int>(mainWindow.findChildren<DocBrowser*>().size());
    documentation->trigger();
    const auto browsers = mainWindow.findChildren<DocBrowser*>();
    ASSERT_EQ(static_cast<int>(browsers.size()), before + 1);
    EXPECT_TRUE(browsers.last()->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(browsers.last()->historyIndex(), 0);
    log->detach();
}

TEST(DocBrowserGuard, RootNeedsTheSandboxSwitchedOffExplicitly) {
    // Root status and both settings are passed in as arguments, so every case runs under any
    // account and without touching the environment.
    const struct {
        const char* name;
        bool root;
        const char* disable;
        const char* flags;
        bool blocked;
    } kCases[] = {
        {"ordinary-user", false, "", "", false},
        {"root-without-either-setting-would-end-the-process", true, "", "", true},
        {"root-with-the-variable-set-to-zero", true, "0", "", true},
        {"root-with-the-variable", true, "1", "", false},
        {"root-with-the-chromium-flag", true, "", "--disable-gpu --no-sandbox", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // An empty reason means the web engine may start. The value "0" does not lift the block
        // for root, while the "--no-sandbox" flag does, even when it follows another flag.
        EXPECT_EQ(!webEngineBlockedReason(c.root, c.disable, c.flags).isEmpty(), c.blocked);
    }
    // The message has to name the setting that lifts the block, so that the user can act on it.
    EXPECT_TRUE(webEngineBlockedReason(true, "", "").contains("QTWEBENGINE_DISABLE_SANDBOX=1"));
}
