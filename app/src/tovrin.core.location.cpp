// Location provider: one fix or one failure per request.
#include "tovrin.core.location.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"

#include <QGeoPositionInfoSource>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

// Answers a position request by driving a backend and turning its callbacks into Qt signals.
// requestLocation() clears the delegate's resolved flag, asks the backend according to its
// authorisation state and starts a timer. The delegate takes the first fix or error, sets the
// flag, stops the timer and hands the signal to postToThread. Fix, error and timeout share that
// flag, so whichever comes first silences the others. Backend and delegate point at each other;
// the provider's constructor makes those links and its destructor breaks them.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {
const std::string kModule = "core-location";
// How long one update of the Qt source may take before it reports a time-out.
constexpr int kSourceUpdateTimeoutMs = 20000;

class QtLocationBackend : public QObject, public LocationBackend {
public:
    // With QELT_NMEA_FILE set, a source that cannot be created leaves m_source null; there is no
    // fallback to the default source. Null then lasts for the backend's lifetime.
    explicit QtLocationBackend(QObject* parent) : QObject(parent) {
        const QByteArray nmea = qgetenv("QELT_NMEA_FILE");
        if (!nmea.isEmpty())
            m_source = QGeoPositionInfoSource::createSource("nmea", {{"nmea.source", QString::fromLocal8Bit(nmea)}}, this);
        else
            m_source = QGeoPositionInfoSource::createDefaultSource(this);
        if (!m_source) return;
        connect(m_source, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo& info) {
            // An invalid position is dropped without an answer, so the request goes on waiting for
            // an error or the provider's timer.
            if (!m_listener || !info.isValid()) return;
            m_listener->didUpdateLocations({{info.coordinate().latitude(), info.coordinate().longitude()}});
        });
        connect(m_source, &QGeoPositionInfoSource::errorOccurred, this, [this](QGeoPositionInfoSource::Error e) {
            if (!m_listener) return;
            m_listener->didFailWithError(e == QGeoPositionInfoSource::UpdateTimeoutError
                                             ? QStringLiteral("Location request timed out")
                                             : QStringLiteral("Position source error %1").arg(static_cast<int>(e)));
        });
    }
    void setListener(LocationBackendListener* listener) override { m_listener = listener; }
    // Without a source, NotDetermined steers requestLocation() into
    // requestWhenInUseAuthorization(), which reports the failure.
    LocationAuthorization authorizationStatus() const override {
        return m_source ? LocationAuthorization::Always : LocationAuthorization::NotDetermined;
    }
    // The zero timer delays the failure until requestLocation() has returned, so the request timer
    // is already running and the failure can stop it.
    void requestWhenInUseAuthorization() override {
        // No position source on this machine: say so instead of waiting.
        QTimer::singleShot(0, this, [this] {
            if (m_listener) m_listener->didFailWithError(QStringLiteral("No position source available"));
        });
    }
    void startUpdatingLocation() override {
        // Asks for a single position. The 20 s limit ends before the provider's default 30 s, so
        // the source's own time-out normally comes first.
        if (m_source) m_source->requestUpdate(kSourceUpdateTimeoutMs);
    }
    void stopUpdatingLocation() override {
        if (m_source) m_source->stopUpdates();
    }

private:
    QGeoPositionInfoSource* m_source = nullptr;
    LocationBackendListener* m_listener = nullptr;
};
}  // namespace

// Both the parent and the returned pointer can delete the backend, so the pointer must let go of
// it before the parent is destroyed. Deleting a QObject removes it from its parent's children,
// which prevents a second deletion.
std::unique_ptr<LocationBackend> createDefaultLocationBackend(QObject* parent) {
    return std::make_unique<QtLocationBackend>(parent);
}

const QString CoreLocationProvider::kPermissionText =
    QStringLiteral("Location permission denied. Enable location access for Qt Positioning (GeoClue) in the "
                   "desktop's privacy settings.");

// The manager is given a raw pointer to the delegate. Members are destroyed in reverse order, so
// the delegate outlives it. The timer is a QObject child of the provider and is not owned here.
struct CoreLocationProvider::Holder {
    QELTLocationDelegate delegate;
    std::unique_ptr<LocationBackend> manager;
    QTimer* timeout = nullptr;
};

// ---- delegate --------------------------------------------------------------

