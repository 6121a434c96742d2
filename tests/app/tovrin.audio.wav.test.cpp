// Recorder WAV format: the header bytes and the float → PCM conversion.
#include "tovrin.audio.wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace QELTQuorvel;

// Compares the whole header byte for byte, so field order and byte order are checked together with
// the computed sizes.
TEST(WavHeader, CanonicalPcmHeaderBytes) {
    const auto h = makeWavHeader(48000, 1, 16, 1000);
    // Multi-byte numbers are little-endian. The byte rate is 48000 × 1 channel × 2 bytes = 96000 =
    // 0x17700, stored as 00 77 01 00.
    const std::vector<uint8_t> want = {
        'R', 'I', 'F', 'F', 0x0C, 0x04, 0x00, 0x00,  // 1000 + 36
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 1, 0,                      // fmt size, PCM, 1 channel
        0x80, 0xBB, 0x00, 0x00,                       // 48000 Hz
        0x00, 0x77, 0x01, 0x00,                       // byte rate 96000
        2, 0, 16, 0,                                  // block align, bits
        'd', 'a', 't', 'a', 0xE8, 0x03, 0x00, 0x00};  // 1000 bytes
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), want);

    const auto stereo24 = makeWavHeader(44100, 2, 24, 0);
    EXPECT_EQ(stereo24[32], 6) << "block align = channels × bytes per sample";
    // 44100 × 6 = 264600 = 0x040998 fits in 24 bits, so the three low bytes of the rate field are
    // enough.
    EXPECT_EQ(stereo24[28] | stereo24[29] << 8 | stereo24[30] << 16, 44100 * 6);
}

// Full scale is 32767 or 8388607 on both sides of zero: 0.5 gives 16383.5 and 4194303.5, cut to
// 16383 and 4194303.
TEST(WavConversion, FullScaleClampAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        float x;
        int32_t want16;
        int32_t want24;
    } kCases[] = {
        {"half-scale-truncates-toward-zero", 0.5f, 16383, 4194303},
        {"negative-half-truncates-toward-zero", -0.5f, -16383, -4194303},
        {"over-full-scale-clamps", 1.5f, 32767, 8388607},
        {"under-full-scale-clamps-to-minus-32767-not-32768", -1.5f, -32767, -8388607},
        {"exact-full-scale", 1.0f, 32767, 8388607},
        {"exact-negative-full-scale", -1.0f, -32767, -8388607},
        {"nan-becomes-silence", nan, 0, 0},
        {"infinity-clamps", std::numeric_limits<float>::infinity(), 32767, 8388607},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(floatToPcm16(c.x), c.want16);
        EXPECT_EQ(floatToPcm24(c.x), c.want24);
    }
}

TEST(WavConversion, LittleEndianBytesRepeatedOnEachChannel) {
    const float samples[] = {0.5f, -1.5f};
    uint8_t out16[8];
    // 2 samples × 2 channels × 2 bytes = 8. 16383 is 0x3FFF, and -1.5 clamps to -32767, which is
    // 0x8001.
    ASSERT_EQ(convertToPcm(samples, 2, 2, 16, out16), 8u);
    EXPECT_EQ(std::vector<uint8_t>(out16, out16 + 8),
              (std::vector<uint8_t>{0xFF, 0x3F, 0xFF, 0x3F, 0x01, 0x80, 0x01, 0x80}));
    uint8_t out24[6];
    // In three bytes 4194303 is 0x3FFFFF and the clamped -8388607 is 0x800001, low byte first.
    ASSERT_EQ(convertToPcm(samples, 2, 1, 24, out24), 6u);
    EXPECT_EQ(std::vector<uint8_t>(out24, out24 + 6), (std::vector<uint8_t>{0xFF, 0xFF, 0x3F, 0x01, 0x00, 0x80}));
    uint8_t unused[4];
    EXPECT_EQ(convertToPcm(samples, 2, 1, 8, unused), 0u) << "only 16 and 24 bits are written";
}
