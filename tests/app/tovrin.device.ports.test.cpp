// Serial port listing: the port table format and the QELT_SERIAL_PORTS switch.
#include "program.run.h"
#include "tovrin.device.ports.h"

#include "serial.log.recorder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;

// The first row gives one identifier as a hex string and the other as a plain number: 22336 is 5 *
// 4096 + 7 * 256 + 64, which is 0x5740. The second row has a location and nothing else, to show
// which fields may be left out.
TEST(SerialPortTable, ReadsEveryFieldAndBothIdForms) {
    const QByteArray json = R"([
      {"location": "/tmp/x/ttyQELTdev", "description": "tinySA4", "manufacturer": "tinysa.org",
       "serialNumber": "400", "vendorId": "0x0483", "productId": 22336},
      {"location": "/dev/ttyUSB7"}
    ])";
    std::vector<SerialPortEntry> ports;
    QString error;
    // Stops the test here on failure, because the checks below index into the vector.
    ASSERT_TRUE(parseSerialPortTable(json, &ports, &error)) << error.toStdString();
    ASSERT_EQ(ports.size(), 2u);
    // The table has no port name field: the name is the last part of the location.
    EXPECT_EQ(ports[0].portName, "ttyQELTdev");
    EXPECT_EQ(ports[0].systemLocation, "/tmp/x/ttyQELTdev");
    EXPECT_EQ(ports[0].description, "tinySA4");
    EXPECT_EQ(ports[0].manufacturer, "tinysa.org");
    EXPECT_EQ(ports[0].serialNumber, "400");
    EXPECT_TRUE(ports[0].hasVendorId);
    EXPECT_EQ(ports[0].vendorId, 0x0483);
    EXPECT_TRUE(ports[0].hasProductId);
    EXPECT_EQ(ports[0].productId, 0x5740);
    EXPECT_EQ(ports[1].portName, "ttyUSB7");
    // A missing identifier is reported through its flag, so a reader must test the flag before
    // using the value.
    EXPECT_FALSE(ports[1].hasVendorId);
    EXPECT_FALSE(ports[1].hasProductId);
}

// One bad row refuses the whole table. In the last case "/dev/a" is valid, yet the empty location
// after it must leave the caller with no ports at all. 70000 is refused because an identifier has
// 16 bits and ends at 65535.
TEST(SerialPortTable, RejectsMalformedTablesWhole) {
    const struct {
        const char* name;
        const char* json;
    } kCases[] = {
        {"not-json", "[{"},
        {"object-not-array", R"({"location": "/dev/x"})"},
        {"row-not-object", R"(["/dev/x"])"},
        {"missing-location", R"([{"description": "x"}])"},
        {"vendor-id-too-large", R"([{"location": "/dev/x", "vendorId": 70000}])"},
        {"vendor-id-not-hex", R"([{"location": "/dev/x", "vendorId": "zz"}])"},
        {"product-id-negative", R"([{"location": "/dev/x", "productId": -1}])"},
        {"product-id-fraction", R"([{"location": "/dev/x", "productId": 1.5}])"},
        {"good-row-before-bad-row", R"([{"location": "/dev/a"}, {"location": ""}])"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so a leftover port or error text cannot come from the row before.
        std::vector<SerialPortEntry> ports;
        QString error;
        EXPECT_FALSE(parseSerialPortTable(c.json, &ports, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(ports.empty());
    }
}

TEST(SerialPortTable, EnvironmentTableReplacesTheSystemListing) {
    // Installed before the first enumerator is made, so that the rejection logged further down is
    // recorded.
    auto logs = SerialLogRecorder::install({"serial-ports"});
    SerialLogRecorderGuard guard{logs};
    QTemporaryDir dir;
    const QString good = dir.filePath("ports.json");
    const QString bad = dir.filePath("bad.json");
    {
        // The inner block matters: QFile buffers its writes, and leaving the scope closes both
        // files, so their content is on disk before an enumerator reads them.
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"([{"location": "/tmp/emulated/ttyA", "vendorId": 1155, "productId": 22336}])");
        QFile b(bad);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("not a table");
    }

    // The final 1 overwrites a value already set. setenv copies the text, so the temporary byte
    // array may go away afterwards. A new enumerator is made after each change of the variable.
    setenv(kSerialPortTableEnv, good.toLocal8Bit().constData(), 1);
    auto ports = makeSerialPortEnumerator()->availablePorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].systemLocation, "/tmp/emulated/ttyA");

    setenv(kSerialPortTableEnv, bad.toLocal8Bit().constData(), 1);
    // A table that cannot be read gives an empty list and does not fall back to the system's
    // ports.
    EXPECT_TRUE(makeSerialPortEnumerator()->availablePorts().empty());
    EXPECT_TRUE(logs->waitFor(LogLevel::ERROR, "serial-ports", "rejected"));

    // This file was not created, so the path of a table that cannot be opened is taken, also with
    // an empty result.
    setenv(kSerialPortTableEnv, dir.filePath("missing.json").toLocal8Bit().constData(), 1);
    EXPECT_TRUE(makeSerialPortEnumerator()->availablePorts().empty());

    unsetenv(kSerialPortTableEnv);
    // Checks the type and not the listing, because the real ports differ from one machine to the
    // next.
    EXPECT_NE(dynamic_cast<QtSerialPortEnumerator*>(makeSerialPortEnumerator().get()), nullptr);
}

TEST(SerialPortTable, StaticListIsReturnedInOrder) {
    SerialPortEntry a;
    a.systemLocation = "/dev/a";
    SerialPortEntry b;
    b.systemLocation = "/dev/b";
    StaticSerialPortEnumerator fake({a, b});
    const auto ports = fake.availablePorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].systemLocation, "/dev/a");
    EXPECT_EQ(ports[1].systemLocation, "/dev/b");
}

// Runs the listing in a separate process. The variable is set in the child's environment alone, so
// this process keeps its own. The identifiers are written without "0x" here and must still be read
// as hex: "0483" is 0x0483, not 483.
TEST(SerialPortTable, ProbeProgramListsTheTableItWasPointedAt) {
    const QString probe = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/serial-driver-probe");
    ASSERT_TRUE(QFile::exists(probe)) << "build the serial-driver-probe tool first";
    QTemporaryDir dir;
    const QString table = dir.filePath("ports.json");
    {
        QFile f(table);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"([{"location": "/tmp/emulated/ttyQELTa", "description": "tinySA4", "vendorId": "0483",
                    "productId": "5740"}])");
    }
    QELTQuorvel::test::ProgramRun run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kSerialPortTableEnv, table);
    run.setProcessEnvironment(env);
    run.start(probe, {"--list-ports"});
    ASSERT_TRUE(run.waitForFinished(10000));
    EXPECT_EQ(run.exitCode(), 0);
    // The whole output is parsed as one JSON document, so a second listed port or a stray line
    // would make the parse fail and leave the object empty.
    const QJsonObject port = QJsonDocument::fromJson(run.readAllStandardOutput().trimmed()).object();
    EXPECT_EQ(port.value("location").toString(), "/tmp/emulated/ttyQELTa");
    EXPECT_EQ(port.value("portName").toString(), "ttyQELTa");
    // toInt gives 0 for a JSON string, so this also requires the probe to print the identifiers as
    // numbers.
    EXPECT_EQ(port.value("vendorId").toInt(), 0x0483);
    EXPECT_EQ(port.value("productId").toInt(), 0x5740);
}
