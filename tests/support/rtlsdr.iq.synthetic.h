// Synthetic RTL-SDR recordings for tests: FM and AM tones as unsigned 8-bit
// interleaved IQ (the rtl_sdr file format), and a tone-frequency meter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QELTQuorvel::testing {

// Carrier at offsetHz from the tuned centre, frequency-modulated by a sine
// of toneHz with the given peak deviation.
std::vector<uint8_t> makeFmToneIq(uint32_t rateSps, double seconds, double toneHz, double deviationHz,
                                  double offsetHz = 0.0, double amplitude = 0.9);
// Carrier amplitude-modulated by a sine of toneHz with the given depth (0..1).
std::vector<uint8_t> makeAmToneIq(uint32_t rateSps, double seconds, double toneHz, double depth,
                                  double amplitude = 0.6);
// Noise around zero with one strong carrier at offsetHz (0: none).
std::vector<uint8_t> makeNoiseIq(size_t pairs, uint32_t seed, double noiseAmplitude, double carrierAmplitude = 0.0,
                                 double offsetHz = 0.0, uint32_t rateSps = 2048000);

// Frequency of the dominant tone in samples taken at rateHz, from the first
// and last upward zero crossings (interpolated) after skip samples; 0 when
// fewer than two crossings are found.
double measureToneHz(const std::vector<float>& samples, double rateHz, size_t skip = 0);

// A path for name inside a folder private to this process (removed at exit),
// so that test runs side by side never share a file.
std::string scratchPath(const std::string& name);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);

}  // namespace QELTQuorvel::testing
