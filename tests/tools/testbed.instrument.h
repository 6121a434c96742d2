// What the instrument test bed adds to the shared test-bed helpers
// (tests/support/testbed.common.h): feature settings typed from a settings
// file, feed files with "@<ms>" pauses, the visible label texts and buttons
// found by their text. Header only: every .cpp file in this folder is a
// program of its own. GUI thread unless said otherwise.
#pragma once

#include "testbed.common.h"
#include "tovrin.settings.store.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTextStream>
#include <QWidget>

#include <functional>
#include <map>

namespace QELTQuorvel::testbed {

// "WIDTHxHEIGHT" with both positive.
inline bool parseWidgetSize(const QString& text, int* width, int* height) {
    const QStringList parts = text.split(QLatin1Char('x'));
    bool wOk = false, hOk = false;
    *width = parts.value(0).toInt(&wOk);
    *height = parts.value(1).toInt(&hOk);
    return parts.size() == 2 && wOk && hOk && *width > 0 && *height > 0;
}

// Stores each value in `settings`, typed like the key's registered default.
// A key without a registered default is an error and stores nothing more.
inline bool storeTypedSettings(FeatureSettings& settings, const std::map<QString, QString>& values, QString* error) {
    for (const auto& [key, text] : values) {
        const QVariant like = FeatureSettings::registeredDefault(settings.featureId(), key);
        if (!like.isValid()) {
            *error = QStringLiteral("unknown %1 setting %2").arg(settings.featureId(), key);
            return false;
        }
        QVariant typed;
        settings.setValue(key, restoreSettingType(QVariant(text), like, &typed) ? typed : QVariant(text));
    }
    return true;
}

// "@<ms>" with a whole number of milliseconds ≥ 0.
inline bool parsePause(const QString& line, int* ms) {
    if (!line.startsWith(QLatin1Char('@'))) return false;
    bool ok = false;
    *ms = line.mid(1).trimmed().toInt(&ok);
    return ok && *ms >= 0;
}

// Feed files: calls `onLine(lineNo, line)` for every line that is not empty
// once a '#' comment is cut and blanks are trimmed; stops early (returning
// false) when `onLine` does. `what` names the file in the open error.
inline bool forEachFeedLine(const QString& path, const QString& what,
                            const std::function<bool(int lineNo, const QString& line)>& onLine, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1 file %2: %3").arg(what, path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        ++lineNo;
        QString line = in.readLine();
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (!line.isEmpty() && !onLine(lineNo, line)) return false;
    }
    return true;
}

// The numbers of a feed line: blanks or commas between them.
inline QStringList feedLineFields(const QString& line) {
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    return line.split(separators, Qt::SkipEmptyParts);
}

// The texts of the visible labels under `root`, in creation order; line
// breaks inside a text are written as "\n".
inline QStringList visibleLabelTexts(const QWidget* root) {
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            out << label->text().replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return out;
}

// The first enabled or disabled button under `root` whose text is `text`.
inline QAbstractButton* findButtonByText(const QWidget* root, const QString& text) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

}  // namespace QELTQuorvel::testbed
