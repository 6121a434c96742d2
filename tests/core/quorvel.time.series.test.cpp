// Ring eviction, read order, window bounds, clearing and moves of TimeSeries.
#include "quorvel.time.series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "module.log.capture.h"

using namespace QELTQuorvel;

namespace {

// Checks a fixed-capacity ring of timestamped values by pushing known entries and reading them
// back by count, by time window or as the latest one. The fixture attaches a log capture for the
// "timeseries" module before each test body and detaches it afterwards, so messages from
// construction and clearing can be checked too. Two helpers reduce the entries read to plain
// stamps or values, which lets one comparison cover content, count and order.
class TimeSeriesTest : public ::testing::Test {
protected:
    void TearDown() override { m_sink->detach(); }
    std::shared_ptr<Testing::ModuleLogCapture> m_sink = Testing::ModuleLogCapture::attach("timeseries");
};

// Keeps the order of the entries and does not sort, so a comparison also checks the read order.
template <typename T>
std::vector<int64_t> stamps(const std::vector<TimestampedEntry<T>>& entries) {
    std::vector<int64_t> out;
    for (const auto& e : entries) out.push_back(e.timestamp_us);
    return out;
}

std::vector<double> values(const std::vector<TimestampedEntry<double>>& entries) {
    std::vector<double> out;
    for (const auto& e : entries) out.push_back(e.value);
    return out;
}

}  // namespace

TEST_F(TimeSeriesTest, ZeroCapacityBecomesOneWithWarning) {
    // The capacity is corrected before it is reported: the warning names zero, the debug line
    // already says 1.
    TimeSeries<double> series(0);
    EXPECT_EQ(series.capacity(), 1u);
    EXPECT_TRUE(m_sink->has("WARN TimeSeries created with zero capacity, defaulting to 1"));
    EXPECT_TRUE(m_sink->has("DEBUG TimeSeries created with capacity 1"));
}

TEST_F(TimeSeriesTest, FullRingEvictsOldestAndReadsOldestFirst) {
    TimeSeries<double> series(3);
    // Four pushes into three slots: value 1 is evicted and 2, 3, 4 remain.
    for (int i = 1; i <= 4; ++i) series.push(i * 10, double(i));
    // Asking for more than is stored returns what there is.
    EXPECT_EQ(values(series.getLast(10)), (std::vector<double>{2, 3, 4}));
    // The newest two, still with the older one first.
    EXPECT_EQ(values(series.getLast(2)), (std::vector<double>{3, 4}));
    ASSERT_TRUE(series.getLatest().has_value());
    EXPECT_EQ(series.getLatest()->value, 4.0);
    EXPECT_EQ(series.getLatest()->timestamp_us, 40);
    EXPECT_TRUE(series.full());
    EXPECT_EQ(series.size(), 3u);
    // Keep wrapping several times: the ring must stay in push order.
    for (int i = 5; i <= 11; ++i) series.push(i * 10, double(i));
    // Eleven pushes are three full rounds and two more, so the oldest entry does not sit where the
    // ring began.
    EXPECT_EQ(values(series.getLast(3)), (std::vector<double>{9, 10, 11}));
    EXPECT_EQ(values(series.getWindow(0, 1000)), (std::vector<double>{9, 10, 11}));
}

TEST_F(TimeSeriesTest, CapacityOneKeepsOnlyTheNewest) {
    TimeSeries<double> series(1);
    series.push(1, 1.0);
    series.push(2, 2.0);
    EXPECT_EQ(values(series.getLast(5)), (std::vector<double>{2.0}));
    EXPECT_TRUE(series.full());
}

TEST_F(TimeSeriesTest, EmptyReadsReturnNothing) {
    TimeSeries<double> series(4);
    EXPECT_TRUE(series.getLast(3).empty());
    // The widest possible window, so only the lack of entries can make the result empty.
    EXPECT_TRUE(series.getWindow(INT64_MIN, INT64_MAX).empty());
    EXPECT_FALSE(series.getLatest().has_value());
    series.push(5, 1.0);
    // An entry exists here, so the empty result comes from the requested count of zero.
    EXPECT_TRUE(series.getLast(0).empty());
}

TEST_F(TimeSeriesTest, WindowIsInclusiveAndKeepsPushOrder) {
    TimeSeries<double> series(8);
    // The stamps are out of order on purpose: a window filters by time but must not sort by it.
    series.push(30, 3.0);
    series.push(10, 1.0);
    series.push(20, 2.0);
    EXPECT_EQ(stamps(series.getWindow(0, 100)), (std::vector<int64_t>{30, 10, 20}));
    // Both bounds match an entry exactly and both are kept; 30 falls outside.
    EXPECT_EQ(stamps(series.getWindow(10, 20)), (std::vector<int64_t>{10, 20}));
    EXPECT_EQ(stamps(series.getWindow(20, 20)), (std::vector<int64_t>{20}));
    // A start after the end gives an empty result; the bounds are not swapped.
    EXPECT_TRUE(series.getWindow(40, 10).empty());
}

