// Rules of the serial instruments' settings dialogs without a widget: the
// tinySA probe parsing and its fallbacks, the rows that follow the connected
// model, and the port choice list.
#include "tovrin.main.device.config.model.h"

#include "tovrin.device.ports.h"
#include "tovrin.device.types.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

// Finds a row by a linear search and returns a reference into the caller's list. With a temporary
// list that reference is good until the end of the full expression, so read the field there or
// copy the row. A missing key is recorded as a non-fatal failure and the test goes on with a blank
// row.
const SettingSpec& rowOf(const QList<SettingSpec>& rows, const QString& key) {
    for (const SettingSpec& s : rows)
        if (s.key == key) return s;
    ADD_FAILURE() << "no row " << key.toStdString();
    // Static, because the function returns a reference and a local object would be gone by the
    // time the caller reads it.
    static const SettingSpec none;
    return none;
}

// A tinySA with a complete identity. The limits are given in hertz and come out in MHz, 960000000
// Hz as 960.0, and the false flag selects the model with at most 450 points.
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
    // The hardware supplies two of the fallbacks expected below: its range, 0.1-960 MHz, and its
    // point limit, 450. The RBW fallback is 200 kHz.
    const TinySAHardware hw = classicHardware();
    // Range and count are judged apart. In "sweep 500000000 400000000 101" the stop lies below the
    // start, so the range falls back to 0.1-960 MHz while 101 is kept. A count of 4294967296 is
    // 2^32, one more than uint32_t holds, and has to fall back to 450 instead of wrapping to 0.
    const struct {
        const char* name;
        // Raw reply text, with the echoed command and the "ch> " prompt left in where a case has
        // them, since the parser has to find the numbers among them.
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
        // Puts the case name into the failure messages. The checks below are non-fatal, so a
        // failing case does not hide the ones after it.
        SCOPED_TRACE(c.name);
        const TinySAProbe p = parseTinySAProbe(c.sweep, c.rbw, hw);
        EXPECT_DOUBLE_EQ(p.startMhz, c.startMhz);
        EXPECT_DOUBLE_EQ(p.stopMhz, c.stopMhz);
        EXPECT_EQ(p.points, c.points);
        EXPECT_DOUBLE_EQ(p.rbwKhz, c.rbwKhz);
    }
}

