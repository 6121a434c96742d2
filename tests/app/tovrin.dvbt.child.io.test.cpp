// Ending a television tab's child process: never waited for on the GUI
// thread, yet a child that ignores the terminate is still killed.
#include "tovrin.dvbt.child.io.h"

#include "qt.event.wait.h"

#include <QObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace QELTQuorvel;
using QELTQuorvel::test::waitFor;

namespace {

bool childIoProcessGone(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0; }

// A child that ignores SIGTERM and never ends on its own, as a hung decoder
// does; started and past its trap when this returns.
QProcess* startStubbornChild(QObject* owner) {
    auto* child = new QProcess(owner);
    child->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo up; exec sleep 60")});
    if (!child->waitForStarted(5000) || !child->waitForReadyRead(5000)) return nullptr;
    return child;
}

}  // namespace

// Ending such a child held the GUI thread for the terminate wait and then
// the kill wait (four seconds with the tabs' figures) and killed it before
// returning. Now the call returns with the child still running, and it is
// killed once the terminate wait has passed.
TEST(EndChildProcess, AChildThatIgnoresTheTerminateIsKilledWithoutBeingWaitedFor) {
    auto owner = std::make_unique<QObject>();
    QProcess* child = startStubbornChild(owner.get());
    ASSERT_NE(child, nullptr);
    const qint64 pid = child->processId();
    constexpr int kTerminateWaitMs = 300;
    endChildProcess(child, owner.get(), kTerminateWaitMs);
    EXPECT_FALSE(childIoProcessGone(pid)) << "the call waited for the child";
    // The tab that owned it may go meanwhile.
    owner.reset();
    EXPECT_FALSE(childIoProcessGone(pid)) << "its owner's going killed it unasked";
    EXPECT_TRUE(waitFor([&] { return childIoProcessGone(pid); }));
}

TEST(EndChildProcess, AChildThatEndsOnTheTerminateGoesAndNullDoesNothing) {
    QObject owner;
    auto* child = new QProcess(&owner);
    child->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo up; exec sleep 60")});
    ASSERT_TRUE(child->waitForStarted(5000));
    const qint64 pid = child->processId();
    endChildProcess(child, &owner, 60000);
    EXPECT_TRUE(waitFor([&] { return childIoProcessGone(pid); })) << "the terminate alone ends it";
    endChildProcess(nullptr, &owner, 0);
}
