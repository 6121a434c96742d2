// One run of a program under test, started with posix_spawn.
#include "program.run.h"
#include "sanitizer.slowdown.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel::test {

namespace {

// How often waitForFinished looks whether the program has ended.
constexpr auto kExitPollInterval = std::chrono::milliseconds(5);

// A program built with a sanitizer loads and runs several times slower, so
// the tests' time-outs, which only guard against a hang, stretch there.
using test::kSanitizerSlowdown;

// The environment the program starts with. Under AddressSanitizer the
// program runs without leak detection: at exit LeakSanitizer reports what
// libdbus, fontconfig and Mesa keep for the life of a whole program, and
// its exit status would turn red for allocations that are not ours. Every
// other report still ends the program with an error, and the test programs
// themselves keep leak detection.
QProcessEnvironment childEnvironment(QProcessEnvironment environment) {
#if defined(__SANITIZE_ADDRESS__)
    const QString options = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", options.isEmpty() ? "detect_leaks=0" : options + ":detect_leaks=0");
#endif
    return environment;
}

}  // namespace

ProgramRun::~ProgramRun() {
    if (m_running) {
        kill();
        reap(true);
    }
}

bool ProgramRun::start(const QString& program, const QStringList& arguments) {
    if (m_running || !m_captureDir.isValid()) {
        m_error = m_running ? "already running" : "no folder for the captured output";
        return false;
    }
    m_outPath = m_captureDir.filePath("stdout");
    m_errPath = m_captureDir.filePath("stderr");
    m_outRead = m_errRead = 0;

    std::vector<std::string> strings;
    strings.push_back(program.toStdString());
    for (const QString& a : arguments) strings.push_back(a.toStdString());
    const size_t argumentCount = strings.size();
    for (const QString& e : childEnvironment(m_environment).toStringList()) strings.push_back(e.toStdString());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (size_t i = 0; i < strings.size(); ++i) (i < argumentCount ? argv : envp).push_back(strings[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    const std::string outPath = m_outPath.toStdString();
    const std::string errPath = m_errPath.toStdString();
    const std::string workingDirectory = m_workingDirectory.toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (m_stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, m_stdinFd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (m_stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, m_stdoutFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // The test may block signals on its own threads; the program starts
    // with none blocked and default handlers, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_error = QString("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(rc)));
        m_pid = 0;
        return false;
    }
    m_running = true;
    m_exitStatus = QProcess::CrashExit;
    m_exitCode = -1;
    return true;
}

bool ProgramRun::reap(bool block) {
    if (!m_running) return true;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    m_running = false;
    if (got == m_pid && WIFEXITED(status)) {
        m_exitStatus = QProcess::NormalExit;
        m_exitCode = WEXITSTATUS(status);
    }
    return true;
}

bool ProgramRun::waitForFinished(int timeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * kSanitizerSlowdown;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kExitPollInterval);
    }
    return true;
}

bool ProgramRun::isRunning() { return !reap(false); }

void ProgramRun::kill() {
    if (m_running) ::kill(m_pid, SIGKILL);
}

QByteArray ProgramRun::readNew(const QString& path, qint64& alreadyRead) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || !file.seek(alreadyRead)) return {};
    const QByteArray bytes = file.readAll();
    alreadyRead += bytes.size();
    return bytes;
}

}  // namespace QELTQuorvel::test
