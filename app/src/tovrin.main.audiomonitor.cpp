// The Audio Monitor tab's glue in the main window: the sixth display tab with
// its settings, gear dialog and auto-start, and the input-device choice
// from Preferences.
#include "tovrin.main.window.h"

#include "tovrin.audio.monitor.h"
#include "tovrin.feature.rows.h"
#include "tovrin.main.display.tabs.h"
#include "tovrin.settings.dialog.h"
#include "tovrin.settings.store.h"

#include <QTabWidget>

namespace QELTQuorvel {

void TovrinMainWindow::createAudioMonitorTab() {
    auto* monitor = new AudioMonitorWidget;
    m_audioMonitorSettings = new FeatureSettings(QStringLiteral("AudioMonitor"), QStringLiteral("Audio Monitor"), this);
    const QList<SettingSpec> rows = audioMonitorSettingSpecs();
    for (const SettingSpec& row : rows)
        if (row.type != SettingSpec::Section) m_audioMonitorSettings->registerDefault(row.key, row.defaultValue);
    applyAudioMonitorSettings(monitor, *m_audioMonitorSettings);
    FeatureSettings* settings = m_audioMonitorSettings;
    auto openSettings = [this, rows, monitor, settings] {
        auto* dialog = new AutoFeatureConfigDialog(
            settings, rows, [monitor](FeatureSettings& s) { applyAudioMonitorSettings(monitor, s); }, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    };
    m_tabWidget->addTab(
        FeatureConfigDialog::makeFeatureTabContainer(monitor, QStringLiteral("Audio Monitor"), openSettings),
        QString::fromLatin1(DisplayTabTitle::kAudioMonitor));
    // Decided once, here: a later change of the setting takes effect at the next start of the program.
    if (m_audioMonitorSettings->value(QStringLiteral("autoStart")).toBool()) monitor->startMonitoring();
    m_audioMonitorWidget = monitor;
    appendLog(QStringLiteral("[AUDIO] Audio monitor initialized - system mic active"));
}

void TovrinMainWindow::onAudioInputDeviceChanged(int handle) {
    if (!m_audioMonitorWidget) return;
    m_audioMonitorWidget->setInputDevice(static_cast<uint32_t>(handle));
    appendLog(QStringLiteral("[AUDIO] Input device changed to ID %1").arg(handle));
}

}  // namespace QELTQuorvel
