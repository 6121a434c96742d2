// Documentation browser: help folder lookup, page framing, history and window.
#include "tovrin.doc.browser.h"

#include "quorvel.logging.engine.h"
#include "quorvel.window.placement.qt.h"
#include "tovrin.app.launch.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

namespace QELTQuorvel {

namespace {

constexpr char kModule[] = "docs";
constexpr char kWindowTitle[] = "QELT-QuorvelTovrin — Documentation";
constexpr char kHomePage[] = "index.html";
constexpr char kHeaderFile[] = "header.html";
constexpr char kFooterFile[] = "footer.html";
// The leading slash lets this be appended straight to a folder path, so folders joined with it
// must not end in a slash of their own.
constexpr char kHelpSubdir[] = "/docs/help";

constexpr int kInitialWidthPx = 1100;
constexpr int kInitialHeightPx = 760;
constexpr int kNavMinWidthPx = 240;
constexpr int kNavMaxWidthPx = 340;
constexpr int kNavInitialWidthPx = 270;
constexpr int kViewInitialWidthPx = 830;
constexpr int kBoldWeight = 700;

// A file that cannot be opened and a file with nothing in it both come back as an empty string;
// frameDocPage relies on that to treat the two alike.
QString readUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

const std::vector<DocNavEntry>& docNavigation() {
    // Rows of one group must stay adjacent: buildWindow opens a new heading whenever the group
    // differs from the row before, so a stray row would produce a second heading with the same
    // name.
    static const std::vector<DocNavEntry> kNav = {
        {"Getting Started", "Welcome", "index.html"},
        {"Getting Started", "Supported Hardware", "hardware.html"},
        {"Getting Started", "Quick Start", "quick-start.html"},
        {"Displays", "RF Spectrum & Waterfall", "rf-spectrum.html"},
        {"Displays", "3D Surface & Live Trace", "displays-3d.html"},
        {"Displays", "RF Vision (Digital TV)", "rf-vision.html"},
        {"Radios & Signals", "SDR Radio", "sdr-radio.html"},
        {"Radios & Signals", "Audio Monitor & EVP", "audio-evp.html"},
        {"Radios & Signals", "ADS-B Aircraft Radar", "adsb.html"},
        {"Radios & Signals", "Frequency Generator", "frequency-generator.html"},
        {"Investigator", "Investigation Profiles", "investigation-profiles.html"},
        {"Investigator", "Trovning Profiles", "trovning-profiles.html"},
        {"Investigator", "EMF-390 & Paranormal", "paranormal.html"},
        {"Investigator", "Rogue Device Detection", "rogue-detection.html"},
        {"Investigator", "Use Cases", "use-cases.html"},
        {"Reference", "Troubleshooting", "troubleshooting.html"},
        {"Reference", "About", "about.html"},
    };
    return kNav;
}

QStringList docHelpCandidates(const QString& appDir, const QString& installedResourcesDir, const QString& cwd) {
    QStringList candidates;
    // An empty resources folder is skipped because appending to it would give "/docs/help" at the
    // root of the file system.
    if (!installedResourcesDir.isEmpty()) candidates << installedResourcesDir + QLatin1String(kHelpSubdir);
    // For appDir "/opt/x/bin" these are "/opt/x/bin/../Resources/docs/help",
    // "/opt/x/bin/../docs/help" and "/opt/x/bin/docs/help", then the working folder. The ".."
    // parts stay in until findDocHelpFolder cleans the chosen path.
    candidates << appDir + QStringLiteral("/../Resources/docs/help") << appDir + QStringLiteral("/../docs/help")
               << appDir + QLatin1String(kHelpSubdir) << cwd + QLatin1String(kHelpSubdir);
    return candidates;
}

QString findDocHelpFolder(const QStringList& candidates, const QString& cwd) {
    for (const QString& candidate : candidates) {
        // The header file is the marker of a help folder: a folder that holds pages but no header
        // is passed over.
        if (QFileInfo::exists(candidate + QLatin1Char('/') + QLatin1String(kHeaderFile)))
            return QDir(candidate).absolutePath();
    }
    // This fallback is not checked for existence. If it is missing, pages loaded from it turn into
    // the "Page not found" text.
    return QDir(cwd + QLatin1String(kHelpSubdir)).absolutePath();
}

QString frameDocPage(const QString& helpDir, const QString& page) {
    const QString header = readUtf8(helpDir + QLatin1Char('/') + QLatin1String(kHeaderFile));
    const QString footer = readUtf8(helpDir + QLatin1Char('/') + QLatin1String(kFooterFile));
    QString body = readUtf8(helpDir + QLatin1Char('/') + page);
    // Just the body is tested, so the error text still gets whatever header and footer could be
    // read. Both names are escaped because they are inserted into markup.
    if (body.isEmpty()) {
        body = QStringLiteral("<h1>Page not found</h1><p>Could not load <code>") + page.toHtmlEscaped() +
               QStringLiteral("</code> from <code>") + helpDir.toHtmlEscaped() + QStringLiteral("</code>.</p>");
    }
    return header + body + footer;
}

QString webEngineBlockedReason(bool runningAsRoot, const QByteArray& disableSandbox, const QByteArray& chromiumFlags) {
    if (!runningAsRoot) return {};
    // An unset variable arrives here as empty and counts like "0", sandbox still on; other values
    // count as switched off. As root with "0" and no flags, the reason text is returned.
    if (!disableSandbox.isEmpty() && disableSandbox != "0") return {};
    if (chromiumFlags.contains("--no-sandbox")) return {};
    return QStringLiteral(
        "The documentation browser cannot run as root with its sandbox on; start the program with "
        "QTWEBENGINE_DISABLE_SANDBOX=1 or as an ordinary user.");
}

QString webEngineBlockedReason() {
    // The effective user decides, so a program running set-uid root counts as root whoever started
    // it.
    return webEngineBlockedReason(::geteuid() == 0, qgetenv("QTWEBENGINE_DISABLE_SANDBOX"),
                                  qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
}

// ------------------------------------------------------------------ DocHistory

void DocHistory::record(const QString& page) {
    // With entries A, B, C and the index at 0, recording D cuts the list to A and gives A, D with
    // the index at 1. Recording the current page again still adds a second entry.
    if (m_index >= 0 && m_index < m_entries.size() - 1) m_entries.resize(m_index + 1);
    m_entries.append(page);
    m_index = static_cast<int>(m_entries.size()) - 1;
}

QString DocHistory::back() {
    // Below 1 covers both the empty history (-1) and the first entry (0).
    if (m_index < 1) return {};
    return m_entries.at(--m_index);
}

QString DocHistory::forward() {
    if (m_index < 0 || m_index >= m_entries.size() - 1) return {};
    return m_entries.at(++m_index);
}

// ------------------------------------------------------------------ DocBrowser

DocBrowser::DocBrowser(QWidget* parent) : QMainWindow(parent) {
    const ProgramLayout layout = currentProgramLayout();
    const QString cwd = QDir::currentPath();
    m_helpDir = findDocHelpFolder(
        docHelpCandidates(QCoreApplication::applicationDirPath(), layout.installed ? layout.resourcesDir : QString(), cwd),
        cwd);
    // The help folder must be set before this call, since buildWindow ends by loading the home
    // page from it.
    buildWindow();
}

DocBrowser::DocBrowser(const QString& helpDir, QWidget* parent)
    : QMainWindow(parent), m_helpDir(QDir(helpDir).absolutePath()) {
    buildWindow();
}

DocBrowser::~DocBrowser() = default;

void DocBrowser::buildWindow() {
    // A parent makes an ordinary child widget of a QMainWindow; the browser is
    // its own top-level window that the parent merely owns.
    setWindowFlag(Qt::Window, true);
    // Must come before the first page load, because loadPage derives the toolbar label from the
    // window title.
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    fitDialogToWorkArea(this, QSize(kInitialWidthPx, kInitialHeightPx));

    QToolBar* toolBar = addToolBar(tr("Navigation"));
    toolBar->setMovable(false);
    QAction* back = toolBar->addAction(style()->standardIcon(QStyle::SP_ArrowBack), tr("Back"));
    QAction* forward = toolBar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), tr("Forward"));
    QAction* home = toolBar->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), tr("Home"));
    connect(back, &QAction::triggered, this, &DocBrowser::goBack);
    connect(forward, &QAction::triggered, this, &DocBrowser::goForward);
    connect(home, &QAction::triggered, this, &DocBrowser::goHome);
    m_titleLabel = new QLabel(QStringLiteral("  Documentation"), toolBar);
    toolBar->addWidget(m_titleLabel);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_navTree = new QTreeWidget(splitter);
    m_navTree->setHeaderHidden(true);
    m_navTree->setMinimumWidth(kNavMinWidthPx);
    m_navTree->setMaximumWidth(kNavMaxWidthPx);
    m_navTree->setObjectName(QStringLiteral("docNav"));
    connect(m_navTree, &QTreeWidget::itemClicked, this, &DocBrowser::onNavItemActivated);

    m_webView = new QWebEngineView(splitter);
    QWebEngineSettings* settings = m_webView->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);

    // The order of these two calls fixes the tree at index 0 and the view at index 1, which the
    // stretch factors and sizes below depend on.
    splitter->addWidget(m_navTree);
    splitter->addWidget(m_webView);
    // Stretch 0 against 1 gives extra width to the page when the window grows. The starting
    // widths, 270 and 830, add up to the initial 1100.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kNavInitialWidthPx, kViewInitialWidthPx});
    setCentralWidget(splitter);

    QTreeWidgetItem* heading = nullptr;
    const char* lastGroup = nullptr;
    for (const DocNavEntry& row : docNavigation()) {
        // Compared by content, since equal string literals need not share an address. The null
        // check makes the first row open a heading, so heading is set before any page row uses it.
        if (!lastGroup || qstrcmp(lastGroup, row.group) != 0) {
            heading = new QTreeWidgetItem(m_navTree, QStringList{QString::fromUtf8(row.group)});
            heading->setExpanded(true);
            QFont bold = heading->font(0);
            bold.setWeight(QFont::Weight(kBoldWeight));
            heading->setFont(0, bold);
            // Enabled but not selectable: a heading still reports clicks, and onNavItemActivated
            // ignores them because it carries no file name.
            heading->setFlags(Qt::ItemIsEnabled);
            lastGroup = row.group;
        }
        auto* item = new QTreeWidgetItem(heading, QStringList{QString::fromUtf8(row.title)});
        // The file name stored here is what tells a page row from a heading.
        item->setData(0, Qt::UserRole, QString::fromLatin1(row.file));
    }

    // Comes last because it needs the web view and the label. It also makes the home page history
    // entry 0, so Back has nowhere to go at first.
    goHome();
    QUORVEL_LOG(LogLevel::INFO, kModule, "Documentation browser opened (help dir: " + m_helpDir.toStdString() + ")");
}

