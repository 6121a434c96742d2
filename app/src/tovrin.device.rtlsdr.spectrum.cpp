// Complex FFT and averaged bin powers of dongle captures.
#include "tovrin.device.rtlsdr.spectrum.h"

#include <cmath>

namespace QELTQuorvel {

namespace {

constexpr double kPi = 3.141592653589793;

bool isPowerOfTwo(size_t n) { return n >= 2 && (n & (n - 1)) == 0; }

}  // namespace

bool fftInPlace(std::vector<std::complex<double>>& data, bool inverse) {
    const size_t n = data.size();
    if (!isPowerOfTwo(n)) return false;
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = sign * 2.0 * kPi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> a = data[start + k];
                const std::complex<double> b = data[start + k + len / 2] * w;
                data[start + k] = a + b;
                data[start + k + len / 2] = a - b;
                w *= step;
            }
        }
    }
    return true;
}

std::vector<double> iqBinPowers(const uint8_t* iq, size_t bytes, size_t fftSize) {
    const size_t pairs = bytes / 2;
    if (!isPowerOfTwo(fftSize) || !iq || pairs < fftSize) return {};
    std::vector<double> window(fftSize);
    double windowPower = 0.0;
    for (size_t k = 0; k < fftSize; ++k) {
        window[k] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(k) / static_cast<double>(fftSize));
        windowPower += window[k] * window[k];
    }
    std::vector<double> sum(fftSize, 0.0);
    std::vector<std::complex<double>> frame(fftSize);
    size_t frames = 0;
    const size_t hop = fftSize / 2;
    for (size_t first = 0; first + fftSize <= pairs; first += hop, ++frames) {
        for (size_t k = 0; k < fftSize; ++k) {
            const uint8_t* pair = iq + 2 * (first + k);
            frame[k] = std::complex<double>((pair[0] - 127.5) / 127.5, (pair[1] - 127.5) / 127.5) * window[k];
        }
        fftInPlace(frame, false);
        // Bin k of the transform is k x rate / N, the upper half the negative
        // frequencies: shift by half so that the lowest frequency comes first.
        for (size_t k = 0; k < fftSize; ++k) sum[(k + fftSize / 2) % fftSize] += std::norm(frame[k]);
    }
    // Parseval: one frame's bins add up to N x sum(w^2 |x|^2), which is
    // N x sum(w^2) x the mean power for noise; divide that out per frame.
    const double scale = 1.0 / (static_cast<double>(frames) * static_cast<double>(fftSize) * windowPower);
    for (double& bin : sum) bin *= scale;
    return sum;
}

}  // namespace QELTQuorvel
