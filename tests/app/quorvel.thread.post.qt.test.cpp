// The thread hand-off helpers as ThreadSanitizer sees them, with the
// project's suppression list: a plain counter written by a worker thread and
// then by a call Qt's event loop runs on the GUI thread. Posted past the
// helper, the race must be reported (Qt's queue is invisible to the
// sanitizer, and the suppressions must not hide a race in our code just
// because Qt is on the stack); posted through the helper, nothing may be.
// Each case runs this test program again as a child under the sanitizer and
// reads its report. Needs a ThreadSanitizer build; elsewhere it skips.
#include "quorvel.thread.post.qt.h"

#include "program.run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace QELTQuorvel;

namespace {

constexpr const char* kModeVariable = "QUORVEL_HANDOFF_PROBE";
constexpr const char* kChildTest = "ThreadPostProbe.ChildRacesOnACounter";

// Written on both sides of the hand-off; deliberately not atomic.
struct Counter {
    int value = 0;
};

// Out of line, so the sanitizer's report names the side that wrote.
[[gnu::noinline]] void writeOnWorker(Counter& counter) { counter.value = 1; }
[[gnu::noinline]] void writeOnGuiThread(Counter& counter) { counter.value += 1; }

// The worker writes, then hands the GUI thread a call that writes again.
void postedFromWorker(const char* mode) {
    QObject receiver;  // lives on the GUI thread
    QEventLoop loop;
    auto counter = std::make_shared<Counter>();
    std::thread worker([&] {
        writeOnWorker(*counter);
        auto onGui = [counter, &loop] {
            writeOnGuiThread(*counter);
            loop.quit();
        };
        if (std::strcmp(mode, "plain-post") == 0) {
            QMetaObject::invokeMethod(&receiver, onGui, Qt::QueuedConnection);
        } else {
            postToThread(&receiver, onGui);
        }
    });
    loop.exec();
    worker.join();
}

// The GUI thread writes, then a QThread's event loop runs a call that writes
// and is waited for, and the GUI thread writes again; then a thread writes
// as its last step and the GUI thread writes after waiting for its end.
void calledOnThreadAndEnded() {
    Counter counter;
    {
        QThread thread;
        QObject context;
        context.moveToThread(&thread);
        thread.start();
        writeOnGuiThread(counter);
        callOnThreadAndWait(&context, [&] { writeOnWorker(counter); });
        writeOnGuiThread(counter);
        thread.quit();
        waitForThreadEnd(&thread);
    }
    std::unique_ptr<QThread> ending(QThread::create([&] { writeOnWorker(counter); }));
    announceThreadEnd(ending.get());
    ending->start();
    waitForThreadEnd(ending.get());
    writeOnGuiThread(counter);
}

}  // namespace

// The child's side: runs only when started by PlantedRaceIsSeenOnlyPastTheHelper.
TEST(ThreadPostProbe, ChildRacesOnACounter) {
    const char* mode = std::getenv(kModeVariable);
    if (!mode) GTEST_SKIP() << "runs as the child of PlantedRaceIsSeenOnlyPastTheHelper";
    if (std::strcmp(mode, "thread-call-and-end") == 0) {
        calledOnThreadAndEnded();
    } else {
        postedFromWorker(mode);
    }
}

TEST(ThreadPost, PlantedRaceIsSeenOnlyPastTheHelper) {
    if (!kHandoffAnnotated) GTEST_SKIP() << "needs a ThreadSanitizer build";
    const struct {
        const char* name;
        const char* mode;
        bool reported;
    } kCases[] = {
        {"queued-call-past-the-helper-is-a-race", "plain-post", true},
        {"posted-through-the-helper", "helper-post", false},
        {"blocking-call-and-thread-end-through-the-helper", "thread-call-and-end", false},
    };
    const QString suppressions = QStringLiteral(QUORVEL_SOURCE_DIR "/tests/sanitizers/tsan.supp");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kModeVariable, c.mode);
        env.insert("TSAN_OPTIONS", "halt_on_error=0:exitcode=66:second_deadlock_stack=1:die_after_fork=0:suppressions=" +
                                       suppressions);
        test::ProgramRun run;
        run.setProcessEnvironment(env);
        ASSERT_TRUE(run.start(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--gtest_filter=") + kChildTest}))
            << run.error().toStdString();
        ASSERT_TRUE(run.waitForFinished(60000));
        const std::string report = run.readAllStandardError().toStdString();
        const bool raced = report.find("ThreadSanitizer: data race") != std::string::npos;
        ASSERT_EQ(run.exitStatus(), QProcess::NormalExit) << report;
        if (c.reported) {
            EXPECT_TRUE(raced) << report;
            EXPECT_NE(report.find("writeOnGuiThread"), std::string::npos) << report;
            EXPECT_NE(report.find("writeOnWorker"), std::string::npos) << report;
        } else {
            EXPECT_EQ(report.find("ThreadSanitizer"), std::string::npos) << report;
            EXPECT_EQ(run.exitCode(), 0) << report;
        }
    }
}
