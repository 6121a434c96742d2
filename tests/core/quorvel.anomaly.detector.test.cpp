// Range matching, persistence, clearing, range management and callback
// delivery of the anomaly detector.
#include "quorvel.anomaly.detector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

#include "module.log.capture.h"
#include "quorvel.frequency.tables.h"

using namespace QELTQuorvel;

namespace {

// A realistic epoch offset, so the persistence arithmetic sees large stamps.
constexpr int64_t kEpochUs = 1'765'000'000'000'000;

// Rounds instead of truncating, so a product that lands a hair under a whole microsecond does not
// lose one. That matters where tests sit exactly on a persistence limit: atSeconds(2.0) must be
// kEpochUs + 2'000'000.
int64_t atSeconds(double s) { return kEpochUs + int64_t(std::llround(s * 1e6)); }

// Frame from 0 to 1000 Hz with ten 100 Hz bins, all at -120 unless set.
SpectrumFrame quietFrame(int64_t timestampUs) {
    // peaks is left unset here, so a test that fills nothing in gets its detections from power_db
    // alone.
    SpectrumFrame frame;
    frame.timestamp_us = timestampUs;
    frame.start_freq_hz = 0.0;
    frame.stop_freq_hz = 1000.0;
    frame.bin_count = 10;
    frame.power_db.assign(10, -120.0);
    frame.noise_floor_db = -120.0;
    return frame;
}

// With 100 Hz bins, the default bin 4 spans 400 to 500 Hz and is reported at its centre, (4 + 0.5)
// * 100 = 450 Hz. The index is not checked, so bin must stay below 10.
SpectrumFrame loudFrame(int64_t timestampUs, size_t bin = 4, double level = -40.0) {
    auto frame = quietFrame(timestampUs);
    frame.power_db[bin] = level;
    return frame;
}

// Each test gets a fresh detector and its own log capture. m_log is declared first so that the
// capture is attached before the detector is constructed.
class AnomalyDetectorTest : public ::testing::Test {
protected:
    void TearDown() override { m_log->detach(); }
    std::shared_ptr<Testing::ModuleLogCapture> m_log = Testing::ModuleLogCapture::attach("anomaly");
    AnomalyDetector m_detector;
};

}  // namespace

