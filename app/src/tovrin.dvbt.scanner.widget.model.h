// The Digital TV tab's rules without a widget: its region list and how the
// "defaultRegion" choice picks from it, the progress and result texts, one
// list row's texts and colour, which rows can be watched, and how a scanned
// channel joins the channel list. Pure; any thread; tests call them directly.
#pragma once

#include "tovrin.dvbt.scanner.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace QELTQuorvel {

// The Region list's five rows, in list order: Europe UHF, Europe VHF III,
// Australia UHF, North America, Japan UHF.
std::vector<DVBTRegion> dvbtRegions();

// The Region list row a stored "defaultRegion" choice selects: 0 Europe
// (UHF 8 MHz) -> row 0, 1 Australia (UHF 7 MHz) -> row 2, 2 Americas (6 MHz)
// -> row 3, the regions the choices name. Any other value gives -1: the
// list is left as it is.
int dvbtRegionRowForChoice(int choice);

// Progress while channel `current` of `total` is measured: current x 100 /
// total in integers (0 when total < 1), and "Scanning... 3/49 channels
// 490.0 MHz" (two blanks before the frequency).
int dvbtScanProgressValue(int current, int total);
QString dvbtScanProgressText(int current, int total, double freqHz);

// What a finished (or stopped) scan reports: the progress text "Scan
// complete: %1 channels, %2 with signal" and the summary "%1 channels
// scanned, %2 locked" (channels, locked channels).
QString dvbtScanCompleteText(const std::vector<DVBTChannel>& channels);
QString dvbtScanSummaryText(const std::vector<DVBTChannel>& channels);

// One "Detected Channels" row: the five column texts (channel, "%1 MHz",
// "%1 dB" when locked else "--", "%1 dBm", "YES"/"NO") and the text colour
// of all five cells.
struct DVBTChannelRow {
    QStringList texts;
    QColor colour;
};
inline const QColor kDVBTLockedRowColour{76, 175, 80};
inline const QColor kDVBTUnlockedRowColour{120, 120, 140};
DVBTChannelRow dvbtChannelRow(const DVBTChannel& channel);

// "Channel 23 | 490.000 MHz | -30.0 dBm | SNR 37.0 dB", shown under the
// signal view for the selected row.
QString dvbtSignalInfoText(const DVBTChannel& channel);

// A row can be watched when anything was measured on it (signal above
// -120.0 dBm), locked or not.
bool dvbtChannelWatchable(const DVBTChannel& channel);

// The channel number a row's first column holds: a base-10 int, 0 when the
// text is not one.
int dvbtChannelNumberFromText(const QString& text);

// Adds a scanned channel to the list: it replaces the first entry with the
// same channel number, else it is appended.
void dvbtMergeScannedChannel(std::vector<DVBTChannel>& channels, const DVBTChannel& channel);

// The first entry with channel number `number`, if any.
std::optional<DVBTChannel> dvbtFindChannel(const std::vector<DVBTChannel>& channels, int number);

}  // namespace QELTQuorvel
