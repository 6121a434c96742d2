// The instrument emulators the measuring scripts run beside the real program
// (tests/tools/instrument-emulators): however a script stops them, by a
// signal or by closing their input, none of their socat pairs outlives them.
#include "program.run.h"
#include "qt.event.wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

namespace {

const QString kEmulators = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/instrument-emulators");

// The processes that any thread of `pid` started and that have not been
// collected yet.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks.filePath(task + "/children"));
        // A thread can end between the listing and this open; its file is then gone and is
        // skipped.
        if (!list.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& word : list.readAll().simplified().split(' '))
            if (!word.isEmpty()) children.push_back(pid_t(word.toInt()));
    }
    return children;
}

// True while process `pid` runs socat (and has not merely ended unreaped).
bool socatRuns(pid_t pid) {
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // Files that cannot be opened mean that the process is gone, which counts as not running.
    if (!command.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray state = stat.readAll();
    // The name stands in brackets and may itself hold spaces or brackets, so the state is sought
    // after the last one. In "812 (socat) S 811" that bracket is at 10 and the state at 12.
    const qsizetype nameEnd = state.lastIndexOf(')');
    return command.readAll().startsWith("socat") && nameEnd >= 0 && state.mid(nameEnd + 2, 1) != "Z";
}

TEST(InstrumentEmulators, LeaveNoSocatPairRunningHoweverTheyAreStopped) {
    ASSERT_TRUE(QFile::exists(kEmulators)) << "build the instrument-emulators tool first";
    const struct {
        const char* name;
        int signal;  // 0: the input closes
    } kStops[] = {
        {"terminated-by-a-script", SIGTERM},
        {"interrupted-at-the-terminal", SIGINT},
        {"its-terminal-hung-up", SIGHUP},
        {"its-input-closed", 0},
    };
    for (const auto& stop : kStops) {
        SCOPED_TRACE(stop.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        int input[2];
        // Close-on-exec keeps the write end out of the program. If it inherited a copy, closing
        // ours would never bring its input to an end.
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        QELTQuorvel::test::ProgramRun run;
        run.setStandardInputDescriptor(input[0]);
        const bool started = run.start(kEmulators, {"--ports", folder.filePath("ports.json")});
        ::close(input[0]);
        ASSERT_TRUE(started) << run.error().toStdString();
        QByteArray said;
        // The output may come in pieces, so it is gathered until the word appears. A program that
        // ends early stops the wait too, and its error output is then shown.
        QELTQuorvel::test::waitFor([&] {
            said += run.readAllStandardOutput();
            return said.contains("ready") || !run.isRunning();
        });
        ASSERT_TRUE(said.contains("ready")) << run.readAllStandardError().toStdString();
        // Taken while the program still runs: once it has ended, surviving children get another
        // parent and could not be found through its id.
        const std::vector<pid_t> pairs = childrenOf(pid_t(run.processId()));
        EXPECT_EQ(pairs.size(), 3u) << "a tinySA, a meter and an RF Explorer, each on a socat pair";

        // In the signal cases the input stays open until the program has ended, so that the signal
        // alone can be what stopped it.
        if (stop.signal != 0) ::kill(pid_t(run.processId()), stop.signal);
        else ::close(input[1]);
        const bool ended = run.waitForFinished(60000);
        if (stop.signal != 0) ::close(input[1]);
        ASSERT_TRUE(ended);
        // Even after a signal a normal exit with code 0 is wanted, so the program has to handle
        // the signal and not die of it.
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 0);
        std::vector<pid_t> left;
        for (const pid_t pair : pairs)
            if (socatRuns(pair)) left.push_back(pair);
        EXPECT_TRUE(left.empty()) << left.size() << " socat pairs still run";
        // Pairs left by a failed case are killed, so they do not outlive the test.
        for (const pid_t pair : left) ::kill(pair, SIGKILL);
    }
}

}  // namespace
