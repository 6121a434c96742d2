// Serial port listing: the system's through QSerialPortInfo, or a port table.
#include "tovrin.device.ports.h"

#include "quorvel.logging.engine.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>

#include <cstdlib>

namespace QELTQuorvel {

namespace {

// Lists serial ports from one of two sources behind the same interface. makeSerialPortEnumerator()
// chooses: without a table path in the environment it returns the enumerator that asks Qt,
// otherwise it reads the file, has parseSerialPortTable() check it and returns a fixed list. The
// table is taken whole or not at all, and a rejected one gives an empty list, not the system's
// ports. Both sources fill the same SerialPortEntry, with flags that tell a missing USB identifier
// from one that is 0.
constexpr const char* kModule = "serial-ports";

// A USB identifier: a whole number 0..0xFFFF, or hexadecimal text.
bool readUsbId(const QJsonValue& value, uint16_t* out) {
    // The JSON type decides the base. The number 4292 and the texts "10C4" and "0x10C4" all give
    // 0x10C4, but the text "4292" is read as hexadecimal and gives 17042.
    if (value.isDouble()) {
        const double v = value.toDouble();
        // The range tests come first because converting a double that does not fit an int is
        // undefined. The last test refuses fractions: 4292.5 becomes 4292 and no longer matches.
        if (v < 0 || v > 0xFFFF || v != static_cast<double>(static_cast<int>(v))) return false;
        *out = static_cast<uint16_t>(v);
        return true;
    }
    if (!value.isString()) return false;
    QString text = value.toString().trimmed();
    // Trimming comes before this, so that leading spaces cannot hide the prefix. A bare "0x"
    // leaves empty text, which is refused below.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text = text.mid(2);
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    // toUInt accepts 32-bit values, so "12345" converts without error to 74565 and is stopped only
    // by the range test, before the cast could cut it short.
    if (!ok || text.isEmpty() || v > 0xFFFF) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

std::vector<SerialPortEntry> QtSerialPortEnumerator::availablePorts() const {
    std::vector<SerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry;
        entry.portName = info.portName();
        entry.systemLocation = info.systemLocation();
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        entry.serialNumber = info.serialNumber();
        // Qt gives 0 for an identifier the port does not have, so the flag has to be read before
        // the value.
        entry.hasVendorId = info.hasVendorIdentifier();
        entry.vendorId = info.vendorIdentifier();
        entry.hasProductId = info.hasProductIdentifier();
        entry.productId = info.productIdentifier();
        ports.push_back(std::move(entry));
    }
    return ports;
}

// Empties ports at once and fills it only when every row has passed; error is written only on
// failure. An empty array is valid and gives no ports. Rows that repeat a location are all kept.
bool parseSerialPortTable(const QByteArray& json, std::vector<SerialPortEntry>* ports, QString* error) {
    ports->clear();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not valid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return false;
    }
    if (!doc.isArray()) {
        *error = QStringLiteral("the table must be a JSON array of port objects");
        return false;
    }
    // Rows gather here first, so that a bad third row does not leave the caller with the first
    // two.
    std::vector<SerialPortEntry> parsed;
    const QJsonArray rows = doc.array();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString where = QStringLiteral("entry %1").arg(i);
        if (!rows[i].isObject()) {
            *error = where + QStringLiteral(" is not an object");
            return false;
        }
        const QJsonObject row = rows[i].toObject();
        SerialPortEntry entry;
        // toString() gives an empty string for a missing key and for a value that is not text, so
        // "location": 5 is refused just like no location.
        entry.systemLocation = row.value(QLatin1String("location")).toString();
        if (entry.systemLocation.isEmpty()) {
            *error = where + QStringLiteral(" has no \"location\"");
            return false;
        }
        entry.portName = row.value(QLatin1String("portName")).toString();
        // The name falls back to the last part of the path: "/dev/ttyUSB0" gives "ttyUSB0".
        if (entry.portName.isEmpty()) entry.portName = QFileInfo(entry.systemLocation).fileName();
        entry.description = row.value(QLatin1String("description")).toString();
        entry.manufacturer = row.value(QLatin1String("manufacturer")).toString();
        entry.serialNumber = row.value(QLatin1String("serialNumber")).toString();
        // Tests presence, not value: a row without the key is fine and leaves the flag false,
        // while a key holding null reaches readUsbId() and rejects the whole table.
        if (row.contains(QLatin1String("vendorId"))) {
            if (!readUsbId(row.value(QLatin1String("vendorId")), &entry.vendorId)) {
                *error = where + QStringLiteral(" has a bad \"vendorId\"");
                return false;
            }
            entry.hasVendorId = true;
        }
        if (row.contains(QLatin1String("productId"))) {
            if (!readUsbId(row.value(QLatin1String("productId")), &entry.productId)) {
                *error = where + QStringLiteral(" has a bad \"productId\"");
                return false;
            }
            entry.hasProductId = true;
        }
        parsed.push_back(std::move(entry));
    }
    *ports = std::move(parsed);
    return true;
}

std::unique_ptr<ISerialPortEnumerator> makeSerialPortEnumerator() {
    const char* tablePath = std::getenv(kSerialPortTableEnv);
    // A variable set to empty text counts as not set.
    if (!tablePath || !*tablePath) return std::make_unique<QtSerialPortEnumerator>();

    std::vector<SerialPortEntry> ports;
    QFile file(QString::fromLocal8Bit(tablePath));
    QString error;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
    } else if (parseSerialPortTable(file.readAll(), &ports, &error)) {
        QUORVEL_LOG(LogLevel::INFO, kModule,
                    "Using port table " + std::string(tablePath) + " (" + std::to_string(ports.size()) + " ports)");
        return std::make_unique<StaticSerialPortEnumerator>(std::move(ports));
    }
    QUORVEL_LOG(LogLevel::ERROR, kModule,
                "Port table " + std::string(tablePath) + " rejected: " + error.toStdString() + " -- listing no ports");
    // Reached when the file cannot be opened or does not parse; error holds the cause in both
    // cases. The result is never null, so callers just see no ports.
    return std::make_unique<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{});
}

// Judges by the path alone and is case-sensitive. "usbserial" may stand anywhere, as in macOS
// names like /dev/cu.usbserial-10, while the two Linux forms must start the path; "COM3" gives
// false.
bool isUsbSerialAdapterLocation(const QString& location) {
    return location.contains(QLatin1String("usbserial")) || location.startsWith(QLatin1String("/dev/ttyUSB")) ||
           location.startsWith(QLatin1String("/dev/ttyACM"));
}

}  // namespace QELTQuorvel
