// A test that needs a process of its own: one that checks a choice the
// program makes once per process (a back end picked on first use). Run whole,
// the test program has made that choice in an earlier test, so such a test
// runs its body again in a fresh process of the same test program, alone:
//
//   TEST(Suite, ChoiceOnFirstUse) {
//       if (!test::inFreshProcess()) return test::expectPassesInFreshProcess();
//       ... the body, in a process where nothing chose before ...
//   }
//
// GUI thread of the test program; blocks while the fresh process runs.
#pragma once

#include "program.run.h"

#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace QELTQuorvel::test {

inline constexpr const char* kFreshProcessVariable = "QUORVEL_TEST_FRESH_PROCESS";

// The full name of the running test, "Suite.Name".
inline std::string currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// True in the process expectPassesInFreshProcess started for this test.
inline bool inFreshProcess() {
    const char* name = std::getenv(kFreshProcessVariable);
    return name && currentTestName() == name;
}

// Runs the running test alone in a fresh process of this program; a failure
// there fails this test with that process's output. extra: variables set
// (or replaced) in that process's environment, such as a library to preload.
inline void expectPassesInFreshProcess(int timeoutMs = 120000, const QProcessEnvironment& extra = {}) {
    const std::string name = currentTestName();
    ProgramRun run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : extra.keys()) environment.insert(key, extra.value(key));
    environment.insert(kFreshProcessVariable, QString::fromStdString(name));
    run.setProcessEnvironment(environment);
    ASSERT_TRUE(run.start("/proc/self/exe", {QString::fromStdString("--gtest_filter=" + name)}))
        << run.error().toStdString();
    const bool ended = run.waitForFinished(timeoutMs);
    if (!ended) run.kill();
    const bool passed = ended && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    EXPECT_TRUE(passed) << name << " in a fresh process:\n"
                        << run.readAllStandardOutput().toStdString() << run.readAllStandardError().toStdString();
}

}  // namespace QELTQuorvel::test
