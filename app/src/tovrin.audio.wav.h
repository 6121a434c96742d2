// The recorder's WAV format: the 44-byte RIFF/WAVE PCM header and the
// conversion of float samples to 16- or 24-bit little-endian PCM. Pure
// functions, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace QELTQuorvel {

inline constexpr size_t kWavHeaderBytes = 44;
// The largest data chunk whose RIFF size (data + 36) still fits 32 bits.
inline constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36;

// The canonical header of a PCM file with dataBytes of samples (RIFF size
// dataBytes + 36, byte rate and block align from the other fields).
std::array<uint8_t, kWavHeaderBytes> makeWavHeader(uint32_t sampleRateHz, uint16_t channels, uint16_t bitsPerSample,
                                                   uint32_t dataBytes);

// Full scale ±1 maps to ±32767 / ±8388607 (not -32768); beyond it clamps;
// the single-precision product truncates toward zero; NaN is 0.
int32_t floatToPcm16(float x);
int32_t floatToPcm24(float x);

// Writes frames mono samples, each repeated on `channels` channels, as
// bitsPerSample-bit PCM (16 or 24) into out, which holds frames × channels ×
// bitsPerSample / 8 bytes. Returns the bytes written, 0 for another width.
size_t convertToPcm(const float* samples, size_t frames, uint16_t channels, uint16_t bitsPerSample, uint8_t* out);

}  // namespace QELTQuorvel
