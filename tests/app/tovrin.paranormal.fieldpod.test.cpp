// Field Pod tab: seeding and levels as the labels show them, alert counting,
// the applier's overrides and the combo, spoken phrases, ATDD with the first
// temperature as reference, painting, readings racing the GUI, and a
// test-bed run from reading and temperature files.
#include "tovrin.paranormal.fieldpod.h"

#include "event.counter.h"
#include "fake.speech.output.h"
#include "instrument.tab.fixture.h"
#include "log.capture.h"
#include "painted.text.check.h"
#include "program.run.h"
#include "qt.event.wait.h"
#include "shown.text.faults.h"
#include "tovrin.feature.rows.h"
#include "tovrin.settings.store.h"
#include "window.at.rest.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;

namespace {

// The caller owns the returned store. The race test holds five at once, each with its own values.
std::unique_ptr<FeatureSettings> fieldPodSettings() { return freshFeatureSettings("FieldPod", "Field Pod", fieldPodSettingSpecs()); }

struct FieldPodFixture {
    // The test keeps its own share of the fake, so it can read the spoken texts after the widget
    // was given it. Declared first so that it exists when the widget is built.
    std::shared_ptr<FakeSpeechOutput> speech = std::make_shared<FakeSpeechOutput>();
    FieldPodWidget widget{nullptr, speech};
};

TEST(FieldPodWidget, FirstReadingSeedsSecondShowsLevelAndStatus) {
    FieldPodFixture f;
    f.widget.armButton()->click();
    EXPECT_EQ(f.widget.statusLabel()->text(), "ARMED — calibrating baseline...");
    // The first reading after ARM becomes the baseline and gives no level, since there is nothing
    // yet to compare it with.
    f.widget.onEMFReading(10.0, 0.0);
    // Labels are updated through queued calls, because readings may arrive on another thread.
    // Without draining the event queue the label checks would see the old text.
    drainEvents();
    EXPECT_EQ(f.widget.emfBaselineMg(), 10.0);
    EXPECT_EQ(f.widget.level(), 0);
    EXPECT_EQ(f.widget.emfLabel()->text(), "EMF:  — mG\nBASELINE:  — mG\nLEVEL: 0 / 5") << "seeding shows nothing";
    EXPECT_EQ(f.widget.statusLabel()->text(), "ARMED — calibrating baseline...");

    f.widget.onEMFReading(13.0, 0.0);  // baseline 10.015, deviation 2.985 → level 3
    drainEvents();
    EXPECT_EQ(f.widget.level(), 3);
    // 10.015 lies halfway between two values at two decimals, and the side it falls on depends on
    // its binary form. The expected text is therefore computed with the widget's formula, not
    // typed in.
    const QString baseline = QString::number(10.0 * 0.995 + 13.0 * 0.005, 'f', 2);
    EXPECT_EQ(f.widget.emfLabel()->text(), "EMF:  13.00 mG\nBASELINE:  " + baseline + " mG\nLEVEL 3 / 5");
    EXPECT_TRUE(f.widget.emfLabel()->styleSheet().contains("color: #ff9800"));
    // The jump from level 0 to 3 is one rise and so counts as one alert, not one for each level
    // passed.
    EXPECT_EQ(f.widget.statusLabel()->text(), "ARMED | Baseline " + baseline + " mG | Sens 3 | Alerts 1");
}

TEST(FieldPodWidget, DeviationAgainstTheUpdatedBaselineJustOverTenStaysAtFour) {
    FieldPodFixture f;
    f.widget.onStartClicked();
    f.widget.onEMFReading(100.0, 0.0);
    // The baseline moves before the deviation is taken. Measured against the old baseline, 10.04
    // would be over LED 5's 10.0 and give level 5.
    f.widget.onEMFReading(110.04, 0.0);  // difference 10.04, deviation 0.995 × 10.04 = 9.99
    // No drain is needed: the level is set within the reading's own call, and only the labels lag
    // behind.
    EXPECT_EQ(f.widget.level(), 4);
}

TEST(FieldPodWidget, AlertsCountRisesToTwoOrMore) {
    FieldPodFixture f;
    f.widget.setLearnRate(0.0);  // a frozen baseline keeps the deviations exact
    QSignalSpy alerts(&f.widget, &FieldPodWidget::proximityAlert);
    f.widget.onStartClicked();
    const struct {
        const char* name;
        double emf;
        int level, count;
    } kSteps[] = {
        {"seed", 10.0, 0, 0},
        {"0-to-1-counts-nothing", 10.5, 1, 0},
        {"1-to-3-counts-one", 13.0, 3, 1},
        {"3-to-2-counts-nothing", 12.0, 2, 1},
        {"2-back-to-3-counts-one-more", 13.0, 3, 2},
        {"staying-at-3", 13.0, 3, 2},
    };
    // With the baseline frozen at 10.0 the deviations are 0.5, 3.0, 2.0, 3.0 and 3.0 against
    // thresholds 0.3, 1.0 and 2.5, which gives levels 1, 3, 2, 3 and 3.
    for (const auto& s : kSteps) {
        f.widget.onEMFReading(s.emf, 0.0);
        EXPECT_EQ(f.widget.level(), s.level) << s.name;
        EXPECT_EQ(f.widget.alertCount(), s.count) << s.name;
    }
    // The spy has both alerts without a drain, so the signal goes out during the reading itself.
    // Its first argument is the level reached.
    ASSERT_EQ(alerts.count(), 2);
    EXPECT_EQ(alerts.at(1).at(0).toInt(), 3);
    // Pressing ARM while already armed starts a new run, so the count goes back to zero here too.
    f.widget.onStartClicked();
    EXPECT_EQ(f.widget.alertCount(), 0) << "ARM resets the count";
}

TEST(FieldPodWidget, LevelFourSpeaksEveryReadingAndOnlyWithSoundOn) {
    FieldPodFixture f;
    f.widget.setLearnRate(0.0);
    f.widget.onStartClicked();
    f.widget.onEMFReading(10.0, 0.0);
    // 16.0 - 10.0 = 6.0 is over 5.0 and under 10.0, so each of the ten readings is level 4. Speech
    // follows the level and repeats, while the alert count follows rises and stays at 1.
    for (int i = 0; i < 10; ++i) f.widget.onEMFReading(16.0, 0.0);
    drainEvents();
    EXPECT_EQ(f.widget.alertCount(), 1);
    EXPECT_EQ(f.speech->texts(), QStringList(10, "proximity detected"));
    EXPECT_EQ(f.speech->requests()[0].voiceName, "Samantha");
    EXPECT_EQ(f.speech->requests()[0].wordsPerMinute, 220);

    // A deviation of 20.0 is over 10.0, level 5, which has its own phrase.
    f.widget.onEMFReading(30.0, 0.0);
    drainEvents();
    EXPECT_EQ(f.speech->texts().last(), "red alert, proximity");

    f.widget.setAlertSound(false);
    // Still level 5, so this reading would have been spoken with the sound on. The total stays at
    // ten phrases for level 4 plus one for level 5.
    f.widget.onEMFReading(30.0, 0.0);
    drainEvents();
    EXPECT_EQ(f.speech->texts().size(), 11) << "alert sound off speaks nothing";
}

TEST(FieldPodWidget, ApplierOverridesDerivedThresholdsComboRestoresThem) {
    FieldPodFixture f;
    auto settings = fieldPodSettings();
    settings->setValue("sensitivityLevel", 5);
    // These values differ from what sensitivity 5 would derive, so the check below shows which of
    // the two sources the applier leaves in force.
    for (int i = 1; i <= 5; ++i) settings->setValue(QString("level%1").arg(i), double(i));
    settings->setValue("baselineLearn", 0.25);
    settings->setValue("alertSound", false);
    settings->setValue("atddEnabled", false);
    settings->setValue("atddDeltaF", 2.5);
    settings->setValue("tempUnits", 0);
    applyFieldPodSettings(&f.widget, *settings);
    EXPECT_EQ(f.widget.thresholds(), (FieldPodThresholds{1, 2, 3, 4, 5})) << "level1..5 win over the derived ones";
    EXPECT_EQ(f.widget.sensitivityLevel(), 5);
    // The combo index is the level minus one. Moving the combo to match the applied level must not
    // derive the thresholds again, or the five overrides would be lost.
    EXPECT_EQ(f.widget.sensitivityCombo()->currentIndex(), 4);
    EXPECT_EQ(f.widget.learnRate(), 0.25);
    EXPECT_FALSE(f.widget.alertSound());
    EXPECT_FALSE(f.widget.atddEnabled());
    EXPECT_EQ(f.widget.atddStepF(), 2.5);
    EXPECT_EQ(f.widget.temperatureUnits(), 0);

    // Changing the combo as a user would does derive them: index 1 is level 2, and the overrides
    // are dropped.
    f.widget.sensitivityCombo()->setCurrentIndex(1);
    EXPECT_EQ(f.widget.thresholds(), fieldPodThresholdsFor(2)) << "the combo puts the formula back";

    // Levels outside 1 to 5 are clamped, and the combo follows the clamped value, so its index
    // stays in range.
    f.widget.setSensitivityLevel(7);
    EXPECT_EQ(f.widget.sensitivityLevel(), 5);
    EXPECT_EQ(f.widget.sensitivityCombo()->currentIndex(), 4);
    f.widget.setSensitivityLevel(0);
    EXPECT_EQ(f.widget.sensitivityLevel(), 1);
}

TEST(FieldPodWidget, AtddWarmThenColdWithFiveDegreeStep) {
    FieldPodFixture f;
    QSignalSpy alerts(&f.widget, &FieldPodWidget::temperatureAlert);
    f.widget.onTemperature(20.0);
    // A temperature is already known, so ARM takes it as the reference for the step test.
    f.widget.armButton()->click();
    EXPECT_EQ(f.widget.atddReferenceC(), 20.0);

    // 2.7 °C x 1.8 = 4.86 °F, under the 5 °F step. The reference stays at 20.0, so a slow drift
    // adds up over several readings instead of being forgotten at each one.
    f.widget.onTemperature(22.7);  // 4.86 °F
    drainEvents();
    EXPECT_EQ(alerts.count(), 0);
    EXPECT_EQ(f.widget.atddLabel()->text(), "ATDD: Monitoring — no deviation");

    f.widget.onTemperature(22.8);  // 5.04 °F
    drainEvents();
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.at(0).at(0).toInt(), 1);
    // An alert moves the reference to the temperature that caused it, so the next step is measured
    // from 22.8 and the same rise does not fire again.
    EXPECT_EQ(f.widget.atddReferenceC(), 22.8);
    EXPECT_EQ(f.widget.atddLabel()->text(), "ATDD WARM ALERT ♨  5.0°F rise  |  Cold alerts: 0  Warm: 1");
    // Every mark of an alert is one an installed font draws, not an empty box.
    EXPECT_FALSE(hasMissingGlyph(f.widget.atddLabel()->font(), f.widget.atddLabel()->text()));
    // The baseline shown is still the 20.0 °C from before the alert, 68.0 °F: only the step
    // reference moved. 22.8 x 1.8 + 32 = 73.04, shown as 73.0.
    EXPECT_EQ(f.widget.temperatureLabel()->text(), "TEMP:  73.0 °F\nBASELINE:  68.0 °F\nΔ  5.0 °F");

