// The main window's EMF-390 readings and companion temperatures: the reading
// fan-out to the window and the instruments, the page and overview labels,
// the statistics, the elevated-reading lines and spike, and the temperature
// fan-out.
#include "tovrin.main.window.h"
#include "quorvel.fixed.font.qt.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.main.fanout.h"
#include "tovrin.main.ipc.h"
#include "tovrin.paranormal.coldspot.h"
#include "tovrin.paranormal.fieldpod.h"
#include "tovrin.paranormal.tesla.field.h"
#include "tovrin.paranormal.wordgen.h"

#include <QLabel>
#include <QPointer>

namespace QELTQuorvel {

namespace {

void setText(QLabel* label, const QString& text) {
    if (label) label->setText(text);
}

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// A value the meter did not give in that reading reads "--".
QString fixed(const std::optional<double>& value, int decimals) {
    return value ? fixed(*value, decimals) : QStringLiteral("--");
}

// The registered instrument page of `featureId`, or null when that tab is
// not registered.
template <typename Page>
Page* registeredPage(const TovrinMainWindow& window, const char* featureId) {
    return qobject_cast<Page*>(window.featurePage(QLatin1String(featureId)));
}

}  // namespace

void TovrinMainWindow::installReadingFanOut() {
    if (!m_emf390Device) return;  // no meter at start-up: no readings ever
    EmfReadingTargets targets;
    // The queued call carries its own copy of the reading; one still queued
    // when the window goes is discarded with it, and the display may be gone.
    targets.postToWindow = [window = this, hud = QPointer<EMF390HUDWidget>(qobject_cast<EMF390HUDWidget*>(
                                               featurePage(QStringLiteral("EMF390HUD"))))](const EMF390Reading& r) {
        postToThread(window, [window, hud, r] {
            window->showEMF390Reading(r.emf, r.ef);
            window->showEMF390Axes(r);
            if (hud) hud->updateReading(r);
        });
    };
    // The instruments take the reading on the meter's thread; each locks its
    // own state. The destructor stops the meter before any page goes.
    if (auto* pod = registeredPage<FieldPodWidget>(*this, "FieldPod"))
        targets.fieldPod = [pod](double emf, double ef) { pod->onEMFReading(emf, ef); };
    if (auto* words = registeredPage<WordGenWidget>(*this, "WordGen"))
        targets.wordGen = [words](double emf, double ef) { words->onEMFReading(emf, ef); };
    if (auto* tesla = registeredPage<TeslaFieldWidget>(*this, "TeslaField"))
        targets.teslaField = [tesla](double ef, double emf) { tesla->onEFReading(ef, emf); };
    if (auto* cold = registeredPage<ColdSpotWidget>(*this, "ColdSpot"))
        targets.coldSpot = [cold](double emf) { cold->onEMFReading(emf); };
    // The driver keeps one callback: this replaces the heads-up display's.
    m_emf390Device->setReadingCallback(makeReadingFanOut(std::move(targets)));
}

void TovrinMainWindow::installTemperatureFanOut() {
    TemperatureTargets targets;
    if (auto* pod = registeredPage<FieldPodWidget>(*this, "FieldPod"))
        targets.fieldPod = [pod](double celsius) { pod->onTemperature(celsius); };
    if (auto* cold = registeredPage<ColdSpotWidget>(*this, "ColdSpot"))
        targets.coldSpot = [cold](double celsius) { cold->onTemperature(celsius); };
    m_temperatureCallback = makeTemperatureFanOut(std::move(targets));
}

void TovrinMainWindow::onEMF390Reading(double emf_mg, double ef_vm) { showEMF390Reading(emf_mg, ef_vm); }

void TovrinMainWindow::showEMF390Reading(double emf_mg, std::optional<double> ef_vm) {
    const QString colour = QLatin1String(emfSeverityColour(emf_mg));
    const QString emfText = fixed(emf_mg, 2);
    const QString efText = fixed(ef_vm, 2);
    if (m_emfValueLabel) {
        m_emfValueLabel->setText(QStringLiteral("%1 mG").arg(emfText));
        m_emfValueLabel->setStyleSheet(
            QStringLiteral(QUORVEL_FIXED_FONT_CSS "font-size: 18px; font-weight: bold; color: ") +
            colour + QLatin1Char(';'));
    }
    setText(m_efValueLabel, QStringLiteral("%1 V/m").arg(efText));
    setText(m_emf390OverviewStatus,
            QStringLiteral("<span style='color:%1;'>%2 mG</span> | %3 V/m").arg(colour, emfText, efText));

    m_emfStats.add(emf_mg);
    setText(m_emfPeakLabel, QStringLiteral("Peak: %1 mG").arg(fixed(m_emfStats.peakMg, 2)));
    setText(m_emfMinLabel, QStringLiteral("Min: %1 mG").arg(fixed(m_emfStats.minMg, 2)));
    setText(m_emfAvgLabel, QStringLiteral("Avg: %1 mG").arg(fixed(m_emfStats.averageMg(), 2)));

    if (emf_mg > kElevatedEmfMg) {
        appendLog(QStringLiteral("[EMF-390] Elevated EMF: %1 mG -- potential anomaly").arg(emfText));
        QUORVEL_LOG(LogLevel::INFO, "emf390", "Elevated EMF reading: " + std::to_string(emf_mg) + " mG");
        // Sends nothing without a connected companion; a failed send is the
        // bridge's to report.
        if (m_peerLink) m_peerLink->sendIfConnected(kIpcSpectrumAlertType, emfSpikePayload(emf_mg, ef_vm, ipcNowUs()));
    }
}

void TovrinMainWindow::showEMF390Axes(const EMF390Reading& r) {
    // A reading queued before the port was lost leaves the axes as they were.
    if (!m_emf390Device || !m_emf390Device->isConnected()) return;
    setText(m_emfXLabel, QStringLiteral("X: %1").arg(fixed(r.emfX, 2)));
    setText(m_emfYLabel, QStringLiteral("Y: %1").arg(fixed(r.emfY, 2)));
    setText(m_emfZLabel, QStringLiteral("Z: %1").arg(fixed(r.emfZ, 2)));
    setText(m_efXLabel, QStringLiteral("X: %1").arg(fixed(r.efX, 2)));
    setText(m_efYLabel, QStringLiteral("Y: %1").arg(fixed(r.efY, 2)));
    setText(m_efZLabel, QStringLiteral("Z: %1").arg(fixed(r.efZ, 2)));
    setText(m_gyroXLabel, QStringLiteral("X: %1").arg(fixed(r.gyroX, 1)));
    setText(m_gyroYLabel, QStringLiteral("Y: %1").arg(fixed(r.gyroY, 1)));
    setText(m_gyroZLabel, QStringLiteral("Z: %1").arg(fixed(r.gyroZ, 1)));
}

}  // namespace QELTQuorvel
