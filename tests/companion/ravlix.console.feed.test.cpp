// The console feed: one hand-off per burst, lines in order, and a flood
// summed up by count instead of queued without end.
#include "ravlix.console.feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace QELTQuorvel;

TEST(ConsoleFeed, OneHandOffPerBurstAndLinesInOrder) {
    ConsoleFeed feed;
    EXPECT_TRUE(feed.push("a")) << "the first line must arrange a take";
    EXPECT_FALSE(feed.push("b")) << "a take is already due";
    EXPECT_FALSE(feed.push("c"));
    ConsoleFeed::Taken taken = feed.take();
    EXPECT_EQ(taken.lines, (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(taken.dropped, 0u);
    EXPECT_TRUE(feed.push("d")) << "after a take the next line arranges another";
    EXPECT_EQ(feed.take().lines, (std::vector<QString>{"d"}));
    EXPECT_TRUE(feed.take().lines.empty());
}

TEST(ConsoleFeed, FloodKeepsTheNewestAndCountsTheRest) {
    ConsoleFeed feed;
    const size_t total = ConsoleFeed::kMaxPendingLines + 37;
    for (size_t i = 0; i < total; ++i) feed.push(QString::number(i));
    const ConsoleFeed::Taken taken = feed.take();
    EXPECT_EQ(taken.dropped, 37u);
    ASSERT_EQ(taken.lines.size(), ConsoleFeed::kMaxPendingLines);
    EXPECT_EQ(taken.lines.front(), "37");
    EXPECT_EQ(taken.lines.back(), QString::number(total - 1));
    EXPECT_EQ(feed.take().dropped, 0u) << "a count is reported once";
    EXPECT_EQ(feed.droppedTotal(), 37u);
    EXPECT_EQ(ConsoleFeed::droppedLine(37), "[SYSTEM] 37 console lines not shown (too many at once)");
}

// Senders on several threads against a taker that takes whenever a take
// was arranged: every line is either taken or counted, and lines never wait
// without a take arranged for them.
TEST(ConsoleFeed, ConcurrentSendersLoseNothingUncounted) {
    ConsoleFeed feed;
    constexpr int kThreads = 4, kLines = 20000;
    std::atomic<int> due{0};
    std::atomic<bool> sending{true};
    uint64_t seen = 0;
    std::thread taker([&] {
        int takes = 0;
        while (sending.load() || due.load() > takes) {
            if (due.load() == takes) {
                std::this_thread::yield();
                continue;
            }
            const auto taken = feed.take();
            seen += taken.lines.size() + taken.dropped;
            ++takes;
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < kLines; ++i)
                if (feed.push(QStringLiteral("x"))) due.fetch_add(1);
        });
    for (auto& s : senders) s.join();
    sending.store(false);
    taker.join();
    EXPECT_EQ(seen, uint64_t{kThreads} * kLines);
}
