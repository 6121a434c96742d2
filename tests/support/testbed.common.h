// What the test beds under tests/tools share: a private settings folder and
// the offscreen platform, key=value settings files, event settling, mouse
// events with a held button, file and screenshot output, and the exit codes.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPixmap>
#include <QString>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <cstdio>
#include <map>

namespace QELTQuorvel::testbed {

// Exit codes of every test bed.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;       // an output or action failed
inline constexpr int kExitBadInput = 2;     // bad command line or unreadable input
inline constexpr int kExitUnavailable = 3;  // what was asked for cannot run here

// Construct before QApplication: settings written by the run stay in a
// private folder, and without a display the offscreen platform is used.
class TestbedEnvironment {
public:
    TestbedEnvironment() : m_configHome(QDir::tempPath() + QStringLiteral("/quorvel-testbed-XXXXXX")) {
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toLocal8Bit());
        // Painted texts are recorded, so that states can list them.
        if (qEnvironmentVariableIsEmpty("QELT_RECORD_PAINTED_TEXTS")) qputenv("QELT_RECORD_PAINTED_TEXTS", "1");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }

private:
    QTemporaryDir m_configHome;
};

// key=value lines; blank lines, '#' comments and '[group]' lines are skipped.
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

// Runs the event loop for ms milliseconds, sleeping in it between events
// (woken every kSettleLookMs to look at the clock).
inline constexpr int kSettleLookMs = 5;
inline void settle(int ms = 60) {
    QElapsedTimer timer;
    timer.start();
    QTimer look;
    look.start(kSettleLookMs);
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } while (timer.elapsed() < ms);
}

// A move between press and release carries the held left button, as a real
// drag does; other moves are hovers.
inline void sendMouse(QWidget* target, QEvent::Type type, QPoint pos, bool shift = false) {
    static bool leftHeld = false;
    if (type == QEvent::MouseButtonPress) leftHeld = true;
    if (type == QEvent::MouseButtonRelease) leftHeld = false;
    const Qt::MouseButtons held = leftHeld ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(Qt::NoButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, held,
                      shift ? Qt::ShiftModifier : Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// One wheel turn at pos; returns whether the target accepted it.
inline bool sendWheel(QWidget* target, QPoint pos, int deltaY, int deltaX = 0) {
    QWheelEvent event(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(), QPoint(deltaX, deltaY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

// The run's JSON report, indented, to path, or to standard output when path
// is empty. False (and a line on standard error) when the file cannot be
// written.
inline bool writeReport(const QJsonObject& report, const QString& path) {
    const QByteArray json = QJsonDocument(report).toJson(QJsonDocument::Indented);
    if (path.isEmpty()) {
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
        return true;
    }
    if (writeFile(path, json)) return true;
    std::fprintf(stderr, "cannot write the report %s\n", qPrintable(path));
    return false;
}

inline bool saveScreenshot(QWidget* widget, const QString& path) { return widget->grab().save(path, "PNG"); }

}  // namespace QELTQuorvel::testbed
