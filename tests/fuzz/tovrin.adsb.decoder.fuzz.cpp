// Mode S frames come off the air: the decoder must take any frame, with a
// parity that holds or not, and any run of samples, and give out only
// positions and speeds that are numbers in range.
#include "fuzz.support.h"
#include "tovrin.adsb.decoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace QELTQuorvel;

namespace {
int64_t g_now = 1'700'000'000'000'000;

void check(const ADSBMessage& m) {
    if (m.positionValid && (!std::isfinite(m.lat) || !std::isfinite(m.lon) || std::abs(m.lat) > 90.0 ||
                            std::abs(m.lon) > 180.0))
        std::abort();
    if (m.velocityValid && (!std::isfinite(m.speed) || m.heading < 0.0 || m.heading >= 360.0)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ADSBDecoder decoder([] { return g_now; });
    static std::vector<uint16_t> table(65536);
    static bool filled = (ADSBDecoder::fillMagnitudeTable(table.data()), true);
    (void)filled;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data, --size;
    g_now += 500'000;
    if (mode % 3 == 0 && size >= 11) {
        // A frame whose parity holds, so the field decoders are reached.
        uint8_t frame[14] = {};
        std::memcpy(frame, data, 11);
        frame[0] = static_cast<uint8_t>((17u << 3) | (frame[0] & 7));
        const uint32_t crc = ADSBDecoder::crc24(frame, 11);
        frame[11] = crc >> 16, frame[12] = crc >> 8, frame[13] = crc;
        if (auto m = decoder.decode(frame, g_now)) check(*m);
    } else if (mode % 3 == 1 && size >= 14) {
        if (auto m = decoder.decode(data, g_now)) check(*m);
    } else {
        std::vector<uint16_t> mags;
        ADSBDecoder::toMagnitudes(data, size, table.data(), mags);
        // Half the runs give the I/Q bytes too, so the slicing on the carrier is reached.
        const uint8_t* iq = (mode & 8) ? data : nullptr;
        decoder.scan(mags.data(), mags.size(), g_now, [](ADSBMessage&& m) { check(m); }, iq);
    }
    return 0;
}
