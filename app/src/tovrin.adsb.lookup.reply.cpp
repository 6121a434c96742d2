// Aircraft registry protocol: paths, answers and classification.
#include "tovrin.adsb.lookup.reply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <initializer_list>

namespace QELTQuorvel {

namespace {

// Owner words, tested in this order within a rule. The military rule comes
// first so "Royal ... Airlines" or "United States Air Force" are military.
constexpr std::initializer_list<const char*> kMilitaryWords = {
    "AIR FORCE",  "NAVY",          "ARMY",     "MARINES",  "COAST GUARD", "MILITARY",
    "GOVERNMENT", "DEPARTMENT OF", "UNITED STATES OF AMERICA", "ROYAL",  "DEFENCE"};
// Cargo is tested before the airline words because an owner can match both lists: an owner text
// holding both FREIGHT and AVIATION is cargo, and would come out commercial with the order
// swapped.
constexpr std::initializer_list<const char*> kCargoWords = {"CARGO", "FREIGHT", "FEDEX",   "UPS",
                                                             "DHL",   "ATLAS AIR", "KALITTA"};
// Broad words such as UNITED or AVIATION can stand here because this list is reached only after
// the military, helicopter and cargo rules have failed.
constexpr std::initializer_list<const char*> kAirlineWords = {
    "AIRLINES", "AIRWAYS",  "AIR LINES", "AVIATION", "DELTA",   "UNITED",  "AMERICAN", "SOUTHWEST", "ALASKA",
    "JETBLUE",  "FRONTIER", "SPIRIT",    "HORIZON",  "SKYWEST", "REPUBLIC", "ENDEAVOR", "ENVOY",     "PSA",
    "WESTJET",  "AIR CANADA"};

// A case-sensitive substring test at any position, so the caller upper-cases the text first and
// the word lists must stay upper case. Empty text matches none of them.
bool containsAny(const QString& upper, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (upper.contains(QLatin1String(word))) return true;
    return false;
}

// A missing key yields an undefined value, which fails isString() just as a number or null does,
// so none of these is converted to text.
QString stringMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

QJsonObject objectOf(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

}  // namespace

// Six is a minimum width: a value above 0xFFFFFF keeps its extra digits. arg() writes hexadecimal
// letters in lower case, hence toUpper().
QString icaoHexText(uint32_t icao) { return QStringLiteral("%1").arg(icao, 6, 16, QLatin1Char('0')).toUpper(); }

QString aircraftRequestPath(uint32_t icao) { return QStringLiteral("/api/v1/aircraft/") + icaoHexText(icao); }

std::optional<QString> routeCallsign(const QString& decoded) {
    static const QRegularExpression kCallsign(QStringLiteral("^[A-Z0-9]{2,8}$"));
    const QString trimmed = decoded.trimmed();
    // Trimming has to come first: "ABC123" padded with two blanks would fail on the blanks, while
    // the trimmed text passes. Lower-case letters are refused, not converted.
    if (!kCallsign.match(trimmed).hasMatch()) return std::nullopt;
    return trimmed;
}

QString routeRequestPath(const QString& callsign) {
    return QStringLiteral("/api/v1/route/icao/") + QString::fromLatin1(QUrl::toPercentEncoding(callsign));
}

AircraftIntel parseAircraftAnswer(uint32_t icao, const QByteArray& body) {
    const QJsonObject object = objectOf(body);
    AircraftIntel intel;
    intel.icaoHex = icaoHexText(icao);
    intel.registration = stringMember(object, "Registration");
    intel.icaoTypeCode = stringMember(object, "ICAOTypeCode");
    intel.type = stringMember(object, "Type");
    intel.registeredOwners = stringMember(object, "RegisteredOwners");
    intel.operatorFlagCode = stringMember(object, "OperatorFlagCode");
    intel.manufacturer = stringMember(object, "Manufacturer");
    intel.modeSCountry = stringMember(object, "ModeSCountry");
    intel.found = !intel.registration.isEmpty() || !intel.type.isEmpty();
    // Runs last because the rules read the owner, type, type code, registration and operator flag
    // set above. An unreadable body still gets its icaoHex, with found false and class 0.
    intel.classification = classifyAircraftIntel(intel);
    return intel;
}

int classifyAircraftIntel(const AircraftIntel& intel) {
    const QString owners = intel.registeredOwners.toUpper();
    const QString type = intel.type.toUpper();
    const QString typeCode = intel.icaoTypeCode.toUpper();
    if (containsAny(owners, kMilitaryWords)) return kClassMilitary;
    // A type code such as "R44" is enough by itself; the type text catches helicopters whose code
    // starts with another letter. Standing before the cargo and airline rules, this keeps an
    // airline's helicopter a helicopter.
    if (typeCode.startsWith(QLatin1Char('H')) || typeCode.startsWith(QLatin1Char('R')) ||
        type.contains(QLatin1String("HELICOPTER")) || type.contains(QLatin1String("ROTORCRAFT")))
        return kClassHelicopter;
    if (containsAny(owners, kCargoWords)) return kClassCargo;
    if (containsAny(owners, kAirlineWords)) return kClassCommercial;
    // Must precede the operator flag test, or an empty record, which has no flag either, would be
    // classed as private.
    if (intel.registration.isEmpty()) return kClassUnclassified;
    if (intel.operatorFlagCode.isEmpty()) return kClassPrivateGA;
    return kClassUnclassified;
}

QString aircraftClassName(int classification) {
    switch (classification) {
    case kClassCommercial: return QStringLiteral("COMMERCIAL");
    case kClassCargo: return QStringLiteral("CARGO");
    case kClassPrivateGA: return QStringLiteral("PRIVATE/GA");
    case kClassMilitary: return QStringLiteral("MILITARY");
    case kClassHelicopter: return QStringLiteral("HELICOPTER");
    default: return QStringLiteral("UNCLASSIFIED");
    }
}

RouteAirports parseRouteAnswer(const QByteArray& body) {
    // toObject() on a missing or wrongly typed value gives an empty object, so each level is read
    // without a check and the codes simply end up empty.
    const QJsonObject airport = objectOf(body).value(QLatin1String("airport")).toObject();
    return {stringMember(airport.value(QLatin1String("origin")).toObject(), "icao_code"),
            stringMember(airport.value(QLatin1String("destination")).toObject(), "icao_code")};
}

}  // namespace QELTQuorvel
