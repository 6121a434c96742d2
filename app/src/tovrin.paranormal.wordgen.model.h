// Rules of the WordGen instrument without a widget: the 197-word dictionary,
// the hash that picks a word from a reading, the moving baseline with its
// trigger threshold and cooldown. The tab's settings rows are
// wordGenSettingSpecs() (tovrin.feature.rows.h).
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace QELTQuorvel {

// One chosen word: the dictionary spelling (lower case), the reading that
// fired it and its dictionary index.
struct WordGenWord {
    QString word;
    double emfMg = 0.0;
    double efVm = 0.0;
    int32_t index = 0;
};

// The built-in dictionary in index order ("portal" stands at 77 and 183).
const QStringList& wordGenDictionary();

// Truncation toward zero into 0..4294967295: negative values and NaN give 0,
// 4294967296 and above give 4294967295. Pure.
uint32_t saturatingU32(double value);

// The dictionary index a reading picks among `dictionarySize` words:
// seed = sat(|emf × 1000| + |ef × 100|), mix = sat(emf × 7919),
// h = ((seed XOR mix) × 2654435761 mod 2^32) >> 16, index = h mod size.
// -1 for an empty dictionary. Pure.
int32_t wordGenIndexFor(double emfMg, double efVm, int32_t dictionarySize);

// The baseline and cooldown of one WordGen session. Any thread: each call
// takes the detector's lock; the threshold and cooldown length are atomics.
class WordGenDetector {
public:
    static constexpr double kDefaultThresholdMg = 2.0;
    static constexpr int32_t kDefaultCooldownReadings = 60;
    // Weight of the old baseline in the moving average.
    static constexpr double kBaselineKeep = 0.99;
    static constexpr double kBaselineLearn = 0.01;

    struct Step {
        bool fires = false;
        double baselineMg = 0.0;   // after this reading
        double deviationMg = 0.0;  // |emf − baseline|, 0 when not tested
    };

    // A new session: baseline unseeded (0.0), no cooldown pending.
    void restart();
    // One reading while running: a baseline of exactly 0.0 is seeded with the
    // reading, otherwise baseline = 0.99·baseline + 0.01·emf (one fused
    // multiply-add). A pending cooldown swallows the reading; otherwise it
    // fires when |emf − baseline| ≥ threshold (a NaN never fires).
    Step onReading(double emfMg);
    // After a word (or a firing reading with no dictionary): skip the next
    // cooldown-length readings.
    void startCooldown();

    double baselineMg() const;
    int32_t cooldownRemaining() const;

    void setThresholdMg(double mg) { m_thresholdMg.store(mg, std::memory_order_relaxed); }
    double thresholdMg() const { return m_thresholdMg.load(std::memory_order_relaxed); }
    // Values below 1 become 1.
    void setCooldownLength(int32_t readings) { m_cooldownLength.store(readings < 1 ? 1 : readings, std::memory_order_relaxed); }
    int32_t cooldownLength() const { return m_cooldownLength.load(std::memory_order_relaxed); }

private:
    mutable std::mutex m_mutex;
    double m_baselineMg = 0.0;
    int32_t m_cooldown = 0;
    std::atomic<double> m_thresholdMg{kDefaultThresholdMg};
    std::atomic<int32_t> m_cooldownLength{kDefaultCooldownReadings};
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::WordGenWord)
