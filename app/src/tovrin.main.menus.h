// The main window's menu bar, seen from outside: how a View item finds its
// tab, and the menu tree as JSON for the window summary.
#pragma once

#include <QJsonArray>
#include <QString>

class QMenuBar;
class QTabWidget;

namespace QELTQuorvel {

// GUI thread. The position of the first tab titled exactly `title`
// (case-sensitive), or -1 when no tab in `tabs` has it (a page popped out
// into its own window is not in the tabs).
int tabIndexTitled(const QTabWidget& tabs, const QString& title);

// GUI thread. The position of the first tab whose title contains `part`
// (case-sensitive), or -1.
int firstTabContaining(const QTabWidget& tabs, const QString& part);

// GUI thread. Every menu of `bar` in order, as {"title", "items"}; an item is
// {"separator": true}, a submenu {"text", "items"}, or an action {"text",
// "shortcut"} with "statusTip" when it has one. Shortcuts are in portable
// text ("Ctrl+N", "F5"), empty when there is none.
QJsonArray menuBarSummary(const QMenuBar& bar);

}  // namespace QELTQuorvel
