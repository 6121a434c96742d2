// Help button: its look and the guide windows it opens.
#include "tovrin.help.button.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QPointer>
#include <QTextBrowser>

#include <memory>

using namespace QELTQuorvel;

namespace {

// Clicks a help button and inspects the guide dialogs that appear. The dialogs are found as direct
// QDialog children of the button, so the tests rely on the button being their parent. Each click
// must add a non-modal window, and closing one must also delete it.
QList<QDialog*> guideWindows(HelpButton& button) {
    return button.findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

TEST(HelpButton, IsASmallRoundQuestionMark) {
    HelpButton button("Geophone", "<p>guide</p>");
    EXPECT_EQ(button.text(), "?");
    EXPECT_EQ(button.size(), QSize(24, 24));
    EXPECT_EQ(button.minimumSize(), QSize(24, 24));
    EXPECT_EQ(button.maximumSize(), QSize(24, 24));
    EXPECT_EQ(button.toolTip(), "Click for help and science documentation");
    // Half of the 24 pixel side, which turns the square into a circle.
    EXPECT_TRUE(button.styleSheet().contains("border-radius: 12px"));
}

TEST(HelpButton, EveryClickOpensAnotherGuideWindow) {
    HelpButton button("Geophone", "<p>Vibration <b>guide</b></p>");
    button.click();
    button.click();
    const auto windows = guideWindows(button);
    ASSERT_EQ(windows.size(), 2);
    for (QDialog* window : windows) {
        EXPECT_TRUE(window->isVisible());
        // A modal window run with exec() would also hold the test inside click().
        EXPECT_FALSE(window->isModal());
        EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Geophone — Science & Usage Guide"));
        EXPECT_EQ(window->minimumSize(), QSize(600, 500));
        auto* text = window->findChild<QTextBrowser*>();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toPlainText(), "Vibration guide");
        EXPECT_TRUE(text->openExternalLinks());
    }
}

TEST(HelpButton, CloseButtonClosesAndDeletesItsWindow) {
    HelpButton button("", "");
    button.click();
    // QPointer turns null when the dialog is deleted, and value(0) yields null if no window was
    // found.
    QPointer<QDialog> window = guideWindows(button).value(0);
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8(" — Science & Usage Guide"));
    QPushButton* close = nullptr;
    for (auto* b : window->findChildren<QPushButton*>())
        if (b->text() == "Close") close = b;
    ASSERT_NE(close, nullptr);
    close->click();
    // Delete-on-close goes through deleteLater(); with no event loop running, the deferred
    // deletion must be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}
