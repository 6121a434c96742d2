// Replies of a tinySA arrive from a serial line: any bytes must parse into a
// sweep whose levels are all finite, or into nothing.
#include "fuzz.support.h"
#include "tovrin.device.tinyrsa.h"

#include <cmath>
#include <cstdlib>

using namespace QELTQuorvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)TinyRSADevice::modelFromVersion(text);
    SweepData sweep;
    sweep.startFreqHz = 100e6;
    sweep.stopFreqHz = 350e6;
    TinyRSADevice::parseSweepReply(text, sweep);
    if (sweep.numPoints != sweep.powersDbm.size()) std::abort();
    for (double p : sweep.powersDbm)
        if (!std::isfinite(p)) std::abort();
    if (!std::isfinite(sweep.peakFreqHz) || !std::isfinite(sweep.peakPowerDbm) || !std::isfinite(sweep.noiseFloorDbm))
        std::abort();
    return 0;
}
