// ADS-B Radar tab: assembly, wiring, applier and location handlers.
#include "tovrin.adsb.radar.tab.h"

#include "tovrin.adsb.info.panel.h"
#include "tovrin.adsb.info.panel.model.h"
#include "tovrin.adsb.radar.widget.h"
#include "tovrin.adsb.receiver.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.core.location.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.main.window.h"
#include "tovrin.settings.store.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>

#include <algorithm>

namespace QELTQuorvel {

// Joins the ADS-B receiver, tracker, radar and side panel into one page and keeps them in step
// with the feature's settings. Decoded messages run from receiver to tracker, and both widgets are
// built on that tracker. Panel requests go to the radar or receiver as signals, except a start,
// which the tab handles itself because its outcome must be shown. Settings arrive through
// applySettings, which picks the centre; a GPS fix comes back later and is written into the same
// settings object. The page factory and the JSON summary at the end serve the window around it.
ADSBRadarTab::ADSBRadarTab(RTLSDRDevice* device, QObject* owner, ConsoleLine console)
    : ADSBRadarTab(device, owner, std::move(console), Options{}) {}

ADSBRadarTab::ADSBRadarTab(RTLSDRDevice* device, QObject* owner, ConsoleLine console, Options options)
    : QObject(owner),
      m_device(device),
      m_console(std::move(console)),
      m_tracker(new ADSBTracker(owner)),
      m_receiver(new ADSBReceiver(device, owner)) {
    connect(m_receiver, &ADSBReceiver::messageDecoded, m_tracker, &ADSBTracker::processMessage);
    m_radar = new ADSBRadarWidget(m_tracker);
    m_panel = new ADSBInfoPanel(m_tracker, nullptr, options.lookupBaseUrl, options.lookupTimeoutMs);

    // Selection runs both ways, so a choice in the panel reaches the radar and the reverse. If
    // both slots signalled again for an unchanged aircraft, the two would call each other without
    // end.
    connect(m_panel, &ADSBInfoPanel::aircraftSelected, m_radar, &ADSBRadarWidget::selectAircraft);
    connect(m_radar, &ADSBRadarWidget::aircraftSelected, m_panel, &ADSBInfoPanel::setSelectedAircraft);
    // Every centre passes the radar's own check.
    connect(m_panel, &ADSBInfoPanel::centerRequested, m_radar, &ADSBRadarWidget::setCenter);
    connect(m_panel, &ADSBInfoPanel::zipCodeEntered, m_radar, &ADSBRadarWidget::setCenterFromZipCode);
    connect(m_panel, &ADSBInfoPanel::startTrackingRequested, this, &ADSBRadarTab::onStartTrackingRequested);
    connect(m_panel, &ADSBInfoPanel::stopTrackingRequested, m_receiver, &ADSBReceiver::stop);
    // The window's console says the stream's end (with the dongle's
    // activity); the tab leaves tracking and says why under its button.
    connect(m_receiver, &ADSBReceiver::streamEnded, m_panel, [panel = m_panel](const QString& reason) {
        panel->setTrackingActive(false);
        panel->setTrackingNote(QString::fromStdString(sdrStreamEndedText(reason.toStdString())));
    });
    // Captured by value, here and in the two slots below, because the slots run long after this
    // constructor's locals are gone.
    const auto zoom = [radar = m_radar](double factor) { radar->setRangeNm(steppedRangeNm(radar->rangeNm(), factor)); };
    connect(m_panel, &ADSBInfoPanel::zoomInRequested, m_radar, [zoom] { zoom(kZoomInFactor); });
    connect(m_panel, &ADSBInfoPanel::zoomOutRequested, m_radar, [zoom] { zoom(kZoomOutFactor); });
    // Give the dongle back before the window's teardown stops the devices:
    // releasing it later would restart the stream it saved.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, m_receiver, &ADSBReceiver::stop);

    // Created without a parent: the container that takes the page becomes its owner. addWidget
    // makes the radar and panel the splitter's children, so they are destroyed with it.
    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->addWidget(m_radar);
    m_splitter->addWidget(m_panel);
    m_splitter->setSizes({700, 300});
}

ADSBRadarTab::~ADSBRadarTab() {
    // A page no container took is still ours.
    if (m_splitter && !m_splitter->parent()) delete m_splitter.data();
}

// At either limit a further step the same way returns the same range, so repeated zooming cannot
// leave the panel's bounds.
double ADSBRadarTab::steppedRangeNm(double rangeNm, double factor) {
    return std::clamp(rangeNm * factor, kPanelMinRangeNm, kPanelMaxRangeNm);
}

// The panel changes only after the receiver has started; a failed start leaves its button state
// and note as they were and writes one console line.
void ADSBRadarTab::onStartTrackingRequested() {
    if (m_receiver->start()) {
        m_panel->setTrackingNote({});
        m_panel->setTrackingActive(true);
        return;
    }
    // The receiver logged why; the operator sees whether someone else has
    // the dongle.
    const SDRDeviceMode owner = m_device ? m_device->ownerMode() : SDRDeviceMode::Idle;
    if (owner != SDRDeviceMode::Idle && owner != SDRDeviceMode::ADSBTracking)
        m_console(QStringLiteral("[ADS-B] ") + QString::fromStdString(sdrBusyText(*m_device)));
    else
        m_console(QStringLiteral("[ADS-B] [ERROR] ADS-B receiver could not start"));
}

void ADSBRadarTab::centerOnHome(const FeatureSettings& settings) {
    m_radar->setCenter(settings.value(QStringLiteral("homeLat")).toDouble(),
                       settings.value(QStringLiteral("homeLon")).toDouble());
}

// Call this after the centre has been set, since without a zip it shows the coordinates read back
// from the radar, not those asked for. An empty entry stays empty, and the entry's signals are
// blocked so that the new text is not taken for typed input.
void ADSBRadarTab::showCenterInForce(const QString& zip) {
    QLineEdit* entry = m_panel->centerEdit();
    if (entry->text().trimmed().isEmpty()) return;
    const QSignalBlocker quietEntry(entry);
    entry->setText(zip.isEmpty() ? centerEntryText(m_radar->centerLat(), m_radar->centerLon()) : zip);
}

// The centre comes from GPS if enabled, else from a non-blank home zip, else from the home
// coordinates. The address of the settings is kept for a later GPS fix, so the object must outlive
// any pending request.
void ADSBRadarTab::applySettings(FeatureSettings& settings) {
    m_settings = &settings;
    QString centredZip;
    if (settings.value(QStringLiteral("useGps")).toBool()) {
        // Created on first use and then kept: connecting again on each apply would handle and log
        // every fix several times.
        if (!m_locationProvider) {
            m_locationProvider = new CoreLocationProvider(parent());
            connect(m_locationProvider, &CoreLocationProvider::locationResolved, this,
                    &ADSBRadarTab::onLocationResolved);
            connect(m_locationProvider, &CoreLocationProvider::locationFailed, this, [this](const QString& reason) {
                m_console(QStringLiteral("[ADS-B] GPS location failed: %1").arg(reason));
            });
        }
        // Should the provider answer within this call, the handler has already stored the new home
        // coordinates, and the next line centres on those.
        m_locationProvider->requestLocation();
        centerOnHome(settings);  // until the position arrives
    } else if (const QString zip = settings.value(QStringLiteral("homeZip")).toString().trimmed(); !zip.isEmpty()) {
        // The zip is remembered only if the radar accepts it; otherwise a filled entry shows the
        // coordinates still in force.
        if (m_radar->setCenterFromZipCode(zip)) centredZip = zip;
    } else {
        centerOnHome(settings);
    }
    showCenterInForce(centredZip);

    m_radar->setRangeNm(std::clamp(settings.value(QStringLiteral("defaultRangeNm")).toDouble(), kPanelMinRangeNm,
                                   kPanelMaxRangeNm));
    m_radar->setShowCoastlines(settings.value(QStringLiteral("showCoastlines")).toBool());
    m_radar->setShowAirports(settings.value(QStringLiteral("showAirports")).toBool());
    m_radar->setShowRangeRings(settings.value(QStringLiteral("showRangeRings")).toBool());
    m_radar->setShowCompass(settings.value(QStringLiteral("showCompass")).toBool());
    m_radar->setShowSweepBeam(settings.value(QStringLiteral("showSweepBeam")).toBool());
    m_radar->setTrailPoints(settings.value(QStringLiteral("trailPoints")).toInt());
    const int refreshHz = settings.value(QStringLiteral("refreshHz")).toInt();
    // The check comes before the division, so 0 Hz never divides; a rate out of range keeps the
    // present interval. Whole milliseconds result: 3 Hz gives 333.
    if (refreshHz >= 1 && refreshHz <= kMaxRefreshHz) m_radar->setRefreshIntervalMs(1000 / refreshHz);
    m_tracker->setStaleTimeoutSec(settings.value(QStringLiteral("staleSec")).toInt());
}

// The radar's acceptance comes first, so a refused position reaches neither the entry nor the
// settings. An accepted one becomes the stored home, which later applies use until a new fix
// arrives.
void ADSBRadarTab::onLocationResolved(double lat, double lon) {
    if (!m_radar->setCenter(lat, lon)) return;  // refused and logged by the radar
    showCenterInForce();
    m_console(QStringLiteral("[ADS-B] GPS location resolved: %1, %2").arg(lat, 0, 'f', 4).arg(lon, 0, 'f', 4));
    if (!m_settings) return;
    m_settings->setValue(QStringLiteral("homeLat"), lat);
    m_settings->setValue(QStringLiteral("homeLon"), lon);
}

FeaturePageParts makeAdsbRadarPage(const FeaturePageContext& context) {
    TovrinMainWindow* window = context.window;
    auto* tab = new ADSBRadarTab(context.rtlSdr, window, [window](const QString& line) {
        if (window) window->appendLog(line);
    });
    FeaturePageParts parts;
    parts.page = tab->page();
    // The applier holds a bare pointer to the tab, which the window owns, so it must not be called
    // once the window is destroyed.
    parts.applier = [tab](FeatureSettings& settings) { tab->applySettings(settings); };
    return parts;
}

// Finds both widgets by type anywhere below the page and reads their displayed texts, so it needs
// no pointer to the tab. A null page, or one lacking either widget, yields an empty object.
QJsonObject adsbRadarSummary(const QWidget* page) {
    const auto* panel = page ? page->findChild<ADSBInfoPanel*>() : nullptr;
    const auto* radar = page ? page->findChild<ADSBRadarWidget*>() : nullptr;
    if (!panel || !radar) return {};
    const auto texts = [](const auto& labels) {
        QJsonArray out;
        for (const QLabel* label : labels) out.append(label->text());
        return out;
    };
    QJsonArray list;
    for (const QPushButton* entry : panel->aircraftListButtons()) list.append(entry->text());
    return QJsonObject{{"trackingButton", panel->trackingButton()->text()},
                       {"trackingNote", panel->trackingNoteLabel()->text()},
                       {"aircraftCount", panel->aircraftCountLabel()->text()},
                       {"aircraftList", list},
                       {"selectedIcao", qint64(panel->selectedIcao())},
                       {"details", texts(panel->detailLabels())},
                       {"intel", texts(panel->intelLabels())},
                       {"lookupService", panel->lookupService()->baseUrl().toString()},
                       {"center", QJsonArray{radar->centerLat(), radar->centerLon()}},
                       {"rangeNm", radar->rangeNm()},
                       {"refreshMs", radar->refreshIntervalMs()}};
}

}  // namespace QELTQuorvel
