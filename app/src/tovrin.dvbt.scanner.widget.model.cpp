// The Digital TV tab's rules: regions, progress and result texts, rows.
#include "tovrin.dvbt.scanner.widget.model.h"

#include <algorithm>
#include <iterator>

namespace QELTQuorvel {

namespace {

// The choices of "defaultRegion" by stored value, each the Region list row
// of the plan its label names.
struct RegionChoice {
    int choice;
    // Index into the list dvbtRegions() returns, so reordering or inserting regions there means
    // changing these rows too.
    int row;
};
constexpr RegionChoice kRegionChoices[] = {
    {0, 0},  // "Europe (UHF 8 MHz)": Europe UHF (8 MHz)
    {1, 2},  // "Australia (UHF 7 MHz)": Australia UHF (7 MHz)
    {2, 3},  // "Americas (VHF 6 MHz)": North America (6 MHz)
};

// Both result texts count through here, so the "with signal" and "locked" figures agree for the
// same list.
int lockedCount(const std::vector<DVBTChannel>& channels) {
    return static_cast<int>(
        std::count_if(channels.begin(), channels.end(), [](const DVBTChannel& c) { return c.locked; }));
}

QString mhz(double hz, int decimals) { return QString::number(hz / 1e6, 'f', decimals); }

}  // namespace

// Each row's frequency span must match its channel span: last minus first frequency equals the
// channel width times last minus first channel number. For Europe UHF, 858 - 474 = 384 MHz, which
// is 8 MHz x (69 - 21). kRegionChoices refers to these rows by position.
std::vector<DVBTRegion> dvbtRegions() {
    return {
        {"Europe UHF (8 MHz)", "EU", 8, 474000000.0, 858000000.0, 21, 69},
        {"Europe VHF III (7 MHz)", "EU", 7, 177500000.0, 226500000.0, 5, 12},
        {"Australia UHF (7 MHz)", "AU", 7, 529500000.0, 816500000.0, 28, 69},
        {"North America (6 MHz)", "US", 6, 473000000.0, 695000000.0, 14, 51},
        {"Japan UHF (6 MHz)", "JP", 6, 473142857.0, 767142857.0, 13, 62},
    };
}

int dvbtRegionRowForChoice(int choice) {
    for (const RegionChoice& entry : kRegionChoices)
        if (entry.choice == choice) return entry.row;
    return -1;
}

// The total < 1 test prevents a division by zero. The division rounds down, so 3 of 49 gives 300 /
// 49 = 6, 48 of 49 gives 97, and 100 appears only once current reaches total.
int dvbtScanProgressValue(int current, int total) { return total < 1 ? 0 : current * 100 / total; }

QString dvbtScanProgressText(int current, int total, double freqHz) {
    return QStringLiteral("Scanning... %1/%2 channels  %3 MHz").arg(current).arg(total).arg(mhz(freqHz, 1));
}

QString dvbtScanCompleteText(const std::vector<DVBTChannel>& channels) {
    return QStringLiteral("Scan complete: %1 channels, %2 with signal").arg(channels.size()).arg(lockedCount(channels));
}

QString dvbtScanSummaryText(const std::vector<DVBTChannel>& channels) {
    return QStringLiteral("%1 channels scanned, %2 locked").arg(channels.size()).arg(lockedCount(channels));
}

DVBTChannelRow dvbtChannelRow(const DVBTChannel& channel) {
    DVBTChannelRow row;
    // The channel number must stay first and plain, because dvbtChannelNumberFromText() reads it
    // back from that column.
    row.texts = {QString::number(channel.channel),
                 QStringLiteral("%1 MHz").arg(mhz(channel.frequencyHz, 1)),
                 channel.locked ? QStringLiteral("%1 dB").arg(channel.snrDb, 0, 'f', 1) : QStringLiteral("--"),
                 QStringLiteral("%1 dBm").arg(channel.signalDbm, 0, 'f', 1),
                 channel.locked ? QStringLiteral("YES") : QStringLiteral("NO")};
    row.colour = channel.locked ? kDVBTLockedRowColour : kDVBTUnlockedRowColour;
    return row;
}

QString dvbtSignalInfoText(const DVBTChannel& channel) {
    // Three decimals here against one in the list row: 473142857 Hz reads 473.143 MHz here and
    // 473.1 MHz there.
    return QStringLiteral("Channel %1 | %2 MHz | %3 dBm | SNR %4 dB")
        .arg(channel.channel)
        .arg(mhz(channel.frequencyHz, 3))
        .arg(channel.signalDbm, 0, 'f', 1)
        .arg(channel.snrDb, 0, 'f', 1);
}

// The comparison is strict, so a channel at exactly -120.0 dBm cannot be watched.
bool dvbtChannelWatchable(const DVBTChannel& channel) { return channel.signalDbm > -120.0; }

int dvbtChannelNumberFromText(const QString& text) {
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    // Empty text or text such as "12a" gives 0, the number DVBTSignalView takes as no channel
    // selected.
    return ok ? number : 0;
}

void dvbtMergeScannedChannel(std::vector<DVBTChannel>& channels, const DVBTChannel& channel) {
    const auto same = std::find_if(channels.begin(), channels.end(),
                                   [&](const DVBTChannel& c) { return c.channel == channel.channel; });
    // Overwriting in place keeps the entry's position, so scanning a channel again neither
    // reorders nor lengthens the list.
    if (same != channels.end()) *same = channel;
    else channels.push_back(channel);
}

std::optional<DVBTChannel> dvbtFindChannel(const std::vector<DVBTChannel>& channels, int number) {
    const auto found =
        std::find_if(channels.begin(), channels.end(), [number](const DVBTChannel& c) { return c.channel == number; });
    if (found == channels.end()) return std::nullopt;
    // Returns a copy, which stays valid when the list is later changed or cleared.
    return *found;
}

}  // namespace QELTQuorvel
