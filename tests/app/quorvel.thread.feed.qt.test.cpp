// The window's side of a bounded feed: on a machine too busy to show a batch
// quickly, the rest before the next batch grows with the time the last one
// took, so a flood's batches take a bounded share of the window's thread
// however slowly its turns come.
#include "quorvel.thread.feed.qt.h"

#include "qt.event.wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <thread>
#include <vector>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

namespace {

// A batch that takes `showTakes` to show (laid out slowly on a loaded
// machine), then one more item: how long the window rested in between.
// Only lower bounds are checked: a busy machine makes rests longer, never
// shorter.
std::chrono::milliseconds restAfterABatchThatTook(std::chrono::milliseconds showTakes,
                                                  std::chrono::milliseconds interval) {
    QObject receiver;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> starts, ends;
    PacedFeed<int> feed(&receiver, 100, 1000, [](const int&) { return size_t{1}; }, interval,
                        [&](PacedFeed<int>::Taken&&) {
                            starts.push_back(clock.elapsed());
                            if (starts.size() == 1) std::this_thread::sleep_for(showTakes);
                            ends.push_back(clock.elapsed());
                        });
    feed.push(1);
    if (!test::waitFor([&] { return !ends.empty(); }, 60000)) return std::chrono::milliseconds::max();
    feed.push(2);
    if (!test::waitFor([&] { return starts.size() == 2; }, 60000)) return std::chrono::milliseconds::max();
    return std::chrono::milliseconds(starts[1] - ends[0]);
}

TEST(PacedFeed, ABatchSlowToShowRestsTheWindowInProportion) {
    struct Case {
        const char* name;
        std::chrono::milliseconds showTakes;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds leastRest;
    };
    const Case cases[] = {
        {"a quick batch rests the interval", 0ms, 200ms, 200ms},
        {"a slow batch rests nine times as long", 60ms, 60ms, 9 * 60ms},
        {"on a slower machine still", 120ms, 150ms, 9 * 120ms},
    };
    for (const Case& c : cases) {
        const std::chrono::milliseconds rest = restAfterABatchThatTook(c.showTakes, c.interval);
        ASSERT_NE(rest, std::chrono::milliseconds::max()) << c.name << ": the second batch never came";
        EXPECT_GE(rest, c.leastRest) << c.name;
    }
}

}  // namespace