// Two timed-out probe commands (empty replies) were announced as a live
// sweep of the hardware range at 450 points, which neither the analyser nor
// the form had.
TEST(TinySAProbe, TheLiveStateLineNamesOnlyWhatTheAnalyserGave) {
    const TinySAHardware hw = classicHardware();
    // The probe's numbers alone cannot tell a read value from a fallback, because both fill the
    // same fields. These lines depend on the separate marks for range and count: with "88000000
    // 108000000 0" the range is named and the points are reported as not read.
    const struct {
        const char* name;
        const char* sweep;
        const char* line;
    } kCases[] = {
        {"range-and-count-read", "sweep\r\n88000000 108000000 290\r\nch> ",
         "[TINYRSA] Live sweep state: 88.000-108.000 MHz, 290 points"},
        {"both-commands-timed-out", "", "[TINYRSA] Live sweep state not read - the form opens on the sweep last set"},
        {"nonsense-reply", "sweep\r\nusage: sweep {start} {stop} {points}\r\nch> ",
         "[TINYRSA] Live sweep state not read - the form opens on the sweep last set"},
        {"inverted-range-count-read", "sweep 500000000 400000000 101",
         "[TINYRSA] Live sweep state: range not read, 101 points"},
        {"range-read-count-not", "sweep 88000000 108000000 0", "[TINYRSA] Live sweep state: 88.000-108.000 MHz, "
                                                                "points not read"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The RBW reply is left empty in these cases because the line speaks of range and points
        // and not of RBW.
        EXPECT_EQ(tinySALiveStateLine(parseTinySAProbe(c.sweep, "", hw)).toStdString(), c.line);
    }
}

TEST(TinySAProbe, HardwareRangeAndModelTextFallBackWhenTheIdentityIsBlank) {
    // The flag is false here, yet the upper limit expected is 6000 MHz: a blank identity gets this
    // wide range instead of the 960 MHz that the classic device reports for itself.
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
    // The empty RBW reply is deliberate. It leaves the probe at the 200 kHz fallback, which the
    // RBW row checked below has to take in as a seventh choice.
    const TinySAProbe probe = parseTinySAProbe("sweep 100000 960000000 290", "", hw);
    const QList<SettingSpec> classic = tinySAConfigSpecs(hw, TinySAInForce{probe});
    EXPECT_EQ(rowOf(classic, "section_device").label, "Device: tinySA tinySA_v1.3-2");
    // The probed 200 kHz fallback is no entry of the list: it is added, so
    // the editor opens on it rather than on "3 kHz".
    EXPECT_EQ(rowOf(classic, "rbwKhz").choiceLabels,
              QStringList({"3 kHz", "10 kHz", "30 kHz", "100 kHz", "300 kHz", "600 kHz", "200 kHz"}));
    // The limit comes from the hardware and the default from the probe: up to 450 points, opening
    // on the 290 just read.
    EXPECT_EQ(rowOf(classic, "points").maxValue, 450);
    EXPECT_EQ(rowOf(classic, "points").step, 51);
    EXPECT_EQ(rowOf(classic, "points").defaultValue.toInt(), 290);
    EXPECT_DOUBLE_EQ(rowOf(classic, "startMhz").defaultValue.toDouble(), 0.1);
    EXPECT_DOUBLE_EQ(rowOf(classic, "stopMhz").maxValue, 960.0);
    // The tooltip is built from the same hardware limits as the row's bounds, in MHz with three
    // decimals, so it changes with the model.
    EXPECT_EQ(rowOf(classic, "startMhz").tooltip, "Lower bound of the sweep. Hardware supports 0.100-960.000 MHz.");
    EXPECT_DOUBLE_EQ(rowOf(classic, "rbwKhz").defaultValue.toDouble(), 200.0);
    // Labels and values are separate lists, so the added "200 kHz" label needs its value beside
    // it.
    EXPECT_TRUE(rowOf(classic, "rbwKhz").choiceValues.contains(QVariant(200.0)));

    // The identity is blank again, so the flag alone decides the point limit here: 10001 with it,
    // 450 without.
    const TinySAHardware ultraHw = tinySAHardware(DeviceInfo{}, true);
    EXPECT_EQ(ultraHw.maxPoints, 10001);
    EXPECT_EQ(classicHardware().maxPoints, 450);
    // An RBW that is not listed is added at the end, as 200 kHz was above, and could then be the
    // last entry. With 30 kHz the last entry stays the model's own highest, 850 kHz.
    TinySAProbe thirty = probe;
    thirty.rbwKhz = 30.0;
    const QList<SettingSpec> ultra = tinySAConfigSpecs(ultraHw, TinySAInForce{thirty});
    EXPECT_EQ(rowOf(ultra, "rbwKhz").choiceLabels.last(), "850 kHz");
    EXPECT_DOUBLE_EQ(rowOf(ultra, "rbwKhz").choiceValues.last().toDouble(), 850.0);
    EXPECT_EQ(rowOf(ultra, "points").maxValue, 10001);

    // Comparing the whole list fixes the order of the rows as well as their presence. Section
    // headings are rows with keys too, so adding, moving or renaming one in tinySAConfigSpecs
    // needs the same change here.
    QStringList keys;
    for (const SettingSpec& s : ultra) keys << s.key;
    EXPECT_EQ(keys, QStringList({"section_device", "section_sweep", "startMhz", "stopMhz", "points", "section_demod",
                                 "rbwKhz", "attenDb", "mode", "section_timing", "sweepIntervalMs"}));
}

// The label is for reading and the value is the device path the connection needs. An empty
// description shows as "(unknown)", so ttyACM3 becomes "ttyACM3 (unknown)" with the value
// "/dev/ttyACM3".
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
    // With no meter passed in, the port row opens on the first choice.
    EXPECT_EQ(rowOf(emf390ConfigSpecs(two), "port").defaultValue.toString(), "/dev/ttyUSB0");
    EXPECT_EQ(rowOf(rfExplorerConfigSpecs(two), "port").choiceLabels, two.labels);

    // With no ports the list still holds one entry, a message with an empty value, so labels and
    // values keep the same length. meterApplyStep takes an empty port as nothing to do, so this
    // entry cannot start a connection.
    const PortChoices none = serialPortChoices({});
    EXPECT_EQ(none.labels, QStringList({"No serial ports detected"}));
    EXPECT_EQ(none.values.size(), 1);
    EXPECT_TRUE(none.values[0].toString().isEmpty());
    EXPECT_TRUE(rowOf(emf390ConfigSpecs(none), "port").defaultValue.toString().isEmpty());
}