    f.widget.onTemperature(20.0);  // −5.04 °F from 22.8
    drainEvents();
    ASSERT_EQ(alerts.count(), 2);
    EXPECT_EQ(alerts.at(1).at(0).toInt(), -1);
    // The signal carries the direction first and then the temperature in °C, whatever unit the
    // labels use.
    EXPECT_EQ(alerts.at(1).at(1).toDouble(), 20.0);
    EXPECT_EQ(f.widget.atddLabel()->text(), "ATDD COLD ALERT ❄  5.0°F drop  |  Cold alerts: 1  Warm: 1");
    EXPECT_FALSE(hasMissingGlyph(f.widget.atddLabel()->font(), f.widget.atddLabel()->text()));
    EXPECT_EQ(f.speech->texts(), (QStringList{"warm spike", "cold spot"}));
}

TEST(FieldPodWidget, FirstTemperatureBecomesTheReferenceAfterAnEarlyArm) {
    FieldPodFixture f;
    QSignalSpy alerts(&f.widget, &FieldPodWidget::temperatureAlert);
    f.widget.onStartClicked();        // no temperature yet
    f.widget.onTemperature(30.0);     // 18 °F above 20.0: no false warm alert
    drainEvents();
    EXPECT_EQ(alerts.count(), 0);
    // ARM had no temperature to take, so the first one to arrive sets both the step reference and
    // the baseline shown.
    EXPECT_EQ(f.widget.atddReferenceC(), 30.0);
    EXPECT_EQ(f.widget.temperatureBaselineC(), 30.0);
    f.widget.onTemperature(33.0);     // 5.4 °F over the first temperature
    drainEvents();
    EXPECT_EQ(alerts.count(), 1);

    // A second, untouched fixture is needed, because the first one has already seen a temperature.
    FieldPodFixture g;
    QSignalSpy zeroAlerts(&g.widget, &FieldPodWidget::temperatureAlert);
    // Zeroing now must leave the reference open. If it settled on a placeholder value, the 5.0 °C
    // below could fire a cold alert.
    g.widget.onTempBaselineZero();    // TEMP ZERO before any temperature waits too
    g.widget.onStartClicked();
    g.widget.onTemperature(5.0);
    drainEvents();
    EXPECT_EQ(zeroAlerts.count(), 0);
    EXPECT_EQ(g.widget.atddReferenceC(), 5.0);
}

