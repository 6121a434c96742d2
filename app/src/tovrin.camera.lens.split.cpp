// Dual-lens frame split by aspect ratio and lens mode.
#include "tovrin.camera.lens.split.h"

namespace QELTQuorvel {

namespace {

// Cuts a frame into two halves and chooses which picture to show. The frame's shape and the lens
// mode first give a LensPlan, then splitLensFrame makes the copies and selects the whole frame or
// one half. Both halves are returned even when only one is shown.
enum class Shown { WholeFrame, FirstHalf, SecondHalf, FirstHalfWhenSplit };

struct LensPlan {
    SplitKind split;
    Shown shown;
};

LensPlan planFor(int lensMode, bool wide, bool tall) {
    const SplitKind byShape = wide ? SplitKind::SideBySide : tall ? SplitKind::OverUnder : SplitKind::None;
    switch (static_cast<LensMode>(lensMode)) {
    case LensMode::FullFrame:
        return {byShape, Shown::WholeFrame};
    case LensMode::LeftLens:
        // A named lens always forces a split; the shape only settles its direction. Left and right
        // fall back to side by side, top and bottom to over and under.
        return {tall ? SplitKind::OverUnder : SplitKind::SideBySide, Shown::FirstHalf};
    case LensMode::RightLens:
        return {tall ? SplitKind::OverUnder : SplitKind::SideBySide, Shown::SecondHalf};
    case LensMode::TopLens:
        return {wide ? SplitKind::SideBySide : SplitKind::OverUnder, Shown::FirstHalf};
    case LensMode::BottomLens:
        return {wide ? SplitKind::SideBySide : SplitKind::OverUnder, Shown::SecondHalf};
    case LensMode::AutoDetect:
        return {byShape, Shown::FirstHalfWhenSplit};
    case LensMode::ForceHorizontal:
        return {SplitKind::SideBySide, Shown::FirstHalf};
    case LensMode::ForceVertical:
        return {SplitKind::OverUnder, Shown::FirstHalf};
    }
    // Reached by mode numbers outside the enum, which are treated like FullFrame.
    return {byShape, Shown::WholeFrame};
}

}  // namespace

LensSplit splitLensFrame(const QImage& frame, int lensMode) {
    LensSplit out;
    out.currentFrame = frame;
    if (frame.isNull()) return out;

    const double aspect = frame.height() < 1 ? 0.0 : double(frame.width()) / double(frame.height());
    const bool wide = aspect >= kWideAspect;
    const bool tall = aspect > 0.0 && aspect <= kTallAspect;
    const LensPlan plan = planFor(lensMode, wide, tall);

    if (plan.split == SplitKind::SideBySide) {
        // The second half takes the odd column: a width of 1281 gives 640 and 641, so no pixels
        // are lost. Rows are divided the same way below.
        const int half = frame.width() / 2;
        out.lensA = frame.copy(0, 0, half, frame.height());
        out.lensB = frame.copy(half, 0, frame.width() - half, frame.height());
    } else if (plan.split == SplitKind::OverUnder) {
        const int half = frame.height() / 2;
        out.lensA = frame.copy(0, 0, frame.width(), half);
        out.lensB = frame.copy(0, half, frame.width(), frame.height() - half);
    }
    out.splitKind = plan.split;
    out.dualLens = plan.split != SplitKind::None;

    switch (plan.shown) {
    case Shown::WholeFrame:
        break;
    case Shown::FirstHalf:
        out.currentFrame = out.lensA;
        out.shown = ShownLens::LensA;
        break;
    case Shown::SecondHalf:
        out.currentFrame = out.lensB;
        out.shown = ShownLens::LensB;
        break;
    // Without a split lensA is empty, so the whole frame set at the top stays.
    case Shown::FirstHalfWhenSplit:
        if (out.dualLens) {
            out.currentFrame = out.lensA;
            out.shown = ShownLens::LensA;
        }
        break;
    }
    return out;
}

}  // namespace QELTQuorvel
