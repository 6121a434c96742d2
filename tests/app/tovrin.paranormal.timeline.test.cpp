// Anomaly timeline: lane and dot geometry, captions and status text, the
// one-second floor on the span, skipped lanes, the empty and one-event
// states, CLEAR, the writer and the applier; painted offscreen.
#include "tovrin.paranormal.timeline.h"
#include "instrument.testbed.run.h"

#include "tovrin.feature.rows.h"
#include "tovrin.settings.store.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <QFile>

#include <QRegularExpression>

#include <thread>

using namespace QELTQuorvel;

namespace {

constexpr int kW = 800;
constexpr int kH = 600;

TimelineEvent ev(int lane, double t, bool coincidence = false) {
    TimelineEvent e;
    e.lane = lane;
    e.time = t;
    e.coincidence = coincidence;
    return e;
}

QImage paint(AnomalyTimelineWidget& w) {
    w.resize(kW, kH);
    QImage img(kW, kH, QImage::Format_ARGB32);
    w.render(&img);
    return img;
}

TEST(TimelineLayout, TwoEventsTenSecondsApartSpanTheWholeWidth) {
    const TimelineLayout l = layoutTimeline({ev(0, 100.0), ev(4, 110.0)}, kW, kH);
    const int H = (kH - 60) / 9, D = (kH - 60) / 18;
    ASSERT_EQ(l.dots.size(), 2u);
    EXPECT_EQ(l.dots[0].centre, QPoint(60, D + 40));
    EXPECT_EQ(l.dots[1].centre, QPoint(kW - 20, 4 * H + D + 40));
    EXPECT_EQ(l.dots[0].radius, 3);
    EXPECT_EQ(l.leftCaption, "T-10s");
    EXPECT_EQ(l.statusText, "Events: 2 | Window: 10s");
    ASSERT_EQ(l.laneTops.size(), 9u);
    EXPECT_EQ(l.laneTops[8], 40 + 8 * H);
}

TEST(TimelineLayout, EdgeCases) {
    // Equal times: a span of 1 s and every dot at the left edge.
    TimelineLayout same = layoutTimeline({ev(1, 5.0), ev(2, 5.0)}, kW, kH);
    ASSERT_TRUE(same.spanS);
    EXPECT_DOUBLE_EQ(*same.spanS, 1.0);
    EXPECT_EQ(same.leftCaption, "T-1s");
    for (const TimelineDot& d : same.dots) EXPECT_EQ(d.centre.x(), 60);

    // Lanes outside 0..8 are skipped, not drawn past the lanes or indexed out of the colour table.
    TimelineLayout bad = layoutTimeline({ev(-1, 0.0), ev(9, 1.0), ev(3, 2.0)}, kW, kH);
    ASSERT_EQ(bad.dots.size(), 1u);
    EXPECT_EQ(bad.dots[0].lane, 3);
    EXPECT_EQ(bad.statusText, "Events: 3 | Window: 2s");

    // One event: lanes only.
    TimelineLayout one = layoutTimeline({ev(0, 1.0)}, kW, kH);
    EXPECT_FALSE(one.empty);
    EXPECT_EQ(one.laneTops.size(), 9u);
    EXPECT_TRUE(one.dots.empty());
    EXPECT_FALSE(one.spanS);
    EXPECT_TRUE(one.leftCaption.isEmpty());

    // None: the empty state.
    EXPECT_TRUE(layoutTimeline({}, kW, kH).empty);

    // A coincidence gets the larger dot.
    TimelineLayout co = layoutTimeline({ev(0, 0.0, true), ev(1, 4.0)}, kW, kH);
    EXPECT_EQ(co.dots[0].radius, 6);
    EXPECT_TRUE(co.dots[0].coincidence);
}

TEST(TimelineWidget, PaintsDotsInLaneColoursAndUpdatesTheStatus) {
    AnomalyTimelineWidget w;
    w.appendEvent(ev(0, 100.0));
    w.appendEvent(ev(4, 110.0));
    const QImage img = paint(w);
    const int H = (kH - 60) / 9, D = (kH - 60) / 18;
    EXPECT_EQ(QColor(img.pixel(60, D + 40)), QColor("#4caf50"));
    EXPECT_EQ(QColor(img.pixel(kW - 20, 4 * H + D + 40)), QColor("#ffc107"));
    EXPECT_EQ(w.statusLabel()->text(), "Events: 2 | Window: 10s");
}

TEST(TimelineWidget, OneEventDrawsLanesButNoDotAndKeepsTheStatus) {
    AnomalyTimelineWidget w;
    w.appendEvent(ev(0, 100.0));
    const QImage img = paint(w);
    const int D = (kH - 60) / 18;
    EXPECT_EQ(QColor(img.pixel(60, D + 40)), QColor("#0d0d1a"));  // no dot
    EXPECT_NE(QColor(img.pixel(300, 40)), QColor("#0d0d1a"));  // the first lane's line (antialiased)
    EXPECT_EQ(w.statusLabel()->text(), "Monitoring all sensors...");
}

TEST(TimelineWidget, EmptyListShowsOnlyTheMessageNoLanes) {
    AnomalyTimelineWidget w;
    const QImage img = paint(w);
    EXPECT_EQ(QColor(img.pixel(300, 40)), QColor("#0d0d1a"));
    EXPECT_EQ(w.statusLabel()->text(), "Monitoring all sensors...");
}

TEST(TimelineWidget, ClearEmptiesAndResetsEvenWhenAlreadyEmpty) {
    AnomalyTimelineWidget w;
    w.coincidenceLabel()->setText("Coincidences: 4");
    w.clearButton()->click();
    EXPECT_EQ(w.coincidenceLabel()->text(), "Coincidences: 0");
    w.appendEvent(ev(0, 1.0));
    w.appendEvent(ev(1, 3.0));
    paint(w);
    w.clearButton()->click();
    EXPECT_TRUE(w.events().empty());
    EXPECT_EQ(w.coincidenceLabel()->text(), "Coincidences: 0");
    const QImage img = paint(w);
    EXPECT_EQ(QColor(img.pixel(300, 40)), QColor("#0d0d1a"));
    // Clear does not bring the first status back.
    EXPECT_EQ(w.statusLabel()->text(), "Events: 2 | Window: 2s");
}

TEST(TimelineWidget, WriterOnAnotherThreadAppendsUnderTheMutex) {
    AnomalyTimelineWidget w;
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i) w.appendEvent(ev(i % 9, double(i)));
    });
    for (int i = 0; i < 50; ++i) paint(w);
    writer.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.events().size(), 100u);
}

