// The bounded feed: one hand-off per burst, items in order, a flood summed up
// by count instead of queued without end, and nothing lost uncounted when
// several threads push against a taker.
#include "quorvel.thread.feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace QELTQuorvel;

TEST(BoundedFeed, OneHandOffPerBurstAndItemsInOrder) {
    BoundedFeed<std::string> feed(8);
    EXPECT_TRUE(feed.push("a")) << "the first item must arrange a take";
    EXPECT_FALSE(feed.push("b")) << "a take is already due";
    EXPECT_FALSE(feed.push("c"));
    BoundedFeed<std::string>::Taken taken = feed.take();
    EXPECT_EQ(taken.items, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(taken.dropped, 0u);
    EXPECT_TRUE(feed.push("d")) << "after a take the next item arranges another";
    EXPECT_EQ(feed.take().items, (std::vector<std::string>{"d"}));
    EXPECT_TRUE(feed.take().items.empty());
}

// However many items come before a take, it holds at most the bound: the
// newest, with the count of the older ones it made room for.
TEST(BoundedFeed, FloodKeepsTheNewestAndCountsTheRest) {
    const struct {
        const char* name;
        size_t bound;
        int pushed;
        uint64_t dropped;
    } kCases[] = {
        {"below-the-bound-drops-nothing", 200, 199, 0},
        {"at-the-bound-drops-nothing", 200, 200, 0},
        {"past-the-bound-drops-the-oldest", 200, 237, 37},
        {"a-long-flood-is-held-to-the-bound", 100, 100000, 99900},
        {"a-bound-of-zero-keeps-one", 0, 5, 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        BoundedFeed<int> feed(c.bound);
        int due = 0;
        for (int i = 0; i < c.pushed; ++i) due += feed.push(i);
        EXPECT_EQ(due, 1);
        const BoundedFeed<int>::Taken taken = feed.take();
        EXPECT_EQ(taken.dropped, c.dropped);
        ASSERT_EQ(taken.items.size(), static_cast<size_t>(c.pushed) - c.dropped);
        EXPECT_EQ(taken.items.front(), static_cast<int>(c.dropped));
        EXPECT_EQ(taken.items.back(), c.pushed - 1);
        EXPECT_EQ(feed.take().dropped, 0u) << "a count is reported once";
        EXPECT_EQ(feed.droppedTotal(), c.dropped);
    }
}

// With sizes, the summed size of what waits is bounded too: the oldest go
// until the rest fit, and the newest stays whatever its size.
TEST(BoundedFeed, SizeBoundKeepsTheNewestThatFit) {
    const struct {
        const char* name;
        std::vector<std::string> pushed;
        std::vector<std::string> kept;
    } kCases[] = {
        {"all-fit", {"ab", "cd", "ef"}, {"ab", "cd", "ef"}},
        {"exactly-the-bound-fits", {"abcd", "efgh"}, {"abcd", "efgh"}},
        {"one-byte-over-drops-the-oldest", {"abcd", "efgh", "i"}, {"efgh", "i"}},
        {"a-large-item-drops-several", {"a", "b", "c", "defghijk"}, {"defghijk"}},
        {"the-newest-stays-even-too-large", {"a", "0123456789"}, {"0123456789"}},
        {"after-a-large-one-small-ones-fit-again", {"0123456789", "a", "b"}, {"a", "b"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        BoundedFeed<std::string> feed(100, 8, [](const std::string& s) { return s.size(); });
        for (const std::string& item : c.pushed) feed.push(item);
        const BoundedFeed<std::string>::Taken taken = feed.take();
        EXPECT_EQ(taken.items, c.kept);
        EXPECT_EQ(taken.dropped, c.pushed.size() - c.kept.size());
    }
}

// A dropped item is freed, not kept: a feed of large items holds at most the
// bound of them however many pass through.
TEST(BoundedFeed, DroppedItemsAreFreed) {
    BoundedFeed<std::shared_ptr<int>> feed(3);
    std::weak_ptr<int> first;
    for (int i = 0; i < 10; ++i) {
        auto item = std::make_shared<int>(i);
        if (i == 0) first = item;
        feed.push(std::move(item));
    }
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(feed.take().items.size(), 3u);
}

// Senders on several threads against a taker that takes whenever a take
// was arranged: every item is either taken or counted, and items never wait
// without a take arranged for them.
TEST(BoundedFeed, ConcurrentSendersLoseNothingUncounted) {
    BoundedFeed<std::string> feed(200);
    constexpr int kThreads = 4, kItems = 20000;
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
            seen += taken.items.size() + taken.dropped;
            ++takes;
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < kItems; ++i)
                if (feed.push("x")) due.fetch_add(1);
        });
    for (auto& s : senders) s.join();
    sending.store(false);
    taker.join();
    EXPECT_EQ(seen, uint64_t{kThreads} * kItems);
}
