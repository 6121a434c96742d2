// Picture computations of the QDM depth camera: the side-by-side lens split,
// a coarse stereo depth map by block matching, the eight view renderings,
// the decaying motion accumulator and the orb (bright-spot) markers.
//
// Pure functions of pictures and a few settings, so the tab, the tests and
// the benchmark run the same code. Any thread; nothing blocks; every result
// is a picture the caller owns (only updateMotionAccumulator changes its
// argument). Pictures in any format are read as ARGB32 (converted first);
// all per-pixel arithmetic is integer and truncating unless said otherwise.
#pragma once

#include <QImage>
#include <QPointF>

#include <vector>

class QPainter;

namespace QELTQuorvel::QdmVision {

// View modes, as the view combo and the "viewMode" setting number them.
enum class ViewMode : int {
    Color3D = 0,
    Mono3D = 1,
    IrNight2D = 2,
    IrNight3D = 3,
    Color2D = 4,
    Textured3D = 5,
    MotionVolume = 6,
    OrbField = 7,
};
inline constexpr int kViewModeCount = 8;

// A frame at least this many times as wide as high holds two lenses side
// by side (two 16:9 lenses make 3.56; a single 16:9 lens 1.78).
inline constexpr double kStereoAspect = 2.4;

// The depth search grid, the largest disparity it tries and the divisor
// that maps a disparity onto 0..255 (17 gives 240).
inline constexpr int kDepthColumns = 160;
inline constexpr int kDepthRows = 90;
inline constexpr int kMaxDisparity = 17;
inline constexpr int kDepthDivisor = 18;

// Mode 7 keeps a pixel's grey level from this channel sum (three times 180)
// and tints darker pixels; mode 2 and 3 tint by the near-IR excess.
inline constexpr int kOrbFieldBrightSum = 540;
// The added tint of mode 0 at the nearest and farthest depth.
inline constexpr int kDepthTint = 80;

// Orb markers: a 32 x 24 grid of cells; a cell holding at least
// kOrbMinPixels pixels brighter than kOrbGrey is marked with a circle of
// kOrbMarkerDiameter at their mean position.
inline constexpr int kOrbColumns = 32;
inline constexpr int kOrbRows = 24;
inline constexpr int kOrbGrey = 220;
inline constexpr int kOrbMinPixels = 6;
inline constexpr double kOrbMarkerDiameter = 12.0;

// The two lens pictures of a frame: independent copies of the left
// w / 2 columns and the remaining w - w / 2 for a stereo frame, else the
// whole frame twice. A null frame gives two null pictures.
struct LensPair {
    QImage left;
    QImage right;
    bool stereo = false;
};
LensPair splitLenses(const QImage& frame);

// 8-bit grey depth map of a lens pair at the size of `left`: both lenses in
// grey at 160 x 90 (nearest pixel), per grid cell the disparity
// 0..min(x, 17) with the least 3 x 1 sum of absolute differences (ties keep
// the smaller), as min(255, d * 255 / 18), scaled smoothly back. Brighter is
// nearer. Either picture null gives a null picture.
QImage computeDepthMap(const QImage& left, const QImage& right);

// The rendering of a whole frame in `viewMode` (ARGB32): the left lens of a
// stereo frame, except mode 6, which shows `motionAccumulator` (or the left
// lens while that is null). Unknown modes give the left lens unchanged; a
// null frame gives a null picture.
QImage applyViewMode(const QImage& frame, int viewMode, int irThreshold, const QImage& motionAccumulator);

// Mode 5 alone: the picture darkened to about a sixth with its Sobel edges
// glowing cyan; border pixels and pictures under 3 x 3 keep their colours.
QImage applyEdgeTexture(const QImage& picture);

// trunc(decay * 256), kept within 0..256.
int motionDecayFactor(double motionDecay);
// Folds `frame` into `accumulator`: each channel max((acc * k) >> 8, frame),
// alpha 255. A null accumulator, or one of another size, starts again from
// black (so the first frame is copied). A null frame changes nothing.
void updateMotionAccumulator(QImage& accumulator, const QImage& frame, double motionDecay);

// Mean positions, in picture pixels, of the bright cells of `picture`, in
// cell order (rows top to bottom, columns left to right). Cells are
// max(1, w / 32) x max(1, h / 24); pixels beyond 32 x 24 cells are not read.
std::vector<QPointF> findOrbMarkers(const QImage& picture);
// Draws a marker for each of findOrbMarkers(picture), mapped onto a target
// of width x height whose top-left is the painter's origin: a ring of
// kOrbMarkerDiameter in a 2 px pen. With antialiasing on and a painter that
// only translates, each ring is copied from one drawn in advance at the
// nearest quarter pixel of its place.
void drawOrbOverlay(QPainter& painter, const QImage& picture, double width, double height);

}  // namespace QELTQuorvel::QdmVision
