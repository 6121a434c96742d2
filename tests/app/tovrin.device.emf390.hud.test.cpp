// EMF-390 heads-up display: colours and status at the threshold edges, bar
// values, the settings applier, and the peak cells against an emulated meter.
#include "tovrin.device.emf390.hud.h"

#include "emf390.emulator.h"
#include "qt.event.wait.h"
#include "tovrin.settings.store.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;

namespace {

EMF390Reading reading(double emf, double x = 0, double y = 0, double z = 0) {
    EMF390Reading r;
    r.emf = emf;
    r.emfX = x;
    r.emfY = y;
    r.emfZ = z;
    return r;
}

bool styledWith(const QWidget* w, const QString& colour) { return w->styleSheet().contains(colour); }

// A fresh settings group per test, with the rows' defaults registered.
std::unique_ptr<FeatureSettings> hudSettings() {
    static int n = 0;
    auto s = std::make_unique<FeatureSettings>(QString("EMF390HUD-test-%1").arg(++n), "EMF-390 HUD");
    for (const SettingSpec& spec : emf390HudSettingSpecs())
        if (spec.type != SettingSpec::Section) s->registerDefault(spec.key, spec.defaultValue);
    return s;
}

}  // namespace

TEST(EMF390HUDWidget, ColourAndStatusAtTheEdges) {
    EMF390HUDWidget hud(nullptr);
    const struct {
        const char* name;
        double emf;
        const char* colour;
        const char* status;
    } kCases[] = {
        {"below-yellow", 4.99, "#4caf50", "NORMAL"},
        {"at-yellow", 5.0, "#ffc107", "ELEVATED  5.0 mG"},
        {"at-red", 20.0, "#f44336", "EMF SPIKE DETECTED  20.0 mG"},
        {"at-magenta", 100.0, "#e040fb", "EXTREME EMF DETECTED  100.0 mG"},
    };
    for (const auto& c : kCases) {
        hud.updateReading(reading(c.emf));
        EXPECT_EQ(hud.severityColor(c.emf), c.colour) << c.name;
        EXPECT_TRUE(styledWith(hud.emfValue(), c.colour)) << c.name;
        EXPECT_TRUE(styledWith(hud.emfTotalBar(), c.colour)) << c.name;
        EXPECT_EQ(hud.status()->text(), c.status) << c.name;
    }
    EXPECT_TRUE(hud.status()->styleSheet().contains("background: #1a0020;"));
    EXPECT_EQ(hud.connection()->text(), "DISCONNECTED") << "no driver";
}

TEST(EMF390HUDWidget, StatusLevelsDoNotFollowTheSettings) {
    EMF390HUDWidget hud(nullptr);
    hud.yellowThreshold = 50;
    hud.redThreshold = 60;
    hud.magentaThreshold = 70;
    hud.updateReading(reading(30));
    EXPECT_TRUE(styledWith(hud.emfValue(), "#4caf50"));
    EXPECT_EQ(hud.status()->text(), "EMF SPIKE DETECTED  30.0 mG");
}

