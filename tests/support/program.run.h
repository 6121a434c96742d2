// One run of a program under test, started with posix_spawn: the black-box
// tests' replacement for QProcess, with the calls they use named as QProcess
// names them. QProcess (Qt 6.4 on Linux) starts its child with vfork
// semantics, so the child runs Qt's start-up code inside the test's own
// memory until it execs; under ThreadSanitizer that code changes the state
// the sanitizer keeps for the test's main thread, and later the test's own
// locks go unseen (a race reported on the logging queue, which is locked).
// posix_spawn runs only the C library in the child, so the sanitizer of both
// processes sees a clean start.
//
// Standard output and error go to files in a private folder, so a chatty
// program never blocks on a full pipe and nothing has to drain it.
//
// Caller's thread only (one thread drives a run). The destructor kills a
// program still running (SIGKILL) and reaps it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace QELTQuorvel::test {

class ProgramRun {
public:
    ProgramRun() = default;
    ~ProgramRun();

    // Before start(). Default: the test's environment and working folder.
    void setProcessEnvironment(const QProcessEnvironment& environment) { m_environment = environment; }
    void setWorkingDirectory(const QString& path) { m_workingDirectory = path; }
    // Before start(): standard output goes to this descriptor (the write end
    // of a pipe the test reads) instead of a file; the caller keeps and
    // closes it. readAllStandardOutput() then gives nothing.
    void setStandardOutputDescriptor(int fd) { m_stdoutFd = fd; }
    // Before start(): standard input comes from this descriptor (the read
    // end of a pipe the test writes) instead of /dev/null; the caller keeps
    // and closes it.
    void setStandardInputDescriptor(int fd) { m_stdinFd = fd; }

    // Returns at once. False, with error() set, when the program could not
    // be started (missing, not executable, bad working folder).
    bool start(const QString& program, const QStringList& arguments = {});
    const QString& error() const { return m_error; }
    // True once start() succeeded: posix_spawn returns after the exec.
    bool waitForStarted(int /*timeoutMs*/ = 0) const { return m_pid > 0; }

    // Blocks until the program ended or timeoutMs passed (four times that in
    // a sanitizer build, whose programs run that much slower); true when it ended.
    bool waitForFinished(int timeoutMs = 30000);
    bool isRunning();
    qint64 processId() const { return m_pid; }
    // Sends SIGKILL; the exit is collected by waitForFinished or the destructor.
    void kill();

    // After the program ended: a normal exit and its code, or a crash (any signal).
    QProcess::ExitStatus exitStatus() const { return m_exitStatus; }
    int exitCode() const { return m_exitCode; }

    // What the program wrote since the previous call (any time, also while
    // it runs), as QProcess's readAll calls give it.
    QByteArray readAllStandardOutput() { return readNew(m_outPath, m_outRead); }
    QByteArray readAllStandardError() { return readNew(m_errPath, m_errRead); }

    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

private:
    bool reap(bool block);
    static QByteArray readNew(const QString& path, qint64& alreadyRead);

    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    QString m_workingDirectory;
    QTemporaryDir m_captureDir;
    QString m_outPath;
    QString m_errPath;
    qint64 m_outRead = 0;
    int m_stdoutFd = -1;
    int m_stdinFd = -1;
    qint64 m_errRead = 0;
    QString m_error;
    pid_t m_pid = 0;
    bool m_running = false;
    QProcess::ExitStatus m_exitStatus = QProcess::CrashExit;
    int m_exitCode = -1;
};

}  // namespace QELTQuorvel::test
