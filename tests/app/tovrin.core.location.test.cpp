// Location provider: one answer per request, late fixes ignored, time-outs,
// and a real fix replayed from an NMEA file through Qt Positioning.
#include "tovrin.core.location.h"

#include "nmea.track.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace QELTQuorvel;

namespace {

// Records what the provider asks of the location service and never answers by itself. A test plays
// the service by calling the listener, so fixes, errors and permission changes arrive just when
// the test sends them.
class FakeLocationBackend : public LocationBackend {
public:
    // Held through a shared_ptr, so the rig can read the counts without going through the back
    // end, which it hands over to the provider.
    struct Calls {
        int starts = 0, stops = 0, authRequests = 0;
    };
    explicit FakeLocationBackend(std::shared_ptr<Calls> c, LocationAuthorization a) : calls(std::move(c)), auth(a) {}
    void setListener(LocationBackendListener* l) override { listener = l; }
    LocationAuthorization authorizationStatus() const override { return auth; }
    void requestWhenInUseAuthorization() override { ++calls->authRequests; }
    void startUpdatingLocation() override { ++calls->starts; }
    void stopUpdatingLocation() override { ++calls->stops; }
    std::shared_ptr<Calls> calls;
    LocationAuthorization auth;
    // Null until setListener is called. The tests use it unchecked, so the provider must have
    // registered itself before a test sends anything.
    LocationBackendListener* listener = nullptr;
};

struct LocationRig {
    explicit LocationRig(LocationAuthorization auth, int timeoutMs = CoreLocationProvider::kRequestTimeoutMs) {
        calls = std::make_shared<FakeLocationBackend::Calls>();
        auto backend = std::make_unique<FakeLocationBackend>(calls, auth);
        // Taken before the move below, which leaves the local pointer null. The rig does not own
        // the fake, so this pointer must not be used once the provider is gone.
        fake = backend.get();
        provider = std::make_unique<CoreLocationProvider>(nullptr, std::move(backend), timeoutMs);
        resolved = std::make_unique<QSignalSpy>(provider.get(), &CoreLocationProvider::locationResolved);
        failed = std::make_unique<QSignalSpy>(provider.get(), &CoreLocationProvider::locationFailed);
    }
    // Delivers queued signals without waiting for time to pass; the repeated passes pick up events
    // posted by earlier ones. A time-out needs the spy's own wait instead.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    std::shared_ptr<FakeLocationBackend::Calls> calls;
    FakeLocationBackend* fake = nullptr;
    // Declared before the spies, so they are destroyed first and the provider they watch outlives
    // them.
    std::unique_ptr<CoreLocationProvider> provider;
    std::unique_ptr<QSignalSpy> resolved, failed;
};

}  // namespace

TEST(CoreLocationProvider, TwoFixesInOneCallbackGiveOneSignalWithTheLast) {
    LocationRig rig(LocationAuthorization::Always);
    rig.provider->requestLocation();
    EXPECT_EQ(rig.calls->starts, 1);
    // The last entry of the batch has to win: 51.5 and -0.12, not 1.0 and 2.0. That batch already
    // answers the request, so the 9.0 fix in the next callback must add neither a signal nor a
    // second stop.
    rig.fake->listener->didUpdateLocations({{1.0, 2.0}, {51.5, -0.12}});
    rig.fake->listener->didUpdateLocations({{9.0, 9.0}});
    EXPECT_EQ(rig.resolved->count(), 0) << "signals are queued, never emitted from the callback";
    rig.settle();
    ASSERT_EQ(rig.resolved->count(), 1);
    EXPECT_DOUBLE_EQ(rig.resolved->at(0).at(0).toDouble(), 51.5);
    EXPECT_DOUBLE_EQ(rig.resolved->at(0).at(1).toDouble(), -0.12);
    EXPECT_EQ(rig.calls->stops, 1);
}

