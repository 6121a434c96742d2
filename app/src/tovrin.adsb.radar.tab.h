// The ADS-B Radar tab: builds and wires the tracker, the 1090 MHz receiver,
// the radar and the information panel into one splitter page, applies the
// tab's settings (home position, range, layers, refresh, stale timeout) and
// centres the radar on the machine's position when asked to.
#pragma once

#include "tovrin.adsb.lookup.h"
#include "tovrin.main.feature.tabs.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSplitter>
#include <QUrl>

#include <functional>

namespace QELTQuorvel {

class ADSBInfoPanel;
class ADSBRadarWidget;
class ADSBReceiver;
class ADSBTracker;
class CoreLocationProvider;
class FeatureSettings;
class RTLSDRDevice;

// GUI thread only. Lives as long as its owner (the window), as do the
// tracker, the receiver and the location provider, all the owner's
// children. The page (the splitter holding radar and panel) is parentless
// until the tab container takes it.
class ADSBRadarTab : public QObject {
    Q_OBJECT
public:
    // The panel's zoom buttons step the range by these factors within
    // kPanelMinRangeNm..kPanelMaxRangeNm; the wheel reaches further.
    static constexpr double kZoomInFactor = 0.7;
    static constexpr double kZoomOutFactor = 1.4;
    static constexpr double kPanelMinRangeNm = 10.0;
    static constexpr double kPanelMaxRangeNm = 500.0;
    static constexpr int kMaxRefreshHz = 30;

    using ConsoleLine = std::function<void(const QString&)>;
    struct Options {
        QUrl lookupBaseUrl;  // empty: the configured registry
        int lookupTimeoutMs = ADSBLookupService::kRequestTimeoutMs;
    };

    // device: the opened dongle (may be null: START then fails). owner:
    // parent of the tracker, receiver, provider and this object. console:
    // where the tab's console lines go (the window's appendLog).
    ADSBRadarTab(RTLSDRDevice* device, QObject* owner, ConsoleLine console, Options options);
    ADSBRadarTab(RTLSDRDevice* device, QObject* owner, ConsoleLine console);
    ~ADSBRadarTab() override;

    QSplitter* page() const { return m_splitter; }
    ADSBTracker* tracker() const { return m_tracker; }
    ADSBReceiver* receiver() const { return m_receiver; }
    ADSBRadarWidget* radar() const { return m_radar; }
    ADSBInfoPanel* panel() const { return m_panel; }
    CoreLocationProvider* locationProvider() const { return m_locationProvider; }

    // The tab's applier: pushes `settings` into the radar and the tracker,
    // and with "useGps" asks for the machine's position, which is then
    // stored back into `settings` as "homeLat"/"homeLon".
    void applySettings(FeatureSettings& settings);

    // The panel's range step: rangeNm x factor within 10..500 NM. Pure.
    static double steppedRangeNm(double rangeNm, double factor);

private:
    void onStartTrackingRequested();
    void onLocationResolved(double lat, double lon);
    void centerOnHome(const FeatureSettings& settings);
    // The centre entry, when it holds text, shows the centre in force: the
    // zip that centred the radar, else its latitude and longitude. An empty
    // entry keeps its placeholder. Signals held.
    void showCenterInForce(const QString& zip = {});

    RTLSDRDevice* m_device;
    ConsoleLine m_console;
    ADSBTracker* m_tracker;
    ADSBReceiver* m_receiver;
    ADSBRadarWidget* m_radar;
    ADSBInfoPanel* m_panel;
    QPointer<QSplitter> m_splitter;
    CoreLocationProvider* m_locationProvider = nullptr;
    QPointer<FeatureSettings> m_settings;  // the one the applier ran on last
};

// The tab's page maker for the window's feature pages.
FeaturePageParts makeAdsbRadarPage(const FeaturePageContext& context);

// What the tab shows, for the window summary: tracking, the aircraft count
// and list, the selection, the detail and intel labels, and the radar's
// centre, range and refresh interval. Empty for a page without the tab.
QJsonObject adsbRadarSummary(const QWidget* page);

}  // namespace QELTQuorvel