// Persistence is measured from frame timestamps, not wall time, so the test needs no sleeping.
// With 2.0 s required, 1.9 s after the first loud frame is still silent and exactly 2.0 s fires,
// which makes the comparison inclusive.
TEST_F(AnomalyDetectorTest, PersistenceFiresAtExactlyItsTimeAndClears) {
    m_detector.registerRange("Hum", 300, 500, -80, 2, 2.0);
    EXPECT_TRUE(m_detector.checkFrame(loudFrame(atSeconds(0.0))).empty());
    EXPECT_TRUE(m_detector.checkFrame(loudFrame(atSeconds(1.0))).empty());
    EXPECT_TRUE(m_detector.checkFrame(loudFrame(atSeconds(1.9))).empty());
    auto events = m_detector.checkFrame(loudFrame(atSeconds(2.0)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].range_name, "Hum");
    EXPECT_EQ(events[0].frame_time_us, atSeconds(2.0));
    EXPECT_EQ(events[0].first_detection_us, atSeconds(0.0));
    EXPECT_EQ(events[0].severity, 2);
    EXPECT_EQ(events[0].threshold, -80.0);
    EXPECT_EQ(events[0].amplitude, -40.0);
    EXPECT_DOUBLE_EQ(events[0].frequency_hz, 450.0);  // middle of bin 4
    // No cool-down: every further exceeding frame reports again.
    EXPECT_EQ(m_detector.checkFrame(loudFrame(atSeconds(2.1))).size(), 1u);

    // One quiet frame is enough to end the exceedance, and the log line is the only sign of it,
    // since no event is returned.
    EXPECT_TRUE(m_detector.checkFrame(quietFrame(atSeconds(2.5))).empty());
    EXPECT_TRUE(m_log->has("DEBUG Anomaly cleared in range 'Hum'"));
    // A new exceedance counts from its own first frame.
    EXPECT_TRUE(m_detector.checkFrame(loudFrame(atSeconds(3.0))).empty());
    // This is 4.9 s after the very first loud frame but only 1.9 s after the one at 3.0, so a
    // start time left over from before the clear would fire here.
    EXPECT_TRUE(m_detector.checkFrame(loudFrame(atSeconds(4.9))).empty());
    events = m_detector.checkFrame(loudFrame(atSeconds(5.0)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first_detection_us, atSeconds(3.0));
}

TEST_F(AnomalyDetectorTest, ZeroPersistenceReportsOnTheFirstFrameWithItsLogLines) {
    // The frame's bins are 1 MHz wide and all stay at -120, so only the entry in peaks can exceed
    // the threshold.
    m_detector.registerRange("ISM 433 MHz", 433.05e6, 434.79e6, -80, 1, 0);
    auto frame = quietFrame(atSeconds(1));
    frame.start_freq_hz = 430e6;
    frame.stop_freq_hz = 440e6;
    frame.peaks = {{433.5e6, -40.0}};
    const auto events = m_detector.checkFrame(frame);
    ASSERT_EQ(events.size(), 1u);
    // With no persistence the frame that opens the exceedance also reports it, so both stamps are
    // the same and both log lines below come from one checkFrame call.
    EXPECT_EQ(events[0].first_detection_us, events[0].frame_time_us);
    EXPECT_TRUE(m_log->has("DEBUG First detection in range 'ISM 433 MHz' at 433500000.000000 Hz (-40.000000 dBm)"));
    EXPECT_TRUE(m_log->has(
        "DEBUG Anomaly fired: 'ISM 433 MHz' freq=433500000.000000 Hz amp=-40.000000 dBm (threshold=-80.000000 dBm)"));
}

// The strongest level inside the range wins, whether it comes from peaks or from bins, and it must
// be strictly above the threshold. On a tie a peak beats a bin, the earlier peak beats the later,
// and the lower bin beats the higher. For example, a -20 bin 7 beats a -30 peak and is reported at
// its centre, 750 Hz.
TEST_F(AnomalyDetectorTest, WhatCountsAsExceeded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Range edges are inclusive for peaks, while for bins the range is mapped to indices and
    // clamped to the frame: -500 to 50 Hz still reaches bin 0, but -500 to -100 Hz reaches
    // nothing. The -999 row uses a threshold of -2000, so the level would exceed it if it were
    // compared like any other.
    const struct {
        const char* name;
        WatchedRange range;
        std::vector<double> levels;  // ten bins over 0..1000 Hz
        std::vector<SpectrumPoint> peaks;
        bool exceeded;
        // Only read when exceeded is true; the other rows carry a 0 as filler.
        double wantHz;
    } kCases[] = {
        {"peak-on-upper-edge-counts", {"r", 300, 500, -80, 1, 0}, {}, {{500.0, -50}}, true, 500.0},
        {"peak-just-outside-ignored", {"r", 300, 500, -80, 1, 0}, {}, {{500.5, -50}}, false, 0},
        {"level-equal-to-threshold-is-not-above", {"r", 300, 500, -40, 1, 0}, {}, {{400.0, -40}}, false, 0},
        {"range-below-frame-start-sees-no-bins", {"r", -500, -100, -80, 1, 0},
         {-10, -10, -10, -10, -10, -10, -10, -10, -10, -10}, {}, false, 0},
        {"range-above-last-bin-sees-no-bins", {"r", 1000.5, 2000, -80, 1, 0},
         {-10, -10, -10, -10, -10, -10, -10, -10, -10, -10}, {}, false, 0},
        {"range-starting-below-frame-uses-bin-0", {"r", -500, 50, -80, 1, 0},
         {-10, -120, -120, -120, -120, -120, -120, -120, -120, -120}, {}, true, 50.0},
        {"range-ending-past-frame-clamps-to-last-bin", {"r", 950, 5000, -80, 1, 0},
         {-120, -120, -120, -120, -120, -120, -120, -120, -120, -10}, {}, true, 950.0},
        {"minus-999-never-counts", {"r", 0, 1000, -2000, 1, 0},
         {-999, -999, -999, -999, -999, -999, -999, -999, -999, -999}, {{100, -999}}, false, 0},
        {"nan-levels-never-count", {"r", 0, 1000, -80, 1, 0},
         {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan}, {{nan, -10}, {100, nan}}, false, 0},
        {"first-of-two-equal-peaks-wins", {"r", 0, 1000, -80, 1, 0}, {}, {{200, -30}, {600, -30}}, true, 200.0},
        {"peak-wins-over-equal-bin", {"r", 0, 1000, -80, 1, 0},
         {-120, -120, -120, -120, -120, -120, -120, -30, -120, -120}, {{210, -30}}, true, 210.0},
        {"stronger-bin-beats-peak", {"r", 0, 1000, -80, 1, 0},
         {-120, -120, -120, -120, -120, -120, -120, -20, -120, -120}, {{210, -30}}, true, 750.0},
        {"lowest-of-equal-bins-wins", {"r", 0, 1000, -80, 1, 0},
         {-120, -120, -25, -120, -120, -25, -120, -120, -120, -120}, {}, true, 250.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new detector per row, because every row's range is named "r" and ranges would
        // otherwise pile up from one case to the next.
        AnomalyDetector detector;
        detector.registerRange(c.range);
        auto frame = quietFrame(atSeconds(0));
        // Rows with no levels keep the quiet -120 bins, which leaves the peaks to decide the
        // result.
        if (!c.levels.empty()) frame.power_db = c.levels;
        frame.peaks = c.peaks;
        const auto events = detector.checkFrame(frame);
        // Also guards events[0] below. A failure here leaves the whole test, so later rows are not
        // run.
        ASSERT_EQ(events.size(), c.exceeded ? 1u : 0u);
        if (c.exceeded) EXPECT_DOUBLE_EQ(events[0].frequency_hz, c.wantHz);
    }
}

// A zero width gives no way to map frequencies to indices, so the range limits stop applying to
// bins: 5000 to 6000 Hz matches although the frame sits at 0 Hz. The loud bin is the last one,
// which shows that the search runs to the end.
TEST_F(AnomalyDetectorTest, NonPositiveBinWidthSearchesEveryBin) {
    m_detector.registerRange("r", 5000, 6000, -80, 1, 0);
    auto frame = loudFrame(atSeconds(0), 9, -10);
    frame.stop_freq_hz = frame.start_freq_hz;  // width 0
    EXPECT_EQ(m_detector.checkFrame(frame).size(), 1u);
}

// A frame without levels is no evidence either way, unlike a quiet frame, which clears. If either
// empty frame reset the state, the loud frame at 1.0 would open a new exceedance and return
// nothing.
TEST_F(AnomalyDetectorTest, EmptyFrameKeepsAnOpenExceedanceOpen) {
    m_detector.registerRange("r", 300, 500, -80, 1, 1.0);
    EXPECT_TRUE(m_detector.checkFrame(loudFrame(atSeconds(0))).empty());
    SpectrumFrame failed;
    failed.timestamp_us = atSeconds(0.5);
    failed.noise_floor_db = -999.0;
    EXPECT_TRUE(m_detector.checkFrame(failed).empty());
    auto noLevels = quietFrame(atSeconds(0.6));
    // bin_count still says 10 here, so emptiness has to be judged by the levels themselves.
    noLevels.power_db.clear();
    EXPECT_TRUE(m_detector.checkFrame(noLevels).empty());
    const auto events = m_detector.checkFrame(loudFrame(atSeconds(1.0)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first_detection_us, atSeconds(0));
}

// The range reaches far past the frame, so the index limit must come from the size of power_db.
// All ten real levels are quiet, so an event could only come from beyond them.
TEST_F(AnomalyDetectorTest, BinCountLongerThanLevelsStaysInBounds) {
    m_detector.registerRange("r", 0, 1e6, -80, 1, 0);
    auto frame = quietFrame(atSeconds(0));
    frame.bin_count = 1000;  // claims more bins than it carries
    EXPECT_TRUE(m_detector.checkFrame(frame).empty());
}

TEST_F(AnomalyDetectorTest, LoadKnownRangesRegistersEveryTableRow) {
    m_detector.loadKnownRanges();
    const auto ranges = m_detector.getRegisteredRanges();
    const auto rows = Frequencies::getAllKnownRanges();
    // The row count is pinned here, in the log text below and in the doubled 48, so a change to
    // the table means changing all three.
    ASSERT_EQ(ranges.size(), 24u);
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].name, rows[i].name);
        EXPECT_EQ(ranges[i].start, rows[i].start);
        EXPECT_EQ(ranges[i].end, rows[i].end);
        EXPECT_EQ(ranges[i].threshold, -80.0);
        EXPECT_EQ(ranges[i].severity, 1);
        EXPECT_EQ(ranges[i].persistence, 0.0);
    }
    EXPECT_TRUE(m_log->has("INFO Loading 24 known frequency ranges with default thresholds"));
    EXPECT_TRUE(m_log->has(
        "INFO Registered watch range 'Skinwalker 1.6GHz Anomaly' [1.58e+09 - 1.62e+09 Hz] threshold=-80 dBm persistence=0s"));
    EXPECT_TRUE(m_log->has("INFO Registered watch range 'Deep Infrasound' [0.1 - 1 Hz] threshold=-80 dBm persistence=0s"));
    EXPECT_TRUE(m_log->has("INFO Loaded all known frequency ranges into anomaly detector"));
    // Loading again appends instead of replacing; names are not required to be unique, so 24 + 24
    // ranges remain.
    m_detector.loadKnownRanges();
    EXPECT_EQ(m_detector.getRegisteredRanges().size(), 48u);
}

