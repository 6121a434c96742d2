// A Wayland compositor of a test's own: weston on its headless back end with
// one output of the size the test chooses and its usual desktop shell (whose
// panel takes the top of the screen), for what a window does under Wayland,
// where a program learns neither where the panels are nor may place itself.
//
// Caller's thread only. The compositor is stopped when the object goes.
#pragma once

#include "program.run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <csignal>

namespace QELTQuorvel::test {

class HeadlessWeston {
public:
    HeadlessWeston() = default;
    ~HeadlessWeston() {
        if (!m_server.isRunning()) return;
        ::kill(static_cast<pid_t>(m_server.processId()), SIGTERM);
        m_server.waitForFinished(kStopWaitMs);
    }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    // Empty when weston and Qt's Wayland platform are both installed; else
    // what is missing, for a test that cannot run without them.
    static QString missing() {
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            return QStringLiteral("weston is not installed (Debian package weston)");
        for (const QString& dir : {QStringLiteral("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms"),
                                   QStringLiteral("/usr/lib/aarch64-linux-gnu/qt6/plugins/platforms")})
            if (QFileInfo::exists(dir + QStringLiteral("/libqwayland-generic.so"))) return {};
        return QStringLiteral("Qt's Wayland platform is not installed (Debian package qt6-wayland)");
    }

    // Starts weston with one output of `size` on a socket in a private
    // runtime folder. Blocks until the socket is there, or timeoutMs passed.
    // False, with error() set, when weston did not come up.
    bool start(QSize size, int timeoutMs = 15000) {
        if (!m_runtime.isValid() || !QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner |
                                                                                 QFileDevice::WriteOwner |
                                                                                 QFileDevice::ExeOwner)) {
            m_error = QStringLiteral("no private runtime folder");
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_server.setProcessEnvironment(env);
        m_server.setWorkingDirectory(m_runtime.path());
        if (!m_server.start(QStandardPaths::findExecutable(QStringLiteral("weston")),
                            {QStringLiteral("--backend=headless-backend.so"),
                             QStringLiteral("--width=%1").arg(size.width()),
                             QStringLiteral("--height=%1").arg(size.height()),
                             QStringLiteral("--socket=") + kSocket, QStringLiteral("--idle-time=0"),
                             QStringLiteral("--log=") + m_runtime.filePath(QStringLiteral("weston.log"))})) {
            m_error = m_server.error();
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        // The shell's panel is a client of its own: give it until the
        // compositor says it started, so a window comes after the panel.
        while (!QFileInfo::exists(m_runtime.filePath(kSocket)) || !log().contains("launching '")) {
            if (!m_server.isRunning() || waited.elapsed() > timeoutMs) {
                m_error = QStringLiteral("weston did not come up: ") + log();
                return false;
            }
            m_server.waitForFinished(20);
        }
        return true;
    }

    // What a client needs to connect: its runtime folder and socket name.
    void addClientEnvironment(QProcessEnvironment& env) const {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), kSocket);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.remove(QStringLiteral("DISPLAY"));
    }

    const QString& error() const { return m_error; }
    QString log() const {
        QFile file(m_runtime.filePath(QStringLiteral("weston.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    static constexpr int kStopWaitMs = 5000;
    inline static const QString kSocket = QStringLiteral("wayland-quorvel-test");

    QTemporaryDir m_runtime;
    ProgramRun m_server;
    QString m_error;
};

}  // namespace QELTQuorvel::test
