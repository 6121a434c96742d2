// Radar map data: the zip table's size and telling rows, the airport and
// compass tables, and the polylines' point counts, end points and joins.
#include "tovrin.adsb.radar.mapdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace QELTQuorvel;

// The rows are a plain list and may repeat a zip; the table is keyed by zip, so the repeated one
// collapses and 92 rows give 91 entries.
TEST(RadarMapData, ZipTableHas92RowsGiving91EntriesWithItsTellingRows) {
    EXPECT_EQ(radarZipRows().size(), 92u);
    const auto table = buildRadarZipTable();
    EXPECT_EQ(table.size(), 91u) << "20001 is listed twice";
    const struct {
        const char* zip;
        const char* city;
        const char* state;
        double lat, lon;
    } kRows[] = {
        {"98022", "Enumclaw", "WA", 47.2047, -121.9907},   {"98225", "Bellingham", "WA", 48.7519, -122.4787},
        {"98101", "Seattle", "WA", 47.6062, -122.3321},    {"10001", "New York", "NY", 40.7128, -74.006},
        {"90001", "Los Angeles", "CA", 33.9425, -118.2551}, {"20001", "Washington", "DC", 38.9072, -77.0369},
        {"96801", "Honolulu", "HI", 21.3069, -157.8583},   {"07102", "Newark", "NJ", 40.7357, -74.1724},
    };
    for (const auto& r : kRows) {
        const auto it = table.find(r.zip);
        // Must stop on a missing zip, since the lines below read through the iterator.
        ASSERT_NE(it, table.end()) << r.zip;
        EXPECT_EQ(it->second.city, r.city) << r.zip;
        EXPECT_EQ(it->second.state, r.state) << r.zip;
        EXPECT_DOUBLE_EQ(it->second.lat, r.lat) << r.zip;
        EXPECT_DOUBLE_EQ(it->second.lon, r.lon) << r.zip;
    }
    EXPECT_EQ(table.count("7102"), 0u) << "the leading zero is part of the key";
    EXPECT_EQ(std::string(radarZipRows().front().zip), "98022");
    EXPECT_EQ(std::string(radarZipRows().back().zip), "96801");
    for (const auto& row : radarZipRows()) {
        // The keys are texts, so a zip that lost its leading zero would be four characters long
        // and fail here.
        EXPECT_EQ(std::string(row.zip).size(), 5u) << row.zip;
        EXPECT_EQ(std::string(row.state).size(), 2u) << row.zip;
        // Every row lies in the United States (Hawaii and Alaska included).
        EXPECT_TRUE(row.lat > 18 && row.lat < 72 && row.lon > -170 && row.lon < -66) << row.zip;
    }
}

TEST(RadarMapData, AirportsRunFromKseaToMmsdWithUniqueCodes) {
    const auto airports = radarAirports();
    // Asserted first because front() and back() need a filled table.
    ASSERT_EQ(airports.size(), 99u);
    EXPECT_STREQ(airports.front().code, "KSEA");
    EXPECT_DOUBLE_EQ(airports.front().lat, 47.4502);
    EXPECT_DOUBLE_EQ(airports.front().lon, -122.3088);
    EXPECT_STREQ(airports.back().code, "MMSD");
    EXPECT_DOUBLE_EQ(airports.back().lat, 22.9483);
    EXPECT_DOUBLE_EQ(airports.back().lon, -109.9506);
    std::set<std::string> codes;
    for (const auto& a : airports) {
        // insert() reports false for a code already present, so one pass finds duplicates and also
        // fills the set that the last check searches.
        EXPECT_TRUE(codes.insert(a.code).second) << "duplicate " << a.code;
        EXPECT_EQ(std::string(a.code).size(), 4u) << a.code;
        // Written as a condition that must hold, so a coordinate that is not a number fails too.
        EXPECT_TRUE(std::fabs(a.lat) <= 90 && std::fabs(a.lon) <= 180) << a.code;
    }
    for (const char* code : {"KLAX", "KJFK", "PANC"}) EXPECT_TRUE(codes.count(code)) << code;
}