TEST(EMF390HUDWidget, BarsAxesGyroAndMode) {
    EMF390HUDWidget hud(nullptr);
    EMF390Reading r = reading(25, 3, 12.3, 250);
    r.ef = 1500;
    r.efX = 1.234;
    r.gyroX = 12.6;
    r.gyroY = -3;
    r.mode = "EMF";
    hud.updateReading(r);
    EXPECT_EQ(hud.emfTotalBar()->value(), 250);
    EXPECT_TRUE(styledWith(hud.emfTotalBar(), "#f44336"));
    EXPECT_TRUE(styledWith(hud.emfAxisBarWidgets()[0], "#4caf50")) << "an axis bar takes its own colour";
    EXPECT_EQ(hud.emfAxisBarWidgets()[1]->value(), 123);
    EXPECT_EQ(hud.emfAxisBarWidgets()[2]->value(), 2000) << "full scale";
    EXPECT_EQ(hud.efTotalBar()->value(), 10000);
    EXPECT_EQ(hud.efAxisValues()[0]->text(), "1.23");
    EXPECT_EQ(hud.gyroValues()[0]->text(), "13");
    EXPECT_EQ(hud.gyroValues()[1]->text(), "-3");
    EXPECT_EQ(hud.mode()->text(), "EMF");
    r.mode.clear();
    hud.updateReading(r);
    EXPECT_EQ(hud.mode()->text(), "EMF") << "an empty mode keeps the last one";
    EXPECT_EQ(EMF390HUDWidget::barValue(std::nan(""), 2000), 0);
    for (auto* cell : {hud.emfStats()[1], hud.emfStats()[2], hud.emfStats()[3], hud.efStats()[3]})
        EXPECT_EQ(cell->text(), "--");
}

// A value the meter did not give was drawn as 0.00 with an empty bar, as if
// measured; it reads "--" and a bar that shows nothing.
TEST(EMF390HUDWidget, ValuesTheMeterDidNotGiveReadAsNotMeasured) {
    EMF390HUDWidget hud(nullptr);
    EMF390Reading full = reading(25, 3, 12.3, 250);
    full.ef = 1500;
    full.efX = 1.234;
    full.gyroX = 12.6;
    hud.updateReading(full);
    EMF390Reading partial = reading(25, 3, 12.3, 250);
    partial.emfY.reset();
    hud.updateReading(partial);
    EXPECT_EQ(hud.emfAxisBarWidgets()[0]->value(), 30);
    EXPECT_LT(hud.emfAxisBarWidgets()[1]->value(), hud.emfAxisBarWidgets()[1]->minimum()) << "reset, not 0";
    EXPECT_LT(hud.efTotalBar()->value(), hud.efTotalBar()->minimum());
    EXPECT_EQ(hud.emfAxisValues()[0]->text(), "3.00");
    EXPECT_EQ(hud.emfAxisValues()[1]->text(), "--");
    EXPECT_EQ(hud.efValue()->text(), "--");
    EXPECT_EQ(hud.efAxisValues()[0]->text(), "--");
    EXPECT_EQ(hud.gyroValues()[0]->text(), "--");
}

TEST(EMF390HUDWidget, ApplierRepairsThresholdsAndAppliesDisplaySettings) {
    EMF390HUDWidget hud(nullptr);
    hud.show();
    auto settings = hudSettings();
    settings->setValue("yellowMg", 30.0);
    settings->setValue("redMg", 10.0);
    settings->setValue("magentaMg", 5.0);
    settings->setValue("statsPollMs", 999);
    settings->setValue("showPerAxis", false);
    settings->setValue("anomalyAlerts", false);
    applyHUDSettings(&hud, nullptr, *settings);
    EXPECT_DOUBLE_EQ(hud.yellowThreshold, 30.0);
    EXPECT_DOUBLE_EQ(hud.redThreshold, 30.1);
    EXPECT_DOUBLE_EQ(hud.magentaThreshold, 30.2);
    EXPECT_EQ(hud.statsTimerObject()->interval(), 30000) << "below 1000 ms is ignored";
    EXPECT_FALSE(hud.emfAxisBarWidgets()[0]->isVisible());
    EXPECT_TRUE(hud.emfAxisValues()[0]->isVisible());
    EXPECT_FALSE(hud.status()->isVisible());
    EXPECT_FALSE(hud.anomalyAlertsEnabled);

    settings->setValue("yellowMg", -4.0);
    settings->setValue("statsPollMs", 1000);
    applyHUDSettings(&hud, nullptr, *settings);
    EXPECT_DOUBLE_EQ(hud.yellowThreshold, 0.0);
    EXPECT_EQ(hud.statsTimerObject()->interval(), 1000);
}

