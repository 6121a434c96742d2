// Reading back what a WavFileAudioOutput wrote: the 32-bit float WAV's
// chunks and header fields and its samples split by channel, and the frequency of a
// tone from its rising zero crossings.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace QELTQuorvel::Testing {

struct FloatWav {
    bool read = false;      // the file opened and holds a format and a data chunk
    size_t fileBytes = 0;
    uint32_t riffBytes = 0;  // the RIFF chunk's size field
    uint16_t formatTag = 0;
    uint32_t formatBytes = 0;  // the format chunk's size
    int cbSize = -1;           // the format extension's size; -1 without one
    int64_t factFrames = -1;   // the fact chunk's sample length; -1 without one
    uint16_t channels = 0;
    uint32_t rateHz = 0;
    uint16_t blockAlign = 0;
    size_t dataOffset = 0;   // where the samples start
    uint32_t dataBytes = 0;  // as the header says
    std::vector<std::vector<float>> samples;  // one list per channel
};

inline uint32_t floatWavLe(const std::vector<char>& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int k = 0; k < width; ++k) value |= uint32_t(uint8_t(bytes[at + k])) << (8 * k);
    return value;
}

// Walks the RIFF chunks; the data chunk's samples run to the end of the
// file, whatever its size field says (a file still being written).
inline FloatWav readFloatWav(const std::string& path) {
    FloatWav wav;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    wav.fileBytes = bytes.size();
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return wav;
    wav.riffBytes = floatWavLe(bytes, 4, 4);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = floatWavLe(bytes, at + 4, 4);
        const size_t body = at + 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            wav.formatBytes = size;
            wav.formatTag = uint16_t(floatWavLe(bytes, body, 2));
            wav.channels = uint16_t(floatWavLe(bytes, body + 2, 2));
            wav.rateHz = floatWavLe(bytes, body + 4, 4);
            wav.blockAlign = uint16_t(floatWavLe(bytes, body + 12, 2));
            if (size >= 18 && body + 18 <= bytes.size()) wav.cbSize = int(floatWavLe(bytes, body + 16, 2));
        } else if (std::memcmp(bytes.data() + at, "fact", 4) == 0 && size >= 4 && body + 4 <= bytes.size()) {
            wav.factFrames = floatWavLe(bytes, body, 4);
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            wav.dataOffset = body;
            wav.dataBytes = size;
            break;
        }
        at = body + size + (size & 1);
    }
    wav.read = wav.channels > 0 && wav.dataOffset > 0;
    if (!wav.read) return wav;
    wav.samples.resize(wav.channels);
    const size_t frameBytes = 4u * wav.channels;
    for (size_t at = wav.dataOffset; at + frameBytes <= bytes.size(); at += frameBytes)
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
