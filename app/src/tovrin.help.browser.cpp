// All-features help browser: topic tree, search and page template.
#include "tovrin.help.browser.h"

#include "quorvel.fixed.font.qt.h"
#include "quorvel.window.placement.qt.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace QELTQuorvel {

namespace {

// Builds a help window from a compiled-in topic list. The constructor makes the widgets, connects
// the signals, loads the topics and selects the first one; that selection runs the same slot as a
// user's click. Tree rows carry just a topic id, and both the search and the page display look it
// up in m_topics, which is filled once and then left alone. Searching hides or shows rows and does
// not load a page; selecting a row fills the HTML template and hands the result to the page view.
constexpr int kMarginPx = 12;
constexpr int kSpacingPx = 8;
constexpr int kInitialWidthPx = 1000;
constexpr int kInitialHeightPx = 720;
constexpr int kTreeMinWidthPx = 240;
constexpr int kPageMinWidthPx = 500;
constexpr int kTreeInitialWidthPx = 260;
constexpr int kPageInitialWidthPx = 720;
constexpr int kBoldWeight = 700;

// Must equal the id of a catalogue entry. With no match the constructor selects no row, and the
// dialog opens with an empty page.
constexpr char kFirstTopic[] = "overview";

// The font macro sits between two string literals, so it must expand to a literal itself and end
// its declaration with a semicolon, or the colour after it is lost. A new style rule must not put
// a digit right after a percent sign, since arg() could read that as a place marker.
constexpr char kPageTemplate[] =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
    "body { font-family: -apple-system, BlinkMacSystemFont, sans-serif; color: #e0e0e0; background: #1a1a1a; "
    "padding: 16px; line-height: 1.5; }"
    "h1 { color: #ffab40; margin-top: 0; border-bottom: 2px solid #ffab40; padding-bottom: 6px; }"
    "h3 { color: #ffcc66; margin-top: 18px; }"
    "p { margin: 8px 0; }"
    "ul, ol { margin: 8px 0 8px 20px; }"
    "li { margin: 4px 0; }"
    "b { color: #ffcc66; }"
    "code { background: #2a2a2a; padding: 2px 6px; border-radius: 3px; " QUORVEL_FIXED_FONT_CSS
    "color: #66ffaa; }"
    "</style></head><body><h1>%1</h1>%2</body></html>";

QString rowId(const QTreeWidgetItem* row) { return row->data(0, Qt::UserRole).toString(); }

}  // namespace

QString helpPageHtml(const QString& title, const QString& bodyHtml) {
    // The title goes in as HTML, not as plain text: a "<" or "&" in it would be read as markup.
    return QString::fromUtf8(kPageTemplate).arg(title, bodyHtml);
}

// Lowers the topic text but not the query, so "CPR" would find nothing while "cpr" finds the ADS-B
// page. Phrases are compared with the HTML source: "mouse wheel zooms" misses the waterfall page,
// where a closing tag stands between the words.
bool helpTopicMatches(const HelpTopic& topic, const QString& query) {
    if (query.isEmpty()) return true;
    return topic.title.toLower().contains(query) || topic.body.toLower().contains(query);
}

