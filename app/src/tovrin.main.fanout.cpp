// Reading and temperature fan-outs over optional targets, and the EMF-390
// page's colour and statistics rules.
#include "tovrin.main.fanout.h"

namespace QELTQuorvel {

EMF390Device::ReadingCallback makeReadingFanOut(EmfReadingTargets t) {
    return [t = std::move(t)](const EMF390Reading& reading) {
        if (t.postToWindow) t.postToWindow(reading);
        // An instrument that takes the electric field takes no reading
        // without it: a field the meter did not give is no zero.
        if (reading.ef) {
            if (t.fieldPod) t.fieldPod(reading.emf, *reading.ef);
            if (t.wordGen) t.wordGen(reading.emf, *reading.ef);
            if (t.teslaField) t.teslaField(*reading.ef, reading.emf);
        }
        if (t.coldSpot) t.coldSpot(reading.emf);
    };
}

std::function<void(double)> makeTemperatureFanOut(TemperatureTargets t) {
    return [t = std::move(t)](double celsius) {
        if (t.fieldPod) t.fieldPod(celsius);
        if (t.coldSpot) t.coldSpot(celsius);
    };
}

const char* emfSeverityColour(double emfMg) {
    // Extreme, high, moderate, normal.
    if (emfMg > 100.0) return "#e040fb";
    if (emfMg > 20.0) return "#f44336";
    if (emfMg > 5.0) return "#ffc107";
    return "#4caf50";
}

void EmfStatistics::add(double emfMg) {
    if (count == 0 || emfMg > peakMg) peakMg = emfMg;
    if (count == 0 || emfMg < minMg) minMg = emfMg;
    totalMg += emfMg;
    ++count;
}

}  // namespace QELTQuorvel