void DocBrowser::showPage(const QString& page) {
    // Recorded before loading and whether or not the file can be read, so a missing page takes a
    // history entry too.
    if (!m_navigating) m_history.record(page);
    loadPage(page);
}

void DocBrowser::loadPage(const QString& page) {
    m_framedHtml = frameDocPage(m_helpDir, page);
    // The trailing slash makes relative links resolve inside the help folder; without it "a.css"
    // would be looked up in the parent folder.
    m_webView->setHtml(m_framedHtml, QUrl::fromLocalFile(m_helpDir + QLatin1Char('/')));
    const QString title = windowTitle();
    const qsizetype dash = title.indexOf(QChar(0x2014));
    // The text after the em dash is used, so "QELT-QuorvelTovrin — Documentation" gives
    // "Documentation"; a title without a dash is shown whole.
    m_titleLabel->setText(QStringLiteral("  ") + (dash >= 0 ? title.mid(dash + 1).trimmed() : title.trimmed()));
}

void DocBrowser::goBack() {
    // Checked first so that loadPage is not handed the empty name back() returns at the start of
    // the history.
    if (m_history.index() < 1) return;
    m_navigating = true;
    loadPage(m_history.back());
    m_navigating = false;
}

void DocBrowser::goForward() {
    if (m_history.index() < 0 || m_history.index() >= m_history.entries().size() - 1) return;
    // The flag spans just the loadPage call; the web view goes on loading after it is cleared.
    m_navigating = true;
    loadPage(m_history.forward());
    m_navigating = false;
}

// Home is an ordinary visit: it is recorded, and pages ahead of the current one are dropped from
// the history.
void DocBrowser::goHome() { showPage(QLatin1String(kHomePage)); }

void DocBrowser::onNavItemActivated(QTreeWidgetItem* item, int /*column*/) {
    if (!item) return;
    const QString page = item->data(0, Qt::UserRole).toString();
    if (!page.isEmpty()) showPage(page);
}

}  // namespace QELTQuorvel