TEST(CoreLocationProvider, FixAfterErrorIgnoredUntilTheNextRequest) {
    LocationRig rig(LocationAuthorization::Always);
    rig.provider->requestLocation();
    rig.fake->listener->didFailWithError(QString());
    // The error has ended the request, so this fix has nothing to answer, although the failure
    // signal itself is still queued.
    rig.fake->listener->didUpdateLocations({{1.0, 2.0}});
    rig.settle();
    ASSERT_EQ(rig.failed->count(), 1);
    EXPECT_EQ(rig.failed->at(0).at(0).toString(), "Unknown error");
    EXPECT_EQ(rig.resolved->count(), 0);

    // A failure must not block the provider for good. Reading 3.0 afterwards also shows that the
    // ignored 1.0 was not kept for this request.
    rig.provider->requestLocation();
    rig.fake->listener->didUpdateLocations({{3.0, 4.0}});
    rig.settle();
    ASSERT_EQ(rig.resolved->count(), 1);
    EXPECT_DOUBLE_EQ(rig.resolved->at(0).at(0).toDouble(), 3.0);
}

TEST(CoreLocationProvider, PermissionDeniedFailsWithoutStartingUpdates) {
    for (auto auth : {LocationAuthorization::Denied, LocationAuthorization::Restricted}) {
        LocationRig rig(auth);
        rig.provider->requestLocation();
        rig.settle();
        EXPECT_EQ(rig.calls->starts, 0);
        ASSERT_EQ(rig.failed->count(), 1);
        EXPECT_EQ(rig.failed->at(0).at(0).toString(), CoreLocationProvider::kPermissionText);
    }
}

TEST(CoreLocationProvider, UndeterminedPermissionAsksThenStartsOnGrant) {
    LocationRig rig(LocationAuthorization::NotDetermined);
    rig.provider->requestLocation();
    EXPECT_EQ(rig.calls->authRequests, 1);
    EXPECT_EQ(rig.calls->starts, 0);
    // The fake's own status stays NotDetermined, so the provider must act on the value passed
    // here. No events run before the check, so the start has to happen inside the callback.
    rig.fake->listener->didChangeAuthorization(LocationAuthorization::Always);
    EXPECT_EQ(rig.calls->starts, 1);
}

TEST(CoreLocationProvider, UnansweredRequestTimesOut) {
    // 50 ms keeps the test short, while the 3000 ms wait leaves room for a slow machine.
    LocationRig rig(LocationAuthorization::Always, 50);
    rig.provider->requestLocation();
    ASSERT_TRUE(rig.failed->wait(3000));
    EXPECT_EQ(rig.failed->at(0).at(0).toString(), "Location request timed out");
    rig.fake->listener->didUpdateLocations({{1.0, 2.0}});
    rig.settle();
    EXPECT_EQ(rig.resolved->count(), 0) << "a fix after the time-out belongs to no request";
}

TEST(CoreLocationProvider, ReplaysAnNmeaFileThroughQtPositioning) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("track.nmea").toStdString();
    ASSERT_TRUE(Testing::writeNmeaTrack(path));
    // Set before the provider is built and cleared right after, so the path has to be picked up
    // during construction and does not leak into later tests.
    qputenv("QELT_NMEA_FILE", QByteArray::fromStdString(path));
    CoreLocationProvider provider;
    qunsetenv("QELT_NMEA_FILE");
    QSignalSpy resolved(&provider, &CoreLocationProvider::locationResolved);
    QSignalSpy failed(&provider, &CoreLocationProvider::locationFailed);
    provider.requestLocation();
    // Waits up to about 5 s in steps of 50 ms. Checking both spies ends the loop soon after a
    // failure too, and the assertion below then prints its text.
    for (int i = 0; i < 100 && resolved.isEmpty() && failed.isEmpty(); ++i) resolved.wait(50);
    ASSERT_EQ(resolved.count(), 1) << (failed.isEmpty() ? "" : failed.at(0).at(0).toString().toStdString());
    // NMEA writes a position as degrees and minutes, so 51.5 travels as 51 degrees 30 minutes. The
    // tolerance allows for that conversion and is about 0.1 m of latitude.
    EXPECT_NEAR(resolved.at(0).at(0).toDouble(), 51.5, 1e-6);
    EXPECT_NEAR(resolved.at(0).at(1).toDouble(), -0.12, 1e-6);
}
