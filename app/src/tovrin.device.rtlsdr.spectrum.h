// Spectra of raw dongle captures: an in-place complex FFT and the averaged
// power per frequency bin of interleaved unsigned I, Q bytes. Pure; any
// thread; nothing shared between calls.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace QELTQuorvel {

// Radix-2 transform of data in place; data.size() must be a power of two
// (anything else is left unchanged and returns false). The forward transform
// is unscaled; the inverse one is unscaled too (no 1/N), so a synthesis
// writes its tone amplitudes straight into the bins.
bool fftInPlace(std::vector<std::complex<double>>& data, bool inverse);

// Power per bin of the IQ bytes (I, Q pairs decoded as (byte - 127.5) / 127.5)
// averaged over Hann-windowed frames of fftSize pairs overlapping by half.
// Bins run from -rate/2 to +rate/2 (lowest first; bin fftSize / 2 is 0 Hz)
// and are scaled so that they add up to the mean of I^2 + Q^2: white noise
// gives every bin power / fftSize, a tone its power in a bin or two. Empty
// when fftSize is not a power of two or the bytes hold less than one frame.
std::vector<double> iqBinPowers(const uint8_t* iq, size_t bytes, size_t fftSize);

}  // namespace QELTQuorvel
