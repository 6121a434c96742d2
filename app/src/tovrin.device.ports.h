// Listing of the serial ports present, behind a small interface: the real
// listing comes from QSerialPortInfo; a port table (a JSON file named by the
// QELT_SERIAL_PORTS environment variable) or a fixed list stands in for it,
// so the program and the tests can be pointed at emulated instruments on
// pseudo-terminals, which the system listing never shows.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace QELTQuorvel {

// The environment variable that names a port table file.
constexpr const char* kSerialPortTableEnv = "QELT_SERIAL_PORTS";

struct SerialPortEntry {
    QString portName;        // "ttyACM0"
    QString systemLocation;  // the path to open: "/dev/ttyACM0"
    QString description;
    QString manufacturer;
    QString serialNumber;
    bool hasVendorId = false;
    uint16_t vendorId = 0;  // USB vendor identifier, when hasVendorId
    bool hasProductId = false;
    uint16_t productId = 0;
};

class ISerialPortEnumerator {
public:
    virtual ~ISerialPortEnumerator() = default;
    // Any thread. One snapshot of the ports present, in the listing's order.
    virtual std::vector<SerialPortEntry> availablePorts() const = 0;
};

// The system's ports through QSerialPortInfo (ptys are not listed).
class QtSerialPortEnumerator : public ISerialPortEnumerator {
public:
    std::vector<SerialPortEntry> availablePorts() const override;
};

// A fixed list, handed in by a test or read from a port table.
class StaticSerialPortEnumerator : public ISerialPortEnumerator {
public:
    explicit StaticSerialPortEnumerator(std::vector<SerialPortEntry> ports) : m_ports(std::move(ports)) {}
    std::vector<SerialPortEntry> availablePorts() const override { return m_ports; }

private:
    std::vector<SerialPortEntry> m_ports;
};

// Pure. Whether a port's system location is that of a USB serial adapter:
// macOS names carry "usbserial" (exact case); on Linux such adapters are
// /dev/ttyUSB* and CDC devices /dev/ttyACM*.
bool isUsbSerialAdapterLocation(const QString& location);

// Parses a port table: a JSON array of objects with "location" (required),
// and optionally "portName" (default: the location's last path element),
// "description", "manufacturer", "serialNumber", "vendorId" and "productId"
// (a number, or a hexadecimal text such as "0x0483" or "0483").
// Returns false with *error set, and leaves *ports empty, on any fault.
bool parseSerialPortTable(const QByteArray& json, std::vector<SerialPortEntry>* ports, QString* error);

// The enumerator the program uses: the table named by QELT_SERIAL_PORTS when
// that variable is set (an unreadable or malformed table is logged as an
// error and lists no port), otherwise the system listing.
std::unique_ptr<ISerialPortEnumerator> makeSerialPortEnumerator();

}  // namespace QELTQuorvel
