// Correlation engine: window edges and confidence, order independence, no
// pair reported twice, bounded sequences, and pruning against the clock with
// peer timestamps that are missing or absurd.
#include "ravlix.correlation.engine.h"

#include "quorvel.log.capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <utility>

using namespace QELTQuorvel;

namespace {

constexpr int64_t kSecond = 1000000;
// A fixed "now" well inside the clock-skew tolerance of every record below.
constexpr int64_t kNow = 1'800'000'000LL * kSecond;

ParanormalEvent coldSpot(int64_t at) {
    ParanormalEvent e;
    e.type = "temperature_anomaly";
    e.severity = 2;
    e.sensor_type = SensorType::Temperature;
    e.value = 16.9;
    e.baseline = 19.9;
    e.delta = -3.0;
    e.description = "Sudden temperature drop: 16.9 C (delta -3.0)";
    e.timestamp_us = at;
    e.confidence = 0.8;
    return e;
}

AlertEvent rfAlert(int64_t at, double frequencyHz = 915e6) {
    AlertEvent a;
    a.alert_type = "rf_anomaly";
    a.severity = 1;
    a.source_app = "quorveltovrin";
    a.frequency_hz = frequencyHz;
    a.timestamp_us = at;
    return a;
}

struct CorrelationRig {
    CorrelationRig() {
        engine.setClock([this] { return now; });
        engine.setCorrelationCallback([this](const CorrelatedEvent& e) { seen.push_back(e); });
    }
    std::vector<std::string> errorLines() {
        std::vector<std::string> out;
        for (const auto& e : capture.sync("correlation"))
            if (e.level == LogLevel::ERROR && e.module == "correlation") out.push_back(e.message);
        return out;
    }
    Testing::LogCapture capture;
    int64_t now = kNow;
    CorrelationEngine engine;
    std::vector<CorrelatedEvent> seen;
};

}  // namespace

TEST(CorrelationEngine, FifteenSecondsApartPairOnceWithConfidenceFourTenths) {
    CorrelationRig rig;
    rig.engine.ingestParanormalEvent(coldSpot(kNow - 20 * kSecond));
    rig.engine.ingestRFAlert(rfAlert(kNow - 5 * kSecond));
    ASSERT_EQ(rig.seen.size(), 1u);
    const CorrelatedEvent& e = rig.seen[0];
    EXPECT_DOUBLE_EQ(e.time_delta_seconds, 15.0);
    EXPECT_NEAR(e.confidence, 0.4, 1e-12);
    EXPECT_TRUE(std::regex_match(e.correlation_id, std::regex("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}")))
        << e.correlation_id;
    EXPECT_EQ(e.timestamp_us, kNow);
    EXPECT_EQ(e.paranormal_event.type, "temperature_anomaly");
    EXPECT_EQ(e.rf_alert.alert_type, "rf_anomaly");

    const auto errors = rig.errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "CRITICAL CORRELATION: Environmental temperature_anomaly + RF rf_anomaly within 15s "
                         "(confidence=0.4, id=" + e.correlation_id + ")");

    // Nothing new: already reported pairs are skipped.
    rig.engine.ingestRFAlert(rfAlert(kNow - 100 * kSecond));  // far outside the window
    EXPECT_EQ(rig.seen.size(), 1u);
    EXPECT_EQ(rig.engine.correlations().size(), 1u);
}

TEST(CorrelationEngine, WindowEdgeIsInclusiveToTheMicrosecond) {
    const struct {
        const char* name;
        int64_t rfAfterUs;
        bool pairs;
        double confidence;
    } kCases[] = {
        {"exactly-the-window-pairs-with-zero-confidence", 30 * kSecond, true, 0.0},
        {"one-microsecond-past-the-window-does-not-pair", 30 * kSecond + 1, false, 0.0},
        {"same-instant-pairs-with-full-confidence", 0, true, 0.8},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CorrelationRig rig;
        const int64_t t = kNow - 40 * kSecond;
        rig.engine.ingestParanormalEvent(coldSpot(t));
        rig.engine.ingestRFAlert(rfAlert(t + c.rfAfterUs));
        ASSERT_EQ(rig.seen.size(), c.pairs ? 1u : 0u);
        if (c.pairs) EXPECT_NEAR(rig.seen[0].confidence, c.confidence, 1e-12);
    }
}

TEST(CorrelationEngine, RfAlertBeforeTheAnomalyPairsAsWell) {
    CorrelationRig rig;
    rig.engine.ingestRFAlert(rfAlert(kNow - 25 * kSecond));
    EXPECT_TRUE(rig.errorLines().empty());
    rig.engine.ingestParanormalEvent(coldSpot(kNow - 10 * kSecond));
    ASSERT_EQ(rig.seen.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.seen[0].time_delta_seconds, 15.0);
}