void QELTLocationDelegate::didUpdateLocations(const std::vector<LocationFix>& fixes) {
    if (resolved || fixes.empty() || !owner) return;
    const LocationFix fix = fixes.back();
    // Set before stopUpdatingLocation(), so a callback made during that call is ignored.
    resolved = true;
    char buf[96];
    std::snprintf(buf, sizeof buf, "Location fix obtained: %.6f, %.6f", fix.latitude, fix.longitude);
    QUORVEL_LOG_INFO(buf);
    if (manager) manager->stopUpdatingLocation();
    CoreLocationProvider* target = owner;
    target->delegateHolder->timeout->stop();
    postToThread(target, [target, fix] { emit target->locationResolved(fix.latitude, fix.longitude); });
}

void QELTLocationDelegate::didFailWithError(const QString& description) {
    if (resolved || !owner) return;
    resolved = true;
    const QString reason = description.isEmpty() ? QStringLiteral("Unknown error") : description;
    QUORVEL_LOG_WARN("Location request failed: " + reason.toStdString());
    CoreLocationProvider* target = owner;
    target->delegateHolder->timeout->stop();
    postToThread(target, [target, reason] { emit target->locationFailed(reason); });
}

void QELTLocationDelegate::didChangeAuthorization(LocationAuthorization status) {
    if (!owner) return;
    if (status == LocationAuthorization::Restricted || status == LocationAuthorization::Denied) {
        QUORVEL_LOG_WARN("Location permission denied by user");
        CoreLocationProvider* target = owner;
        postToThread(target, [target] { emit target->locationFailed(CoreLocationProvider::kPermissionText); });
    } else if (status == LocationAuthorization::Always && manager) {
        // The request timer is not restarted here, so time spent waiting for permission counts
        // against the request.
        manager->startUpdatingLocation();
    }
}

// ---- provider --------------------------------------------------------------

CoreLocationProvider::CoreLocationProvider(QObject* parent, std::unique_ptr<LocationBackend> backend,
                                           int requestTimeoutMs)
    : QObject(parent), delegateHolder(std::make_unique<Holder>()) {
    delegateHolder->manager = backend ? std::move(backend) : createDefaultLocationBackend(this);
    delegateHolder->delegate.owner = this;
    delegateHolder->delegate.manager = delegateHolder->manager.get();
    delegateHolder->manager->setListener(&delegateHolder->delegate);
    delegateHolder->timeout = new QTimer(this);
    delegateHolder->timeout->setSingleShot(true);
    delegateHolder->timeout->setInterval(requestTimeoutMs);
    connect(delegateHolder->timeout, &QTimer::timeout, this, &CoreLocationProvider::onRequestTimeout);
}

CoreLocationProvider::~CoreLocationProvider() {
    if (delegateHolder && delegateHolder->manager) {
        delegateHolder->manager->stopUpdatingLocation();
        delegateHolder->manager->setListener(nullptr);
        delegateHolder->delegate.manager = nullptr;
        delegateHolder->delegate.owner = nullptr;
    }
}

void CoreLocationProvider::requestLocation() {
    if (!delegateHolder || !delegateHolder->manager) return;
    QELTLocationDelegate& delegate = delegateHolder->delegate;
    // Must precede the switch: a backend may answer inside startUpdatingLocation(), and that
    // answer would be ignored while the flag of an earlier request was still set.
    delegate.resolved = false;
    switch (delegateHolder->manager->authorizationStatus()) {
    case LocationAuthorization::Restricted:
    case LocationAuthorization::Denied:
        delegate.resolved = true;
        postToThread(this, [this] { emit locationFailed(kPermissionText); });
        return;
    case LocationAuthorization::Always: delegateHolder->manager->startUpdatingLocation(); break;
    case LocationAuthorization::NotDetermined: delegateHolder->manager->requestWhenInUseAuthorization(); break;
    default: break;
    }
    delegateHolder->timeout->start();
}

// The timer can run although the request is answered, because a backend that answers at once does
// so before requestLocation() starts it; the flag catches that case. Otherwise the failure goes
// through the delegate, which sets the flag and logs it like a backend error.
void CoreLocationProvider::onRequestTimeout() {
    // A source that never answers must not leave the caller waiting forever.
    if (delegateHolder->delegate.resolved) return;
    delegateHolder->manager->stopUpdatingLocation();
    delegateHolder->delegate.didFailWithError(QStringLiteral("Location request timed out"));
}

}  // namespace QELTQuorvel
