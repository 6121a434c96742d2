// Aircraft tracker: one track per address, merged message by message.
#include "tovrin.adsb.tracker.h"

#include "quorvel.logging.engine.h"
#include "tovrin.device.rtlsdr.clock.h"

#include <QTimer>

#include <algorithm>

namespace QELTQuorvel {

namespace {

// Counts after which a silent or half-reporting aircraft is flagged: a few
// messages are enough to have heard an identification or a position from a
// normally equipped aircraft; fewer would flag every new arrival.
constexpr uint32_t kNoIdAfterMessages = 6;          // at or above
constexpr uint32_t kDarkAfterMessages = 3;          // above
constexpr uint32_t kNoVelocityAfterMessages = 20;   // above
constexpr uint32_t kNoPositionLongAfterMessages = 60;  // above
constexpr int32_t kLowAltitudeMaxFt = 499;

bool isEmergencySquawk(uint16_t squawk) { return squawk == 7500 || squawk == 7600 || squawk == 7700; }

// Whether a message stamped frameUs may set a field that holds a value
// (has) from a message stamped fieldUs: only one at least as new.
bool newest(bool has, int64_t fieldUs, int64_t frameUs) { return !has || frameUs >= fieldUs; }

}  // namespace

ADSBTracker::ADSBTracker(QObject* parent, ClockUs clock) : QObject(parent), m_clock(std::move(clock)) {
    m_pruneTimer = new QTimer(this);
    connect(m_pruneTimer, &QTimer::timeout, this, &ADSBTracker::pruneStale);
    m_pruneTimer->start(kPruneIntervalMs);
    QUORVEL_LOG(LogLevel::INFO, "adsb", "ADS-B aircraft tracker initialized");
}

ADSBTracker::~ADSBTracker() { m_pruneTimer->stop(); }

int64_t ADSBTracker::nowUs() const { return m_clock ? m_clock() : sampleClockNowUs(); }

uint16_t ADSBTracker::computeAnomalyFlags(const AircraftTrack& t) {
    uint16_t flags = 0;
    if (t.callsign.empty() && t.messageCount >= kNoIdAfterMessages) flags |= AircraftTrack::kNoIdentification;
    if (!t.hasPosition) flags |= AircraftTrack::kNoPosition;
    if (t.hasSquawk && isEmergencySquawk(t.squawk)) flags |= AircraftTrack::kEmergencySquawk;
    if (t.hasPosition && t.altitude >= 1 && t.altitude <= kLowAltitudeMaxFt) flags |= AircraftTrack::kLowAltitude;
    if (t.hasPosition && !t.hasVelocity && t.messageCount > kNoVelocityAfterMessages)
        flags |= AircraftTrack::kPositionWithoutVelocity;
    if (!t.hasPosition && !t.hasVelocity && t.callsign.empty() && t.messageCount > kDarkAfterMessages)
        flags |= AircraftTrack::kDark;
    if (!t.hasPosition && t.messageCount > kNoPositionLongAfterMessages) flags |= AircraftTrack::kLongWithoutPosition;
    return flags;
}

void ADSBTracker::processMessage(const ADSBMessage& m) {
    bool added = false;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_tracks.find(m.icao);
        if (it == m_tracks.end()) {
            AircraftTrack fresh;
            fresh.icao = m.icao;
            fresh.firstSeen = m.timestamp;
            it = m_tracks.emplace(m.icao, std::move(fresh)).first;
            added = true;
        }
        AircraftTrack& t = it->second;
        // A frame the decoder held back a while comes out after newer ones:
        // it counts, and fills what no newer frame has set, but never moves
        // the aircraft back to where it was nor any field to an older value.
        const int64_t at = m.timestamp;
        t.lastSeen = std::max(t.lastSeen, at);
        ++t.messageCount;
        switch (m.kind) {
        case 0:
            if (!m.callsign.empty() && newest(!t.callsign.empty(), t.callsignUs, at)) {
                t.callsign = m.callsign;
                t.callsignUs = at;
            }
            break;
        case 1:
            if (m.positionValid && newest(t.hasPosition, t.hasPosition ? t.trail.back().timestamp : 0, at)) {
                t.lat = m.lat;
                t.lon = m.lon;
                t.hasPosition = true;
                t.trail.push_back({m.lat, m.lon, m.altitude, at});
                while (t.trail.size() > AircraftTrack::kMaxTrailPoints) t.trail.pop_front();
            }
            if (m.altitude != 0 && newest(t.hasAltitude, t.altitudeUs, at)) {
                t.altitude = m.altitude;
                t.altitudeUs = at;
                t.hasAltitude = true;
            }
            break;
        case 2:
            if (m.velocityValid && newest(t.hasVelocity, t.velocityUs, at)) {
                t.speed = m.speed;
                t.heading = m.heading;
                t.velocityUs = at;
                t.hasVelocity = true;
            }
            // A frame without a rate leaves the last one, as a frame without
            // ground speed leaves the last speed.
            if (m.verticalRateValid && newest(t.hasVerticalRate, t.verticalRateUs, at)) {
                t.verticalRate = m.verticalRate;
                t.verticalRateUs = at;
                t.hasVerticalRate = true;
            }
            break;
        default:
            break;
        }
        if (m.squawkValid && newest(t.hasSquawk, t.squawkUs, at)) {
            t.squawk = m.squawk;
            t.squawkUs = at;
            t.hasSquawk = true;
        }
        t.anomalyFlags = computeAnomalyFlags(t);
        count = int(m_tracks.size());
    }
    if (added) {
        emit trackAdded(m.icao);
        emit activeCountChanged(count);
    } else {
        emit trackUpdated(m.icao);
    }
}

void ADSBTracker::pruneStale() {
    std::vector<uint32_t> removed;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = nowUs();
        const int64_t limitUs = int64_t(m_staleTimeoutSec.load()) * 1'000'000;
        for (auto it = m_tracks.begin(); it != m_tracks.end();) {
            if (now - it->second.lastSeen > limitUs) {
                removed.push_back(it->first);
                it = m_tracks.erase(it);
            } else {
                ++it;
            }
        }
        count = int(m_tracks.size());
    }
    for (uint32_t icao : removed) emit trackRemoved(icao);
    if (!removed.empty()) emit activeCountChanged(count);
}

std::vector<AircraftTrack> ADSBTracker::getActiveTracks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<AircraftTrack> out;
    out.reserve(m_tracks.size());
    for (const auto& [icao, track] : m_tracks) out.push_back(track);
    return out;
}

std::optional<AircraftTrack> ADSBTracker::getTrack(uint32_t icao) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_tracks.find(icao);
    if (it == m_tracks.end()) return std::nullopt;
    return it->second;
}

size_t ADSBTracker::trackCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tracks.size();
}

void ADSBTracker::setStaleTimeoutSec(int seconds) { m_staleTimeoutSec.store(seconds); }
int ADSBTracker::staleTimeoutSec() const { return m_staleTimeoutSec.load(); }

}  // namespace QELTQuorvel

// Compiled here rather than with every other class's, so a program that
// links only the decoder and tracker does not pull in the whole user interface.
#include "moc_tovrin.adsb.tracker.cpp"
