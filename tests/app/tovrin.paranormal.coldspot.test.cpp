// Cold spot: the drop and rise edges, lasting conditions counted on every
// reading, STOP/START, the first-temperature baseline, the bounded
// histories, the labels and signal, and both threads feeding at once.
#include "tovrin.paranormal.coldspot.h"
#include "instrument.testbed.run.h"

#include "fake.window.services.h"
#include "sdr.dongle.h"
#include "tovrin.feature.rows.h"
#include "tovrin.main.window.h"
#include "tovrin.paranormal.tesla.field.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <QFile>

#include <QRegularExpression>

#include <QImage>

#include <atomic>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

// A run started from a real 20 °C baseline.
void startAt20(ColdSpotModel& model) {
    model.onTemperature(20.0);
    model.start();
}

}  // namespace

TEST(ColdSpotModel, TemperatureDropEdge) {
    struct Row {
        const char* fault;
        double tempC;
        bool detected;
    };
    const Row rows[] = {
        {"drop measured before the baseline takes the reading in (18.0 is 1.98)", 18.0, false},
        {"drop of 2.08 missed", 17.9, true},
        {"a drop of exactly 2.0 counted (the limit is strict)", 17.97979797979798, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        ColdSpotModel model;
        startAt20(model);
        EXPECT_FALSE(model.onEmf(10.0).event) << "rise 9.9 alone is no cold spot";
        const auto outcome = model.onTemperature(row.tempC);
        EXPECT_TRUE(outcome.taken);
        EXPECT_EQ(outcome.event.has_value(), row.detected);
        EXPECT_EQ(model.count(), row.detected ? 1 : 0);
        if (row.detected) {
            EXPECT_NEAR(outcome.event->tempDropC, 0.99 * (20.0 - row.tempC), 1e-9);
            EXPECT_NEAR(outcome.event->emfRiseMg, 9.9, 1e-9);
            EXPECT_TRUE(outcome.event->correlated);
            EXPECT_EQ(outcome.event->timestampMs, 0);
        }
    }
    const ColdSpotEvent none;
    EXPECT_EQ(none.tempDropC, 0.0);
    EXPECT_EQ(none.emfRiseMg, 0.0);
    EXPECT_FALSE(none.correlated);
}

TEST(ColdSpotModel, EmfRiseEdge) {
    struct Row {
        const char* fault;
        double emfMg;
        bool detected;
    };
    const Row rows[] = {
        {"rise measured before the average takes the reading in (2.0 is 1.98)", 2.0, false},
        {"rise of 2.08 missed", 2.1, true},
        {"a rise of exactly 2.0 counted (the limit is strict)", 2.0202020202020203, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        ColdSpotModel model;
        startAt20(model);
        EXPECT_FALSE(model.onTemperature(15.0).event) << "drop 4.95 alone is no cold spot";
        EXPECT_EQ(model.onEmf(row.emfMg).event.has_value(), row.detected);
    }
}

TEST(ColdSpotModel, LastingConditionIsCountedOnEveryReading) {
    ColdSpotModel model;
    startAt20(model);
    model.onTemperature(17.0);  // drop 2.97
    for (int i = 1; i <= 10; ++i) {
        const double emf = model.emfAverage() + 5.0;  // rise 4.95
        const auto outcome = model.onEmf(emf);
        ASSERT_TRUE(outcome.event) << "reading " << i;
        EXPECT_NEAR(outcome.event->emfRiseMg, 4.95, 1e-9);
        EXPECT_EQ(model.count(), i);
    }
    EXPECT_TRUE(model.onTemperature(17.0).event) << "a temperature reading tests the pair again";
    EXPECT_EQ(model.count(), 11);
}

TEST(ColdSpotModel, StopThenStartResetsCountAndBaselineButNotTheEmfAverage) {
    ColdSpotModel model;
    startAt20(model);
    model.onEmf(10.0);
    model.onTemperature(17.0);
    ASSERT_EQ(model.count(), 1);
    const double average = model.emfAverage();
    const double baseline = model.temperatureBaseline();

    model.stop();
    EXPECT_EQ(model.count(), 1) << "STOP alone keeps the count";
    EXPECT_FALSE(model.onTemperature(16.0).taken);
    EXPECT_FALSE(model.onEmf(30.0).taken);
    EXPECT_EQ(model.temperatureBaseline(), baseline) << "standby readings move no average";
    EXPECT_EQ(model.emfAverage(), average);
    EXPECT_EQ(model.currentTemperature(), 16.0);
    EXPECT_EQ(model.currentEmf(), 30.0);
    std::vector<double> temps, emfs;
    model.histories(temps, emfs);
    EXPECT_EQ(temps.size(), 1u) << "standby readings stay out of the traces";
    EXPECT_EQ(emfs.size(), 1u);

    model.start();
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.temperatureBaseline(), 16.0) << "the baseline restarts at the current temperature";
    EXPECT_EQ(model.emfAverage(), average) << "the EMF average carries over";
}

// START with no temperature yet used to take 20 °C as the baseline, so the
// first real temperature read as a drop that never happened.
TEST(ColdSpotModel, FirstTemperatureBecomesTheBaselineWithoutAPhantomDetection) {
    ColdSpotModel model;
    model.start();
    EXPECT_FALSE(model.onEmf(5.0).event);
    EXPECT_NEAR(model.emfAverage(), 0.05, 1e-12);
    const auto first = model.onTemperature(15.0);
    EXPECT_TRUE(first.taken);
    EXPECT_FALSE(first.event) << "phantom drop from the 20 °C placeholder";
    EXPECT_EQ(model.temperatureBaseline(), 15.0);
    EXPECT_EQ(model.count(), 0);
    // From here the rules run as usual.
    EXPECT_TRUE(model.onTemperature(12.0).event);
}

TEST(ColdSpotModel, HistoriesKeepTheNewest300) {
    ColdSpotModel model;
    startAt20(model);
    for (int i = 0; i < 301; ++i) {
        model.onTemperature(20.0 + i * 0.001);
        model.onEmf(i);
    }
    std::vector<double> temps, emfs;
    model.histories(temps, emfs);
    ASSERT_EQ(temps.size(), 300u);
    ASSERT_EQ(emfs.size(), 300u);
    EXPECT_EQ(emfs.front(), 1.0) << "the oldest goes first";
    EXPECT_EQ(emfs.back(), 300.0);
}

TEST(ColdSpotWidget, LabelsStatusAndSignalFollowTheReadings) {
    ColdSpotWidget widget;
    widget.resize(600, 500);
    EXPECT_EQ(widget.parent(), nullptr);
    EXPECT_EQ(widget.temperatureLabel()->text(), "TEMP: -- C");
    EXPECT_EQ(widget.statusLabel()->text(), "COLD SPOT CORRELATION: STANDBY");
    EXPECT_FALSE(widget.stopButton()->isEnabled());
    std::vector<ColdSpotEvent> events;
    QObject::connect(&widget, &ColdSpotWidget::coldSpotDetected,
                     [&](const ColdSpotEvent& event) { events.push_back(event); });
    const QString initialStyle = widget.temperatureLabel()->styleSheet();

    widget.onTemperature(20.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.temperatureLabel()->text(), "TEMP: -- C") << "standby changes no label";

    widget.startButton()->click();
    EXPECT_EQ(widget.statusLabel()->text(), "MONITORING — tracking baseline...");
    EXPECT_FALSE(widget.startButton()->isEnabled());
    EXPECT_TRUE(widget.stopButton()->isEnabled());
    widget.onEMFReading(10.0);
    widget.onTemperature(17.0);
    ASSERT_TRUE(pumpEventsUntil([&] { return widget.statusLabel()->text().startsWith("COLD SPOT DETECTED"); }));
    EXPECT_EQ(widget.statusLabel()->text(), "COLD SPOT DETECTED — Drop: 3.0C + EMF: +9.9 mG (#1)");
    EXPECT_EQ(widget.temperatureLabel()->text(), "TEMP: 17.0 C");
    EXPECT_EQ(widget.emfLabel()->text(), "EMF: 10.00 mG");
    const QString alertStyle = widget.temperatureLabel()->styleSheet();
    EXPECT_NE(alertStyle, initialStyle);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(events[0].tempDropC, 2.97, 1e-9);

    widget.onTemperature(25.0);  // recovered
    ASSERT_TRUE(pumpEventsUntil([&] { return widget.temperatureLabel()->text() == "TEMP: 25.0 C"; }));
    EXPECT_EQ(widget.temperatureLabel()->styleSheet(), alertStyle) << "the alert style stays";
    widget.grab();  // both traces and the caption

    widget.stopButton()->click();
    EXPECT_EQ(widget.statusLabel()->text(), "STANDBY");
    EXPECT_TRUE(widget.startButton()->isEnabled());
}

TEST(ColdSpotWidget, StoredSettingsChangeNothingDetected) {
    ColdSpotWidget widget;
    auto settings = freshSettings("ColdSpot", coldSpotSettingSpecs());
    settings->setValue("tempDropC", 30.0);
    settings->setValue("emfSpikeMg", 100.0);
    settings->setValue("units", 1);
    applyColdSpotSettings(&widget, *settings);
    widget.onTemperature(20.0);
    widget.onStartClicked();
    widget.onEMFReading(10.0);
    widget.onTemperature(17.0);
    EXPECT_EQ(widget.model().count(), 1);
    ASSERT_TRUE(pumpEventsUntil([&] { return widget.temperatureLabel()->text() == "TEMP: 17.0 C"; }))
        << "still Celsius";
}

// The meter's worker feeds EMF while the GUI thread feeds temperatures;
// every detection is counted once and emitted once (clean under make tsan).
TEST(ColdSpotWidget, EmfOnAWorkerAndTemperaturesOnTheGuiThreadAtOnce) {
    ColdSpotWidget widget;
    std::atomic<int> emitted{0};
    QObject::connect(
        &widget, &ColdSpotWidget::coldSpotDetected, &widget, [&](const ColdSpotEvent&) { ++emitted; },
        Qt::DirectConnection);
    widget.onTemperature(20.0);
    widget.onStartClicked();
    std::atomic<bool> done{false};
    // At least 3000 readings, and on until a detection came out of the two
    // threads meeting (a slow machine may need more; the cap ends a fault).
    std::thread meter([&] {
        for (int i = 0; i < 3000 || (emitted.load() == 0 && i < 3'000'000); ++i)
            widget.onEMFReading(i % 2 ? 50.0 : 0.0);
        done = true;
    });
    int temps = 0;
    while (!done) {
        widget.onTemperature(temps++ % 2 ? 5.0 : 20.0);
        QCoreApplication::processEvents();
    }
    meter.join();
    QCoreApplication::processEvents();
    widget.grab();
    EXPECT_GT(emitted.load(), 0);
    EXPECT_EQ(widget.model().count(), emitted.load());
}

// Tabs 15 and 16 in the window: both pages registered under their ids.
TEST(InstrumentTabsInTheWindow, TeslaFieldAndColdSpotAreRegistered) {
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    TovrinMainWindow window(env, [](const QString&) {});
    auto* tesla = qobject_cast<TeslaFieldWidget*>(window.featurePage("TeslaField"));
    auto* coldSpot = qobject_cast<ColdSpotWidget*>(window.featurePage("ColdSpot"));
    ASSERT_NE(tesla, nullptr);
    ASSERT_NE(coldSpot, nullptr);
    QStringList texts;
    for (int i = 0; i < window.tabWidget()->count(); ++i) texts << window.tabWidget()->tabText(i);
    EXPECT_TRUE(texts.contains("Tesla Field"));
    EXPECT_TRUE(texts.contains("Cold Spot"));
    EXPECT_NE(window.featureSettings("TeslaField"), nullptr);
    EXPECT_NE(window.featureSettings("ColdSpot"), nullptr);
}

namespace QELTQuorvel {
namespace {

// Black box: the instrument test bed, temperatures on the GUI thread (the
// file presses START first) and EMF readings from its worker thread.
TEST(ColdSpotTestbed, DropWithAnEmfRiseFromFeedFiles) {
    QTemporaryDir dir;
    const auto run = test::runInstrumentTestbed(
        dir, "coldspot", {{"temperatures", "!press:START MONITORING\n21.0\n@400\n17.0\n"},
                          {"readings", "@150\n1.0 0\n@100\n1.0 0\n@500\n6.0 0\n"}});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: TEMP: 17.0 C\n")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: EMF: 6.00 mG\n")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: COLD SPOT DETECTED — Drop: 4.0C")) << run.output.toStdString();
}

}  // namespace
}  // namespace QELTQuorvel
