// WordGen rules: the dictionary, the word hash with its saturating
// conversions, the baseline seeding, the cooldown and the trigger edge.
#include "tovrin.paranormal.wordgen.model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace QELTQuorvel;

namespace {

// The word hash yields an index, so order is part of the behaviour: inserting or removing an entry
// changes which word a reading produces. The repeated "portal" at 77 and 183 must stay, as
// dropping one would shift the words after it and change the count of 197 used as the modulus.
TEST(WordGenDictionary, HoldsTheWordsInIndexOrder) {
    const QStringList& words = wordGenDictionary();
    ASSERT_EQ(words.size(), 197);
    EXPECT_EQ(words.at(0), "spirit");
    EXPECT_EQ(words.at(17), "child");
    EXPECT_EQ(words.at(77), "portal");
    EXPECT_EQ(words.at(122), "book");
    EXPECT_EQ(words.at(183), "portal");
    EXPECT_EQ(words.at(159), "ectoplasm");
    EXPECT_EQ(words.at(196), "phenomenon");
    EXPECT_EQ(words.count("portal"), 2);
}

// Converting a double outside the target range to an unsigned integer is undefined in C++, so
// negatives, NaN and values from 2^32 upward need an explicit result.
TEST(WordGenSaturation, TruncatesIntoUnsigned32Bits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        double in;
        uint32_t want;
    } kCases[] = {
        {"fraction-truncates-toward-zero", 5100.9, 5100u},
        {"negative-gives-zero-not-wraparound", -0.5, 0u},
        {"large-negative-gives-zero", -1e12, 0u},
        {"nan-gives-zero", nan, 0u},
        {"largest-exact-value-kept", 4294967295.0, 4294967295u},
        {"just-below-two-to-the-32-kept", 4294967295.9, 4294967295u},
        {"two-to-the-32-saturates", 4294967296.0, 4294967295u},
        {"infinity-saturates", std::numeric_limits<double>::infinity(), 4294967295u},
    };
    for (const auto& c : kCases) EXPECT_EQ(saturatingU32(c.in), c.want) << c.name;
}

// The seed is 1000 times the size of emf plus 100 times ef, so 5.0 and 1.0 give 5100. In the
// negative case the wrapped product is 4180431404, its upper half is 63788, and 63788 mod 197 is
// 157. The huge ef wraps to 1640531535, which gives 25032 and then index 13.
TEST(WordGenHash, WorkedWordsAndSaturatedReadings) {
    const struct {
        const char* name;
        double emf, ef;
        int32_t want;
    } kCases[] = {
        {"worked-5.0-1.0-is-child", 5.0, 1.0, 17},
        {"worked-2.5-0-is-book", 2.5, 0.0, 122},
        {"zero-reading-is-spirit", 0.0, 0.0, 0},
        // A negative emf adds nothing to the mix and its size to the seed:
        // seed 5100, mix 0 → (5100 × 2654435761 mod 2^32) >> 16.
        {"negative-emf-mix-is-zero", -5.0, 1.0, int32_t((((5100u * 2654435761u)) >> 16) % 197u)},
        // seed and mix both saturate at 2^32 − 1: XOR 0.
        {"huge-emf-saturates-seed-and-mix", 1e12, 0.0, 0},
        // seed saturates through ef alone; mix stays 0.
        {"huge-ef-saturates-seed", 0.0, 1e12, int32_t(((4294967295u * 2654435761u) >> 16) % 197u)},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(wordGenIndexFor(c.emf, c.ef, 197), c.want) << c.name;
        // The index must depend on the arguments alone, so repeated calls with the same reading
        // agree.
        EXPECT_EQ(wordGenIndexFor(c.emf, c.ef, 197), wordGenIndexFor(c.emf, c.ef, 197)) << c.name;
    }
    EXPECT_EQ(wordGenDictionary().at(wordGenIndexFor(5.0, 1.0, 197)), "child");
    // An empty dictionary gives -1 instead of a division by zero in the modulus.
    EXPECT_EQ(wordGenIndexFor(5.0, 1.0, 0), -1);
}