TEST(FieldPodWidget, AtddDisarmedOrDisabledFiresNothingAndKeepsReference) {
    FieldPodFixture f;
    QSignalSpy alerts(&f.widget, &FieldPodWidget::temperatureAlert);
    f.widget.onTemperature(20.0);
    // A jump of 10 °C is 18 °F, far over the step, but while disarmed it is only recorded.
    f.widget.onTemperature(30.0);  // disarmed
    f.widget.onStartClicked();
    EXPECT_EQ(f.widget.atddReferenceC(), 30.0) << "ARM takes the last temperature";
    f.widget.setAtddEnabled(false);
    f.widget.onTemperature(40.0);
    drainEvents();
    EXPECT_EQ(alerts.count(), 0);
    // With ATDD off the 40.0 neither fires nor moves the reference, though it still enters the
    // history as the third temperature.
    EXPECT_EQ(f.widget.atddReferenceC(), 30.0);
    EXPECT_EQ(f.widget.temperatureHistory().size(), 3u) << "temperatures are kept armed or not";
}

TEST(FieldPodWidget, CelsiusLabelButFahrenheitAlertLine) {
    FieldPodFixture f;
    f.widget.setTemperatureUnits(FieldPodWidget::kUnitsCelsius);
    f.widget.onTemperature(10.0);
    f.widget.onStartClicked();
    f.widget.onTemperature(13.0);  // 5.4 °F
    drainEvents();
    // The difference is converted as a difference, without the 32 degree offset: 3.0 in °C here,
    // 5.4 °F in the alert line, which stays in Fahrenheit because the step is set in that unit.
    EXPECT_EQ(f.widget.temperatureLabel()->text(), "TEMP:  13.0 °C\nBASELINE:  10.0 °C\nΔ  3.0 °C");
    EXPECT_EQ(f.widget.atddLabel()->text(), "ATDD WARM ALERT ♨  5.4°F rise  |  Cold alerts: 0  Warm: 1");
    // Zeroing takes the latest temperature, 13.0, as the new reference and clears the alert
    // counts. The text is in place at once, without a drain.
    f.widget.onTempBaselineZero();
    EXPECT_EQ(f.widget.atddLabel()->text(), "ATDD: Re-baselined to 13.0 °C");
    EXPECT_EQ(f.widget.warmAlertCount(), 0);
}

