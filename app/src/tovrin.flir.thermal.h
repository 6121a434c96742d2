// Thermal cameras: recognises them by the name the system lists them under
// (model, sensor size, radiometric or not) and renders pictures in the iron,
// rainbow and arctic false-colour palettes. Free functions without state of
// their own; every call may be made from any thread at once.
#pragma once

#include <QImage>
#include <QString>

namespace QELTQuorvel {

// What the name of a video device says about it. A default record means
// "not a thermal camera".
struct FLIRDetection {
    bool detected = false;
    QString deviceName;     // the name as passed in; empty when nothing matched
    QString model;          // e.g. "Lepton 3.5"; empty when nothing matched
    int32_t sensorWidth = 0;   // pixels; 0 when unknown
    int32_t sensorHeight = 0;  // pixels; 0 when unknown
    bool radiometric = false;  // delivers calibrated temperature data
};

namespace FLIRThermal {

// Matches the name, case-insensitively, against the known cores and cameras
// (Boson, Lepton, PureThermal, Tau, FLIR ONE, Seek, any other "flir"); the
// first row of the table that occurs in it wins, longer names ahead of their
// prefixes. A match logs one INFO line in module "flir". Never blocks beyond
// queueing that line.
FLIRDetection detectFromName(const QString& name);

// False-colour renderings: the picture (any format) reduced to 8-bit grey,
// then each grey level looked up in a 256-entry palette. The result is a new
// ARGB32 picture of the same size, alpha 255; the input is not changed. A
// null or zero-sized picture gives a null picture.
QImage applyIronPalette(const QImage& image);     // black, violet, red, orange, white
QImage applyRainbowPalette(const QImage& image);  // navy, blue, cyan, green, yellow, orange, red
QImage applyArcticPalette(const QImage& image);   // black, deep blue, ice blue, white

}  // namespace FLIRThermal
}  // namespace QELTQuorvel
