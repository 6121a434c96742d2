// An X server of a test's own: Xvfb with one screen of the size the test
// chooses, for what a window does on a screen of that size; and a run of one
// test of the test program itself on it, since a program picks its X
// display once, when it starts. The test run there skips itself anywhere
// else (screenUnderTest() is empty).
//
// Caller's thread only. The server is stopped when the object goes.
#pragma once

#include "program.run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <initializer_list>

namespace QELTQuorvel::test {

// Set, as "<width>x<height>", in the environment of a run on a private
// screen of that size.
inline constexpr char kScreenUnderTestEnv[] = "QUORVEL_TEST_SCREEN";

// The size of the private screen this run is on; empty when it is not on one.
inline QSize screenUnderTest() {
    const QStringList parts = qEnvironmentVariable(kScreenUnderTestEnv).split(QLatin1Char('x'));
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

class PrivateXServer {
public:
    PrivateXServer() = default;
    // Asks the server to end (so it removes its socket and lock file) and
    // waits a few seconds for it; then it is killed.
    ~PrivateXServer() {
        if (!m_server.isRunning()) return;
        ::kill(static_cast<pid_t>(m_server.processId()), SIGTERM);
        m_server.waitForFinished(kStopWaitMs);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Starts Xvfb with one 24-bit screen of `size` on a display number it
    // chooses. Blocks until the server accepts clients (it then writes that
    // number) or timeoutMs passed. False, with error() set, when Xvfb is
    // missing or did not come up.
    bool start(QSize size, int timeoutMs = 10000) {
        m_size = size;
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            m_error = QStringLiteral("Xvfb is not on the path (Debian package xvfb)");
            return false;
        }
        if (!m_server.start(program,
                            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")})) {
            m_error = m_server.error();
            return false;
        }
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        while (!said.contains('\n')) {
            if (!m_server.isRunning() || waited.elapsed() > timeoutMs) {
                m_error = QStringLiteral("Xvfb did not come up: ") +
                          QString::fromLocal8Bit(m_server.readAllStandardError());
                return false;
            }
            said += m_server.readAllStandardOutput();
            if (!said.contains('\n')) m_server.waitForFinished(20);
        }
        m_display = QStringLiteral(":") + QString::fromLatin1(said.trimmed());
        return true;
    }

    QString display() const { return m_display; }
    const QString& error() const { return m_error; }

    struct TestRun {
        bool passed = false;  // ended with status 0 and its one test passed, not skipped
        QString output;       // standard output and error, for the failure message
    };

    // Runs the test `testName` ("Suite.Name") of this test program on this
    // server, blocking until it ends or timeoutMs passed (a sanitizer build
    // gets longer). The display test set-up of the test main is used.
    TestRun runTest(const QString& testName, int timeoutMs = 60000) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QUORVEL_TEST_DISPLAY"), QStringLiteral("1"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QLatin1String(kScreenUnderTestEnv),
                   QStringLiteral("%1x%2").arg(m_size.width()).arg(m_size.height()));
        ProgramRun run;
        run.setProcessEnvironment(env);
        TestRun result;
        if (!run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName})) {
            result.output = run.error();
            return result;
        }
        const bool ended = run.waitForFinished(timeoutMs);
        if (!ended) run.kill();
        result.output = QString::fromLocal8Bit(run.readAllStandardOutput() + run.readAllStandardError());
        result.passed = ended && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 &&
                        result.output.contains(QLatin1String("[  PASSED  ] 1 test.")) &&
                        !result.output.contains(QLatin1String("[  SKIPPED ]"));
        return result;
    }

private:
    static constexpr int kStopWaitMs = 5000;
    ProgramRun m_server;
    QSize m_size;
    QString m_display;
    QString m_error;
};

// Runs the test `testName` of this program on a private screen of each of
// `sizes` in turn; a failure names the size and shows that run's output.
inline void expectPassesOnScreens(const QString& testName, std::initializer_list<QSize> sizes) {
    for (const QSize size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        PrivateXServer server;
        ASSERT_TRUE(server.start(size)) << server.error().toStdString();
        const PrivateXServer::TestRun run = server.runTest(testName);
        EXPECT_TRUE(run.passed) << run.output.toStdString();
    }
}

}  // namespace QELTQuorvel::test
