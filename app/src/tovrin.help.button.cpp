// Help button and its guide window.
#include "tovrin.help.button.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace QELTQuorvel {

namespace {

// Draws a small round button and, on a click, builds a guide window from the title and HTML stored
// at construction. The click signal goes straight to showHelp(), which makes a fresh window on
// each call and keeps no pointer to it, so the window's lifetime rests on its parent and its close
// attribute.
constexpr int kButtonSizePx = 24;
constexpr int kGuideMinWidthPx = 600;
constexpr int kGuideMinHeightPx = 500;

// The 12 px radius is half of kButtonSizePx (24), which makes the square button a circle; change
// the two together.
constexpr char kButtonStyle[] =
    "QPushButton { background-color: #1565c0; color: white; font-weight: bold; font-size: 14px; "
    "border-radius: 12px; border: none; }"
    "QPushButton:hover { background-color: #1976d2; }";
constexpr char kGuideWindowStyle[] = "QDialog { background-color: #1a1a2e; }";
constexpr char kGuideTextStyle[] =
    "QTextBrowser { background-color: #0d1117; color: #c0c8d0; border: 1px solid #2a3a5a; "
    "border-radius: 4px; padding: 12px; font-family: -apple-system, 'Helvetica Neue', sans-serif; "
    "font-size: 13px; }";
constexpr char kCloseStyle[] =
    "QPushButton { background-color: #1565c0; color: white; font-weight: bold; border-radius: 4px; "
    "padding: 8px 24px; }";

}  // namespace

HelpButton::HelpButton(const QString& title, const QString& guideHtml, QWidget* parent)
    : QPushButton(QStringLiteral("?"), parent), m_title(title), m_guide(guideHtml) {
    setFixedSize(kButtonSizePx, kButtonSizePx);
    setStyleSheet(QLatin1String(kButtonStyle));
    setToolTip(tr("Click for help and science documentation"));
    connect(this, &QPushButton::clicked, this, &HelpButton::showHelp);
}

HelpButton::~HelpButton() = default;

void HelpButton::showHelp() {
    // On the heap because show() returns at once and the window must outlive this call.
    auto* window = new QDialog(this);
    window->setWindowTitle(m_title + QStringLiteral(" — Science & Usage Guide"));
    window->setMinimumSize(kGuideMinWidthPx, kGuideMinHeightPx);
    window->setStyleSheet(QLatin1String(kGuideWindowStyle));

    auto* layout = new QVBoxLayout(window);
    auto* text = new QTextBrowser(window);
    text->setOpenExternalLinks(true);
    text->setHtml(m_guide);
    text->setStyleSheet(QLatin1String(kGuideTextStyle));
    layout->addWidget(text);

    auto* close = new QPushButton(tr("Close"), window);
    // The window is a child of this button, so the button's own style sheet reaches this Close
    // button too. The colours, 4 px radius and padding set here win over it, while the 14 px font
    // size and missing border still come from kButtonStyle.
    close->setStyleSheet(QLatin1String(kCloseStyle));
    connect(close, &QPushButton::clicked, window, &QDialog::close);
    layout->addWidget(close, 0, Qt::AlignCenter);

    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    window->show();
}

}  // namespace QELTQuorvel
