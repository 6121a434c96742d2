// Synthetic IQ recordings and a tone meter for the RTL-SDR tests.
#include "rtlsdr.iq.synthetic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <iterator>
#include <random>

namespace QELTQuorvel::testing {

namespace {

constexpr double kTwoPi = 6.283185307179586;

uint8_t toByte(double v) {
    // Maps -1..1 onto 0..255: -1 gives 0, 0 gives 127.5 rounded to 128, and 1 gives 255. Larger
    // values clip at the ends instead of wrapping in the cast.
    const double b = std::round(127.5 + 127.5 * v);
    return static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
}

}  // namespace

std::vector<uint8_t> makeFmToneIq(uint32_t rateSps, double seconds, double toneHz, double deviationHz, double offsetHz,
                                  double amplitude) {
    const size_t pairs = static_cast<size_t>(seconds * rateSps);
    std::vector<uint8_t> out(pairs * 2);
    double phase = 0.0;
    for (size_t k = 0; k < pairs; ++k) {
        const double t = static_cast<double>(k) / rateSps;
        const double inst = offsetHz + deviationHz * std::sin(kTwoPi * toneHz * t);
        // Frequency is summed into phase sample by sample, which keeps the carrier continuous
        // while the tone moves it.
        phase += kTwoPi * inst / rateSps;
        if (phase > kTwoPi) phase -= kTwoPi;
        if (phase < -kTwoPi) phase += kTwoPi;
        out[2 * k] = toByte(amplitude * std::cos(phase));
        out[2 * k + 1] = toByte(amplitude * std::sin(phase));
    }
    return out;
}

std::vector<uint8_t> makeAmToneIq(uint32_t rateSps, double seconds, double toneHz, double depth, double amplitude) {
    const size_t pairs = static_cast<size_t>(seconds * rateSps);
    std::vector<uint8_t> out(pairs * 2);
    for (size_t k = 0; k < pairs; ++k) {
        const double t = static_cast<double>(k) / rateSps;
        // Dividing by 1 + depth holds the peak at amplitude: with amplitude 0.6 and depth 0.5 the
        // envelope runs from 0.2 to 0.6.
        const double env = amplitude * (1.0 + depth * std::sin(kTwoPi * toneHz * t)) / (1.0 + depth);
        // A slowly turning carrier phase, as a slightly mistuned receiver sees it.
        const double phase = kTwoPi * 50.0 * t;
        out[2 * k] = toByte(env * std::cos(phase));
        out[2 * k + 1] = toByte(env * std::sin(phase));
    }
    return out;
}

std::vector<uint8_t> makeNoiseIq(size_t pairs, uint32_t seed, double noiseAmplitude, double carrierAmplitude,
                                 double offsetHz, uint32_t rateSps) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noiseAmplitude);
    std::vector<uint8_t> out(pairs * 2);
    for (size_t k = 0; k < pairs; ++k) {
        const double phase = kTwoPi * offsetHz * static_cast<double>(k) / rateSps;
        out[2 * k] = toByte(carrierAmplitude * std::cos(phase) + noise(rng));
        out[2 * k + 1] = toByte(carrierAmplitude * std::sin(phase) + noise(rng));
    }
    return out;
}

double measureToneHz(const std::vector<float>& samples, double rateHz, size_t skip) {
    if (samples.size() <= skip + 2) return 0.0;
    double mean = 0.0;
    for (size_t k = skip; k < samples.size(); ++k) mean += samples[k];
    // The mean is taken out so that a constant offset cannot keep the tone from crossing zero.
    mean /= static_cast<double>(samples.size() - skip);
    double first = -1.0, last = -1.0;
    size_t crossings = 0;
    for (size_t k = skip + 1; k < samples.size(); ++k) {
        const double a = samples[k - 1] - mean;
        const double b = samples[k] - mean;
        if (a < 0.0 && b >= 0.0) {
            // Places the crossing between two samples by a straight line: a = -1 and b = 3 put it
            // 0.25 past sample k - 1.
            const double at = static_cast<double>(k - 1) + a / (a - b);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2 || last <= first) return 0.0;
    // N crossings span N - 1 periods: 11 crossings over 480 samples at 48000 Hz give 10 * 48000 /
    // 480 = 1000 Hz.
    return static_cast<double>(crossings - 1) * rateHz / (last - first);
}

std::string scratchPath(const std::string& name) {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qelt-rtlsdr-XXXXXX").string();
        if (mkdtemp(pattern.data())) folder = pattern;
        // Registered after folder was constructed, so the handler runs before that string is
        // destroyed.
        std::atexit([] {
            std::error_code ignored;
            if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        });
    });
    return folder + "/" + name;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace QELTQuorvel::testing
