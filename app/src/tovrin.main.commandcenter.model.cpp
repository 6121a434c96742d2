// Command-centre rules: selector entries, page index checks, configure
// targets and the RF Explorer and RTL-SDR identity texts.
#include "tovrin.main.commandcenter.model.h"

#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.types.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

// Only a zero-length text counts as not reported; a text of blanks is shown as it came.
QString orPlaceholder(const std::string& reported, const char* placeholder) {
    return reported.empty() ? QString::fromUtf8(placeholder) : QString::fromStdString(reported);
}

// Rounds to the nearest megahertz, halves away from zero: 1097400000 Hz gives "1097".
QString wholeMHz(double hz) { return QString::number(std::lround(hz / 1e6)); }

// Three decimals are always written first, so the point stops the zero stripping before it reaches
// the whole part: 100 becomes "100.000", "100." and then "100", while 2.7 ends as "2.7". A small
// negative value that rounds to zero would leave "-0", which is shown as "0".
QString trimmedNumber(double value) {
    QString text = QString::number(value, 'f', 3);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

}  // namespace

// The order is tied to the page constants in the header: RF Explorer must stay at 3, RTL-SDR at 4
// and WiFi at 5, and the length must equal kDevicePageCount. The list is built on the first call
// and the reference stays good for the rest of the program.
const QStringList& deviceSelectorEntries() {
    static const QStringList entries = {
        QStringLiteral("All Devices (Combined)"), QStringLiteral("TinySA4 Ultra"), QStringLiteral("GQ-EMF-390"),
        QStringLiteral("RF Explorer"),            QStringLiteral("RTL-SDR Tuner"), QStringLiteral("WiFi Scanner"),
        QStringLiteral("Bluetooth Scanner"),
    };
    return entries;
}

bool isShowableDevicePage(int index, int pageCount) { return index >= 0 && index < pageCount; }

ConfigTarget configTargetOf(const QVariant& property) {
    if (!property.isValid()) return ConfigTarget::None;
    const QString text = property.toString();
    if (text == QLatin1String("RFExplorer")) return ConfigTarget::RFExplorer;
    if (text == QLatin1String("EMF390")) return ConfigTarget::EMF390;
    if (text == QLatin1String("TinySA")) return ConfigTarget::TinySA;
    return ConfigTarget::None;
}

// The inverse of configTargetOf, so a spelling changed in one must change in the other. None gives
// an empty text, which configTargetOf reads back as None.
QString configTargetText(ConfigTarget target) {
    switch (target) {
    case ConfigTarget::TinySA: return QStringLiteral("TinySA");
    case ConfigTarget::EMF390: return QStringLiteral("EMF390");
    case ConfigTarget::RFExplorer: return QStringLiteral("RFExplorer");
    case ConfigTarget::None: break;
    }
    return {};
}

QString compactFrequencyText(double hz) {
    // The unit is chosen by size without sign and before rounding, so 999999.9 Hz is still in kHz
    // and reads "1000 kHz".
    const double magnitude = std::fabs(hz);
    if (magnitude >= 1e9) return trimmedNumber(hz / 1e9) + QStringLiteral(" GHz");
    if (magnitude >= 1e6) return trimmedNumber(hz / 1e6) + QStringLiteral(" MHz");
    if (magnitude >= 1e3) return trimmedNumber(hz / 1e3) + QStringLiteral(" kHz");
    return trimmedNumber(hz) + QStringLiteral(" Hz");
}

RfExplorerPageTexts rfExplorerPageTexts(const DeviceInfo* info) {
    RfExplorerPageTexts texts{QStringLiteral("WSUB3G + 6G Combo"), QStringLiteral("01.12B13"),
                              QStringLiteral("----------------"), QStringLiteral("15 MHz - 2.7 GHz")};
    if (!info) return texts;
    texts.model = orPlaceholder(info->model, "WSUB3G + 6G Combo");
    texts.firmware = orPlaceholder(info->firmwareVersion, "01.12B13");
    texts.serial = orPlaceholder(info->serialNumber, "----------------");
    // Limits left at 0 and 0 fail the strict comparison, so the placeholder range stays instead of
    // "0 Hz - 0 Hz". Limits of 15e6 and 2.7e9 give "15 MHz - 2.7 GHz".
    if (info->maxFreqHz > info->minFreqHz && info->minFreqHz >= 0)
        texts.range = compactFrequencyText(info->minFreqHz) + QStringLiteral(" - ") + compactFrequencyText(info->maxFreqHz);
    return texts;
}

// Chipset, range and gains are replaced independently, so a dongle that reports gains but no range
// shows its own gains beside the placeholder range.
RtlSdrPageTexts rtlSdrPageTexts(const RTLSDRDeviceInfo* info) {
    RtlSdrPageTexts texts{QStringLiteral("RTL2832U + Elonics E4000"), QStringLiteral("52 MHz - 2200 MHz"),
                          QStringLiteral("1097-1254 MHz (L-band)"), QStringLiteral("14 levels (-1 to 42 dB)")};
    if (!info) return texts;
    if (!info->tunerName.empty()) texts.chipset = QStringLiteral("RTL2832U + ") + QString::fromStdString(info->tunerName);
    const bool rangeKnown = info->maxFreqHz > info->minFreqHz && info->minFreqHz >= 0;
    // The gap is replaced only along with the range; otherwise a false hasGap could simply mean
    // that nothing was reported, and "None" would be a claim without grounds.
    if (rangeKnown) {
        texts.range = wholeMHz(info->minFreqHz) + QStringLiteral(" MHz - ") + wholeMHz(info->maxFreqHz) +
                      QStringLiteral(" MHz");
        // A tuner whose range is known and that names no gap has none.
        texts.gap = info->hasGap ? wholeMHz(info->gapStartHz) + QLatin1Char('-') + wholeMHz(info->gapEndHz) +
                                       QStringLiteral(" MHz")
                                 : QStringLiteral("None");
    }
    // The check also protects the dereferences below, since minmax_element on an empty list
    // returns end iterators. The gains need not be sorted: 42, -1 and 9 give "3 levels (-1 to 42
    // dB)".
    if (!info->gains.empty()) {
        const auto [low, high] = std::minmax_element(info->gains.begin(), info->gains.end());
        texts.gains = QStringLiteral("%1 levels (%2 to %3 dB)")
                          .arg(info->gains.size())
                          .arg(trimmedNumber(*low), trimmedNumber(*high));
    }
    return texts;
}

}  // namespace QELTQuorvel
