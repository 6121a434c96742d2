// The generator dock's item-to-preset map.
#include "tovrin.frequency.dock.model.h"

#include "module.log.capture.h"

#include <gtest/gtest.h>

namespace QELTQuorvel {
namespace {

// Items and catalogue positions are different numberings: item 1 is the 528 Hz preset, which
// stands at index 4 of the catalogue. Each row therefore checks the name that comes back, not an
// index.
TEST(GeneratorDockItems, EachItemPlaysThePresetItNames) {
    const auto presets = FrequencyGenerator::getAllPresets();
    struct Row {
        int item;
        const char* fault;
        const char* preset;
        size_t tones;
    } rows[] = {
        {0, "Schumann item indexed by position", "Schumann Resonance (7.83 Hz)", 1},
        {1, "528 Hz item plays another Solfeggio", "Solfeggio 528 Hz - DNA Repair / Love Frequency", 1},
        {2, "full scale item loses tones", "Solfeggio Full Scale", 9},
        {3, "fear item adds the Schumann tone", "Fear Frequency (19 Hz)", 1},
        {4, "theta item plays another band", "Brainwave: Theta Waves (6 Hz)", 1},
        {5, "alpha item plays another band", "Brainwave: Alpha Waves (10 Hz)", 1},
        {6, "skinwalker item", "Skinwalker Ranch Stimulation", 2},
        {7, "white noise item", "White Noise Environment Probe", 1},
    };
    for (const Row& row : rows) {
        const auto preset = presetForGeneratorItem(row.item, presets);
        // Asserted because the lines below dereference the result.
        ASSERT_TRUE(preset) << row.fault;
        EXPECT_EQ(preset->name, row.preset) << row.fault;
        EXPECT_EQ(preset->tones.size(), row.tones) << row.fault;
        EXPECT_TRUE(preset->sweeps.empty()) << row.fault;
    }
    const auto fear = presetForGeneratorItem(3, presets);
    // The preset is named for 19 Hz but plays 18.98, and the exact comparison keeps anyone from
    // rounding it to fit the name.
    EXPECT_EQ(fear->tones[0].frequencyHz, 18.98);
    EXPECT_EQ(fear->tones[0].amplitude, 0.6);
    EXPECT_EQ(fear->tones[0].waveform, WaveformType::Sine);
    EXPECT_EQ(presets.size(), 18u);  // the catalogue keeps its 18 presets
}

TEST(GeneratorDockItems, OutOfRangeItemsOrAShortCataloguePlayNothing) {
    const auto presets = FrequencyGenerator::getAllPresets();
    // -1 and 8 lie just outside the items 0 to 7. 17 is a valid catalogue index, so it catches an
    // item number used directly as a position.
    for (int item : {-1, 8, 17})
        EXPECT_FALSE(presetForGeneratorItem(item, presets)) << item;
    // Item 7 is in range, but its preset stands at index 17 and this catalogue has ten entries, so
    // the lookup must check the size before it reads.
    EXPECT_FALSE(presetForGeneratorItem(7, std::vector<StimulationPreset>(10)));
}

TEST(GeneratorDockItems, FearItemIsReportedUnderItsOwnName) {
    auto capture = Testing::ModuleLogCapture::attach("freqgen");
    const std::string line = "INFO Playing preset: \"Fear Frequency (19 Hz)\" (1 tones, 0 sweeps)";
    {
        // The inner scope ends the generator before the captured lines are checked.
        FrequencyGenerator generator;
        generator.playPreset(*presetForGeneratorItem(3, FrequencyGenerator::getAllPresets()));
        EXPECT_EQ(generator.tones().size(), 1u);
    }
    EXPECT_TRUE(capture->has(line));
    capture->detach();
}

}  // namespace
}  // namespace QELTQuorvel
