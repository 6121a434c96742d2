// Bit repair of extended squitters: which flips are found and which the
// rules refuse, directly and through the decoder.
#include "tovrin.adsb.decoder.h"
#include "tovrin.adsb.repair.h"

#include "adsb.signal.render.h"
#include "adsb.traffic.scenario.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

using namespace QELTQuorvel;
using Testing::hexBytes;

namespace {

constexpr const char* kRepairIdent = "8D4840D6202CC371C32CE0576098";     // KLM1023
constexpr const char* kRepairPosition = "8D40621D58C382D690C8AC2863A7";  // 38000 ft, even
constexpr const char* kRepairVelocity = "8D485020994409940838175B284F";  // 159.2 kt, -832 ft/min

std::vector<uint8_t> withFlips(const char* hex, std::initializer_list<int> bits) {
    auto f = hexBytes(hex);
    for (int b : bits) f[size_t(b) / 8] ^= uint8_t(0x80 >> (b % 8));
    return f;
}

// Margins of a slicer that was sure of every bit but `doubtful`, as the
// bits' costs in noise powers.
std::array<float, 112> marginsDoubting(std::initializer_list<int> doubtful, float sure = 100.f) {
    std::array<float, 112> m;
    m.fill(sure);
    float low = 1.f;
    for (int b : doubtful) m[size_t(b)] = low++;
    return m;
}

// The frames of these tests are stamped with the clock's time: an address
// is heard, and vouched for, by the frames' own times.
struct RepairClock {
    int64_t nowUs = 0;
    ADSBDecoder decoder{[this] { return nowUs; }};
    // The decoder hears each frame undamaged once, now.
    void hear(std::initializer_list<const char*> frames) {
        for (const char* hex : frames) ASSERT_TRUE(decoder.decode(hexBytes(hex).data(), nowUs)) << hex;
    }
};

}  // namespace

TEST(ADSBBitRepair, EverySingleAndDoubleFlipIsLocatedOutsideTheFormatBits) {
    const auto clean = hexBytes(kRepairIdent);
    EXPECT_EQ(ADSBBitRepair::syndrome(clean.data()), 0u);
    for (int a = 0; a < 112; ++a) {
        for (int b = a; b < 112; ++b) {
            auto f = clean;
            f[size_t(a) / 8] ^= uint8_t(0x80 >> (a % 8));
            if (b != a) f[size_t(b) / 8] ^= uint8_t(0x80 >> (b % 8));
            const auto margins = marginsDoubting({a, b});
            const auto flips = ADSBBitRepair::locate(ADSBBitRepair::syndrome(f.data()), margins.data());
            if (a < 5) {
                ASSERT_EQ(flips.count, 0) << "format bit " << a << " is never repaired";
                continue;
            }
            ASSERT_EQ(flips.count, b == a ? 1 : 2) << a << "," << b;
            ADSBBitRepair::apply(f.data(), flips);
            ASSERT_EQ(f, clean) << a << "," << b;
        }
    }
}

TEST(ADSBBitRepair, ThreeFlipsAreNeverMistakenForOneOrTwo) {
    // The parity's minimum distance is 6: three errors never share a
    // syndrome with one or two, so they are refused rather than "repaired".
    std::mt19937 rng(3);
    std::array<float, 112> allDoubtful;
    allDoubtful.fill(0.f);
    const auto clean = hexBytes(kRepairPosition);
    for (int k = 0; k < 3000; ++k) {
        std::uniform_int_distribution<int> bit(0, 111);
        int a = bit(rng), b = bit(rng), c = bit(rng);
        if (a == b || b == c || a == c) continue;
        auto f = withFlips(kRepairPosition, {a, b, c});
        ASSERT_NE(f, clean);
        EXPECT_EQ(ADSBBitRepair::locate(ADSBBitRepair::syndrome(f.data()), allDoubtful.data()).count, 0)
            << a << "," << b << "," << c;
    }
}

