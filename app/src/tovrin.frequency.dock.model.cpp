// The generator dock's item-to-preset map.
#include "tovrin.frequency.dock.model.h"

namespace QELTQuorvel {

namespace {

constexpr int kFearItem = 3;
constexpr size_t kSkinwalkerPreset = 15;
// Catalogue index per item; the fear item is built from kSkinwalkerPreset.
constexpr std::array<size_t, kGeneratorDockItems.size()> kItemPreset{10, 4, 9, kSkinwalkerPreset, 12, 13, 15, 17};

}  // namespace

std::optional<StimulationPreset> presetForGeneratorItem(int item, const std::vector<StimulationPreset>& presets) {
    if (item < 0 || item >= static_cast<int>(kItemPreset.size())) return std::nullopt;
    const size_t index = kItemPreset[static_cast<size_t>(item)];
    if (index >= presets.size()) return std::nullopt;
    if (item != kFearItem) return presets[index];
    const StimulationPreset& source = presets[index];
    if (source.tones.empty()) return std::nullopt;
    return StimulationPreset{kGeneratorDockItems[kFearItem], source.description, {source.tones.front()}, {}, 0.0};
}

}  // namespace QELTQuorvel