TEST(CorrelationEngine, OneAnomalyAndThreeAlertsGiveThreePairsInAlertOrder) {
    CorrelationRig rig;
    rig.engine.ingestRFAlert(rfAlert(kNow - 12 * kSecond, 1e6));
    rig.engine.ingestRFAlert(rfAlert(kNow - 11 * kSecond, 2e6));
    rig.engine.ingestRFAlert(rfAlert(kNow - 10 * kSecond, 3e6));
    rig.engine.ingestParanormalEvent(coldSpot(kNow - 10 * kSecond));
    ASSERT_EQ(rig.seen.size(), 3u);
    EXPECT_EQ(rig.seen[0].rf_alert.frequency_hz, 1e6);
    EXPECT_EQ(rig.seen[1].rf_alert.frequency_hz, 2e6);
    EXPECT_EQ(rig.seen[2].rf_alert.frequency_hz, 3e6);
    EXPECT_NE(rig.seen[0].correlation_id, rig.seen[1].correlation_id);
    EXPECT_NE(rig.seen[1].correlation_id, rig.seen[2].correlation_id);
}

TEST(CorrelationEngine, SequencesAreBounded) {
    CorrelationRig rig;
    // Distinct times, all within the prune horizon.
    for (int i = 0; i < 201; ++i) rig.engine.ingestParanormalEvent(coldSpot(kNow - 50 * kSecond + i * 1000));
    const auto events = rig.engine.paranormalEvents();
    ASSERT_EQ(events.size(), CorrelationEngine::kMaxParanormalEvents);
    EXPECT_EQ(events.front().timestamp_us, kNow - 50 * kSecond + 1000);  // the oldest went

    for (int i = 0; i < 3; ++i) rig.engine.ingestRFAlert(rfAlert(kNow - 50 * kSecond + i));
    // 200 events x 3 alerts = 600 pairs, of which only the newest 500 are kept.
    EXPECT_EQ(rig.seen.size(), 600u);
    EXPECT_EQ(rig.engine.correlations().size(), CorrelationEngine::kMaxCorrelations);
}

TEST(CorrelationEngine, PrunesAgainstTheClockNotAgainstTheNewestRecord) {
    CorrelationRig rig;
    rig.engine.ingestParanormalEvent(coldSpot(kNow - 10 * kSecond));
    // A peer stamp an hour ahead neither empties the window nor stays in it.
    rig.engine.ingestRFAlert(rfAlert(kNow + 3600 * kSecond));
    ASSERT_EQ(rig.engine.paranormalEvents().size(), 1u);
    ASSERT_EQ(rig.engine.rfAlerts().size(), 1u);
    EXPECT_EQ(rig.engine.rfAlerts().front().timestamp_us, kNow);  // time of receipt
    ASSERT_EQ(rig.seen.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.seen[0].time_delta_seconds, 10.0);

    // Records older than twice the window before now go at the next ingest.
    rig.now = kNow + 71 * kSecond;
    rig.engine.ingestRFAlert(rfAlert(rig.now));
    EXPECT_TRUE(rig.engine.paranormalEvents().empty());
    ASSERT_EQ(rig.engine.rfAlerts().size(), 1u);
    EXPECT_EQ(rig.engine.rfAlerts().front().timestamp_us, rig.now);
}

TEST(CorrelationEngine, MissingOrAbsurdPeerTimesBecomeTheTimeOfReceipt) {
    const struct {
        const char* name;
        int64_t stamp;
        int64_t kept;
    } kCases[] = {
        {"missing-time-would-pair-only-with-epoch", 0, kNow},
        {"negative-time", -5, kNow},
        {"far-past-time-would-be-pruned-at-once", kSecond, kNow},
        {"far-future-time-would-never-be-pruned", kNow + 86400 * kSecond, kNow},
        {"plausible-time-is-kept", kNow - 2 * kSecond, kNow - 2 * kSecond},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CorrelationRig rig;
        rig.engine.ingestParanormalEvent(coldSpot(kNow - 1 * kSecond));
        rig.engine.ingestRFAlert(rfAlert(c.stamp));
        ASSERT_EQ(rig.engine.rfAlerts().size(), 1u);
        EXPECT_EQ(rig.engine.rfAlerts().front().timestamp_us, c.kept);
        EXPECT_EQ(rig.seen.size(), 1u);  // it pairs with the fresh anomaly
    }
}

TEST(CorrelationEngine, WithoutRfAlertsNothingPairsOrLogsAnError) {
    CorrelationRig rig;
    for (int i = 0; i < 5; ++i) rig.engine.ingestParanormalEvent(coldSpot(kNow - i * kSecond));
    EXPECT_TRUE(rig.seen.empty());
    EXPECT_TRUE(rig.errorLines().empty());
    EXPECT_EQ(rig.engine.paranormalEvents().size(), 5u);
}

