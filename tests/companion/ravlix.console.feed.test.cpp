// The console feed: its bound and the line that sums up a flood.
#include "ravlix.console.feed.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

TEST(ConsoleFeed, FloodIsHeldToItsBoundAndSummedUpInOneLine) {
    ConsoleFeed feed;
    const size_t total = ConsoleFeed::kMaxPendingLines + 37;
    for (size_t i = 0; i < total; ++i) feed.push(QString::number(i));
    const ConsoleFeed::Taken taken = feed.take();
    EXPECT_EQ(taken.dropped, 37u);
    ASSERT_EQ(taken.items.size(), ConsoleFeed::kMaxPendingLines);
    EXPECT_EQ(taken.items.front().shown(), "37");
    EXPECT_EQ(ConsoleFeed::droppedLine(37), "[SYSTEM] 37 console lines not shown (too many at once)");
}