TEST(TimelineWidget, ApplierStoresTheThreeSettings) {
    FeatureSettings settings("Timeline-test", "Anomaly Timeline");
    for (const SettingSpec& spec : timelineSettingSpecs())
        if (spec.type != SettingSpec::Section) settings.registerDefault(spec.key, spec.defaultValue);
    settings.setValue("coincidenceWindow", 4.5);
    settings.setValue("coincidenceThreshold", 5);
    settings.setValue("timeSpan", 600);
    AnomalyTimelineWidget w;
    applyTimelineSettings(&w, settings);
    EXPECT_DOUBLE_EQ(w.coincidenceWindowS, 4.5);
    EXPECT_EQ(w.coincidenceThreshold, 5);
    EXPECT_EQ(w.timeSpanS, 600);
}

}  // namespace

namespace QELTQuorvel {
namespace {

// Black box: the instrument test bed writes events from its worker thread,
// one "<lane> <seconds>" line each.
TEST(TimelineTestbed, EventsFromAFileSpanTheirWindow) {
    QTemporaryDir dir;
    const auto run = test::runInstrumentTestbed(dir, "timeline", {{"readings", "0 1.0\n3 1.5\n5 1.6\n@50\n2 10.0\n"}});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: Events: 4 | Window: 9s\n")) << run.output.toStdString();
}

}  // namespace
}  // namespace QELTQuorvel
