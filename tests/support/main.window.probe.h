// What the window tests read off a built main window: the console's lines
// without their time stamps, and menu actions found by their texts.
#pragma once

#include "tovrin.main.window.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QTextEdit>

namespace QELTQuorvel::test {

// The debug console's lines, each without its "[hh:mm:ss.zzz] " stamp.
inline QStringList consoleLines(const TovrinMainWindow& window) {
    QStringList lines;
    for (const QString& line : window.consoleView()->toPlainText().split('\n', Qt::SkipEmptyParts))
        lines << line.mid(line.indexOf("] ") + 2);
    return lines;
}

// The lines that start with `tag`.
inline QStringList linesWithTag(const QStringList& lines, const QString& tag) {
    QStringList out;
    for (const QString& line : lines)
        if (line.startsWith(tag)) out << line;
    return out;
}

// The menu-bar action at `path` of item texts ({"&View", "&Panels", "Alert
// Panel"}); null when a step is missing.
inline QAction* menuAction(const TovrinMainWindow& window, const QStringList& path) {
    QList<QAction*> actions = window.menuBar()->actions();
    QAction* found = nullptr;
    for (const QString& step : path) {
        found = nullptr;
        for (QAction* action : actions)
            if (action->text() == step) found = action;
        if (!found) return nullptr;
        if (found->menu()) actions = found->menu()->actions();
    }
    return found;
}

}  // namespace QELTQuorvel::test
