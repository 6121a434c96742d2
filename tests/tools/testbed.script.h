// The timed script both widget test beds take: one "@<ms> <action>" a line
// ('#' starts a comment), and the actions on a hosted widget: click:TEXT,
// type:TEXT, key:Return, select:TEXT, row:TEXT, wheel:X,Y,DY and
// press:/move:/release:X,Y. Header only: every .cpp file in this folder is a
// program of its own. GUI thread.
#pragma once

#include "testbed.common.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextStream>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <vector>

namespace QELTQuorvel::testbed {

// Turns a script file into a list of timed actions and carries out one action at a time on widgets
// found below a root. readScript() checks the time and the blank after it but not the action's
// wording, so a misspelt action shows up when runAction() is called with it. Waiting until atMs is
// left to the caller. runAction() reports failure inside its JSON result, so a caller can go on to
// the next line.
struct ScriptLine {
    int atMs = 0;
    QString action;
};

// Appends to *out without clearing it, and on a bad line the entries read before it remain. Times
// are not checked for rising order.
inline bool readScript(const QString& path, std::vector<ScriptLine>* out, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read script %1: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    for (int lineNo = 1; !in.atEnd(); ++lineNo) {
        QString line = in.readLine();
        // The cut comes before parsing, so an action's text cannot contain '#'.
        if (const int hash = line.indexOf(QLatin1Char('#')); hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty()) continue;
        const int blank = line.indexOf(QLatin1Char(' '));
        bool ok = false;
        // For "@250 click:OK" the blank is at 4, so mid(1, 3) gives "250". A line with no blank,
        // or with nothing between '@' and the blank, skips the conversion and leaves ok false. As
        // the line is already trimmed, text always follows the blank and the action is never
        // empty.
        const int ms = line.startsWith(QLatin1Char('@')) && blank > 1 ? line.mid(1, blank - 1).toInt(&ok) : -1;
        if (!ok || ms < 0) {
            *error = QStringLiteral("%1:%2: expected \"@<ms> <action>\"").arg(path).arg(lineNo);
            return false;
        }
        out->push_back({ms, line.mid(blank + 1).trimmed()});
    }
    return true;
}

// Searches all descendants of root but not root itself. isVisibleTo(root) ignores whether root is
// shown, so this also works on a tab that is currently hidden. An empty match accepts the first
// visible candidate.
template <typename T>
T* firstVisible(QWidget* root, const std::function<bool(T*)>& match = {}) {
    for (T* candidate : root->findChildren<T*>())
        if (candidate->isVisibleTo(root) && (!match || match(candidate))) return candidate;
    return nullptr;
}

inline QJsonObject runAction(QWidget* tab, const QString& text) {
    QJsonObject result{{"action", text}};
    // Splits at the first colon, so "click:Mode: AM" looks for a button reading "Mode: AM".
    const int colon = text.indexOf(QLatin1Char(':'));
    const QString verb = colon < 0 ? text : text.left(colon);
    const QString arg = colon < 0 ? QString() : text.mid(colon + 1);
    // Doubles as the success flag: a branch that leaves it empty counts as ok, meaning the target
    // was found and addressed, not that the program reacted.
    QString error;
    if (verb == "click") {
        auto* button = firstVisible<QAbstractButton>(tab, [&](QAbstractButton* b) { return b->text() == arg; });
        if (button) button->click();
        else error = QStringLiteral("no visible button \"%1\"").arg(arg);
    } else if (verb == "type" || verb == "key") {
        // type and key pick their entry the same way, so "type:5" followed by "key:Return" reaches
        // the same field as long as the visible entries stay the same.
        auto* entry = firstVisible<QLineEdit>(tab);
        if (!entry) {
            error = QStringLiteral("no visible entry");
        } else if (verb == "type") {
            entry->setText(arg);
            // A spin box's entry is its child. interpretText() makes the box take over the new
            // text without waiting for Return or a loss of focus.
            if (auto* spin = qobject_cast<QAbstractSpinBox*>(entry->parentWidget())) spin->interpretText();
        } else if (arg == "Return") {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QApplication::sendEvent(entry, &press);
        } else {
            error = QStringLiteral("unknown key \"%1\" (Return)").arg(arg);
        }
    } else if (verb == "select") {
        auto* combo = firstVisible<QComboBox>(tab, [&](QComboBox* c) { return c->findText(arg) >= 0; });
        // Emits currentIndexChanged but not activated, which Qt keeps for choices made by the
        // user, and nothing if the entry is already current.
        if (combo) combo->setCurrentIndex(combo->findText(arg));
        else error = QStringLiteral("no visible choice \"%1\"").arg(arg);
    } else if (verb == "row") {
        QTreeWidgetItem* row = nullptr;
        if (auto* list = firstVisible<QTreeWidget>(tab)) {
            // Without MatchRecursive this covers top-level items alone, compared by column 0;
            // among duplicates the first is taken.
            const QList<QTreeWidgetItem*> found = list->findItems(arg, Qt::MatchExactly, 0);
            if (!found.isEmpty()) row = found.first();
        }
        if (row) row->treeWidget()->setCurrentItem(row);
        else error = QStringLiteral("no visible row \"%1\"").arg(arg);
    } else {
        const QStringList parts = arg.split(QLatin1Char(','));
        std::vector<int> n;
        for (const QString& part : parts) {
            bool ok = false;
            n.push_back(part.trimmed().toInt(&ok));
            // Clearing and stopping makes the size checks below fail. If the loop went on,
            // "press:x,10,20" would end with two numbers and pass as a press at 10,20.
            if (!ok) n.clear();
            if (!ok) break;
        }
        if (verb == "wheel" && n.size() == 3) sendWheel(tab, QPoint(n[0], n[1]), n[2]);
        else if ((verb == "press" || verb == "move" || verb == "release") && n.size() == 2)
            sendMouse(tab,
                      verb == "press"  ? QEvent::MouseButtonPress
                      : verb == "move" ? QEvent::MouseMove
                                       : QEvent::MouseButtonRelease,
                      QPoint(n[0], n[1]));
        else error = QStringLiteral("unknown action or wrong arguments");
    }
    result.insert("ok", error.isEmpty());
    if (!error.isEmpty()) result.insert("error", error);
    return result;
}

}  // namespace QELTQuorvel::testbed