TEST(ADSBDecoder, RepairsOneOrTwoDoubtfulBitsOfAKnownAircraft) {
    const struct {
        const char* name;
        const char* hex;
        std::initializer_list<int> flips;
    } kCases[] = {
        {"single-first-bit-after-format", kRepairIdent, {5}},
        {"single-in-address", kRepairIdent, {30}},
        {"single-in-callsign", kRepairIdent, {70}},
        {"single-in-parity", kRepairIdent, {111}},
        {"pair-in-address-and-altitude", kRepairPosition, {12, 45}},
        {"pair-adjacent-in-cpr", kRepairPosition, {60, 61}},
        {"pair-across-data-and-parity", kRepairVelocity, {40, 100}},
        {"pair-both-in-parity", kRepairVelocity, {90, 111}},
    };
    // A single flip leads by enough when every other bit costs 8 noise
    // powers: five of them, 39 ahead, against the 35.4 of 98 patterns tried.
    {
        RepairClock rc;
        rc.hear({kRepairIdent});
        auto f = withFlips(kRepairIdent, {70});
        EXPECT_TRUE(rc.decoder.decodeRepairing(f.data(), marginsDoubting({70}, 8.f).data(), 7));
    }
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RepairClock rc;
        rc.hear({kRepairIdent, kRepairPosition, kRepairVelocity});
        const auto want = rc.decoder.decode(hexBytes(c.hex).data(), 7);
        ASSERT_TRUE(want);
        auto f = withFlips(c.hex, c.flips);
        const auto margins = marginsDoubting(c.flips);
        const auto got = rc.decoder.decodeRepairing(f.data(), margins.data(), 7);
        ASSERT_TRUE(got);
        EXPECT_EQ(f, hexBytes(c.hex)) << "the frame is corrected in place";
        EXPECT_EQ(got->icao, want->icao);
        EXPECT_EQ(got->typeCode, want->typeCode);
        EXPECT_EQ(got->callsign, want->callsign);
        EXPECT_EQ(got->altitude, want->altitude);
        EXPECT_EQ(got->rawLat, want->rawLat);
        EXPECT_EQ(got->rawLon, want->rawLon);
        EXPECT_EQ(got->speed, want->speed);
        EXPECT_EQ(got->verticalRate, want->verticalRate);
        EXPECT_EQ(rc.decoder.repairedFrames(), 1u);
    }
}