TEST(WordGenDetector, FirstReadingOnlySeedsTheBaseline) {
    WordGenDetector d;
    d.restart();
    const auto first = d.onReading(500.0);
    EXPECT_FALSE(first.fires);
    EXPECT_DOUBLE_EQ(first.baselineMg, 500.0);
    // The next reading learns 1 % of the difference with one fused multiply-add.
    const auto second = d.onReading(400.0);
    // Exact equality needs the same fused operation as the detector, since a separate multiply and
    // add rounds twice and may differ in the last bit.
    EXPECT_EQ(second.baselineMg, std::fma(400.0, 0.01, 0.99 * 500.0));
    EXPECT_TRUE(second.fires);  // |400 − 499| ≥ 2
}

// A baseline of 0 means "not seeded yet", so a zero reading leaves the detector waiting for its
// seed. Without reseeding, 9.0 would move the baseline to just 0.09 and fire on a deviation of
// 8.91.
TEST(WordGenDetector, ZeroReadingsKeepReseeding) {
    WordGenDetector d;
    d.restart();
    d.onReading(0.0);
    EXPECT_EQ(d.baselineMg(), 0.0);
    const auto next = d.onReading(9.0);  // re-seeds to 9.0, deviation 0
    EXPECT_FALSE(next.fires);
    EXPECT_EQ(next.baselineMg, 9.0);
}

TEST(WordGenDetector, DeviationEqualToThresholdFires) {
    WordGenDetector d;
    d.restart();
    d.onReading(100.0);
    // baseline becomes fma(x, 0.01, 99); choose the threshold as the exact deviation.
    const double x = 110.0;
    // The new baseline is about 100.1 and the deviation about 9.9. It is computed as the detector
    // does it, after the baseline has moved, so that the threshold matches to the last bit.
    const double baseline = std::fma(x, 0.01, 0.99 * 100.0);
    d.setThresholdMg(std::fabs(x - baseline));
    EXPECT_TRUE(d.onReading(x).fires);

    // A second detector is needed because the reading above has already moved the first one's
    // baseline.
    WordGenDetector e;
    e.restart();
    e.onReading(100.0);
    e.setThresholdMg(std::nextafter(std::fabs(x - baseline), 1e9));
    EXPECT_FALSE(e.onReading(x).fires) << "just above the deviation must not fire";
}

// Comparisons with NaN are false, so a NaN deviation cannot reach the threshold. The baseline is
// seeded first so that the NaN meets this check and not the seeding step.
TEST(WordGenDetector, NanNeverFires) {
    WordGenDetector d;
    d.restart();
    d.onReading(1.0);
    EXPECT_FALSE(d.onReading(std::nan("")).fires);
}

// The baseline climbs from 1.49 to about 23.5 during the sixty skipped readings. The 61st still
// deviates by about 26 mG, well over the threshold, so only the cooldown can have held the earlier
// ones back.
TEST(WordGenDetector, CooldownSkipsSixtyReadingsAndThe61stCanFire) {
    WordGenDetector d;
    d.restart();
    d.onReading(1.0);
    ASSERT_TRUE(d.onReading(50.0).fires);
    d.startCooldown();
    double baseline = d.baselineMg();
    for (int i = 1; i <= 60; ++i) {
        const auto step = d.onReading(50.0);
        EXPECT_FALSE(step.fires) << "reading " << i << " of the cooldown";
        EXPECT_EQ(step.baselineMg, std::fma(50.0, 0.01, 0.99 * baseline)) << "baseline keeps moving, reading " << i;
        baseline = step.baselineMg;
    }
    EXPECT_EQ(d.cooldownRemaining(), 0);
    EXPECT_TRUE(d.onReading(50.0).fires) << "the 61st reading after a word can fire";
}

TEST(WordGenDetector, CooldownLengthBelowOneBecomesOne) {
    WordGenDetector d;
    d.setCooldownLength(0);
    EXPECT_EQ(d.cooldownLength(), 1);
    d.setCooldownLength(-7);
    EXPECT_EQ(d.cooldownLength(), 1);
}

}  // namespace
