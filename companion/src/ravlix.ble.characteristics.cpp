// Decoders of the companion's environmental characteristics.
#include "ravlix.ble.characteristics.h"

#include <cmath>

namespace QELTQuorvel {

namespace {
// IEEE-11073 FLOAT mantissas that are markers, not numbers.
constexpr int32_t kFloatNaN = 0x7FFFFF;
// The negative markers are written as they look after sign extension: raw 0x800000, 0x800002 and
// 0x800001 become -0x800000, -0x7FFFFE and -0x7FFFFF.
constexpr int32_t kFloatNRes = -0x800000;
constexpr int32_t kFloatPosInf = 0x7FFFFE;
constexpr int32_t kFloatNegInf = -0x7FFFFE;
constexpr int32_t kFloatReserved = -0x7FFFFF;
constexpr uint16_t kHumidityUnknown = 0xFFFF;
constexpr double kHumidityMaxPercent = 100.0;
}  // namespace

std::optional<double> decodeTemperatureCelsius(const std::vector<uint8_t>& v) {
    if (v.size() < 5) return std::nullopt;
    const uint8_t flags = v[0];
    uint32_t raw = static_cast<uint32_t>(v[1]) | (static_cast<uint32_t>(v[2]) << 8) | (static_cast<uint32_t>(v[3]) << 16);
    int32_t mantissa = static_cast<int32_t>(raw);
    if (mantissa & 0x800000) mantissa -= 0x1000000;  // sign-extend 24 bits
    const int8_t exponent = static_cast<int8_t>(v[4]);
    if (mantissa == kFloatNaN || mantissa == kFloatNRes || mantissa == kFloatPosInf || mantissa == kFloatNegInf ||
        mantissa == kFloatReserved)
        return std::nullopt;
    // Bytes 00 6E 01 00 FF give mantissa 366 and exponent -1, so 36.6.
    double value = mantissa * std::pow(10.0, exponent);
    // With flag bit 0 set, DA 03 00 FF is 98.6 and becomes 37.0.
    if (flags & 0x01) value = (value - 32.0) * 5.0 / 9.0;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> decodeHumidityPercent(const std::vector<uint8_t>& v) {
    if (v.size() < 2) return std::nullopt;
    // Low byte first: F4 15 is 0x15F4 = 5620, so 56.2 %.
    const uint16_t raw = static_cast<uint16_t>(v[0] | (v[1] << 8));
    if (raw == kHumidityUnknown) return std::nullopt;
    const double percent = raw / 100.0;
    // Exactly 100 % (raw 10000) still passes.
    if (percent > kHumidityMaxPercent) return std::nullopt;
    return percent;
}

std::optional<double> decodePressureHpa(const std::vector<uint8_t>& v) {
    if (v.size() < 4) return std::nullopt;
    // Each byte is widened before its shift; a top byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    const uint32_t raw = static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 8) |
                         (static_cast<uint32_t>(v[2]) << 16) | (static_cast<uint32_t>(v[3]) << 24);
    // Ten tenths to a pascal and 100 pascals to an hPa make 1000: 02 76 0F 00 is 1013250, so
    // 1013.25 hPa.
    return raw / 1000.0;
}

}  // namespace QELTQuorvel
