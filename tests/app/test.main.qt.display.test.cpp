// The display tests' program on the test X server (tests/main/test.main.qt.cpp)
// under ThreadSanitizer: a window shown and resized there leaves the
// sanitizer no descriptor it did not see closed, whose number another
// thread's next file would then take for a race.
#include "program.run.h"
#include "window.at.rest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kDisplayChildVariable[] = "QUORVEL_TEST_DISPLAY_PROGRAM_CHILD";
// Descriptors the thread takes at once: more than the lowest free numbers,
// where one the window's platform has just closed lies.
constexpr int kDescriptorsTaken = 256;
// Sizes the window takes, the thread taking the free numbers after each.
constexpr int kWindowSizes = 8;

// Runs in the program the test below starts: resizes a shown window, and
// after each size has been drawn, has a thread that nothing orders after
// the window's work (relaxed flags only) take the lowest free descriptor
// numbers and give them back. Says "resized N" when done.
TEST(DisplayProgram, ChildOpensFilesWhileAWindowResizes) {
    if (!std::getenv(kDisplayChildVariable)) GTEST_SKIP() << "runs in the program the test below starts";
    ASSERT_NE(QGuiApplication::platformName(), QLatin1String("offscreen")) << "needs the X server";
    std::atomic<int> sweepsAsked{0};
    std::atomic<int> sweepsDone{0};
    std::atomic<bool> done{false};
    std::thread files([&] {
        for (int sweep = 1;; ++sweep) {
            while (sweepsAsked.load(std::memory_order_relaxed) < sweep)
                if (done.load(std::memory_order_relaxed)) return;
                else std::this_thread::yield();
            std::vector<int> taken;
            for (int i = 0; i < kDescriptorsTaken; ++i)
                if (const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0) taken.push_back(fd);
            for (const int fd : taken) ::close(fd);
            sweepsDone.store(sweep, std::memory_order_relaxed);
        }
    });
    QWidget window;
    window.resize(640, 480);
    window.show();
    int sizes = 0;
    for (int sweep = 1; sweep <= kWindowSizes; ++sweep) {
        window.resize(640 + 16 * sweep, 480 + 16 * sweep);
        if (!QELTQuorvel::test::waitForWindowAtRest(window)) break;
        sweepsAsked.store(sweep, std::memory_order_relaxed);
        while (sweepsDone.load(std::memory_order_relaxed) < sweep) std::this_thread::yield();
        sizes = sweep;
    }
    done.store(true, std::memory_order_relaxed);
    files.join();
    std::printf("resized %d\n", sizes);
    std::fflush(stdout);
}

// ThreadSanitizer tracks each descriptor from its creation to its close.
// One that arrives over the X connection (a shared-memory segment for the
// window's frames) and is closed by Qt's X11 platform, whose calls the
// sanitizer is told to leave alone, stays open in its books; the next
// thread that takes the number "frees" it, which races with its creation.
// The report names libxcb, and the suppressions drop it, unless the
// sanitizer has by then lost the creation's stack, as it does in a long
// run: then it is a race in the file-opening code. The child runs without
// the libxcb entry, so the race shows whenever it happens.
TEST(DisplayProgram, FilesOpenedBesideAResizedWindowAreNoRace) {
#if !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs a ThreadSanitizer build";
#else
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "runs on the X server (make test starts one)";
    QFile all(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/sanitizers/tsan.supp"));
    ASSERT_TRUE(all.open(QIODevice::ReadOnly));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile kept(folder.filePath(QStringLiteral("tsan.supp")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    for (const QByteArray& line : all.readAll().split('\n'))
        if (line.trimmed() != "race:libxcb.so") kept.write(line + '\n');
    kept.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kDisplayChildVariable, QStringLiteral("1"));
    env.insert(QStringLiteral("TSAN_OPTIONS"),
               QStringLiteral("halt_on_error=0:exitcode=0:die_after_fork=0:suppressions=") + kept.fileName());
    QELTQuorvel::test::ProgramRun run;
    run.setProcessEnvironment(env);
    ASSERT_TRUE(run.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--gtest_filter=DisplayProgram.ChildOpensFilesWhileAWindowResizes")}))
        << run.error().toStdString();
    ASSERT_TRUE(run.waitForFinished(120000));
    const std::string said = run.readAllStandardOutput().toStdString();
    const std::string report = run.readAllStandardError().toStdString();
    ASSERT_NE(said.find("resized " + std::to_string(kWindowSizes)), std::string::npos) << said << report;
    // Only a sanitizer's report names this file on standard error.
    EXPECT_EQ(report.find("test.main.qt.display.test.cpp"), std::string::npos)
        << "a file opened beside the window raced with a descriptor the sanitizer did not see closed\n"
        << report;
#endif
}

}  // namespace
