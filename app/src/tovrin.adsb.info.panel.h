// The right-hand side of the ADS-B Radar tab: the tracking button, zoom
// buttons, the map-centre entry, the selected aircraft's details and
// registry record, and a clickable list of every tracked aircraft.
#pragma once

#include "tovrin.adsb.lookup.h"

#include <QWidget>

#include <array>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace QELTQuorvel {

class ADSBTracker;
class ShownTimer;

// GUI thread only. Talks to the receiver, the radar and the window only
// through its signals; reads the tracker (a copy under its lock per call).
class ADSBInfoPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 1000;

    // tracker: not owned, must outlive the panel. lookupBaseUrl and
    // lookupTimeoutMs go to the panel's own ADSBLookupService (empty URL:
    // the configured one).
    explicit ADSBInfoPanel(ADSBTracker* tracker, QWidget* parent = nullptr, QUrl lookupBaseUrl = {},
                           int lookupTimeoutMs = ADSBLookupService::kRequestTimeoutMs);
    ~ADSBInfoPanel() override;

    // Selects an aircraft (0 clears): the six registry labels go back to
    // "--", the registry is asked for the aircraft and, when it has a
    // callsign, for its route; then the details are redrawn.
    void setSelectedAircraft(uint32_t icao);
    uint32_t selectedIcao() const { return m_selectedIcao; }

    // What the tracking button shows: "STOP TRACKING" while active. The tab
    // calls it once the receiver really started or stopped.
    void setTrackingActive(bool active);
    bool isTrackingActive() const { return m_trackingActive; }
    // The line under the tracking button that says why tracking ended by
    // itself ("SDR stream ended - ..."); empty hides it.
    void setTrackingNote(const QString& note);
    QLabel* trackingNoteLabel() const { return m_trackingNote; }

    // The "Go" button's handler: emits zipCodeEntered or centerRequested
    // for a usable entry (see parseCenterEntry), nothing otherwise.
    void onCenterButtonClicked();

    ADSBLookupService* lookupService() const { return m_lookupService; }
    QPushButton* trackingButton() const { return m_trackingButton; }
    QLineEdit* centerEdit() const { return m_centerEdit; }
    QPushButton* goButton() const { return m_goButton; }
    QPushButton* zoomInButton() const { return m_zoomInButton; }
    QPushButton* zoomOutButton() const { return m_zoomOutButton; }
    const std::array<QLabel*, 10>& detailLabels() const { return m_detailLabels; }
    // Reg, Type, Operator, Country, Class, Route.
    const std::array<QLabel*, 6>& intelLabels() const { return m_intelLabels; }
    QLabel* aircraftCountLabel() const { return m_aircraftCountLabel; }
    // The list's entry buttons, in list order.
    QList<QPushButton*> aircraftListButtons() const;

signals:
    void centerRequested(double lat, double lon);
    void zoomInRequested();
    void zoomOutRequested();
    void zipCodeEntered(const QString& zipcode);
    void startTrackingRequested();
    void stopTrackingRequested();
    void aircraftSelected(uint32_t icao);

public slots:
    void refreshDisplay();

private:
    void setupUI();
    void onTrackingButtonClicked();
    void onAircraftDataReady(uint32_t icao, const AircraftIntel& intel);
    void onLookupFailed(uint32_t icao);
    void onRouteDataReady(const QString& callsign, const QString& origin, const QString& destination);
    void resetIntelLabels();
    void rebuildAircraftList();

    ADSBTracker* m_tracker;
    ADSBLookupService* m_lookupService;
    uint32_t m_selectedIcao = 0;
    bool m_trackingActive = false;

    QPushButton* m_trackingButton = nullptr;
    QLabel* m_trackingNote = nullptr;
    QPushButton* m_zoomInButton = nullptr;
    QPushButton* m_zoomOutButton = nullptr;
    QLineEdit* m_centerEdit = nullptr;
    QPushButton* m_goButton = nullptr;
    std::array<QLabel*, 10> m_detailLabels{};
    std::array<QLabel*, 6> m_intelLabels{};
    QLabel* m_aircraftCountLabel = nullptr;
    QScrollArea* m_listScroll = nullptr;
    QWidget* m_listWidget = nullptr;
    QVBoxLayout* m_aircraftListLayout = nullptr;
    ShownTimer* m_refreshTimer = nullptr;  // while shown
};

}  // namespace QELTQuorvel