TEST(CorrelationEngine, SetUpLinesAndIds) {
    Testing::LogCapture capture;
    {
        CorrelationEngine engine;
        engine.setCorrelationWindow(30.0);
        const std::string id = engine.generateCorrelationId();
        EXPECT_EQ(id.size(), 14u);
    }
    std::vector<std::string> lines;
    for (const auto& e : capture.sync("correlation")) lines.push_back(e.message);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Correlation engine initializing with 30.000000s correlation window"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Correlation window set to 30.000000 seconds"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Correlation engine shutting down"), lines.end());
}

// ---- many live pairs --------------------------------------------------------

namespace {

// Distinct event times from the first, each pair of times at most a few
// seconds apart, all well inside the window and the prune horizon.
int64_t eventTime(int i) { return kNow - 20 * kSecond + i * 1000; }
int64_t alertTime(int i) { return kNow - 19 * kSecond + i * 1000; }

}  // namespace

// With both sides full, far more pairs are live than the history of recent
// correlations keeps: each is still reported exactly once, and a later
// record reports only the pairs it makes itself.
TEST(CorrelationEngine, EveryLivePairIsReportedOnceWhateverTheHistoryKeeps) {
    CorrelationRig rig;
    for (int i = 0; i < 200; ++i) rig.engine.ingestParanormalEvent(coldSpot(eventTime(i)));
    for (int i = 0; i < 200; ++i) rig.engine.ingestRFAlert(rfAlert(alertTime(i)));
    ASSERT_EQ(rig.seen.size(), 200u * 200u);
    std::set<std::pair<int64_t, int64_t>> pairs;
    for (const auto& e : rig.seen) pairs.emplace(e.paranormal_event.timestamp_us, e.rf_alert.timestamp_us);
    EXPECT_EQ(pairs.size(), rig.seen.size()) << "a pair was reported twice";
    EXPECT_EQ(rig.engine.correlations().size(), CorrelationEngine::kMaxCorrelations);
    EXPECT_EQ(rig.engine.reportedPairCount(), 200u * 200u);

    // A record far from every other one pairs with nothing and brings back
    // none of the pairs that left the history.
    rig.seen.clear();
    rig.engine.ingestRFAlert(rfAlert(kNow + 30 * kSecond));
    rig.engine.ingestParanormalEvent(coldSpot(kNow - 59 * kSecond));
    EXPECT_TRUE(rig.seen.empty()) << rig.seen.size() << " pairs reported again";

    // A new alert inside the window pairs once with each of the 199 events
    // left near it (the far event pushed the oldest out).
    rig.engine.ingestRFAlert(rfAlert(alertTime(500)));
    EXPECT_EQ(rig.seen.size(), 199u);
    rig.engine.ingestRFAlert(rfAlert(kNow + 31 * kSecond));
    EXPECT_EQ(rig.seen.size(), 199u);
}

// The memory of reported pairs leaves with the records, whether the limit
// pushes them out or time does, so it cannot grow over a long session.
TEST(CorrelationEngine, ReportedPairsAreForgottenWithTheirRecords) {
    CorrelationRig rig;
    for (int i = 0; i < 3; ++i) rig.engine.ingestRFAlert(rfAlert(alertTime(i)));
    for (int i = 0; i < 200; ++i) rig.engine.ingestParanormalEvent(coldSpot(eventTime(i)));
    ASSERT_EQ(rig.engine.reportedPairCount(), 600u);

    // 200 events outside the alerts' window push the paired ones out.
    for (int i = 0; i < 200; ++i) rig.engine.ingestParanormalEvent(coldSpot(kNow - 55 * kSecond + i));
    EXPECT_EQ(rig.engine.reportedPairCount(), 0u);

    rig.engine.ingestParanormalEvent(coldSpot(alertTime(0)));
    ASSERT_EQ(rig.engine.reportedPairCount(), 3u);
    // Past the horizon everything goes at the next ingest.
    rig.now = kNow + 90 * kSecond;
    rig.engine.ingestRFAlert(rfAlert(rig.now));
    EXPECT_EQ(rig.engine.reportedPairCount(), 0u);
    EXPECT_EQ(rig.engine.paranormalEvents().size(), 0u);
}

// A window widened while records are held pairs what it now takes in, once.
TEST(CorrelationEngine, WiderWindowPairsTheHeldRecordsOnce) {
    CorrelationRig rig;
    rig.engine.setCorrelationWindow(10.0);  // records older than 20 s go
    rig.engine.ingestParanormalEvent(coldSpot(kNow - 15 * kSecond));
    rig.engine.ingestRFAlert(rfAlert(kNow));
    ASSERT_TRUE(rig.seen.empty());
    rig.engine.setCorrelationWindow(30.0);
    rig.engine.ingestRFAlert(rfAlert(kNow + 30 * kSecond));
    ASSERT_EQ(rig.seen.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.seen[0].time_delta_seconds, 15.0);
    rig.engine.ingestRFAlert(rfAlert(kNow + 31 * kSecond));
    EXPECT_EQ(rig.seen.size(), 1u);
}
