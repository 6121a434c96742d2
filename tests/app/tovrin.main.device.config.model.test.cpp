// Rules of the serial instruments' settings dialogs without a widget: the
// tinySA probe parsing and its fallbacks, the rows that follow the connected
// model, and the port choice list.
#include "tovrin.main.device.config.model.h"

#include "tovrin.device.ports.h"
#include "tovrin.device.types.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

const SettingSpec& rowOf(const QList<SettingSpec>& rows, const QString& key) {
    for (const SettingSpec& s : rows)
        if (s.key == key) return s;
    ADD_FAILURE() << "no row " << key.toStdString();
    static const SettingSpec none;
    return none;
}

TinySAHardware classicHardware() {
    DeviceInfo info;
    info.model = "tinySA";
    info.firmwareVersion = "tinySA_v1.3-2";
    info.minFreqHz = 100000.0;
    info.maxFreqHz = 960000000.0;
    return tinySAHardware(info, false);
}

}  // namespace

TEST(TinySAProbe, ReadsTheLiveSweepAndFallsBackPartByPart) {
    const TinySAHardware hw = classicHardware();
    const struct {
        const char* name;
        const char* sweep;
        const char* rbw;
        double startMhz, stopMhz;
        uint32_t points;
        double rbwKhz;
    } kCases[] = {
        {"parts-two-to-four-are-range-and-count", "sweep\r\n100000 960000000 290\r\nch> ", "rbw\r\n30\r\nch> ", 0.1,
         960.0, 290, 30.0},
        {"first-part-is-ignored", "anything 100000 960000000 290", "", 0.1, 960.0, 290, 200.0},
        {"stop-not-above-start-keeps-the-count", "sweep 500000000 400000000 101", "", 0.1, 960.0, 101, 200.0},
        {"zero-start-gives-the-hardware-range", "sweep 0 400000000 101", "", 0.1, 960.0, 101, 200.0},
        {"short-reply-gives-every-fallback", "sweep\r\nch> ", "", 0.1, 960.0, 450, 200.0},
        {"empty-reply-gives-every-fallback", "", "", 0.1, 960.0, 450, 200.0},
        {"non-numeric-parts", "sweep abc 12x usage:", "rbw\r\nauto", 0.1, 960.0, 450, 200.0},
        {"count-over-32-bits", "sweep 100000 960000000 4294967296", "", 0.1, 960.0, 450, 200.0},
        {"count-zero-is-not-a-count", "sweep 100000 960000000 0", "", 0.1, 960.0, 450, 200.0},
        {"count-with-fraction-is-not-a-count", "sweep 100000 960000000 29.5", "", 0.1, 960.0, 450, 200.0},
        {"rbw-zero-reads-as-fallback", "", "rbw 0", 0.1, 960.0, 450, 200.0},
        {"rbw-fraction-is-kept", "", "rbw 10.5", 0.1, 960.0, 450, 10.5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const TinySAProbe p = parseTinySAProbe(c.sweep, c.rbw, hw);
        EXPECT_DOUBLE_EQ(p.startMhz, c.startMhz);
        EXPECT_DOUBLE_EQ(p.stopMhz, c.stopMhz);
        EXPECT_EQ(p.points, c.points);
        EXPECT_DOUBLE_EQ(p.rbwKhz, c.rbwKhz);
    }
}

TEST(TinySAProbe, HardwareRangeAndModelTextFallBackWhenTheIdentityIsBlank) {
    const TinySAHardware hw = tinySAHardware(DeviceInfo{}, false);
    EXPECT_EQ(hw.modelText, "TinySA");
    EXPECT_DOUBLE_EQ(hw.minMhz, 0.1);
    EXPECT_DOUBLE_EQ(hw.maxMhz, 6000.0);
    const TinySAHardware classic = classicHardware();
    EXPECT_EQ(classic.modelText, "tinySA");
    EXPECT_DOUBLE_EQ(classic.maxMhz, 960.0);
}

TEST(TinySAConfigRows, FollowTheConnectedModel) {
    TinySAHardware hw = classicHardware();
    const TinySAProbe probe = parseTinySAProbe("sweep 100000 960000000 290", "", hw);
    const QList<SettingSpec> classic = tinySAConfigSpecs(hw, probe);
    EXPECT_EQ(rowOf(classic, "section_device").label, "Device: tinySA tinySA_v1.3-2");
    EXPECT_EQ(rowOf(classic, "rbwKhz").choiceLabels,
              QStringList({"3 kHz", "10 kHz", "30 kHz", "100 kHz", "300 kHz", "600 kHz"}));
    EXPECT_EQ(rowOf(classic, "points").maxValue, 450);
    EXPECT_EQ(rowOf(classic, "points").step, 51);
    EXPECT_EQ(rowOf(classic, "points").defaultValue.toInt(), 290);
    EXPECT_DOUBLE_EQ(rowOf(classic, "startMhz").defaultValue.toDouble(), 0.1);
    EXPECT_DOUBLE_EQ(rowOf(classic, "stopMhz").maxValue, 960.0);
    EXPECT_EQ(rowOf(classic, "startMhz").tooltip, "Lower bound of the sweep. Hardware supports 0.100-960.000 MHz.");
    // The probed 200 kHz is no choice: the editor falls to its first entry.
    EXPECT_DOUBLE_EQ(rowOf(classic, "rbwKhz").defaultValue.toDouble(), 200.0);
    EXPECT_FALSE(rowOf(classic, "rbwKhz").choiceValues.contains(QVariant(200.0)));

    hw.ultra = true;
    const QList<SettingSpec> ultra = tinySAConfigSpecs(hw, probe);
    EXPECT_EQ(rowOf(ultra, "rbwKhz").choiceLabels.last(), "850 kHz");
    EXPECT_DOUBLE_EQ(rowOf(ultra, "rbwKhz").choiceValues.last().toDouble(), 850.0);
    EXPECT_EQ(rowOf(ultra, "points").maxValue, 10001);

    QStringList keys;
    for (const SettingSpec& s : ultra) keys << s.key;
    EXPECT_EQ(keys, QStringList({"section_device", "section_sweep", "startMhz", "stopMhz", "points", "section_demod",
                                 "rbwKhz", "attenDb", "mode", "section_timing", "sweepIntervalMs"}));
}

TEST(SerialPortChoices, NameAndDescriptionValuedByLocation) {
    SerialPortEntry described;
    described.portName = "ttyUSB0";
    described.systemLocation = "/dev/ttyUSB0";
    described.description = "USB Serial";
    SerialPortEntry blank;
    blank.portName = "ttyACM3";
    blank.systemLocation = "/dev/ttyACM3";
    const PortChoices two = serialPortChoices({described, blank});
    EXPECT_EQ(two.labels, QStringList({"ttyUSB0 (USB Serial)", "ttyACM3 (unknown)"}));
    EXPECT_EQ(two.values, QList<QVariant>({"/dev/ttyUSB0", "/dev/ttyACM3"}));
    EXPECT_EQ(rowOf(emf390ConfigSpecs(two), "port").defaultValue.toString(), "/dev/ttyUSB0");
    EXPECT_EQ(rowOf(rfExplorerConfigSpecs(two), "port").choiceLabels, two.labels);

    const PortChoices none = serialPortChoices({});
    EXPECT_EQ(none.labels, QStringList({"No serial ports detected"}));
    EXPECT_EQ(none.values.size(), 1);
    EXPECT_TRUE(none.values[0].toString().isEmpty());
    EXPECT_TRUE(rowOf(emf390ConfigSpecs(none), "port").defaultValue.toString().isEmpty());
}

TEST(DeviceConfigRows, DefaultsAndLimitsOfTheMeterAndTheRfExplorer) {
    const PortChoices ports = serialPortChoices({});
    const QList<SettingSpec> meter = emf390ConfigSpecs(ports);
    EXPECT_EQ(rowOf(meter, "baudRate").defaultValue.toInt(), 115200);
    EXPECT_EQ(rowOf(meter, "baudRate").choiceLabels.size(), 6);
    EXPECT_EQ(rowOf(meter, "pollIntervalMs").defaultValue.toInt(), 4000);
    EXPECT_EQ(rowOf(meter, "pollIntervalMs").minValue, 500);
    EXPECT_TRUE(rowOf(meter, "autoConnect").defaultValue.toBool());
    const QList<SettingSpec> rfe = rfExplorerConfigSpecs(ports);
    EXPECT_EQ(rowOf(rfe, "baudRate").defaultValue.toInt(), 500000);
    EXPECT_DOUBLE_EQ(rowOf(rfe, "startMhz").defaultValue.toDouble(), 2400.0);
    EXPECT_DOUBLE_EQ(rowOf(rfe, "stopMhz").defaultValue.toDouble(), 2500.0);
    EXPECT_EQ(rowOf(rfe, "points").defaultValue.toInt(), 112);
    EXPECT_EQ(rowOf(rfe, "points").maxValue, 4096);
}
