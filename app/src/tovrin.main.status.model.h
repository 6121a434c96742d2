// Texts of the live readouts of the main window, with no widget: the status
// bar's CPU and memory, the Wi-Fi and Bluetooth top-five lists with their
// RSSI colours, the identity rows of the tinySA and EMF-390 pages, and the
// overview texts of the RF Explorer and the RTL-SDR.
// Plain functions; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace QELTQuorvel {

struct BluetoothDevice;
struct DeviceInfo;
struct RTLSDRActivity;
struct RTLSDRDeviceInfo;
struct WiFiNetwork;

// Overview dots: a device in use, and one absent or lost.
inline constexpr char kOverviewDotOnStyle[] = "color: #4caf50; font-size: 16px; font-weight: bold;";
inline constexpr char kOverviewDotOffStyle[] = "color: #555555; font-size: 16px; font-weight: bold;";

// The "Rogue:" and "Tracker:" values of the scanner pages: watching while
// the scanner works, greyed "Paused" while it cannot scan.
inline constexpr char kMonitorStyle[] = "color: #4caf50; font-weight: bold;";
inline constexpr char kMonitorPausedStyle[] = "color: #555555; font-weight: bold;";

// A scanner's overview row while it cannot scan: "Unavailable", followed by
// " | " and the reason when one is known.
QString scannerUnavailableText(const QString& reason);

// Status bar: "CPU: 12.3%" (one decimal) and "Mem: 1536 MB" (bytes over
// 2^20, rounded to whole MB).
QString cpuLoadText(double percent);
QString memoryUsedText(uint64_t usedBytes);

// Top lists of the Wi-Fi and Bluetooth pages: always kTopListLines lines,
// the strongest entries first (equal RSSI in no set order), then "--"
// fillers. Each line is shown as plain text with its own style sheet, in
// the monospace font its blank-padded columns line up in.
inline constexpr size_t kTopListLines = 5;
inline constexpr int kNameColumnChars = 16;
struct ScanListLine {
    QString text;
    QString styleSheet;
};
std::vector<ScanListLine> wifiTopLines(const std::vector<WiFiNetwork>& networks);
std::vector<ScanListLine> bluetoothTopLines(const std::vector<BluetoothDevice>& devices);
// "#4caf50" from -49 dBm up, "#8bc34a" from -64, "#ffc107" from -74, else "#f44336".
QString rssiColour(int rssiDbm);
// The name column: the UTF-8 name (`emptyText` when empty), padded with
// blanks to kNameColumnChars characters; a longer name is cut to one less
// and ends in "…". The name is shown as all text from outside is
// (visibleText: ESC as "\x1b", U+202E as "\u202e"), so it is always one line
// of plain text in its own order; a cut never splits a character nor an
// escape.
QString nameColumn(const std::string& utf8Name, const QString& emptyText);
// "MyNet             -52 dBm  CH6  2.4GHz" and "Watch             -60 dBm  BLE".
// The name is never read for place markers: "%2" in an SSID stays "%2".
QString wifiListLine(const WiFiNetwork& network);
QString bluetoothListLine(const BluetoothDevice& device);

// tinySA page. Serial: the text after "usbmodem" in the identity id, less
// its last character when it has two or more; without "usbmodem" (Linux
// port names never carry it) the USB serial number of the port the unit
// was brought up on, "--" when that is empty too.
QString tinySASerialText(const std::string& id, const QString& portSerialNumber);
// The version from the instrument's version text: from the first "v" up to
// the second dash after it ("v2.5-17"), or to the first dash at least four
// characters past the "v" when there is no second one ("v2.1"); the whole
// text when there is no "v" or no such dash. Trimmed.
QString tinySAFirmwareText(const std::string& firmware);
// "100 kHz - 5.3 GHz": the minimum in whole kHz, the maximum in GHz with one decimal.
QString tinySARangeText(double minHz, double maxHz);
// "100 kHz - 960 MHz (290 pts)": what the analyser sweeps now (the tinySA
// page's "Sweep Range:" and the RF Explorer page's "Sweep:").
QString tinySASweepText(double startHz, double stopHz, size_t points);

// EMF-390 page: "EMF (3-axis), EF (3-axis), Gyro", present sensors only.
QString emf390SensorsText(bool hasEMF, bool hasEF, bool hasGyro);

// Overview rows of the two devices the bring-up starts:
// "Active | SA Mode  15-2700MHz" and "Active | FM 98.7 MHz idle  22-949 MHz".
// The dongle's row names the feature that holds or uses it ("ADS-B
// Tracking", "ATSC Scan", "AM/FM Radio", ...: RTLSDRDevice::activity), where
// it listens and what it does; "FM" while no feature holds it.
QString rfExplorerOverviewText(const DeviceInfo& info);
QString rtlSdrStatusText(const RTLSDRActivity& activity, const RTLSDRDeviceInfo& info);

}  // namespace QELTQuorvel