TEST_F(TimeSeriesTest, WindowAfterWrapSkipsEvictedEntries) {
    TimeSeries<double> series(3);
    for (int i = 1; i <= 5; ++i) series.push(i, double(i));
    // Stamps 1 and 2 lie in the window but were evicted by the fourth and fifth push.
    EXPECT_EQ(stamps(series.getWindow(1, 5)), (std::vector<int64_t>{3, 4, 5}));
}

TEST_F(TimeSeriesTest, ClearForgetsEntriesKeepsCapacity) {
    TimeSeries<double> series(3);
    // Wraps the ring first, so clear() is tried on one whose oldest entry has already been
    // overwritten.
    for (int i = 1; i <= 4; ++i) series.push(i, double(i));
    series.clear();
    EXPECT_EQ(series.size(), 0u);
    EXPECT_TRUE(series.empty());
    EXPECT_EQ(series.capacity(), 3u);
    EXPECT_FALSE(series.getLatest().has_value());
    EXPECT_TRUE(series.getWindow(0, 100).empty());
    series.push(7, 7.0);
    // Asks for three and gets one: nothing from before the clear comes back.
    EXPECT_EQ(values(series.getLast(3)), (std::vector<double>{7.0}));
    EXPECT_TRUE(m_sink->has("DEBUG TimeSeries cleared"));
}

TEST_F(TimeSeriesTest, PushWithoutTimeUsesTheSystemClock) {
    TimeSeries<double> series(2);
    // Clock readings on both sides of the push bracket its stamp. The checks allow equality
    // because all three may fall in the same microsecond.
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    series.push(1.5);
    const auto after = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const auto latest = series.getLatest();
    ASSERT_TRUE(latest.has_value());
    EXPECT_GE(latest->timestamp_us, before);
    EXPECT_LE(latest->timestamp_us, after);
}

TEST_F(TimeSeriesTest, MovesLeaveTheSourceEmpty) {
    TimeSeries<double> a(3);
    a.push(1, 1.0);
    a.push(2, 2.0);
    TimeSeries<double> b(std::move(a));
    EXPECT_EQ(a.size(), 0u);
    // The storage goes with the move, so the source reports no capacity, unlike after clear().
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(values(b.getLast(5)), (std::vector<double>{1.0, 2.0}));

    // The target starts with another capacity and an entry of its own; the move must replace both,
    // so 5 becomes 3 and the 9.0 is gone.
    TimeSeries<double> c(5);
    c.push(9, 9.0);
    c = std::move(b);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(c.capacity(), 3u);
    EXPECT_EQ(values(c.getLast(5)), (std::vector<double>{1.0, 2.0}));
    c = std::move(c);  // self-assignment keeps everything
    EXPECT_EQ(c.size(), 2u);
}

TEST_F(TimeSeriesTest, CrossMoveAssignmentsDoNotDeadlock) {
    TimeSeries<double> a(2), b(2);
    // The two threads assign in opposite directions, so each needs both series at once. Locks
    // taken in a fixed target-then-source order could leave each thread waiting for the other.
    std::thread t1([&] { for (int i = 0; i < 2000; ++i) a = std::move(b); });
    std::thread t2([&] { for (int i = 0; i < 2000; ++i) b = std::move(a); });
    // A deadlock would show as a hang in these joins. The contents are not checked because they
    // depend on how the threads interleave.
    t1.join();
    t2.join();
    SUCCEED();
}

TEST_F(TimeSeriesTest, FramesAndReadingsAreStoredAsDeepCopies) {
    TimeSeries<SpectrumFrame> frames(2);
    SpectrumFrame frame;
    frame.bin_count = 3;
    frame.power_db = {-10, -20, -30};
    frame.peaks = {{100.0, -10.0}};
    frames.push(5, frame);
    auto copy = frames.getLatest();
    ASSERT_TRUE(copy.has_value());
    // Changes the returned copy only; the next read must still give -10 from the stored frame.
    copy->value.power_db[0] = 0;
    EXPECT_EQ(frames.getLatest()->value.power_db[0], -10);
    EXPECT_EQ(frames.getLatest()->value.peaks.size(), 1u);

    TimeSeries<SensorReading> readings(2);
    // The reading carries its own stamp 6 and is pushed at 7, so the checks can tell the two
    // apart.
    readings.push(7, SensorReading{"AA-BB", SensorType::Humidity, 6, 41.5, "%"});
    const auto reading = readings.getLatest();
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->timestamp_us, 7);  // the series' stamp, not the reading's own
    EXPECT_EQ(reading->value.timestamp_us, 6);
    EXPECT_EQ(reading->value.sensor_id, "AA-BB");
    EXPECT_EQ(reading->value.type, SensorType::Humidity);
    EXPECT_EQ(reading->value.unit, "%");

    TimeSeries<SpectrumPoint> points(1);
    points.push(1, SpectrumPoint{433e6, -40});
    EXPECT_EQ(points.getLatest()->value.frequency_hz, 433e6);
}
