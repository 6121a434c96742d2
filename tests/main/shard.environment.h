// Run as a shard (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX and GTEST_FILTER:
// tests/run-shard and the ctest tests of cmake/QuorvelTests.cmake),
// a test program chooses its share of the tests when the run starts; then
// the variables are dropped, so that a program a test starts (this program
// again with a filter, a test bed) runs whole rather than a share of itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace QELTQuorvel::test {

class ShardEnvironmentDropped : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        ::unsetenv("GTEST_SHARD_STATUS_FILE");
        ::unsetenv("GTEST_FILTER");
    }
};

}  // namespace QELTQuorvel::test
