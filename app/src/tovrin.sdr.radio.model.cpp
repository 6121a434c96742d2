// AM/FM radio rules: bands, geometry, entry, wheel, level, meter, rows.
#include "tovrin.sdr.radio.model.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

constexpr size_t kRadioLevelPairsMax = 2048;
// The meter spans 30 dB from the floor of the dongle's 8-bit converter: an
// idle converter reads its half-step offset (every byte 127) as -45.1 dBFS,
// and its quantisation noise lies near -50 dBFS, so an empty band stays at
// "NO SIGNAL" while a station the tuner's automatic gain brings to about
// -30 dBFS reads "GOOD"; from -15 dBFS up every segment is lit.
constexpr float kMeterFloorDbfs = -45.0f;
constexpr float kMeterSpanDb = 30.0f;
// Entries below this are MHz on AM ("0.8" is 800 kHz), from here on kHz.
constexpr double kAmMhzEntryBelow = 100.0;
constexpr double kAmWheelStepHz = 10e3;
constexpr double kFmWheelStepHz = 100e3;
// The band knob's marks: "FM" starts 20 px left of the knob, "AM" 5 px right
// of it, each about 20 px wide; the next knob keeps 6 px clear of a mark.
constexpr int kFmMarkRoomPx = 20;
constexpr int kAmMarkRoomPx = 5 + 20;
constexpr int kKnobClearPx = 6;
// Right end of the meter kept for the level read-out: its 90 px box and the
// 20 px margin the box keeps from the panel, the "10" under the last segment
// and a gap.
constexpr int kMeterReadoutRoomPx = 130;

}  // namespace

RadioBand radioBand(int band) {
    if (band == kRadioAm) return {530.0, 1170.0, 1e3};
    return {88.0, 20.0, 1e6};
}

double radioPosition(int band, double hz) {
    const RadioBand b = radioBand(band);
    const double p = (hz / b.unitHz - b.start) / b.span;
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
}

double radioFrequencyAt(int band, double position) {
    const RadioBand b = radioBand(band);
    return b.unitHz * (b.start + b.span * std::clamp(position, 0.0, 1.0));
}

RadioFaceGeometry radioFaceGeometry(int W, int H) {
    RadioFaceGeometry g{};
    g.L = (15 * W) / 100;
    g.T = (6 * H) / 100;
    g.PW = (70 * W) / 100;
    g.PH = (48 * H) / 100;
    g.B = g.T + g.PH;
    const int knobUnit = std::min(W, H) / 12;
    g.V = g.B + (8 * H) / 100;
    g.XV = g.L + (70 * W) / 600;
    g.XB = g.L + (70 * W) / 300;
    g.RT = (3 * knobUnit) / 2;
    g.XT = g.L + (4 * g.PW) / 6;
    g.YT = g.V + g.RT;
    // Volume and band knob radii are U and 3U/4: U + 3U/4 + "FM" mark and
    // 3U/4 + "AM" mark + RT must fit between their centres.
    const int volumeToBand = g.XB - g.XV - kFmMarkRoomPx - kKnobClearPx;
    const int bandToTuning = g.XT - g.XB - g.RT - kAmMarkRoomPx - kKnobClearPx;
    g.U = std::max(0, std::min({knobUnit, (4 * volumeToBand) / 7, (4 * bandToTuning) / 3}));
    g.YV = g.V + g.U;
    g.RB = (3 * g.U) / 4;
    g.YB = g.V + g.U;
    g.S0 = g.L + 30;
    g.SL = g.PW - 60;
    g.M = g.T + 56 + (g.PH - 70) / 2;
    g.SW = std::max(1, (g.PW - 100 - kMeterReadoutRoomPx) / 10);
    return g;
}

std::optional<double> parseRadioEntry(const QString& text, int band) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0.0) return std::nullopt;
    const RadioBand b = radioBand(band);
    double hz = 0.0;
    if (band == kRadioAm) hz = value < kAmMhzEntryBelow ? value * 1e6 : value * 1e3;
    else hz = value * 1e6;
    return std::clamp(hz, b.lowHz(), b.highHz());
}

QString radioEntryText(int band, double hz) {
    if (band == kRadioAm) return QString::number(hz / 1e3, 'f', 0);
    return QString::number(hz / 1e6, 'f', 1);
}

QString radioReadoutText(int band, double hz) {
    if (band == kRadioAm) return QStringLiteral("%1 kHz AM").arg(hz / 1e3, 0, 'f', 0);
    return QStringLiteral("%1 MHz FM").arg(hz / 1e6, 0, 'f', 1);
}

double radioWheelFrequency(int band, double hz, int angleDeltaY) {
    const RadioBand b = radioBand(band);
    const double step = band == kRadioAm ? kAmWheelStepHz : kFmWheelStepHz;
    return std::clamp(angleDeltaY > 0 ? hz + step : hz - step, b.lowHz(), b.highHz());
}

double radioBandSwitchFrequency(int newBand, double hz) {
    return radioFrequencyAt(newBand, radioPosition(newBand, hz));
}

RadioLevel radioBlockLevel(const uint8_t* iq, size_t bytes) {
    float power = 1e-20f;
    const size_t pairs = iq ? bytes / 2 : 0;
    if (pairs >= 1) {
        const size_t n = std::min(pairs, kRadioLevelPairsMax);
        float sum = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            const float i = (static_cast<float>(iq[2 * k]) - 127.5f) / 127.5f;
            const float q = (static_cast<float>(iq[2 * k + 1]) - 127.5f) / 127.5f;
            sum += i * i + q * q;
        }
        power = sum / static_cast<float>(n) + 1e-20f;
    }
    const float db = 10.0f * std::log10(power);
    return {std::clamp((db - kMeterFloorDbfs) / kMeterSpanDb, 0.0f, 1.0f), db};
}

MeterWord radioMeterWord(float needle) {
    if (needle > 0.7f) return {"STRONG", QColor(60, 220, 60)};
    if (needle > 0.45f) return {"GOOD", QColor(120, 200, 60)};
    if (needle > 0.25f) return {"WEAK", QColor(220, 200, 50)};
    if (needle > 0.1f) return {"FAINT", QColor(200, 120, 50)};
    return {"NO SIGNAL", QColor(120, 80, 60)};
}

}  // namespace QELTQuorvel