TEST(DeviceConfigRows, DefaultsAndLimitsOfTheMeterAndTheRfExplorer) {
    // The placeholder choice is enough here, because the rows checked below do not depend on the
    // ports.
    const PortChoices ports = serialPortChoices({});
    const QList<SettingSpec> meter = emf390ConfigSpecs(ports);
    EXPECT_EQ(rowOf(meter, "baudRate").defaultValue.toInt(), 115200);
    EXPECT_EQ(rowOf(meter, "baudRate").choiceLabels.size(), 6);
    EXPECT_EQ(rowOf(meter, "pollIntervalMs").defaultValue.toInt(), 4000);
    // This floor of 500 ms gives way when the meter already runs at a shorter interval; see the
    // 200 ms case further down.
    EXPECT_EQ(rowOf(meter, "pollIntervalMs").minValue, 500);
    EXPECT_TRUE(rowOf(meter, "autoConnect").defaultValue.toBool());
    const QList<SettingSpec> rfe = rfExplorerConfigSpecs(ports);
    EXPECT_EQ(rowOf(rfe, "baudRate").defaultValue.toInt(), 500000);
    EXPECT_DOUBLE_EQ(rowOf(rfe, "startMhz").defaultValue.toDouble(), 2400.0);
    EXPECT_DOUBLE_EQ(rowOf(rfe, "stopMhz").defaultValue.toDouble(), 2500.0);
    EXPECT_EQ(rowOf(rfe, "points").defaultValue.toInt(), 112);
    EXPECT_EQ(rowOf(rfe, "points").maxValue, 4096);
}

TEST(SerialPortChoices, TheConnectedPortIsAlwaysAChoice) {
    // Filled by position, labels first and then values. Entry n of one list belongs to entry n of
    // the other.
    const PortChoices listed{{"ttyACM-tinysa (tinySA4)", "ttyUSB0 (USB Serial)"}, {"/dev/ttyACM-tinysa", "/dev/ttyUSB0"}};
    // A port missing from the list is added at the end, named after the last part of its path:
    // "/dev/ttyUSB7" gives "ttyUSB7 (unknown)". If the list holds just the no-ports message, the
    // new entry takes its place, so the result has one label and not two.
    const struct {
        const char* name;
        PortChoices choices;
        QString connected;
        QStringList labels;
    } kCases[] = {
        {"listed-port-changes-nothing", listed, "/dev/ttyUSB0", listed.labels},
        {"unlisted-port-is-added", listed, "/dev/ttyUSB7",
         {"ttyACM-tinysa (tinySA4)", "ttyUSB0 (USB Serial)", "ttyUSB7 (unknown)"}},
        {"replaces-no-serial-ports-detected", serialPortChoices({}), "/dev/ttyUSB7", {"ttyUSB7 (unknown)"}},
        {"no-connected-port", listed, "", listed.labels},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const PortChoices out = withConnectedPort(c.choices, c.connected);
        EXPECT_EQ(out.labels, c.labels);
        EXPECT_EQ(out.values.size(), out.labels.size());
        // With no connected port there is no value to look for; that case expects the choices back
        // unchanged.
        if (!c.connected.isEmpty()) EXPECT_TRUE(out.values.contains(QVariant(c.connected)));
    }
}

