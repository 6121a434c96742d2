// Characteristic values come over the air from any BLE device: every decoder
// takes any bytes, and a value that comes out is finite and in range.
#include "fuzz.support.h"
#include "ravlix.ble.characteristics.h"

#include <cmath>
#include <cstdlib>

using namespace QELTQuorvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> value(data, data + size);
    if (auto t = decodeTemperatureCelsius(value); t && !std::isfinite(*t)) std::abort();
    if (auto h = decodeHumidityPercent(value); h && (*h < 0 || *h > 100)) std::abort();
    if (auto p = decodePressureHpa(value); p && (*p < 0 || !std::isfinite(*p))) std::abort();
    (void)normalizeBleUuid(std::string(value.begin(), value.end()));
    return 0;
}
