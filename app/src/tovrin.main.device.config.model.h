// The rules of the serial instruments' settings dialogs, kept apart from the
// window so tests drive them without a widget: the port choice list, the
// tinySA's hardware limits and its "sweep"/"rbw" probe parsing, and the rows
// of the three dialogs. Pure functions; any thread; each call builds anew.
#pragma once

#include "tovrin.settings.dialog.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <string_view>
#include <vector>

namespace QELTQuorvel {

struct DeviceInfo;
struct SerialPortEntry;

// The "port" row's choices: "name (description)" valued by the system
// location, "unknown" for an empty description; or the single entry
// "No serial ports detected" valued with the empty text.
struct PortChoices {
    QStringList labels;
    QList<QVariant> values;
};
PortChoices serialPortChoices(const std::vector<SerialPortEntry>& ports);
// The choices holding `location`, the port an instrument is connected on:
// when the list lacks it, it is added as "name (unknown)" (in place of "No
// serial ports detected"), so the row can open on it.
PortChoices withConnectedPort(PortChoices choices, const QString& location);

// Rows opened on what a connected instrument runs with carry those values
// as their defaults, and the dialog stores them before it opens, so they
// win over values stored earlier. Without an instrument the rows keep the
// fixed defaults.

// What a connected EMF-390 runs with.
struct MeterInForce {
    QString port;
    int baudRate = 0;
    int pollIntervalMs = 0;  // 0: never polled, the row keeps its default
    bool polling = false;
};
// What the meter's dialog asks for.
struct MeterRequest {
    QString port;
    int baudRate = 0;
    int pollIntervalMs = 0;
};
enum class MeterApply {
    Nothing,         // no port chosen, or the meter already runs so
    RestartPolling,  // same port and rate: only the poll interval (or a stopped poll) changes
    Reconnect,       // another port or rate, or the meter is not connected
};
// `inForce` is null when the meter is not connected.
MeterApply meterApplyStep(const MeterRequest& wanted, const MeterInForce* inForce);

// What the tinySA dialog knows of the connected unit.
struct TinySAHardware {
    QString modelText;  // the identity's model, or "TinySA"
    QString firmware;   // the identity's firmware text, as sent
    double minMhz = 0.1;
    double maxMhz = 6000.0;
    bool ultra = false;
    int maxPoints = 450;  // the most the form offers: 10001 on an Ultra, 450 otherwise
};
TinySAHardware tinySAHardware(const DeviceInfo& info, bool ultra);

// The live sweep and filter the dialog starts from.
struct TinySAProbe {
    double startMhz = 0.0;
    double stopMhz = 0.0;
    uint32_t points = 0;
    double rbwKhz = 0.0;
    bool rbwRead = false;     // false: rbwKhz is the fallback
    bool rangeRead = false;   // false: startMhz and stopMhz are the hardware range
    bool pointsRead = false;  // false: points is the fallback
};

// Used when nothing could be read at all.
constexpr uint32_t kTinySAFallbackPoints = 450;
constexpr double kTinySAFallbackRbwKhz = 200.0;

// The full set of fallbacks: the hardware range, 450 points, 200.0 kHz.
TinySAProbe tinySAProbeFallback(const TinySAHardware& hardware);
// Reads the reply to "sweep" (echo and prompt included) and to "rbw". A
// short or unreadable reply leaves the fallbacks in place; a range whose
// stop is not above its start gives the hardware range while a valid point
// count is kept.
TinySAProbe parseTinySAProbe(std::string_view sweepReply, std::string_view rbwReply,
                             const TinySAHardware& hardware);
// The console line on what the probe read of the live sweep, naming only
// values the analyser gave: "[TINYRSA] Live sweep state: 88.000-108.000
// MHz, 290 points"; a part it did not give is said to be unread, and with
// neither the form is said to open on the sweep the program last set.
QString tinySALiveStateLine(const TinySAProbe& probe);

// What the analyser runs with: the probed sweep and filter, and what its
// driver last set.
struct TinySAInForce {
    TinySAProbe sweep;
    int attenDb = 0;
    bool highInput = false;
    int sweepIntervalMs = 500;
};
// Which settings differ from what the analyser runs with: range and RBW
// compared at the form's resolution (1 kHz, 1 Hz).
struct TinySAChanges {
    bool range = false;
    bool points = false;
    bool rbw = false;
    bool attenuation = false;
    bool mode = false;
    bool interval = false;
    bool any() const { return range || points || rbw || attenuation || mode || interval; }
};
TinySAChanges tinySAChanges(const TinySAInForce& wanted, const TinySAInForce& now);

// The RF Explorer's sweep interval when none is stored: the program takes
// at most one sweep of its stream this often.
constexpr int kRfExplorerDefaultIntervalMs = 100;

// What a connected RF Explorer runs with: the range and point count as
// the analyser last reported them.
struct RfExplorerInForce {
    QString port;
    int baudRate = 500000;
    double startMhz = 0.0;
    double stopMhz = 0.0;
    double minMhz = 15.0;   // the model's frequency limits
    double maxMhz = 2700.0;
    int points = 0;
    int requestedPoints = 0;  // the count last asked for (the analyser sets its own)
    int sweepIntervalMs = kRfExplorerDefaultIntervalMs;
    bool holdOnDisconnect = true;
};

// A sweep range the forms refuse: a bound that is not finite, or a stop
// not above the start.
bool isInvertedRange(double startMhz, double stopMhz);

// True when two frequencies in MHz agree to 1 kHz, the forms' resolution.
bool sameKhz(double aMhz, double bMhz);

// The rows of the three dialogs, in dialog order; `inForce` null without a
// connected instrument.
QList<SettingSpec> emf390ConfigSpecs(const PortChoices& ports,
                                     const MeterInForce* inForce = nullptr);           // "EMF390Device"
QList<SettingSpec> tinySAConfigSpecs(const TinySAHardware& hardware, const TinySAInForce& inForce);  // "TinySA"
QList<SettingSpec> rfExplorerConfigSpecs(const PortChoices& ports,
                                         const RfExplorerInForce* inForce = nullptr);  // "RFExplorerDevice"

// The keys of the rows that open on what a connected instrument runs with.
QStringList emf390KeysInForce(const MeterInForce& inForce);
// The meter's dialog shows "autoConnect" checked and read-only, with this
// reason as its tool tip: the meter is recognised and connected at every
// launch whatever the switch says.
extern const char* const kMeterAutoConnectReason;
QStringList tinySAKeysInForce();
QStringList rfExplorerKeysInForce();

}  // namespace QELTQuorvel