// The meter's row opens on the port it is on, not on the first one listed.
TEST(DeviceConfigRows, MeterRowsOpenOnWhatTheMeterRunsWith) {
    const PortChoices ports{{"ttyACM-tinysa (tinySA4)", "ttyUSB0 (USB Serial)"}, {"/dev/ttyACM-tinysa", "/dev/ttyUSB0"}};
    // In order: port, baud rate, poll interval in ms, and whether polling runs. The port is the
    // second one listed and the numbers differ from the defaults of 115200 and 4000, so a row that
    // ignored the meter would fail.
    MeterInForce now{"/dev/ttyUSB0", 57600, 1500, true};
    const QList<SettingSpec> rows = emf390ConfigSpecs(ports, &now);
    EXPECT_EQ(rowOf(rows, "port").defaultValue.toString(), "/dev/ttyUSB0");
    EXPECT_EQ(rowOf(rows, "baudRate").defaultValue.toInt(), 57600);
    EXPECT_EQ(rowOf(rows, "pollIntervalMs").defaultValue.toInt(), 1500);
    EXPECT_EQ(emf390KeysInForce(now), QStringList({"port", "baudRate", "autoConnect", "pollIntervalMs"}));

    // A rate and interval outside the fixed lists and bounds are still shown.
    now.baudRate = 250000;
    // Below the usual floor of 500 ms. The row's minimum has to come down to 200, or an editor
    // bound to it could not hold the value in force.
    now.pollIntervalMs = 200;
    const QList<SettingSpec> odd = emf390ConfigSpecs(ports, &now);
    EXPECT_TRUE(rowOf(odd, "baudRate").choiceValues.contains(QVariant(250000)));
    EXPECT_EQ(rowOf(odd, "pollIntervalMs").minValue, 200);
    // Never polled: the interval keeps its default and is not held.
    now.pollIntervalMs = 0;
    EXPECT_EQ(rowOf(emf390ConfigSpecs(ports, &now), "pollIntervalMs").defaultValue.toInt(), 4000);
    EXPECT_FALSE(emf390KeysInForce(now).contains("pollIntervalMs"));
    // Without a meter the fixed defaults stand.
    EXPECT_EQ(rowOf(emf390ConfigSpecs(ports), "port").defaultValue.toString(), "/dev/ttyACM-tinysa");
}

TEST(DeviceConfigRows, RfExplorerRowsFollowTheConnectedModel) {
    const PortChoices ports{{"ttyACM-tinysa (tinySA4)", "ttyUSB1 (CP2102)"}, {"/dev/ttyACM-tinysa", "/dev/ttyUSB1"}};
    // The sweep, 390.5-400.5 MHz, is much narrower than the model's 240-960 MHz, so the checks can
    // tell the rows' defaults, taken from the sweep, from their bounds, taken from the model.
    RfExplorerInForce wsub1g;
    wsub1g.port = "/dev/ttyUSB1";
    wsub1g.startMhz = 390.5;
    wsub1g.stopMhz = 400.5;
    wsub1g.minMhz = 240.0;
    wsub1g.maxMhz = 960.0;
    wsub1g.points = 112;
    const QList<SettingSpec> rows = rfExplorerConfigSpecs(ports, &wsub1g);
    EXPECT_EQ(rowOf(rows, "port").defaultValue.toString(), "/dev/ttyUSB1");
    // No baud rate is set in wsub1g, so the row keeps its fixed default.
    EXPECT_EQ(rowOf(rows, "baudRate").defaultValue.toInt(), 500000);
    for (const char* key : {"startMhz", "stopMhz"}) {
        SCOPED_TRACE(key);
        EXPECT_DOUBLE_EQ(rowOf(rows, key).minValue, 240.0);
        EXPECT_DOUBLE_EQ(rowOf(rows, key).maxValue, 960.0);
    }
    EXPECT_DOUBLE_EQ(rowOf(rows, "startMhz").defaultValue.toDouble(), 390.5);
    EXPECT_DOUBLE_EQ(rowOf(rows, "stopMhz").defaultValue.toDouble(), 400.5);
    EXPECT_EQ(rowOf(rows, "points").defaultValue.toInt(), 112);
    // The program's pace and hold switch are in force too.
    EXPECT_EQ(rowOf(rows, "sweepIntervalMs").defaultValue.toInt(), 100);
    EXPECT_TRUE(rowOf(rows, "holdOnDisconnect").defaultValue.toBool());
    // Both values differ from the defaults just checked, 100 ms and true, which shows that the
    // rows read them from the struct.
    wsub1g.sweepIntervalMs = 250;
    wsub1g.holdOnDisconnect = false;
    const QList<SettingSpec> paced = rfExplorerConfigSpecs(ports, &wsub1g);
    EXPECT_EQ(rowOf(paced, "sweepIntervalMs").defaultValue.toInt(), 250);
    EXPECT_FALSE(rowOf(paced, "holdOnDisconnect").defaultValue.toBool());
    for (const char* key : {"sweepIntervalMs", "holdOnDisconnect"}) EXPECT_TRUE(rfExplorerKeysInForce().contains(key));
}

