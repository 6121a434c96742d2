// What the test beds under tests/tools share: a private settings store and
// the offscreen platform, key=value settings files typed against a feature's
// registered defaults, "@<ms>" pauses, waiting with the event loop running,
// screenshots, visible label texts, buttons found by their text, and the exit
// codes: 0 done, 1 an output or action failed, 2 bad command line or input,
// 3 the hosted component cannot run here. Header only: every .cpp file in
// this folder is a program of its own. GUI thread unless said otherwise.
#pragma once

#include "tovrin.settings.store.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>

#include <QRegularExpression>

#include <functional>
#include <map>
#include <memory>

namespace QELTQuorvel::testbed {

enum ExitCode : int { kExitDone = 0, kExitOutputFailed = 1, kExitBadInput = 2, kExitUnavailable = 3 };

// Call before the QApplication exists. Settings written by the run stay in
// the returned folder (delete it at exit), and without an X display the
// offscreen platform is used.
inline std::unique_ptr<QTemporaryDir> isolateTestbedEnvironment() {
    auto configHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quorvel-testbed-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", configHome->path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return configHome;
}

// "WIDTHxHEIGHT" with both positive.
inline bool parseWidgetSize(const QString& text, int* width, int* height) {
    const QStringList parts = text.split(QLatin1Char('x'));
    bool wOk = false, hOk = false;
    *width = parts.value(0).toInt(&wOk);
    *height = parts.value(1).toInt(&hOk);
    return parts.size() == 2 && wOk && hOk && *width > 0 && *height > 0;
}

// key=value lines; blank lines, '#' comments and "[group]" lines are skipped.
inline bool readSettingsFile(const QString& path, std::map<QString, QString>* out, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read settings file %1: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        ++lineNo;
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('['))) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            *error = QStringLiteral("%1:%2: expected key=value").arg(path).arg(lineNo);
            return false;
        }
        (*out)[line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return true;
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

// Runs the event loop (posted events included) for `ms`.
inline void settle(int ms = 60) {
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < ms);
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

inline bool saveScreenshot(QWidget* widget, const QString& path) { return widget->grab().save(path, "PNG"); }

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
