// Runs the Mode S decoder and the aircraft tracker over a recording of
// unsigned 8-bit interleaved IQ at 2,000,000 S/s (what rtl_sdr writes) and
// prints one JSON line per decoded message, then one per track (by address)
// and a summary line. Time is the recording's own: block k starts at
// --start-us + k * block duration, so two runs print the same lines. Blocks
// are searched as one stream, as the receiver does: frames across a block
// boundary are kept.
//
//   adsb-replay [--start-us N] [--block-bytes N] FILE
#include "tovrin.adsb.recording.h"
#include "tovrin.adsb.tracker.h"

#include <QCoreApplication>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace QELTQuorvel;

namespace {


std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

const char* boolText(bool b) { return b ? "true" : "false"; }

void printMessage(const ADSBMessage& m) {
    std::printf("{\"type\":\"message\",\"timestamp\":%" PRId64 ",\"icao\":\"%06X\",\"df\":%u,\"typeCode\":%u,"
                "\"kind\":%u,\"callsign\":%s,\"category\":%u,\"altitude\":%d,\"cprOdd\":%s,\"rawLat\":%u,"
                "\"rawLon\":%u,\"positionValid\":%s,\"lat\":%.6f,\"lon\":%.6f,\"velocityValid\":%s,"
                "\"speed\":%.2f,\"heading\":%.2f,\"verticalRate\":%d}\n",
                m.timestamp, m.icao, unsigned(m.df), unsigned(m.typeCode), unsigned(m.kind),
                jsonString(m.callsign).c_str(), unsigned(m.category), m.altitude, boolText(m.cprOdd), m.rawLat,
                m.rawLon, boolText(m.positionValid), m.lat, m.lon, boolText(m.velocityValid), m.speed, m.heading,
                m.verticalRate);
}

void printTrack(const AircraftTrack& t) {
    std::printf("{\"type\":\"track\",\"icao\":\"%06X\",\"callsign\":%s,\"messages\":%u,\"firstSeen\":%" PRId64
                ",\"lastSeen\":%" PRId64 ",\"hasPosition\":%s,\"lat\":%.6f,\"lon\":%.6f,\"altitude\":%d,"
                "\"hasVelocity\":%s,\"speed\":%.2f,\"heading\":%.2f,\"verticalRate\":%d,\"trail\":%zu,"
                "\"anomalyFlags\":%u}\n",
                t.icao, jsonString(t.callsign).c_str(), t.messageCount, t.firstSeen, t.lastSeen,
                boolText(t.hasPosition), t.lat, t.lon, t.altitude, boolText(t.hasVelocity), t.speed, t.heading,
                t.verticalRate, t.trail.size(), unsigned(t.anomalyFlags));
}

int usage() {
    std::fprintf(stderr, "usage: adsb-replay [--start-us N] [--block-bytes N] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int64_t startUs = 0;
    size_t blockBytes = ADSBRecordingReplay::kDefaultBlockBytes;
    const char* path = nullptr;
    for (int k = 1; k < argc; ++k) {
        if (!std::strcmp(argv[k], "--start-us") && k + 1 < argc) {
            startUs = std::strtoll(argv[++k], nullptr, 10);
        } else if (!std::strcmp(argv[k], "--block-bytes") && k + 1 < argc) {
            blockBytes = size_t(std::strtoull(argv[++k], nullptr, 10));
            if (blockBytes < 4 || blockBytes % 2) return usage();
        } else if (argv[k][0] == '-' || path) {
            return usage();
        } else {
            path = argv[k];
        }
    }
    if (!path) return usage();

    ADSBRecordingReplay replay(startUs, blockBytes);
    ADSBTracker tracker(nullptr, replay.clock());
    const bool ok = replay.run(path, &tracker, printMessage);
    if (!ok && replay.stats().samples == 0) {  // nothing read: no track or summary lines
        std::fprintf(stderr, "adsb-replay: %s\n", replay.lastError().c_str());
        return 1;
    }

    auto tracks = tracker.getActiveTracks();
    std::sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) { return a.icao < b.icao; });
    for (const auto& t : tracks) printTrack(t);
    const ADSBRecordingStats& stats = replay.stats();
    std::printf("{\"type\":\"summary\",\"samples\":%" PRIu64 ",\"preambles\":%" PRIu64 ",\"messages\":%" PRIu64
                ",\"tracks\":%zu}\n",
                stats.samples, stats.preambles, stats.messages, tracks.size());
    if (!ok) {
        std::fprintf(stderr, "adsb-replay: %s\n", replay.lastError().c_str());
        return 1;
    }
    return 0;
}
