// Rules of the main window's command-centre dock that need no widget: the
// view selector's entries, which selector index may change the shown page,
// which settings dialog an overview label names, and the identity texts of
// the RF Explorer and RTL-SDR pages, taken from what the drivers report.
// Plain functions; any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace QELTQuorvel {

struct DeviceInfo;
struct RTLSDRDeviceInfo;

// The selector's entries; entry i shows page i of the stack.
const QStringList& deviceSelectorEntries();
inline constexpr int kDevicePageCount = 7;
// Pages kept by index: the overview first, the scanners last.
inline constexpr int kOverviewPage = 0;
inline constexpr int kRfExplorerPage = 3;
inline constexpr int kRtlSdrPage = 4;
inline constexpr int kWiFiPage = 5;

// Whether a selector index names a page: a cleared selector reports -1, and
// an index at or past the page count names none.
bool isShowableDevicePage(int index, int pageCount);

// The dynamic property an overview label carries to name its dialog.
inline constexpr char kConfigTargetProperty[] = "deviceConfigTarget";
enum class ConfigTarget { None, TinySA, EMF390, RFExplorer };
// Exact, case-sensitive: "TinySA", "EMF390" or "RFExplorer"; anything else
// (no property, another text) is None.
ConfigTarget configTargetOf(const QVariant& property);
QString configTargetText(ConfigTarget target);

// "15 MHz", "2.7 GHz", "240 kHz": the largest unit that keeps the number at
// 1 or more, up to three decimals with trailing zeros dropped.
QString compactFrequencyText(double hz);

// The identity rows of the RF Explorer page. Null `info` (no analyser), or
// an empty field, keeps the placeholder text the page is built with.
struct RfExplorerPageTexts {
    QString model, firmware, serial, range;
};
RfExplorerPageTexts rfExplorerPageTexts(const DeviceInfo* info);

// The identity rows of the RTL-SDR page, the same way: null `info` (no
// dongle) or a field the dongle did not report keeps the placeholder.
struct RtlSdrPageTexts {
    QString chipset, range, gap, gains;
};
RtlSdrPageTexts rtlSdrPageTexts(const RTLSDRDeviceInfo* info);

}  // namespace QELTQuorvel
