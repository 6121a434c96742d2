// Main window shell: console colouring and escaping, the boot-line hand-off
// during construction, and the File menu.
#include "tovrin.main.window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTextEdit>

using namespace QELTQuorvel;

TEST(ConsoleLine, ColourFollowsTheFirstMatchingRule) {
    const struct {
        const char* name;
        const char* line;
        ConsoleLineClass want;
    } kCases[] = {
        {"error-tag", "[ERROR] port lost", ConsoleLineClass::Error},
        {"fatal-tag", "device [FATAL] gone", ConsoleLineClass::Error},
        {"warn-tag", "[WARN] retrying", ConsoleLineClass::Warning},
        {"alert-tag", "[ALERT] EMF spike", ConsoleLineClass::Alert},
        {"error-beats-an-earlier-warn", "[WARN] then [ERROR]", ConsoleLineClass::Error},
        {"warn-beats-an-earlier-alert", "[ALERT] and [WARN]", ConsoleLineClass::Warning},
        {"lower-case-tag-is-plain", "[error] quiet", ConsoleLineClass::Plain},
        {"untagged-is-plain", "[SETTINGS] Exported to x (y)", ConsoleLineClass::Plain},
        {"warning-word-is-not-the-tag", "[WARNING] close", ConsoleLineClass::Plain},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyConsoleLine(QString::fromUtf8(c.line)), c.want);
    }
}

TEST(ConsoleLine, FormatsColourAndEscapesHtml) {
    EXPECT_EQ(formatConsoleLine("[ERROR] <b>&", "12:00:00.000"),
              "<span style='color:#f44336;'>[12:00:00.000] [ERROR] &lt;b&gt;&amp;</span>");
    EXPECT_EQ(formatConsoleLine("[WARN] x", "t"), "<span style='color:#ffc107;'>[t] [WARN] x</span>");
    EXPECT_EQ(formatConsoleLine("[ALERT] x", "t"), "<span style='color:#ff9800;font-weight:bold;'>[t] [ALERT] x</span>");
    EXPECT_EQ(formatConsoleLine("plain \"q\"", "t"),
              "<span style='color:#8c96aa;'>[t]</span> <span style='color:#dce1eb;'>plain &quot;q&quot;</span>");
}

TEST(MainWindow, LinesReachTheCallbackUntilItIsCleared) {
    QStringList seen;
    TovrinMainWindow window(nullptr, [&](const QString& line) { seen << line; });
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.hasLogCallback());
    window.appendLog("[DEVICE] probing");
    window.clearLogCallback();
    window.appendLog("[DEVICE] after start-up");
    EXPECT_EQ(seen, QStringList{"[DEVICE] probing"});

    ASSERT_NE(window.consoleView(), nullptr);
    const QString text = window.consoleView()->toPlainText();
    EXPECT_TRUE(text.contains("[DEVICE] probing"));
    EXPECT_TRUE(text.contains("[DEVICE] after start-up"));
    // The stamp is the local time of day, "[hh:mm:ss.zzz] ".
    EXPECT_TRUE(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] \[DEVICE\] probing)", QRegularExpression::MultilineOption)
                    .match(text)
                    .hasMatch());
}

TEST(MainWindow, ConsoleKeepsMarkupAsTextAndFollowsTheNewestLine) {
    TovrinMainWindow window;
    window.appendLog("[ERROR] <script>alert(1)</script>");
    window.appendLog("second");
    QTextEdit* console = window.consoleView();
    EXPECT_TRUE(console->toPlainText().contains("<script>alert(1)</script>"));
    EXPECT_TRUE(console->toHtml().contains("#f44336"));
    EXPECT_EQ(console->textCursor().position(), console->document()->characterCount() - 1);
}

TEST(MainWindow, FileMenuOffersProfilesThenQuit) {
    TovrinMainWindow window;
    QMenu* file = nullptr;
    for (QAction* action : window.menuBar()->actions())
        if (action->text() == "&File") file = action->menu();
    ASSERT_NE(file, nullptr);
    const QList<QAction*> actions = file->actions();
    ASSERT_GE(actions.size(), 4);
    const qsizetype n = actions.size();
    EXPECT_EQ(actions[n - 4]->text(), "E&xport Settings Profile...");
    EXPECT_EQ(actions[n - 3]->text(), "&Import Settings Profile...");
    EXPECT_TRUE(actions[n - 4]->shortcut().isEmpty());
    EXPECT_TRUE(actions[n - 3]->shortcut().isEmpty());
    EXPECT_TRUE(actions[n - 2]->isSeparator());
    EXPECT_EQ(actions[n - 1]->text(), "&Quit");
    EXPECT_EQ(actions[n - 1]->shortcut(), QKeySequence(QKeySequence::Quit));
}
