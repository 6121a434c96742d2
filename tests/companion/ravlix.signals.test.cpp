// Signal notice text and the self-pipe wake-up of the event loop.
#include "ravlix.signals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using namespace QELTQuorvel;

TEST(RavlixSignals, NoticeText) {
    char buffer[96];
    size_t n = formatSignalNotice(15, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "\n[QuorvelTovrinRavlix] Received signal 15, shutting down...\n");
    n = formatSignalNotice(2, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "\n[QuorvelTovrinRavlix] Received signal 2, shutting down...\n");
    // A short buffer is cut, never overrun.
    char tiny[8];
    EXPECT_EQ(formatSignalNotice(15, tiny, sizeof tiny), sizeof tiny);
}

TEST(RavlixSignals, SigtermWakesTheWatcherOnTheGuiThread) {
    ASSERT_TRUE(installTerminationHandlers());
    TerminationWatcher watcher;
    QSignalSpy spy(&watcher, &TerminationWatcher::terminationRequested);
    ::raise(SIGTERM);  // handled: the test process goes on
    QElapsedTimer clock;
    clock.start();
    while (spy.count() == 0 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(spy.count(), 1);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}
