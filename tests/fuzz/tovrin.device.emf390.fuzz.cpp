// Replies of an EMF-390: the number parser and the gyroscope record take any
// bytes; a number that comes out is always finite.
#include "fuzz.support.h"
#include "tovrin.device.emf390.h"

#include <cmath>
#include <cstdlib>

using namespace QELTQuorvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!std::isfinite(EMF390Device::parseReading(text))) std::abort();
    double x = 0, y = 0, z = 0;
    if (EMF390Device::parseGyro(QByteArray(text.data(), static_cast<int>(text.size())), &x, &y, &z)) {
        if (std::abs(x) > 32768 || std::abs(y) > 32768 || std::abs(z) > 32768) std::abort();
    }
    return 0;
}
