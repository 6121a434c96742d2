// Termination signals: the notice text and the wake-up of the GUI thread.
#include "tovrin.app.signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <algorithm>
#include <csignal>
#include <string>

using namespace QELTQuorvel;

// Checks the two halves of a clean stop on a signal. formatSignalNotice writes its text into a
// buffer the caller owns and returns the length, and TerminationWatcher turns the signal into a Qt
// signal once the event loop runs. The handlers must be installed before a signal is raised, or
// SIGTERM would end the test process.
TEST(SignalNotice, FormatsTheNumberWithoutAllocation) {
    const struct {
        const char* name;
        int signalNumber;
        const char* want;
    } kCases[] = {
        {"interrupt", SIGINT, "\n[QuorvelTovrin] Received signal 2, shutting down...\n"},
        {"terminate", SIGTERM, "\n[QuorvelTovrin] Received signal 15, shutting down...\n"},
        {"multi-digit", 123, "\n[QuorvelTovrin] Received signal 123, shutting down...\n"},
        {"zero", 0, "\n[QuorvelTovrin] Received signal 0, shutting down...\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char buffer[96];
        const size_t length = formatSignalNotice(c.signalNumber, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, length), c.want);
    }
}

TEST(SignalNotice, NeverWritesPastTheBuffer) {
    char buffer[12];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // Claims 10 of the 12 bytes, so a write past the limit would hit a '#' instead of foreign
    // memory. The notice is cut off and the returned length is what was written.
    const size_t length = formatSignalNotice(SIGTERM, buffer, 10);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(std::string(buffer, length), "\n[QuorvelT");
    EXPECT_EQ(buffer[10], '#');
}

TEST(TerminationWatcher, SignalWakesTheGuiThread) {
    ASSERT_TRUE(installTerminationHandlers());
    TerminationWatcher watcher;
    QSignalSpy requested(&watcher, &TerminationWatcher::terminationRequested);
    EXPECT_FALSE(watcher.quitRequested());
    ASSERT_EQ(::raise(SIGTERM), 0);  // handled: the process keeps running
    // The notification needs event processing to arrive, so the loop pumps events for up to 5 s
    // and stops early on success.
    QDeadlineTimer deadline(5000);
    while (requested.isEmpty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(requested.count(), 1);
    EXPECT_TRUE(watcher.quitRequested());
}