// Removal goes by name and takes every range that bears it, so one call drops both "twice" entries
// and leaves "other".
TEST_F(AnomalyDetectorTest, RemovingAndClearingRanges) {
    m_detector.registerRange("twice", 0, 100, -80, 1, 5);
    m_detector.registerRange("other", 0, 100, -80, 1, 0);
    m_detector.registerRange("twice", 200, 300, -80, 1, 5);
    m_detector.checkFrame(loudFrame(atSeconds(0), 0));  // opens "twice"
    m_detector.removeRange("twice");
    const auto ranges = m_detector.getRegisteredRanges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].name, "other");
    EXPECT_TRUE(m_log->has("INFO Removed watch range 'twice'"));

    m_detector.removeRange("missing");
    EXPECT_TRUE(m_log->has("WARN Attempted to remove unknown range 'missing'"));
    EXPECT_EQ(m_detector.getRegisteredRanges().size(), 1u);

    // The removed name's state went with it: re-registered, it starts afresh.
    m_detector.registerRange("twice", 0, 100, -80, 1, 5);
    // Exactly 5 s after the frame that opened the old "twice". Had its start time survived
    // removal, the 5 s persistence would now be met and two events would come back.
    const auto events = m_detector.checkFrame(loudFrame(atSeconds(5), 0));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].range_name, "other");

    // The two are "other" and the re-registered "twice".
    m_detector.clearRanges();
    EXPECT_TRUE(m_log->has("INFO Cleared all 2 watched ranges"));
    m_detector.clearRanges();
    EXPECT_TRUE(m_log->has("INFO Cleared all 0 watched ranges"));
    EXPECT_TRUE(m_detector.checkFrame(loudFrame(atSeconds(6), 0)).empty());
}

