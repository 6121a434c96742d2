// Reading back what a WavFileAudioOutput wrote: the 32-bit float WAV's
// header fields and its samples split by channel, and the frequency of a
// tone from its rising zero crossings.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace QELTQuorvel::Testing {

struct FloatWav {
    bool read = false;      // the file opened and holds a whole 44-byte header
    size_t fileBytes = 0;
    uint16_t channels = 0;
    uint32_t rateHz = 0;
    uint16_t blockAlign = 0;
    uint32_t dataBytes = 0;  // as the header says
    std::vector<std::vector<float>> samples;  // one list per channel
};

inline FloatWav readFloatWav(const std::string& path) {
    FloatWav wav;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    wav.fileBytes = bytes.size();
    if (bytes.size() < 44) return wav;
    std::memcpy(&wav.channels, bytes.data() + 22, 2);
    std::memcpy(&wav.rateHz, bytes.data() + 24, 4);
    std::memcpy(&wav.blockAlign, bytes.data() + 32, 2);
    std::memcpy(&wav.dataBytes, bytes.data() + 40, 4);
    wav.read = wav.channels > 0;
    if (!wav.read) return wav;
    wav.samples.resize(wav.channels);
    const size_t frameBytes = 4u * wav.channels;
    for (size_t at = 44; at + frameBytes <= bytes.size(); at += frameBytes)
        for (uint16_t c = 0; c < wav.channels; ++c) {
            float x;
            std::memcpy(&x, bytes.data() + at + 4u * c, 4);
            wav.samples[c].push_back(x);
        }
    return wav;
}

// Frequency from rising zero crossings, interpolated between samples.
inline double measuredHz(const std::vector<float>& samples, double rateHz) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t n = 1; n < samples.size(); ++n) {
        if (samples[n - 1] < 0.0f && samples[n] >= 0.0f) {
            const double at = (n - 1) + samples[n - 1] / (samples[n - 1] - samples[n]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * rateHz / (last - first);
}

}  // namespace QELTQuorvel::Testing
