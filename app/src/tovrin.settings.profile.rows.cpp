// The settings rows of every group the program stores, gathered from the
// feature tab table, the displays and the device dialogs. Kept apart from
// the value checks, which need none of those.
#include "tovrin.settings.profile.check.h"

#include "tovrin.device.types.h"
#include "tovrin.feature.rows.h"
#include "tovrin.graphics.waterfall.settings.h"
#include "tovrin.main.device.config.model.h"
#include "tovrin.main.feature.tabs.h"

namespace QELTQuorvel {

namespace {

// The rows with their "port" choice turned into a text row.
QList<SettingSpec> withFreeTextPort(QList<SettingSpec> rows) {
    for (SettingSpec& row : rows) {
        if (row.key != QLatin1String("port")) continue;
        row.type = SettingSpec::String;
        row.choiceLabels.clear();
        row.choiceValues.clear();
    }
    return rows;
}

}  // namespace

std::map<QString, QList<SettingSpec>> storedSettingRows() {
    std::map<QString, QList<SettingSpec>> rows;
    for (const FeatureTabSpec& tab : featureTabTable()) rows[QString::fromUtf8(tab.featureId)] = tab.rows();
    rows[QStringLiteral("AudioMonitor")] = audioMonitorSettingSpecs();
    rows[QStringLiteral("Waterfall")] = waterfallSettingSpecs();
    const TinySAHardware widest = tinySAHardware(DeviceInfo{}, true);
    rows[QStringLiteral("TinySA")] = tinySAConfigSpecs(widest, TinySAInForce{tinySAProbeFallback(widest)});
    rows[QStringLiteral("EMF390Device")] = withFreeTextPort(emf390ConfigSpecs(PortChoices{}));
    rows[QStringLiteral("RFExplorerDevice")] = withFreeTextPort(rfExplorerConfigSpecs(PortChoices{}));
    return rows;
}

}  // namespace QELTQuorvel
