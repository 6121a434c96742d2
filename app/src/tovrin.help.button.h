// The round "?" button a feature tab puts in its layout: it carries the tab's
// guide and opens it in a small window of its own.
#pragma once

#include <QPushButton>
#include <QString>

class QDialog;

namespace QELTQuorvel {

// GUI thread only.
class HelpButton : public QPushButton {
    Q_OBJECT
public:
    // `title` is the tab's name, `guideHtml` the complete guide, shown as is.
    HelpButton(const QString& title, const QString& guideHtml, QWidget* parent = nullptr);
    ~HelpButton() override;

    const QString& title() const { return m_title; }
    const QString& guide() const { return m_guide; }

public slots:
    // Opens a new non-modal guide window (a child of this button that deletes
    // itself when closed); earlier windows stay open. Never fails.
    void showHelp();

private:
    QString m_title;
    QString m_guide;
};

}  // namespace QELTQuorvel
