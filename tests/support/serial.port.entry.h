// A port-table row for tests that name emulated instruments on ptys through
// a StaticSerialPortEnumerator, the way QELT_SERIAL_PORTS does.
#pragma once

#include "tovrin.device.ports.h"

#include <QFileInfo>
#include <QString>

#include <cstdint>

namespace QELTQuorvel::test {

// `vid` < 0 gives a row without USB ids.
inline SerialPortEntry portEntry(const QString& location, int vid, int pid, const QString& description) {
    SerialPortEntry e;
    e.systemLocation = location;
    e.portName = QFileInfo(location).fileName();
    e.description = description;
    if (vid >= 0) {
        e.hasVendorId = e.hasProductId = true;
        e.vendorId = static_cast<uint16_t>(vid);
        e.productId = static_cast<uint16_t>(pid);
    }
    return e;
}

}  // namespace QELTQuorvel::test
