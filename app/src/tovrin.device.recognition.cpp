// Serial instrument recognition at start-up.
#include "tovrin.device.recognition.h"

namespace QELTQuorvel {

namespace {

// Both flags must be set, because an absent identifier leaves its field at 0 and would otherwise
// be compared as a real value.
bool ids(const SerialPortEntry& port, uint16_t vendor, uint16_t product) {
    return port.hasVendorId && port.hasProductId && port.vendorId == vendor && port.productId == product;
}

// Pads on the left with zeros to a width of four, so 0x483 becomes "0483".
QString hex4(uint16_t value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')); }

}  // namespace

QString portListingLine(const SerialPortEntry& port) {
    const QString description = port.description.isEmpty() ? QStringLiteral("(no description)") : port.description;
    // The multi-argument arg() fills all four places in one pass, so a "%1" inside a port's
    // description stays as text. A port without identifiers shows 0000 for both.
    return QStringLiteral("[USB]   %1  VID=0x%2 PID=0x%3  \"%4\"")
        .arg(port.portName, hex4(port.vendorId), hex4(port.productId), description);
}

PortMatch matchTinySA(const SerialPortEntry& port) {
    // Tested before the description, so a port that meets both rules is reported as Identifiers.
    if (ids(port, 0x0483, 0x5740)) return PortMatch::Identifiers;
    if (port.description.contains(QLatin1String("tinysa"), Qt::CaseInsensitive) ||
        port.description.contains(QLatin1String("tiny sa"), Qt::CaseInsensitive))
        return PortMatch::Description;
    return PortMatch::None;
}

bool matchEMF390(const SerialPortEntry& port) {
    return ids(port, 0x1A86, 0x7523) && isUsbSerialAdapterLocation(port.systemLocation);
}

bool matchRFExplorer(const SerialPortEntry& port) {
    // This exclusion comes first so that it overrides matching identifiers: a 10C4:EA60 adapter at
    // a location containing "usbserial-110" is refused.
    if (port.systemLocation.contains(QLatin1String("usbmodem4001")) ||
        port.systemLocation.contains(QLatin1String("usbserial-110")))
        return false;
    return ids(port, 0x10C4, 0xEA60) || ids(port, 0x0403, 0x6001) ||
           port.description.contains(QLatin1String("RF Explorer"), Qt::CaseInsensitive) ||
           port.description.contains(QLatin1String("CP2102"), Qt::CaseInsensitive);
}

}  // namespace QELTQuorvel