// The analyser set to more points than the form offers on its own screen:
// the row shows the count as it is.
TEST(TinySAConfigRows, ALiveCountBeyondTheFormIsShownAsItIs) {
    const TinySAHardware hw = tinySAHardware(DeviceInfo{}, true);
    // Two limits are needed: the reply is parsed against 10001 points, so 1000 is accepted as
    // read, while the form is built with a limit of 450 that the count exceeds.
    TinySAHardware limits = hw;
    limits.maxPoints = 450;
    const TinySAProbe probe = parseTinySAProbe("sweep\r\n88000000 108000000 1000\r\nch> ", "", hw);
    EXPECT_TRUE(probe.rangeRead);
    EXPECT_TRUE(probe.pointsRead);
    // Copied into a value on purpose. The list is a temporary that ends with this statement, and a
    // reference into it would dangle in the checks below.
    const SettingSpec points = rowOf(tinySAConfigSpecs(limits, TinySAInForce{probe}), "points");
    EXPECT_EQ(points.defaultValue.toInt(), 1000);
    // The maximum rises to the live count, from 450 to 1000. With the maximum left at 450, an
    // editor would cut the count down and the form would show a setting the analyser does not
    // have.
    EXPECT_EQ(points.maxValue, 1000);
    // A reply with no numbers still yields usable fallback values, so these two marks are what
    // tells a caller that nothing was read.
    const TinySAProbe unread = parseTinySAProbe("sweep\r\nch> ", "", hw);
    EXPECT_FALSE(unread.rangeRead || unread.pointsRead);
}

TEST(TinySAConfigRows, OpenOnWhatTheAnalyserRunsWith) {
    TinySAInForce now;
    // The first four values are start and stop in MHz, points, and RBW in kHz.
    now.sweep = {88.0, 108.0, 102, 30.0, true};
    now.attenDb = 10;
    now.highInput = true;
    now.sweepIntervalMs = 250;
    TinySAHardware hw = classicHardware();
    const QList<SettingSpec> rows = tinySAConfigSpecs(hw, now);
    // The high input shows as mode 1. Each key must also be among the keys in force, which mark
    // the rows whose value comes from the analyser.
    const struct {
        const char* key;
        QVariant want;
    } kRows[] = {{"startMhz", 88.0}, {"stopMhz", 108.0}, {"points", 102}, {"rbwKhz", 30.0},
                 {"attenDb", 10},    {"mode", 1},         {"sweepIntervalMs", 250}};
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(rowOf(rows, r.key).defaultValue, r.want);
        EXPECT_TRUE(tinySAKeysInForce().contains(r.key));
    }
    // A listed RBW adds no entry.
    EXPECT_EQ(rowOf(rows, "rbwKhz").choiceLabels.size(), 6);
    // The ultra flag is set but the limit is 450, and the row must follow maxPoints, not the flag.
    // The live count of 102 fits, so the maximum is not raised.
    hw.maxPoints = 450;
    hw.ultra = true;
    EXPECT_EQ(rowOf(tinySAConfigSpecs(hw, now), "points").maxValue, 450);
}

