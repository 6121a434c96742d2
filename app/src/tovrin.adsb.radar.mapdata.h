// The ADS-B radar's built-in map: US zip codes for centring, airport
// markers, the compass points and the coastline, border and Great Lakes
// polylines. Constant tables compiled in; no files, no network.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>

namespace QELTQuorvel {

// One zip code's place. Plain value.
struct RadarZipLocation {
    double lat = 0;  // degrees
    double lon = 0;
    std::string city;
    std::string state;  // two-letter postal code
};

// One zip table row as compiled in (a zip may appear twice; the later row wins).
struct RadarZipRow {
    const char* zip;
    double lat, lon;
    const char* city;
    const char* state;
};

struct RadarAirportMarker {
    double lat = 0;  // degrees, the airport reference point
    double lon = 0;
    const char* code = "";  // ICAO identifier
    const char* name = "";
};

struct RadarCompassPoint {
    double degrees;
    const char* label;
};

struct RadarGeoPoint {
    double lat, lon;  // degrees
};

enum class RadarLineKind { Border, Coast };

// One coastline, border or lake shore, drawn in table order.
struct RadarPolyline {
    const char* name;
    RadarLineKind kind;
    double penWidth;
    std::span<const RadarGeoPoint> points;
};

// All calls below are pure and callable from any thread; the returned views
// point at constant tables that live for the whole process.

// The 92 compiled-in zip rows in table order (zip 20001 appears twice).
std::span<const RadarZipRow> radarZipRows();
// The rows as a map keyed by zip code: 91 entries (a repeated zip replaces
// its earlier entry). Returns a fresh map the caller owns.
std::unordered_map<std::string, RadarZipLocation> buildRadarZipTable();
// The 99 airports, KSEA first and MMSD last.
std::span<const RadarAirportMarker> radarAirports();
// N, NE, E, SE, S, SW, W, NW.
std::span<const RadarCompassPoint> radarCompassPoints();
// The thirteen polylines: border, Mexican border, Pacific coast, Puget
// Sound, Vancouver Island, British Columbia, Atlantic coast, Gulf coast and
// the five Great Lakes (closed).
std::span<const RadarPolyline> radarPolylines();

}  // namespace QELTQuorvel
