// Dual-lens (stereo) webcams deliver both lenses in one frame, side by side
// or one above the other. splitLensFrame cuts such a frame into its two lens
// pictures and picks the picture to show, by the frame's aspect ratio and the
// user's lens mode. Pure: any thread, no blocking, results owned by the
// caller. The Skeleton camera calls it on its capture queue under its frame
// mutex and keeps the fields as its members.
#pragma once

#include <QImage>

#include <cstdint>

namespace QELTQuorvel {

// Lens modes, as the "Lens selection" setting stores them.
enum class LensMode : int {
    FullFrame = 0,
    LeftLens = 1,
    RightLens = 2,
    TopLens = 3,
    BottomLens = 4,
    AutoDetect = 5,
    ForceHorizontal = 6,
    ForceVertical = 7,
};

enum class SplitKind : uint8_t { None = 0, SideBySide = 1, OverUnder = 2 };

// Which part of the frame the picture to show is.
enum class ShownLens : uint8_t { WholeFrame = 0, LensA = 1, LensB = 2 };

// A frame at least this many times as wide as high holds two lenses side by
// side (two 16:9 lenses make 3.56; a single 21:9 sensor stays below).
constexpr double kWideAspect = 2.4;
// A frame at most this wide for its height holds two lenses over/under (two
// 16:9 lenses make 0.89; a 1:1 single sensor stays above).
constexpr double kTallAspect = 0.95;

struct LensSplit {
    QImage currentFrame;  // the picture to show: the whole frame or one lens
    QImage lensA;         // left or top half; null when not split
    QImage lensB;         // right or bottom half (the larger one for odd sizes); null when not split
    bool dualLens = false;
    SplitKind splitKind = SplitKind::None;
    ShownLens shown = ShownLens::WholeFrame;  // what currentFrame is
};

// Splits `frame` as `lensMode` (0..7, see LensMode) asks; any other mode
// behaves as auto-detect but shows the whole frame. Lens pictures are
// independent copies. A null frame gives a null currentFrame and no lenses.
LensSplit splitLensFrame(const QImage& frame, int lensMode);

}  // namespace QELTQuorvel
