// Decoders of the three standard environmental characteristics the companion
// reads. Pure functions over the raw value bytes; each returns nothing for a
// value that is too short or that the sensor marks as not a measurement.
#pragma once

#include "quorvel.ble.uuid.h"  // normalizeBleUuid, which every caller of the decoders uses

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QELTQuorvel {

// Temperature Measurement (0x2A1C): a flags byte, then an IEEE-11073 32-bit
// FLOAT (24-bit signed mantissa, 8-bit signed exponent), little-endian.
// Bit 0 of the flags selects Fahrenheit, which is converted to Celsius.
// NaN, NRes, +INF, -INF and the reserved value are not measurements.
std::optional<double> decodeTemperatureCelsius(const std::vector<uint8_t>& value);

// Humidity (0x2A6F): unsigned 16-bit, hundredths of a percent. 0xFFFF means
// "not known"; anything above 100 % is not a valid reading.
std::optional<double> decodeHumidityPercent(const std::vector<uint8_t>& value);

// Pressure (0x2A6D): unsigned 32-bit tenths of a pascal, returned in hPa.
std::optional<double> decodePressureHpa(const std::vector<uint8_t>& value);

}  // namespace QELTQuorvel
