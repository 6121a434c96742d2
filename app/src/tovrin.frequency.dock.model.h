// The "Frequency Generator" dock's eight preset items and the preset each
// one plays; no widget involved.
#pragma once

#include "tovrin.frequency.generator.h"

#include <array>
#include <optional>

namespace QELTQuorvel {

// The combo box's items, in order; the first is current at start.
inline constexpr std::array<const char*, 8> kGeneratorDockItems{
    "Schumann Resonance (7.83 Hz)", "Solfeggio 528 Hz (Love)", "Solfeggio Full Scale",   "Fear Frequency (19 Hz)",
    "Theta Brainwave (6 Hz)",       "Alpha Brainwave (10 Hz)", "Skinwalker Stimulation", "White Noise Probe",
};

// The preset item plays, taken from presets (the built-in catalogue of
// FrequencyGenerator::getAllPresets); nothing for an item outside 0..7 or a
// catalogue that lacks the entry. "Fear Frequency (19 Hz)" has no preset of
// its own: it is the first tone of "Skinwalker Ranch Stimulation" alone,
// under the item's name.
std::optional<StimulationPreset> presetForGeneratorItem(int item, const std::vector<StimulationPreset>& presets);

}  // namespace QELTQuorvel
