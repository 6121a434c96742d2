// ADS-B information panel rules: centre entry, detail, intel and list texts.
#include "tovrin.adsb.info.panel.model.h"

#include "quorvel.text.visible.qt.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace QELTQuorvel {

namespace {

// The standard transponder codes for unlawful interference, radio failure and general emergency,
// compared as decimal numbers.
bool isEmergencyCode(uint16_t squawk) { return squawk == 7500 || squawk == 7600 || squawk == 7700; }

// Replaces only an empty text; one made of blanks passes unchanged.
QString orUnknown(const QString& text) { return text.isEmpty() ? QStringLiteral("UNKNOWN") : text; }

// A value the aircraft has not sent reads as missing, never as 0.
const QString kMissing = QStringLiteral("--");

// A class without a case of its own gets the warning style, so a new constant needs an entry here
// to have its own colour. Military shares the red of the emergency squawk.
QString classStyle(int classification) {
    switch (classification) {
    case kClassCommercial: return QStringLiteral("color: #64b5f6; font-family: Monospace; font-size: 10px;");
    case kClassCargo: return QStringLiteral("color: #ffb74d; font-family: Monospace; font-size: 10px;");
    case kClassPrivateGA: return QStringLiteral("color: #81c784; font-family: Monospace; font-size: 10px;");
    case kClassMilitary: return QString::fromLatin1(kEmergencySquawkStyle);
    case kClassHelicopter: return QStringLiteral("color: #ce93d8; font-family: Monospace; font-size: 10px;");
    default: return QString::fromLatin1(kWarningLabelStyle);
    }
}

}  // namespace

// The kind stays Nothing until all checks have passed, so a rejected entry comes back with its
// defaults and no half-read numbers.
CenterEntry parseCenterEntry(const QString& text) {
    const QString trimmed = text.trimmed();
    CenterEntry entry;
    if (trimmed.isEmpty()) return entry;
    if (!trimmed.contains(QLatin1Char(','))) {
        // The lack of a comma alone decides this; the text is not checked for digits or length
        // here.
        entry.kind = CenterEntry::ZipCode;
        entry.zipCode = trimmed;
        return entry;
    }
    // Empty parts are kept so that "47.6," has two parts and then fails on the empty number, while
    // "1,2,3" has three and is refused by the count.
    const QStringList parts = trimmed.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 2) return entry;
    bool latOk = false, lonOk = false;
    const double lat = parts[0].trimmed().toDouble(&latOk);
    const double lon = parts[1].trimmed().toDouble(&lonOk);
    // A centre outside the globe would only be refused by the radar later.
    if (!latOk || !lonOk || !std::isfinite(lat) || !std::isfinite(lon) || std::abs(lat) > 90.0 ||
        std::abs(lon) > 180.0)
        return entry;
    entry.kind = CenterEntry::Center;
    entry.lat = lat;
    entry.lon = lon;
    return entry;
}

// The 'f' format avoids exponents, and the shortest form that reads back to the same double lets
// parseCenterEntry return exactly these values.
QString centerEntryText(double lat, double lon) {
    return QStringLiteral("%1, %2").arg(QString::number(lat, 'f', QLocale::FloatingPointShortest),
                                        QString::number(lon, 'f', QLocale::FloatingPointShortest));
}

// Built at the first call and kept until the program ends, so the reference stays valid. The order
// must follow the lines of aircraftDetailTexts.
const std::array<QString, 10>& emptyDetailTexts() {
    static const std::array<QString, 10> texts = {
        QStringLiteral("Callsign: --"), QStringLiteral("ICAO: --"),     QStringLiteral("Altitude: --"),
        QStringLiteral("Speed: --"),    QStringLiteral("Heading: --"),  QStringLiteral("V/Rate: --"),
        QStringLiteral("Squawk: --"),   QStringLiteral("Position: --"), QStringLiteral("Messages: --"),
        QStringLiteral("Last Seen: --")};
    return texts;
}