TEST(RadarMapData, CompassHasEightPointsClockwiseFromNorth) {
    const auto points = radarCompassPoints();
    // Also keeps the loop inside the eight labels below.
    ASSERT_EQ(points.size(), 8u);
    const char* labels[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    for (size_t k = 0; k < points.size(); ++k) {
        // Degrees grow clockwise from north in steps of 45: index 2 is east at 90 and index 7 is
        // northwest at 315.
        EXPECT_DOUBLE_EQ(points[k].degrees, 45.0 * double(k));
        EXPECT_STREQ(points[k].label, labels[k]);
    }
}

// Lines that meet share the exact vertex, or a gap would show on the map. The first border ends at
// 47.0, -67.8, where a coast begins; that coast ends at 25.1, -81.1, where the next begins, and
// this one ends at 25.9, -97.1 with the second border. The last five lines are closed, their first
// point repeated as their last.
TEST(RadarMapData, PolylinesHaveTheirPointCountsEndPointsAndJoins) {
    const struct {
        size_t points;
        RadarGeoPoint first, last;
        RadarLineKind kind;
        double width;
    } kLines[] = {
        {20, {49.0, -124.7}, {47.0, -67.8}, RadarLineKind::Border, 1.5},
        {11, {32.54, -117.1}, {25.9, -97.1}, RadarLineKind::Border, 1.5},
        {27, {48.4, -124.7}, {32.7, -117.2}, RadarLineKind::Coast, 1.2},
        {19, {48.4, -124.7}, {47.1, -122.8}, RadarLineKind::Coast, 1.0},
        {6, {48.4, -124.7}, {50.5, -128.3}, RadarLineKind::Coast, 1.0},
        {7, {49.0, -123.2}, {50.5, -126.5}, RadarLineKind::Coast, 1.0},
        {26, {47.0, -67.8}, {25.1, -81.1}, RadarLineKind::Coast, 1.2},
        {22, {25.1, -81.1}, {25.9, -97.1}, RadarLineKind::Coast, 1.2},
        {14, {46.5, -84.4}, {46.5, -84.4}, RadarLineKind::Coast, 0.8},
        {12, {45.8, -86.5}, {45.8, -86.5}, RadarLineKind::Coast, 0.8},
        {10, {42.8, -79.0}, {42.8, -79.0}, RadarLineKind::Coast, 0.8},
        {11, {46.0, -83.5}, {46.0, -83.5}, RadarLineKind::Coast, 0.8},
        {9, {44.0, -76.5}, {44.0, -76.5}, RadarLineKind::Coast, 0.8},
    };
    const auto lines = radarPolylines();
    // Lines are matched to the expected rows by index, so their order counts and a differing
    // number would read past the shorter list.
    ASSERT_EQ(lines.size(), std::size(kLines));
    for (size_t k = 0; k < lines.size(); ++k) {
        const auto& line = lines[k];
        const auto& want = kLines[k];
        // Stops on a wrong count, which also guarantees that front() and back() below have a point
        // to return.
        ASSERT_EQ(line.points.size(), want.points) << line.name;
        EXPECT_DOUBLE_EQ(line.points.front().lat, want.first.lat) << line.name;
        EXPECT_DOUBLE_EQ(line.points.front().lon, want.first.lon) << line.name;
        EXPECT_DOUBLE_EQ(line.points.back().lat, want.last.lat) << line.name;
        EXPECT_DOUBLE_EQ(line.points.back().lon, want.last.lon) << line.name;
        EXPECT_EQ(line.kind, want.kind) << line.name;
        EXPECT_DOUBLE_EQ(line.penWidth, want.width) << line.name;
        // Starts at 1 because each point is compared with the one before it: 20 points give 19
        // steps. Lengths are in plain degrees, with longitude not scaled for latitude. A minus
        // sign lost from -124.7 would make a step of about 249, far over the limit of 8.
        for (size_t i = 1; i < line.points.size(); ++i) {
            const double dLat = line.points[i].lat - line.points[i - 1].lat;
            const double dLon = line.points[i].lon - line.points[i - 1].lon;
            // A typo in a vertex shows as a jump across the map.
            EXPECT_LT(std::hypot(dLat, dLon), 8.0) << line.name << " point " << i;
            // Only neighbours are compared, so a closed outline may end on its starting point
            // while a vertex entered twice in a row fails.
            EXPECT_GT(std::hypot(dLat, dLon), 0.0) << line.name << " repeats point " << i;
        }
    }
}