HelpBrowserDialog::HelpBrowserDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("QELT-QuorvelTovrin — All-Features Help"));
    fitDialogToWorkArea(this, QSize(kInitialWidthPx, kInitialHeightPx));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMarginPx, kMarginPx, kMarginPx, kMarginPx);
    layout->setSpacing(kSpacingPx);

    auto* heading = new QLabel(
        QStringLiteral("<b>QuorvelTovrin Tactical Trovner — Feature Reference</b><br><span style='color:#888;'>"
                       "Browse the left panel to explore all 19 tabs, device drivers, and paranormal tools.</span>"),
        this);
    heading->setTextFormat(Qt::RichText);
    heading->setWordWrap(true);
    layout->addWidget(heading);

    m_searchField = new QLineEdit(this);
    // Words only: no installed font draws a magnifier sign, which showed as
    // an empty box.
    m_searchField->setPlaceholderText(QStringLiteral("Search topics..."));
    m_searchField->setClearButtonEnabled(true);
    layout->addWidget(m_searchField);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_topicTree = new QTreeWidget(splitter);
    m_topicTree->setColumnCount(1);
    m_topicTree->setHeaderLabels({tr("Topics")});
    m_topicTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_topicTree->setMinimumWidth(kTreeMinWidthPx);
    m_pageView = new QTextBrowser(splitter);
    m_pageView->setOpenExternalLinks(true);
    m_pageView->setMinimumWidth(kPageMinWidthPx);
    splitter->addWidget(m_topicTree);
    splitter->addWidget(m_pageView);
    // Index 0 is the tree and 1 the page: when the window is resized, the page takes up the change
    // and the tree keeps its width.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kTreeInitialWidthPx, kPageInitialWidthPx});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* close = new QPushButton(tr("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Both connections must exist before setCurrentItem below, because the opening page is loaded
    // by onTopicSelected, not by the constructor itself.
    connect(m_searchField, &QLineEdit::textChanged, this, &HelpBrowserDialog::onSearchChanged);
    connect(m_topicTree, &QTreeWidget::itemSelectionChanged, this, &HelpBrowserDialog::onTopicSelected);

    buildTopicCatalog();

    for (int i = 0; i < m_topicTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = m_topicTree->topLevelItem(i);
        QTreeWidgetItem* found = nullptr;
        for (int j = 0; j < category->childCount() && !found; ++j) {
            if (rowId(category->child(j)) == QLatin1String(kFirstTopic)) found = category->child(j);
        }
        if (!found && rowId(category) == QLatin1String(kFirstTopic)) found = category;
        if (found) {
            m_topicTree->setCurrentItem(found);
            break;
        }
    }
}

HelpBrowserDialog::~HelpBrowserDialog() = default;

// Meant to run once per dialog: it empties m_topics but not the tree, so a second call would add
// the rows again.
void HelpBrowserDialog::buildTopicCatalog() {
    m_topics.clear();
    for (const HelpTopic& topic : helpTopicCatalog()) m_topics.append(topic);

    QHash<QString, QTreeWidgetItem*> categories;
    for (const Topic& topic : m_topics) {
        // A reference into the hash: a category met for the first time yields a null pointer, and
        // the assignment below stores the new heading through it. The four Display topics thus
        // share the heading made for the first of them.
        QTreeWidgetItem*& category = categories[topic.category];
        if (!category) {
            category = new QTreeWidgetItem(m_topicTree, QStringList{topic.category});
            QFont bold = category->font(0);
            bold.setWeight(QFont::Weight(kBoldWeight));
            category->setFont(0, bold);
            category->setExpanded(true);
        }
        auto* row = new QTreeWidgetItem(category, QStringList{topic.title});
        row->setData(0, Qt::UserRole, topic.id);
    }
}

// Linear search; with duplicate ids the first entry wins. The pointer aims into m_topics, so it
// must not be kept across a change to that list.
const HelpBrowserDialog::Topic* HelpBrowserDialog::findTopic(const QString& id) const {
    for (const Topic& topic : m_topics) {
        if (topic.id == id) return &topic;
    }
    return nullptr;
}

// Typing " GeoClue " gives the query "geoclue", which occurs just in the ADS-B body, so the
// Aircraft heading stays and the other ten are hidden. An empty query shows all rows again.
void HelpBrowserDialog::onSearchChanged(const QString& text) {
    const QString query = text.trimmed().toLower();
    for (int i = 0; i < m_topicTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = m_topicTree->topLevelItem(i);
        int visible = 0;
        for (int j = 0; j < category->childCount(); ++j) {
            QTreeWidgetItem* row = category->child(j);
            bool show = true;
            if (!query.isEmpty()) {
                const Topic* topic = findTopic(rowId(row));
                show = topic ? helpTopicMatches(*topic, query) : row->text(0).toLower().contains(query);
            }
            row->setHidden(!show);
            if (show) ++visible;
        }
        category->setHidden(!query.isEmpty() && visible == 0);
        // Opens a heading the user had collapsed, or its matches would stay out of sight. Clearing
        // the search does not collapse it again.
        if (!query.isEmpty() && visible > 0) category->setExpanded(true);
    }
}

void HelpBrowserDialog::onTopicSelected() {
    const QList<QTreeWidgetItem*> selected = m_topicTree->selectedItems();
    if (selected.isEmpty()) return;
    const QString id = rowId(selected.first());
    // Category headings carry no id, so choosing one leaves the current page in place.
    if (id.isEmpty()) return;
    const Topic* topic = findTopic(id);
    if (!topic) return;
    m_pageHtml = helpPageHtml(topic->title, topic->body);
    m_pageView->setHtml(m_pageHtml);
}

}  // namespace QELTQuorvel
