// Live readout texts: status bar, top lists, instrument identity rows and
// the overview texts of the RF Explorer and RTL-SDR.
#include "tovrin.main.status.model.h"

#include "tovrin.device.bluetooth.scanner.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.types.h"
#include "tovrin.device.wifi.scanner.h"
#include "tovrin.main.commandcenter.model.h"

#include "quorvel.text.visible.qt.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

constexpr double kBytesPerMiB = 1048576.0;
// The lines' columns are padded with blanks, so they are drawn in the
// system's monospace font: a family list led by a font this system lacks
// would be matched to a proportional one.
constexpr char kListLineStyle[] = "font-family: monospace; font-size: 11px; color: %1;";
constexpr char kFillerColour[] = "#555555";

// RSSI bands of the top lists, lowest dBm of each band.
constexpr int kStrongFromDbm = -49;
constexpr int kGoodFromDbm = -64;
constexpr int kFairFromDbm = -74;

// Firmware rule: the dash that ends the version lies at least this far past the "v".
constexpr size_t kVersionDashOffset = 4;

QString wholeMHz(double hz) { return QString::number(std::lround(hz / 1e6)); }

template <typename Entry, typename LineOf>
std::vector<ScanListLine> topLines(const std::vector<Entry>& entries, LineOf lineOf) {
    std::vector<const Entry*> sorted;
    sorted.reserve(entries.size());
    for (const Entry& entry : entries) sorted.push_back(&entry);
    const size_t shown = std::min(entries.size(), kTopListLines);
    std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(shown), sorted.end(),
                      [](const Entry* a, const Entry* b) { return a->rssi > b->rssi; });
    std::vector<ScanListLine> lines;
    lines.reserve(kTopListLines);
    for (size_t i = 0; i < shown; ++i)
        lines.push_back({lineOf(*sorted[i]), QString::fromLatin1(kListLineStyle).arg(rssiColour(sorted[i]->rssi))});
    while (lines.size() < kTopListLines)
        lines.push_back({QStringLiteral("--"), QString::fromLatin1(kListLineStyle).arg(QLatin1String(kFillerColour))});
    return lines;
}

}  // namespace

QString scannerUnavailableText(const QString& reason) {
    return reason.isEmpty() ? QStringLiteral("Unavailable") : QStringLiteral("Unavailable | ") + reason;
}

QString cpuLoadText(double percent) { return QStringLiteral("CPU: %1%").arg(percent, 0, 'f', 1); }

QString memoryUsedText(uint64_t usedBytes) {
    return QStringLiteral("Mem: %1 MB").arg(static_cast<double>(usedBytes) / kBytesPerMiB, 0, 'f', 0);
}

QString rssiColour(int rssiDbm) {
    if (rssiDbm >= kStrongFromDbm) return QStringLiteral("#4caf50");
    if (rssiDbm >= kGoodFromDbm) return QStringLiteral("#8bc34a");
    if (rssiDbm >= kFairFromDbm) return QStringLiteral("#ffc107");
    return QStringLiteral("#f44336");
}

QString nameColumn(const std::string& utf8Name, const QString& emptyText) {
    // The last place of a cut column says the name goes on.
    const QString name = utf8Name.empty() ? emptyText : visibleTextCut(utf8Name, kNameColumnChars);
    return name.leftJustified(kNameColumnChars, QLatin1Char(' '));
}

// The multi-argument arg() fills every marker in one pass, so markers that
// arrive inside a name are left as they are.
QString wifiListLine(const WiFiNetwork& network) {
    return QStringLiteral("%1  %2 dBm  CH%3  %4")
        .arg(nameColumn(network.ssid, QStringLiteral("(Hidden)")), QString::number(network.rssi),
             QString::number(network.channel), QString::fromStdString(network.band));
}

QString bluetoothListLine(const BluetoothDevice& device) {
    return QStringLiteral("%1  %2 dBm  %3")
        .arg(nameColumn(device.name, QStringLiteral("(Unknown)")), QString::number(device.rssi),
             device.isBLE ? QStringLiteral("BLE") : QStringLiteral("Classic"));
}

std::vector<ScanListLine> wifiTopLines(const std::vector<WiFiNetwork>& networks) {
    return topLines(networks, wifiListLine);
}

std::vector<ScanListLine> bluetoothTopLines(const std::vector<BluetoothDevice>& devices) {
    return topLines(devices, bluetoothListLine);
}

QString tinySASerialText(const std::string& id, const QString& portSerialNumber) {
    static constexpr std::string_view kMarker = "usbmodem";
    const size_t at = id.find(kMarker);
    if (at == std::string::npos) return portSerialNumber.isEmpty() ? QStringLiteral("--") : portSerialNumber;
    std::string after = id.substr(at + kMarker.size());
    // macOS ends a usbmodem name with the interface number, no part of the serial.
    if (after.size() >= 2) after.pop_back();
    return QString::fromStdString(after);
}

QString tinySAFirmwareText(const std::string& firmware) {
    auto shown = [](const std::string& text) { return QString::fromStdString(text).trimmed(); };
    const size_t v = firmware.find('v');
    if (v == std::string::npos) return shown(firmware);
    const size_t d1 = firmware.find('-', v + kVersionDashOffset);
    if (d1 == std::string::npos) return shown(firmware);
    const size_t d2 = firmware.find('-', d1 + 1);
    return shown(firmware.substr(v, (d2 == std::string::npos ? d1 : d2) - v));
}

QString tinySARangeText(double minHz, double maxHz) {
    return QStringLiteral("%1 kHz - %2 GHz").arg(minHz / 1e3, 0, 'f', 0).arg(maxHz / 1e9, 0, 'f', 1);
}

QString tinySASweepText(double startHz, double stopHz, size_t points) {
    return QStringLiteral("%1 - %2 (%3 pts)")
        .arg(compactFrequencyText(startHz), compactFrequencyText(stopHz), QString::number(points));
}

QString emf390SensorsText(bool hasEMF, bool hasEF, bool hasGyro) {
    QStringList present;
    if (hasEMF) present << QStringLiteral("EMF (3-axis)");
    if (hasEF) present << QStringLiteral("EF (3-axis)");
    if (hasGyro) present << QStringLiteral("Gyro");
    return present.join(QStringLiteral(", "));
}

QString rfExplorerOverviewText(const DeviceInfo& info) {
    return QStringLiteral("Active | SA Mode  %1-%2MHz").arg(info.minFreqHz / 1e6, 0, 'f', 0).arg(info.maxFreqHz / 1e6, 0, 'f', 0);
}

QString rtlSdrStatusText(const RTLSDRActivity& activity, const RTLSDRDeviceInfo& info) {
    const QString holder =
        activity.holder.empty() ? QStringLiteral("FM") : QString::fromStdString(activity.holder);
    return QStringLiteral("Active | %1 %2 MHz %3  %4-%5 MHz")
        .arg(holder, QString::number(activity.frequencyHz / 1e6, 'f', 1), QString::fromLatin1(activity.state),
             wholeMHz(info.minFreqHz), wholeMHz(info.maxFreqHz));
}

}  // namespace QELTQuorvel