// Delivery follows registration order, which is why "b" is registered before "a": sorting by name
// would swap them. The loud bin 4 lies in both ranges.
TEST_F(AnomalyDetectorTest, CallbackGetsEveryEventInRangeOrder) {
    std::vector<std::string> seen;
    m_detector.setCallback([&](const AnomalyEvent& e) { seen.push_back(e.range_name); });
    EXPECT_TRUE(m_log->has("INFO Anomaly event callback registered"));
    m_detector.registerRange("b", 0, 1000, -80, 1, 0);
    m_detector.registerRange("a", 400, 500, -80, 1, 0);
    const auto events = m_detector.checkFrame(loudFrame(atSeconds(0)));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
    // A null callback switches delivery off. The next loud frame still meets both ranges, yet seen
    // stays at two entries.
    m_detector.setCallback(nullptr);
    m_detector.checkFrame(loudFrame(atSeconds(1)));
    EXPECT_EQ(seen.size(), 2u);
}

// An exception is caught and logged for each event separately, so the throw for "first" neither
// stops the call for "second" nor drops anything from the returned vector.
TEST_F(AnomalyDetectorTest, ThrowingCallbackLosesNoEvents) {
    int calls = 0;
    m_detector.setCallback([&](const AnomalyEvent& e) {
        ++calls;
        if (e.range_name == "first") throw std::runtime_error("boom");
    });
    m_detector.registerRange("first", 0, 1000, -80, 1, 0);
    m_detector.registerRange("second", 0, 1000, -80, 1, 0);
    const auto events = m_detector.checkFrame(loudFrame(atSeconds(0)));
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(m_log->has("ERROR Anomaly event callback threw for range 'first': boom"));
    // The detector is still usable and its state intact.
    EXPECT_EQ(m_detector.checkFrame(loudFrame(atSeconds(1))).size(), 2u);
}

// The callback both reads and changes the range list while checkFrame is still running. Holding a
// non-recursive lock across the callback would hang here.
TEST_F(AnomalyDetectorTest, CallbackMayCallBackIntoTheDetector) {
    m_detector.registerRange("r", 0, 1000, -80, 1, 0);
    m_detector.setCallback([this](const AnomalyEvent& e) {
        m_detector.getRegisteredRanges();
        m_detector.removeRange(e.range_name);
    });
    // Shared ownership lets the detached thread keep the promise alive even if the assertion below
    // times out and the test body returns first.
    auto done = std::make_shared<std::promise<size_t>>();
    auto result = done->get_future();
    // Run on a detached thread because a deadlock must show up as a timeout; calling directly, or
    // joining, would hang the test run instead.
    std::thread([this, done] { done->set_value(m_detector.checkFrame(loudFrame(atSeconds(0))).size()); }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "deadlocked in the callback";
    // The event is still returned although its own callback has removed the range it came from.
    EXPECT_EQ(result.get(), 1u);
    EXPECT_TRUE(m_detector.getRegisteredRanges().empty());
}
