// Soft-decision decoding of extended squitters sliced half a sample off
// the grid: the reliabilities, the pinned bits and the ordered-statistics
// search over the parity, on samples made from known frames.
#include "tovrin.adsb.acceptance.h"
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
            // What the decoder keeps: close to the best bits, far enough ahead
            // of the next frame for the number of frames the search compared.
            ADSBAcceptance::SoftFit fit;
            fit.excess = (r.cost - best) / noisePower;
            fit.lead = (r.runnerUp - r.cost) / noisePower;
            fit.candidates = ADSBSoftDecode::candidates(40, 16);
            const bool kept = ADSBAcceptance::fitPasses(fit);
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

TEST(ADSBSoftDecode, AnAddressCostsWhatItsBestSequenceCostsAndTwoBurstsShareOne) {
    // The cost of an address is that of the best bit sequence carrying it
    // (the same as pinning its 24 bits), for the address sent and for any
    // other; two bursts of one aircraft, each too noisy to show its address
    // alone, show it together, and the address found costs what its two
    // sequences cost.
    const auto frames = Testing::airTraffic(30, 1207);
    std::mt19937 rng(3311);
    constexpr float kSigma = 20.f;
    auto addressOf = [](const std::vector<uint8_t>& f) { return uint32_t(f[1]) << 16 | uint32_t(f[2]) << 8 | f[3]; };
    int aloneRight = 0, togetherRight = 0, pairs = 0;
    for (size_t a = 0; a + 2 < frames.size(); a += 3) {
        const uint32_t icao = addressOf(frames[a]);
        ADSBSoftDecode::Trellis t[2];
        ADSBSoftDecode::AddressEnds ends[2];
        float noise[2];
        for (int k = 0; k < 2; ++k) {
            const auto s = softSamples(frames[a + size_t(k)], kSigma, rng);
            ADSBSoftDecode::build(s.data(), kSoftFirst, kSoftSecond, t[k]);
            int8_t free[ADSBSoftDecode::kBits];
            std::fill(free, free + ADSBSoftDecode::kBits, int8_t(-1));
            uint8_t hard[ADSBSoftDecode::kBits];
            float reliability[ADSBSoftDecode::kBits];
            const float best = ADSBSoftDecode::reliabilities(t[k], free, hard, reliability, &ends[k]);
            noise[k] = best / float(2 * ADSBSoftDecode::kBits);
            aloneRight += addressOf(packed(hard)) == icao;
            for (const uint32_t candidate : {icao, icao ^ 0x5A5A5Au, addressOf(packed(hard))}) {
                int8_t pinned[ADSBSoftDecode::kBits];
                std::fill(pinned, pinned + ADSBSoftDecode::kBits, int8_t(-1));
                for (size_t j = 0; j < ADSBSoftDecode::kAddressBits; ++j)
                    pinned[ADSBSoftDecode::kAddressFirst + j] = int8_t(candidate >> (23 - j) & 1);
                const float underPins = ADSBSoftDecode::reliabilities(t[k], pinned, hard, reliability);
                EXPECT_NEAR(ADSBSoftDecode::addressCost(t[k], ends[k], candidate), underPins, 1e-4f * underPins)
                    << std::hex << candidate;
            }
        }
        uint32_t shared = 0;
        const float joint = ADSBSoftDecode::jointAddress(t[0], ends[0], noise[0], t[1], ends[1], noise[1], shared);
        auto together = [&](uint32_t x) {
            return ADSBSoftDecode::addressCost(t[0], ends[0], x) / noise[0] +
                   ADSBSoftDecode::addressCost(t[1], ends[1], x) / noise[1];
        };
        EXPECT_NEAR(joint, together(shared), 1e-4f * joint);
        EXPECT_LE(joint, together(icao) * (1 + 1e-5f));
        togetherRight += shared == icao;
        ++pairs;
    }
    // Alone, fewer than half of the bursts show their address; together,
    // pairs show it at least twice as often as single bursts do.
    EXPECT_LT(aloneRight, pairs) << aloneRight << " of " << 2 * pairs;
    EXPECT_GE(togetherRight, aloneRight) << togetherRight << " of " << pairs << " pairs; alone " << aloneRight
                                         << " of " << 2 * pairs;
}

TEST(ADSBSoftDecode, MovedTransitionsFindFramesWhoseRunsTheBestBitsReadTheOtherWay) {
    // Half a sample off the grid a run of equal bits read the other way is
    // one error between two samples however long the run, and many bits
    // wrong for a search that flips bits: with the address known (pinned)
    // the bit search often settles on a frame that fits worse than the
    // one sent. The search over moved transitions as well never does
    // worse, and misses the sent frame less often.
    const auto frames = Testing::airTraffic(150, 4242);
    std::mt19937 rng(99);
    int bitsMissed = 0, bothMissed = 0;
    for (const auto& frame : frames) {
        const auto s = softSamples(frame, 0.2f * kSoftChip, rng);
        const auto bits = softBits(frame);
        ADSBSoftDecode::Trellis t;
        ADSBSoftDecode::build(s.data(), kSoftFirst, kSoftSecond, t);
        int8_t pinned[ADSBSoftDecode::kBits];
        std::fill(pinned, pinned + ADSBSoftDecode::kBits, int8_t(-1));
        for (size_t j = 0; j < 32; ++j)
            if (j < 5 || j >= ADSBSoftDecode::kAddressFirst) pinned[j] = int8_t(bits[j]);
        uint8_t hard[ADSBSoftDecode::kBits];
        float reliability[ADSBSoftDecode::kBits], transitions[ADSBSoftDecode::kBits];
        ADSBSoftDecode::reliabilities(t, pinned, hard, reliability, nullptr, transitions);
        const float sent = ADSBSoftDecode::pathCost(t, bits.data());
        const auto bitsOnly = ADSBSoftDecode::decode(t, hard, reliability, 88, 48);
        const auto both = ADSBSoftDecode::decode(t, hard, reliability, 88, 48, transitions);
        EXPECT_EQ(ADSBBitRepair::syndrome(both.frame), 0u);
        EXPECT_LE(both.cost, bitsOnly.cost * (1 + 1e-5f));
        EXPECT_LT(both.cost, both.runnerUp) << "the runner-up is another frame, not the best met twice";
        for (size_t j = 0; j < 32; ++j)
            if (pinned[j] >= 0) EXPECT_EQ(both.frame[j / 8] >> (7 - j % 8) & 1, pinned[j]) << j;
        bitsMissed += bitsOnly.cost > sent * (1 + 1e-5f);
        bothMissed += both.cost > sent * (1 + 1e-5f);
    }
    ASSERT_GT(bitsMissed, 0) << "the noise should leave runs the bit search cannot mend";
    EXPECT_LT(bothMissed, bitsMissed) << bothMissed << " missed, against " << bitsMissed;
}