TEST(FieldPodWidget, HistoriesBoundedEmfZeroAndDisarm) {
    FieldPodFixture f;
    f.widget.onEMFReading(4.0, 0.0);  // disarmed: only the current value
    EXPECT_TRUE(f.widget.emfHistory().empty());
    EXPECT_EQ(f.widget.currentEmfMg(), 4.0);
    f.widget.onStartClicked();
    // The values run from 1.0 to 301.0, one more than the history holds, so the oldest falls out
    // and 2.0 to 301.0 remain.
    for (int i = 0; i < 301; ++i) f.widget.onEMFReading(1.0 + i, 0.0);
    const auto history = f.widget.emfHistory();
    ASSERT_EQ(history.size(), 300u);
    EXPECT_EQ(history.front(), 2.0);
    EXPECT_EQ(history.back(), 301.0);

    // The baseline jumps straight to the latest reading instead of drifting there at the learn
    // rate.
    f.widget.onEmfBaselineZero();
    EXPECT_EQ(f.widget.emfBaselineMg(), 301.0);
    EXPECT_EQ(f.widget.statusLabel()->text(), "EMF re-baselined to 301.00 mG");
    // Disarming also drops the level to 0, so no LED is left lit by the last reading.
    f.widget.disarmButton()->click();
    EXPECT_EQ(f.widget.level(), 0);
    EXPECT_EQ(f.widget.atddLabel()->text(), "ATDD: Standby");
    EXPECT_EQ(f.widget.statusLabel()->text(), "Disarmed");
}

