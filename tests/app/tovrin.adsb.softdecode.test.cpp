// Soft-decision decoding of extended squitters sliced half a sample off
// the grid: the reliabilities, the pinned bits and the ordered-statistics
// search over the parity, on samples made from known frames.
#include "tovrin.adsb.repair.h"
#include "tovrin.adsb.softdecode.h"

#include "adsb.signal.render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace QELTQuorvel;

namespace {

// Half a sample off the grid each sample holds half of two chips: the one
// between bits reads the level when the bit goes 0 to 1, nothing when it
// goes 1 to 0, half when it stays; the one inside a bit always half.
constexpr float kSoftChip = 100.f;
constexpr float kSoftFirst[2][2] = {{kSoftChip / 2, kSoftChip}, {0.f, kSoftChip / 2}};
constexpr float kSoftSecond[2][2] = {{kSoftChip / 2, kSoftChip / 2}, {kSoftChip / 2, kSoftChip / 2}};

std::vector<uint8_t> softBits(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> bits(ADSBSoftDecode::kBits);
    for (size_t j = 0; j < bits.size(); ++j) bits[j] = uint8_t(frame[j / 8] >> (7 - j % 8) & 1);
    return bits;
}

// The 224 data samples of `frame` with Gaussian noise of sigma.
std::vector<float> softSamples(const std::vector<uint8_t>& frame, float sigma, std::mt19937& rng) {
    const auto bits = softBits(frame);
    std::normal_distribution<float> noise(0.f, sigma);
    std::vector<float> s(2 * ADSBSoftDecode::kBits);
    for (size_t j = 0; j < bits.size(); ++j) {
        const int prev = j > 0 ? bits[j - 1] : 1, next = j + 1 < bits.size() ? bits[j + 1] : 0;
        s[2 * j] = kSoftFirst[prev][bits[j]] + noise(rng);
        s[2 * j + 1] = kSoftSecond[bits[j]][next] + noise(rng);
    }
    return s;
}

std::vector<uint8_t> packed(const uint8_t* bits) {
    std::vector<uint8_t> f(ADSBSoftDecode::kBytes, 0);
    for (size_t j = 0; j < ADSBSoftDecode::kBits; ++j) f[j / 8] = uint8_t(f[j / 8] | bits[j] << (7 - j % 8));
    return f;
}

}  // namespace

TEST(ADSBSoftDecode, NoisyFramesComeBackWholeWhereTheBestBitsBreakTheParity) {
    // Many frames under noise that leaves several wrong runs in the best
    // bit sequence, more than a few flips mend. The search over the parity
    // must bring most back exactly, and whatever it names close to the best
    // bits and with a clear lead over the next frame must be the frame sent.
    const auto frames = Testing::airTraffic(40, 85);
    std::mt19937 rng(8512);
    int broken = 0, mended = 0, keptRight = 0, confidentWrong = 0;
    for (const auto& frame : frames) {
        for (int round = 0; round < 2; ++round) {
            const auto s = softSamples(frame, 0.15f * kSoftChip, rng);
            ADSBSoftDecode::Trellis t;
            ADSBSoftDecode::build(s.data(), kSoftFirst, kSoftSecond, t);
            uint8_t hard[ADSBSoftDecode::kBits];
            float reliability[ADSBSoftDecode::kBits];
            const float best = ADSBSoftDecode::reliabilities(t, nullptr, hard, reliability);
            EXPECT_NEAR(ADSBSoftDecode::pathCost(t, hard), best, 1e-3f * best);
            if (ADSBBitRepair::syndrome(packed(hard).data()) == 0) continue;
            ++broken;
            const auto r = ADSBSoftDecode::decode(t, hard, reliability, 40, 16);
            const auto got = std::vector<uint8_t>(r.frame, r.frame + ADSBSoftDecode::kBytes);
            EXPECT_EQ(ADSBBitRepair::syndrome(r.frame), 0u);
            EXPECT_GE(r.cost, best);
            EXPECT_LE(r.cost, r.runnerUp);
            if (got == frame) ++mended;
            const float noisePower = best / float(2 * ADSBSoftDecode::kBits);
            // What the decoder keeps: close to the best bits, far ahead of the next frame.
            const bool kept = r.cost - best <= 40.f * noisePower && r.runnerUp - r.cost >= 20.f * noisePower;
            if (got != frame && kept) ++confidentWrong;
            if (got == frame && kept) ++keptRight;
        }
    }
    ASSERT_GE(broken, 20) << "the noise should break the parity of many frames";
    EXPECT_GE(mended * 10, broken * 9) << mended << " of " << broken;
    EXPECT_GE(keptRight * 10, broken * 8) << keptRight << " of " << broken;
    EXPECT_EQ(confidentWrong, 0);
}

TEST(ADSBSoftDecode, PinnedBitsHoldAndPullTheirNeighbours) {
    // The format bits known: a burst whose first samples are buried in
    // noise still comes out with them, and the bits next to them, which
    // share their samples, come out right too.
    const auto frame = Testing::hexBytes("8D4840D6202CC371C32CE0576098");
    const auto bits = softBits(frame);
    std::mt19937 rng(17);
    auto s = softSamples(frame, 1.f, rng);
    // The samples of bits 0-5 read as if every chip were half lit.
    std::fill(s.begin(), s.begin() + 12, kSoftChip / 2);
    ADSBSoftDecode::Trellis t;
    ADSBSoftDecode::build(s.data(), kSoftFirst, kSoftSecond, t);
    int8_t pinned[ADSBSoftDecode::kBits];
    std::fill(pinned, pinned + ADSBSoftDecode::kBits, int8_t(-1));
    for (size_t j = 0; j < 5; ++j) pinned[j] = int8_t(bits[j]);
    uint8_t hard[ADSBSoftDecode::kBits];
    float reliability[ADSBSoftDecode::kBits];
    ADSBSoftDecode::reliabilities(t, pinned, hard, reliability);
    for (size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(hard[j], bits[j]) << j;
        EXPECT_GE(reliability[j], ADSBSoftDecode::kPinned) << j;
    }
    EXPECT_EQ(hard[5], bits[5]) << "bit 5 shares its first sample with pinned bit 4";
    const auto r = ADSBSoftDecode::decode(t, hard, reliability, 40, 16);
    EXPECT_EQ(std::vector<uint8_t>(r.frame, r.frame + ADSBSoftDecode::kBytes), frame);
}
