// WordGen rules: dictionary, word hash, baseline and cooldown.
#include "tovrin.paranormal.wordgen.model.h"

#include <cmath>

namespace QELTQuorvel {

// Decides when a reading deserves a word and which word it gets. A detector keeps a slow moving
// baseline and reports that a reading fires when it stands far enough from it; the pure hash then
// turns the magnetic and electric values into a position in the fixed word list. The detector does
// not begin the cooldown itself: the caller starts it after a firing reading, and the readings
// that follow count it down. Baseline and cooldown share one mutex.
const QStringList& wordGenDictionary() {
    // Built once, on the first call, with thread-safe initialisation. The hash yields a position,
    // so inserting or moving a word changes what the readings after it pick.
    static const QStringList kWords = {
        // 0–9
        "spirit", "ghost", "shadow", "demon", "angel", "entity", "presence", "soul", "apparition", "phantom",
        // 10–19
        "specter", "wraith", "poltergeist", "guardian", "watcher", "visitor", "stranger", "child", "woman", "man",
        // 20–29
        "boy", "girl", "mother", "father", "soldier", "priest", "witch", "help", "leave", "stay",
        // 30–39
        "come", "go", "run", "hide", "watch", "listen", "speak", "touch", "follow", "protect",
        // 40–49
        "warn", "attack", "hurt", "kill", "save", "find", "open", "close", "knock", "push",
        // 50–59
        "pull", "move", "stop", "wait", "return", "escape", "enter", "here", "there", "above",
        // 60–69
        "below", "behind", "inside", "outside", "door", "window", "stairs", "basement", "attic", "room",
        // 70–79
        "hallway", "wall", "floor", "ceiling", "grave", "church", "house", "portal", "gateway", "tunnel",
        // 80–89
        "bridge", "ground", "sky", "void", "fear", "anger", "pain", "cold", "dark", "light",
        // 90–99
        "evil", "good", "lost", "trapped", "alone", "scared", "angry", "sad", "happy", "hungry",
        // 100–109
        "tired", "dead", "alive", "free", "bound", "cursed", "blessed", "damned", "peaceful", "restless",
        // 110–119
        "confused", "fire", "water", "blood", "bone", "cross", "mirror", "candle", "knife", "key",
        // 120–129
        "chain", "ring", "book", "bell", "box", "coffin", "stone", "crystal", "salt", "iron",
        // 130–139
        "silver", "gold", "wood", "yes", "no", "maybe", "many", "one", "two", "three",
        // 140–149
        "seven", "old", "young", "strong", "weak", "near", "far", "soon", "never", "always",
        // 150–159
        "once", "again", "now", "before", "after", "forever", "vortex", "energy", "aura", "ectoplasm",
        // 160–169
        "orb", "mist", "residual", "intelligent", "attachment", "possession", "haunting", "manifestation",
        "dimension", "crossing",
        // 170–179
        "veil", "threshold", "anomaly", "frequency", "vibration", "resonance", "electromagnetic", "disturbance",
        "ranch", "mesa",
        // 180–189
        "triangle", "craft", "beam", "portal", "underground", "cattle", "mutilation", "abduction", "signal", "pulse",
        // 190–196
        "radiation", "military", "government", "experiment", "ufo", "uap", "phenomenon",
    };
    return kWords;
}

uint32_t saturatingU32(double value) {
    if (!(value > 0.0)) return 0;  // negative, zero and NaN
    // Tested before the cast, because converting a double outside the target's range is undefined
    // behaviour.
    if (value >= 4294967296.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

int32_t wordGenIndexFor(double emfMg, double efVm, int32_t dictionarySize) {
    if (dictionarySize <= 0) return -1;
    const uint32_t seed = saturatingU32(std::fabs(emfMg * 1000.0) + std::fabs(efVm * 100.0));
    // No fabs here, unlike the seed: a negative field gives mix 0 and the seed alone decides.
    const uint32_t mix = saturatingU32(emfMg * 7919.0);
    // Example: 1.0 mG and 0 V/m give seed 1000 and mix 7919, XOR 7431, h 40013, and 40013 % 197 =
    // 22, "mother".
    const uint32_t h = ((seed ^ mix) * 2654435761u) >> 16;  // unsigned: wraps modulo 2^32
    return static_cast<int32_t>(h % static_cast<uint32_t>(dictionarySize));
}

void WordGenDetector::restart() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_baselineMg = 0.0;
    m_cooldown = 0;
}

WordGenDetector::Step WordGenDetector::onReading(double emfMg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Step step;
    // 0.0 stands for "not seeded yet", so a zero reading re-seeds it.
    m_baselineMg = m_baselineMg == 0.0 ? emfMg : std::fma(emfMg, kBaselineLearn, kBaselineKeep * m_baselineMg);
    step.baselineMg = m_baselineMg;
    // The baseline has already moved by now, so it keeps learning through a cooldown.
    if (m_cooldown > 0) {
        --m_cooldown;
        return step;
    }
    // Measured against the baseline that already took in this reading: from 100 to 103 mG the
    // baseline becomes 100.03 and the deviation 2.97.
    step.deviationMg = std::fabs(emfMg - m_baselineMg);
    step.fires = step.deviationMg >= thresholdMg();
    return step;
}

void WordGenDetector::startCooldown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A length changed later leaves a running cooldown as it is and counts from the next start.
    m_cooldown = cooldownLength();
}

double WordGenDetector::baselineMg() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_baselineMg;
}

int32_t WordGenDetector::cooldownRemaining() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cooldown;
}

}  // namespace QELTQuorvel
