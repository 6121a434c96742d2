// A camera tab's START that fails, as the tab tests check it: the tab
// stays idle, its status line says why in red, and the console gets one
// "[WARN]" line naming the tab. GUI thread.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStringList>

namespace QELTQuorvel::test {

// Presses START on `tab` (a camera tab with its console callback free) and
// checks what it says; `what` is how the console names the tab ("QDM Camera
// could not start").
template <typename Tab>
void expectStartFailureSaid(Tab& tab, const QString& what, const QString& reason) {
    QStringList console;
    tab.setConsoleCallback([&](const QString& line) { console << line; });
    tab.startButtonWidget()->click();
    tab.setConsoleCallback({});
    EXPECT_FALSE(tab.isRunning());
    EXPECT_EQ(tab.statusLabelWidget()->text(), "Cannot start: " + reason);
    EXPECT_TRUE(tab.statusLabelWidget()->styleSheet().contains("#f44336")) << "said in red";
    EXPECT_TRUE(tab.startButtonWidget()->isEnabled());
    EXPECT_FALSE(tab.stopButtonWidget()->isEnabled());
    EXPECT_EQ(console, QStringList{"[WARN] " + what + ": " + reason});
}

}  // namespace QELTQuorvel::test
