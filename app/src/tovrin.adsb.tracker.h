// Keeps one track per aircraft address heard by the ADS-B receiver: merges
// each decoded message, keeps a short position trail, flags suspicious
// tracks and drops aircraft that have gone quiet.
#pragma once

#include "tovrin.adsb.decoder.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;

namespace QELTQuorvel {

struct AircraftTrack {
    struct TrailPoint {
        double lat = 0;
        double lon = 0;
        int32_t altitude = 0;  // feet
        int64_t timestamp = 0;  // microseconds
    };

    uint32_t icao = 0;
    std::string callsign;   // last non-empty identification
    double lat = 0;         // last valid position, degrees
    double lon = 0;
    int32_t altitude = 0;   // last non-zero altitude from a position message, feet (hasAltitude)
    double speed = 0;       // knots (hasVelocity)
    double heading = 0;     // degrees (hasVelocity)
    int32_t verticalRate = 0;  // feet per minute (hasVerticalRate)
    uint16_t squawk = 0;
    // Times are the messages' own (ADSBMessage::timestamp: the monotonic
    // sample clock in the program), never the wall clock.
    int64_t lastSeen = 0;   // microseconds: the newest timestamp of the messages merged
    int64_t firstSeen = 0;  // microseconds: timestamp of the first message
    // The timestamp of the message each field's value came from. A message
    // the decoder released late sets only the fields that have no value yet
    // or one from an older message: every field shows its newest message.
    // The position's is the trail's newest point.
    int64_t altitudeUs = 0;
    int64_t velocityUs = 0;      // speed and heading
    int64_t verticalRateUs = 0;
    int64_t callsignUs = 0;
    int64_t squawkUs = 0;
    uint32_t messageCount = 0;
    bool hasPosition = false;
    // A position message without an altitude (or with the code that means
    // none) leaves it unset: 0 here is "not sent", not sea level.
    bool hasAltitude = false;
    bool hasVelocity = false;
    // The rate travels in every velocity frame, also in those whose ground
    // speed or heading is not available, and has a "not available" code of
    // its own: it is kept apart from hasVelocity.
    bool hasVerticalRate = false;
    bool hasSquawk = false;
    uint16_t anomalyFlags = 0;
    std::deque<TrailPoint> trail;  // oldest first, at most kMaxTrailPoints

    static constexpr size_t kMaxTrailPoints = 200;

    // Anomaly flag bits.
    static constexpr uint16_t kNoIdentification = 1;
    static constexpr uint16_t kNoPosition = 2;
    static constexpr uint16_t kEmergencySquawk = 4;
    static constexpr uint16_t kLowAltitude = 8;
    static constexpr uint16_t kPositionWithoutVelocity = 16;
    static constexpr uint16_t kDark = 32;
    static constexpr uint16_t kLongWithoutPosition = 64;
};

// Lives on the GUI thread (its prune timer fires there). The getters and
// processMessage may be called from any thread; nothing blocks longer than
// one table update. Signals are emitted with the table unlocked, so their
// listeners may read the tracker back.
class ADSBTracker : public QObject {
    Q_OBJECT
public:
    // Microseconds on the clock the messages are stamped on (ADSBDecoder::ClockUs).
    using ClockUs = std::function<int64_t()>;

    static constexpr int kPruneIntervalMs = 5000;
    static constexpr int kDefaultStaleTimeoutSec = 30;

    // An empty clock means the monotonic sample clock the receiver stamps
    // messages on, so a step of the wall clock neither ages a track nor
    // keeps it. Starts the 5 s prune timer.
    explicit ADSBTracker(QObject* parent = nullptr, ClockUs clock = {});
    ~ADSBTracker() override;

    // Merges one message into its aircraft's track, creating the track.
    void processMessage(const ADSBMessage& msg);
    // Drops every track not heard for more than the stale timeout.
    void pruneStale();

    std::vector<AircraftTrack> getActiveTracks() const;  // copies, unspecified order
    std::optional<AircraftTrack> getTrack(uint32_t icao) const;
    size_t trackCount() const;

    void setStaleTimeoutSec(int seconds);
    int staleTimeoutSec() const;

    // The flags a track carries, from its fields alone.
    static uint16_t computeAnomalyFlags(const AircraftTrack& track);

    // Now on the tracker's clock, which a track's lastSeen is compared with
    // (its age, the stale timeout). Any thread.
    int64_t nowUs() const;

signals:
    void trackUpdated(uint32_t icao);
    void trackAdded(uint32_t icao);
    void trackRemoved(uint32_t icao);
    void activeCountChanged(int count);

private:
    ClockUs m_clock;
    mutable std::mutex m_mutex;
    std::unordered_map<uint32_t, AircraftTrack> m_tracks;
    std::atomic<int> m_staleTimeoutSec{kDefaultStaleTimeoutSec};
    QTimer* m_pruneTimer = nullptr;
};

}  // namespace QELTQuorvel