TEST(EMF390HUDWidget, SettingRowsInOrder) {
    const auto specs = emf390HudSettingSpecs();
    QStringList keys;
    for (const auto& s : specs) keys << s.key;
    EXPECT_EQ(keys, (QStringList{"section_thresholds", "yellowMg", "redMg", "magentaMg", "section_polling", "devicePollMs",
                                 "statsPollMs", "section_display", "showPerAxis", "anomalyAlerts"}));
    EXPECT_EQ(specs[5].defaultValue.toInt(), 4000);
    EXPECT_EQ(specs[2].step, 0.5);
}

// The peak requests wait behind a running poll cycle; each cell must still
// get its own reply.
// A standard meter on its emulator, its display, and the display's settings
// applied once with polling every 500 ms.
struct EMF390HUDWidgetOnMeter : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(meter.ready());
        meter.standardMeter();
        ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
        settings->setValue("devicePollMs", 500);
        applyHUDSettings(&hud, &dev, *settings);
    }
    Emf390Emulator meter;
    EMF390Device dev;
    EMF390HUDWidget hud{&dev};
    std::unique_ptr<FeatureSettings> settings = hudSettings();
};

// The peaks were asked on the GUI thread, which waited behind the poll
// cycle for up to two replies: the window froze at every statistics tick.
// They are asked on the meter's thread now: updateStats returns before the
// reply, and the cells fill from a posted call, each with its own reply.
TEST_F(EMF390HUDWidgetOnMeter, PeaksComeBackFromTheMetersThreadWithoutHoldingTheCaller) {
    EXPECT_TRUE(dev.isPolling());
    // A meter that answers late, yet well inside the driver's read timeout, so
    // a busy machine cannot turn the late reply into a lost one.
    meter.set("GETEMFPEAK", " 88.8 mG \r\n", 50);
    hud.updateStats();
    EXPECT_EQ(hud.emfStats()[0]->text(), "--") << "the caller waited for the meter";
    EXPECT_EQ(hud.efStats()[0]->text(), "--");
    ASSERT_TRUE(waitFor([&] { return hud.efStats()[0]->text() != "--"; }));
    EXPECT_EQ(hud.emfStats()[0]->text(), "88.8 mG");
    EXPECT_EQ(hud.efStats()[0]->text(), "120.5 V/m");
    EXPECT_GE(meter.requests("GETEMFPEAK"), 1u);
    dev.stopPolling();
}

// A reply `<font color=red size=7>FAKE 999</font>` drew a large red "FAKE
// 999"; `<img src=...>` loaded a local picture. The cells are plain text
// and show a value only as the meter's one number rule reads it.
TEST_F(EMF390HUDWidgetOnMeter, PeakRepliesShowOnlyAsTheNumberRuleReadsThem) {
    dev.stopPolling();
    const struct {
        const char* name;
        std::string emfReply;
        std::string efReply;
        const char* emfShown;
        const char* efShown;
    } kCases[] = {
        {"value-with-unit-and-blanks", " 88.8 mG \r\n", "120.5 V/m\r\n", "88.8 mG", "120.5 V/m"},
        {"labelled-value", "EMF = 12.5 mG", "EF = 3.25", "12.5 mG", "3.25 V/m"},
        {"mark-up-is-no-value", "<font color=red size=7>FAKE 999</font>", "<b>7</b>", "--", "--"},
        {"picture-is-no-value", "<img src=/usr/share/icons/x.png>", "<img src=x.png> 5", "--", "--"},
        {"number-cut-from-the-front", "12abc", "1.2.3 V/m", "--", "--"},
        {"another-unit", "88.8 V/m", "120.5 mG", "--", "--"},
        {"beyond-what-the-meter-gives", "99999 mG", "-5 V/m", "--", "--"},
    };
    for (const auto& c : kCases) {
        meter.set("GETEMFPEAK", c.emfReply);
        meter.set("GETEFPEAK", c.efReply);
        const size_t asked = meter.requests("GETEFPEAK");
        hud.emfStats()[0]->setText("old");
        hud.efStats()[0]->setText("old");
        hud.updateStats();
        ASSERT_TRUE(waitFor([&] { return meter.requests("GETEFPEAK") > asked && hud.efStats()[0]->text() != "old"; }))
            << c.name;
        EXPECT_EQ(hud.emfStats()[0]->text(), c.emfShown) << c.name;
        EXPECT_EQ(hud.efStats()[0]->text(), c.efShown) << c.name;
        for (QLabel* cell : {hud.emfStats()[0], hud.efStats()[0]}) EXPECT_EQ(cell->textFormat(), Qt::PlainText);
    }
}

