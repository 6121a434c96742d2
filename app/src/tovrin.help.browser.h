// The searchable all-features reference: a tree of built-in topics by
// category, a search field that filters it, and a page view.
#pragma once

#include "tovrin.help.topics.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLineEdit;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace QELTQuorvel {

// The complete HTML document the page view shows for a topic: one style block
// and a level-1 heading with `title`, followed by `bodyHtml` unchanged. Both
// are substituted in one pass, so a "%" in either stays as written.
QString helpPageHtml(const QString& title, const QString& bodyHtml);

// Whether a topic row stays visible for `query` (already trimmed and
// lower-cased): empty matches all; else the title or the raw HTML body,
// markup included, contains it, case-insensitively.
bool helpTopicMatches(const HelpTopic& topic, const QString& query);

// GUI thread only. Every topic text is compiled in; nothing is read from disk.
class HelpBrowserDialog : public QDialog {
    Q_OBJECT
public:
    using Topic = HelpTopic;

    explicit HelpBrowserDialog(QWidget* parent = nullptr);
    ~HelpBrowserDialog() override;

    QTreeWidget* topicTree() const { return m_topicTree; }
    QTextBrowser* pageView() const { return m_pageView; }
    QLineEdit* searchField() const { return m_searchField; }
    const QList<Topic>& topics() const { return m_topics; }
    // The document last given to the page view; empty before the first topic.
    const QString& pageHtml() const { return m_pageHtml; }

private slots:
    void onTopicSelected();
    void onSearchChanged(const QString& text);

private:
    void buildTopicCatalog();
    const Topic* findTopic(const QString& id) const;

    QTreeWidget* m_topicTree = nullptr;
    QTextBrowser* m_pageView = nullptr;
    QLineEdit* m_searchField = nullptr;
    QList<Topic> m_topics;
    QString m_pageHtml;
};

}  // namespace QELTQuorvel
