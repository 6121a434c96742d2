// The aircraft registry's protocol as pure functions: the request paths, the
// record read from an aircraft answer, its classification, and the airports
// of a route answer. The lookup service sends and receives; these decide.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace QELTQuorvel {

// What the registry knows about one aircraft. Copied by value into signals
// and the lookup cache.
struct AircraftIntel {
    QString icaoHex;           // six upper-case hexadecimal digits
    QString registration;      // "Registration"
    QString icaoTypeCode;      // "ICAOTypeCode"
    QString type;              // "Type"
    QString registeredOwners;  // "RegisteredOwners"
    QString operatorFlagCode;  // "OperatorFlagCode"
    QString modeSCountry;      // "ModeSCountry"
    QString manufacturer;      // "Manufacturer"
    bool found = false;         // the answer carried a registration or a type
    bool lookupFailed = false;  // the request itself failed
    int classification = 0;     // an AircraftClass value
};

enum AircraftClass : int {
    kClassUnclassified = 0,
    kClassCommercial = 1,
    kClassCargo = 2,
    kClassPrivateGA = 3,
    kClassMilitary = 4,
    kClassHelicopter = 5,
};

// The address as at least six upper-case hexadecimal digits: 0x00ABCD gives
// "00ABCD". Pure.
QString icaoHexText(uint32_t icao);

// "/api/v1/aircraft/A1B2C3". Pure.
QString aircraftRequestPath(uint32_t icao);

// A decoded callsign made fit for a route request: trimmed, then accepted
// only as 2 to 8 characters of A-Z and 0-9 (decoders pad with blanks and
// show unreadable characters as '#', which would cut the URL). Pure.
std::optional<QString> routeCallsign(const QString& decoded);
// "/api/v1/route/icao/" + the percent-encoded callsign, for a callsign that
// routeCallsign accepted. Pure.
QString routeRequestPath(const QString& callsign);

// The record of an aircraft answer: the seven texts (a member that is
// missing or not a string reads as empty; a body that is not a JSON object
// reads as an empty object), `found` and the classification. Pure.
AircraftIntel parseAircraftAnswer(uint32_t icao, const QByteArray& body);

// The class of a record, by the first rule that holds: military owner
// words, helicopter type, cargo owner words, airline owner words, no
// registration (unclassified), no operator flag (private/GA), else
// unclassified. Pure.
int classifyAircraftIntel(const AircraftIntel& intel);

// "MILITARY", "PRIVATE/GA", ...; any value outside 1..5 is "UNCLASSIFIED".
QString aircraftClassName(int classification);

struct RouteAirports {
    QString origin;       // airport.origin.icao_code
    QString destination;  // airport.destination.icao_code
};
// The two airport codes of a route answer, empty where missing. Pure.
RouteAirports parseRouteAnswer(const QByteArray& body);

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::AircraftIntel)
