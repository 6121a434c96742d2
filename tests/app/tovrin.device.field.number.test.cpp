// The one rule by which every instrument's numbers are read.
#include "tovrin.device.field.number.h"

#include <gtest/gtest.h>

#include <optional>

using namespace QELTQuorvel;

// Each row is read with the same two units allowed, mG and V/m. One of them may follow the number,
// glued or after blanks, so "12.5mG" gives 12.5 while "12 dBm" gives nothing.
TEST(FieldNumber, TheWholeFieldIsTheNumberOrNothingIsMeasured) {
    const struct {
        const char* name;
        const char* field;
        // An empty optional means no measurement, which keeps a refused field distinct from a real
        // reading of 0.
        std::optional<double> want;
    } kCases[] = {
        {"bare", "12.5", 12.5},
        {"blanks-around", " \t12.5\r\n", 12.5},
        {"scientific", "-8.050000e+01", -80.5},
        {"plus-sign", "+3", 3},
        {"unit-after-a-blank", "12.5 mG", 12.5},
        {"unit-glued", "12.5mG", 12.5},
        {"unit-then-line-end", "3.25 V/m\r\n", 3.25},
        {"text-glued-to-the-number", "12abc", std::nullopt},
        {"text-after-a-blank", "12 abc", std::nullopt},
        {"unit-the-field-does-not-have", "12 dBm", std::nullopt},
        {"unit-glued-to-more-text", "12 mGx", std::nullopt},
        {"unit-alone", "mG", std::nullopt},
        {"two-numbers", "1.2.3", std::nullopt},
        {"two-numbers-apart", "12 13", std::nullopt},
        {"number-after-text", "abc1", std::nullopt},
        {"double-sign", "+-5", std::nullopt},
        {"nan", "nan", std::nullopt},
        {"inf", "-inf", std::nullopt},
        {"beyond-a-double", "1e999", std::nullopt},
        {"empty", "", std::nullopt},
        {"blank", " \r\n", std::nullopt},
        {"hex-is-no-decimal", "0x10", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Exact comparison needs no tolerance here, because every expected value, such as -80.5 or
        // 3.25, is exactly representable in binary.
        EXPECT_EQ(fieldNumber(c.field, {"mG", "V/m"}), c.want);
    }
    EXPECT_EQ(fieldNumber("12.5 mG"), std::nullopt) << "a field without units takes none";
}

// Leading zeros stay decimal: "0112" is 112, not octal 74. The value 4294967296 is one past the
// uint32_t maximum and must be refused, not wrapped to 0.
TEST(FieldNumber, CountsAreWholeFieldsOfDigits) {
    const struct {
        const char* name;
        const char* field;
        std::optional<uint32_t> want;
    } kCases[] = {
        {"digits", "0112", 112u},
        {"blanks-around", " 112\r", 112u},
        {"glued-text", "112abc", std::nullopt},
        {"fraction", "11.2", std::nullopt},
        {"negative", "-1", std::nullopt},
        {"beyond-32-bits", "4294967296", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : kCases) {
        // EXPECT_EQ lets the loop run on after a mismatch, so the trace tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fieldUnsigned(c.field), c.want);
    }
}
