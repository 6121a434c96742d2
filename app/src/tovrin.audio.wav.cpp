// WAV header and PCM conversion of the recorder.
#include "tovrin.audio.wav.h"

#include <cmath>
#include <cstring>

namespace QELTQuorvel {

namespace {

// Stores the low `bytes` bytes of value, lowest first, and drops the rest: 0x0102 in 2 bytes
// becomes 02 01.
void put(uint8_t* p, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
}

template <int32_t FullScale>
int32_t floatToPcm(float x) {
    if (x < -1.0f) return -FullScale;
    if (x > 1.0f) return FullScale;
    // NaN fails both comparisons above and so arrives here; casting it to an integer would be
    // undefined.
    if (std::isnan(x)) return 0;
    // The cast drops the fraction: 0.5 at 16 bits is 16383.5 and gives 16383.
    return static_cast<int32_t>(x * static_cast<float>(FullScale));
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> makeWavHeader(uint32_t sampleRateHz, uint16_t channels, uint16_t bitsPerSample,
                                                   uint32_t dataBytes) {
    std::array<uint8_t, kWavHeaderBytes> h{};
    // Bytes of one sample across the channels: 2 channels at 24 bits give 2 * 3 = 6.
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out its own 8 leading bytes, hence 44 - 8 = 36. A dataBytes above
    // kWavMaxDataBytes would wrap here.
    put(h.data() + 4, dataBytes + 36, 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put(h.data() + 16, 16, 4);
    put(h.data() + 20, 1, 2);  // PCM
    put(h.data() + 22, channels, 2);
    put(h.data() + 24, sampleRateHz, 4);
    put(h.data() + 28, sampleRateHz * blockAlign, 4);
    put(h.data() + 32, blockAlign, 2);
    put(h.data() + 34, bitsPerSample, 2);
    std::memcpy(h.data() + 36, "data", 4);
    put(h.data() + 40, dataBytes, 4);
    return h;
}

int32_t floatToPcm16(float x) { return floatToPcm<32767>(x); }
int32_t floatToPcm24(float x) { return floatToPcm<8388607>(x); }

size_t convertToPcm(const float* samples, size_t frames, uint16_t channels, uint16_t bitsPerSample, uint8_t* out) {
    uint8_t* p = out;
    if (bitsPerSample == 16) {
        for (size_t k = 0; k < frames; ++k) {
            const int32_t v = floatToPcm16(samples[k]);
            // The cast to unsigned keeps the two's complement bits, so a negative sample stores
            // correctly: -1 becomes FF FF.
            for (uint16_t c = 0; c < channels; ++c, p += 2) put(p, static_cast<uint32_t>(v), 2);
        }
    } else if (bitsPerSample == 24) {
        for (size_t k = 0; k < frames; ++k) {
            const int32_t v = floatToPcm24(samples[k]);
            for (uint16_t c = 0; c < channels; ++c, p += 3) put(p, static_cast<uint32_t>(v), 3);
        }
    }
    return static_cast<size_t>(p - out);
}

}  // namespace QELTQuorvel
