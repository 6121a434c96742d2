// Rows and probe parsing of the serial instruments' settings dialogs.
#include "tovrin.main.device.config.model.h"

#include "tovrin.device.ports.h"
#include "tovrin.device.types.h"
#include "tovrin.feature.rows.build.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>

namespace QELTQuorvel {

using namespace featurerows;

namespace {

// The reply split at runs of white space, empty parts dropped.
std::vector<std::string> words(std::string_view text) {
    // Scans one character at a time: white space closes the word collected so far, so leading,
    // trailing and doubled separators yield nothing. "sweep  100 200\r\n" gives three words, and
    // an empty or blank reply gives an empty list, which callers must check by size before
    // indexing.
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        // The cast matters because std::isspace is undefined for negative values, and a plain char
        // above 0x7F can be negative.
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string holds an unspecified value, so it has to be cleared before the
            // next word is collected.
            current.clear();
        } else {
            current += c;
        }
    }
    // Text that does not end in white space still has its last word pending here.
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// A whole word read as a finite real, whatever the process locale.
bool readReal(const std::string& word, double& out) {
    // The number is parsed into a local so that `out` keeps its old value on every failure.
    double value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // Requiring `end` to reach the end of the word rejects a number with a suffix, such as "30k".
    // The finite check is needed because from_chars also accepts "inf" and "nan".
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// A whole word read as a decimal count that fits 32 bits.
bool readCount(const std::string& word, int32_t& out) {
    // Overflow of 32 bits comes back as an error, and a fraction such as "4.5" fails because
    // parsing stops at the point. In that last case `out` has already been written, so callers may
    // use it only when the result is true. A minus sign is accepted, which is why the caller
    // checks for a positive count itself.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), out, 10);
    return error == std::errc() && end == word.data() + word.size();
}

// The port row; opened on the connected instrument's port when there is
// one, else on the first entry.
SettingSpec portRow(const PortChoices& listed, const QString* connectedPort, const char* help) {
    // The connected port is merged into the list first, so the default chosen below has an entry
    // to select. Without a connection the default is the first value, or an empty string when the
    // list has none.
    const PortChoices ports = connectedPort ? withConnectedPort(listed, *connectedPort) : listed;
    const QVariant def = connectedPort ? QVariant(*connectedPort) : ports.values.value(0, QString());
    SettingSpec s = row("port", "Serial port", SettingSpec::Choice, def, help);
    s.choiceLabels = ports.labels;
    s.choiceValues = ports.values;
    return s;
}

// A choice row opened on `value`: a value the list lacks is added with
// `label`, so the editor shows it instead of falling to the first entry.
void openChoiceOn(SettingSpec& s, const QVariant& value, const QString& label) {
    // The match is by exact value. With 200.0 against a list of 3, 10, 30, 100, 300 and 600, a
    // seventh entry is appended at the end; with 30.0 the list stays as it was. Labels and values
    // must grow together because they are paired by index.
    s.defaultValue = value;
    if (!s.choiceValues.contains(value)) {
        s.choiceLabels << label;
        s.choiceValues << value;
    }
}

// A spin box row opened on `value`, its bounds widened to hold it.
void openRangeOn(SettingSpec& s, double value) {
    // An integer row takes the nearest whole number as its default, while the bounds are compared
    // with the unrounded value. A poll interval of 100 on a row limited to 500-30000 lowers the
    // minimum to 100; a value already inside leaves both bounds alone.
    s.defaultValue = s.type == SettingSpec::Int ? QVariant(static_cast<int>(std::lround(value))) : QVariant(value);
    s.minValue = std::min(s.minValue, value);
    s.maxValue = std::max(s.maxValue, value);
}

// Three decimals of a MHz figure is a step of 1 kHz, the same step at which sameKhz tells two
// frequencies apart.
QString mhz3(double mhz) { return QString::number(mhz, 'f', 3); }

// Multiplies by 1000 and rounds to the nearest integer, so the result is in the next smaller unit
// of whatever is passed: kHz gives Hz, and the MHz values from sameKhz give kHz.
int64_t wholeHz(double khz) { return std::llround(khz * 1000.0); }

}  // namespace

// Labels carry the port name and description for the user, while the values carry the system
// location that is matched against a connected port. The two lists stay parallel.
PortChoices serialPortChoices(const std::vector<SerialPortEntry>& ports) {
    PortChoices out;
    for (const SerialPortEntry& port : ports) {
        const QString description = port.description.isEmpty() ? QStringLiteral("unknown") : port.description;
        out.labels << port.portName + QStringLiteral(" (") + description + QStringLiteral(")");
        out.values << port.systemLocation;
    }
    // With no ports, one placeholder entry with an empty value keeps the row from being blank.
    // withConnectedPort recognises it by that empty value, and meterApplyStep treats an empty port
    // as nothing to do.
    if (out.labels.isEmpty()) {
        out.labels << QStringLiteral("No serial ports detected");
        out.values << QString();
    }
    return out;
}

// Returns the list unchanged when the location is empty or already present, so no port is listed
// twice.
PortChoices withConnectedPort(PortChoices choices, const QString& location) {
    if (location.isEmpty() || choices.values.contains(QVariant(location))) return choices;
    // A lone entry with an empty value is the "no ports" placeholder; it is dropped so that it
    // does not stand beside a port that is in use.
    if (choices.values.size() == 1 && choices.values[0].toString().isEmpty()) choices = {};
    // Only the part after the last slash is shown, so "/dev/ttyUSB0" becomes "ttyUSB0 (unknown)".
    // A location without a slash is shown whole.
    choices.labels << location.section(QLatin1Char('/'), -1) + QStringLiteral(" (unknown)");
    choices.values << location;
    return choices;
}

// Picks the single strongest step, so the order of the tests matters. A new port or baud rate is
// tested before the interval, and a request that changes both yields Reconnect alone. A null
// `inForce` means no meter is connected and also leads to Reconnect.
MeterApply meterApplyStep(const MeterRequest& wanted, const MeterInForce* inForce) {
    if (wanted.port.isEmpty()) return MeterApply::Nothing;
    if (!inForce || wanted.port != inForce->port || wanted.baudRate != inForce->baudRate) return MeterApply::Reconnect;
    // A meter that is connected but not polling gets its polling restarted even when the interval
    // is unchanged.
    if (!inForce->polling || wanted.pollIntervalMs != inForce->pollIntervalMs) return MeterApply::RestartPolling;
    return MeterApply::Nothing;
}

bool sameKhz(double aMhz, double bMhz) { return wholeHz(aMhz) == wholeHz(bMhz); }

bool isInvertedRange(double startMhz, double stopMhz) {
    // Equal ends count as inverted too, since a sweep needs a stop above its start. Infinite and
    // NaN ends are turned down first.
    return !std::isfinite(startMhz) || !std::isfinite(stopMhz) || !(stopMhz * 1e6 > startMhz * 1e6);
}

const char* const kMeterAutoConnectReason =
    "The meter is recognised by its USB identity and connected at every launch; this switch does not change that.";

// Each flag is set independently, so a caller can tell which settings differ. Frequencies are
// compared in whole kHz and the RBW in whole Hz, which keeps floating point noise from looking
// like an edit; the other fields are compared exactly.
TinySAChanges tinySAChanges(const TinySAInForce& wanted, const TinySAInForce& now) {
    TinySAChanges c;
    c.range = !sameKhz(wanted.sweep.startMhz, now.sweep.startMhz) || !sameKhz(wanted.sweep.stopMhz, now.sweep.stopMhz);
    c.points = wanted.sweep.points != now.sweep.points;
    c.rbw = wholeHz(wanted.sweep.rbwKhz) != wholeHz(now.sweep.rbwKhz);
    c.attenuation = wanted.attenDb != now.attenDb;
    c.mode = wanted.highInput != now.highInput;
    c.interval = wanted.sweepIntervalMs != now.sweepIntervalMs;
    return c;
}

TinySAHardware tinySAHardware(const DeviceInfo& info, bool ultra) {
    TinySAHardware hw;
    hw.modelText = info.model.empty() ? QStringLiteral("TinySA") : QString::fromStdString(info.model);
    hw.firmware = QString::fromStdString(info.firmwareVersion);
    hw.minMhz = info.minFreqHz > 0 ? info.minFreqHz / 1e6 : 0.1;
    hw.maxMhz = info.maxFreqHz > 0 ? info.maxFreqHz / 1e6 : 6000.0;
    hw.ultra = ultra;
    hw.maxPoints = ultra ? 10001 : 450;
    return hw;
}

// Covers the full hardware range with the fixed fallback count and RBW. parseTinySAProbe starts
// from this and overwrites only what it could read.
TinySAProbe tinySAProbeFallback(const TinySAHardware& hardware) {
    return {hardware.minMhz, hardware.maxMhz, kTinySAFallbackPoints, kTinySAFallbackRbwKhz};
}

// Range, point count and RBW are judged separately, each with its own read flag, so one bad field
// does not discard the others. A reply of "sweep 100000000 200000000 450" gives 100 MHz, 200 MHz
// and 450 points; with "x" as the third word the range stays at the fallback while the 450 is
// still taken.
TinySAProbe parseTinySAProbe(std::string_view sweepReply, std::string_view rbwReply, const TinySAHardware& hardware) {
    TinySAProbe probe = tinySAProbeFallback(hardware);
    // The first part is the echoed command; the range and count follow.
    const std::vector<std::string> sweep = words(sweepReply);
    if (sweep.size() >= 4) {
        double startHz = 0;
        double stopHz = 0;
        // Both ends are accepted together or not at all, so a live start is never paired with a
        // fallback stop.
        if (readReal(sweep[1], startHz) && readReal(sweep[2], stopHz) && startHz > 0 && stopHz > startHz) {
            probe.startMhz = startHz / 1e6;
            probe.stopMhz = stopHz / 1e6;
            probe.rangeRead = true;
        }
        int32_t points = 0;
        if (readCount(sweep[3], points) && points > 0) {
            probe.points = static_cast<uint32_t>(points);
            probe.pointsRead = true;
        }
    }
    const std::vector<std::string> rbw = words(rbwReply);
    double khz = 0;
    // The RBW is the second word, after the echoed command, and is kept in kHz as received. Zero
    // and negative values leave the fallback in place.
    if (rbw.size() >= 2 && readReal(rbw[1], khz) && khz > 0) {
        probe.rbwKhz = khz;
        probe.rbwRead = true;
    }
    return probe;
}

QString tinySALiveStateLine(const TinySAProbe& probe) {
    // A reply that yielded only the RBW still counts as not read here, since the line reports just
    // range and points.
    if (!probe.rangeRead && !probe.pointsRead)
        return QStringLiteral("[TINYRSA] Live sweep state not read - the form opens on the sweep last set");
    const QString range = probe.rangeRead ? QStringLiteral("%1-%2 MHz").arg(mhz3(probe.startMhz), mhz3(probe.stopMhz))
                                          : QStringLiteral("range not read");
    const QString points =
        probe.pointsRead ? QStringLiteral("%1 points").arg(probe.points) : QStringLiteral("points not read");
    // A half-read state is spelled out, for example "100.000-200.000 MHz, points not read".
    return QStringLiteral("[TINYRSA] Live sweep state: %1, %2").arg(range, points);
}

// The rows start from fixed defaults and are then moved to the connected meter's values. A null
// `inForce` leaves those defaults and lets the port row open on the first listed port.
QList<SettingSpec> emf390ConfigSpecs(const PortChoices& ports, const MeterInForce* inForce) {
    SettingSpec baud = choice("baudRate", "Baud rate", 115200, "Serial baud rate. EMF-390v2 uses 115200.",
                              {{"9600", 9600}, {"19200", 19200}, {"38400", 38400}, {"57600", 57600},
                               {"115200", 115200}, {"230400", 230400}});
    SettingSpec interval =
        integer("pollIntervalMs", "Poll interval", 4000, 500, 30000, 250, "ms",
                "How often (ms) we poll the full 10-command sensor cycle.\n4000ms \u2248 2.5 readings/sec.");
    if (inForce) {
        openChoiceOn(baud, inForce->baudRate, QString::number(inForce->baudRate));
        // An interval of zero or less is not a usable setting, so the row keeps its 4000 ms
        // default. emf390KeysInForce leaves the key out on the same condition, and the two must
        // stay in step.
        if (inForce->pollIntervalMs > 0) openRangeOn(interval, inForce->pollIntervalMs);
    }
    return {
        section("section_conn", "Serial Connection"),
        portRow(ports, inForce ? &inForce->port : nullptr, "USB serial port assigned to the EMF-390 CH340 bridge."),
        baud,
        section("section_poll", "Polling"),
        interval,
        check("autoConnect", "Auto-connect on launch", true,
              "When enabled, the app reconnects to the saved port automatically\non startup."),
    };
}

// Names the rows whose values are to be taken as in force; the strings must match the keys used in
// emf390ConfigSpecs.
QStringList emf390KeysInForce(const MeterInForce& inForce) {
    QStringList keys{QStringLiteral("port"), QStringLiteral("baudRate"), QStringLiteral("autoConnect")};
    if (inForce.pollIntervalMs > 0) keys << QStringLiteral("pollIntervalMs");
    return keys;
}

QList<SettingSpec> tinySAConfigSpecs(const TinySAHardware& hw, const TinySAInForce& inForce) {
    const TinySAProbe& probe = inForce.sweep;
    SettingSpec device = section("section_device", "");
    // The label is composed at run time, so it is set after the row is built. The two-argument
    // form of arg() replaces both places in one pass, so a percent sign in the reported model text
    // is not taken for a placeholder.
    device.label = QStringLiteral("Device: %1 %2").arg(hw.modelText, hw.firmware);
    SettingSpec start = real("startMhz", "Sweep start frequency", probe.startMhz, hw.minMhz, hw.maxMhz, 0.1, 3,
                             "MHz", nullptr);
    start.tooltip = QStringLiteral("Lower bound of the sweep. Hardware supports %1-%2 MHz.")
                        .arg(mhz3(hw.minMhz), mhz3(hw.maxMhz));
    SettingSpec stop = real("stopMhz", "Sweep stop frequency", probe.stopMhz, hw.minMhz, hw.maxMhz, 0.1, 3, "MHz",
                            nullptr);
    stop.tooltip = QStringLiteral("Upper bound of the sweep (must exceed start). Hardware range: %1-%2 MHz.")
                       .arg(mhz3(hw.minMhz), mhz3(hw.maxMhz));
    SettingSpec points = integer("points", "Points per sweep", static_cast<int>(probe.points), 51,
                                 hw.maxPoints, 51, "pts",
                                 "Number of frequency bins per sweep. TinySA supports up to 450 points\n"
                                 "(classic) or 10001 points (Ultra). More points = slower sweep but\n"
                                 "finer frequency resolution.");
    // A count the analyser was set to on its own screen (up to 10001 on an
    // Ultra) is shown as it is, not cut to the form's limit.
    openRangeOn(points, probe.points);
    SettingSpec rbw = choice("rbwKhz", "Resolution bandwidth (RBW)", probe.rbwKhz,
                             "Resolution bandwidth in kHz. Narrower RBW = more frequency detail\n"
                             "but slower sweep. Auto is 0 (device picks based on sweep span).",
                             {{"3 kHz", 3.0}, {"10 kHz", 10.0}, {"30 kHz", 30.0}, {"100 kHz", 100.0},
                              {"300 kHz", 300.0}, {"600 kHz", 600.0}});
    // This entry has to be added before openChoiceOn runs; the other way round, an analyser
    // already at 850 kHz would have that choice listed twice.
    if (hw.ultra) {
        rbw.choiceLabels << QStringLiteral("850 kHz");
        rbw.choiceValues << 850.0;
    }
    // An RBW the list lacks (the analyser's own, or the 200 kHz fallback)
    // is shown as it is rather than as the first entry.
    openChoiceOn(rbw, probe.rbwKhz, QStringLiteral("%1 kHz").arg(probe.rbwKhz));
    SettingSpec interval = integer("sweepIntervalMs", "Continuous sweep interval", 500, 50, 5000, 50, "ms",
                                   "Minimum delay (ms) between back-to-back sweeps during continuous mode.");
    // An interval outside 50-5000 ms widens the row instead of being shown as something else.
    openRangeOn(interval, inForce.sweepIntervalMs);
    // The rows are copied into the list, so every adjustment to them has to come before this
    // point. The mode row stores 1 for the high input and 0 for the low one.
    return {
        device,
        section("section_sweep", "Sweep Range (clamped to hardware range)"),
        start,
        stop,
        points,
        section("section_demod", "Resolution / Attenuation / Mode"),
        rbw,
        integer("attenDb", "Input attenuation", inForce.attenDb, 0, 31, 1, "dB",
                "Input attenuation in dB. 0-31 for TinySA Ultra.\n"
                "Higher values protect the input stage from strong signals."),
        choice("mode", "Operating mode", inForce.highInput ? 1 : 0,
               "Low input is the default for most spectrum analysis; High input\n"
               "is used for signal generation or the alternate RF path.",
               {{"Low Input (default)", 0}, {"High Input", 1}}),
        section("section_timing", "Sweep Timing"),
        interval,
    };
}

// These strings must match the row keys in tinySAConfigSpecs. The list needs no condition, because
// each of those rows opens on a value from the in-force state.
QStringList tinySAKeysInForce() {
    return {QStringLiteral("startMhz"), QStringLiteral("stopMhz"), QStringLiteral("points"),
            QStringLiteral("rbwKhz"),   QStringLiteral("attenDb"), QStringLiteral("mode"),
            QStringLiteral("sweepIntervalMs")};
}

// The literals below are the defaults for a form opened without a connection; with one, the block
// further down replaces the defaults and, for the frequencies, the limits as well.
QList<SettingSpec> rfExplorerConfigSpecs(const PortChoices& ports, const RfExplorerInForce* inForce) {
    SettingSpec start = real("startMhz", "Sweep start frequency", 2400.0, 15.0, 2700.0, 1.0, 3, "MHz",
                             "Lower bound of the sweep (MHz).");
    SettingSpec stop = real("stopMhz", "Sweep stop frequency", 2500.0, 15.0, 2700.0, 1.0, 3, "MHz",
                            "Upper bound of the sweep (MHz). Must exceed start.");
    SettingSpec points = integer("points", "Points per sweep", 112, 16, 4096, 16, "pts",
                                 "Resolution of each sweep. More points = slower but finer.");
    SettingSpec baud = choice("baudRate", "Baud rate", 500000, "RF Explorer uses 500000 baud by default.",
                              {{"115200", 115200}, {"230400", 230400}, {"500000", 500000}, {"921600", 921600}});
    SettingSpec interval = integer("sweepIntervalMs", "Sweep interval", kRfExplorerDefaultIntervalMs, 20, 5000, 10,
                                   "ms", "Delay between sweeps during continuous streaming.");
    SettingSpec hold = check("holdOnDisconnect", "Send HOLD on disconnect", true,
                             "Instruct the RF Explorer to stop sweeping when the app disconnects.");
    if (inForce) {
        // The connected model's own limits, not the widest model's.
        for (SettingSpec* bound : {&start, &stop}) {
            // The limits must be set before openRangeOn is called, since that call may widen them
            // to hold the current start or stop; setting them afterwards would undo the widening.
            // The loop goes through pointers so that the rows themselves change, not copies.
            bound->minValue = inForce->minMhz;
            bound->maxValue = inForce->maxMhz;
        }
        openRangeOn(start, inForce->startMhz);
        openRangeOn(stop, inForce->stopMhz);
        openRangeOn(points, inForce->points);
        openChoiceOn(baud, inForce->baudRate, QString::number(inForce->baudRate));
        openRangeOn(interval, inForce->sweepIntervalMs);
        // A check row has neither bounds nor a choice list, so replacing the default is enough.
        hold.defaultValue = inForce->holdOnDisconnect;
    }
    return {
        section("section_conn", "Serial Connection"),
        portRow(ports, inForce ? &inForce->port : nullptr,
                "USB serial port assigned to the RF Explorer (CP2102 / FTDI bridge)."),
        baud,
        section("section_sweep", "Sweep Configuration"),
        start,
        stop,
        points,
        interval,
        section("section_behavior", "Behavior"),
        hold,
    };
}

// Covers each row of rfExplorerConfigSpecs apart from the section headings; a row added there and
// opened on an in-force value needs its key here too.
QStringList rfExplorerKeysInForce() {
    return {QStringLiteral("port"),   QStringLiteral("baudRate"),        QStringLiteral("startMhz"),
            QStringLiteral("stopMhz"), QStringLiteral("points"),         QStringLiteral("sweepIntervalMs"),
            QStringLiteral("holdOnDisconnect")};
}

}  // namespace QELTQuorvel
