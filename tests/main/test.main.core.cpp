// Test main of the core library's tests: plain GoogleTest, no Qt.
#include "asan.options.h"
#include "process.state.kept.h"
#include "shard.environment.h"

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    // A peer that closes a socket must fail the send, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new QELTQuorvel::test::ShardEnvironmentDropped);
    ::testing::UnitTest::GetInstance()->listeners().Append(new QELTQuorvel::test::ProcessStateKept);
    return RUN_ALL_TESTS();
}
