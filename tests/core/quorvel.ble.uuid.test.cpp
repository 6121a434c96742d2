// The one text form both programs compare Bluetooth UUIDs in.
#include "quorvel.ble.uuid.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

// Checks the common UUID form: upper case without 0x or braces, short ids padded to four digits
// (180 becomes 0180), and a long id on the Bluetooth base cut to its short one.
TEST(BleUuid, NormalisesUuidTexts) {
    const struct {
        const char* name;
        const char* in;
        const char* want;
    } kCases[] = {
        {"lower-case-short", "2a1c", "2A1C"},
        {"hex-prefix", "0x2A6F", "2A6F"},
        {"short-of-four-digits", "180", "0180"},
        {"long-form-on-the-base-uuid", "{00002a6d-0000-1000-8000-00805f9b34fb}", "2A6D"},
        {"vendor-uuid-stays-long", "6e400001-b5a3-f393-e0a9-e50e24dcca9e", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"},
    };
    for (const auto& c : kCases) EXPECT_EQ(normalizeBleUuid(c.in), c.want) << c.name;
}