TEST(ADSBDecoder, RefusesRepairsTheRulesForbid) {
    auto reply = Testing::withParity(hexBytes("5D4840D6000000"));
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        std::initializer_list<int> doubtful;
        bool heard;
        int64_t heardAgoUs;
        bool nullMargins;
        float sureMargin = 100.f;  // the cost of each bit not doubted
    } kCases[] = {
        {"address-never-heard", withFlips(kRepairIdent, {70}), {70}, false, 0, false},
        {"address-heard-too-long-ago", withFlips(kRepairIdent, {70}), {70}, true, ADSBDecoder::kHeardKeepUs + 1, false},
        {"flip-in-format-bits", withFlips(kRepairIdent, {4}), {4}, true, 0, false},
        {"pair-in-format-bits", withFlips(kRepairIdent, {1, 50}), {1, 50}, true, 0, false},
        {"single-flip-where-the-slicer-was-sure", withFlips(kRepairIdent, {70}), {10, 11, 12, 13, 14, 15, 16, 17,
                                                                                   18, 19, 20, 21, 22, 23, 24, 25,
                                                                                   26, 27, 28, 29, 30, 31, 32, 33},
         true, 0, false},
        {"pair-with-one-sure-bit", withFlips(kRepairPosition, {40, 90}), {40, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         true, 0, false},
        {"pair-without-margins", withFlips(kRepairPosition, {40, 90}), {}, true, 0, true},
        {"three-flips", withFlips(kRepairPosition, {40, 41, 90}), {40, 41, 90}, true, 0, false},
        // Any other frame with the parity differs in five more bits, at 7
        // noise powers each: 34 ahead, short of the 35.4 that 98 patterns
        // tried ask.
        {"single-flip-whose-frame-leads-too-little", withFlips(kRepairIdent, {70}), {70}, true, 0, false, 7.f},
        {"all-call-reply-with-one-flip", [&] {
             auto r = reply;
             r[2] ^= 0x10;
             r.resize(14, 0);
             return r;
         }(), {20}, true, 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RepairClock rc;
        if (c.heard) rc.hear({kRepairIdent, kRepairPosition, kRepairVelocity});
        rc.nowUs += c.heardAgoUs;
        auto f = c.frame;
        const auto margins = marginsDoubting(c.doubtful, c.sureMargin);
        EXPECT_FALSE(rc.decoder.decodeRepairing(f.data(), c.nullMargins ? nullptr : margins.data(), rc.nowUs));
        EXPECT_EQ(f, c.frame) << "a refused frame is left as it came";
        EXPECT_EQ(rc.decoder.repairedFrames(), 0u);
    }
}

TEST(ADSBDecoder, ARepairedFrameDoesNotVouchForItsAddress) {
    RepairClock rc;
    rc.hear({kRepairIdent});
    rc.nowUs += ADSBDecoder::kHeardKeepUs - 1000;
    auto f = withFlips(kRepairIdent, {70});
    const auto margins = marginsDoubting({70});
    ASSERT_TRUE(rc.decoder.decodeRepairing(f.data(), margins.data(), rc.nowUs));
    rc.nowUs += 2000;  // a minute after the undamaged frame
    f = withFlips(kRepairIdent, {71});
    const auto margins2 = marginsDoubting({71});
    EXPECT_FALSE(rc.decoder.decodeRepairing(f.data(), margins2.data(), rc.nowUs));
}

TEST(ADSBDecoder, RepairsOfTwoFramesVouchForAnAddressNeverHeardUndamaged) {
    // Noise repaired into a frame names a random address; an aircraft whose
    // frames all come damaged names its own again and again. Slicings of
    // one burst (other leak models, the next start) are one frame.
    const struct {
        const char* name;
        int64_t secondFrameUs;  // the first damaged frame is stamped 5,000,000
        int64_t clockStepUs;    // decoder clock between the two
        bool secondKept;
    } kCases[] = {
        {"another-frame-a-moment-later", 5'000'500, 500, true},
        {"another-frame-most-of-a-minute-later", 5'000'000 + ADSBDecoder::kHeardKeepUs, ADSBDecoder::kHeardKeepUs, true},
        {"another-slicing-of-the-same-burst", 5'000'001, 0, false},
        {"another-frame-over-a-minute-later", 5'000'000 + ADSBDecoder::kHeardKeepUs + 1,
         ADSBDecoder::kHeardKeepUs + 1, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RepairClock rc;
        auto first = withFlips(kRepairIdent, {70});
        const auto margins70 = marginsDoubting({70});
        EXPECT_FALSE(rc.decoder.decodeRepairing(first.data(), margins70.data(), 5'000'000)) << "only noted";
        rc.nowUs += c.clockStepUs;
        auto second = withFlips(kRepairIdent, {40, 41});
        const auto margins = marginsDoubting({40, 41});
        const auto got = rc.decoder.decodeRepairing(second.data(), margins.data(), c.secondFrameUs);
        ASSERT_EQ(bool(got), c.secondKept);
        if (got) {
            EXPECT_EQ(second, hexBytes(kRepairIdent));
            EXPECT_EQ(got->callsign, "KLM1023");
        }
    }
}

TEST(ADSBBitRepair, RunsOfBitsAreLocatedOnlyWhereTheSlicerDoubted) {
    using Run = ADSBBitRepair::Run;
    const auto clean = hexBytes(kRepairPosition);
    auto damage = [&](std::initializer_list<Run> runs) {
        auto f = clean;
        for (const Run& r : runs) ADSBBitRepair::applyRun(f.data(), r);
        return f;
    };
    // Doubtful runs offered: `wrong` at `at`, the rest harmless runs elsewhere.
    auto offered = [](std::initializer_list<std::pair<Run, int>> wrong) {
        std::vector<Run> runs;
        for (int k = 0; k < ADSBBitRepair::kSingleDoubtfulRuns + 4; ++k)
            runs.push_back({uint8_t(20 + k * 3), uint8_t(20 + k * 3)});
        for (const auto& [r, at] : wrong) runs[size_t(at)] = r;
        return runs;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        std::vector<Run> runs;
        int found;
    } kCases[] = {
        {"one-run-of-six", damage({{50, 55}}), offered({{{50, 55}, 0}}), 1},
        {"one-run-the-last-doubtful-one", damage({{50, 55}}), offered({{{50, 55}, ADSBBitRepair::kSingleDoubtfulRuns - 1}}), 1},
        {"one-run-past-the-doubtful-ones", damage({{50, 55}}), offered({{{50, 55}, ADSBBitRepair::kSingleDoubtfulRuns}}), 0},
        {"two-runs-apart", damage({{30, 33}, {90, 97}}), offered({{{30, 33}, 2}, {{90, 97}, 7}}), 2},
        {"two-runs-one-too-sure", damage({{30, 33}, {90, 97}}), offered({{{30, 33}, 2}, {{90, 97}, ADSBBitRepair::kPairDoubtfulRuns}}), 0},
        {"three-runs-apart", damage({{12, 14}, {60, 62}, {100, 104}}),
         offered({{{12, 14}, 1}, {{60, 62}, 4}, {{100, 104}, ADSBBitRepair::kTripleDoubtfulRuns - 1}}), 3},
        {"three-runs-one-too-sure", damage({{12, 14}, {60, 62}, {100, 104}}),
         offered({{{12, 14}, 1}, {{60, 62}, 4}, {{100, 104}, ADSBBitRepair::kTripleDoubtfulRuns}}), 0},
        {"run-into-the-format-bits", damage({{3, 8}}), offered({{{3, 8}, 0}}), 0},
        {"run-not-offered", damage({{50, 55}}), offered({}), 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        int picked[ADSBBitRepair::kMaxRuns] = {-1, -1, -1};
        const int found = ADSBBitRepair::locateRuns(ADSBBitRepair::syndrome(c.frame.data()), c.runs.data(),
                                                    int(c.runs.size()), picked);
        ASSERT_EQ(found, c.found);
        auto f = c.frame;
        for (int k = 0; k < found; ++k) ADSBBitRepair::applyRun(f.data(), c.runs[size_t(picked[k])]);
        if (found) EXPECT_EQ(f, clean);
    }
}

TEST(ADSBBitRepair, ARepairedIdentificationOutsideTheAlphabetIsRefused) {
    // A callsign character with no letter, digit or space behind it is never
    // sent, so a repair that makes one repaired the frame wrong. The same
    // frame heard undamaged still comes out as it was sent.
    RepairClock rc;
    rc.hear({kRepairIdent});
    const uint32_t icao = 0x4840D6;
    const auto odd = Testing::identificationFrame(icao, {1, 2, 0, 48, 49, 50, 32, 32});  // "AB#123"
    ASSERT_TRUE(rc.decoder.decode(odd.data(), 0));
    for (const bool strange : {false, true}) {
        SCOPED_TRACE(strange ? "outside the alphabet" : "inside it");
        const auto sent = strange ? odd : Testing::identificationFrame(icao, {1, 2, 3, 48, 49, 50, 32, 32});
        auto f = sent;
        f[70 / 8] ^= uint8_t(0x80 >> (70 % 8));
        const auto margins = marginsDoubting({70});
        EXPECT_EQ(rc.decoder.decodeRepairing(f.data(), margins.data(), 7).has_value(), !strange);
    }
}

TEST(ADSBDecoder, ARepairThatTriedManyPatternsNeedsItsBitsToLeadEveryOtherFrame) {
    // Bursts of an aircraft heard lately, damaged past repair, whose
    // syndrome one of the hundreds of patterns the slicings tried matches
    // by accident: the "repaired" frame keeps the aircraft's address and
    // carries a wrong position. Each is cut from a rendering of moving
    // traffic (its traffic seed, the noise seed of its 2 MS/s recording,
    // the burst's time in the air), with the noise the whole recording has.
    const struct {
        const char* name;
        int sigma;
        int quarter;  // of a sample off the 2 MS/s grid
        uint64_t trafficSeed, noiseSeed;
        double burstUs;
    } kCases[] = {
        {"runs-flipped-three-quarters-late", 8, 3, 0xe5f324ee77ee09feull, 0x39584f83a9b85cdaull, 4'252'604},
        {"bit-flipped-half-a-sample-late-in-noise", 12, 2, 0xf7d3b3a887364d1bull, 0x3f57eba867eda1f6ull, 7'864'353},
    };
    std::vector<uint16_t> table(65536);
    ADSBDecoder::fillMagnitudeTable(table.data());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Testing::Traffic traffic = Testing::makeTraffic(c.trafficSeed, 0.25 * c.quarter);
        size_t k = 0;
        while (k < traffic.bursts.size() && std::fabs(traffic.bursts[k].startUs - c.burstUs) > 1) ++k;
        ASSERT_LT(k, traffic.bursts.size());
        const Testing::TrafficAircraft& sender = traffic.aircraft[traffic.sender[k]];
        ADSBDecoder decoder([] { return Testing::kTrafficEpochUs; });
        // Its aircraft heard undamaged a second before.
        const int64_t burstUs = Testing::kTrafficEpochUs + int64_t(c.burstUs);
        ASSERT_TRUE(decoder.decode(Testing::identificationFrame(sender.icao, sender.callsign).data(), burstUs - 1'000'000));

        Testing::ModeSRenderer r(2e6, c.sigma, c.noiseSeed);
        for (const auto& b : traffic.bursts) r.add(b);
        // 20 ms around the burst: long enough a block for the noise floor
        // to be measured as over the whole recording.
        constexpr uint64_t kBeforeSamples = 20000, kSamples = 40000;
        const uint64_t first = uint64_t(2 * c.burstUs) - kBeforeSamples;
        r.skipNoise(first);
        std::vector<uint8_t> iq;
        r.render(first, kSamples, iq);
        std::vector<uint16_t> m;
        ADSBDecoder::toMagnitudes(iq.data(), iq.size(), table.data(), m);
        Testing::TrafficTally tally(traffic);
        decoder.scanStream(m.data(), m.size(), Testing::kTrafficEpochUs + int64_t(first / 2),
                           [&](ADSBMessage&& msg) { tally.add(msg); }, iq.data());
        EXPECT_EQ(tally.wrong(), 0);
        for (const auto& line : tally.faults()) ADD_FAILURE() << line;
    }
}
