// Vision modes of the Skeleton camera: turns one camera picture into what the
// chosen mode shows (night vision, thermal ramp, high contrast, Sobel edges,
// warm-spot infrared, black light, Kirlian aura, ghost trail, the three FLIR
// palettes and three near-IR renderings) or, in the four stereo modes, into a
// comparison of the two lens pictures (tovrin.camera.vision.stereo.h).
//
// Pure functions of a picture and a small parameter record, so the tab, the
// tests, the benchmark and the picture tool run the same code. Any thread;
// nothing blocks; every result is a new picture the caller owns, and no
// argument is changed except the ghost trail that mode 12 advances. Modes 5
// and 17 draw text, so a QGuiApplication must exist when they run. Pictures
// in any format are read as ARGB32 (converted first when needed); results
// are ARGB32 with alpha 255, except where a mode returns its input unchanged.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <vector>

namespace QELTQuorvel {

enum class VisionMode : int {
    Normal = 0,
    NightVision = 1,
    ThermalView = 2,
    HighContrast = 3,
    EdgeDetect = 4,
    StereoOrbDetector = 5,
    ParallaxSpecter = 6,
    DepthField = 7,
    Anaglyph3D = 8,
    InfraredSim = 9,
    UVFluorescence = 10,
    KirlianAura = 11,
    MotionGhostTrail = 12,
    FlirIron = 13,
    FlirRainbow = 14,
    FlirArctic = 15,
    NearIRReveal = 16,
    NearIRHotspot = 17,
    NearIRMonochrome = 18,
};

// The tab's settings a rendering reads; the defaults are the tab's own.
struct VisionParams {
    int visionMode = 1;        // a VisionMode value; unknown values show the picture unchanged
    float brightness = 1.0f;   // factor: thermal ramp, high contrast, black-light glow
    float contrast = 1.5f;     // factor around mid-grey: high contrast
    float gain = 2.0f;         // factor: night vision, Sobel, warm-spot
    int orbThreshold = 180;    // lum above which a pixel may belong to an orb, 0..255
    int orbMinDisparity = 3;   // accepted stereo parallax of an orb, pixels
    int orbMaxDisparity = 80;
    int nirThreshold = 40;     // R - max(G, B) from which a pixel counts as near-IR
    double nirGain = 4.0;      // factor on that excess
    QString nirColor = QStringLiteral("magenta");  // "cyan", "yellow", "green", "white"; anything else is magenta
};

// Renders `picture` in params.visionMode. `lensA` and `lensB` are the lens
// pair of the last split frame (both null for a single-lens camera); the
// stereo modes 5 to 7 fall back to the thermal ramp of `picture` and mode 8
// to the picture unchanged when either is null. `ghostTrail` is mode 12's
// persistent picture: every call in mode 12 advances it, and it starts
// again from black when null or of another size than `picture`. A null
// picture gives a null picture.
QImage applyVisionMode(const QImage& picture, const VisionParams& params, const QImage& lensA, const QImage& lensB,
                       QImage& ghostTrail);

// Mode 2 on its own, also the stereo modes' fallback: blue, cyan, green,
// yellow, red with rising brightness · average / 255.
QImage applyThermalView(const QImage& picture, float brightness);

// The hotspot detector (mode 17) counts near-IR pixels in a grid of 24 bands
// by 32 columns; a cell with more than kHotspotNoisePixels of them is a
// source, found at their mean position.
constexpr int kHotspotBands = 24;
constexpr int kHotspotColumns = 32;
constexpr int kHotspotNoisePixels = 3;

// The sources mode 17 marks, numbered in this order (bands top to bottom,
// columns left to right).
std::vector<QPoint> findNearIrHotspots(const QImage& picture, int nirThreshold);

}  // namespace QELTQuorvel
