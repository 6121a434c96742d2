// The fan-outs of the main window: each EMF-390 reading spread over the
// window's display step and the investigation instruments, each companion
// temperature over the instruments that correlate it, plus the plain rules
// of the EMF-390 page (severity colour, running statistics).
#pragma once

#include "tovrin.device.emf390.h"

#include <cstdint>
#include <functional>

namespace QELTQuorvel {

// Where a meter reading goes. Every target is optional; an empty one is
// skipped. An instrument plugs in by setting its member (one line where the
// window gathers the targets).
struct EmfReadingTargets {
    // Worker thread: must only post a copy to the GUI thread (the window's
    // labels, statistics, spike and the heads-up display).
    std::function<void(const EMF390Reading&)> postToWindow;
    std::function<void(double emfMg, double efVm)> fieldPod;
    std::function<void(double emfMg, double efVm)> wordGen;
    std::function<void(double efVm, double emfMg)> teslaField;  // electric field first
    std::function<void(double emfMg)> coldSpot;
};

// The meter's reading callback, called on its worker thread: the window
// post first, then the Field Pod, WordGen and Tesla Field (only when the
// reading has its electric field), then Cold Spot, each on that thread (each
// instrument locks its own state).
EMF390Device::ReadingCallback makeReadingFanOut(EmfReadingTargets targets);

// Where a companion temperature (degrees Celsius) goes, on the GUI thread.
struct TemperatureTargets {
    std::function<void(double celsius)> fieldPod;
    std::function<void(double celsius)> coldSpot;  // ends with its correlation check
};
// Field Pod first, then Cold Spot. Never empty, so the window always has one.
std::function<void(double)> makeTemperatureFanOut(TemperatureTargets targets);

// The severity colour of an EMF value, strict comparisons: above 100 mG
// "#e040fb", above 20 "#f44336", above 5 "#ffc107", else "#4caf50". Pure.
const char* emfSeverityColour(double emfMg);

// Readings above this are reported as elevated: console, log and a spike to
// the companion. Ambient household fields sit well below it.
inline constexpr double kElevatedEmfMg = 10.0;

// Peak, minimum and average of every reading since start-up. The first
// reading sets peak and minimum, so neither shows a value no reading had.
struct EmfStatistics {
    double peakMg = 0.0;
    double minMg = 0.0;
    double totalMg = 0.0;
    uint64_t count = 0;
    void add(double emfMg);
    double averageMg() const { return count ? totalMg / static_cast<double>(count) : 0.0; }
};

}  // namespace QELTQuorvel
