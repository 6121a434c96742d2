// All-features help browser: catalogue and tree, the first page, search by
// title and by body, and the page template.
#include "tovrin.help.browser.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

using namespace QELTQuorvel;

namespace {

// Titles of the topic rows that are not hidden, in tree order.
QStringList visibleTopics(QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = tree->topLevelItem(i);
        // Reads the topic's own flag alone: a topic left unhidden under a hidden category would
        // still be listed, which is why categories are counted separately.
        for (int j = 0; j < category->childCount(); ++j)
            if (!category->child(j)->isHidden()) out << category->child(j)->text(0);
    }
    return out;
}

int visibleCategories(QTreeWidget* tree) {
    int n = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) n += tree->topLevelItem(i)->isHidden() ? 0 : 1;
    return n;
}

}  // namespace

TEST(HelpBrowser, CatalogueFillsElevenCategoriesInOrder) {
    HelpBrowserDialog dialog;
    QTreeWidget* tree = dialog.topicTree();
    const QStringList want = {"Getting Started", "Display", "Audio", "Sensors", "SDR", "TV Scanning",
                              "Aircraft", "Analysis", "Paranormal", "Devices", "Reference"};
    QStringList categories;
    int topics = 0;
    // A set, so two topics sharing an id would leave fewer than 25 entries although 25 rows were
    // counted.
    QSet<QString> ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = tree->topLevelItem(i);
        categories << category->text(0);
        EXPECT_TRUE(category->isExpanded()) << category->text(0).toStdString();
        // Category rows carry no id in Qt::UserRole, which sets them apart from topic rows.
        EXPECT_TRUE(category->data(0, Qt::UserRole).toString().isEmpty());
        for (int j = 0; j < category->childCount(); ++j) {
            ++topics;
            ids.insert(category->child(j)->data(0, Qt::UserRole).toString());
        }
    }
    EXPECT_EQ(categories, want);
    EXPECT_EQ(topics, 25);
    EXPECT_EQ(ids.size(), 25);
    // The tree and the dialog's own topic list have to agree in number.
    EXPECT_EQ(dialog.topics().size(), 25);
    for (const auto& topic : dialog.topics()) EXPECT_FALSE(topic.body.isEmpty()) << topic.id.toStdString();
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("QELT-QuorvelTovrin — All-Features Help"));
}

TEST(HelpBrowser, OpensOnTheOverviewPage) {
    HelpBrowserDialog dialog;
    // The start page is selected by the constructor: the dialog is neither shown nor given events
    // here.
    QTreeWidgetItem* current = dialog.topicTree()->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->data(0, Qt::UserRole).toString(), "overview");
    EXPECT_TRUE(dialog.pageHtml().contains("<h1>Overview</h1>"));
    // Read from the rendered view, to show that the page reached the widget and not just the
    // stored HTML.
    EXPECT_TRUE(dialog.pageView()->toPlainText().contains("Quick Start"));
}

// One dialog serves all rows, so each query must replace the filter before it and not narrow what
// is left. The final "h3" search follows a query that hid everything and has to bring topics back.
TEST(HelpBrowser, SearchFiltersByTitleAndBody) {
    HelpBrowserDialog dialog;
    QTreeWidget* tree = dialog.topicTree();
    QLineEdit* search = dialog.searchField();
    const struct {
        const char* name;
        const char* query;
        QStringList want;  // empty: every topic
        int categories;
    } kCases[] = {
        {"title-match-in-capitals", "RADAR", {"ADS-B Radar"}, 1},
        {"title-match-in-small-letters", "radar", {"ADS-B Radar"}, 1},
        {"word-only-in-one-body", "pinch", {"ADS-B Radar"}, 1},
        {"body-word-across-topics", "kirlian", {"Skeleton Camera"}, 1},
        {"blanks-are-an-empty-query", "   ", {}, 11},
        {"no-match-hides-everything", "zzqqxx", {"-"}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The filter has to run within setText(), because the rows are read next with no event
        // processing in between.
        search->setText(QString::fromUtf8(c.query));
        const QStringList visible = visibleTopics(tree);
        // An empty list already means all 25 topics, so "no topic" is written as a list holding
        // just "-".
        if (c.want.isEmpty()) {
            EXPECT_EQ(visible.size(), 25);
        } else if (c.want == QStringList{"-"}) {
            EXPECT_TRUE(visible.isEmpty());
        } else {
            EXPECT_EQ(visible, c.want);
        }
        EXPECT_EQ(visibleCategories(tree), c.categories);
    }
    // Markup counts: every topic with a section heading matches "h3".
    search->setText("h3");
    // Counted from the bodies, so a new topic with a heading needs no change here.
    int withH3 = 0;
    for (const auto& topic : dialog.topics()) withH3 += topic.body.contains("<h3>") ? 1 : 0;
    EXPECT_EQ(visibleTopics(tree).size(), withH3);
    // Keeps the comparison above from passing on a trivial match such as 0 and 0.
    EXPECT_GT(withH3, 10);
}

TEST(HelpBrowser, SearchAndCategoryClicksLeaveThePageAlone) {
    HelpBrowserDialog dialog;
    const QString overview = dialog.pageHtml();
    dialog.searchField()->setText("zzqqxx");
    EXPECT_EQ(dialog.pageHtml(), overview);
    dialog.searchField()->clear();
    // A category has no page id, so making it current must not load anything; its first child,
    // selected next, does.
    dialog.topicTree()->setCurrentItem(dialog.topicTree()->topLevelItem(1));  // "Display"
    EXPECT_EQ(dialog.pageHtml(), overview);
    dialog.topicTree()->setCurrentItem(dialog.topicTree()->topLevelItem(1)->child(0));
    EXPECT_TRUE(dialog.pageHtml().contains("<h1>Waterfall</h1>"));
}

TEST(HelpBrowser, ReturnInTheSearchFieldClosesThroughTheDefaultButton) {
    HelpBrowserDialog dialog;
    // QDialog passes Return on to its default button only while that button is visible, so the
    // dialog must be shown first.
    dialog.show();
    dialog.searchField()->setFocus();
    QTest::keyClick(dialog.searchField(), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    // A dialog's result starts as Rejected, so Accepted proves the button's action ran.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(HelpBrowser, TemplateSubstitutesOnceSoPercentSignsStay) {
    // With chained arg() calls the title's own "%2" would be taken for the second placeholder and
    // replaced by the body. Both texts therefore have to go in by a single substitution.
    const QString page = helpPageHtml("100% %2 sure", "<p>50% and %1</p>");
    EXPECT_TRUE(page.contains("<h1>100% %2 sure</h1><p>50% and %1</p></body>"));
    EXPECT_TRUE(page.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(page.contains("h1 { color: #ffab40;"));
}
