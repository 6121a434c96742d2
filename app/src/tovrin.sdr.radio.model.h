// Rules of the AM/FM radio tab that need no widget: the two bands and dial
// positions, the face geometry, manual entry, wheel steps, band switching,
// the IQ level and meter smoothing, and texts. The tab's settings rows are
// amFmRadioSettingSpecs() (tovrin.feature.rows.h).
#pragma once

#include "tovrin.feature.rows.h"

#include <QColor>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace QELTQuorvel {

enum RadioBandIndex : int { kRadioFm = 0, kRadioAm = 1 };

struct RadioBand {
    double start, span, unitHz;  // the dial spans unitHz * (start .. start + span)
    double lowHz() const { return unitHz * start; }
    double highHz() const { return unitHz * (start + span); }
};
// FM 88-108 MHz, AM 530-1700 kHz; any band but AM is FM.
RadioBand radioBand(int band);

// Dial position 0..1 of hz in the band (clamped), and the frequency at one.
double radioPosition(int band, double hz);
double radioFrequencyAt(int band, double position);

// The painted face's integer geometry for a widget of W x H. The volume
// knob's radius U is min(W, H) / 12 unless the volume and band knobs would
// then leave no room between them for the band knob's "FM" mark, or the
// band and tuning knobs none for its "AM" mark; it is then as large as
// leaves that room. The tuning knob's radius RT is 1.5 x min(W, H) / 12
// whatever U is. SW is the width of a meter segment, which leaves the right
// end of the meter to the level read-out.
struct RadioFaceGeometry {
    int L, T, PW, PH, B, U, V, XV, YV, RB, XB, YB, RT, XT, YT, S0, SL, M, SW;
};
RadioFaceGeometry radioFaceGeometry(int width, int height);

// The frequency (Hz) a typed entry tunes on the band, clamped to it; none
// for empty text, text that is not a number, or a value not above 0. On AM
// a value below 100 is MHz, otherwise kHz; on FM it is MHz.
std::optional<double> parseRadioEntry(const QString& text, int band);
// The entry rewritten after tuning: AM whole kHz, FM MHz with 1 decimal.
QString radioEntryText(int band, double hz);
// "1010 kHz AM" / "98.7 MHz FM".
QString radioReadoutText(int band, double hz);

// One wheel notch: 10 kHz on AM, 100 kHz on FM; up for a positive delta.
double radioWheelFrequency(int band, double hz, int angleDeltaY);
// Where a band switch lands: hz read in the new band's unit, clamped.
double radioBandSwitchFrequency(int newBand, double hz);

// Level of one IQ block from its first 2048 pairs: its mean power in dB
// relative to full scale, and the meter's level 0..1 for it (0 at the
// converter's floor, -45 dBFS, 1 from 30 dB above).
struct RadioLevel {
    float level;
    float db;
};
RadioLevel radioBlockLevel(const uint8_t* iq, size_t bytes);

// Meter smoothing per 50 ms tick.
inline float smoothNeedle(float needle, float level) { return 0.8f * needle + 0.2f * level; }
inline float smoothShownDb(float shown, float db) { return 0.85f * shown + 0.15f * db; }

struct MeterWord {
    const char* text;
    QColor color;
};
// "STRONG", "GOOD", "WEAK", "FAINT" or "NO SIGNAL" by the needle level.
MeterWord radioMeterWord(float needle);

}  // namespace QELTQuorvel
