// Recognition of the serial instruments among the ports present at start-up.
#include "tovrin.device.recognition.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

// Builds a listing entry for the tests. A negative vid means a port without identifiers: both
// flags then keep their defaults and pid is ignored, which is why those callers pass 0. The
// parameters are int to leave room for that -1.
SerialPortEntry port(const char* location, int vid, int pid, const char* description = "") {
    SerialPortEntry e;
    e.systemLocation = location;
    // Takes the text after the last slash, so "/dev/ttyACM0" gives "ttyACM0".
    e.portName = QString(location).section('/', -1);
    e.description = description;
    if (vid >= 0) {
        e.hasVendorId = e.hasProductId = true;
        e.vendorId = static_cast<uint16_t>(vid);
        e.productId = static_cast<uint16_t>(pid);
    }
    return e;
}

}  // namespace

// Every row goes through all three matchers, so it also shows that the other two leave the port
// alone. Identifiers are not enough for two of them: 0x0403/0x6001 is accepted at /dev/ttyUSB2 but
// refused at /dev/cu.usbserial-110, and 0x1A86/0x7523 needs a location of a known form, compared
// with case. Descriptions are compared without case.
TEST(DeviceRecognition, EachPassAcceptsItsPorts) {
    const struct {
        const char* name;
        SerialPortEntry entry;
        // Not a bool, because this matcher also tells whether the identifiers or the description
        // decided.
        PortMatch tinySA;
        bool emf390, rfExplorer;
    } kCases[] = {
        {"tinysa-identifiers", port("/dev/ttyACM0", 0x0483, 0x5740, "tinySA4"), PortMatch::Identifiers, false, false},
        {"tinysa-description-any-case", port("/dev/ttyACM1", 0x1234, 0x0001, "My TINYSA Ultra"),
         PortMatch::Description, false, false},
        {"tinysa-description-with-space", port("/dev/ttyACM1", -1, 0, "Tiny SA"), PortMatch::Description, false,
         false},
        {"empty-description-matches-nothing", port("/dev/ttyS0", -1, 0, ""), PortMatch::None, false, false},
        {"emf390-macos-usbserial", port("/dev/cu.wchusbserial-XYZ", 0x1A86, 0x7523), PortMatch::None, true, false},
        {"emf390-linux-ttyusb", port("/dev/ttyUSB0", 0x1A86, 0x7523), PortMatch::None, true, false},
        {"emf390-linux-ttyacm", port("/dev/ttyACM3", 0x1A86, 0x7523), PortMatch::None, true, false},
        {"emf390-ids-elsewhere-passed-over", port("/dev/cu.wchserial-1", 0x1A86, 0x7523), PortMatch::None, false,
         false},
        {"emf390-location-case-exact", port("/dev/cu.USBSERIAL-1", 0x1A86, 0x7523), PortMatch::None, false, false},
        {"rfexplorer-cp210x", port("/dev/ttyUSB1", 0x10C4, 0xEA60), PortMatch::None, false, true},
        {"rfexplorer-ftdi", port("/dev/ttyUSB2", 0x0403, 0x6001), PortMatch::None, false, true},
        {"rfexplorer-ftdi-excluded-location", port("/dev/cu.usbserial-110", 0x0403, 0x6001), PortMatch::None, false,
         false},
        {"rfexplorer-modem-excluded-location", port("/dev/cu.usbmodem4001", 0x10C4, 0xEA60), PortMatch::None, false,
         false},
        {"rfexplorer-description-any-case", port("/dev/ttyUSB4", -1, 0, "rf explorer 6G"), PortMatch::None, false,
         true},
        {"rfexplorer-cp2102-description", port("/dev/ttyUSB5", -1, 0, "Silicon Labs cp2102 bridge"), PortMatch::None,
         false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchTinySA(c.entry), c.tinySA);
        EXPECT_EQ(matchEMF390(c.entry), c.emf390);
        EXPECT_EQ(matchRFExplorer(c.entry), c.rfExplorer);
    }
}

// Identifiers are printed as four lower-case hex digits, so 0x0483 keeps its leading zero and
// 0x1A86 comes out as 0x1a86.
TEST(DeviceRecognition, ListingLinesZeroPadTheIdentifiers) {
    EXPECT_EQ(portListingLine(port("/dev/ttyACM0", 0x0483, 0x5740, "tinySA4")),
              "[USB]   ttyACM0  VID=0x0483 PID=0x5740  \"tinySA4\"");
    EXPECT_EQ(portListingLine(port("/dev/ttyUSB0", 0x1A86, 0x7523, "")),
              "[USB]   ttyUSB0  VID=0x1a86 PID=0x7523  \"(no description)\"");
    // A port without identifiers prints zeros, so the line alone does not tell it from one whose
    // identifiers are zero.
    EXPECT_EQ(portListingLine(port("/dev/ttyS0", -1, 0, "")), "[USB]   ttyS0  VID=0x0000 PID=0x0000  \"(no description)\"");
}

TEST(DeviceRecognition, FirstMatchingPortWins) {
    const std::vector<SerialPortEntry> ports = {port("/dev/ttyS0", -1, 0), port("/dev/ttyACM0", 0x0483, 0x5740),
                                                port("/dev/ttyACM1", 0x0483, 0x5740)};
    // The result is an index into the list: ports 1 and 2 both match, and the lower one is
    // returned. The lambda turns the kind of match into the yes or no that the search needs.
    EXPECT_EQ(firstMatchingPort(ports, [](const auto& p) { return matchTinySA(p) != PortMatch::None; }), 1u);
    // With no match the result tests as false.
    EXPECT_FALSE(firstMatchingPort(ports, matchEMF390));
}

// The directory counts as well as the name: ttyUSB0 is accepted under /dev and refused under
// /tmp/pty, so an emulated port there is not taken for an adapter.
TEST(DeviceRecognition, UsbSerialAdapterLocations) {
    EXPECT_TRUE(isUsbSerialAdapterLocation("/dev/cu.usbserial-A1"));
    EXPECT_TRUE(isUsbSerialAdapterLocation("/dev/ttyUSB0"));
    EXPECT_TRUE(isUsbSerialAdapterLocation("/dev/ttyACM0"));
    EXPECT_FALSE(isUsbSerialAdapterLocation("/dev/ttyS0"));
    EXPECT_FALSE(isUsbSerialAdapterLocation("/tmp/pty/ttyUSB0"));
}
