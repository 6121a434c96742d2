// Companion sensor alerts: any payload bytes read to a kind, and a
// temperature that comes out is always finite; the display cut never shows
// more than its bound and never splits a UTF-8 character nor an escape.
#include "fuzz.support.h"
#include "tovrin.main.ipc.h"
#include "quorvel.text.visible.h"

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

    // The cut counts what the views show: at most `bound` bytes of escaped
    // text, then "…" (three bytes), cut between characters of the payload.
    const size_t bound = size % 64;
    const std::string shown = payloadForDisplay(payload, bound);
    if (shown == payload && visibleText(payload).size() <= bound) return 0;  // whole
    if (shown.size() < 3) std::abort();
    const size_t kept = shown.size() - 3;
    if (shown.compare(kept, 3, "\u2026") != 0 || payload.compare(0, kept, shown, 0, kept) != 0) std::abort();
    if (visibleText(shown.substr(0, kept)).size() > bound) std::abort();
    for (size_t from = kept >= 3 ? kept - 3 : 0; from < kept; ++from) {
        char32_t cp = 0;
        if (from + utf8SequenceAt(payload, from, cp) > kept) std::abort();  // the cut fell inside a character
    }
    return 0;
}