TEST(FieldPodWidget, PaintsPodLedsLitOnlyWhileArmed) {
    FieldPodFixture f;
    f.widget.resize(720, 520);
    f.widget.setLearnRate(0.0);
    // Taken before arming as the reference picture: the checks below compare against it, so they
    // need no fixed LED colours.
    const QImage idle = f.widget.grab().toImage();
    // Below the controls, which taller fonts push down.
    const FieldPodGeometry g = fieldPodGeometry(720, 520, f.widget.paintedTop());
    const QPoint led1 = g.leds[0] + QPoint(8, 8);  // off the digit
    // A pixel close to the bottom left corner, outside the pod and the graph, shows the plain
    // background.
    EXPECT_EQ(idle.pixelColor(3, 515), QColor("#0a0a14"));
    f.widget.onStartClicked();
    f.widget.onEMFReading(10.0, 0.0);
    // The deviation of 0.5 is over LED 1's 0.3 and under LED 2's 1.0, so one LED is lit and LED 5
    // must look the same as in the idle picture.
    f.widget.onEMFReading(10.5, 0.0);  // level 1
    const QImage lit = f.widget.grab().toImage();
    EXPECT_GT(lit.pixelColor(led1).green(), idle.pixelColor(led1).green() + 40) << "LED 1 glows green when lit";
    EXPECT_EQ(lit.pixelColor(g.leds[4] + QPoint(8, 8)), idle.pixelColor(g.leds[4] + QPoint(8, 8)))
        << "LED 5 stays dark at level 1";
}

// The pod animates (LEDs pulse, the beam turns) only while armed and in
// sight: disarmed, or on a tab behind another, it paints nothing of its own.
TEST(FieldPodWidget, AnimatesOnlyWhileArmedAndInSight) {
    QTabWidget tabs;
    auto speech = std::make_shared<FakeSpeechOutput>();
    // No delete is needed: addTab hands the pod to the tab widget, which destroys it along with
    // its other pages.
    auto* pod = new FieldPodWidget(nullptr, speech);
    auto* other = new QWidget;
    tabs.addTab(pod, QStringLiteral("pod"));
    tabs.addTab(other, QStringLiteral("other"));
    tabs.resize(720, 560);
    EventCounter paints(pod, QEvent::Paint);
    tabs.show();
    // Over ten frames of the animation, once the paints a change itself
    // brings are done: a machine that falls behind only makes the span
    // longer, which cannot turn a still pod into a moving one.
    constexpr int kFrames = 10;
    // Gives the number of paints over ten animation ticks, or -1 if the window never settles. As
    // -1 is not 0, a window that stays busy fails the check instead of passing as still.
    const auto paintsAtRest = [&] {
        if (!test::waitForWindowAtRest(tabs)) return -1;  // it never rests: something keeps it busy
        return test::paintsOverTicks(paints, FieldPodWidget::kRepaintIntervalMs, kFrames);
    };
    EXPECT_EQ(paintsAtRest(), 0) << "disarmed: still";
    pod->onStartClicked();
    const int armedAt = paints.count();
    // Arming itself brings a repaint, so a single new paint proves nothing. More than two further
    // paints show that the timer is driving them.
    EXPECT_TRUE(test::waitFor([&] { return paints.count() > armedAt + 2; })) << "armed and in sight: animated";
    tabs.setCurrentWidget(other);
    EXPECT_EQ(paintsAtRest(), 0) << "armed behind another tab: still";
    // The pod is brought back into sight before it is disarmed, so that being hidden cannot be the
    // reason it is still.
    tabs.setCurrentWidget(pod);
    pod->onStopClicked();
    EXPECT_EQ(paintsAtRest(), 0) << "disarmed again: still";
}