// The panel kept the last EMF and EF in large figures with "ELEVATED
// 12.5 mG" while the corner read "NOT RESPONDING" or "DISCONNECTED".
TEST_F(EMF390HUDWidgetOnMeter, NoValueStaysOnThePanelOnceTheMeterIsNotHeard) {
    dev.stopPolling();
    EMF390Reading r = reading(12.5, 1.1, 2.2, 3.3);
    r.ef = 3.25;
    r.efX = 4.4;
    r.gyroX = -2;
    r.mode = "EMF/EF";
    hud.updateReading(r);
    ASSERT_EQ(hud.status()->text(), "ELEVATED  12.5 mG");
    ASSERT_EQ(hud.mode()->text(), "EMF/EF");
    hud.emfStats()[0]->setText("88.8 mG");

    auto expectNoReading = [&](const char* when, const QString& status) {
        EXPECT_EQ(hud.emfValue()->text(), "--") << when;
        EXPECT_EQ(hud.efValue()->text(), "--") << when;
        EXPECT_EQ(hud.emfTotalBar()->value(), hud.emfTotalBar()->minimum() - 1) << when << " (an empty bar)";
        for (QLabel* l : {hud.emfAxisValues()[0], hud.efAxisValues()[0], hud.gyroValues()[0], hud.emfStats()[0]})
            EXPECT_EQ(l->text(), "--") << when;
        EXPECT_EQ(hud.status()->text(), status) << when;
        // The mode of a meter not heard is not known: no amber "EMF/EF".
        EXPECT_EQ(hud.mode()->text(), "--") << when;
        EXPECT_FALSE(hud.mode()->styleSheet().contains("#ffc107")) << when;
    };
    hud.showDataProblem("NOT RESPONDING");
    EXPECT_EQ(hud.connection()->text(), "NOT RESPONDING");
    expectNoReading("not responding", "NO READING - NOT RESPONDING");

    hud.updateReading(r);  // answering again
    EXPECT_EQ(hud.emfValue()->text(), "12.50");
    EXPECT_EQ(hud.mode()->text(), "EMF/EF");
    dev.disconnect();
    hud.showConnectionState();
    EXPECT_EQ(hud.connection()->text(), "DISCONNECTED");
    expectNoReading("disconnected", "NO READING - METER DISCONNECTED");
    hud.updateReading(r);  // queued before the loss
    expectNoReading("a reading queued before the loss", "NO READING - METER DISCONNECTED");
}

TEST_F(EMF390HUDWidgetOnMeter, ANewPollIntervalTakesEffectOnTheRunningMeter) {
    ASSERT_TRUE(dev.isPolling());
    EXPECT_EQ(dev.pollIntervalMs(), 500u);

    settings->setValue("devicePollMs", 1500);
    applyHUDSettings(&hud, &dev, *settings);
    EXPECT_TRUE(dev.isPolling());
    EXPECT_EQ(dev.pollIntervalMs(), 1500u) << "the running meter kept its old interval";

    applyHUDSettings(&hud, &dev, *settings);  // unchanged: the polling runs on
    EXPECT_TRUE(dev.isPolling());
    EXPECT_EQ(dev.pollIntervalMs(), 1500u);
    dev.stopPolling();
}
