// RF vision's drawing rules: how one block of raw IQ bytes lands in the
// 512 x 512 picture in each of the four vision modes, the mode combo's order,
// the frequency entry's reading and the brightness setting. Pure apart from
// the picture passed in; the widget, tests and benchmarks call it directly.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace QELTQuorvel {

enum class RFVisionMode : uint8_t { Constellation = 0, Heatmap = 1, PhasePortrait = 2, AmplitudeGrid = 3 };

inline constexpr int kVisionSide = 512;  // the picture is kVisionSide square, RGB888
// Per-block fades of the modes that keep a trail; the others never fade.
inline constexpr float kConstellationFade = 0.95f;
inline constexpr float kPhasePortraitFade = 0.97f;
// Brightness from the settings, in percent, is held within these gains.
inline constexpr float kMinVisionBrightness = 0.1f;
inline constexpr float kMaxVisionBrightness = 4.0f;
// What START and the settings tune when the entry holds no usable frequency.
inline constexpr double kDefaultVisionMhz = 100.0;

// The combo lists the amplitude grid first: index 0..3 shows modes 3, 0, 1,
// 2. Both return -1 outside 0..3.
int visionModeForComboIndex(int index);
int visionComboIndexForMode(int mode);
// "IQ CONSTELLATION", "SPECTRAL HEATMAP", "PHASE PORTRAIT", "AMPLITUDE GRID
// (Ghost Imager)"; empty for any other value.
QString visionModeCaption(int mode);

// Where the picture, its frame and the mode caption go in a w x h widget:
// the caption's baseline 5 px above the picture, the picture from y = 70
// down to 10 px above the bottom, square where the height allows and
// centred. When the control rows reach lower than the caption's top
// (`controlsBottom`, with Linux's taller fonts), everything starts that much
// lower, so no control covers the caption. Any thread; pure.
struct VisionPictureLayout {
    int captionBaseline = 0;
    QPoint captionAt;  // where the caption's baseline starts
    QRect picture;
    QRect frame;
};
VisionPictureLayout visionPictureLayout(int width, int height, int controlsBottom, int captionAscent);

// START's frequency: the entry's MHz, or kDefaultVisionMhz when the text is
// not a finite number or below 1.0 ("abc" and "0.5" both give 100.0).
double visionStartMhz(const QString& text);
// The settings' brightness percent as a gain, within 0.1 .. 4.0.
float visionBrightnessFromPercent(int percent);

// A new black picture of kVisionSide square, RGB888.
QImage makeVisionPicture();

// Draws one block of interleaved unsigned I, Q bytes into picture (which
// must be a picture from makeVisionPicture, not shared with another QImage)
// in mode, with gain brightness. heatmapRow is the spectral heatmap's next
// row; only that mode advances it. Modes outside 0..3 draw nothing. All
// sample arithmetic is single precision (the heatmap's sums are double).
void drawVisionBlock(QImage& picture, int& heatmapRow, int mode, const uint8_t* iq, size_t bytes, float brightness);

}  // namespace QELTQuorvel