// The captions at the pod's top left lie on the line the pod's rings run
// through: their plates hide the rings with room to spare, so no ring runs
// up to "ANTENNA" or the sensitivity's "L3", idle or armed, at any size.
TEST(FieldPodWidget, PaintsPodCaptionsClearOfItsRings) {
    FieldPodFixture f;
    f.widget.setLearnRate(0.0);
    // Idle comes first because the same widget is used for both rounds and stays armed once armed.
    for (const bool armed : {false, true}) {
        if (armed) {
            f.widget.onStartClicked();
            f.widget.onEMFReading(10.0, 0.0);
            // A deviation of 2.0 gives level 2, so the armed pictures include lit LEDs as well as
            // the rings.
            f.widget.onEMFReading(12.0, 0.0);
        }
        for (const QSize& size : {QSize(720, 520), QSize(600, 460), QSize(900, 700), QSize(1100, 600), QSize(1280, 900)}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2 x %3").arg(armed ? "armed" : "idle").arg(size.width()).arg(size.height())
                             .toStdString());
            f.widget.resize(size);
            // The picture is thrown away. The grab is there to run the paint code, which leaves
            // the notes of lines and texts that the next two checks read.
            f.widget.grab();
            // Without noted lines the fault list would be empty for the wrong reason, so the test
            // stops here instead of passing.
            ASSERT_FALSE(paintedLines(&f.widget).isEmpty()) << "the rings are noted";
            // Comparing the joined faults with an empty string makes a failure print what was
            // found, not just a count.
            EXPECT_EQ(test::paintedTextFaults(&f.widget).join(QLatin1Char('\n')).toStdString(), "");
        }
    }
}

// Readings on a meter thread while the GUI thread applies settings, arms,
// zeroes, feeds temperatures and paints: run under ThreadSanitizer too.
TEST(FieldPodWidget, ReadingsRaceAppliersButtonsAndPainting) {
    FieldPodFixture f;
    f.widget.resize(720, 520);
    // Stored once: writing the store is slow and not what races here.
    std::vector<std::unique_ptr<FeatureSettings>> variants;
    // The five stores differ in sensitivity, the level 5 threshold, learn rate and sound, so each
    // pass of the main loop changes state that the meter thread is reading.
    for (int v = 0; v < 5; ++v) {
        variants.push_back(fieldPodSettings());
        variants.back()->setValue("sensitivityLevel", 1 + v);
        variants.back()->setValue("level5", 5.0 + v);
        variants.back()->setValue("baselineLearn", 0.001 * v);
        variants.back()->setValue("alertSound", v % 2 == 0);
    }
    f.widget.onStartClicked();
    // The meter runs at most a few readings ahead of the GUI thread, as a
    // polled meter does, so the queued updates never pile up.
    std::atomic<bool> stop{false};
    // Readings the meter may still feed. The GUI thread adds ten per pass; the meter takes one
    // before each reading and yields while there are none.
    std::atomic<int> budget{0};
    std::thread meter([&] {
        for (int i = 0; !stop.load(); ++i) {
            while (budget.load() == 0 && !stop.load()) std::this_thread::yield();
            budget.fetch_sub(1);
            // The field cycles from 5.0 to 25.0 mG in steps of 2.0, so the level keeps changing
            // and alerts and speech take part in the race.
            f.widget.onEMFReading(5.0 + (i % 11) * 2.0, 0.0);
        }
    });
    for (int i = 0; i < 100; ++i) {
        budget.fetch_add(10);
        // Applied from the GUI thread while the meter may be in the middle of a reading; the
        // stores are used in turn.
        applyFieldPodSettings(&f.widget, *variants[size_t(i) % variants.size()]);
        f.widget.onTemperature(20.0 + (i % 9));
        if (i % 13 == 0) f.widget.onEmfBaselineZero();
        // Disarms on passes 0, 29, 58 and 87, and the next line arms again one pass later.
        // Readings therefore also arrive in the disarmed state and right at the change.
        if (i % 29 == 0) f.widget.onStopClicked();
        if (i % 29 == 1) f.widget.onStartClicked();
        if (i % 10 == 0) (void)f.widget.grab();
        drainEvents();
    }
    while (budget.load() > 0) std::this_thread::yield();  // every granted reading was fed
    // The flag ends the meter's loop and join waits for its last call, so no reading can touch the
    // widget once the fixture is destroyed.
    stop = true;
    meter.join();
    // Delivers the updates still queued by the meter while the widget they are meant for exists.
    drainEvents();
    // How the threads interleave differs from run to run, so no exact values are expected here,
    // just the bound on the history.
    EXPECT_LE(f.widget.emfHistory().size(), FieldPodWidget::kHistoryLength);
}

