// One-shot position of the machine: requestLocation() is answered by exactly
// one locationResolved or locationFailed per request, always queued to the
// provider's (GUI) thread. On Linux Qt Positioning answers; QELT_NMEA_FILE
// replays an NMEA log instead, and tests script a fake.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTimer;

namespace QELTQuorvel {

// Permission states, numbered as the provider's rules expect.
enum class LocationAuthorization : int { NotDetermined = 0, Restricted = 1, Denied = 2, Always = 3, WhenInUse = 4 };

struct LocationFix {
    double latitude = 0;
    double longitude = 0;
};

class LocationBackendListener {
public:
    virtual ~LocationBackendListener() = default;
    virtual void didUpdateLocations(const std::vector<LocationFix>& fixes) = 0;
    virtual void didFailWithError(const QString& description) = 0;  // empty when it has none
    virtual void didChangeAuthorization(LocationAuthorization status) = 0;
};

// GUI thread only; callbacks arrive on the GUI thread.
class LocationBackend {
public:
    virtual ~LocationBackend() = default;
    virtual void setListener(LocationBackendListener* listener) = 0;
    virtual LocationAuthorization authorizationStatus() const = 0;
    virtual void requestWhenInUseAuthorization() = 0;
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
};

// Qt Positioning: the "nmea" plugin replaying QELT_NMEA_FILE when that is
// set, else the platform's default source. Linux asks no permission, so a
// usable source counts as authorised; none at all fails each request.
std::unique_ptr<LocationBackend> createDefaultLocationBackend(QObject* parent);

class CoreLocationProvider;

class QELTLocationDelegate : public LocationBackendListener {
public:
    void didUpdateLocations(const std::vector<LocationFix>& fixes) override;
    void didFailWithError(const QString& description) override;
    void didChangeAuthorization(LocationAuthorization status) override;

    CoreLocationProvider* owner = nullptr;  // not owned
    LocationBackend* manager = nullptr;     // not owned
    bool resolved = false;
};

class CoreLocationProvider : public QObject {
    Q_OBJECT
public:
    // A request with no answer by then fails with "Location request timed out".
    static constexpr int kRequestTimeoutMs = 30000;
    static const QString kPermissionText;

    explicit CoreLocationProvider(QObject* parent = nullptr, std::unique_ptr<LocationBackend> backend = nullptr,
                                  int requestTimeoutMs = kRequestTimeoutMs);
    ~CoreLocationProvider() override;

    void requestLocation();

signals:
    void locationResolved(double latitude, double longitude);
    void locationFailed(const QString& reason);

private:
    friend class QELTLocationDelegate;
    void onRequestTimeout();

    struct Holder;
    std::unique_ptr<Holder> delegateHolder;
};

}  // namespace QELTQuorvel
