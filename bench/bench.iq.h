// Dongle-like sample blocks for the benchmarks that consume raw IQ bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace QELTQuorvel::bench {

// `bytes` unsigned 8-bit samples drawn evenly from low..high, fixed seed, so
// every run measures the same block.
inline std::vector<uint8_t> iqNoiseBlock(size_t bytes, int low, int high) {
    std::vector<uint8_t> block(bytes);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> byte(low, high);
    for (auto& b : block) b = static_cast<uint8_t>(byte(rng));
    return block;
}

}  // namespace QELTQuorvel::bench
