// Stereo renderings of a dual-lens camera's two lens pictures: the orb
// detector (bright blobs seen by both lenses at a plausible parallax are
// real, the rest are lens artefacts), the parallax specter (what differs
// between the lenses), a coarse depth field and a red/cyan anaglyph.
//
// Pure functions: any thread, nothing blocks, every result is a new ARGB32
// picture (alpha 255) of lens A's size that the caller owns. Lens B is scaled
// to lens A's size first when the two differ. Either lens null gives a null
// picture. The orb detector draws text, so a QGuiApplication must exist.
#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace QELTQuorvel {

// The orb search grid: 40 columns by 30 rows of cells; a cell is a candidate
// when it holds more than kOrbNoisePixels bright pixels.
constexpr int kOrbColumns = 40;
constexpr int kOrbRows = 30;
constexpr int kOrbNoisePixels = 3;
// The depth search grid and the largest parallax it tries, in grid pixels.
constexpr int kDepthGridWidth = 160;
constexpr int kDepthGridHeight = 90;
constexpr int kDepthMaxShifts = 20;

// One bright blob of one lens: the centre of its cell's bright pixels.
struct OrbCandidate {
    int32_t x = 0;
    int32_t y = 0;
    int32_t count = 0;  // bright pixels in the cell
};

struct OrbMatch {
    OrbCandidate a;
    bool matched = false;
    OrbCandidate b;  // the partner in lens B when matched
};

// Candidates in cell order (rows top to bottom, columns left to right) of
// pixels whose lum exceeds `threshold`. None for a picture narrower than 40
// or lower than 30 pixels.
std::vector<OrbCandidate> findOrbCandidates(const QImage& picture, int threshold);

// How far apart vertically two views of one orb may lie: a sixtieth of the
// lens height, at least 6 pixels (the lenses are never perfectly aligned).
int orbVerticalTolerance(int lensHeight);

// For each candidate of A in order, the candidate of B within the vertical
// tolerance whose parallax a.x - b.x lies in minDisparity..maxDisparity with
// the lowest score |a.count - b.count| / 2 + 2 |a.y - b.y|; the first wins
// among equal scores.
std::vector<OrbMatch> matchOrbCandidates(const std::vector<OrbCandidate>& a, const std::vector<OrbCandidate>& b,
                                         int minDisparity, int maxDisparity, int verticalTolerance);

// Lens B at lens A's size (smooth scaling, aspect ignored), as ARGB32.
QImage stereoPartner(const QImage& lensA, const QImage& lensB);

// Lens A darkened to a third with a green circle and "ORB Δ<n>px" on every
// matched orb, a red cross on every artefact, and two caption lines.
QImage applyStereoOrbDetect(const QImage& lensA, const QImage& lensB, int orbThreshold, int orbMinDisparity,
                            int orbMaxDisparity);
// Dim lens A with the per-pixel difference of the lenses glowing green.
QImage applyParallaxSpecter(const QImage& lensA, const QImage& lensB);
// Block-matched disparity on a 160 x 90 grid: blue far, green middle, red near.
QImage applyDepthField(const QImage& lensA, const QImage& lensB);
// Red from lens A, cyan from lens B, for red/cyan glasses.
QImage applyAnaglyph3D(const QImage& lensA, const QImage& lensB);

}  // namespace QELTQuorvel