AircraftDetailTexts aircraftDetailTexts(const AircraftTrack& t, int64_t nowUs) {
    AircraftDetailTexts out;
    const QString callsign = visibleText(QString::fromStdString(t.callsign));
    out.lines[0] = QStringLiteral("Callsign: %1").arg(callsign.isEmpty() ? QStringLiteral("--") : callsign);
    out.lines[1] = QStringLiteral("ICAO: %1").arg(icaoHexText(t.icao));
    // The flight level is cut, not rounded: 35090 ft shows FL350. It is not padded here, so 3590
    // ft shows FL35, where the list entry shows FL035.
    out.lines[2] = t.hasAltitude ? QStringLiteral("Altitude: %1 ft (FL%2)").arg(t.altitude).arg(t.altitude / 100)
                                 : QStringLiteral("Altitude: ") + kMissing;
    // Speed and heading share one flag, so they are shown or missing together.
    if (t.hasVelocity) {
        // Rounded to a whole number, unlike in the list, which cuts: 249.6 reads 250 here and 249
        // there.
        out.lines[3] = QStringLiteral("Speed: %1 kts").arg(t.speed, 0, 'f', 0);
        out.lines[4] = QStringLiteral("Heading: %1°").arg(t.heading, 0, 'f', 0);
    } else {
        out.lines[3] = QStringLiteral("Speed: ") + kMissing;
        out.lines[4] = QStringLiteral("Heading: ") + kMissing;
    }
    out.lines[5] = t.hasVerticalRate ? QStringLiteral("V/Rate: %1 fpm").arg(t.verticalRate)
                                     : QStringLiteral("V/Rate: ") + kMissing;
    out.hasSquawk = t.hasSquawk;
    // The tracker keeps the code as its four octal digits read as a number
    // (7700 is 7700), as its emergency flag does.
    out.emergencySquawk = t.hasSquawk && isEmergencyCode(t.squawk);
    // Zeros in front are part of the code, so a stored 21 is shown as 0021.
    out.lines[6] = t.hasSquawk ? QStringLiteral("Squawk: %1").arg(t.squawk, 4, 10, QLatin1Char('0'))
                               : QStringLiteral("Squawk: --");
    out.lines[7] = t.hasPosition ? QStringLiteral("Position: %1, %2").arg(t.lat, 0, 'f', 4).arg(t.lon, 0, 'f', 4)
                                 : QStringLiteral("Position: --");
    out.lines[8] = QStringLiteral("Messages: %1").arg(t.messageCount);
    // Whole seconds from microseconds, cut: 2999999 gives 2. Both times must come from the same
    // clock, or the age means nothing.
    out.lines[9] = QStringLiteral("Last Seen: %1s ago").arg((nowUs - t.lastSeen) / 1000000);
    return out;
}

// The order must match the IntelRow indexes of the panel, which writes the answers by position.
const std::array<QString, 6>& emptyIntelTexts() {
    static const std::array<QString, 6> texts = {QStringLiteral("Reg: --"),     QStringLiteral("Type: --"),
                                                 QStringLiteral("Operator: --"), QStringLiteral("Country: --"),
                                                 QStringLiteral("Class: --"),    QStringLiteral("Route: --")};
    return texts;
}

AircraftIntelTexts aircraftIntelTexts(const AircraftIntel& intel) {
    AircraftIntelTexts out;
    out.notInDatabase = !intel.found && !intel.lookupFailed;
    // The Reg line tells two cases apart: an address the registry does not know, and a known
    // aircraft whose record has no registration, which reads UNREGISTERED.
    if (out.notInDatabase) out.reg = QStringLiteral("Reg: NOT IN DATABASE");
    else out.reg = QStringLiteral("Reg: ") + (intel.registration.isEmpty() ? QStringLiteral("UNREGISTERED")
                                                                            : visibleText(intel.registration));
    // The registry's words are text from outside, shown as all such text is.
    out.type = QStringLiteral("Type: ") + visibleText(intel.type.isEmpty() ? intel.icaoTypeCode : intel.type);
    out.op = QStringLiteral("Operator: ") + visibleText(orUnknown(intel.registeredOwners));
    out.country = QStringLiteral("Country: ") + visibleText(orUnknown(intel.modeSCountry));
    out.cls = QStringLiteral("Class: ") + aircraftClassName(intel.classification);
    out.classStyle = classStyle(intel.classification);
    return out;
}

// Joined with + and not with arg, so a percent sign in a received name is not taken for a place
// marker. One of the two may be empty, as the service drops only an answer that has neither.
QString routeText(const QString& origin, const QString& destination) {
    return QStringLiteral("Route: ") + visibleText(origin) + QStringLiteral(" → ") + visibleText(destination);
}

QString aircraftListEntryText(const AircraftTrack& t) {
    const QString callsign = visibleText(QString::fromStdString(t.callsign));
    // A missing value keeps its column's width.
    const QString flightLevel =
        t.hasAltitude ? QStringLiteral("%1").arg(t.altitude / 100, 3, 10, QLatin1Char('0')) : kMissing.rightJustified(3);
    // The fraction is cut and the number padded to three places, so 95.8 becomes " 95" and the
    // columns line up in the monospace font.
    const QString knots = t.hasVelocity ? QStringLiteral("%1").arg(static_cast<int64_t>(t.speed), 3)
                                        : kMissing.rightJustified(3);
    // For address A1B2C3, callsign ABC, 3590 ft and 250.9 kt this gives "A1B2C3  ABC     FL035
    // 250kt". The width of -6 pads the callsign on the right; a longer one is not cut and pushes
    // the rest of the line along.
    return QStringLiteral("%1  %2  FL%3  %4kt")
        .arg(icaoHexText(t.icao))
        .arg(callsign.isEmpty() ? QStringLiteral("------") : callsign, -6)
        .arg(flightLevel, knots);
}

}  // namespace QELTQuorvel