// Black box: the instrument test bed, once with readings from its worker
// thread and once with temperatures on the GUI thread; each file presses ARM
// itself, so the order is the file's.
QString runFieldPodTestbed(const QTemporaryDir& dir, const QString& option, const QByteArray& feed, int* exitCode) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-instrument-testbed");
    // The feed file and the picture are both named after the option, which is also the command
    // line switch: readings or temperatures.
    QFile file(dir.filePath(option + ".txt"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(feed);
    file.close();
    QFile settings(dir.filePath("fieldpod.ini"));
    EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
    // A learn rate of 0 keeps the baseline at the first reading, so the expected labels have exact
    // figures. Unlisted settings, such as the 5 °F step, are left alone.
    settings.write("baselineLearn=0\nalertSound=true\n");
    settings.close();
    test::ProgramRun run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the child process's speech directory at the temporary folder, which goes away with
    // the test.
    env.insert("QELT_SPEECH_DIR", dir.path());
    run.setProcessEnvironment(env);
    run.start(tool, {"--instrument", "fieldpod", "--" + option, file.fileName(), "--settings", settings.fileName(),
                     "--screenshot", dir.filePath(option + ".png")});
    // The limit is 30 seconds, so a tool that hangs fails the test instead of blocking the run.
    EXPECT_TRUE(run.waitForFinished(30000));
    *exitCode = run.exitCode();
    // Both output streams are joined, so an error message from the tool appears in the failure
    // text beside its labels.
    return QString::fromUtf8(run.readAllStandardOutput()) + QString::fromUtf8(run.readAllStandardError());
}

TEST(FieldPodTestbed, LevelFromReadingFile) {
    if (!QFile::exists(QUORVEL_BINARY_DIR "/tests/tools/quorvel-instrument-testbed")) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    // Starts at -1 so that a value never filled in cannot pass as success.
    int exitCode = -1;
    // ARM is pressed before the first reading, so 10.0 seeds the baseline and 16.0 deviates by
    // 6.0, which is level 4 and one alert.
    const QString out = runFieldPodTestbed(dir, "readings", "!press:▶ ARM\n10.0 0.1\n@5\n16.0, 0.1\n", &exitCode);
    ASSERT_EQ(exitCode, 0) << out.toStdString();
    // The tool prints a label's line breaks as a backslash and an n, so each label takes one
    // output line. The real line break at the end makes the whole label match, not just its start.
    EXPECT_TRUE(out.contains("label: EMF:  16.00 mG\\nBASELINE:  10.00 mG\\nLEVEL 4 / 5\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("label: ARMED | Baseline 10.00 mG | Sens 3 | Alerts 1\n")) << out.toStdString();
    EXPECT_EQ(QImage(dir.filePath("readings.png")).size(), QSize(1280, 720));
}

TEST(FieldPodTestbed, AtddFromTemperatureFile) {
    if (!QFile::exists(QUORVEL_BINARY_DIR "/tests/tools/quorvel-instrument-testbed")) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    int exitCode = -1;
    // Here the temperature comes before ARM, so 20.0 is the reference. 22.8 is then 5.04 °F above
    // it and gives exactly one warm alert.
    const QString out = runFieldPodTestbed(dir, "temperatures", "20.0\n!press:▶ ARM\n@5\n22.8\n", &exitCode);
    ASSERT_EQ(exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("label: ATDD WARM ALERT ♨  5.0°F rise  |  Cold alerts: 0  Warm: 1\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("label: TEMP:  73.0 °F\\nBASELINE:  68.0 °F\\nΔ  5.0 °F\n")) << out.toStdString();
}

}  // namespace
