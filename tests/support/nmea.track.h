// NMEA logs for location tests: sentences with their checksum, and a
// short log of a fixed position (51.5 N, 0.12 W) that Qt Positioning's
// NMEA source replays as one fix.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace QELTQuorvel::Testing {

// "$" + body + "*" + the XOR checksum + CRLF.
inline std::string nmeaSentence(const std::string& body) {
    unsigned char sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "*%02X", sum);
    return "$" + body + buf + "\r\n";
}

inline constexpr double kNmeaTrackLat = 51.5;
inline constexpr double kNmeaTrackLon = -0.12;

// Two seconds of fixes at kNmeaTrackLat / kNmeaTrackLon. False when the
// file cannot be written.
inline bool writeNmeaTrack(const std::string& path) {
    std::ofstream out(path);
    out << nmeaSentence("GPGGA,120000.00,5130.0000,N,00007.2000,W,1,08,0.9,35.0,M,47.0,M,,")
        << nmeaSentence("GPRMC,120000.00,A,5130.0000,N,00007.2000,W,0.0,0.0,141226,,,A")
        << nmeaSentence("GPGGA,120001.00,5130.0000,N,00007.2000,W,1,08,0.9,35.0,M,47.0,M,,")
        << nmeaSentence("GPRMC,120001.00,A,5130.0000,N,00007.2000,W,0.0,0.0,141226,,,A");
    out.close();
    return bool(out);
}

}  // namespace QELTQuorvel::Testing
