// The titles of the six display tabs the window builds before the feature
// tabs, in tab order. The tab bar shows them, and the View menu and the
// investigation profiles find each tab by its title, so every title is
// spelled here once. Constants; any thread.
#pragma once

namespace QELTQuorvel::DisplayTabTitle {

inline constexpr char kRfSpectrum[] = "RF Spectrum";
inline constexpr char kWaterfall[] = "Waterfall";
inline constexpr char kSpectrum2D[] = "2D Spectrum";
inline constexpr char kSurface3D[] = "3D Surface";
inline constexpr char kLiveTrace[] = "Live Trace";
inline constexpr char kAudioMonitor[] = "Audio Monitor";

}  // namespace QELTQuorvel::DisplayTabTitle
