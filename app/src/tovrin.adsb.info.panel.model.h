// The ADS-B information panel's rules without a widget: reading the map
// centre entry, the texts of the selected aircraft's details, of its
// registry record and of one aircraft list entry.
#pragma once

#include "tovrin.adsb.lookup.reply.h"
#include "tovrin.adsb.tracker.h"

#include <QString>

#include <array>
#include <cstdint>

namespace QELTQuorvel {

// What the "Go" button does with the entry's text.
struct CenterEntry {
    enum Kind { Nothing, ZipCode, Center } kind = Nothing;
    QString zipCode;  // ZipCode: the trimmed text
    double lat = 0;   // Center: finite, within +-90
    double lon = 0;   // Center: finite, within +-180
};
// Trimmed text without a comma is a zip code; "lat,lon" (exactly two parts,
// each a number) is a centre when both are finite and in range; anything
// else is nothing. Pure.
CenterEntry parseCenterEntry(const QString& text);
// A centre as the entry takes it back: "47.6062, -122.3321", each number in
// its shortest exact decimal form. Pure.
QString centerEntryText(double lat, double lon);

// The ten detail label texts, top to bottom, of a track at `nowUs` (on
// the clock of the track's times: ADSBTracker::nowUs), and whether its
// squawk is an emergency code (7500, 7600, 7700). Pure.
struct AircraftDetailTexts {
    std::array<QString, 10> lines;
    bool hasSquawk = false;
    bool emergencySquawk = false;
};
AircraftDetailTexts aircraftDetailTexts(const AircraftTrack& track, int64_t nowUs);
// The ten labels' texts with nothing selected ("Callsign: --", ...).
const std::array<QString, 10>& emptyDetailTexts();

// The intel labels for a registry record: Reg, Type, Operator, Country,
// Class, and the Class label's style; notInDatabase when the registry
// answered without a registration or type (the Reg label then reads
// "Reg: NOT IN DATABASE" in the warning style). Pure.
struct AircraftIntelTexts {
    QString reg, type, op, country, cls;
    QString classStyle;
    bool notInDatabase = false;
};
AircraftIntelTexts aircraftIntelTexts(const AircraftIntel& intel);
// The six intel labels' texts before any answer ("Reg: --", ...).
const std::array<QString, 6>& emptyIntelTexts();
// "Route: KSEA → KLAX".
QString routeText(const QString& origin, const QString& destination);

// "A1B2C3  ABC     FL035  250kt": address, callsign padded to six or
// "------", altitude / 100 in three digits, truncated speed right-aligned
// in three. Pure.
QString aircraftListEntryText(const AircraftTrack& track);

// Label styles.
inline constexpr char kDetailLabelStyle[] = "color: #a0a0b0; font-family: Monospace; font-size: 10px;";
inline constexpr char kWarningLabelStyle[] =
    "color: #ff8a65; font-family: Monospace; font-size: 10px; font-weight: bold;";
inline constexpr char kEmergencySquawkStyle[] =
    "color: #ff4444; font-family: Monospace; font-size: 10px; font-weight: bold;";

}  // namespace QELTQuorvel