// Frequencies are compared in steps of 1 kHz. A start of 88.0004 MHz is still 88.000 and counts as
// unchanged, while 88.001 MHz is a change. Start and stop share one mark, because they form a
// single range.
TEST(TinySAChanges, OnlyWhatDiffersFromTheAnalyserAtTheFormsResolution) {
    TinySAInForce now;
    now.sweep = {88.0, 108.0, 102, 30.0, true};
    const struct {
        const char* name;
        // A plain function pointer, which the lambdas convert to because they capture nothing.
        void (*edit)(TinySAInForce&);
        // Filled by position: range, points, RBW, attenuation, mode, interval. Marks left out are
        // false, so {false, true} means that points alone changed.
        TinySAChanges want;
    } kCases[] = {
        {"nothing", [](TinySAInForce&) {}, {}},
        {"start-within-half-a-khz", [](TinySAInForce& w) { w.sweep.startMhz += 0.0004; }, {}},
        {"start-one-khz-on", [](TinySAInForce& w) { w.sweep.startMhz += 0.001; }, {true}},
        {"stop", [](TinySAInForce& w) { w.sweep.stopMhz = 110.0; }, {true}},
        {"points", [](TinySAInForce& w) { w.sweep.points = 153; }, {false, true}},
        {"rbw", [](TinySAInForce& w) { w.sweep.rbwKhz = 10.0; }, {false, false, true}},
        {"attenuation", [](TinySAInForce& w) { w.attenDb = 5; }, {false, false, false, true}},
        {"mode", [](TinySAInForce& w) { w.highInput = true; }, {false, false, false, false, true}},
        {"interval", [](TinySAInForce& w) { w.sweepIntervalMs = 1000; }, {false, false, false, false, false, true}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts as a copy of the settings in force, so the case's one edit is the sole difference
        // and a second mark in the result is an error.
        TinySAInForce wanted = now;
        c.edit(wanted);
        const TinySAChanges got = tinySAChanges(wanted, now);
        EXPECT_EQ(got.range, c.want.range);
        EXPECT_EQ(got.points, c.want.points);
        EXPECT_EQ(got.rbw, c.want.rbw);
        EXPECT_EQ(got.attenuation, c.want.attenuation);
        EXPECT_EQ(got.mode, c.want.mode);
        EXPECT_EQ(got.interval, c.want.interval);
        // any() has to agree with the six marks: false for the first two cases, true for the rest.
        EXPECT_EQ(got.any(), c.want.any());
    }
}

// The order of the decisions matters. An empty port gives Nothing even without a meter; next, a
// missing meter or another port or rate gives Reconnect; after that, a new interval or stopped
// polling gives RestartPolling, which keeps the connection.
TEST(MeterApplyStep, ReconnectsOnlyForAnotherPortOrRate) {
    const MeterInForce polling{"/dev/ttyUSB0", 115200, 4000, true};
    // Differs from the running meter in this mark alone, so the restart expected for it comes from
    // polling being off and not from a new interval.
    MeterInForce stopped = polling;
    stopped.polling = false;
    const struct {
        const char* name;
        MeterRequest wanted;
        // Null stands for no connected meter.
        const MeterInForce* now;
        MeterApply want;
    } kCases[] = {
        {"nothing-changed", {"/dev/ttyUSB0", 115200, 4000}, &polling, MeterApply::Nothing},
        {"no-port-chosen", {"", 115200, 4000}, &polling, MeterApply::Nothing},
        {"no-port-and-no-meter", {"", 115200, 4000}, nullptr, MeterApply::Nothing},
        {"interval-only", {"/dev/ttyUSB0", 115200, 2000}, &polling, MeterApply::RestartPolling},
        {"polling-stopped", {"/dev/ttyUSB0", 115200, 4000}, &stopped, MeterApply::RestartPolling},
        {"another-port", {"/dev/ttyACM-tinysa", 115200, 4000}, &polling, MeterApply::Reconnect},
        {"another-rate", {"/dev/ttyUSB0", 57600, 4000}, &polling, MeterApply::Reconnect},
        {"meter-not-connected", {"/dev/ttyUSB0", 115200, 4000}, nullptr, MeterApply::Reconnect},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meterApplyStep(c.wanted, c.now), c.want);
    }
}
