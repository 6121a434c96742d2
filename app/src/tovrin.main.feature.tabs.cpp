// Main window: registration of the feature tabs from their table, their
// gear openers and the SDR group's status line.
#include "tovrin.main.feature.tabs.h"

#include "tovrin.device.emf390.hud.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.feature.rows.h"
#include "tovrin.main.window.h"
#include "tovrin.settings.store.h"

#include <QTabWidget>

#include <cmath>

namespace QELTQuorvel {

namespace {

using G = FeatureTabGroup;

QString demodName(DemodMode mode) {
    switch (mode) {
    case DemodMode::WFM: return QStringLiteral("FM");
    case DemodMode::NFM: return QStringLiteral("NFM");
    case DemodMode::AM: return QStringLiteral("AM");
    case DemodMode::USB: return QStringLiteral("USB");
    case DemodMode::LSB: return QStringLiteral("LSB");
    case DemodMode::Raw: break;
    }
    return QStringLiteral("raw IQ");
}

// MHz to the kHz, without trailing zeros but with one decimal at least:
// "98.7", "1090.0", "1.01".
QString tuningMHz(double hz) {
    QString text = QString::number(std::round(hz / 1e3) / 1e3, 'f', 3);
    while (text.endsWith('0') && !text.endsWith(QLatin1String(".0"))) text.chop(1);
    return text;
}

}  // namespace

const std::vector<FeatureTabSpec>& featureTabTable() {
    static const std::vector<FeatureTabSpec> table = {
        {"EMF390HUD", "EMF-390 HUD", "EMF-390 HUD", G::Emf390Connected, "[EMF-390] Tactical HUD panel activated",
         emf390HudSettingSpecs},
        {"SdrTuner", "SDR Tuner", "SDR Tuner", G::RtlSdrOpened, nullptr, sdrTunerSettingSpecs},
        {"AmFmRadio", "AM/FM Radio", "AM/FM Radio", G::RtlSdrOpened, nullptr, amFmRadioSettingSpecs},
        {"DvbtScanner", "DVB-T Scanner", "Digital TV", G::RtlSdrOpened, "[DVB-T] Digital TV scanner tab activated",
         dvbtScannerSettingSpecs},
        {"AdsbRadar", "ADS-B Radar", "ADS-B Radar", G::RtlSdrOpened, "[ADS-B] Aircraft radar tab activated",
         adsbRadarSettingSpecs},
        {"AtscScanner", "ATSC (US/Canada)", "ATSC (US)", G::RtlSdrOpened, "[ATSC] US/Canada digital TV tab activated",
         atscScannerSettingSpecs},
        {"Dvbt2Scanner", "DVB-T2 (EU)", "DVB-T2 (EU)", G::RtlSdrOpened, "[DVB-T2] European digital TV tab activated",
         dvbt2ScannerSettingSpecs},
        {"RfVision", "RF Vision Imager", "RF Vision", G::RtlSdrOpened, "[RF VISION] Spectral imager tab activated",
         rfVisionSettingSpecs},
        {"WordGen", "WordGen", "WordGen", G::Instruments, "[WORDGEN] EMF word generator tab activated",
         wordGenSettingSpecs},
        {"Geophone", "Geophone", "Geophone", G::Instruments, "[GEOPHONE] Vibration monitor tab activated",
         geophoneSettingSpecs},
        {"SkeletonCamera", "Skeleton Camera", "Skeleton Camera", G::Instruments,
         "[Skeleton] Skeleton detection camera tab activated", skeletonCameraSettingSpecs},
        {"QdmCamera", "QDM Camera", "QDM Camera", G::Instruments, "[QDM] 3D mapping camera tab activated",
         qdmCameraSettingSpecs},
        {"FieldPod", "Field Pod", "Field Pod", G::Instruments, "[FIELD POD] Proximity field detector tab activated",
         fieldPodSettingSpecs},
        {"EvpRecorder", "EVP Recorder", "EVP Recorder", G::Instruments, "[EVP] Session recorder tab activated",
         evpRecorderSettingSpecs},
        {"TeslaField", "Tesla Field", "Tesla Field", G::Instruments, "[TESLA] Static field mapper tab activated",
         teslaFieldSettingSpecs},
        {"ColdSpot", "Cold Spot", "Cold Spot", G::Instruments, "[COLD SPOT] Temperature correlation tab activated",
         coldSpotSettingSpecs},
        {"LaserGrid", "Laser Grid", "Laser Grid", G::Instruments, "[LASER GRID] Grid break detection tab activated",
         laserGridSettingSpecs},
        {"Timeline", "Anomaly Timeline", "Timeline", G::Instruments,
         "[TIMELINE] Multi-sensor anomaly timeline activated", timelineSettingSpecs},
    };
    return table;
}

const FeatureTabSpec* findFeatureTab(const QString& featureId) {
    for (const FeatureTabSpec& tab : featureTabTable())
        if (featureId == QLatin1String(tab.featureId)) return &tab;
    return nullptr;
}

const FeaturePageMaker* FeaturePageFactory::find(const QString& featureId) const {
    const auto it = makers.find(featureId);
    return it != makers.end() && it->second ? &it->second : nullptr;
}

std::function<void()> makeFeatureTabOpener(QWidget* window, FeatureSettings* settings, QList<SettingSpec> rows,
                                           AutoFeatureConfigDialog::Applier applier, bool raise) {
    return [window, settings, rows = std::move(rows), applier = std::move(applier), raise] {
        auto* dialog = new AutoFeatureConfigDialog(settings, QList<SettingSpec>(rows), applier, window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        if (!raise) return;
        dialog->raise();
        dialog->activateWindow();
    };
}

QString sdrGroupStatusLine(bool streaming, DemodMode mode, double centerHz, const QString& tunerName,
                           double minFreqHz, double maxFreqHz) {
    const QString tuning = QStringLiteral("%1 at %2 MHz").arg(demodName(mode), tuningMHz(centerHz));
    return QStringLiteral("[SDR] ACTIVE | %1 | %2 %3-%4 MHz")
        .arg(streaming ? QStringLiteral("Streaming ") + tuning : QStringLiteral("Idle, tuned to ") + tuning,
             tunerName)
        .arg(minFreqHz / 1e6, 0, 'f', 0)
        .arg(maxFreqHz / 1e6, 0, 'f', 0);
}

FeatureSettings** TovrinMainWindow::featureSettingsMember(const QString& featureId) {
    const std::pair<const char*, FeatureSettings**> members[] = {
        {"EMF390HUD", &m_emf390HudSettings},        {"SdrTuner", &m_sdrTunerSettings},
        {"AmFmRadio", &m_amFmRadioSettings},        {"DvbtScanner", &m_dvbtScannerSettings},
        {"AdsbRadar", &m_adsbRadarSettings},        {"AtscScanner", &m_atscScannerSettings},
        {"Dvbt2Scanner", &m_dvbt2ScannerSettings},  {"RfVision", &m_rfVisionSettings},
        {"WordGen", &m_wordgenSettings},            {"Geophone", &m_geophoneSettings},
        {"SkeletonCamera", &m_skeletonCameraSettings}, {"QdmCamera", &m_qdmCameraSettings},
        {"FieldPod", &m_fieldPodSettings},          {"EvpRecorder", &m_evpRecorderSettings},
        {"TeslaField", &m_teslaFieldSettings},      {"ColdSpot", &m_coldSpotSettings},
        {"LaserGrid", &m_laserGridSettings},        {"Timeline", &m_timelineSettings},
    };
    for (const auto& [id, member] : members)
        if (featureId == QLatin1String(id)) return member;
    return nullptr;
}

FeatureSettings* TovrinMainWindow::featureSettings(const QString& featureId) const {
    FeatureSettings** member = const_cast<TovrinMainWindow*>(this)->featureSettingsMember(featureId);
    return member ? *member : nullptr;
}

QWidget* TovrinMainWindow::featurePage(const QString& featureId) const {
    for (const auto& [id, page] : m_featurePages)
        if (id == featureId) return page;
    return nullptr;
}

QStringList TovrinMainWindow::registeredFeatureTabs() const {
    QStringList ids;
    for (const auto& entry : m_featurePages) ids << entry.first;
    return ids;
}

void TovrinMainWindow::registerFeatureTabs(FeatureTabGroup group) {
    const FeaturePageFactory landed = m_environment.featurePages ? FeaturePageFactory{} : landedFeaturePages();
    const FeaturePageFactory& factory = m_environment.featurePages ? *m_environment.featurePages : landed;
    const FeaturePageContext context{this, m_emf390Device, m_rtlSdrDevice};

    for (const FeatureTabSpec& tab : featureTabTable()) {
        if (tab.group != group) continue;
        const FeaturePageMaker* make = factory.find(QLatin1String(tab.featureId));
        if (!make) continue;  // its page is not part of this build
        FeaturePageParts parts = (*make)(context);
        if (!parts.page) continue;

        const QString title = QString::fromUtf8(tab.settingsTitle);
        auto* settings = new FeatureSettings(QLatin1String(tab.featureId), title, this);
        if (FeatureSettings** member = featureSettingsMember(QLatin1String(tab.featureId))) *member = settings;
        const QList<SettingSpec> rows = tab.rows();
        for (const SettingSpec& row : rows)
            if (row.type != SettingSpec::Section) settings->registerDefault(row.key, row.defaultValue);
        // With the defaults registered, this run brings the page to its
        // stored configuration (or the declared defaults).
        if (parts.applier) parts.applier(*settings);
        if (parts.afterFirstApply) parts.afterFirstApply();

        QWidget* container = FeatureConfigDialog::makeFeatureTabContainer(
            parts.page, title, makeFeatureTabOpener(this, settings, rows, parts.applier, tab.raisesDialog()));
        m_tabWidget->addTab(container, QString::fromUtf8(tab.tabText));
        m_featurePages.emplace_back(QLatin1String(tab.featureId), parts.page);
        if (tab.consoleLine) appendLog(QString::fromUtf8(tab.consoleLine));
        if (parts.afterAdded) parts.afterAdded();
    }

    // The SDR group ends with the dongle's status, whichever of its pages
    // this build has.
    if (group == FeatureTabGroup::RtlSdrOpened && m_rtlSdrDevice) {
        const RTLSDRDeviceInfo info = m_rtlSdrDevice->deviceInfo();
        appendLog(sdrGroupStatusLine(m_rtlSdrDevice->isStreaming(), m_rtlSdrDevice->demodMode(),
                                     m_rtlSdrDevice->centerFrequencyHz(), QString::fromStdString(info.tunerName),
                                     info.minFreqHz, info.maxFreqHz));
    }
    // The meter's reading fan-out goes in after the instruments group, once
    // every instrument page that registered exists (featurePage()).
    if (group == FeatureTabGroup::Instruments) installReadingFanOut();
}

}  // namespace QELTQuorvel
