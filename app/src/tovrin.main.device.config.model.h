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

// What the tinySA dialog knows of the connected unit.
struct TinySAHardware {
    QString modelText;  // the identity's model, or "TinySA"
    QString firmware;   // the identity's firmware text, as sent
    double minMhz = 0.1;
    double maxMhz = 6000.0;
    bool ultra = false;
};
TinySAHardware tinySAHardware(const DeviceInfo& info, bool ultra);

// The live sweep and filter the dialog starts from.
struct TinySAProbe {
    double startMhz = 0.0;
    double stopMhz = 0.0;
    uint32_t points = 0;
    double rbwKhz = 0.0;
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

// The rows of the three dialogs, in dialog order.
QList<SettingSpec> emf390ConfigSpecs(const PortChoices& ports);                                  // "EMF390Device"
QList<SettingSpec> tinySAConfigSpecs(const TinySAHardware& hardware, const TinySAProbe& probe);  // "TinySA"
QList<SettingSpec> rfExplorerConfigSpecs(const PortChoices& ports);                              // "RFExplorerDevice"

}  // namespace QELTQuorvel
