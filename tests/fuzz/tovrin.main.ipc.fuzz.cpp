// Companion sensor alerts: any payload bytes read to a kind, and a
// temperature that comes out is always finite; the display cut never grows
// past its bound and never splits a UTF-8 character.
#include "fuzz.support.h"
#include "tovrin.main.ipc.h"

#include <cmath>
#include <cstdlib>

using namespace QELTQuorvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string payload(reinterpret_cast<const char*>(data), size);
    const std::optional<double> celsius = temperatureFromSensorAlert(payload);
    if (celsius && !std::isfinite(*celsius)) std::abort();
    const SensorAlertReading reading = readSensorAlert(payload);
    if (reading.kind == SensorAlertKind::Malformed && reading.problem.empty()) std::abort();
    if (celsius.has_value() != (reading.kind == SensorAlertKind::Temperature)) std::abort();

    const size_t bound = size % 64;
    const std::string shown = payloadForDisplay(payload, bound);
    if (shown.size() > bound + 3) std::abort();  // "…" is three bytes
    if (shown.size() <= bound) return 0;         // whole
    const size_t kept = shown.size() - 3;
    if (payload.compare(0, kept, shown, 0, kept) != 0) std::abort();
    if (kept < payload.size() && (static_cast<unsigned char>(payload[kept]) & 0xC0u) == 0x80u && kept > 0)
        std::abort();  // the cut fell inside a character
    return 0;
}
